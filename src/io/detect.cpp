#include "io/detect.hpp"

#include <algorithm>
#include <charconv>

#include "io/text.hpp"
#include "io/zmap.hpp"

namespace vz {

namespace {

constexpr std::size_t kHeadBytes = 65536;
constexpr int kSniffLines = 160;
constexpr std::size_t kHeadChars = 512;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// True when `b` read as UTF-16 in the given byte order is text (see
// `FormatKind::is_binary`).
bool utf16_text(std::string_view b, bool big_endian) {
    auto unit = [&](std::size_t i) -> unsigned {
        const auto first = static_cast<unsigned char>(b[i]);
        const auto second = static_cast<unsigned char>(b[i + 1]);
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    const std::size_t n = b.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < n; i += 2) {
        const unsigned u = unit(i);
        if (u < 0x20 && (u < 0x09 || u > 0x0D)) return false;
        if (u >= 0xDC00 && u < 0xE000) return false;
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 2 >= n) break;  // the pair runs past the bytes read
            const unsigned low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000) return false;
            i += 2;
        }
    }
    return true;
}

/// Where the UTF-16 text of a file starts (after its byte-order mark) and in
/// which byte order it is.
struct Utf16Layout {
    std::size_t start;
    bool big_endian;
};

// Bytes that hold a NUL and read as UTF-16 text: in the order of their
// byte-order mark, or without one in the order that puts the zero bytes in
// the high byte of the code units. Text in any script writes its digits,
// blanks, separators and line ends as ASCII, whose high byte is zero; a
// quarter of the units at least must be such, so that a stray NUL in
// Latin-1 text does not make it UTF-16.
std::optional<Utf16Layout> utf16_layout(std::string_view b) {
    if (b.find('\0') == std::string_view::npos) return std::nullopt;
    for (const bool big_endian : {false, true}) {
        if (b.starts_with(big_endian ? "\xFE\xFF" : "\xFF\xFE")) {
            if (!utf16_text(b.substr(2), big_endian)) return std::nullopt;
            return Utf16Layout{2, big_endian};
        }
    }
    const std::size_t n = b.size() & ~std::size_t{1};
    std::size_t zero_first = 0, zero_second = 0;
    for (std::size_t i = 0; i < n; i += 2) {
        zero_first += b[i] == '\0';
        zero_second += b[i + 1] == '\0';
    }
    if (zero_first == zero_second) return std::nullopt;
    const bool big_endian = zero_first > zero_second;
    if (std::max(zero_first, zero_second) * 4 < n / 2 || !utf16_text(b, big_endian)) return std::nullopt;
    return Utf16Layout{0, big_endian};
}

