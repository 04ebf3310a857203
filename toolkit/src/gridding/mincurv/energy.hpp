#pragma once
/// The discrete energy whose minimum is the minimum-curvature surface, and
/// the operator of its equations.
///
/// On an ncol x nrow lattice of node values z, with every difference taken
/// only where all its nodes lie inside the lattice,
///
///   J(z) = 0.75 * ( sum (z[i-1,j] - 2 z[i,j] + z[i+1,j])^2
///                 + sum (z[i,j-1] - 2 z[i,j] + z[i,j+1])^2
///                 + 2 sum (z[i+1,j+1] - z[i+1,j] - z[i,j+1] + z[i,j])^2 )
///        + 0.25 * ( sum (z[i+1,j] - z[i,j])^2 + sum (z[i,j+1] - z[i,j])^2 ).
///
/// Half its gradient is A z, with
///
///   A = 0.75 (B_x + B_y + 2 L_x L_y) + 0.25 (L_x + L_y),
///
/// B = D2' D2 and L = D1' D1 of each axis (D2 its second differences, D1 its
/// first). At a node two or more nodes from every edge the row of A is
///
///   16 z - 6.25 E + 1.5 D + 0.75 F
///
/// (E, D, F the sums over the four edge, four diagonal and four axial
/// distance-2 neighbours): 0.75 times the biharmonic stencil plus 0.25 times
/// the five-point Laplacian. Near the edges the rows are those of the energy
/// itself, the natural conditions of a free edge. J vanishes only on
/// constants, so with one node held the system is symmetric positive
/// definite, at every lattice of at least one node.
///
/// Every weight is a multiple of 1/4 below 2^6 in size, so products of
/// weights are exact in a double.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

/// The rows of B = D2' D2 (offsets -2 .. 2) and of L = D1' D1 (offsets
/// -1 .. 1) along an axis of n nodes.
struct AxisRows {
    std::vector<std::array<double, 5>> b;
    std::vector<std::array<double, 3>> l;
    explicit AxisRows(std::size_t n);
};

/// A node's row of A as 5 x 5 weights, w[2 + di][2 + dj] on node (i + di,
/// j + dj).
using Stencil = std::array<std::array<double, 5>, 5>;

/// The stencil of every node two or more nodes from every edge.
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

/// The operator A restricted to the free nodes of a lattice, without a
/// weight stored per node: applied to values that are 0 at every held node,
/// it gives A z at the free nodes and writes nothing at the held ones.
class EnergyOperator {
public:
    /// `free` holds ncol * nrow flags, node (i, j) at i * nrow + j.
    EnergyOperator(std::size_t ncol, std::size_t nrow, const std::vector<std::uint8_t>& free);

    const Padded& layout() const { return lay_; }
    /// 1 at a free node, 0 at a held node and outside (padded layout).
    const std::vector<std::uint8_t>& free() const { return free_; }
    std::size_t free_count() const { return free_count_; }

    /// The row of A at node (i, j) (whether free or not).
    Stencil stencil(std::size_t i, std::size_t j) const;

    /// y = A x at the free nodes; y is not written elsewhere. Every vector
    /// of the solve starts zeroed and is written only at free nodes, so x is
    /// 0 at every held node and outside, as the rows need. Node by node, so
    /// the result does not depend on the team's size.
    void apply(parallel::Team& team, const double* x, double* y) const;

    /// Calls out(c, n, v, inv) with v = (A x)[n] and inv = 1 / A[n][n] for
    /// every free node n (padded index) of chunk c, column by column; x must
    /// be 0 at every held node and outside. `out` may write anything of
    /// node n but what the rows of other nodes read of x.
    template <class Out>
    void rows(parallel::Team& team, const double* x, Out&& out) const;

    /// Calls f(c, n, inv) for every free node n of chunk c, inv = 1 / A[n][n].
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
    Padded lay_;
    AxisRows x_, y_;
    std::vector<std::uint8_t> free_;
    std::size_t free_count_ = 0;
    Chunks chunks_;
};

