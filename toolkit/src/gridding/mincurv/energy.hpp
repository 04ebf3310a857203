#pragma once
/// The discrete energies whose minima are the minimum-curvature trend and
/// surface (`operator.hpp` says how they meet), and the operator of their
/// equations.
///
/// On an ncol x nrow lattice of node values z, with every difference taken
/// only where all its nodes lie inside the lattice,
///
///   J(z) = 0.75 * ( sum (z[i-1,j] - 2 z[i,j] + z[i+1,j])^2
///                 + sum (z[i,j-1] - 2 z[i,j] + z[i,j+1])^2
///                 + 2 sum (z[i+1,j+1] - z[i+1,j] - z[i,j+1] + z[i,j])^2 )
///        + 0.25 * ( sum (z[i+1,j] - z[i,j])^2 + sum (z[i,j+1] - z[i,j])^2 )   over the core
///        + mu * sum over terms p of n_p (r_p(z) - v_p)^2
///        + a * sum over the nodes beyond the picks along it of z^2   (a strip's trend alone).
///
/// The first part, the bending of a thin plate with free edges, covers the
/// whole lattice; its natural conditions at an edge are no curvature across
/// the edge and no shear. The second, the tension, takes each first
/// difference whose two nodes lie under it (`Core`): the whole lattice, or
/// the core the picks surround and, along each axis, the zones far beyond
/// them. Elsewhere the surface is a thin plate alone: beyond the outermost
/// picks it keeps the slope it has there, where a tension reaching the edge
/// turns it flat. The third part holds terms between nodes, each the n_p
/// picks nearest one node of the finest lattice at their centroid, or one
/// pick (n_p = 1) where it lies (`operator.hpp` says which): r_p is
/// the bilinear read of the surface at the term's position in its cell (the
/// weights of the cell's four corners, summing to 1), v_p the picks' mean
/// value, mu `kPickWeight` (times the share a strip's trend weighs its
/// picks by, `operator.hpp`); the terms of one cell add up, a least-squares
/// fit of the cell. The fourth pulls the trend of a strip back to the
/// picks' plane beyond its outermost picks along it (a in `operator.hpp`,
/// 0 elsewhere); each node's is a term
/// of a cell it is a corner of. A pick on a node holds the node instead (it
/// is not a term of the third part; a term weighing less than a whole pick
/// stays one), as do the picks the surface's own
/// lattice carries to their nodes (at values `operator.hpp` says how to
/// find). The surface's anchors near picks that disagree, kappa (z_n -
/// R_n)^2, are terms of one node each too (its corner's weight 1, the
/// others 0).
///
/// Half its gradient is A z, with
///
///   A = 0.75 (B_x + B_y + 2 L_x L_y) + 0.25 (C_x I_y + I_x C_y) + mu sum_p n_p w_p w_p' + a I
///
/// B = D2' D2 and L = D1' D1 of each axis (D2 its second differences, D1 its
/// first), C the L of the differences under the tension along an axis and I
/// the indicator of the nodes under it along the other, w_p the weights of
/// pick p on its cell's corners. At a node of the core two or more nodes from its
/// edges and from the lattice's, and off every pick's cell, the row of A is
///
///   16 z - 6.25 E + 1.5 D + 0.75 F
///
/// (E, D, F the sums over the four edge, four diagonal and four axial
/// distance-2 neighbours): 0.75 times the biharmonic stencil plus 0.25 times
/// the five-point Laplacian; in the plate around the core it is 15 z - 6 E +
/// 1.5 D + 0.75 F. Near the edges the rows are those of the energy itself.
/// The bending vanishes only on planes and the tension of a core of at least
/// 2 x 2 nodes only on constants, so with one node held, or one pick's term,
/// the system is symmetric positive definite.
///
/// The weights of the plate and of the tension are multiples of 1/4 below
/// 2^6 in size, so products of them are exact in a double; the picks'
/// weights are any doubles, their products exact in two.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "gridding/mincurv/kernels.hpp"
#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

