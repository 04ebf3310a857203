#pragma once
/// Values far off the rest of the picks (nulls left in a file), which of
/// them lie alone among the others and the parts they make together: the
/// points the weight's choice judges as blunders before it reads the
/// picks' noise and length from the rest, and the picks left before any
/// group is made where each of their part lies within a cell of a pick of
/// the rest (`gather`, picks.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gridding/mincurv/weight_choice.hpp"

namespace vz::parallel {
class Team;
}

namespace vz::gridding::mincurv {

/// The points whose levels (given as such, or the choice's points' `level`)
/// lie beyond all the others' by more than the others' whole spread (values
/// far off the rest: nulls left among the picks), by their index among all,
/// in order of level from the farthest:
/// the largest such set of the `most` or fewer of least level, or of
/// greatest, fewer than the rest; then, where one is, the largest such set
/// at the other end judged against the rest without the first (nulls of
/// two kinds at both ends each widen the spread the other is judged
/// against: a set of least and one of greatest level cannot both lie so
/// beyond all the others), the two together no more than `most` and fewer
/// than the rest. None where no point is. `extreme`: whether the first of
/// them lies beyond all the others, those of the set too, by more than
/// their spread by itself.
struct FarOff {
    std::vector<std::uint32_t> set;
    bool extreme = false;
};
FarOff far_off(std::span<const double> levels, std::size_t most);
FarOff far_off(std::span<const ChoicePoint> all, std::size_t most);

/// Those of the points `set` (by their index among all) that lie alone
/// among the rest: no other of the set is its neighbour, two points being
/// neighbours where no other point lies within the circle on the segment
/// between them as diameter (their Gabriel graph's edge, one of the
/// Delaunay triangulation's). Members of a set that lie together (the
/// raised side of a step, a patch of picks) are neighbours, however far
/// their values lie from the rest's; nulls scattered among the picks have
/// picks between them and lie each alone.
std::vector<std::uint32_t> alone(std::span<const std::array<double, 2>> at, std::span<const std::uint32_t> set,
                                 parallel::Team& team);
std::vector<std::uint32_t> alone(std::span<const ChoicePoint> all, std::span<const std::uint32_t> set,
                                 parallel::Team& team);

/// The points `set` (by their index among all) by the parts they make
/// together: two in one part where a chain of neighbours (as `alone` tells
/// them) within the set joins them. The parts in the order of their first
/// member in `set`, each's members in that order.
std::vector<std::vector<std::uint32_t>> together(std::span<const std::array<double, 2>> at,
                                                 std::span<const std::uint32_t> set, parallel::Team& team);

}  // namespace vz::gridding::mincurv
