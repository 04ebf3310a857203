#include "io/zmap.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/grid_text_values.hpp"
#include "io/grid_value_count.hpp"
#include "io/parallel_text.hpp"
#include "io/text.hpp"

namespace vz::zmap {

namespace {

constexpr std::string_view kReader = "ZMAP+";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The writer's layout: fields of 18 characters (the longest value,
// "-1.234567890E+308", and a blank), 10 significant digits, 5 a line.
constexpr std::size_t kFieldWidth = 18;
constexpr int kDecimals = 9;
constexpr std::size_t kPerLine = 5;

/// The comma-separated fields of a header line, each trimmed; a comma that
/// ends the line adds no field.
std::vector<std::string_view> fields_of(std::string_view line) {
    line = text::trim(line);
    if (!line.empty() && line.back() == ',') line.remove_suffix(1);
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        out.push_back(text::trim(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string shown(std::string_view s) { return text::decode_latin1(s); }

Error bad_field(std::string_view field, std::string_view token, std::string_view reason) {
    return Error::parse(fmt::format("ZMAP+: bad {} '{}': {}", field, shown(token), reason));
}

Result<double> number_field(std::string_view field, std::string_view token) {
    const auto v = text::parse_number(token);
    if (!v) return fail(bad_field(field, token, text::number_error_text(v.error())));
    return *v;
}

Result<std::uint64_t> count_field(std::string_view field, std::string_view token) {
    const auto v = text::parse_unsigned(token);
    if (!v) return fail(bad_field(field, token, text::int_error_text(v.error())));
    return *v;
}

/// The header lines after the '@' line, with the names of their fields.
struct HeaderLine {
    const char* fields;
    std::size_t count;
};
constexpr HeaderLine kHeaderLines[] = {
    {"name HEADER, GRID, values per line", 3},
    {"field width, null value, null text, decimals, start column", 5},
    {"nrow, ncol, xmin, xmax, ymin, ymax", 6},
    {"0, dx, dy", 3},
};

bool is_null(double v, double null_value) {
    return std::isnan(v) || v == null_value || std::fabs(v - null_value) <= 1e-9 * std::fabs(null_value);
}

}  // namespace

bool is_grid_header(std::string_view line) {
    line = text::trim(line);
    if (!line.starts_with('@')) return false;
    const auto fields = fields_of(line);
    return fields.size() >= 2 && text::iequals(fields[1], "GRID");
}

namespace {

/// What a header gives: the lattice, its node count, its null value, and
/// where the values start.
struct Header {
    GridGeometry geom;
    std::uint64_t count = 0;
    double null_value = 0.0;
    std::size_t values_at = 0;
};

Result<Header> read_header(std::string_view bytes) {
    text::Lines lines(bytes);
    // The header: four lines of fields (comment and empty lines between them
    // skipped), then the '@' line.
    std::vector<std::string_view> header[std::size(kHeaderLines)];
    std::string_view raw;
    std::size_t have = 0;
    while (have < std::size(kHeaderLines) + 1) {
        if (!lines.next(raw)) {
            if (have == 0) return fail(Error::parse("ZMAP+: no grid header ('@<name> HEADER, GRID, <values per line>')"));
            if (have == std::size(kHeaderLines)) return fail(Error::parse("ZMAP+: missing the '@' line that ends the header"));
            return fail(Error::parse(
                fmt::format("ZMAP+: missing header line {} ({})", have + 1, kHeaderLines[have].fields)));
        }
        const std::string_view l = text::trim(raw);
        if (l.empty() || l.front() == '!') continue;
        if (have == 0 && !is_grid_header(l))
            return fail(Error::parse(fmt::format(
                "ZMAP+: no grid header ('@<name> HEADER, GRID, <values per line>') before '{}'", shown(l))));
        if (have == std::size(kHeaderLines)) {
            if (l != "@") return fail(Error::parse(fmt::format("ZMAP+: expected '@' to end the header, got '{}'", shown(l))));
            ++have;
            continue;
        }
        if (have > 0 && l.front() == '@')
            return fail(Error::parse(
                fmt::format("ZMAP+: missing header line {} ({})", have + 1, kHeaderLines[have].fields)));
        auto fields = fields_of(l);
        if (fields.size() != kHeaderLines[have].count)
            return fail(Error::parse(fmt::format("ZMAP+: header line {} '{}' has {} fields, expected {} ({})", have + 1,
                                                 shown(l), fields.size(), kHeaderLines[have].count,
                                                 kHeaderLines[have].fields)));
        header[have++] = std::move(fields);
    }
    VZ_TRY(count_field("values per line", header[0][2]));
    const std::string_view null_token = header[1][1].empty() ? header[1][2] : header[1][1];
    if (null_token.empty())
        return fail(Error::parse("ZMAP+: no null value in the header (its second and third fields are blank)"));
    VZ_ASSIGN_OR_RETURN(const double null_value, number_field("null value", null_token));
    VZ_ASSIGN_OR_RETURN(const std::uint64_t nrow, count_field("nrow", header[2][0]));
    VZ_ASSIGN_OR_RETURN(const std::uint64_t ncol, count_field("ncol", header[2][1]));
    double extent[4];
    constexpr const char* kExtent[] = {"xmin", "xmax", "ymin", "ymax"};
    for (std::size_t k = 0; k < 4; ++k) {
        VZ_ASSIGN_OR_RETURN(extent[k], number_field(kExtent[k], header[2][2 + k]));
    }
    double steps[3];
    constexpr const char* kSteps[] = {"first number of header line 4", "dx", "dy"};
    for (std::size_t k = 0; k < 3; ++k) {
        VZ_ASSIGN_OR_RETURN(steps[k], number_field(kSteps[k], header[3][k]));
    }
    if (ncol == 0 || nrow == 0)
        return fail(Error::parse(fmt::format("ZMAP+: zero node count (ncol={}, nrow={})", ncol, nrow)));
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(ncol, nrow, &count) || ncol > kMaxGridNodes || nrow > kMaxGridNodes ||
        count > kMaxGridNodes)
        return fail(Error::parse(fmt::format("ZMAP+: grid (ncol={}, nrow={}) is too large", ncol, nrow)));
    const auto [xmin, xmax, ymin, ymax] = extent;
    // No rotation and no increments in the format: the nodes span the
    // extent, from its minimum up. A single column or row takes the fourth
    // line's step.
    const auto step = [](std::string_view lo_name, double lo, std::string_view hi_name, double hi, std::uint64_t n,
                         double given) -> Result<double> {
        if (n > 1) return grid_values::spread_step(kReader, lo_name, lo, hi_name, hi, n);
        return given > 0 ? given : 1.0;
    };
    VZ_ASSIGN_OR_RETURN(const double xinc, step("xmin", xmin, "xmax", xmax, ncol, steps[1]));
    VZ_ASSIGN_OR_RETURN(const double yinc, step("ymin", ymin, "ymax", ymax, nrow, steps[2]));
    const GridGeometry geom{xmin, ymin, xinc, yinc, ncol, nrow, 0.0, false};
    VZ_TRY(grid_values::check_lattice(kReader, geom, {"xmin", "ymin", "xinc", "yinc", "rotation"}));
    return Header{geom, count, null_value, bytes.size() - lines.rest().size()};
}

/// Reads the values of `source` into the grid, or says why not.
template <class Source>
Result<SurfaceData> read_grid_values(const Source& source, const Header& h, std::uint64_t bytes_left,
                                     std::vector<std::string>* warnings) {
    const std::uint64_t ncol = h.geom.ncol, nrow = h.geom.nrow;
    const auto bad = [](const std::string& token) {
        return bad_field("grid value", token, text::number_error_text(text::parse_number(token).error()));
    };
    // Every value takes a character and a separator: a count the rest of
    // the file cannot hold is counted through (to report the values found,
    // or the first bad one) without allocating.
    const bool fits = h.count <= (bytes_left + 1) / 2;
    const std::size_t nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    std::vector<double> values = large_zeros(fits ? nc * nr : 0);
    // Value g is node (g div nrow, nrow - 1 - g mod nrow): each column runs
    // down from its top row.
    const auto o = grid_text::read_values(
        source, {h.count, fits, fits && warnings != nullptr, true},
        [&](const double* v, std::uint64_t first, std::size_t n) {
            std::size_t column = static_cast<std::size_t>(first / nr) * nr;
            std::size_t row = nr - 1 - static_cast<std::size_t>(first % nr);
            for (std::size_t k = 0; k < n; ++k) {
                values[column + row] = is_null(v[k], h.null_value) ? kNaN : v[k];
                if (row == 0) {
                    column += nr;
                    row = nr - 1;
                } else {
                    --row;
                }
            }
        });
    if (o.io) return fail(*o.io);
    if (o.nul != std::string::npos) return fail(text::binary_refusal(kReader, o.nul));
    if (o.bad) return fail(bad(*o.bad));
    if (o.numbers < h.count) return fail(grid_values::missing(kReader, ncol, nrow, o.numbers));
    VZ_ASSIGN_OR_RETURN(SurfaceData grid, SurfaceData::make(h.geom, Grid2(nc, nr, std::move(values))));
    if (warnings && o.numbers > h.count) warnings->push_back(grid_values::surplus(kReader, ncol, nrow, o.numbers));
    return grid;
}

Result<SurfaceData> read_whole(const std::filesystem::path& path, std::vector<std::string>* warnings,
                               std::size_t block) {
    VZ_ASSIGN_OR_RETURN(const std::string bytes, text::read_text_file(path, kReader));
    VZ_ASSIGN_OR_RETURN(const Header h, read_header(bytes));
    const std::string_view rest = std::string_view(bytes).substr(h.values_at);
    if (block == 0) block = parallel_text::block_bytes(rest.size(), parallel::thread_count());
    const parallel_text::MemoryBlocks source(rest, h.values_at, block, parallel_text::line_end);
    return read_grid_values(source, h, rest.size(), warnings);
}

/// The file read in blocks, never whole; none where anything is amiss, for
/// the whole-file reader to say what.
std::optional<SurfaceData> read_in_blocks(const text::InputFile& file, const grid_text::Head& head,
                                          std::vector<std::string>* warnings, std::size_t block) {
    const auto h = read_header(head.text);
    // The '@' line must end within the piece read, or the last header line
    // may go on beyond it.
    const std::size_t at = h ? h->values_at : 0;
    if (!h || at == 0 || (head.text[at - 1] != '\n' && head.text.size() < head.end)) return std::nullopt;
    if (h->count > (head.end - at + 1) / 2) return std::nullopt;
    const parallel_text::FileBlocks source(file, at, head.end, block, parallel_text::line_end);
    auto grid = read_grid_values(source, *h, head.end - at, warnings);
    if (!grid) return std::nullopt;
    return std::move(*grid);
}

}  // namespace

Result<SurfaceData> read_grid(const std::filesystem::path& path, std::vector<std::string>* warnings,
                              std::size_t block) {
    return grid_text::read_file(path, warnings, block, read_in_blocks, read_whole);
}

namespace {

/// Values a block of columns of the writer holds about.
constexpr std::size_t kValuesPerBlock = std::size_t{1} << 15;

/// The text of the file in pieces: the header, then the columns a block at
/// a time, each piece formatted on its own.
class GridPieces {
public:
    static Result<GridPieces> make(const GridGeometry& g, const Grid2& values) {
        constexpr std::string_view kOp = "save_zmap";
        VZ_TRY(grid_values::check_shape(kOp, g, values));
        if (g.rotation_deg != 0.0)
            return fail(Error::unsupported(fmt::format("{}: ZMAP+ holds no rotation; the surface is rotated {} degrees",
                                                       kOp, num(g.rotation_deg))));
        if (g.ncol == 0 || g.nrow == 0)
            return fail(Error::unsupported(fmt::format(
                "{}: the grid has no nodes (ncol={}, nrow={}); a ZMAP+ grid holds one at least", kOp, g.ncol, g.nrow)));
        VZ_TRY(checked_node_count(g, kOp));
        return GridPieces(g, values);
    }
    std::size_t count() const { return blocks_ + 1; }
    /// Piece `b` into `out` (empty).
    void format(std::size_t b, std::string& out) const {
        const std::size_t nc = values_.ncol(), nr = values_.nrow();
        if (b == 0) {
            // Rows running down are written from their last row, at ymin, so
            // the file holds the same nodes in its own order.
            const double span = static_cast<double>(nr - 1) * g_.yinc;
            const double ymin = g_.yflip ? g_.yori - span : g_.yori;
            const double ymax = g_.yflip ? g_.yori : g_.yori + span;
            const double xmax = g_.xori + static_cast<double>(nc - 1) * g_.xinc;
            out = fmt::format("@ HEADER, GRID, {}\n{}, {}, , {}, 1\n{}, {}, {}, {}, {}, {}\n0, {}, {}\n@\n", kPerLine,
                              kFieldWidth, kNullText, kDecimals, nr, nc, num(g_.xori), num(xmax), num(ymin), num(ymax),
                              num(g_.xinc), num(g_.yinc));
            return;
        }
        const std::size_t column_bytes = nr * kFieldWidth + (nr + kPerLine - 1) / kPerLine;
        const std::size_t i0 = (b - 1) * columns_per_block_, i1 = std::min(nc, i0 + columns_per_block_);
        // Every byte is written below: each field whole, blanks included.
        text::resize_unset(out, (i1 - i0) * column_bytes);
        char* p = out.data();
        const double* data = values_.values().data();
        for (std::size_t i = i0; i < i1; ++i) {
            const double* column = data + i * nr;
            for (std::size_t k = 0; k < nr; ++k) {
                // From the top of the column (ymax) down.
                const double v = column[g_.yflip ? k : nr - 1 - k];
                if (std::isfinite(v)) {
                    p = put_scientific(p, v, kDecimals, kFieldWidth);
                } else {
                    p = std::fill_n(p, kFieldWidth - kNullText.size(), ' ');
                    p = std::copy(kNullText.begin(), kNullText.end(), p);
                }
                if (k % kPerLine == kPerLine - 1 || k == nr - 1) *p++ = '\n';
            }
        }
    }

private:
    GridPieces(const GridGeometry& g, const Grid2& values) : g_(g), values_(values) {
        columns_per_block_ = std::max<std::size_t>(1, kValuesPerBlock / values.nrow());
        blocks_ = (values.ncol() + columns_per_block_ - 1) / columns_per_block_;
    }
    const GridGeometry& g_;
    const Grid2& values_;
    std::size_t columns_per_block_ = 1, blocks_ = 0;
};

}  // namespace

Result<std::string> grid_text(const GridGeometry& g, const Grid2& values) {
    VZ_ASSIGN_OR_RETURN(const GridPieces pieces, GridPieces::make(g, values));
    return parallel_text::join(parallel_text::format_pieces(
        pieces.count(), [&](std::size_t b, std::string& out) { pieces.format(b, out); }));
}

Result<void> write_grid(const std::filesystem::path& path, const GridGeometry& geom, const Grid2& values) {
    VZ_ASSIGN_OR_RETURN(const GridPieces pieces, GridPieces::make(geom, values));
    return parallel_text::write_in_order(path, pieces.count(),
                                         [&](std::size_t b, std::string& out) { pieces.format(b, out); });
}

}  // namespace vz::zmap
