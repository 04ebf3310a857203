#pragma once
/// `MinCurvatureOperator`: the minimum-curvature system of one lattice and
/// one layout of sample positions, ready to be solved for their values.
///
/// Each pick is taken where it lies. Values are solved as departures from
/// the least-squares plane of the picks, in two steps (`energy.hpp` states
/// the energies):
///
/// - the trend R, on the trend lattice: the same extent as the lattice with
///   at most 33 nodes along each axis (the lattice's own nodes where it has
///   no more; along a lattice narrower than 33 nodes, not a strip, as many
///   more as keep 33 x 33 nodes in all, so that its cells are no longer
///   along it than the tension across it reaches), minimising the bending
///   of a thin plate with free edges, a tension over the core the picks
///   surround and far beyond them, and 64 n times each term's squared miss
///   (64 n c on a strip, below), the trend read bilinearly at the
///   term's position less its value, a term being the n picks nearest one
///   node of the lattice solved, at their centroid and of their mean value
///   (picks closer than the lattice resolves cannot bend the trend between
///   them, and its residuals show where they step); where no picks
///   disagree (below), R is solved again with each pick a term of n = 1
///   where it lies, so that picks sharing a node still tell it their slope;
///   the terms of one cell are fitted together in the least-squares sense;
///   a term on a node holds it. The
///   core is the rectangle of nodes that lie three mean pick spacings (the
///   square root of nodes per pick) inside the picks' bounding box along
///   each axis, widened to hold the middle third of each axis and at least
///   its middle two nodes; along each axis the tension also takes the nodes
///   more than half the picks' extent beyond them, or more than the
///   lattice's width across that axis where that is less (along a narrow
///   strip, a slope learnt between a few picks is not carried far). Beyond the outermost
///   picks the plate keeps their slope out to the edges, or for half their
///   extent where the edges lie farther; the tension keeps noise on the
///   picks from swinging the surface where they leave the map free. On a
///   strip (fewer than 33 nodes across, at least four times as many along)
///   the plane's slope across the strip is kept only as far as it stands
///   out of the picks' scatter (`settle_across`: shrunk by max(0, 1 - 4
///   s^2 / g^2), s its standard error), a further term, 1 / (32 W^2) times
///   R squared at each node beyond the outermost picks along the strip (W
///   the trend lattice's width in cells), returns R to the picks' plane
///   some 3 W of its nodes beyond them, and the terms weigh c, one of 1,
///   1/4, ..., 1/4096, of their picks: the share whose trend, solved
///   without each of five folds of the terms in turn (ranked along the
///   strip), misses the fold's values least in the sum of squares weighed
///   by picks, the larger share where two tie (every trend solved takes
///   it; four terms or fewer keep 1). A strip is too narrow to spread a
///   level or slope the last picks set, which would otherwise run along it
///   for hundreds of nodes; across it a slope that the scatter of picks a
///   few nodes apart sets leaves their range; and a trend through picks of
///   unrelated values swings far beyond them where they step a few nodes
///   apart, with no picks across the strip to calm it, while a trend
///   through picks of a horizon follows it: the picks left out tell the
///   two apart, and the surface still passes through each pick;
/// - the surface z, on the lattice: the bending of the thin plate and a
///   tension on its departures from R (interpolated onto the lattice by
///   cubic convolution) over the whole lattice,
///
///   0.75 * sum (second differences along each axis, and twice the cell
///               twists)^2 + 0.25 * sum (first differences of z - R)^2,
///
///   all in node units, each pick holding its nearest node at its value
///   carried along R (its value plus R's rise from the pick to the node);
///   several picks nearest one node hold it at their mean, and picks on a
///   node alone hold it at their own mean exactly. Picks less than a cell
///   apart, nearest different nodes, whose residuals from R, and whose
///   values too, differ by more than 0.15 of the picks' range per cell of
///   their distance (a step the lattice cannot resolve; residuals alone
///   step where R lags a slope of the departures that the values do not
///   have) join their nodes into a group
///   (`agreement.hpp`): its picks take R at them plus the group's mean
///   residual, R is solved again for those values, and its nodes are held
///   at R plus that mean. In that second R, the terms of a group's nodes
///   and of a node whose own picks step as steeply weigh 1/256 of their
///   picks: R carries what the picks around agree on and the step stays
///   on the lattice. Within 3 nodes of such a node, along each axis, the
///   surface's energy also takes 16 (z - R)^2 at every free node, so that
///   the step stays where the picks lie (the tension alone lets a node
///   held off R sink its surroundings for tens of nodes). Where the picks held at a node, or a group's
///   nodes, read bilinearly where they lie, miss on average by more than
///   0.5 % of the picks' range (a surface rougher than the trend's lattice
///   resolves), their carried values move by that miss and the surface is
///   solved again, at most 8 times while the largest miss falls by a fifth
///   or more; the pass of least miss is kept. The passes solve only to
///   1e-4 of their first residual (1e-8 where anchors hold a step, whose
///   passes move the picks' carried values by much of it), the pass kept is
///   then solved to the bound: the work follows what the picks leave to
///   solve.
///
/// Both systems are symmetric positive definite whatever the picks, and a
/// plane comes back as it went in.
///
/// Picks beyond the lattice shape it as they shape the same area of a
/// larger lattice: both systems are built on the smallest lattice of the
/// same spacing and node positions that holds the lattice and the picks
/// within reach (`within_reach`), and the surface is cut back to the
/// lattice. The trend's cells there span `kTrendSpacings` mean spacings of
/// the picks inside the lattice, no finer than over the lattice alone and
/// no coarser than 33 nodes over the larger lattice, so that a pick beyond
/// never coarsens what the picks inside resolve while sparse picks keep a
/// trend as smooth as their spacing allows.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"
#include "tools_error.hpp"

