#include "io/zmap.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "foundation/format.hpp"
#include "io/grid_value_count.hpp"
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

/// Reads the values from `data` at `pos` by the fast loop, skipping lines
/// that start with '+' or '!' among them, until `max` values are taken or
/// the text ends; each goes to `put`. Returns how many were taken and moves
/// `pos` past them.
template <class Put>
Result<std::uint64_t> scan_values(std::string_view data, std::size_t& pos, std::uint64_t max, Put&& put) {
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    const char* p = begin + pos;
    std::uint64_t k = 0;
    while (k < max) {
        std::size_t taken = 0;
        p = text::take_numbers(p, end, static_cast<std::size_t>(max - k), taken, put);
        k += taken;
        if (k == max || p == end) break;
        const char* e = p;
        while (e != end && !text::is_space(*e)) ++e;
        const std::string_view token(p, static_cast<std::size_t>(e - p));
        if (const auto v = text::parse_number(token)) {
            put(*v);
            ++k;
            p = e;
        } else if (token.front() == '+' || token.front() == '!') {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = nl ? static_cast<const char*>(nl) : end;
        } else {
            return fail(bad_field("grid value", token, text::number_error_text(v.error())));
        }
    }
    pos = static_cast<std::size_t>(p - begin);
    return k;
}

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

Result<SurfaceData> read_grid(const std::filesystem::path& path, std::vector<std::string>* warnings) {
    VZ_ASSIGN_OR_RETURN(const std::string bytes, text::read_text_file(path, kReader));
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

    const std::string_view data = lines.rest();
    std::size_t pos = 0;
    const auto ignore = [](double) {};
    // Every value takes a character and a separator: a count the rest of
    // the file cannot hold is counted through (to report the values found,
    // or the first bad one) without allocating.
    if (count > (data.size() + 1) / 2) {
        VZ_ASSIGN_OR_RETURN(const std::uint64_t found, scan_values(data, pos, count, ignore));
        return fail(grid_values::missing(kReader, ncol, nrow, found));
    }
    const std::size_t nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    std::vector<double> values(nc * nr);
    // Value k is node (k div nrow, nrow - 1 - k mod nrow): each column runs
    // down from its top row.
    std::size_t column = 0, row = nr - 1;
    const auto put = [&](double v) {
        values[column + row] = is_null(v, null_value) ? kNaN : v;
        if (row == 0) {
            column += nr;
            row = nr - 1;
        } else {
            --row;
        }
    };
    VZ_ASSIGN_OR_RETURN(const std::uint64_t found, scan_values(data, pos, count, put));
    if (found < count) return fail(grid_values::missing(kReader, ncol, nrow, found));
    std::uint64_t surplus = 0;
    if (warnings) {
        VZ_ASSIGN_OR_RETURN(surplus, scan_values(data, pos, std::numeric_limits<std::uint64_t>::max(), ignore));
    }
    VZ_ASSIGN_OR_RETURN(SurfaceData grid, SurfaceData::make(geom, Grid2(nc, nr, std::move(values))));
    if (surplus > 0) warnings->push_back(grid_values::surplus(kReader, ncol, nrow, count + surplus));
    return grid;
}

Result<std::string> grid_text(const GridGeometry& g, const Grid2& values) {
    constexpr std::string_view kOp = "save_zmap";
    VZ_TRY(grid_values::check_shape(kOp, g, values));
    if (g.rotation_deg != 0.0)
        return fail(Error::unsupported(fmt::format("{}: ZMAP+ holds no rotation; the surface is rotated {} degrees", kOp,
                                                   num(g.rotation_deg))));
    if (g.ncol == 0 || g.nrow == 0)
        return fail(Error::unsupported(fmt::format(
            "{}: the grid has no nodes (ncol={}, nrow={}); a ZMAP+ grid holds one at least", kOp, g.ncol, g.nrow)));
    VZ_TRY(checked_node_count(g, kOp));
    const std::size_t nc = values.ncol(), nr = values.nrow();
    // Rows running down are written from their last row, at ymin, so the
    // file holds the same nodes in its own order.
    const double span = static_cast<double>(nr - 1) * g.yinc;
    const double ymin = g.yflip ? g.yori - span : g.yori;
    const double ymax = g.yflip ? g.yori : g.yori + span;
    const double xmax = g.xori + static_cast<double>(nc - 1) * g.xinc;
    const std::string head = fmt::format(
        "@ HEADER, GRID, {}\n{}, {}, , {}, 1\n{}, {}, {}, {}, {}, {}\n0, {}, {}\n@\n", kPerLine, kFieldWidth, kNullText,
        kDecimals, nr, nc, num(g.xori), num(xmax), num(ymin), num(ymax), num(g.xinc), num(g.yinc));
    const std::size_t lines_per_column = (nr + kPerLine - 1) / kPerLine;
    std::string out(head.size() + nc * (nr * kFieldWidth + lines_per_column), ' ');
    std::memcpy(out.data(), head.data(), head.size());
    char* p = out.data() + head.size();
    const double* data = values.data().data();
    for (std::size_t i = 0; i < nc; ++i) {
        const double* column = data + i * nr;
        for (std::size_t k = 0; k < nr; ++k) {
            // From the top of the column (ymax) down.
            const double v = column[g.yflip ? k : nr - 1 - k];
            char* field_end = p + kFieldWidth;
            if (std::isfinite(v)) {
                char digits[32];
                const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific, kDecimals);
                const auto len = static_cast<std::size_t>(r.ptr - digits);
                char* at = field_end - len;
                std::memcpy(at, digits, len);
                *static_cast<char*>(std::memchr(at, 'e', len)) = 'E';
            } else {
                std::memcpy(field_end - kNullText.size(), kNullText.data(), kNullText.size());
            }
            p = field_end;
            if (k % kPerLine == kPerLine - 1 || k == nr - 1) *p++ = '\n';
        }
    }
    return out;
}

Result<void> write_grid(const std::filesystem::path& path, const GridGeometry& geom, const Grid2& values) {
    VZ_ASSIGN_OR_RETURN(const std::string body, grid_text(geom, values));
    return text::write_file_atomically(path, body);
}

}  // namespace vz::zmap
