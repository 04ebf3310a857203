/*
 * Turns X Y Z text into points and polygon rings, and gives points the column and row numbers of a
 * matching topology export. Both readers load the whole file, then hand it line by line to the one
 * shared parser, which skips blank and comment lines. The parser knows nothing of the 999.0
 * marker: its callers test x themselves, one to drop the row, the other to end a ring. The first
 * bad line ends a read with an error and no partial result. The topology step works on columns
 * already in memory.
 */
#include "io/irap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "foundation/format.hpp"
#include "io/grid_value_count.hpp"
#include "io/text.hpp"

namespace vz::irap {

// ---------------------------------------------------------------------------
// X Y Z point and polygon files

namespace {

// Blank lines count towards the 60 too. The first line with a known mark decides, and within a
// line the tests run in the order written.
std::optional<std::string_view> foreign_kind(std::string_view bytes) {
    text::Lines lines(bytes);
    std::string_view raw;
    for (int count = 0; count < 60 && lines.next(raw); ++count) {
        std::string_view l = text::trim(raw);
        if (l.empty()) continue;
        if (l.front() == '~') return "LAS";
        if (l.starts_with("->")) return "CPS-3";
        std::string u = text::upper(l);
        // Keywords match in any letter case. The CPS-3 words must equal the whole first word,
        // while the EarthVision ones may stand anywhere in the line.
        std::size_t e = 0;
        while (e < u.size() && !text::is_space(u[e])) ++e;
        std::string_view first(u.data(), e);
        for (std::string_view k : {"FSASCI", "FFASCI", "FFATTR", "FSNROW", "FSXINC", "FSLIMI"})
            if (first == k) return "CPS-3";
        if (u.find("EARTHVISION") != std::string::npos || u.find("GRID_SIZE") != std::string::npos ||
            u.find("GRID_SPACE") != std::string::npos)
            return "EarthVision grid";
        // The line parser skips '#' lines as comments, so this mark has to be caught here.
        if (l.front() == '#' && u.find("FIELD:") != std::string::npos) return "EarthVision grid";
    }
    return std::nullopt;
}


}  // namespace

Result<PointColumns> read_points(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "IRAP points"));
    if (auto kind = foreign_kind(bytes))
        return fail(Error::format(fmt::format("IRAP points reader: '{}' looks like {}, not plain X Y Z \xE2\x80\x94 use the {} reader",
                                              text::display_path(path), *kind, *kind)));
    PointColumns out;
    text::Lines lines(bytes);
    std::string_view raw;
    while (lines.next(raw)) {
        VZ_ASSIGN_OR_RETURN(auto row, xyz::parse_line(raw, xyz::Encoding::Latin1));
        // The row is parsed before its x is tested, so a 999.0 row still needs three valid
        // numbers.
        if (row && (*row)[0] != 999.0) out.points.push_back(*row);
    }
    return out;
}

Result<PolygonRings> read_polygons(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "IRAP polygons"));
    // Checked over the whole text first, so the UTF-8 decoding of each line meets only well-formed
    // sequences.
    if (!text::valid_utf8(bytes))
        return fail(Error::io(fmt::format("'{}': stream did not contain valid UTF-8", text::display_path(path))));
    PolygonRings rings;
    std::vector<std::array<double, 3>> current;
    text::Lines lines(bytes);
    std::string_view raw;
    while (lines.next(raw)) {
        VZ_ASSIGN_OR_RETURN(auto row, xyz::parse_line(raw, xyz::Encoding::Utf8));
        if (!row) continue;
        if ((*row)[0] == 999.0) {
            if (!current.empty()) rings.push_back(std::move(current));
            // A moved-from vector has no guaranteed content; clearing it makes the next ring start
            // empty.
            current.clear();
        } else {
            current.push_back(*row);
        }
    }
    // The last ring needs no closing 999.0 row.
    if (!current.empty()) rings.push_back(std::move(current));
    return rings;
}

}  // namespace vz::irap

