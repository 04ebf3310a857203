#include "io/cps3.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "io/grid_value_count.hpp"
#include "io/text.hpp"

namespace vz::cps3 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Numbers of the white-space tokens of `s` that parse; the others dropped.
template <class F>
void for_numbers(std::string_view s, F&& f) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && text::is_space(s[i])) ++i;
        std::size_t b = i;
        while (i < n && !text::is_space(s[i])) ++i;
        if (i > b)
            if (auto v = text::parse_number(s.substr(b, i - b))) f(*v);
    }
}

// Truncation toward zero into an unsigned count: negatives and NaN give 0,
// values beyond the range the largest count.
std::uint64_t to_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// True when a line of `text` (which begins at a line start) begins with
// "->" once trimmed. Lines of numbers hold many '-' but no '>', so the
// search runs over '>' and checks only the few places it finds.
bool has_arrow_line(std::string_view text) {
    for (std::size_t p = text.find('>'); p != std::string_view::npos; p = text.find('>', p + 1)) {
        if (p == 0 || text[p - 1] != '-') continue;
        std::size_t b = p - 1;
        while (b > 0 && text[b - 1] != '\n' && text::is_space(text[b - 1])) --b;
        if (b == 0 || text[b - 1] == '\n') return true;
    }
    return false;
}

bool is_null(double v, double null_value) {
    if (std::isnan(v)) return true;
    if (std::fabs(v) >= 1e29) return true;
    return std::fabs(v - null_value) <= 1e-9 * std::fabs(null_value);
}

}  // namespace

std::vector<double> header_numbers(std::string_view line) {
    std::vector<double> out;
    std::size_t i = 0;
    while (i < line.size() && !text::is_space(line[i])) ++i;  // the keyword
    for_numbers(line.substr(i), [&](double v) { out.push_back(v); });
    return out;
}

void push_values(std::string_view line, std::vector<double>& values) {
    for_numbers(line, [&](double v) { values.push_back(v); });
}

std::vector<double> line_numbers(std::string_view line) {
    std::vector<double> out;
    for_numbers(line, [&](double v) { out.push_back(v); });
    return out;
}

Result<SurfaceData> read_grid(const std::filesystem::path& path, std::vector<std::string>* warnings) {
    constexpr std::string_view kReader = "CPS-3 grid";
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, kReader));
    std::optional<std::pair<std::uint64_t, std::uint64_t>> rowcol;  // (nrow, ncol)
    std::optional<std::array<double, 4>> limits;
    std::optional<std::pair<double, double>> inc;
    double null_value = 1e30;
    std::vector<double> values;
    bool in_data = false;
    // Whether a "->" line follows the first line that is neither a keyword
    // line, a comment nor empty; looked for when that line is met.
    std::optional<bool> arrow_ahead;

    // The data begin after the first "->" line. Some writers put none and
    // start the values right after the keyword lines: in a file without
    // one, the first line that is not a keyword line, a comment or empty
    // begins the data. With one, other lines before it are text and ignored.
    text::Lines lines(bytes);
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view l = text::trim(raw);
        if (l.empty()) continue;
        if (l.starts_with("->")) {
            in_data = true;
            continue;
        }
        if (in_data) {
            push_values(l, values);
            continue;
        }
        if (!l.starts_with("FS") && !l.starts_with("FF")) {
            if (l.front() == '#') continue;
            if (!arrow_ahead) arrow_ahead = has_arrow_line(lines.rest());
            if (!*arrow_ahead) {
                in_data = true;
                push_values(l, values);
            }
            continue;
        }
        std::size_t e = 0;
        while (e < l.size() && !text::is_space(l[e])) ++e;
        std::string_view key = l.substr(0, e);
        auto nums = header_numbers(l);
        if (key == "FSNROW" && nums.size() >= 2) rowcol = std::pair{to_count(nums[0]), to_count(nums[1])};
        if (key == "FSLIMI" && nums.size() >= 4) limits = std::array<double, 4>{nums[0], nums[1], nums[2], nums[3]};
        if (key == "FSXINC" && nums.size() >= 2) inc = std::pair{nums[0], nums[1]};
        if (key == "FSASCI" && !nums.empty()) null_value = nums.back();
    }
    if (!rowcol) return fail(Error::parse("CPS-3 grid: missing FSNROW"));
    if (!limits) return fail(Error::parse("CPS-3 grid: missing FSLIMI"));
    const auto [nrow, ncol] = *rowcol;
    if (nrow == 0 || ncol == 0) return fail(Error::parse("CPS-3 grid: zero node count"));
    const auto [xmin, xmax, ymin, ymax] = *limits;
    // A positive FSXINC step stands; otherwise the nodes span the limits,
    // which must then run from their minimum up.
    const auto step = [&](std::optional<double> given, std::string_view lo_name, double lo, std::string_view hi_name,
                         double hi, std::uint64_t n) -> Result<double> {
        if (given && *given > 0) return *given;
        if (n < 2) return 1.0;
        return grid_values::spread_step(kReader, lo_name, lo, hi_name, hi, n);
    };
    VZ_ASSIGN_OR_RETURN(const double xinc,
                        step(inc ? std::optional(inc->first) : std::nullopt, "xmin", xmin, "xmax", xmax, ncol));
    VZ_ASSIGN_OR_RETURN(const double yinc,
                        step(inc ? std::optional(inc->second) : std::nullopt, "ymin", ymin, "ymax", ymax, nrow));
    const GridGeometry geom{xmin, ymin, xinc, yinc, ncol, nrow, 0.0, false};
    VZ_TRY(grid_values::check_lattice(kReader, geom, {"xmin", "ymin", "xinc", "yinc", "rotation"}));
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(nrow, ncol, &count)) return fail(Error::parse("CPS-3 grid: nrow*ncol overflows"));
    // A short file is refused rather than padded: a value lost anywhere
    // would shift every later value to the wrong node. The check also bounds
    // the node array by what the file holds.
    const std::uint64_t found = values.size();
    if (found < count) return fail(grid_values::missing(kReader, ncol, nrow, found));

    // The values come a column at a time from xmin to xmax, each column from
    // ymax down to ymin: value k is node (k div nrow, nrow - 1 - k mod nrow).
    const std::size_t nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    Grid2 grid(nc, nr, kNaN);
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
        double v = values[k];
        grid(k / nr, nr - 1 - k % nr) = is_null(v, null_value) ? kNaN : v;
    }
    VZ_ASSIGN_OR_RETURN(SurfaceData data, SurfaceData::make(geom, std::move(grid)));
    if (found > count && warnings) warnings->push_back(grid_values::surplus(kReader, ncol, nrow, found));
    return data;
}

Result<PolygonRings> read_lines(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "CPS-3 lines"));
    PolygonRings out;
    std::optional<std::vector<std::array<double, 3>>> open;
    text::Lines lines(bytes);
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view l = text::trim(raw);
        if (l.empty()) continue;
        if (l.starts_with("->")) {
            if (open) out.push_back(std::move(*open));
            open.emplace();
            continue;
        }
        if (!open || l.starts_with("FS") || l.starts_with("FF") || l.front() == '#') continue;
        auto nums = line_numbers(l);
        if (nums.size() >= 3) open->push_back({nums[0], nums[1], nums[2]});
    }
    if (open) out.push_back(std::move(*open));
    return out;
}

}  // namespace vz::cps3
