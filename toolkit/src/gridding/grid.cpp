/*
 * Checks samples and lattice before handing them to one of three gridding kernels. grid() tallies
 * the samples, and when none is usable no_usable_samples words the failure from that tally; it
 * then bounds the node count and picks the kernel. Separately, beyond_reach counts finite samples
 * lying far outside the lattice.
 */
#include "gridding/grid.hpp"

#include <fmt/format.h>

#include <new>
#include <string>

namespace vz::gridding {

// A sample counts under one fault at most, position first: NaN in both x and value adds only to
// bad_position. no_usable_samples relies on this to have the two counts add up to the total.
SampleTally tally_samples(std::span<const Sample> samples) {
    SampleTally t;
    t.total = samples.size();
    for (const Sample& s : samples) {
        if (!std::isfinite(s[0]) || !std::isfinite(s[1]))
            ++t.bad_position;
        else if (!std::isfinite(s[2]))
            ++t.bad_value;
    }
    return t;
}

// Meant for a tally without usable samples, since the wording takes each sample as faulty. Two bad
// positions and three bad values give "2 have a non-finite x or y, 3 a non-finite value".
ToolsError no_usable_samples(std::string_view op, const SampleTally& tally) {
    if (tally.total == 0) return ToolsError::empty_input(fmt::format("{}: no points to grid", op));
    if (tally.total == 1)
        return ToolsError::empty_input(fmt::format("{}: the one sample cannot be gridded: its {} not finite", op,
                                                   tally.bad_position > 0 ? "x or y is" : "value is"));
    std::string why;
    if (tally.bad_value == 0)
        why = "all have a non-finite x or y";
    else if (tally.bad_position == 0)
        why = "all have a non-finite value";
    else
        why = fmt::format("{} {} a non-finite x or y, {} a non-finite value", tally.bad_position,
                          tally.bad_position == 1 ? "has" : "have", tally.bad_value);
    return ToolsError::empty_input(fmt::format("{}: none of the {} samples can be gridded: {}", op, tally.total, why));
}

// Allows one full lattice extent beyond each edge: with ncol = 11, fi may run from -10 to 20. A
// NaN index fails the comparisons and is out of reach.
bool within_reach(const Lattice& lattice, double fi, double fj) {
    const double w = static_cast<double>(lattice.ncol - 1), h = static_cast<double>(lattice.nrow - 1);
    return fi >= -w && fi <= 2.0 * w && fj >= -h && fj <= 2.0 * h;
}

std::size_t beyond_reach(std::span<const Sample> samples, const Lattice& lattice) {
    // Such a lattice has no extent along one axis, and ncol - 1 would wrap around for 0.
    if (lattice.ncol < 2 || lattice.nrow < 2) return 0;
    std::size_t count = 0;
    const IndexTransform to_ij(lattice);
    for (const Sample& s : samples) {
        if (!finite_sample(s)) continue;
        const auto ij = to_ij.at(s[0], s[1]);
        // A sample for which the transform yields no index is left out of the count.
        if (ij && !within_reach(lattice, ij->first, ij->second)) ++count;
    }
    return count;
}

ToolsResult<Array2> grid(std::span<const Sample> samples, const Lattice& lattice, std::uint8_t method,
                         Blunders* blunders) {
    // Every kernel needs one sample it can place and value; without one the
    // failure says which of the two the samples lacked.
    if (const SampleTally tally = tally_samples(samples); tally.usable() == 0)
        return std::unexpected(no_usable_samples("grid", tally));
    std::uint64_t nodes = 0;
    // Each axis is checked by itself because the product alone can hide a huge one: with nrow = 0
    // it is 0 for any ncol.
    if (lattice.ncol > kMaxLatticeNodes || lattice.nrow > kMaxLatticeNodes ||
        __builtin_mul_overflow(lattice.ncol, lattice.nrow, &nodes) || nodes > kMaxLatticeNodes)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("grid: lattice (ncol={}, nrow={}) is too large", lattice.ncol, lattice.nrow)));
    // A lattice under the node limit may still be more than the machine can
    // back; that is refused like an oversized one instead of ending the process.
    try {
        // Any method number other than the two named ones selects minimum curvature, the only
        // kernel that receives `blunders`.
        switch (method) {
            case kMethodNearest: return nearest(samples, lattice);
            case kMethodInverseDistance: return inverse_distance(samples, lattice);
            default: return min_curvature(samples, lattice, blunders);
        }
    } catch (const std::bad_alloc&) {
        // Only a failed allocation is turned into an error result here; other exceptions pass
        // through to the caller.
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("grid: lattice (ncol={}, nrow={}) is too large", lattice.ncol, lattice.nrow)));
    }
}

}  // namespace vz::gridding