namespace vz::xyz {

namespace {

// Length of the white-space character at `s[i]`, or 0 when it is none.
std::size_t space_len(std::string_view s, std::size_t i, Encoding enc) {
    auto c = static_cast<unsigned char>(s[i]);
    if (enc == Encoding::Latin1 || c < 0x80) return text::is_space(c) ? 1 : 0;
    // The lead byte's high bits give the sequence length; a continuation byte gives 0 and so is no
    // space.
    std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    // Keeps the lead byte's payload bits, then adds six from each following byte: E2 80 83 goes
    // 0x2, 0x80, 0x2003, the em space.
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return is_unicode_space(cp) ? len : 0;
}

std::string_view trim_enc(std::string_view s, Encoding enc) {
    return enc == Encoding::Latin1 ? text::trim(s) : trim_unicode(s);
}

std::string shown(std::string_view s, Encoding enc) {
    return enc == Encoding::Latin1 ? text::decode_latin1(s) : std::string(s);
}

}  // namespace

Result<std::optional<std::array<double, 3>>> parse_line(std::string_view line, Encoding enc) {
    std::string_view l = trim_enc(line, enc);
    // An empty optional inside a successful result means "skip this line", not a failure.
    if (l.empty() || l.front() == '#' || l.front() == '!') return std::optional<std::array<double, 3>>{};
    std::array<double, 3> xyz{};
    static constexpr const char* kNames[] = {"x", "y", "z"};
    std::size_t i = 0, n = l.size();
    for (int k = 0; k < 3; ++k) {
        // Skip separators: white space and ','.
        while (i < n) {
            // A run of commas and spaces is one separator, so an empty field is not seen: "1,,2"
            // gives x = 1, y = 2 and fails on a missing z.
            if (l[i] == ',') {
                ++i;
                continue;
            }
            std::size_t w = space_len(l, i, enc);
            if (w == 0) break;
            i += w;
        }
        if (i >= n) return fail(Error::parse(fmt::format("XYZ: missing {} in '{}'", kNames[k], shown(l, enc))));
        // The byte here is no separator, so the piece is never empty. Text after the third piece
        // is not looked at.
        std::size_t b = i;
        while (i < n && l[i] != ',' && space_len(l, i, enc) == 0) ++i;
        std::string_view piece = l.substr(b, i - b);
        auto v = text::parse_number(piece);
        if (!v)
            return fail(Error::parse(
                fmt::format("XYZ: bad {} '{}': {}", kNames[k], shown(piece, enc), text::number_error_text(v.error()))));
        xyz[k] = *v;
    }
    return std::optional<std::array<double, 3>>{xyz};
}

}  // namespace vz::xyz

namespace vz::point_data {

// Trimming comes first, so outer spaces do not become underscores: " Grid-Col " gives "grid_col".
// Bytes outside ASCII stay as they are.
std::string normalize_attr_name(std::string_view name) {
    std::string out(trim_unicode(name));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c == ' ' || c == '-') c = '_';
    }
    return out;
}

Result<PointColumns> attach_topology(PointColumns irap, const PointColumns& topology, double tolerance) {
    const std::vector<double>* col = nullptr;
    const std::vector<double>* row = nullptr;
    for (const auto& [name, values] : topology.attributes) {
        std::string key = normalize_attr_name(name);
        // The first matching name in the container's order wins; later ones are ignored.
        if (!col && (key == "col" || key == "column")) col = &values;
        if (!row && key == "row") row = &values;
    }
    if (!col) return fail(Error::geometry_inference("topology point set does not contain a column attribute"));
    if (!row) return fail(Error::geometry_inference("topology point set does not contain a row attribute"));

    std::vector<double> cols, rows;
    cols.reserve(irap.points.size());
    rows.reserve(irap.points.size());
    std::size_t cursor = 0;
    const auto& topo = topology.points;
    for (const auto& p : irap.points) {
        while (cursor < topo.size()) {
            const auto& t = topo[cursor];
            // The bounds are inclusive, so a tolerance of 0 asks for equal coordinates. A NaN
            // coordinate matches nothing.
            bool hit = std::fabs(p[0] - t[0]) <= tolerance && std::fabs(p[1] - t[1]) <= tolerance &&
                       std::fabs(p[2] - t[2]) <= tolerance;
            if (hit) break;
            // Skipped topology points are not revisited, which keeps the walk linear. With
            // topology A, B, C, D, points B, D match at 1 and 3; points D, B fail, as the cursor
            // is already at 4.
            ++cursor;
        }
        if (cursor >= topo.size())
            return fail(Error::geometry_inference("IRAP points are not an ordered subset of the topology point export"));
        // An attribute column shorter than the point list gives NaN for the points beyond its end.
        cols.push_back(cursor < col->size() ? (*col)[cursor] : std::numeric_limits<double>::quiet_NaN());
        rows.push_back(cursor < row->size() ? (*row)[cursor] : std::numeric_limits<double>::quiet_NaN());
        // Steps past the point just used, so repeated input points need as many matches in the
        // topology.
        ++cursor;
    }
    // Replaces attributes already held under these names; both have one entry per point, in point
    // order.
    irap.attributes.insert_or_assign("column", std::move(cols));
    irap.attributes.insert_or_assign("row", std::move(rows));
    return irap;
}

}  // namespace vz::point_data
