#pragma once
/// The iterative solve of the minimum-curvature system: the equations of the
/// free nodes applied straight from the stencil (nothing of the matrix is
/// stored but a few edge stencils), a multigrid cycle over ever coarser
/// lattices as the preconditioner, and restarted GMRES on the true system
/// (which is not symmetric at the edges), stopped on its residual.
///
/// Memory is a few dozen values per node, whatever the number of samples.
/// Every sum runs in a fixed order over fixed chunks of the lattice, so the
/// results are the same, bit for bit, on any number of threads.
///
/// Vectors cover the lattice with a border two nodes wide on every side
/// (`LatticeLayout`), which holds zeros; anchors hold zeros in every vector
/// the solve works on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "parallel/team.hpp"

namespace vz::gridding {

/// A lattice of nc x nr nodes stored row by row with a border of two nodes:
/// node (i, j) at (j + 2) * stride + (i + 2).
struct LatticeLayout {
    std::int64_t nc = 0, nr = 0;
    std::int64_t stride() const { return nc + 4; }
    std::size_t size() const { return static_cast<std::size_t>((nc + 4) * (nr + 4)); }
    std::size_t at(std::int64_t i, std::int64_t j) const { return static_cast<std::size_t>((j + 2) * stride() + i + 2); }
};

/// The equations of the free nodes of one lattice, with `shift` added to
/// every free node's own weight.
class MinCurvatureEquations {
public:
    /// `node_anchor` holds, per node i + j * nc, the node's anchor index or
    /// -1 for a free node. nc and nr must be at least 2.
    MinCurvatureEquations(std::int64_t nc, std::int64_t nr, std::span<const std::int32_t> node_anchor, double shift);

    const LatticeLayout& layout() const { return layout_; }
    double shift() const { return shift_; }
    /// Per padded node: 1 for a free node, 0 for an anchor or the border.
    const std::vector<unsigned char>& free() const { return free_; }
    /// The largest |weight| a free node puts on itself, before the shift.
    double largest_diagonal() const { return largest_diagonal_; }

    /// y = the left-hand sides of the free nodes' equations at the values x
    /// (anchors included as they stand in x; the shift applies to free nodes);
    /// y is 0 at anchors and on the border.
    void apply(parallel::Team& team, const double* x, double* y) const;

    /// r = -(the left-hand sides at v, plus the shift times `base`) at the
    /// free nodes, 0 elsewhere, each summed so that it is as accurate as if
    /// computed in twice the precision and then rounded: the residual of the
    /// equations at z = base + v where `base` satisfies every equation of the
    /// unshifted system (v holds the anchors' departures from base and the
    /// free nodes' unknowns; `base` may be null without a shift). Where
    /// `low` is given, the values are v + low, each a pair of doubles
    /// (|low| within rounding of |v|).
    void residual(parallel::Team& team, const double* v, const double* base, double* r,
                  const double* low = nullptr) const;

    /// r = -(the left-hand sides at the values v[0] + v[1] + v[2]) at the
    /// free nodes, 0 elsewhere, summed to about three times the precision
    /// and then rounded (each part of a value within rounding of the one
    /// before).
    void residual_triple(parallel::Team& team, const double* const v[3], double* r) const;

    /// The backward error of the surface v (padded layout, anchors included):
    /// the largest |residual| of a free node's equation over the largest sum
    /// of |weight| x |value| of one (0 when both are 0; NaN when a residual
    /// is not finite).
    double backward_error(parallel::Team& team, const double* v) const;

    /// The equation of free node (i, j) on the 5 x 5 nodes around it, the
    /// shift included (entry (dc + 2) + 5 (dr + 2)).
    const std::array<double, 25>& equation(std::int64_t i, std::int64_t j) const {
        return classes_[class_of(i, j)];
    }
    bool interior(std::int64_t i, std::int64_t j) const {
        return i >= 2 && j >= 2 && i + 2 < layout_.nc && j + 2 < layout_.nr;
    }

private:
    std::size_t class_of(std::int64_t i, std::int64_t j) const {
        const auto near = [](std::int64_t a) { return static_cast<std::size_t>(std::min<std::int64_t>(a, 2)); };
        const std::size_t ci = near(i) * 3 + near(layout_.nc - 1 - i);
        const std::size_t cj = near(j) * 3 + near(layout_.nr - 1 - j);
        return ci * 9 + cj;
    }
    /// r[id] = row_value(equation, id) at every free node id (padded), 0
    /// elsewhere, rows in fixed chunks on the team.
    template <class Row>
    void for_each_free(parallel::Team& team, double* r, Row&& row_value) const;