namespace detail {

/// A x at an inner node: the constant stencil, summed in one fixed order.
inline double inner_row(const double* p, std::ptrdiff_t s) {
    const double e = (p[1] + p[-1]) + (p[s] + p[-s]);
    const double d = (p[s + 1] + p[s - 1]) + (p[-s + 1] + p[-s - 1]);
    const double f = (p[2] + p[-2]) + (p[2 * s] + p[-2 * s]);
    return kCentre * p[0] + kEdge * e + kDiagonal * d + kFar * f;
}

/// A x at any node from its 5 x 5 weights.
inline double general_row(const Stencil& w, const double* p, std::ptrdiff_t s) {
    double sum = 0.0;
    for (int di = -2; di <= 2; ++di)
        for (int dj = -2; dj <= 2; ++dj)
            if (const double a = w[2 + di][2 + dj]; a != 0.0) sum += a * p[di * s + dj];
    return sum;
}

}  // namespace detail

template <class Out>
void EnergyOperator::rows(parallel::Team& team, const double* x, Out&& out) const {
    const std::size_t ncol = lay_.ncol, nrow = lay_.nrow;
    const auto s = static_cast<std::ptrdiff_t>(lay_.stride);
    const std::uint8_t* f = free_.data();
    for_each_run(team, lay_, chunks_, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        constexpr std::size_t kBlock = 256;
        double v[kBlock];
        const std::size_t base = lay_.at(i, 0);
        // Nodes two or more rows from the lattice's ends share their
        // column's stencil: the constant one in an inner column, the
        // column's own near the sides. The others take their own rows.
        const bool inner_column = i >= 2 && i + 2 < ncol;
        const std::size_t lo = nrow >= 5 ? std::clamp<std::size_t>(2, j0, j1) : j1;
        const std::size_t hi = nrow >= 5 ? std::clamp<std::size_t>(nrow - 2, lo, j1) : lo;
        auto general = [&](std::size_t j) {
            const std::size_t n = base + j;
            if (!f[n]) return;
            const Stencil w = stencil(i, j);
            out(c, n, detail::general_row(w, x + n, s), 1.0 / w[2][2]);
        };
        for (std::size_t j = j0; j < lo; ++j) general(j);
        if (inner_column) {
            for (std::size_t b0 = lo; b0 < hi; b0 += kBlock) {
                const std::size_t len = std::min(kBlock, hi - b0);
                const double* p = x + base + b0;
                for (std::size_t t = 0; t < len; ++t) v[t] = detail::inner_row(p + t, s);
                for (std::size_t t = 0; t < len; ++t)
                    if (f[base + b0 + t]) out(c, base + b0 + t, v[t], kInverseCentre);
            }
        } else if (lo < hi) {
            // A column near a side: its stencil once, its weights that are
            // not 0 taken in turn over a block of nodes.
            const Stencil w = stencil(i, 2);
            const double inv = 1.0 / w[2][2];
            for (std::size_t b0 = lo; b0 < hi; b0 += kBlock) {
                const std::size_t len = std::min(kBlock, hi - b0);
                const double* p = x + base + b0;
                std::fill(v, v + len, 0.0);
                for (int di = -2; di <= 2; ++di)
                    for (int dj = -2; dj <= 2; ++dj)
                        if (const double a = w[2 + di][2 + dj]; a != 0.0) {
                            const double* q = p + di * s + dj;
                            for (std::size_t t = 0; t < len; ++t) v[t] += a * q[t];
                        }
                for (std::size_t t = 0; t < len; ++t)
                    if (f[base + b0 + t]) out(c, base + b0 + t, v[t], inv);
            }
        }
        for (std::size_t j = hi; j < j1; ++j) general(j);
    });
}

template <class F>
void EnergyOperator::each_free(parallel::Team& team, F&& fn) const {
    const std::size_t ncol = lay_.ncol, nrow = lay_.nrow;
    const std::uint8_t* f = free_.data();
    for_each_run(team, lay_, chunks_, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        const std::size_t base = lay_.at(i, 0);
        const bool inner_column = i >= 2 && i + 2 < ncol;
        // Nodes two or more rows from the ends share their column's diagonal.
        const double column = inner_column ? kInverseCentre : nrow >= 5 ? 1.0 / stencil(i, 2)[2][2] : 0.0;
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t n = base + j;
            if (!f[n]) continue;
            const bool shared = nrow >= 5 && j >= 2 && j + 2 < nrow;
            fn(c, n, shared ? column : 1.0 / stencil(i, j)[2][2]);
        }
    });
}

}  // namespace vz::gridding::mincurv
