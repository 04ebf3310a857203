#pragma once
/// `MinCurvatureOperator`: the minimum-curvature system of one lattice and
/// one layout of sample positions, ready to be solved for their values.
///
/// A sample pins the node nearest to it (an anchor, valued by the mean z of
/// its samples); every other node is free. The surface keeps the
/// least-squares plane of the anchor values, and the departures from it
/// minimise the energy of `energy.hpp` over the free nodes:
///
///   0.75 * sum (second differences along each axis, and twice the cell
///               twists)^2 + 0.25 * sum (first differences)^2,
///
/// whose equations at a free node two or more nodes from every edge read
/// 16 z - 6.25 E + 1.5 D + 0.75 F = 0, and near the edges are the energy's
/// own (free edges). The system is symmetric positive definite whenever one
/// node is an anchor: any picks give a surface, and noise on the picks moves
/// it by no more than about the noise. A plane comes back as it went in.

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
class EnergyOperator;
class Multigrid;
}  // namespace mincurv

/// The memory a gridding call may use for its work: half of what the
/// process may use (`parallel::physical_memory_bytes`), or 2 GiB where that
/// cannot be told.
std::uint64_t solve_budget_bytes();

/// The node (column, row) that a sample at (x, y) pins: the nearest node, by
/// rounding the fractional index with halves away from zero. Absent when an
/// increment is 0, any lattice field or coordinate is not finite, or the
/// rounded node lies outside the lattice.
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
    /// Builds the system for `positions` (x, y) on `lattice`. Errors:
    /// InvalidGeometry "MinCurvatureOperator::factor: lattice must be at
    /// least 2x2"; InvalidArgument "min_curvature: no pick falls on the
    /// {ncol} x {nrow} lattice ..." naming the lattice's extent and the
    /// picks' when no position pins a node; InvalidArgument when the lattice
    /// exceeds 32-bit node indices or its work would not fit in
    /// `solve_budget_bytes()`.
    static ToolsResult<MinCurvatureOperator> factor(const Lattice& lattice,
                                                    std::span<const std::array<double, 2>> positions);

    /// Solves for the z values of the samples the operator was built for, in
    /// the same order. Anchors take the mean z of their samples exactly;
    /// every free node is within 1e-9 of the range of the anchor values of
    /// the exact solution. Errors: InvalidArgument
    /// "MinCurvatureOperator::solve: expected {} z-values, got {}". One
    /// solve at a time: a second caller waits for the first.
    ToolsResult<Array2> solve(std::span<const double> z) const;

    /// `solve`, with the bound on its error and the work it took. The values
    /// are scaled by a power of two and the plane taken out before solving,
    /// so the arithmetic runs on values of order one whatever their size;
    /// the departures are solved by conjugate gradients preconditioned by
    /// multigrid, then refined with residuals in twice the precision until
    /// the last correction bounds the error. A solve that does not converge
    /// (values beyond what a double holds) fails with InvalidArgument.
    ToolsResult<MinCurvatureSolution> solve_bounded(std::span<const double> z) const;

    const Lattice& lattice() const { return lattice_; }
    std::uint64_t ncol() const { return lattice_.ncol; }
    std::uint64_t nrow() const { return lattice_.nrow; }
    std::uint64_t sample_count() const { return sample_count_; }
    /// Anchor nodes (column, row) in the order a sample first pinned them.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& anchors() const { return anchors_; }
    /// Free nodes: every node that is not an anchor.
    std::uint64_t free_count() const { return lattice_.ncol * lattice_.nrow - anchors_.size(); }
    /// Lattices of the multigrid hierarchy (1 where the band factors of the
    /// whole system precondition it; 0 without a free node).
    std::size_t levels() const;

    MinCurvatureOperator(MinCurvatureOperator&&) noexcept;
    MinCurvatureOperator& operator=(MinCurvatureOperator&&) noexcept;
    ~MinCurvatureOperator();

private:
    MinCurvatureOperator();

    Lattice lattice_;
    std::uint64_t sample_count_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> anchors_;
    /// The samples of anchor a: anchor_samples_[anchor_start_[a] ..
    /// anchor_start_[a + 1]), in input order.
    std::vector<std::uint32_t> anchor_start_, anchor_samples_;
    std::unique_ptr<mincurv::EnergyOperator> op_;
    std::unique_ptr<mincurv::Multigrid> mg_;
    /// The solve's work vectors live in the hierarchy: one solve at a time.
    std::unique_ptr<std::mutex> busy_;
};

/// The driver's way for a lattice with fewer than 2 columns or rows: the
/// inverse-distance surface over the samples with each pinned node set to
/// the mean of its samples. Errors: InvalidArgument "min_curvature: no pick
/// falls on the {ncol} x {nrow} lattice, ..." (the message of `factor`)
/// when no sample pins a node.
ToolsResult<Array2> min_curvature_line(std::span<const Sample> samples, const Lattice& lattice);

}  // namespace vz::gridding