    LatticeLayout layout_;
    double shift_ = 0.0;
    double largest_diagonal_ = 0.0;
    std::vector<unsigned char> free_;
    // The equations differ only by how close a node is to each edge (up to
    // 2 nodes), 81 kinds in all.
    std::array<std::array<double, 25>, 81> classes_{};
};

/// The multigrid cycle used as preconditioner: Galerkin coarse lattices
/// (the fine equations restricted by bilinear interpolation, anchors held at
/// zero), Gauss-Seidel smoothing by blocks of rows, and the coarsest lattice
/// factored densely with partial pivoting; after the cycle, the equations of
/// the strips `kStripWidth` nodes wide along the edges solved exactly, each
/// from its band factors, on the residual the cycle leaves. The cycle's coarse
/// lattices cannot hold the slow modes of the free edges (smooth along an
/// edge, bent across it within the few nodes before the first anchors),
/// which otherwise leave GMRES several times the iterations.
///
/// Where an edge runs free of anchors for long stretches (picks clustered in
/// part of the map, or few of them), those modes reach farther in than the
/// strips: the first coarse lattice then has strips of its own along such
/// edges, as wide in its nodes (twice as wide in the fine ones), solved the
/// same way once a cycle, after the last visit's last smoothing. Without
/// them the cycle corrects such a mode with the wrong sign, and GMRES takes
/// a third more iterations, the more the larger the lattice.
///
/// `apply` may be called from several threads at once (each with its own
/// team): each call works in vectors of its own, which the cycle keeps for
/// the calls after it rather than allocating them anew.
class MinCurvatureMultigrid {
public:
    /// Vectors a batched `apply` cycles through together, at most; more are
    /// cycled in groups.
    static constexpr std::size_t kMostLanes = 4;
    /// Nodes across an edge strip. Strips are kept along two opposite edges
    /// only where the lattice is at least three strips across them.
    static constexpr std::int64_t kStripWidth = 24;
    /// The coarse lattice that has strips of its own along free edges.
    static constexpr std::size_t kCoarseStripLevel = 1;
    /// An edge is free where no anchor lies within this many nodes of it,
    /// and has strips on the coarse lattice when at least a quarter of its
    /// length lies in free stretches of `kFreeStretch` nodes or more.
    static constexpr std::int64_t kFreeDepth = 2 * kStripWidth;
    static constexpr std::int64_t kFreeStretch = 8 * kStripWidth;
    /// Bytes the strips' factors of an nc x nr lattice take, at most, with
    /// the coarse lattice's strips along the sides in `coarse_sides` (as
    /// `free_edges` gives them).
    static double strip_bytes(std::int64_t nc, std::int64_t nr, unsigned coarse_sides);

    /// The edges of `eq`'s lattice that are free in long stretches (bit s
    /// for side s: bottom, top, left, right).
    static unsigned free_edges(const MinCurvatureEquations& eq);

    /// Builds the coarse lattices of `eq`, which it keeps by reference, and
    /// the edge strips unless `strips` is false. Absent when their storage
    /// cannot be allocated.
    static std::optional<MinCurvatureMultigrid> build(const MinCurvatureEquations& eq, parallel::Team& team,
                                                      bool strips = true);

    /// z = the cycle's approximation of A^-1 r (r and z in the fine layout,
    /// z 0 at anchors and on the border).
    void apply(parallel::Team& team, const double* r, double* z) const;

    /// z[q] = the cycle's approximation of A^-1 r[q] for each q (as many as
    /// the shorter span holds), each the same, bit for bit, as `apply` on
    /// r[q] alone: the vectors go through the cycle side by side, so that
    /// each equation the cycle reads serves them all. No z[q] may be an r of
    /// the call.
    void apply(parallel::Team& team, std::span<const double* const> r, std::span<double* const> z) const;

    std::size_t levels() const { return levels_.size(); }

    MinCurvatureMultigrid(MinCurvatureMultigrid&&) noexcept;
    MinCurvatureMultigrid& operator=(MinCurvatureMultigrid&&) noexcept;
    ~MinCurvatureMultigrid();

private:
    struct Level;
    struct Work;
    struct WorkPool;
    /// Work vectors kept between calls, at most.
    static constexpr std::size_t kKeptWork = 4;

    MinCurvatureMultigrid();
    template <int L>
    void cycle(parallel::Team& team, Work& w, const double* r, double* z) const;
    std::unique_ptr<Work> take_work(std::size_t lanes) const;
    void give_back(std::unique_ptr<Work> w) const;

