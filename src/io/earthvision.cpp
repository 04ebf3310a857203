/*
 * Turns the text of an EarthVision grid into node records, and those records into points. The
 * lines are taken once, from top to bottom: a "#" line can change the grid size or the null value
 * in force, and a data row is tested against the null value read so far, so their order matters. A
 * null leaves the reader as NaN in z, and that is what the point reader looks at to drop a node.
 * The conversion of a node number to an index stands apart and keeps no state.
 */
#include "io/earthvision.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/format.hpp"
#include "io/text.hpp"

namespace vz::earthvision {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is relative: a null of -9999 also matches values within about 1e-5 of it, while a
// null of 0 matches exact zero only. Magnitudes from 1e29 up, infinities included, count as null
// whatever the header declares.
bool is_null(double z, double null_value) {
    if (std::isnan(z)) return true;
    if (std::fabs(z) >= 1e29) return true;
    return std::fabs(z - null_value) <= 1e-9 * std::fabs(null_value);
}

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

std::vector<double> row_numbers(std::string_view row) { return text::lenient_numbers(row); }

std::vector<std::uint64_t> grid_size_numbers(std::string_view header) {
    std::vector<std::uint64_t> out;
    std::size_t i = 0, n = header.size();
    while (i < n) {
        while (i < n && !(header[i] >= '0' && header[i] <= '9')) ++i;
        std::size_t b = i;
        while (i < n && header[i] >= '0' && header[i] <= '9') ++i;
        if (i > b) {
            std::uint64_t v = 0;
            // The run holds digits only, so the one possible error is a value beyond 64 bits. Such
            // a run is left out, and the numbers after it move up one place in the result.
            auto r = std::from_chars(header.data() + b, header.data() + i, v);
            if (r.ec == std::errc()) out.push_back(v);
        }
    }
    return out;
}

Result<EarthVisionGrid> read_grid(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "EarthVision grid"));
    EarthVisionGrid out;
    bool marker = false;
    // In force until a header line gives another number; rows already read are not tested again.
    double null_value = 1e30;
    text::Lines lines(bytes);
    std::string_view raw;
    std::uint64_t line = 0;
    while (lines.next(raw)) {
        ++line;
        std::string_view l = text::trim(raw);
        if (l.empty()) continue;
        if (l.front() == '#') {
            std::string_view h = l.substr(1);
            // Keywords are matched in upper case, so "Grid_size" and "GRID_SIZE" are the same,
            // while numbers are taken from the text as written.
            std::string u = text::upper(h);
            if (contains(u, "EARTHVISION") || contains(u, "GRID_SIZE") || contains(u, "GRID_SPACE") ||
                contains(u, "FIELD:"))
                marker = true;
            if (contains(u, "GRID_SIZE")) {
                auto nums = grid_size_numbers(h);
                if (nums.size() >= 2) out.grid_size = std::pair{nums[0], nums[1]};
            }
            if (contains(u, "NULL")) {
                // The last piece between white space and ':' that is a number.
                std::optional<double> last;
                // For "Null value: -9999" the pieces are "Null", "value" and "-9999"; only the
                // last parses, so it becomes the null value. A line without a number leaves the
                // old one.
                std::size_t i = 0, n = h.size();
                while (i < n) {
                    while (i < n && (text::is_space(h[i]) || h[i] == ':')) ++i;
                    std::size_t b = i;
                    while (i < n && !text::is_space(h[i]) && h[i] != ':') ++i;
                    if (i > b)
                        if (auto v = text::parse_number(h.substr(b, i - b))) last = *v;
                }
                if (last) null_value = *last;
            }
            continue;
        }
        auto nums = row_numbers(l);
        // Pieces that do not parse are already gone, so this passes over stray text as well as
        // short rows.
        if (nums.size() < 3) continue;
        // A node's place must be somewhere: a null marks a node's value,
        // never its position.
        for (const auto& [field, v] : {std::pair{"x", nums[0]}, std::pair{"y", nums[1]}})
            if (!std::isfinite(v))
                return fail(Error::parse(
                    fmt::format("EarthVision grid: line {}: {} {} is not a finite number", line, field, num(v))));
        EarthVisionNode node;
        node.x = nums[0];
        node.y = nums[1];
        node.z = is_null(nums[2], null_value) ? kNaN : nums[2];
        if (nums.size() > 3) node.column = nums[3];
        if (nums.size() > 4) node.row = nums[4];
        out.nodes.push_back(node);
    }
    // A file with a recognised header but no rows succeeds with an empty node list, and so do rows
    // without a header.
    if (!marker && out.nodes.empty())
        return fail(Error::format("EarthVision grid: no header markers and no data rows"));
    return out;
}

Result<PointColumns> read_points(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(EarthVisionGrid grid, read_grid(path));
    // Decided over the whole file, null nodes included, before points are collected, so that both
    // columns get one entry per point from the first point on.
    bool numbered = false;
    for (const auto& n : grid.nodes)
        if (n.column || n.row) {
            numbered = true;
            break;
        }
    PointColumns out;
    std::vector<double> cols, rows;
    for (const auto& n : grid.nodes) {
        if (!std::isfinite(n.z)) continue;
        out.points.push_back({n.x, n.y, n.z});
        if (numbered) {
            cols.push_back(n.column.value_or(kNaN));
            rows.push_back(n.row.value_or(kNaN));
        }
    }
    if (numbered) {
        out.attributes.insert({"column", std::move(cols)});
        out.attributes.insert({"row", std::move(rows)});
    }
    return out;
}

Result<std::uint64_t> node_index(double value, std::string_view field) {
    if (!std::isfinite(value) || value < 0 || value - std::trunc(value) > 1e-9)
        return fail(Error::geometry_inference(
            fmt::format("EarthVision {} index must be a finite non-negative integer, got {}", field, num(value))));
    // 2^64 is exact as a double, while the largest 64-bit integer is not. Casting a double of 2^64
    // or more is undefined, so the cast below is reached only by smaller values.
    constexpr double kTwo64 = 18446744073709551616.0;
    if (value > kTwo64)
        return fail(Error::geometry_inference(fmt::format("EarthVision {} index exceeds platform range: {}", field, num(value))));
    // 2^64 itself is not representable: it saturates explicitly.
    if (value >= kTwo64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace vz::earthvision