/// A lattice's node values with two layers of zeros around it, so that the
/// stencils reach outside without a test: node (i, j) at
/// (i + 2) * stride + j + 2, stride = nrow + 4. Columns (fixed i) are
/// contiguous.
struct Padded {
    std::size_t ncol = 0, nrow = 0, stride = 0;
    Padded() = default;
    Padded(std::size_t nc, std::size_t nr) : ncol(nc), nrow(nr), stride(nr + 4) {}
    std::size_t size() const { return (ncol + 4) * stride; }
    std::size_t at(std::size_t i, std::size_t j) const { return (i + 2) * stride + j + 2; }
    std::ptrdiff_t offset(int di, int dj) const {
        return static_cast<std::ptrdiff_t>(di) * static_cast<std::ptrdiff_t>(stride) + dj;
    }
};

/// The nodes the tension covers: the core, columns i0 .. i1 by rows j0 ..
/// j1 (both ends included), and along each axis the far zones beyond it,
/// columns below i_near and above i_far, rows below j_near and above j_far
/// (none by default).
struct Core {
    std::size_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    std::size_t i_near = 0, i_far = SIZE_MAX, j_near = 0, j_far = SIZE_MAX;
    bool column(std::size_t i) const { return (i >= i0 && i <= i1) || i < i_near || i > i_far; }
    bool row(std::size_t j) const { return (j >= j0 && j <= j1) || j < j_near || j > j_far; }
};

/// The rows of one axis of n nodes: of B = D2' D2 (offsets -2 .. 2), of
/// L = D1' D1 (offsets -1 .. 1), of the L of the differences whose two
/// nodes the tension covers (`tense`), and their indicator. Nodes whose
/// four rows agree share a class; the classes come in runs of nodes.
struct AxisRows {
    std::vector<std::array<double, 5>> b;
    std::vector<std::array<double, 3>> l, core_l;
    std::vector<double> in_core;
    /// The class of each node, a node of each class, and the runs of nodes
    /// of one class in order, with the run holding each node.
    struct Run {
        std::size_t begin, end;
        std::uint32_t cls;
    };
    std::vector<std::uint32_t> cls;
    std::vector<std::size_t> sample;
    std::vector<Run> runs;
    std::vector<std::uint32_t> run_of;
    AxisRows(std::size_t n, const std::vector<std::uint8_t>& tense);
};

/// A node's row of A as 5 x 5 weights, w[2 + di][2 + dj] on node (i + di,
/// j + dj).
using Stencil = std::array<std::array<double, 5>, 5>;

/// mu, the weight of a pick's squared miss against the energy, in node
/// units as the energy is: four times the core's diagonal, so that a pick
/// holds the surface near its value while several in one cell compromise.
inline constexpr double kPickWeight = 64.0;

/// The stencil of every node of the core two or more nodes from its edges.
inline constexpr double kCentre = 16.0, kEdge = -6.25, kDiagonal = 1.5, kFar = 0.75;
inline constexpr double kInverseCentre = 1.0 / kCentre;

/// That stencil as 5 x 5 weights.
inline constexpr Stencil inner_stencil() {
    Stencil w{};
    w[2][2] = kCentre;
    w[1][2] = w[3][2] = w[2][1] = w[2][3] = kEdge;
    w[1][1] = w[1][3] = w[3][1] = w[3][3] = kDiagonal;
    w[0][2] = w[4][2] = w[2][0] = w[2][4] = kFar;
    return w;
}

/// The weights of a stencil that are not 0, with their offsets.
struct Taps {
    int count = 0;
    std::array<int, 25> di{}, dj{};
    std::array<double, 25> w{};
    Taps() = default;
    explicit Taps(const Stencil& s) {
        for (int a = -2; a <= 2; ++a)
            for (int b = -2; b <= 2; ++b)
                if (const double v = s[2 + a][2 + b]; v != 0.0) di[count] = a, dj[count] = b, w[count++] = v;
    }
};

/// Nodes per chunk of the per-node kernels, and the lattices small enough to
/// run on the calling thread alone (a round of the team costs more than
/// their work).
inline constexpr std::size_t kChunkNodes = 16384;
inline constexpr std::size_t kSharedNodes = 32768;

