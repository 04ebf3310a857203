#pragma once
/// `MinCurvatureOperator`: the factored minimum-curvature system of one
/// lattice and one layout of sample positions.
///
/// A sample pins the node nearest to it (an anchor, valued by the mean z of
/// its samples); every other node is free and satisfies
///   16 z - 6.25 E + 1.5 D + 0.75 F = 0
/// with E, D, F the sums over the edge, diagonal and distance-2 axial
/// neighbours, where neighbours outside the lattice are linear extrapolations
/// along the axis that leaves it. The free nodes are numbered with the shorter
/// lattice dimension varying fastest, which keeps the band narrow.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "gridding/band_lu.hpp"
#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"
#include "gridding/sparse_lu.hpp"
#include "tools_error.hpp"

namespace vz::gridding {

/// Band storage above this many bytes is not attempted: a quarter of the
/// machine's physical memory, or 1 GiB where that cannot be told. The band
/// factorisation of a 500 x 500 lattice needs up to about 4 GB (less the
/// more nodes the samples pin); an allocation the machine cannot back would
/// end the process. Beyond the budget the minimum-curvature driver solves
/// the same system iteratively, in memory of a few dozen values per node.
std::uint64_t band_budget_bytes();

/// The iterative solve, and the sparse factors that finish one the multigrid
/// cycle cannot, are allowed twice the band's budget: by then each is the
/// only large allocation of the call.
std::uint64_t sparse_budget_bytes();

/// The refusal of a system without an anchor.
inline constexpr std::string_view kSingularSystem =
    "MinCurvatureOperator: conditioning system is singular (too few / collinear hard anchors to pin the surface)";

/// What `MinCurvatureOperator::factor` does with a system whose band storage
/// exceeds its budget: refuse it, or solve it iteratively.
enum class BeyondBudget { Refuse, Iterate };

/// Which corners `MinCurvatureOperator::factor` holds: those no anchor lies
/// near, or every corner that is not an anchor.
enum class HoldCorners { Far, All };

/// How an operator solves its held system (see `MinCurvatureOperator`):
/// every path's solves are refined in twice the precision to the surface's
/// error bound.
enum class SolvePath {
    /// The band factors of the held system (or no free node at all).
    Band,
    /// GMRES on the held system, preconditioned by its band factors with the
    /// diagonal shifted: for a held system whose elimination without
    /// pivoting meets a tiny pivot.
    RefinedBand,
    /// GMRES preconditioned by multigrid: for a system whose band storage
    /// exceeds the budget.
    Iterative,
    /// The elimination of the lattice's inner nodes (`MinCurvatureFrame`):
    /// for few anchors on a lattice whose band elimination would be costly
    /// or exceed the budget.
    Frame,
};

/// The node (column, row) that a sample at (x, y) pins: the nearest node, by
/// rounding the fractional index with halves away from zero. Absent when an
/// increment is 0, any lattice field or coordinate is not finite, or the
/// rounded node lies outside the lattice.
std::optional<std::pair<std::uint64_t, std::uint64_t>> snap_to_node(const Lattice& lattice, double x, double y);

class MinCurvatureEquations;
class MinCurvatureMultigrid;
class MinCurvatureFrame;

/// The surface of one set of anchor values as the operator solved it, with
/// its error bound: every node's value lies within `error` of the exact
/// solution of the equations.
struct HeldSolution {
    Array2 surface;
    double error = 0.0;
};

class MinCurvatureOperator {
public:
    /// Builds and factors the system for `positions` (x, y) on `lattice`.
    /// Errors: InvalidGeometry "MinCurvatureOperator::factor: lattice must be
    /// at least 2x2"; InvalidArgument "MinCurvatureOperator: conditioning
    /// system is singular (too few / collinear hard anchors to pin the
    /// surface)" without an anchor; InvalidArgument when the problem
    /// exceeds 32-bit node or sample indices, or the memory budget.
    ///
    /// The system is singular when its anchors do not determine the bilinear
    /// functions a + b i + c j + d i j, which satisfy every equation: fewer
    /// than 4 anchors, or anchors on one straight line, on one column and
    /// one row, or on one hyperbola of the lattice (`determine_bilinear`).
    /// With 4 or more such anchors the system solved, on every path, is the
    /// one with 1e-8 times its largest diagonal entry added to the diagonal;
    /// every other system is solved as it stands, on every path.
    ///
    /// Held corners. The equations of the whole lattice leave four
    /// conditions on what the anchors may hold (their left null vectors),
    /// and each of them lives at one corner of the lattice and fades within
    /// a few nodes of it. Where no anchor lies near a corner, the system is
    /// conditioned far beyond double precision (1e16 and more on lattices of
    /// a few hundred nodes a side), though the anchors pin its solution.
    /// Such a corner (no anchor within `corner_reach` nodes along both axes,
    /// or any corner that is not an anchor with `hold` All) is held: the system factored is the one with the held corners'
    /// equations replaced by their values, conditioned like a Poisson
    /// problem, and `solve` finds the corner values that satisfy the
    /// corners' own equations (`held_corners`).
    ///
    /// The held system is factored by the path that would cost least, by
    /// rough estimates of each one's time. A lattice at least 64 nodes each
    /// way (8192 at most both together) with at most 160 anchors and held
    /// corners, whose band elimination would exceed `budget_bytes` (with
    /// `beyond` Iterate) or take more than about 4e9 operations, may
    /// eliminate its inner nodes (`SolvePath::Frame`), where that fits in
    /// `sparse_budget_bytes()`. The band form is taken where its storage
    /// fits in `budget_bytes` and it is cheaper than multigrid (always, with
    /// `beyond` Refuse); a band elimination that meets a tiny pivot is kept,
    /// with the diagonal shifted, as the preconditioner of GMRES on the
    /// system itself (`SolvePath::RefinedBand`). Otherwise, with `beyond`
    /// Refuse the factorisation fails with InvalidArgument; with Iterate,
    /// GMRES preconditioned by multigrid (`SolvePath::Iterative`), which
    /// fails with InvalidArgument when even that would exceed
    /// `sparse_budget_bytes()`.
    static ToolsResult<MinCurvatureOperator> factor(const Lattice& lattice,
                                                    std::span<const std::array<double, 2>> positions,
                                                    std::uint64_t budget_bytes = band_budget_bytes(),
                                                    BeyondBudget beyond = BeyondBudget::Refuse,
                                                    HoldCorners hold = HoldCorners::Far);

