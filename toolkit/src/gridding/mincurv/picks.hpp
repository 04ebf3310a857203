#pragma once
/// The picks of a minimum-curvature solve as the lattice takes them
/// (docs/min_curvature.md): the lattice solved, the picks' plane, the
/// groups of picks closer than a cell, and the length over which the
/// surface returns to the plane beyond them.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gridding/grid.hpp"
#include "gridding/mincurv/plane.hpp"
#include "parallel/fill_vector.hpp"

namespace vz::parallel {
class Team;
}

namespace vz::gridding::mincurv {

/// Picks within one cell of each other along both axes, taken as one: their
/// mean position (fractional node of the lattice solved) and their mean
/// departure from the plane. Trivial, so that many are made unset and
/// written on the team's threads; `Group{}` is all zeros.
struct Group {
    double u, v, value;
    /// The variance of its picks' values about what the group holds: about
    /// their own least-squares plane where four or more picks span one,
    /// else about their mean departure from the picks' plane (0 for one
    /// pick).
    double scatter;
    /// The second moments of its picks' positions about their mean
    /// (fractional nodes squared).
    double uu, uv, vv;
    std::uint32_t count;
    /// Whether its picks hold a plane of their own (four or more, not on
    /// one line).
    bool planar;
    /// The picks' indices in `Picks::at`, [first, first + count) of `members`.
    std::uint32_t first;
};

/// The solve's tolerance, a share of the range of the picks met (blunders
/// left out, `met_and_left`): iterations stop when one moves no node by
/// more than it, and passes when no pick's target moves by more, so that
/// consistent picks are met within it on the surface returned; solved
/// further, the surface would move by less than its picks are met to
/// (docs/min_curvature.md, "Stopping"). A solve its bound of
/// iterations stops is an error where its last step is beyond it (its
/// surface is not the solution of its equations), and kept otherwise (a
/// long strip's cycles can stall a little above the goal).
inline constexpr double kTolerance = 1e-6;

struct Picks {
    /// The lattice solved: the asked one grown to hold every pick within
    /// reach, of the same spacing and nodes; the asked lattice's node (0, 0)
    /// is its node (offset_i, offset_j).
    std::uint64_t ncol = 0, nrow = 0, offset_i = 0, offset_j = 0;
    /// The picks within reach at their fractional nodes of the lattice
    /// solved, and their values over 2^exponent (a power of two near the
    /// largest, so that sums of their squares neither overflow nor vanish;
    /// exact, and undone on the surface).
    std::vector<std::array<double, 2>> at;
    std::vector<double> values;
    int exponent = 0;
    /// Samples left out for lying beyond reach.
    std::size_t left_out = 0;
    /// The values (scaled as `values`) of the picks left as blunders before
    /// any group was made: far off the rest, beside other picks.
    std::vector<double> left_far;
    /// The picks left before anything was summed for lying so far off the
    /// rest that their own rounding exceeds the tolerance the rest are met
    /// to (`beyond_precision`): how many and the range of their values as
    /// given (world units; they are not scaled with the rest).
    std::size_t beyond_count = 0;
    double beyond_lo = HUGE_VAL, beyond_hi = -HUGE_VAL;
    /// For each pick given again (alike in position and value) and
    /// dropped, the index of the pick it repeats, ascending: told with it
    /// where it is left as a blunder.
    std::vector<std::uint32_t> copies;
    Plane plane;
    FillVector<Group> groups;
    std::vector<std::uint32_t> members;
    /// max - min of the picks' values (scaled as they are).
    double range = 0;
    /// The rounding each pick's position carries, in world units: the
    /// doubles' (`position_rounding` of the largest coordinate they came
    /// from) or, where coarser, the decimals they were written to
    /// (`written_rounding`): positions alike within it are alike to what
    /// the lattice can tell.
    double rounding = 0;
    /// The lattice's cells along its columns and rows, in world units.
    std::array<double, 2> cell{1.0, 1.0};
};

/// The rounding a pick's position on the lattice carries, in world units,
/// where the largest world coordinate it was made from (the lattice's
/// origin included) is `far`: its world coordinate's own (some four
/// roundings of half an epsilon of far: a node's is its origin plus two
/// products, turned) and that of the node it is taken from.
double position_rounding(double far);

/// The most decimals told: 10^22 is the largest power of ten a double
/// holds exactly (and a coordinate that needs more lies at its rounding).
inline constexpr int kMostDecimals = 22;

/// The finest decimals written coordinates hold: the fewest `d` (from
/// `from` on) for which `x` is a whole multiple of 10^-d to the doubles'
/// rounding of reading it, or kMostDecimals + 1 where none is. A file's
/// coordinates written to `d` decimals all need no more.
int written_decimals(double x, int from = 0);

/// The rounding along a lattice's axes of world coordinates written to
/// `decimals` decimals (half a step each, turned by the lattice's
/// rotation), where it is less than a quarter of the shorter cell `cell`;
/// else 0. Positions rounded to a quarter of a cell or coarser cannot tell
/// picks a cell apart from picks at one place (two such roundings span
/// half a cell), and are taken as given.
double written_rounding(int decimals, double rotation_deg, double cell);

/// How many nodes apart picks must lie along an axis to be apart: one
/// cell less the rounding of two positions, each `rounding` (`Picks::rounding`),
/// over the shorter cell `cell`.
double cell_apart(double rounding, double cell);

/// The picks of `samples` (finite, at least one) on `lattice` (at least
/// 2 x 2 nodes). Empty `at` when no sample lies within reach. Values so far
/// off the rest that their own rounding exceeds the tolerance the rest are
/// met to are left before anything is summed (`beyond_count`;
/// docs/min_curvature.md, "Values beyond what doubles hold beside the
/// rest"); then values far off the rest whose part lies within a cell of
/// the rest's picks (`left_far`; "Values far off the rest beside other
/// picks"). A pick given again, alike in position and value, is dropped
/// before the groups are made ("Groups"). The groups are taken about the
/// plane on the team's threads.
Picks gather(std::span<const Sample> samples, const Lattice& lattice, parallel::Team& team);

/// `p` with its plane replaced by `plane`: the groups' values and scatter
/// taken again about it, on the team's threads.
void set_plane(Picks& p, const Plane& plane, parallel::Team& team);

/// `p`'s groups taken about `plane` without their picks: each mean value
/// moved by the two planes' difference at its mean position (exact for
/// planes). A group's scatter about its own plane, or about the surface's
/// slope, does not depend on the plane.
void replane(Picks& p, const Plane& plane);

/// What the picks tell of their plane's slope in the directions the groups
/// leave open: every direction where the choice makes no model of the
/// groups (too few, or all at one place; along the picks' line where they
/// lie on one, their plane taking no slope across it), the direction across
/// the groups' line where they lie along one. The groups' means cannot tell
/// how well the slope stands there; the picks can, by their noise: about
/// their plane where no model is made, else within their groups.
struct OpenSlope {
    /// Directions open: 0 (none), 1 (`direction`) or 2.
    int open = 0;
    /// The one direction open, a unit vector in world units: across the
    /// groups' line where a model is made of them, along the picks' line
    /// where none is.
    std::array<double, 2> direction{};
    /// Whether the picks leave residuals to tell their noise by.
    bool told = false;
    /// The covariance of the picks' plane's slope under that noise (taken
    /// as large as its residuals do not reject, `largest_noise_ratio`), in
    /// the open directions (xx, xy, yy; values over 2^exponent per world
    /// unit, squared).
    std::array<double, 3> covariance{};
};

/// How the groups' means spread in world units on cells hx x hy, as
/// `spread_of` tells it: the one answer the gap, the choice's drift and the
/// open slope take, so that none of them holds a slope across a line
/// another leaves none across.
Spread groups_spread(const Picks& p, double hx, double hy, parallel::Team& team);

/// The groups' means' own plane, all but the `blunders` (by group): its
/// slope less the picks' plane's (world units), and that slope's
/// covariance (xx, xy, yy) as the means scatter about it, the plate's own
/// variation between them and their noise together, taken as large as
/// their residuals do not reject (`largest_noise_ratio`); values over
/// 2^exponent. Means on one line give their line's slope along it (`dims`
/// 1); none (`dims` 0) where they leave no residual's degree of freedom or
/// lie at one place; no covariance where they lie on their plane.
struct GroupsPlane {
    std::array<double, 2> slope{};
    std::array<double, 3> covariance{};
    int dims = 0;
};
GroupsPlane groups_plane(const Picks& p, std::span<const std::uint32_t> blunders, double hx, double hy);

/// `p`'s open slope on cells hx x hy (its picks still held); `modelled`
/// whether the choice made a model of the groups, `spread` how they spread
/// (`groups_spread`).
OpenSlope open_slope(const Picks& p, double hx, double hy, bool modelled, const Spread& spread);

/// The mean distance, in world units, from the nodes of the lattice solved
/// inside the groups' convex hull (every node where the groups do not
/// spread over an area, `spread` as `groups_spread` tells it) to the
/// nearest group, each group taken at its nearest node, and at least the
/// cell's shorter side; cells hx x hy. Its distances are taken on the
/// team's threads.
double gap_length(const Picks& p, double hx, double hy, Spread::Kind spread, parallel::Team& team);

/// By group, whether a pick alone is read to second order as the groups of
/// several picks are: where its reading shares a node with that of a term
/// read so, a group's or another such pick's, in turn (docs/min_curvature.md,
/// "Groups"). A term read to second order reads its cell's corners and, for
/// their second differences, the corners' neighbours along each axis; a
/// pick alone read bilinearly reads its cell's corners: the two share a
/// node where the pick's cell lies within one cell of the other's along one
/// axis and two along the other. Empty where no group holds several picks
/// or no pick is alone. The cells are marked on the team's threads.
std::vector<bool> alone_joined_to_groups(const Picks& p, parallel::Team& team);


}  // namespace vz::gridding::mincurv