/// How a lattice's nodes are cut into chunks: runs of `size` consecutive
/// nodes in column order (the last shorter), fixed by the lattice alone, so
/// that chunks, and every sum taken chunk by chunk, are the same whatever
/// the thread count.
struct Chunks {
    std::size_t nodes = 0, size = 1;
    explicit Chunks(const Padded& lay)
        : nodes(lay.ncol * lay.nrow), size(nodes < kSharedNodes ? std::max<std::size_t>(nodes, 1) : kChunkNodes) {}
    std::size_t count() const { return (nodes + size - 1) / size; }
};

/// Calls body(c, i, j0, j1) for the nodes j0 .. j1 - 1 of column i, run by
/// run, over chunk c of `chunks`; the chunks go to the team's threads.
template <class Body>
void for_each_run(parallel::Team& team, const Padded& lay, const Chunks& chunks, Body&& body) {
    team.for_each_chunk(chunks.nodes, chunks.size, [&](std::size_t k0, std::size_t k1) {
        const std::size_t c = k0 / chunks.size;
        std::size_t i = k0 / lay.nrow, j = k0 % lay.nrow;
        while (k0 < k1) {
            const std::size_t len = std::min(lay.nrow - j, k1 - k0);
            body(c, i, j, j + len);
            k0 += len;
            ++i;
            j = 0;
        }
    });
}

/// The picks' terms, cell by cell: cell (ci, cj), of the nodes ci, ci + 1
/// by cj, cj + 1, holds mu sum w w' over the picks in it, w the weights of
/// its corners in the order (ci, cj), (ci + 1, cj), (ci, cj + 1), (ci + 1,
/// cj + 1); m[4 k + l] is the weight of corner k's row on corner l.
struct CellTerms {
    std::size_t ncol = 0, nrow = 0;  // cells along each axis
    std::vector<std::int32_t> index;  // cell ci * nrow + cj: its entry in m, or -1
    std::vector<std::array<double, 16>> m;
};

/// The operator A restricted to the free nodes of a lattice, without a
/// weight stored per node: applied to values that are 0 at every held node,
/// it gives A z at the free nodes and writes nothing at the held ones.
class EnergyOperator {
public:
    /// `free` holds ncol * nrow flags, node (i, j) at i * nrow + j. The
    /// tension covers `core`, the whole lattice when it is not given;
    /// `cells` holds the picks' terms (none when empty).
    EnergyOperator(std::size_t ncol, std::size_t nrow, const std::vector<std::uint8_t>& free);
    EnergyOperator(std::size_t ncol, std::size_t nrow, const std::vector<std::uint8_t>& free, Core core,
                   CellTerms cells);

    const Padded& layout() const { return lay_; }
    /// 1 at a free node, 0 at a held node and outside (padded layout).
    const std::vector<std::uint8_t>& free() const { return free_; }
    std::size_t free_count() const { return free_count_; }
    const Core& core() const { return core_; }

    /// The row of A at node (i, j) (whether free or not), picks' terms
    /// included.
    Stencil stencil(std::size_t i, std::size_t j) const;
    /// Whether a pick's term enters any row.
    bool has_pick_terms() const { return !extras_.empty(); }
    /// Whether the row at node (i, j) is the core's constant stencil.
    bool regular(std::size_t i, std::size_t j) const {
        return extra_of(lay_.at(i, j)) < 0 && kinds_[kind_of(i, j)].inner;
    }
    /// The nonzero weights of node (i, j)'s row where no pick's term enters
    /// it (shared by every node of its kind); null where one does.
    const Taps* shared_taps(std::size_t i, std::size_t j) const {
        return extra_of(lay_.at(i, j)) >= 0 ? nullptr : &kinds_[kind_of(i, j)].taps;
    }

    /// An upper bound of the eigenvalues of the diagonally scaled operator
    /// over the free nodes.
    double scaled_bound() const;

    /// y = A x at the free nodes; y is not written elsewhere. Every vector
    /// of the solve starts zeroed and is written only at free nodes, so x is
    /// 0 at every held node and outside, as the rows need. Node by node, so
    /// the result does not depend on the team's size.
    void apply(parallel::Team& team, const double* x, double* y) const;

