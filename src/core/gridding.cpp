#include "core/gridding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "foundation/format.hpp"

#include "gridding/grid.hpp"

namespace vz::gridding {

namespace {

/// The method as the warnings name it.
const char* method_words(GriddingMethod method) {
    switch (method) {
        case GriddingMethod::Nearest: return "nearest";
        case GriddingMethod::InverseDistance: return "inverse-distance";
        default: return "minimum-curvature";
    }
}

/// "{k} of {n} samples were left out for {why}" ("was" for one).
std::string left_out_for(std::size_t k, std::size_t n, std::string_view why) {
    return fmt::format("{} of {} samples {} left out for {}", k, n, k == 1 ? "was" : "were", why);
}

}  // namespace

std::optional<std::string> left_out_note(std::span<const std::array<double, 3>> samples, GriddingMethod method) {
    const SampleTally t = tally_samples(samples);
    if (t.usable() == 0 || t.usable() == t.total) return std::nullopt;
    const std::size_t a = t.bad_position, b = t.bad_value, n = t.total;
    constexpr std::string_view kPosition = "a non-finite x or y", kValue = "a non-finite value";
    std::string what;
    if (method == GriddingMethod::Nearest) {
        // The nearest kernel places every sample it can and hands on its
        // value as it is: a NaN one makes a hole around the sample.
        const std::string taken = fmt::format("{} a non-finite value, which the nodes nearest to {} take",
                                              b == 1 ? "has" : "have", b == 1 ? "it" : "them");
        if (b == 0)
            what = left_out_for(a, n, kPosition);
        else if (a == 0)
            what = fmt::format("{} of {} samples {}", b, n, taken);
        else
            what = fmt::format("{}; {} {}", left_out_for(a, n, kPosition), b, taken);
    } else if (b == 0) {
        what = left_out_for(a, n, kPosition);
    } else if (a == 0) {
        what = left_out_for(b, n, kValue);
    } else {
        what = fmt::format("{} of {} samples were left out: {} with {}, {} with {}", a + b, n, a, kPosition, b, kValue);
    }
    return fmt::format("{} gridding: {}", method_words(method), what);
}

std::optional<std::string> outside_lattice_note(std::span<const std::array<double, 3>> samples,
                                                const GridGeometry& geometry, GriddingMethod method) {
    if (method == GriddingMethod::MinimumCurvature || geometry.ncol == 0 || geometry.nrow == 0) return std::nullopt;
    // The lattice spans its nodes; a sample on the line of the outer nodes
    // is within it, whatever the transform's rounding (in index units).
    constexpr double kSlack = 1e-9;
    const double last_i = static_cast<double>(geometry.ncol - 1), last_j = static_cast<double>(geometry.nrow - 1);
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    double imin = xmin, imax = -xmin, jmin = xmin, jmax = -xmin;
    std::size_t finite = 0;
    for (const auto& [x, y, z] : samples) {
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const auto ij = geometry.xy_to_ij(x, y);
        if (!ij) return std::nullopt;  // a degenerate lattice has no inside to speak of
        const auto [i, j] = *ij;
        if (i >= -kSlack && i <= last_i + kSlack && j >= -kSlack && j <= last_j + kSlack) return std::nullopt;
        ++finite;
        imin = std::min(imin, i), imax = std::max(imax, i);
        jmin = std::min(jmin, j), jmax = std::max(jmax, j);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    if (finite == 0) return std::nullopt;
    // A lattice of one row or column has no width across it: samples on
    // both sides of it, along its extent, lie within it as much as any do
    // (a section drawn through the picks).
    if (geometry.ncol == 1 || geometry.nrow == 1) {
        const auto meets = [&](double lo, double hi, double last) { return lo <= last + kSlack && hi >= -kSlack; };
        if (meets(imin, imax, last_i) && meets(jmin, jmax, last_j)) return std::nullopt;
    }
    const BBox box = geometry.bbox();
    return fmt::format("{} gridding: none of the {} samples lies within the lattice (x {} to {}, y {} to {}); they lie "
                       "at x {} to {}, y {} to {}, so every node takes its value from outside the lattice: are the "
                       "samples and the lattice in the same coordinates and unit?",
                       method_words(method), finite, num(box.xmin),
                       num(box.xmax), num(box.ymin), num(box.ymax), num(xmin), num(xmax), num(ymin), num(ymax));
}

std::optional<std::string> beyond_reach_note(std::span<const std::array<double, 3>> samples,
                                             const GridGeometry& geometry, GriddingMethod method) {
    if (method != GriddingMethod::MinimumCurvature) return std::nullopt;
    const std::size_t k = beyond_reach(samples, geometry.lattice());
    if (k == 0) return std::nullopt;
    return fmt::format("minimum-curvature gridding: {}",
                       left_out_for(k, samples.size(), "lying farther out than the lattice's own width or height"));
}

std::optional<std::string> blunders_note(const Blunders& blunders, std::size_t n) {
    if (blunders.count == 0) return std::nullopt;
    const std::string values =
        blunders.lo == blunders.hi ? num(blunders.lo) : fmt::format("{} to {}", num(blunders.lo), num(blunders.hi));
    const bool one = blunders.count == 1;
    return fmt::format("minimum-curvature gridding: {} of {} samples {} taken as {} and {} next to nothing ({}): "
                       "{} off what the other samples predict, by more than they allow (a null left in the data?)",
                       blunders.count, n, one ? "was" : "were", one ? "a blunder" : "blunders",
                       one ? "weighs" : "weigh", values, one ? "its value lies" : "their values lie");
}

std::optional<std::string> short_note(const Blunders& blunders) {
    if (!(blunders.short_of > 0.0)) return std::nullopt;
    return fmt::format("minimum-curvature gridding: the picks may be missed by up to {:.2g} of their range, short "
                       "of the {:g} they are met to: the passes that meet them stopped at {} iterations",
                       blunders.short_of, blunders.met_to, blunders.iterations);
}

std::optional<std::string> unheld_note(const Blunders& blunders) {
    if (!(blunders.unheld > 0.0)) return std::nullopt;
    return fmt::format("minimum-curvature gridding: the lattice cannot hold every pick exactly (a surface through "
                       "them all would bend between its nodes by far more than they call for): they are met within "
                       "what its cells cannot read of the surface, missed by up to {:.2g} of their range",
                       blunders.unheld);
}

Result<Grid2> grid(std::span<const std::array<double, 3>> samples, const GridGeometry& geometry,
                   GriddingMethod method, std::vector<std::string>* warnings) {
    Blunders blunders;
    auto gridded = grid(samples, geometry.lattice(), static_cast<std::uint8_t>(method), warnings ? &blunders : nullptr);
    if (!gridded) return fail(Error(std::move(gridded.error())));
    if (warnings) {
        if (auto note = left_out_note(samples, method)) warnings->push_back(std::move(*note));
        if (auto note = outside_lattice_note(samples, geometry, method)) warnings->push_back(std::move(*note));
        if (auto note = beyond_reach_note(samples, geometry, method)) warnings->push_back(std::move(*note));
        if (auto note = blunders_note(blunders, samples.size())) warnings->push_back(std::move(*note));
        if (auto note = short_note(blunders)) warnings->push_back(std::move(*note));
        if (auto note = unheld_note(blunders)) warnings->push_back(std::move(*note));
    }
    // The kernels' values are read where they were written (the grid holds
    // them, and copies them only if it is ever written to): made on the
    // toolkit's threads without zeroing first, they cannot be moved into a
    // standard vector, and a copy would be one more pass over them on one
    // thread.
    const auto held = std::make_shared<const FillVector<double>>(std::move(gridded->values));
    return Grid2::viewing(static_cast<std::size_t>(gridded->ncol), static_cast<std::size_t>(gridded->nrow),
                          std::span<const double>(held->data(), held->size()), held);
}

}  // namespace vz::gridding