namespace vz::gridding {

namespace mincurv {
struct System;
}  // namespace mincurv

/// The memory a gridding call may use for its work: half of what the
/// process may use (`parallel::physical_memory_bytes`), or 2 GiB where that
/// cannot be told.
std::uint64_t solve_budget_bytes();

/// The node (column, row) nearest to a sample at (x, y): the fractional
/// index rounded with halves away from zero. Absent when an increment is
/// 0, any lattice field or coordinate is not finite, or the rounded node
/// lies outside the lattice.
std::optional<std::pair<std::uint64_t, std::uint64_t>> snap_to_node(const Lattice& lattice, double x, double y);

/// A surface as `MinCurvatureOperator::solve_bounded` gives it.
struct MinCurvatureSolution {
    Array2 surface;
    /// Bound on the distance of every node from the exact solution of the
    /// equations, as the solve's check in twice the precision finds it.
    double error = 0.0;
    /// Conjugate-gradient iterations, over every refinement step.
    int iterations = 0;
};

class MinCurvatureOperator {
public:
    /// Builds the system for `positions` (x, y) on `lattice`. Positions that
    /// are not finite, or lie beyond reach, take no part. Errors:
    /// InvalidGeometry "MinCurvatureOperator::factor: lattice must be at
    /// least 2x2"; InvalidArgument "min_curvature: no pick falls on the
    /// {ncol} x {nrow} lattice ..." naming the lattice's extent and the
    /// picks' when no position lies within reach; InvalidArgument when the
    /// lattice solved exceeds 32-bit node indices or its work would not fit
    /// in `solve_budget_bytes()`.
    static ToolsResult<MinCurvatureOperator> factor(const Lattice& lattice,
                                                    std::span<const std::array<double, 2>> positions);

    /// Solves for the z values of the samples the operator was built for, in
    /// the same order, and returns the surface on the lattice. A node held
    /// by picks takes the mean z of its picks exactly; every other node is
    /// within 1e-9 of the range of the picks' values of the exact solution.
    /// Errors: InvalidArgument "MinCurvatureOperator::solve: expected {}
    /// z-values, got {}". One solve at a time: a second caller waits for
    /// the first.
    ToolsResult<Array2> solve(std::span<const double> z) const;