    /// Calls out(c, n, v, inv) with v = (A x)[n] and inv = 1 / A[n][n] for
    /// every free node n (padded index) of chunk c, column by column; x must
    /// be 0 at every held node and outside. `out` may write anything of
    /// node n but what the rows of other nodes read of x. Where `out` also
    /// takes (c, n0, len, v, inv, free), a run of nodes n0 .. n0 + len - 1
    /// of one row's diagonal goes to it at once, v[t] and free[t] (1 or 0)
    /// those of node n0 + t; it acts on the free ones alone, in order.
    template <class Out>
    void rows(parallel::Team& team, const double* x, Out&& out) const;

    /// Calls f(c, n, inv) for every free node n of chunk c, inv = 1 / A[n][n];
    /// where f also takes (c, n0, len, inv, free), runs of nodes as `rows`
    /// gives them.
    template <class F>
    void each_free(parallel::Team& team, F&& f) const;

    /// r = (b_hi + b_lo) - A x at the free nodes, 0 elsewhere, summed to
    /// about twice the precision: r the sum rounded once, and r_lo, when
    /// given, the rest (r + r_lo the sum to about twice the precision). b_hi
    /// and b_lo may be null for 0. x may be anything at held nodes: their
    /// values enter the free nodes' rows.
    void residual(parallel::Team& team, const double* b_hi, const double* b_lo, const double* x, double* r,
                  double* r_lo) const;

    /// How the per-node kernels cut the lattice.
    const Chunks& chunks() const { return chunks_; }

private:
    /// The rows of the nodes of one class along each axis.
    struct Kind {
        Stencil w{};
        Taps taps;
        /// The taps with their offsets on this lattice, for the residual's
        /// runs four nodes at a time.
        TapRow row;
        bool inner = false;
        double inv = 0.0;
    };
    std::size_t kind_of(std::size_t i, std::size_t j) const { return x_.cls[i] * ny_ + y_.cls[j]; }
    /// Nodes of a column taken together by `rows`.
    static constexpr std::size_t kBlock = 256;
    /// Whether cells with picks touch column i.
    bool has_cells(std::size_t i) const {
        const std::size_t lo = i == 0 ? 0 : i - 1, hi = std::min(i + 1, cell_start_.size() - 1);
        return !cells_.empty() && cell_start_[lo] < cell_start_[hi];
    }
    /// pen[t] = the picks' terms of node (i, j0 + t) times x, j0 <= j < j1.
    void pick_terms(const double* x, std::size_t i, std::size_t j0, std::size_t j1, double* pen) const;
    /// The picks' terms in the row of a node they enter: its weights on the
    /// 3 x 3 nodes around it (w[3 (di + 1) + dj + 1]), and 1 over the row's
    /// whole diagonal.
    struct Extra {
        std::array<double, 9> w{};
        double inv = 0.0;
    };
    Padded lay_;
    Core core_;
    AxisRows x_, y_;
    std::size_t ny_ = 0;
    std::vector<Kind> kinds_;
    std::vector<std::uint8_t> free_;
    /// Per node (padded): its entry in extras_, or -1 where no pick's term
    /// enters its row; empty without picks' terms.
    std::vector<std::int32_t> extra_;
    std::int32_t extra_of(std::size_t n) const { return extra_.empty() ? -1 : extra_[n]; }
    std::vector<Extra> extras_;
    std::array<std::ptrdiff_t, 9> extra_offset_{};
    /// The cells that hold picks, column by column (those of cell column
    /// ci at cells_[cell_start_[ci] .. cell_start_[ci + 1]), in order of
    /// rows), with their weights (see `CellTerms`).
    struct Cell {
        std::size_t cj;
        std::array<double, 16> m;
    };
    std::vector<std::size_t> cell_start_;
    std::vector<Cell> cells_;
    std::size_t free_count_ = 0;
    Chunks chunks_;
};