    /// Solves for the z values of the samples the operator was built for, in
    /// the same order. Anchors take the mean z of their samples. Errors:
    /// InvalidArgument "MinCurvatureOperator::solve: expected {} z-values,
    /// got {}". Safe to call from several threads at once.
    ///
    /// The surface is the exact solution of the equations to within 1e-9 of
    /// the range of the anchor values, or the solve fails (see
    /// `solve_bounded`).
    ToolsResult<Array2> solve(std::span<const double> z) const;

    /// `solve` with the bound on its error. The least-squares bilinear
    /// function of the anchor values (none for a shifted system) satisfies
    /// every equation and is taken out first. The held system is solved for
    /// the rest and for each held corner by refinement on the path's
    /// factors, with residuals and unknowns kept to about twice the
    /// precision (three times where the corners' equations need it), until
    /// the bound is met; the corners' equations then give their values (a
    /// system of at most 4 x 4 solved in quadruple precision). The error is
    /// bounded from the refinement's last corrections and contraction, the
    /// rounding of the residuals and the conditioning of that small system.
    /// Where the bound exceeds 1e-9 of the range of the anchor values (the
    /// corners' equations lie beneath what three times the precision
    /// resolves, on lattices a few dozen nodes across and many times as
    /// long), the held system is refined again with its values in 256 to
    /// 2048 bits while the work allows; else, or when a surface does not
    /// solve its equations to a backward error of 1e-13, InvalidArgument
    /// "min_curvature: the {ncol} x {nrow} lattice with {k} picked nodes
    /// cannot be solved exactly: {why}".
    ToolsResult<HeldSolution> solve_bounded(std::span<const double> z) const;

    const Lattice& lattice() const { return lattice_; }
    std::uint64_t ncol() const { return lattice_.ncol; }
    std::uint64_t nrow() const { return lattice_.nrow; }
    std::uint64_t sample_count() const { return sample_count_; }
    /// Anchor nodes (column, row) in the order a sample first pinned them.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& anchors() const { return anchors_; }
    /// Free nodes (column, row) in free-index order.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& free_nodes() const { return free_; }
    /// The corners (column, row) held as unknowns of their own.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& held_corners() const { return corners_; }
    /// Whether a corner that is not an anchor is left unheld (an anchor lies
    /// near it).
    bool holds_fewer_corners() const;
    /// The factored band matrix of the held system (of its shifted form on
    /// the refined path); absent when every node is an anchor or on the
    /// other paths.
    const std::optional<BandLu>& band() const { return band_; }
    SolvePath path() const { return path_; }
    /// Whether the system solved has its diagonal shifted (anchors singular
    /// by geometry).
    bool shifted() const { return shift_ != 0.0; }

    MinCurvatureOperator(MinCurvatureOperator&&) noexcept;
    MinCurvatureOperator& operator=(MinCurvatureOperator&&) noexcept;
    ~MinCurvatureOperator();

