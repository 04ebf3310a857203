#pragma once
/// Multigrid for the minimum-curvature system, and conjugate gradients
/// preconditioned by it.
///
/// The coarse lattices keep every other node of each axis of three nodes or
/// more; an axis of even length gains a coarse node one fine node beyond
/// its end, so that every coarse cell spans two fine ones (a coarse cell of
/// one fine cell at an end, as keeping the last node would make, leaves the
/// plate's bending badly represented there and slows the cycle several
/// times over where no tension acts); values pass between
/// lattices by linear interpolation along each axis, P, and the coarse
/// operators are P' A P (Galerkin): each coarse lattice holds the energy of
/// the interpolated surfaces exactly, held nodes included, so the cycle
/// needs no rule of its own for edges or picks. Held nodes drop out of P; a
/// coarse node all of whose fine nodes are held drops out of its lattice.
///
/// Coarsening every such axis keeps the aspect of the cells, so that no
/// direction of coupling comes to outweigh the other, which a point smoother
/// could not take (an axis already down to two nodes leaves strips two
/// nodes wide, as good as one dimension).
/// A cycle smooths each lattice with a Chebyshev polynomial of degree two
/// in the diagonally scaled operator, before and after the coarser lattice's
/// correction, and solves the coarsest by band factors. The cycle is a
/// symmetric positive definite operator, fit to precondition conjugate
/// gradients.
///
/// Every kernel works node by node and every sum goes chunk by chunk in one
/// order, so results are the same bit for bit whatever the thread count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gridding/mincurv/band_lu.hpp"
#include "gridding/mincurv/energy.hpp"

namespace vz::parallel {
class Team;
}

namespace vz::gridding::mincurv {

/// Linear interpolation along one axis from a coarse axis of m nodes onto a
/// fine axis of n nodes. Coarsened, coarse node c lies on fine node 2c
/// (the last one of an even axis beyond it), and a fine node between two
/// coarse ones takes half of each; otherwise the identity.
struct AxisTransfer {
    std::size_t m = 0;
    /// Fine node f takes w[f][0] x[c[f][0]] + w[f][1] x[c[f][1]] (w[f][1] is 0
    /// where one coarse node gives it all).
    std::vector<std::array<std::uint32_t, 2>> c;
    std::vector<std::array<double, 2>> w;
    /// Coarse node c gathers from fine nodes fine[c][0 .. count[c]) with
    /// weights fine_w[c][...]: the transpose.
    std::vector<std::array<std::uint32_t, 3>> fine;
    std::vector<std::array<double, 3>> fine_w;
    std::vector<std::uint8_t> count;
    /// Coarse nodes [regular_lo, regular_hi) gather fine nodes 2c - 1, 2c
    /// and 2c + 1 with weights 1/2, 1 and 1/2 (coarsened), or node c alone
    /// (the identity); fine nodes [2 regular_lo, 2 regular_hi - 1) take
    /// those coarse nodes by the same weights.
    std::size_t regular_lo = 0, regular_hi = 0;
    bool coarse = false;

