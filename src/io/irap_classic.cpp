// The IRAP classic ASCII grid: its reader (the values read on every core)
// and its writer.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/grid_text_values.hpp"
#include "io/grid_value_count.hpp"
#include "io/irap.hpp"
#include "io/parallel_text.hpp"
#include "io/text.hpp"

namespace vz::irap {

namespace {

constexpr double kUndefined = 9999900.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kReader = "IRAP classic";

using text::int_error_text;

std::string shown(std::string_view token) { return text::decode_latin1(token); }

/// The lattice a header gives and its node count.
struct Header {
    GridGeometry geom;
    std::uint64_t count = 0;
};

/// The header's 19 numbers, checked as far as the header alone allows.
Result<Header> read_header(TokenStream& tokens) {
    auto id_tok = tokens.next();
    if (!id_tok) return fail(Error::parse("IRAP classic: empty file"));
    auto id = text::parse_signed(*id_tok);
    if (!id)
        return fail(Error::parse(
            fmt::format("IRAP classic: bad id flag '{}': {}", shown(*id_tok), int_error_text(id.error()))));
    if (*id != -996) return fail(Error::parse(fmt::format("IRAP classic: expected id -996, got {}", *id)));

    VZ_ASSIGN_OR_RETURN(std::uint64_t nrow, next_integer(tokens, "nrow"));
    VZ_ASSIGN_OR_RETURN(double xinc, next_number(tokens, "xinc"));
    VZ_ASSIGN_OR_RETURN(double yinc, next_number(tokens, "yinc"));
    for (const char* f : {"xmin", "xmax", "ymin", "ymax"}) VZ_TRY(next_number(tokens, f));
    VZ_ASSIGN_OR_RETURN(std::uint64_t ncol, next_integer(tokens, "ncol"));
    VZ_ASSIGN_OR_RETURN(double rotation, next_number(tokens, "rotation"));
    VZ_ASSIGN_OR_RETURN(double x0, next_number(tokens, "x0"));
    VZ_ASSIGN_OR_RETURN(double y0, next_number(tokens, "y0"));
    for (int k = 0; k < 7; ++k) VZ_TRY(next_number(tokens, "reserved value"));
    const GridGeometry geom{x0, y0, std::fabs(xinc), std::fabs(yinc), ncol, nrow, rotation, yinc < 0};
    VZ_TRY(grid_values::check_lattice(kReader, geom, {"x0", "y0", "xinc", "yinc", "rotation"}));

    std::uint64_t count = 0;
    if (__builtin_mul_overflow(ncol, nrow, &count)) return fail(Error::parse("IRAP classic: ncol*nrow overflows"));
    if (ncol > kMaxGridNodes || nrow > kMaxGridNodes)
        return fail(Error::parse(fmt::format("IRAP classic: grid (ncol={}, nrow={}) is too large", ncol, nrow)));
    return Header{geom, count};
}

/// Every value takes a byte and a separator: a count that `bytes` of text
/// cannot hold is not allocated for.
bool fits(std::uint64_t count, std::uint64_t bytes) { return count <= (bytes + 1) / 2; }

/// Places values first … first + n − 1 of the file (row after row, the
/// column index fastest) into the column-outer array `data`, values >=
/// 9999900 as NaN. Columns are taken in tiles, so that the few rows of a
/// block are written column by column while the rows' values stay in the
/// cache.
void place_rows(double* data, std::size_t nc, std::size_t nr, const double* values, std::uint64_t first,
                std::size_t n) {
    const std::uint64_t last = first + n;
    const std::size_t j0 = static_cast<std::size_t>(first / nc), j1 = static_cast<std::size_t>((last - 1) / nc);
    constexpr std::size_t kTile = 64;
    for (std::size_t i0 = 0; i0 < nc; i0 += kTile) {
        const std::size_t i1 = std::min(nc, i0 + kTile);
        for (std::size_t i = i0; i < i1; ++i) {
            double* column = data + i * nr;
            for (std::size_t j = j0; j <= j1; ++j) {
                const std::uint64_t g = static_cast<std::uint64_t>(j) * nc + i;
                if (g < first || g >= last) continue;
                const double v = values[g - first];
                column[j] = v >= kUndefined ? kNaN : v;
            }
        }
    }
}

/// Reads the values after the header from `source` into the grid, or says
/// why not, with the same words as a reader taking them one by one.
template <class Source>
Result<SurfaceData> read_grid_values(const Source& source, const Header& h, std::uint64_t bytes_left,
                                     std::vector<std::string>* warnings) {
    const std::uint64_t ncol = h.geom.ncol, nrow = h.geom.nrow;
    const auto missing = [&](std::uint64_t found) { return grid_values::missing(kReader, ncol, nrow, found); };
    const auto bad = [&](const std::string& token) {
        return Error::parse(fmt::format("IRAP classic: bad grid value '{}': {}", shown(token),
                                        text::number_error_text(text::parse_number(token).error())));
    };
    if (!fits(h.count, bytes_left)) {
        // Read through to report the first bad or missing value.
        const auto o = grid_text::read_values(source, {h.count, false, false, false}, [](const double*, auto, auto) {});
        if (o.io) return fail(*o.io);
        if (o.bad) return fail(bad(*o.bad));
        return fail(missing(o.numbers));
    }
    const std::size_t nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    std::vector<double> data = large_zeros(static_cast<std::size_t>(h.count));
    const auto o = grid_text::read_values(source, {h.count, true, warnings != nullptr, false},
                                          [&](const double* values, std::uint64_t first, std::size_t n) {
                                              place_rows(data.data(), nc, nr, values, first, n);
                                          });
    if (o.io) return fail(*o.io);
    if (o.nul != std::string::npos) return fail(text::binary_refusal(kReader, o.nul));
    if (o.bad) return fail(bad(*o.bad));
    if (o.numbers < h.count) return fail(missing(o.numbers));
    VZ_ASSIGN_OR_RETURN(SurfaceData grid, SurfaceData::make(h.geom, Grid2(nc, nr, std::move(data))));
    // Values beyond the last node are not read, but the caller is told.
    if (warnings && o.numbers > h.count) warnings->push_back(grid_values::surplus(kReader, ncol, nrow, o.numbers));
    return grid;
}

/// The whole file in memory, as every text reader takes it.
Result<SurfaceData> read_whole(const std::filesystem::path& path, std::vector<std::string>* warnings,
                               std::size_t block) {
    VZ_ASSIGN_OR_RETURN(const std::string bytes, text::read_text_file(path, kReader));
    TokenStream tokens(bytes);
    VZ_ASSIGN_OR_RETURN(const Header h, read_header(tokens));
    const std::size_t begin = bytes.size() - tokens.remaining();
    const std::string_view rest = tokens.rest();
    if (block == 0) block = parallel_text::block_bytes(rest.size(), parallel::thread_count());
    const parallel_text::MemoryBlocks source(rest, begin, block, parallel_text::white_space);
    return read_grid_values(source, h, rest.size(), warnings);
}

/// The file read in blocks, never whole: a large grid takes little more
/// memory than its values. None where anything is amiss (a NUL byte, a
/// header or value that does not parse, values missing, a failed read): the
/// whole-file reader then reads the file again and says what, as it always
/// has.
std::optional<SurfaceData> read_in_blocks(const text::InputFile& file, const grid_text::Head& head,
                                          std::vector<std::string>* warnings, std::size_t block) {
    TokenStream tokens(head.text);
    const auto h = read_header(tokens);
    // A header running to the end of the piece read may go on beyond it.
    if (!h || (tokens.remaining() == 0 && head.text.size() < head.end)) return std::nullopt;
    const std::uint64_t begin = head.text.size() - tokens.remaining();
    if (!fits(h->count, head.end - begin)) return std::nullopt;
    const parallel_text::FileBlocks source(file, begin, head.end, block, parallel_text::white_space);
    auto grid = read_grid_values(source, *h, head.end - begin, warnings);
    if (!grid) return std::nullopt;
    return std::move(*grid);
}

}  // namespace

std::optional<std::string_view> TokenStream::next() {
    const std::size_t n = text_.size();
    while (pos_ < n && text::is_space(text_[pos_])) ++pos_;
    if (pos_ >= n) return std::nullopt;
    std::size_t b = pos_;
    while (pos_ < n && !text::is_space(text_[pos_])) ++pos_;
    return text_.substr(b, pos_ - b);
}

Result<std::uint64_t> next_integer(TokenStream& tokens, std::string_view field) {
    auto tok = tokens.next();
    if (!tok) return fail(Error::parse(fmt::format("IRAP classic: missing {}", field)));
    auto v = text::parse_unsigned(*tok);
    if (!v)
        return fail(Error::parse(
            fmt::format("IRAP classic: bad {} '{}': {}", field, shown(*tok), int_error_text(v.error()))));
    return *v;
}

Result<double> next_number(TokenStream& tokens, std::string_view field) {
    auto tok = tokens.next();
    if (!tok) return fail(Error::parse(fmt::format("IRAP classic: missing {}", field)));
    auto v = text::parse_number(*tok);
    if (!v)
        return fail(Error::parse(
            fmt::format("IRAP classic: bad {} '{}': {}", field, shown(*tok), text::number_error_text(v.error()))));
    return *v;
}

Result<SurfaceData> read_classic(const std::filesystem::path& path, std::vector<std::string>* warnings,
                                 std::size_t block) {
    return grid_text::read_file(path, warnings, block, read_in_blocks, read_whole);
}

namespace {

/// A growing text in a buffer of the caller's that hands out room for the
/// next piece of at most `kMaxNumText` bytes and keeps the bytes used.
class TextSink {
public:
    TextSink(std::string& text, std::size_t expected) : text_(text) {
        grow(std::max<std::size_t>(expected, 4 * kMaxNumText));
    }
    /// Room for one more piece.
    char* room() {
        if (text_.size() - used_ < 2 * kMaxNumText) grow(2 * text_.size());
        return text_.data() + used_;
    }
    void commit(char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
    void put(std::string_view s) {
        char* p = room();
        commit(std::copy(s.begin(), s.end(), p));
    }
    void put(double v) { commit(put_num(room(), v)); }
    void put(char c) {
        char* p = room();
        *p++ = c;
        commit(p);
    }
    /// The text ends at the bytes used.
    void finish() { text_.resize(used_); }

private:
    // Room without filling it: every byte handed out is written before it
    // is used.
    void grow(std::size_t size) {
        text::resize_unset(text_, size);
    }
    std::string& text_;
    std::size_t used_ = 0;
};

/// Values a block of rows of the writer holds about: enough that formatting
/// it outweighs handing it to a thread.
constexpr std::size_t kValuesPerBlock = std::size_t{1} << 15;

/// The text of the file in pieces: the header, then the node values a block
/// of rows at a time, each piece formatted on its own.
class ClassicPieces {
public:
    static Result<ClassicPieces> make(const GridGeometry& g, const Grid2& values) {
        VZ_TRY(grid_values::check_shape("save_irap_classic", g, values));
        VZ_TRY(checked_node_count(g, "save_irap_classic"));
        return ClassicPieces(g, values);
    }
    std::size_t count() const { return blocks_ + 1; }
    /// Piece `b` into `out` (empty).
    void format(std::size_t b, std::string& out) const {
        if (b == 0) return header(out);
        // Node values row after row (j outer, i inner), six to a line whatever
        // the rows: value k ends its line when k mod 6 is 5, and the last
        // value ends the file's last line.
        const std::size_t nc = values_.ncol(), nr = values_.nrow(), count = nc * nr;
        const std::size_t j0 = (b - 1) * rows_per_block_, j1 = std::min(nr, j0 + rows_per_block_);
        const double* data = values_.values().data();
        // About 20 bytes a node for typical depths; the sink grows past that.
        TextSink sink(out, (j1 - j0) * nc * 20);
        // The block's rows gathered column by column first: each column's
        // few values lie together, where reading a row at a time would touch
        // a page of the grid for every value.
        const std::size_t rows = j1 - j0;
        thread_local std::vector<double> block;
        block.resize(rows * nc);
        for (std::size_t i = 0; i < nc; ++i)
            for (std::size_t j = 0; j < rows; ++j) block[j * nc + i] = data[i * nr + j0 + j];
        std::size_t k = j0 * nc;
        for (std::size_t j = j0; j < j1; ++j)
            for (std::size_t i = 0; i < nc; ++i, ++k) {
                const double v = block[(j - j0) * nc + i];
                char* p = sink.room();
                p = std::isnan(v) ? std::copy_n("9999900", 7, p) : put_num(p, v);
                *p++ = (k % 6 == 5 || k + 1 == count) ? '\n' : ' ';
                sink.commit(p);
            }
        sink.finish();
    }

private:
    ClassicPieces(const GridGeometry& g, const Grid2& values) : g_(g), values_(values) {
        const std::size_t nc = values.ncol(), nr = values.nrow();
        rows_per_block_ = nc == 0 ? 1 : std::max<std::size_t>(1, kValuesPerBlock / nc);
        blocks_ = nc == 0 ? 0 : (nr + rows_per_block_ - 1) / rows_per_block_;
    }
    void header(std::string& out) const {
        const GridGeometry& g = g_;
        const double yinc_written = g.yflip ? -g.yinc : g.yinc;
        const double xmax = g.xori + static_cast<double>(g.ncol == 0 ? 0 : g.ncol - 1) * g.xinc;
        const double ymax = g.yori + static_cast<double>(g.nrow == 0 ? 0 : g.nrow - 1) * g.yinc;
        TextSink head(out, 256);
        head.put(fmt::format("-996 {} ", g.nrow));
        head.put(g.xinc);
        head.put(' ');
        head.put(yinc_written);
        head.put('\n');
        for (double v : {g.xori, xmax, g.yori}) head.put(v), head.put(' ');
        head.put(ymax);
        head.put('\n');
        head.put(fmt::format("{} ", g.ncol));
        head.put(g.rotation_deg);
        head.put(' ');
        head.put(g.xori);
        head.put(' ');
        head.put(g.yori);
        head.put("\n0  0  0  0  0  0  0\n");
        head.finish();
    }
    const GridGeometry& g_;
    const Grid2& values_;
    std::size_t rows_per_block_ = 1, blocks_ = 0;
};

}  // namespace

Result<std::string> classic_text(const GridGeometry& g, const Grid2& values) {
    VZ_ASSIGN_OR_RETURN(const ClassicPieces pieces, ClassicPieces::make(g, values));
    return parallel_text::join(parallel_text::format_pieces(
        pieces.count(), [&](std::size_t b, std::string& out) { pieces.format(b, out); }));
}

Result<void> write_classic(const std::filesystem::path& path, const GridGeometry& geom, const Grid2& values) {
    VZ_ASSIGN_OR_RETURN(const ClassicPieces pieces, ClassicPieces::make(geom, values));
    return parallel_text::write_in_order(path, pieces.count(),
                                         [&](std::size_t b, std::string& out) { pieces.format(b, out); });
}

}  // namespace vz::irap