    /// A corner with an anchor this many nodes from it or closer, along both
    /// axes, is not held: the anchor carries the corner's condition. Twice
    /// as far on lattices at least 100 nodes each way, where picks some
    /// dozen nodes apart then leave no corner held; the conditions of a
    /// narrower lattice's two corners at one end overlap, and an anchor must
    /// lie closer to carry each.
    static std::uint64_t corner_reach(std::uint64_t ncol, std::uint64_t nrow) {
        return std::min(ncol, nrow) >= 100 ? 12 : 6;
    }

private:
    MinCurvatureOperator();
    struct Condensed;
    class HeldFactors;

    /// The surface of the anchor values `value` (NaN spreads where a value
    /// is not finite), with its error bound; `range` is the range of the
    /// values the bound is measured against.
    ToolsResult<HeldSolution> solve_values(std::span<const double> value, double range) const;
    /// The departures `data` (one per anchor) solved on the held system's
    /// factors in twice the precision: the surface of the departures over
    /// the padded layout, its error bound, or why it failed.
    Condensed condense(std::span<const double> data, const HeldFactors& factors, double range) const;
    /// The same with the unknowns and residuals in more bits (256 to 2048),
    /// corrected by the same factors.
    Condensed condense_precisely(std::span<const double> data, double range) const;
    /// The held system's equations in free-index order, with the shift: the
    /// held corners' rows are identity rows, their own equations kept apart;
    /// terms on anchors kept apart too.
    struct FreeSystem {
        std::vector<SparseEntry> entries;
        std::vector<SparseEntry> couplings;         // (free row, anchor, weight)
        std::vector<SparseEntry> corner_rows;       // (held corner, free column, weight)
        std::vector<SparseEntry> corner_couplings;  // (held corner, anchor, weight)
        double largest_diagonal = 0.0;
        std::size_t half_bandwidth = 0;
    };
    FreeSystem free_system() const;
    /// The sparse factors of the held system (with the diagonal shifted where
    /// the elimination meets a tiny pivot); absent when they would exceed
    /// `sparse_budget_bytes()` or cannot be made.
    std::optional<SparseLu> sparse_factors() const;
    /// The failure of a solve, naming the lattice, the picks and why.
    ToolsError unsolvable(std::string_view why) const;

    Lattice lattice_{};
    std::uint64_t sample_count_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> anchors_;
    // Sample indices per anchor, flattened: anchor a owns
    // anchor_samples_[anchor_start_[a] .. anchor_start_[a + 1]).
    std::vector<std::uint32_t> anchor_start_;
    std::vector<std::uint32_t> anchor_samples_;
    std::vector<std::int32_t> node_anchor_;  // i + j * ncol -> anchor index or -1
    std::vector<std::int32_t> node_free_;    // i + j * ncol -> free index or -1
    std::vector<std::pair<std::uint64_t, std::uint64_t>> free_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> corners_;  // held corners
    // i + j * ncol -> anchor index, anchors + k for held corner k, or -1:
    // the pinned nodes of the held system.
    std::vector<std::int32_t> node_held_;
    std::optional<BandLu> band_;
    SolvePath path_ = SolvePath::Band;
    double shift_ = 0.0;
    // The held system's equations applied from the stencil (every path), and
    // the multigrid preconditioner with the equations it is built on
    // (iterative path only).
    std::unique_ptr<MinCurvatureEquations> equations_;
    std::unique_ptr<MinCurvatureEquations> preconditioned_;
    std::unique_ptr<MinCurvatureMultigrid> multigrid_;
    std::unique_ptr<MinCurvatureFrame> frame_;  // frame path only
    std::size_t restart_ = 0;
    std::size_t lanes_ = 1;  // right-hand sides the iterative path solves side by side
};

/// `min_curvature` with the band factorisation held to `band_budget` bytes
/// instead of `band_budget_bytes()`; beyond it the system is solved
/// iteratively.
ToolsResult<Array2> min_curvature(std::span<const Sample> samples, const Lattice& lattice,
                                  std::uint64_t band_budget);

/// The relaxation `min_curvature` falls back on when no node is
/// pinned, with the sweeps capped at `max_sweeps` (20000 there): the
/// inverse-distance surface over the samples with each pinned node set to
/// the mean of its samples, then sweeps of successive over-relaxation
/// (factor 1.5) over the free nodes, rows outer and columns inner, until the
/// residuals of the equations a sweep meets (each update moves its node by
/// 1.5 / 16 of the residual there) are all at most 1e-9 of the largest |z|
/// of the pinned nodes. A lattice with fewer than 2 columns or rows is
/// returned unrelaxed. The sweeps run on the toolkit's threads; the result
/// does not depend on their number.
Array2 min_curvature_relaxation(std::span<const Sample> samples, const Lattice& lattice, int max_sweeps);

}  // namespace vz::gridding