    static AxisTransfer coarsened(std::size_t n);
    static AxisTransfer identity(std::size_t n);
};

/// One lattice of the hierarchy.
struct Level {
    Padded lay;
    /// Coarse lattices: 1 / diagonal at a node of the system, 0 elsewhere
    /// (the finest lattice's come from its operator).
    std::vector<double> inv_diag;
    /// Coarse lattices: the weights of the rows, kept once for each pair of
    /// nodes so that the operator is symmetric bit for bit. Weight k of 25
    /// (offset (k / 5 - 2, k % 5 - 2)) of node n, for k >= 12 (the diagonal
    /// and the offsets that come later in the padded layout), at
    /// (k - 12) * lay.size() + n; weight 24 - k of node n is weight k of
    /// the node at the opposite offset. 0 outside the system. Released once
    /// the coarser lattice is made from them where `narrow` holds them.
    std::vector<double> rows;
    /// The same weights as floats where every one of them is a float
    /// exactly (the cycle reads these), or empty.
    std::vector<float> narrow;
    /// The weight kept at `at` of `rows`, wherever it is kept.
    double weight(std::size_t at) const { return rows.empty() ? double(narrow[at]) : rows[at]; }
    /// How its kernels cut it.
    Chunks chunks{Padded{}};
    /// Upper bound of the eigenvalues of the diagonally scaled operator.
    double lambda = 0.0;
    /// From the next coarser lattice onto this one.
    AxisTransfer tx, ty;
    /// The coarsest lattice: its band factors, and the padded node of each
    /// band row.
    std::optional<BandLu> band;
    std::vector<std::size_t> band_node;
    mutable std::vector<double> band_rhs, band_sol;
    /// Work vectors (padded): the smoothing step and the residual restricted
    /// (d), and on coarse lattices the right-hand side and correction.
    mutable std::vector<double> x, b, d;
};

/// Where the hierarchy stops: a lattice is solved by band factors where
/// their work (unknowns times the square of the half bandwidth) is at most
/// this, the finest one where that is cheaper than a few cycles, a coarse
/// one where it is cheap.
struct Coarsest {
    double finest_work = 2e7;
    double coarse_work = 2e6;
};

class Multigrid {
public:
    /// The hierarchy for `op`. Absent when the coarsest lattice's band
    /// factors cannot be made (a system that is not positive definite).
    static std::optional<Multigrid> build(parallel::Team& team, const EnergyOperator& op, Coarsest stop = {});

    /// z = M r on the finest lattice (padded vectors, r 0 outside the
    /// system); z is 0 outside the system. Returns r . z, summed chunk by
    /// chunk as the cycle's last pass writes z.
    double apply(parallel::Team& team, const double* r, double* z) const;

    /// Lattices, finest first.
    std::size_t depth() const { return levels_.size(); }
    const Level& level(std::size_t k) const { return *levels_[k]; }

    /// Bytes the hierarchy of an ncol x nrow lattice holds, beside the
    /// operator: an estimate from the lattice alone, for the memory check
    /// before building it.
    static double bytes(std::size_t ncol, std::size_t nrow, Coarsest stop = {});

private:
    explicit Multigrid(const EnergyOperator& op) : op_(&op) {}
    void cycle(parallel::Team& team, std::size_t k, const double* b, double* x, double* dot) const;
    void smooth(parallel::Team& team, std::size_t k, const double* b, double* x, bool from_zero, double* dot) const;
    template <class Out>
    void rows(parallel::Team& team, std::size_t k, const double* x, Out&& out) const;
    /// `rows` with one(c, n, ax, inv) node by node and, where a run of rows
    /// comes at once, four(c, n0, v, inv, t) on the free nodes n0 + t ..
    /// n0 + t + 3 (v the run's rows): the same operations on each node.
    template <class One, class Four>
    void rows_by_fours(parallel::Team& team, std::size_t k, const double* x, One&& one, Four&& four) const;
    template <class F>
    void each_unknown(parallel::Team& team, std::size_t k, F&& f) const;

    const EnergyOperator* op_;
    std::vector<std::unique_ptr<Level>> levels_;
    /// The finest lattice's sums, chunk by chunk.
    mutable std::vector<double> parts_;
};

/// Sum of a[n] * b[n] over the nodes of a padded layout, chunk by chunk in
/// one order.
double dot(parallel::Team& team, const Padded& lay, const Chunks& chunks, const double* a, const double* b);

/// Largest |a[n]| over the nodes of a padded layout.
double largest(parallel::Team& team, const Padded& lay, const Chunks& chunks, const double* a);

/// What a run of conjugate gradients did.
struct CgRun {
    int iterations = 0;
    bool converged = false;
    /// The square of the first preconditioned residual's norm.
    double first = 0.0;
};

/// Conjugate gradients on A x = b preconditioned by `mg`, from x = 0, until
/// the preconditioned residual's norm falls to `tolerance` times its first
/// value or its square to `floor`, whichever is larger, or `most`
/// iterations. Vectors are padded and 0 outside the system; `work` holds
/// four of them.
CgRun conjugate_gradients(parallel::Team& team, const EnergyOperator& op, const Multigrid& mg, const double* b,
                          double* x, double tolerance, int most, std::array<double*, 4> work, double floor = 0.0);

}  // namespace vz::gridding::mincurv