namespace detail {

/// A x at a regular node: the constant stencil, summed in one fixed order.
inline double inner_row(const double* p, std::ptrdiff_t s) {
    const double e = (p[1] + p[-1]) + (p[s] + p[-s]);
    const double d = (p[s + 1] + p[s - 1]) + (p[-s + 1] + p[-s - 1]);
    const double f = (p[2] + p[-2]) + (p[2 * s] + p[-2 * s]);
    return kCentre * p[0] + kEdge * e + kDiagonal * d + kFar * f;
}

}  // namespace detail

template <class Out>
void EnergyOperator::rows(parallel::Team& team, const double* x, Out&& out) const {
    const auto s = static_cast<std::ptrdiff_t>(lay_.stride);
    const std::uint8_t* f = free_.data();
    const std::int32_t* touched = extra_.empty() ? nullptr : extra_.data();
    for_each_run(team, lay_, chunks_, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        double v[kBlock], pen[kBlock];
        const std::size_t base = lay_.at(i, 0);
        const std::size_t row_kinds = x_.cls[i] * ny_;
        // The column's nodes in runs of one kind: the core's constant
        // stencil in one fixed order, any other taken weight by weight over
        // a block of nodes; the picks' terms added node by node.
        for (std::size_t r = y_.run_of[j0], j = j0; j < j1; ++r) {
            const std::size_t end = std::min(y_.runs[r].end, j1);
            const Kind& k = kinds_[row_kinds + y_.runs[r].cls];
            for (std::size_t b0 = j; b0 < end; b0 += kBlock) {
                const std::size_t len = std::min(kBlock, end - b0);
                const double* p = x + base + b0;
                if (k.inner) {
                    inner_rows(p, s, len, v);
                } else {
                    std::fill(v, v + len, 0.0);
                    for (int q = 0; q < k.taps.count; ++q) {
                        const double a = k.taps.w[q];
                        const double* in = p + k.taps.di[q] * s + k.taps.dj[q];
                        for (std::size_t t = 0; t < len; ++t) v[t] += a * in[t];
                    }
                }
                // The picks' terms, cell by cell: those of the cell column
                // to the left (the node their corner 1 or 3), then of the
                // node's own (corner 0 or 2), each in order of rows.
                const bool picks = has_cells(i);
                if constexpr (std::is_invocable_v<Out&, std::size_t, std::size_t, std::size_t, const double*, double,
                                                  const std::uint8_t*>) {
                    // No pick's term in the column: every node its kind's row.
                    if (!touched || !picks) {
                        out(c, base + b0, len, static_cast<const double*>(v), k.inv, f + base + b0);
                        continue;
                    }
                }
                if (picks) pick_terms(x, i, b0, b0 + len, pen);
                for (std::size_t t = 0; t < len; ++t) {
                    const std::size_t n = base + b0 + t;
                    if (!f[n]) continue;
                    if (!touched || touched[n] < 0) {
                        out(c, n, v[t], k.inv);
                        continue;
                    }
                    out(c, n, v[t] + pen[t], extras_[static_cast<std::size_t>(touched[n])].inv);
                }
            }
            j = end;
        }
    });
}

template <class F>
void EnergyOperator::each_free(parallel::Team& team, F&& fn) const {
    const std::uint8_t* f = free_.data();
    const std::int32_t* touched = extra_.empty() ? nullptr : extra_.data();
    for_each_run(team, lay_, chunks_, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        const std::size_t base = lay_.at(i, 0);
        const std::size_t row_kinds = x_.cls[i] * ny_;
        if constexpr (std::is_invocable_v<F&, std::size_t, std::size_t, std::size_t, double, const std::uint8_t*>) {
            if (!touched || !has_cells(i)) {
                for (std::size_t r = y_.run_of[j0], j = j0; j < j1; ++r) {
                    const std::size_t end = std::min(y_.runs[r].end, j1);
                    fn(c, base + j, end - j, kinds_[row_kinds + y_.runs[r].cls].inv, f + base + j);
                    j = end;
                }
                return;
            }
        }
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t n = base + j;
            if (!f[n]) continue;
            if (!touched || touched[n] < 0) {
                fn(c, n, kinds_[row_kinds + y_.cls[j]].inv);
                continue;
            }
            fn(c, n, extras_[static_cast<std::size_t>(touched[n])].inv);
        }
    });
}

}  // namespace vz::gridding::mincurv