bool has_ascii_letter(std::string_view s) {
    for (char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

}  // namespace

std::string_view FormatKind::name() const {
    switch (v_) {
        case Cps3Grid: return "Cps3Grid";
        case Cps3Lines: return "Cps3Lines";
        case IrapClassicGrid: return "IrapClassicGrid";
        case IrapClassicPoints: return "IrapClassicPoints";
        case EarthVisionGrid: return "EarthVisionGrid";
        case Las: return "Las";
        case WellPath: return "WellPath";
        case PetrelTops: return "PetrelTops";
        case CrsMetaXml: return "CrsMetaXml";
        case GeoJson: return "GeoJson";
        case CsvPoints: return "CsvPoints";
        case Unknown: return "Unknown";
        case IrapBinaryGrid: return "IrapBinaryGrid";
        case ZmapGrid: return "ZmapGrid";
    }
    return "Unknown";
}

std::string_view FormatKind::description() const {
    switch (v_) {
        case Cps3Grid: return "a CPS-3 grid";
        case Cps3Lines: return "a CPS-3 lines file";
        case IrapClassicGrid: return "an IRAP classic grid";
        case IrapClassicPoints: return "an IRAP X Y Z points file";
        case EarthVisionGrid: return "an EarthVision grid";
        case Las: return "a LAS file";
        case WellPath: return "a .wellpath survey";
        case PetrelTops: return "a Petrel well-tops file";
        case CrsMetaXml: return "a CRS metadata XML file";
        case GeoJson: return "a GeoJSON file";
        case CsvPoints: return "a points CSV file";
        case IrapBinaryGrid: return "an IRAP binary grid";
        case ZmapGrid: return "a ZMAP+ grid";
        case Unknown: break;
    }
    return "a file of no format read here";
}

Result<FormatKind> FormatKind::detect(const std::filesystem::path& path, bool* binary) {
    std::size_t limit = kHeadBytes;
    VZ_ASSIGN_OR_RETURN(std::string head, text::read_head(path, limit));
    // UTF-16 spends two bytes on a character that UTF-8 writes in one to
    // three: a full UTF-16 head is read again, long enough to give the
    // 65,536 bytes that the same text in UTF-8 would show.
    if (head.size() == limit && utf16_layout(head)) {
        limit = 2 * kHeadBytes + 2;
        VZ_ASSIGN_OR_RETURN(head, text::read_head(path, limit));
    }
    // The readers leave out the NUL and Ctrl-Z bytes old writers put after
    // the text, and so does the sniff: where the head ends inside such a run
    // and the file goes on, the rest must be of the run too.
    const std::size_t end = text::text_end(head);
    if (end < head.size()) {
        bool whole = head.size() < limit;
        if (!whole) {
            VZ_ASSIGN_OR_RETURN(whole, text::rest_is_end_marks(path, head.size()));
        }
        if (whole) head.resize(end);
    }
    if (binary) *binary = !utf16_layout(head) && is_binary(head);
    if (auto k = sniff(head)) return *k;
    return from_extension(path);
}

std::vector<std::string> FormatKind::csv_header_tokens(std::string_view line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = line.find(',', start);
        std::string_view piece = line.substr(start, comma == std::string_view::npos ? line.npos : comma - start);
        piece = text::trim(piece);
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        std::string tok(piece);
        for (char& c : tok)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        out.push_back(std::move(tok));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

bool FormatKind::csv_header_has_xyz(const std::vector<std::string>& tokens) {
    bool x = false, y = false, z = false;
    for (const auto& t : tokens) {
        x = x || t == "x" || t == "easting";
        y = y || t == "y" || t == "northing";
        z = z || t == "z" || t == "depth" || t == "tvd";
    }
    return x && y && z;
}

bool FormatKind::looks_like_irap_grid(std::string_view line) {
    auto toks = text::split_ws(line);
    return toks.size() >= 2 && toks[0] == "-996" && text::parse_unsigned(toks[1]).has_value();
}

bool FormatKind::looks_like_xyz(std::string_view line) {
    int seen = 0, numeric = 0;
    std::size_t i = 0, n = line.size();
    auto sep = [](char c) { return c == ',' || text::is_space(c); };
    while (i < n && seen < 4) {
        while (i < n && sep(line[i])) ++i;
        std::size_t b = i;
        while (i < n && !sep(line[i])) ++i;
        if (i > b) {
            ++seen;
            if (text::parse_number(line.substr(b, i - b))) ++numeric;
        }
    }
    return numeric >= 3;
}

bool FormatKind::is_binary(std::string_view bytes) {
    if (bytes.find('\0') == std::string_view::npos) return false;
    if (bytes.starts_with("\xFF\xFE")) return !utf16_text(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return !utf16_text(bytes.substr(2), true);
    return !utf16_text(bytes, false) && !utf16_text(bytes, true);
}

bool FormatKind::is_utf16_text(std::string_view bytes) { return utf16_layout(bytes).has_value(); }

std::optional<FormatKind> FormatKind::sniff(std::string_view bytes) {
    if (text::irap_binary_head(bytes)) return IrapBinaryGrid;
    // UTF-16 text is classified as its UTF-8 form is, byte-order mark left
    // aside, cut where a UTF-8 head would be.
    if (const auto layout = utf16_layout(bytes)) {
        std::string utf8 = text::utf16_to_utf8(bytes.substr(layout->start), layout->big_endian);
        if (utf8.size() > kHeadBytes) utf8.resize(kHeadBytes);
        return sniff_text(utf8);
    }
    // Read as Latin-1, any bytes look like text of some kind: a shapefile
    // whose coordinates hold "\n~" would be a LAS file.
    if (is_binary(bytes)) return Unknown;
    return sniff_text(bytes.substr(0, kHeadBytes));
}

std::optional<FormatKind> FormatKind::sniff_text(std::string_view text) {
    std::optional<std::string_view> first_data;
    bool ev = false, wellpath = false, survey = false, cps3_grid = false, arrow = false;
    bool p_type = false, p_well = false, p_surface = false, p_md = false;
    std::optional<std::vector<std::string>> csv_header;

    // Lines end where the readers end them, a lone carriage return included:
    // a LAS file written with carriage returns alone is the same LAS file.
    text::MixedLines lines(text);
    std::string_view raw;
    for (int count = 0; count < kSniffLines && lines.next(raw); ++count) {
        std::string_view l = text::trim(raw);
        if (l.empty()) continue;
        std::string u = text::upper(l);
        if (!first_data && l.front() != '#' && l.front() != '!') first_data = l;
        if (l.front() == '~') return Las;
        if (contains(u, "PETREL WELL TOPS")) return PetrelTops;
        if (contains(u, "EARTHVISION") || contains(u, "GRID_SIZE") || contains(u, "GRID_SPACE") ||
            (l.front() == '#' && contains(u, "FIELD:")))
            ev = true;
        if (contains(u, "WELL TRACE") || contains(u, "WELL HEAD") || contains(u, "KELLY BUSHING")) wellpath = true;
        if (contains(u, "MD") && contains(u, "TVD") && contains(u, "INCL") && contains(u, "AZIM")) survey = true;
        if (l.size() > 1 && l.starts_with("->")) {
            arrow = true;
        } else {
            std::string_view ut = u;
            std::size_t e = 0;
            while (e < ut.size() && !text::is_space(ut[e])) ++e;
            ut = ut.substr(0, e);
            if (ut == "FSNROW" || ut == "FSXINC" || ut == "FSLIMI") cps3_grid = true;
        }
        if (u == "TYPE") p_type = true;
        if (u == "WELL") p_well = true;
        if (u == "SURFACE") p_surface = true;
        if (u == "MD") p_md = true;
        if (!csv_header && contains(l, ",") && has_ascii_letter(l)) csv_header = csv_header_tokens(l);
    }

    // Nothing but a ZMAP+ grid opens with its header line.
    if (first_data && zmap::is_grid_header(*first_data)) return ZmapGrid;
    if (cps3_grid) return Cps3Grid;
    if (arrow) return Cps3Lines;
    if (ev) return EarthVisionGrid;
    if (wellpath && survey) return WellPath;
    if (p_type && p_well && p_surface && p_md) return PetrelTops;

    std::size_t b = 0;
    while (b < text.size() && text::is_space(text[b])) ++b;
    std::string head(text.substr(b, kHeadChars));
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if ((head.starts_with("<?xml") || head.starts_with("<crsmeta")) && contains(head, "crsmeta")) return CrsMetaXml;
    if (!head.empty() && (head.front() == '{' || head.front() == '[') && contains(head, "\"type\"") &&
        (contains(head, "featurecollection") || contains(head, "\"feature\"") || contains(head, "point") ||
         contains(head, "polygon")))
        return GeoJson;
    if (csv_header && csv_header_has_xyz(*csv_header)) return CsvPoints;
    if (!first_data) return std::nullopt;
    if (looks_like_irap_grid(*first_data)) return IrapClassicGrid;
    if (looks_like_xyz(*first_data)) return IrapClassicPoints;
    return std::nullopt;
}

FormatKind FormatKind::from_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return Unknown;
    std::string ext = name.substr(dot + 1);
    // Only valid UTF-8 text counts as an extension.
    for (std::size_t i = 0; i < ext.size();) {
        unsigned char c = static_cast<unsigned char>(ext[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > ext.size()) return Unknown;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(ext[i + k]) & 0xC0) != 0x80) return Unknown;
        i += len;
    }
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    struct Row {
        std::string_view ext;
        Value kind;
    };
    static constexpr Row kTable[] = {
        {"cps3grid", Cps3Grid},
        {"cps3lines", Cps3Lines},
        {"irap", IrapClassicGrid},
        {"gri", IrapClassicGrid},
        {"irapclassicpoints", IrapClassicPoints},
        {"xyz", IrapClassicPoints},
        {"dat", IrapClassicPoints},
        {"earthvisiongrid", EarthVisionGrid},
        {"las", Las},
        {"wellpath", WellPath},
        {"tops", PetrelTops},
        {"xml", CrsMetaXml},
        {"geojson", GeoJson},
        {"json", GeoJson},
        {"csv", CsvPoints},
        {"zmap", ZmapGrid},
    };
    for (const auto& r : kTable)
        if (r.ext == ext) return r.kind;
    return Unknown;
}

}  // namespace vz
