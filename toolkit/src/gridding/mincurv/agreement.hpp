#pragma once
/// Picks that lie closer than a cell to each other but disagree: the
/// lattice cannot resolve the step between them, and a surface held to
/// each would swing far beyond their values to pass through both. Such
/// picks are met together instead, their nodes moving as one.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vz::gridding::mincurv {

/// Held nodes gathered into groups that move together: `of[h]` is the group
/// of held node h, groups numbered by their first node; `joined` tells
/// whether any group has more than one node.
struct HeldGroups {
    std::vector<std::uint32_t> of;
    std::uint32_t count = 0;
    bool joined = false;
};

/// Joins the held nodes of two picks that lie less than `reach` node units
/// apart, nearest different nodes, where their residuals (values less a
/// smooth surface read at them) and their values themselves both differ by
/// more than `threshold` times their distance (a step steeper than that
/// slope, which the picks' own values show: a residual alone can step
/// where the smooth surface lags a slope the values do not have); joins
/// chain. `at` are the picks' fractional node positions on an ncol x nrow
/// lattice, `held_of` each pick's held node (of `held_count`). Independent
/// of the thread count and of anything but its inputs.
HeldGroups join_disagreeing(std::uint64_t ncol, std::uint64_t nrow, std::span<const std::array<double, 2>> at,
                            std::span<const std::uint32_t> held_of, std::uint32_t held_count,
                            std::span<const double> residual, std::span<const double> value, double reach,
                            double threshold);

/// Per held node, whether its own picks step more steeply than `threshold`
/// per node unit: their lowest and highest residuals, and those two picks'
/// values, apart by more than `threshold` times their distance. The picks of
/// held node h are uses[start[h] .. start[h + 1]).
std::vector<std::uint8_t> stepping_nodes(std::span<const std::array<double, 2>> at,
                                         std::span<const std::uint32_t> start, std::span<const std::uint32_t> uses,
                                         std::span<const double> residual, std::span<const double> value,
                                         double threshold);

}  // namespace vz::gridding::mincurv