    /// `solve`, with the bound on its error and the work it took. The values
    /// are scaled by a power of two and the plane taken out before solving,
    /// so the arithmetic runs on values of order one whatever their size;
    /// the departures are solved by conjugate gradients preconditioned by
    /// multigrid, then refined with residuals in twice the precision until
    /// the last correction bounds the error. A solve that does not converge
    /// (values beyond what a double holds) fails with InvalidArgument.
    ToolsResult<MinCurvatureSolution> solve_bounded(std::span<const double> z) const;

    /// The lattice the surface is given on.
    const Lattice& lattice() const { return lattice_; }
    std::uint64_t ncol() const { return lattice_.ncol; }
    std::uint64_t nrow() const { return lattice_.nrow; }
    std::uint64_t sample_count() const { return sample_count_; }
    /// Samples that take no part: a position not finite, or beyond reach.
    std::uint64_t left_out() const { return left_out_; }
    /// Nodes of the lattice solved (the lattice, or a larger one of the same
    /// spacing and nodes holding the picks beyond it) that picks hold (each
    /// pick its nearest), in the order a pick first held them.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& held() const;
    /// Terms of the trend's energy between its nodes: the picks nearest
    /// one node of the lattice solved, at their centroid.
    std::uint64_t between_count() const;
    /// Free nodes of the lattice solved: every node that is not held.
    std::uint64_t free_count() const;
    /// The trend lattice's columns and rows.
    std::pair<std::uint64_t, std::uint64_t> trend_size() const;
    /// Lattices of the multigrid hierarchy of the surface's system (1 where
    /// band factors of the whole system precondition it; 0 without a free
    /// node).
    std::size_t levels() const;

    MinCurvatureOperator(MinCurvatureOperator&&) noexcept;
    MinCurvatureOperator& operator=(MinCurvatureOperator&&) noexcept;
    ~MinCurvatureOperator();

private:
    MinCurvatureOperator();

    Lattice lattice_;
    /// The lattice's node (0, 0) in the lattice solved.
    std::uint64_t offset_i_ = 0, offset_j_ = 0;
    std::uint64_t sample_count_ = 0, left_out_ = 0;
    /// The samples taking part, in input order.
    std::vector<std::uint32_t> samples_;
    /// Their fractional indices on the lattice solved.
    std::vector<std::array<double, 2>> at_;
    /// The trend's terms: their positions on its lattice and their picks.
    std::vector<std::array<double, 2>> trend_at_;
    std::vector<double> trend_count_;
    /// How far beyond the picks, along each axis in the trend's units, the
    /// trend's plate carries their slope at most: the lattice's width across.
    std::array<double, 2> far_cap_{};
    /// A strip's short axis (0 for i, 1 for j), across which its plane's
    /// slope is settled (`settle_across`) and along which its trend is
    /// pulled back to the plane beyond the picks and its terms' share is
    /// chosen by folds; -1 elsewhere.
    int strip_across_ = -1;
    std::unique_ptr<mincurv::System> trend_, surface_;
    /// The trend with a term for each pick where it lies, solved where no
    /// picks disagree (null where no node holds two picks: `trend_` is it).
    std::unique_ptr<mincurv::System> trend_of_picks_;
    /// The solve's work vectors live in the hierarchy: one solve at a time.
    std::unique_ptr<std::mutex> busy_;
};

/// The driver's way for a lattice with fewer than 2 columns or rows: the
/// inverse-distance surface over the samples with each node nearest to
/// samples set to the mean of its samples. Errors: InvalidArgument
/// "min_curvature: no pick falls on the {ncol} x {nrow} lattice, ..." (the
/// message of `factor`) when no sample lies within half a node of a node.
ToolsResult<Array2> min_curvature_line(std::span<const Sample> samples, const Lattice& lattice);

}  // namespace vz::gridding
