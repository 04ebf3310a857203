#include "core/gridding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "foundation/format.hpp"

#include "gridding/grid.hpp"

namespace vz::gridding {

std::optional<std::string> outside_lattice_note(std::span<const std::array<double, 3>> samples,
                                                const GridGeometry& geometry, GriddingMethod method) {
    if (method == GriddingMethod::MinimumCurvature || geometry.ncol == 0 || geometry.nrow == 0) return std::nullopt;
    // The lattice spans its nodes; a sample on the line of the outer nodes
    // is within it, whatever the transform's rounding (in index units).
    constexpr double kSlack = 1e-9;
    const double last_i = static_cast<double>(geometry.ncol - 1), last_j = static_cast<double>(geometry.nrow - 1);
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    std::size_t finite = 0;
    for (const auto& [x, y, z] : samples) {
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const auto ij = geometry.xy_to_ij(x, y);
        if (!ij) return std::nullopt;  // a degenerate lattice has no inside to speak of
        const auto [i, j] = *ij;
        if (i >= -kSlack && i <= last_i + kSlack && j >= -kSlack && j <= last_j + kSlack) return std::nullopt;
        ++finite;
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    if (finite == 0) return std::nullopt;
    const BBox box = geometry.bbox();
    return fmt::format("{} gridding: none of the {} samples lies within the lattice (x {} to {}, y {} to {}); they lie "
                       "at x {} to {}, y {} to {}, so every node takes its value from outside the lattice: are the "
                       "samples and the lattice in the same coordinates and unit?",
                       method == GriddingMethod::Nearest ? "nearest" : "inverse-distance", finite, num(box.xmin),
                       num(box.xmax), num(box.ymin), num(box.ymax), num(xmin), num(xmax), num(ymin), num(ymax));
}

Result<Grid2> grid(std::span<const std::array<double, 3>> samples, const GridGeometry& geometry,
                   GriddingMethod method, std::vector<std::string>* warnings) {
    auto gridded = grid(samples, geometry.lattice(), static_cast<std::uint8_t>(method));
    if (!gridded) return fail(Error(std::move(gridded.error())));
    if (warnings)
        if (auto note = outside_lattice_note(samples, geometry, method)) warnings->push_back(std::move(*note));
    return Grid2(static_cast<std::size_t>(gridded->ncol), static_cast<std::size_t>(gridded->nrow),
                 std::move(gridded->values));
}

}  // namespace vz::gridding