    const MinCurvatureEquations* fine_ = nullptr;
    std::vector<std::unique_ptr<Level>> levels_;  // [0] describes the fine lattice
    // The coarsest lattice's equations factored densely with partial
    // pivoting (row-major n x n, the pivots' rows), or empty.
    std::vector<double> coarsest_;
    std::vector<std::uint32_t> coarsest_pivot_;
    std::vector<std::uint32_t> coarsest_nodes_;  // unknown -> padded node of the last level
    std::unique_ptr<WorkPool> pool_;
    struct Strip;
    /// The strips of level `lv` along the sides in `sides` (bit s for side
    /// s), factored; a strip whose elimination meets a tiny pivot, or whose
    /// factors cannot be allocated, is left out.
    static std::vector<Strip> edge_strips(const Level& lv, const MinCurvatureEquations& fine, parallel::Team& team,
                                          unsigned sides);
    // The edge strips: bottom, top, left, right, where the lattice holds them.
    std::vector<Strip> strips_;
    // The strips of level kCoarseStripLevel along its free edges.
    std::vector<Strip> coarse_strips_;
};

/// Runs task(t, p) for every block t < `blocks` and phase p < `phases`, each
/// after the tasks it depends on: (t - 1, p - 1), (t, p - 1) and
/// (t + 1, p - 1), the phase before on its block and the blocks beside it,
/// and before any task of a later phase on those blocks. A task may read its
/// block and the two beside it and write its own block, so long as no task
/// writes what another task of the same phase reads (as the colours of a
/// block Gauss-Seidel ensure): then every order of this kind gives the
/// results of the phases run one after the other, whatever the threads.
/// The order chosen keeps a few blocks in cache through all the phases: the
/// blocks in chunks, each chunk first taking the tasks that depend on its
/// own blocks alone (a trapezoid narrowing by a block per phase on either
/// side), then the triangles left about each boundary between chunks, all
/// in diagonals t + p. The chunks are as many as the team has threads, or a
/// multiple of them, so that no round leaves most threads waiting on a few
/// chunks. Where the blocks are too few for a chunk per thread, the phases
/// run one after the other instead, each spread over the team, so long as
/// a phase carries enough work, `block_work` per block, for every thread
/// (`kLeastPhaseWork` each); otherwise they run on the calling thread.
inline constexpr std::int64_t kLeastPhaseWork = 256;
template <class Task>
void wavefront(parallel::Team& team, std::int64_t blocks, std::int64_t phases, std::int64_t block_work, Task&& task) {
    // Wide enough that the triangles about two boundaries neither meet nor
    // read what the other writes.
    const std::int64_t least = 2 * phases + 2;
    const auto threads = static_cast<std::int64_t>(team.size());
    std::int64_t chunks = std::max<std::int64_t>(1, blocks / least);
    if (chunks < threads && threads > 1 && blocks >= 2 * threads &&
        blocks * block_work >= 2 * kLeastPhaseWork * threads) {
        // A chunk of blocks per thread (half of them of one colour).
        const auto per = static_cast<std::size_t>((blocks + threads - 1) / threads);
        for (std::int64_t p = 0; p < phases; ++p)
            team.for_each_chunk(static_cast<std::size_t>(blocks), per, [&](std::size_t t0, std::size_t t1) {
                for (auto t = static_cast<std::int64_t>(t0); t < static_cast<std::int64_t>(t1); ++t) task(t, p);
            });
        return;
    }
    if (chunks > threads) chunks -= chunks % threads;
    const auto start = [&](std::int64_t k) { return k * blocks / chunks; };
    team.for_each_chunk(static_cast<std::size_t>(chunks), 1, [&](std::size_t k0, std::size_t k1) {
        for (auto k = static_cast<std::int64_t>(k0); k < static_cast<std::int64_t>(k1); ++k) {
            const std::int64_t a = start(k), e = start(k + 1);
            for (std::int64_t d = a; d < e + phases; ++d)
                for (std::int64_t p = 0; p < phases; ++p) {
                    const std::int64_t t = d - p;
                    const std::int64_t lo = k == 0 ? 0 : a + p, hi = k + 1 == chunks ? e - 1 : e - 1 - p;
                    if (t >= lo && t <= hi) task(t, p);
                }
        }
    });
    if (chunks == 1) return;
    team.for_each_chunk(static_cast<std::size_t>(chunks - 1), 1, [&](std::size_t k0, std::size_t k1) {
        for (auto k = static_cast<std::int64_t>(k0); k < static_cast<std::int64_t>(k1); ++k) {
            const std::int64_t x = start(k + 1);
            for (std::int64_t d = x - phases; d < x + 2 * phases; ++d)
                for (std::int64_t p = 0; p < phases; ++p) {
                    const std::int64_t t = d - p;
                    if (t >= std::max<std::int64_t>(0, x - p) && t <= std::min(blocks - 1, x - 1 + p)) task(t, p);
                }
        }
    });
}

/// Outcome of `gmres`.
struct KrylovOutcome {
    bool converged = false;
    std::size_t iterations = 0;
    double residual = 0.0;  // ||b - A x|| at the end
    bool unstable = false;  // a cycle raised the residual (and was undone)
    bool settled = false;   // the last cycle moved x by no more than 2^-40 of its largest value
};

/// Restarted GMRES (right preconditioned, `restart` vectors kept) for
/// A x = b on the fine layout, from the x given. `residual(x, r)` gives
/// r = b - A x, as accurately as it can (each restart starts from it, so that
/// the restarts refine x as far as that accuracy allows); `apply_a` and
/// `precondition` serve the steps in between. Stops after `max_iterations`,
/// or once a cycle has brought the residual's norm to `tolerance` or below
/// without moving x by more than 2^-40 of its largest value (without
/// `settle`, once the residual is at `tolerance`, however far the cycle
/// moved x), or when a whole restart cycle neither lowers the residual by a
/// hundredth nor moves x so much, or when one raises the residual beyond
/// rounding's wavering (that cycle is undone). Every function writes 0 at
/// anchors and on the border.
KrylovOutcome gmres(parallel::Team& team, const std::function<void(const double*, double*)>& apply_a,
                    const std::function<void(const double*, double*)>& precondition,
                    const std::function<void(const double*, double*)>& residual, std::span<double> x,
                    double tolerance, std::size_t restart, std::size_t max_iterations, bool settle = true);

/// Vectors that Krylov solves lend one another: a solve takes the vectors it
/// needs from the store and gives them back when it ends, so that solves one
/// after another reuse the memory, and its pages, of those before.
class KrylovStore {
public:
    /// A vector of `size` values: one given back before, as it was given
    /// back, where one of that size is kept, else new zeros written on the
    /// team. The solves write every value of a vector before they read it,
    /// but for the border, which every vector they give back holds at 0.
    std::unique_ptr<double[]> take(parallel::Team& team, std::size_t size);
    void give(std::unique_ptr<double[]> v, std::size_t size);

private:
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<double[]>> spare_;
};

/// One operation of `gmres_many` on several of its systems at once:
/// `f(which, in, out)` writes, for each q, the result for system which[q]
/// (an index into the call's systems, ascending) of its vector in[q] into
/// out[q]. Every result must be what the operation gives on that vector
/// alone, whatever else the call holds.
using KrylovBatch =
    std::function<void(std::span<const std::size_t> which, std::span<const double* const> in, std::span<double* const> out)>;

/// `gmres` on several independent systems in lockstep: system q solves for
/// x[q] to tolerance[q] (as many systems as the shorter span holds), each
/// with its own Krylov vectors and its own stops, with one `restart`,
/// `max_iterations` and `settle` for all. Each round of iterations asks for
/// the preconditionings of all systems still iterating in one call, then for
/// the products and the residuals those need, each kind in one call, so that
/// an operator and a preconditioner shared by the systems read their data
/// once for all. As long as the batched operations give each vector what
/// they would give it alone, every system's iterates and outcome are those
/// of `gmres` on that system alone, bit for bit. Outcomes in the order of x.
/// The Krylov vectors come from `store` where it is given.
std::vector<KrylovOutcome> gmres_many(parallel::Team& team, const KrylovBatch& apply_a, const KrylovBatch& precondition,
                                      const KrylovBatch& residual, std::span<const std::span<double>> x,
                                      std::span<const double> tolerance, std::size_t restart,
                                      std::size_t max_iterations, bool settle = true, KrylovStore* store = nullptr);

/// The largest |a[k]|.
double largest_abs(parallel::Team& team, std::span<const double> a);

/// The sum of a[k] * b[k], summed in fixed chunks of the index range, the
/// chunks' sums then added in order: the same on any number of threads.
double dot(parallel::Team& team, std::span<const double> a, std::span<const double> b);

}  // namespace vz::gridding
