#include "gridding/mincurv/hierarchy.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <type_traits>
#include <cmath>
#include <limits>
#include <optional>

#include "gridding/mincurv/cells.hpp"
#include "gridding/mincurv/pass_regions.hpp"
#include "gridding/mincurv/pass_steps.hpp"
#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

namespace {

/// Tiles of the smoothing: columns by rows. Any size of at least 2 each way
/// keeps tiles of one colour apart; this one keeps a tile in the cache.
constexpr std::size_t kTileCols = 32, kTileRows = 256;

/// Gauss-Seidel sweeps before and after a coarser lattice's correction.
constexpr int kSweeps = 1;

/// Nodes within this many of an edge are relaxed once more each side of the
/// coarse correction: twice a row's reach, so the nodes whose own row or a
/// neighbour's differs from the interior's (the free edge's rows), which a
/// coarser lattice's correction fits worst.
constexpr std::size_t kEdgeWidth = 4;

/// A lattice of at most this many nodes is solved by band factors: some
/// four million multiply-adds at most (32 x 32 nodes), a millisecond or two
/// of one core.
constexpr std::size_t kDirectNodes = 1024;

/// Multiply-adds a node's row of the plate takes in a sweep (its thirteen
/// entries).
constexpr double kRowWork = 13.0;

std::array<std::vector<Tile>, 4> make_tiles(const Layout& lay) {
    std::array<std::vector<Tile>, 4> out;
    for (std::size_t i0 = 0, ti = 0; i0 < lay.ncol; i0 += kTileCols, ++ti)
        for (std::size_t j0 = 0, tj = 0; j0 < lay.nrow; j0 += kTileRows, ++tj)
            out[(ti & 1) * 2 + (tj & 1)].push_back(
                {i0, std::min(lay.ncol, i0 + kTileCols), j0, std::min(lay.nrow, j0 + kTileRows)});
    return out;
}

/// The strip within kEdgeWidth nodes of the edges: the two side columns'
/// strips, then the bottom and top rows' strips between them; the two of a
/// pair lie beyond each other's reach. A lattice narrower than two strips is
/// one tile.
std::vector<Tile> edge_tiles(const Layout& lay) {
    const std::size_t w = kEdgeWidth, nc = lay.ncol, nr = lay.nrow;
    if (2 * w + 2 >= nc || 2 * w + 2 >= nr) return {{0, nc, 0, nr}};
    return {{0, w, 0, nr}, {nc - w, nc, 0, nr}, {w, nc - w, 0, w}, {w, nc - w, nr - w, nr}};
}

std::vector<RowRun> row_runs(const Rows& rows) {
    std::vector<RowRun> runs;
    for (std::size_t j = 0; j < rows.cls_y.size(); ++j) {
        if (runs.empty() || runs.back().cls != rows.cls_y[j]) runs.push_back({j, j, rows.cls_y[j]});
        runs.back().end = j + 1;
    }
    return runs;
}

/// Largest of per-chunk maxima, gathered without a race (a maximum does
/// not depend on the order it is taken in).
class Most {
public:
    void add(double v) {
        double cur = value_.load(std::memory_order_relaxed);
        while (v > cur && !value_.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
        }
    }
    double get() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> value_{0.0};
};

/// The terms' part of node n's row: its diagonal, the sum over its other
/// corners of weight * x, and its right-hand side.
struct PickPart {
    double diag = 0, off = 0, rhs = 0;
};

template <std::size_t A, class T, class S>
[[gnu::always_inline]] inline void add_terms(const Level& L, std::size_t c, const CellOf<S>& cell, const T* x,
                                             PickPart& p) {
    const std::size_t st = L.lay.stride;
    // Corner A's row of the cell: its own weight on the diagonal, the others
    // on the other three corners.
    const double xs[4] = {A == 0 ? 0.0 : double(x[c]), A == 1 ? 0.0 : double(x[c + 1]),
                          A == 2 ? 0.0 : double(x[c + st]), A == 3 ? 0.0 : double(x[c + st + 1])};
    p.diag += cell.at(A, A);
    p.off += cell.at(A, 0) * xs[0] + cell.at(A, 1) * xs[1] + cell.at(A, 2) * xs[2] + cell.at(A, 3) * xs[3];
    p.rhs += double(cell.rhs[A]);
}

/// The same for a cell kept as its terms, summed in the lattice's precision.
template <std::size_t A, class T>
void add_terms(const Level& L, std::size_t c, const TermCell& cell, const T* x, PickPart& p) {
    with_summed(L, cell, c, [&](const auto& sums) { add_terms<A>(L, c, sums, x, p); });
}

/// Corner A's cell of a node (A: the cell whose corner A the node is), kept
/// at place s in `cells` (-1: none).
template <std::size_t A, class C, class T>
[[gnu::always_inline]] inline void add_cell(const Level& L, const C& cells, std::size_t c, std::int32_t s, const T* x,
                                            PickPart& p) {
    if (s >= 0) add_terms<A>(L, c, cells[s], x, p);
}

/// The terms' part of node n, its four cells (the one of which it is corner
/// A) found in the lattice's index and kept in `cells`.
template <class C, class T>
[[gnu::always_inline]] inline PickPart pick_part(const Level& L, const C& cells, std::size_t n, const T* x) {
    PickPart p;
    const std::size_t st = L.lay.stride;
    add_cell<3>(L, cells, n - st - 1, L.index.at(n - st - 1), x, p);
    add_cell<2>(L, cells, n - st, L.index.at(n - st), x, p);
    add_cell<1>(L, cells, n - 1, L.index.at(n - 1), x, p);
    add_cell<0>(L, cells, n, L.index.at(n), x, p);
    return p;
}

/// The terms' part of node n as a sweep sees it: bit k of word A marks
/// its cell of corner A, kept at count[A] in `cells` (as `pick_part`, in
/// its order).
template <class T, class C>
[[gnu::always_inline]] inline PickPart swept_part(const Level& L, const C& cells, std::size_t n, const T* x,
                                                  const std::array<std::uint64_t, 4>& word,
                                                  const std::array<std::uint32_t, 4>& count, std::size_t k) {
    PickPart p;
    const std::size_t st = L.lay.stride;
    const auto add = [&]<std::size_t A>(std::integral_constant<std::size_t, A>, std::size_t c)
                         __attribute__((always_inline)) {
        if (((word[A] >> k) & 1u) != 0) add_terms<A>(L, c, cells.template cell<A>(count[A]), x, p);
    };
    add(std::integral_constant<std::size_t, 3>{}, n - st - 1);
    add(std::integral_constant<std::size_t, 2>{}, n - st);
    add(std::integral_constant<std::size_t, 1>{}, n - 1);
    add(std::integral_constant<std::size_t, 0>{}, n);
    return p;
}

/// The index's 64 bits from bit p on (0 beyond its end).
inline std::uint64_t bits_from(const CellIndex& index, std::size_t p) {
    const std::size_t w = p >> 6, s = p & 63;
    std::uint64_t v = index.bits[w] >> s;
    if (s != 0 && w + 1 < index.bits.size()) v |= index.bits[w + 1] << (64 - s);
    return v;
}

/// The cells around 64 nodes down one column from node n: bit k of word
/// A for the cell of which node n + k is corner A (A as in `pick_part`),
/// and the places of the cells kept before node n's own. Cells are indexed
/// by their lower corner; the padding has room for those of the first row
/// and column.
struct Around {
    std::array<std::uint64_t, 4> word;
    std::array<std::uint32_t, 4> before;
    Around(const CellIndex& index, std::size_t n, std::size_t st) {
        const std::size_t at[4] = {n, n - 1, n - st, n - st - 1};
        for (std::size_t a = 0; a < 4; ++a) word[a] = bits_from(index, at[a]), before[a] = index.rank(at[a]);
    }
    /// Whether any of the four cells of node n + k holds terms.
    std::uint64_t near() const { return word[0] | word[1] | word[2] | word[3]; }
};

/// The right-hand side a lattice is solved for: its terms' own
/// (`Cell::rhs`) when `dense` is null, else a vector.
template <class R>
struct Rhs {
    const R* dense = nullptr;
    /// No right-hand side at all (for -A x).
    bool none = false;
};

/// Gauss-Seidel over column i, rows [j0, j1) of one class (row w), forward
/// or backward. A node's new value is (rhs - the row's other terms) / its
/// diagonal; the node just before it comes last, so that the chain from
/// one node to the next is one product.
template <bool Forward, bool Dense, class C, class T, class R>
void relax_run(const Level& L, const C& cells, T* __restrict x, Rhs<R> rhs, std::size_t i, std::size_t j0,
               std::size_t j1, const Row& w) {
    const std::ptrdiff_t st = std::ptrdiff_t(L.lay.stride);
    const double w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7], w8 = w[8],
                 w9 = w[9], w10 = w[10], w11 = w[11], w12 = w[12];
    const double inv = 1.0 / w[0];
    const double chain = (Forward ? w6 : w7) * inv;
    const std::size_t base = L.lay.at(i, 0);
    const auto other = [&](std::ptrdiff_t n) {
        return w1 * x[n - 2 * st] + w2 * x[n - st - 1] + w3 * x[n - st] + w4 * x[n - st + 1] + w9 * x[n + st - 1] +
               w10 * x[n + st] + w11 * x[n + st + 1] + w12 * x[n + 2 * st];
    };
    // The right-hand side's part of node n (the terms' part p where the
    // lattice is solved for its own terms).
    const auto given = [&](std::ptrdiff_t n, const PickPart* p) {
        if constexpr (Dense)
            return double(rhs.dense[n]);
        else
            return p == nullptr || rhs.none ? 0.0 : p->rhs;
    };
    const auto near = [&](std::size_t j, const std::array<std::uint64_t, 4>& word,
                          const std::array<std::uint32_t, 4>& count, std::size_t k) {
        const std::ptrdiff_t n = std::ptrdiff_t(base + j);
        const PickPart p = swept_part(L, cells, std::size_t(n), x, word, count, k);
        x[n] = T((given(n, &p) - other(n) - w5 * x[n - 2] - w6 * x[n - 1] - w7 * x[n + 1] - w8 * x[n + 2] - p.off) /
                 (w[0] + p.diag));
    };
    // `last` is the node just relaxed before this one, as the sweep left
    // it, carried in a register rather than read back from memory.
    const auto plain = [&](std::size_t j, double& last) {
        const std::ptrdiff_t n = std::ptrdiff_t(base + j);
        double c;
        if constexpr (Forward)
            c = (given(n, nullptr) - other(n) - w7 * x[n + 1] - w8 * x[n + 2] - w5 * x[n - 2]) * inv;
        else
            c = (given(n, nullptr) - other(n) - w5 * x[n - 2] - w6 * x[n - 1] - w8 * x[n + 2]) * inv;
        const T v = T(c - chain * last);
        x[n] = v;
        last = double(v);
    };
    // 64 rows at a time, the places of the cells around each node counted
    // as the sweep passes them.
    const auto block = [&](std::size_t b, std::size_t e) {
        Around around(L.index, base + b, std::size_t(st));
        const std::uint64_t any = around.near();
        std::array<std::uint32_t, 4> count = around.before;
        // The counts move only at nodes with a cell kept around them.
        if constexpr (Forward) {
            double last = double(x[base + b - 1]);
            for (std::size_t j = b; j < e; ++j) {
                const std::size_t k = j - b;
                if (((any >> k) & 1u) != 0) {
                    near(j, around.word, count, k);
                    last = double(x[base + j]);
                    for (std::size_t a = 0; a < 4; ++a) count[a] += std::uint32_t((around.word[a] >> k) & 1u);
                } else {
                    plain(j, last);
                }
            }
        } else {
            const std::uint64_t rows = e - b == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (e - b)) - 1;
            for (std::size_t a = 0; a < 4; ++a) count[a] += bits_set(around.word[a] & rows);
            double last = double(x[base + e]);
            for (std::size_t j = e; j-- > b;) {
                const std::size_t k = j - b;
                if (((any >> k) & 1u) != 0) {
                    for (std::size_t a = 0; a < 4; ++a) count[a] -= std::uint32_t((around.word[a] >> k) & 1u);
                    near(j, around.word, count, k);
                    last = double(x[base + j]);
                } else {
                    plain(j, last);
                }
            }
        }
    };
    if constexpr (Forward) {
        for (std::size_t b = j0; b < j1; b += 64) block(b, std::min(j1, b + 64));
    } else {
        for (std::size_t e = j1; e > j0;) {
            const std::size_t b = e - std::min<std::size_t>(64, e - j0);
            block(b, e);
            e = b;
        }
    }
}

template <bool Forward, class T, class R>
void relax_tile(const Level& L, T* x, Rhs<R> rhs, const Tile& t) {
    with_cells_by_column(L, t.j0, t.j1, [&](auto& cells) {
        for (std::size_t ii = t.i0; ii < t.i1; ++ii) {
            const std::size_t i = Forward ? ii : t.i0 + t.i1 - 1 - ii;
            cells.at_column(i);
            const Row* column = &L.rows.table[L.rows.cls_x[i] * L.rows.classes_y];
            const auto run = [&](const RowRun& r) {
                const std::size_t a = std::max(r.begin, t.j0), b = std::min(r.end, t.j1);
                if (a >= b) return;
                // One instance for each kind of right-hand side and of cell.
                if (rhs.dense)
                    relax_run<Forward, true>(L, cells, x, rhs, i, a, b, column[r.cls]);
                else
                    relax_run<Forward, false>(L, cells, x, rhs, i, a, b, column[r.cls]);
            };
            if constexpr (Forward) {
                for (const RowRun& r : L.runs) run(r);
            } else {
                for (std::size_t k = L.runs.size(); k-- > 0;) run(L.runs[k]);
            }
        }
    });
}

/// Gauss-Seidel sweeps over a lattice, tile colour by tile colour.
template <bool Forward, class T, class R>
void smooth(parallel::Team& team, const Level& L, T* x, Rhs<R> rhs, int sweeps) {
    for (int s = 0; s < sweeps; ++s) {
        for (int cc = 0; cc < 4; ++cc) {
            const auto& list = L.tiles[std::size_t(Forward ? cc : 3 - cc)];
            team.for_each_chunk(list.size(), 1, [&](std::size_t lo, std::size_t hi) {
                for (std::size_t k = lo; k < hi; ++k)
                    relax_tile<Forward>(L, x, rhs, list[Forward ? k : list.size() - 1 - k]);
            });
        }
    }
}

/// One more Gauss-Seidel sweep over the strip along a lattice's edges: the
/// sides' strips, then the bottom's and top's (backward: the reverse), the
/// two of a pair at once.
template <bool Forward, class T, class R>
void smooth_edges(parallel::Team& team, const Level& L, T* x, Rhs<R> rhs) {
    const std::size_t n = L.edges.size(), pairs = (n + 1) / 2;
    for (std::size_t q = 0; q < pairs; ++q) {
        const std::size_t first = 2 * (Forward ? q : pairs - 1 - q);
        const std::size_t count = std::min<std::size_t>(2, n - first);
        team.for_each_chunk(count, 1, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) relax_tile<Forward>(L, x, rhs, L.edges[first + k]);
        });
    }
}

/// Sum of a[n] * b[n] down column i of a lattice, in the order of its rows.
template <class A, class B>
double column_dot(const Layout& lay, std::size_t i, const A* a, const B* b) {
    double s = 0.0;
    const std::size_t base = lay.at(i, 0);
    for (std::size_t j = 0; j < lay.nrow; ++j) s += double(a[base + j]) * double(b[base + j]);
    return s;
}

/// Sum of the columns' sums, in the order of the columns.
inline double total(const std::vector<double>& columns) {
    double s = 0.0;
    for (const double v : columns) s += v;
    return s;
}

/// The lattice's plate part of rhs - A x down column i, a node at a time,
/// into `out` (the column's first row; `rhs` is read at the lattice's
/// places), each node's sum in one fixed order: the compiler takes nodes a
/// vector at a time, as wide as the machine's vectors (the same sums, so
/// the same bits, whichever width runs).
template <class T, class R, class O>
VZ_VECTOR_CLONES void plate_residual(const Level& L, std::size_t i, const T* x, Rhs<R> rhs, O* __restrict out) {
    const std::ptrdiff_t st = std::ptrdiff_t(L.lay.stride);
    const Row* column = &L.rows.table[L.rows.cls_x[i] * L.rows.classes_y];
    const std::size_t base = L.lay.at(i, 0);
    for (const RowRun& r : L.runs) {
        const Row& w = column[r.cls];
        const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7],
                     w8 = w[8], w9 = w[9], w10 = w[10], w11 = w[11], w12 = w[12];
        // One loop for each kind of right-hand side, neither with a branch,
        // inlined so that each build of this pass holds its own.
        const auto run = [&](auto rhs_at) __attribute__((always_inline)) {
            const T* __restrict c = x + base;
            O* __restrict o = out;
            for (std::ptrdiff_t j = std::ptrdiff_t(r.begin); j < std::ptrdiff_t(r.end); ++j) {
                const double ax = w0 * double(c[j]) + w1 * double(c[j - 2 * st]) + w2 * double(c[j - st - 1]) +
                                  w3 * double(c[j - st]) + w4 * double(c[j - st + 1]) + w5 * double(c[j - 2]) +
                                  w6 * double(c[j - 1]) + w7 * double(c[j + 1]) + w8 * double(c[j + 2]) +
                                  w9 * double(c[j + st - 1]) + w10 * double(c[j + st]) +
                                  w11 * double(c[j + st + 1]) + w12 * double(c[j + 2 * st]);
                o[j] = O(rhs_at(j) - ax);
            }
        };
        if (rhs.dense)
            run([d = rhs.dense + base](std::ptrdiff_t j) __attribute__((always_inline)) { return double(d[j]); });
        else
            run([](std::ptrdiff_t) __attribute__((always_inline)) { return 0.0; });
    }
}

/// out = rhs - A x over a lattice; where `x_out` is given, also the sum of
/// x[n] * out[n] down each column (as `dot` takes it), while the column is
/// at hand.
template <class T, class R, class O>
void residual(parallel::Team& team, const Level& L, const T* x, Rhs<R> rhs, O* __restrict out,
              std::vector<double>* x_out = nullptr) {
    const std::ptrdiff_t st = std::ptrdiff_t(L.lay.stride);
    // Each share of the columns passes them in order, their cells summed a
    // column at a time where the lattice keeps them as their terms.
    team.for_each_chunk(L.lay.ncol, 8, [&](std::size_t lo, std::size_t hi) {
        with_cells_by_column(L, 0, L.lay.nrow, [&](auto& cells) {
            for (std::size_t i = lo; i < hi; ++i) {
                const std::size_t base = L.lay.at(i, 0);
                plate_residual(L, i, x, rhs, out + base);
                // The terms' part, where a node has one, 64 rows at a time,
                // the places of the cells counted as the nodes that have any
                // are passed (the counts move only there).
                cells.at_column(i);
                for (std::size_t b = 0; b < L.lay.nrow; b += 64) {
                    const Around around(L.index, base + b, std::size_t(st));
                    std::array<std::uint32_t, 4> count = around.before;
                    std::uint64_t near = around.near();
                    if (L.lay.nrow - b < 64) near &= (std::uint64_t{1} << (L.lay.nrow - b)) - 1;
                    for (; near != 0; near &= near - 1) {
                        const std::size_t k = std::size_t(std::countr_zero(near)), n = base + b + k;
                        const PickPart p = swept_part(L, cells, n, x, around.word, count, k);
                        for (std::size_t a = 0; a < 4; ++a) count[a] += std::uint32_t((around.word[a] >> k) & 1u);
                        double v = double(out[n]) - p.off - p.diag * double(x[n]);
                        if (!rhs.dense && !rhs.none) v += p.rhs;
                        out[n] = O(v);
                    }
                }
                if (x_out != nullptr) (*x_out)[i] = column_dot(L.lay, i, x, out);
            }
        });
    });
}

/// The fine nodes interpolation takes coarse node I from along one axis:
/// up to three (node, weight).
inline int gathered(std::size_t I, bool coarse, std::size_t fine_n, std::size_t* f, double* w) {
    if (!coarse) {
        f[0] = I, w[0] = 1.0;
        return 1;
    }
    int k = 0;
    for (int a = -1; a <= 1; ++a) {
        const std::ptrdiff_t fi = std::ptrdiff_t(2 * I) + a;
        if (fi < 0 || fi >= std::ptrdiff_t(fine_n)) continue;
        f[k] = std::size_t(fi), w[k] = a == 0 ? 1.0 : 0.5, ++k;
    }
    return k;
}

/// b = P' r: r on lattice F, b on the next coarser C.
template <class T>
void restrict_to(parallel::Team& team, const Level& F, const T* r, const Level& C, float* b) {
    // The fine rows each coarse row takes from, found once for every column.
    struct Gather {
        std::size_t f[3];
        double w[3];
        int n;
    };
    std::vector<Gather> rows(C.lay.nrow);
    for (std::size_t J = 0; J < C.lay.nrow; ++J) rows[J].n = gathered(J, C.coarse_y, F.lay.nrow, rows[J].f, rows[J].w);
    // Rows 1 to `inner` of a halved axis take the three fine rows round
    // theirs, weighed 1/2, 1, 1/2: the same sum as the general gather, in
    // its order, without its indirection.
    const std::size_t inner = C.coarse_y ? (F.lay.nrow - 2) / 2 : 0;
    team.for_each_chunk(C.lay.ncol, 8, [&](std::size_t lo, std::size_t hi) {
        std::size_t fi[3];
        double wi[3];
        for (std::size_t I = lo; I < hi; ++I) {
            const int ni = gathered(I, C.coarse_x, F.lay.ncol, fi, wi);
            const T* column[3];
            for (int a = 0; a < ni; ++a) column[a] = r + F.lay.at(fi[a], 0);
            float* out = b + C.lay.at(I, 0);
            const auto general = [&](std::size_t J) {
                const Gather& g = rows[J];
                double s = 0.0;
                for (int a = 0; a < ni; ++a) {
                    double t = 0.0;
                    for (int c = 0; c < g.n; ++c) t += g.w[c] * double(column[a][g.f[c]]);
                    s += wi[a] * t;
                }
                out[J] = float(s);
            };
            const auto halved = [&](auto columns) {
                for (std::size_t J = 1; J <= inner; ++J) {
                    double s = 0.0;
                    for (int a = 0; a < columns; ++a) {
                        const T* c = column[a] + 2 * J - 1;
                        double t = 0.0;
                        t += 0.5 * double(c[0]);
                        t += 1.0 * double(c[1]);
                        t += 0.5 * double(c[2]);
                        s += wi[a] * t;
                    }
                    out[J] = float(s);
                }
            };
            if (inner == 0) {
                for (std::size_t J = 0; J < C.lay.nrow; ++J) general(J);
                continue;
            }
            general(0);
            if (ni == 3)
                halved(std::integral_constant<int, 3>{});
            else
                halved(ni);
            for (std::size_t J = inner + 1; J < C.lay.nrow; ++J) general(J);
        }
    });
}

/// x += P xc: xc on lattice C, x on the next finer F.
template <class T, class U>
void prolong_add(parallel::Team& team, const Level& C, const T* xc, const Level& F, U* x) {
    team.for_each_chunk(F.lay.ncol, 8, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const std::size_t I = C.coarse_x ? i / 2 : i;
            const bool ib = C.coarse_x && (i & 1) != 0;
            const T* c0 = xc + C.lay.at(I, 0);
            const T* c1 = ib ? xc + C.lay.at(I + 1, 0) : c0;
            U* out = x + F.lay.at(i, 0);
            const auto add = [&](std::size_t j, std::size_t J, std::size_t J1) {
                out[j] += U(0.25 * (double(c0[J]) + double(c0[J1]) + double(c1[J]) + double(c1[J1])));
            };
            if (!C.coarse_y) {
                for (std::size_t j = 0; j < F.lay.nrow; ++j) add(j, j, j);
                continue;
            }
            // A fine row on a coarse one takes it alone; one between, the two.
            std::size_t j = 0;
            for (; j + 1 < F.lay.nrow; j += 2) add(j, j / 2, j / 2), add(j + 1, j / 2, j / 2 + 1);
            if (j < F.lay.nrow) add(j, j / 2, j / 2);
        }
    });
}

/// Sum of a[n] * b[n] over a lattice's nodes, column by column in one order.
template <class A, class B>
double dot(parallel::Team& team, const Layout& lay, const A* a, const B* b) {
    std::vector<double> part(lay.ncol, 0.0);
    team.for_each_chunk(lay.ncol, 8, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) part[i] = column_dot(lay, i, a, b);
    });
    return total(part);
}

/// Coarse axis length for a fine one: every other node, and one beyond an
/// even axis' end.
std::size_t coarse_len(std::size_t n) { return (n + 2) / 2; }

/// The half bandwidth of an ncol x nrow lattice's band matrix: its shorter
/// axis runs fastest, and a row reaches two nodes each way.
std::size_t half_bandwidth(std::size_t ncol, std::size_t nrow) { return 2 * std::min(ncol, nrow) + 1; }

/// Multiply-adds the band factors of an ncol x nrow lattice take: a row for
/// each node, each eliminating the half bandwidth's rows over as many
/// columns.
double band_work(std::size_t ncol, std::size_t nrow) {
    const double h = double(half_bandwidth(ncol, nrow));
    return double(ncol) * double(nrow) * h * h;
}

/// The lattices' sizes, from the finest down. Each coarser lattice halves
/// an axis of three nodes or more whose cells are no longer than the
/// other's (or whose other axis cannot be coarsened), so that cells keep
/// near their shape. The coarsest is the first of at most `kDirectNodes`
/// nodes, or whose band factors take no more work than one sweep over the
/// finest lattice (`kRowWork` a node), or neither of whose axes can be
/// coarsened: the factors, made once, then cost no more than the least a
/// cycle does, and on a large lattice the cycle passes through no coarser
/// lattice than that.
struct Coarsening {
    Coarsening(std::size_t ncol, std::size_t nrow, double hx, double hy)
        : nc(ncol), nr(nrow), hx_(hx), hy_(hy), budget_(kRowWork * double(ncol) * double(nrow)) {}
    std::size_t nc, nr, fx = 1, fy = 1;
    /// Whether each axis was halved from the lattice before.
    bool cx = false, cy = false;
    /// Moves to the next coarser lattice; false where this one is the
    /// coarsest.
    bool next() {
        const double wx = hx_ * double(fx), wy = hy_ * double(fy);
        const bool can_x = nc >= 3, can_y = nr >= 3;
        cx = can_x && (wx <= wy || !can_y);
        cy = can_y && (wy <= wx || !can_x);
        if (nc * nr <= kDirectNodes || band_work(nc, nr) <= budget_ || (!cx && !cy)) return false;
        if (cx) nc = coarse_len(nc), fx *= 2;
        if (cy) nr = coarse_len(nr), fy *= 2;
        return true;
    }

private:
    double hx_, hy_, budget_;
};

/// `f` spread on a term's four corners as its bilinear reading weighs them,
/// added to `r` (a term's pull `f` on the right side of the system).
void add_on_corners(const Layout& lay, const Term& t, double f, double* r) {
    const Place p = place(t.u, t.v, lay.ncol, lay.nrow);
    const auto w = corners(p.t, p.s);
    const std::size_t c = lay.at(p.i, p.j);
    r[c] += f * w[0], r[c + 1] += f * w[1], r[c + lay.stride] += f * w[2], r[c + lay.stride + 1] += f * w[3];
}

/// Values `x` on a lattice read bilinearly at fractional node (u, v), in
/// doubles.
template <class T>
double bilinear(const Layout& lay, const T* x, double u, double v) {
    const Place p = place(u, v, lay.ncol, lay.nrow);
    const auto w = corners(p.t, p.s);
    const std::size_t c = lay.at(p.i, p.j);
    return w[0] * double(x[c]) + w[1] * double(x[c + 1]) + w[2] * double(x[c + lay.stride]) +
           w[3] * double(x[c + lay.stride + 1]);
}

}  // namespace

double read(const Level& fine, std::span<const double> x, double u, double v) {
    return bilinear(fine.lay, x.data(), u, v);
}

double spread_shift(const Level& fine, std::span<const double> x, double u, double v, const TermSpread& s) {
    const Place p = decided_place(u, v, fine.lay.ncol, fine.lay.nrow);
    const auto w = corners(p.t, p.s);
    const Layout& L = fine.lay;
    // A node's second difference along an axis: centred on it, or on the
    // nearest node with a neighbour each side (none on an axis of two).
    const auto d_uu = [&](std::size_t i, std::size_t j) {
        if (L.ncol < 3) return 0.0;
        const std::size_t c = L.at(std::clamp<std::size_t>(i, 1, L.ncol - 2), j);
        return x[c - L.stride] - 2.0 * x[c] + x[c + L.stride];
    };
    const auto d_vv = [&](std::size_t i, std::size_t j) {
        if (L.nrow < 3) return 0.0;
        const std::size_t c = L.at(i, std::clamp<std::size_t>(j, 1, L.nrow - 2));
        return x[c - 1] - 2.0 * x[c] + x[c + 1];
    };
    const std::size_t i = p.i, j = p.j, c = L.at(i, j);
    const double uu = w[0] * d_uu(i, j) + w[1] * d_uu(i, j + 1) + w[2] * d_uu(i + 1, j) + w[3] * d_uu(i + 1, j + 1);
    const double vv = w[0] * d_vv(i, j) + w[1] * d_vv(i, j + 1) + w[2] * d_vv(i + 1, j) + w[3] * d_vv(i + 1, j + 1);
    const double uv = x[c + L.stride + 1] - x[c + L.stride] - x[c + 1] + x[c];
    return 0.5 * (p.t * (1.0 - p.t) - double(s.uu)) * uu - double(s.uv) * uv +
           0.5 * (p.s * (1.0 - p.s) - double(s.vv)) * vv;
}

std::array<double, 2> slope(const Level& fine, std::span<const double> x, double u, double v) {
    const Place p = decided_place(u, v, fine.lay.ncol, fine.lay.nrow);
    const std::size_t n00 = fine.lay.at(p.i, p.j), n10 = n00 + fine.lay.stride;
    return {(1.0 - p.s) * (x[n10] - x[n00]) + p.s * (x[n10 + 1] - x[n00 + 1]),
            (1.0 - p.t) * (x[n00 + 1] - x[n00]) + p.t * (x[n10 + 1] - x[n10])};
}

bool Hierarchy::factor() {
    // The coarsest lattice's band factors, the shorter axis running fastest.
    const Level& C = *levels_.back();
    const std::size_t m = C.lay.ncol * C.lay.nrow;
    const bool i_fast = C.lay.ncol <= C.lay.nrow;
    const auto index = [&](std::size_t i, std::size_t j) { return i_fast ? j * C.lay.ncol + i : i * C.lay.nrow + j; };
    // A row's thirteen entries of the plate for each node, and sixteen for
    // each cell holding terms.
    std::vector<SparseEntry> entries;
    entries.reserve(m * 13 + C.index.count() * 16);
    band_node_.resize(m);
    for (std::size_t i = 0; i < C.lay.ncol; ++i) {
        for (std::size_t j = 0; j < C.lay.nrow; ++j) {
            const std::uint32_t row = std::uint32_t(index(i, j));
            band_node_[row] = C.lay.at(i, j);
            const Row& w = C.rows.at(i, j);
            for (std::size_t t = 0; t < 13; ++t) {
                if (w[t] == 0.0) continue;
                const std::ptrdiff_t a = std::ptrdiff_t(i) + kTaps[t][0], b = std::ptrdiff_t(j) + kTaps[t][1];
                if (a < 0 || b < 0 || a >= std::ptrdiff_t(C.lay.ncol) || b >= std::ptrdiff_t(C.lay.nrow)) continue;
                entries.push_back({row, std::uint32_t(index(std::size_t(a), std::size_t(b))), w[t]});
            }
        }
    }
    for (std::size_t i = 0; i + 1 < C.lay.ncol; ++i) {
        for (std::size_t j = 0; j + 1 < C.lay.nrow; ++j) {
            const std::int32_t s = C.index.at(C.lay.at(i, j));
            if (s < 0) continue;
            const std::uint32_t id[4] = {std::uint32_t(index(i, j)), std::uint32_t(index(i, j + 1)),
                                         std::uint32_t(index(i + 1, j)), std::uint32_t(index(i + 1, j + 1))};
            const auto put = [&](const auto& cell) {
                for (std::size_t a = 0; a < 4; ++a)
                    for (std::size_t b = 0; b < 4; ++b) entries.push_back({id[a], id[b], cell.at(a, b)});
            };
            C.with_cells([&](const auto& cells) {
                if constexpr (std::is_same_v<std::decay_t<decltype(cells)>, TermCells>) {
                    with_summed(C, cells[s], C.lay.at(i, j), put);
                } else {
                    put(cells[s]);
                }
            });
        }
    }
    band_ = BandLu::assemble_and_factor(entries, m, half_bandwidth(C.lay.ncol, C.lay.nrow), 0.0);
    if (!band_) return false;
    band_rhs_.resize(m);
    band_sol_.resize(m);
    return true;
}

void Hierarchy::tune(parallel::Team& team, Level& L, double inv_l2, CellWork& work, bool indexed) const {
    L.rows = Rows::of(L.lay.ncol, L.lay.nrow,
                      Coefficients::of(hx_ * double(L.fx), hy_ * double(L.fy), hx_ * hy_, inv_l2));
    L.runs = row_runs(L.rows);
    fill_cells(team, L, terms_, work, indexed);
}

bool Hierarchy::retune(parallel::Team& team, double inv_l2, std::vector<Term> terms, SecondOrder second) {
    // Terms where the earlier ones lay fall in the same cells.
    bool same = terms.size() == terms_.size();
    for (std::size_t k = 0; same && k < terms.size(); ++k)
        same = terms[k].u == terms_[k].u && terms[k].v == terms_[k].v;
    terms_ = std::move(terms);
    second_ = std::move(second);
    // The coarser lattices' vectors need nothing: a cycle zeroes the
    // correction and writes the right-hand side's nodes before using them.
    CellWork work;
    for (std::size_t k = 0; k < levels_.size(); ++k) tune(team, *levels_[k], inv_l2, work, same);
    band_.reset();
    return factor();
}

bool Hierarchy::refill(parallel::Team& team) {
    CellWork work;
    for (const auto& L : levels_) fill_cells(team, *L, terms_, work, true);
    band_.reset();
    return factor();
}

bool Hierarchy::reweigh(parallel::Team& team, double by, std::vector<double>& base, std::vector<double>& target) {
    const Level& F = *levels_.front();
    if (base.empty()) {
        base.resize(terms_.size());
        for (std::size_t k = 0; k < terms_.size(); ++k) base[k] = terms_[k].weight;
    }
    team.for_each_chunk(terms_.size(), std::size_t{1} << 12, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            Term& t = terms_[k];
            // The weight wanted (none: met exactly) stays; the target keeps
            // the term's pull, weight times (target - reading), on the
            // solution held.
            const double want = t.ratio > 0.0 ? t.weight / t.ratio : HUGE_VAL;
            const double weight = std::min(want, by * base[k]);
            const double reading = read(F, x_, t.u, t.v);
            target[k] = reading + t.weight / weight * (target[k] - reading);
            t.ratio = std::isfinite(want) ? weight / want : 0.0;
            t.weight = weight;
        }
    });
    return refill(team);
}

std::optional<Hierarchy> Hierarchy::build(parallel::Team& team, std::size_t ncol, std::size_t nrow, double hx,
                                          double hy, double inv_l2, std::vector<Term> terms,
                                          SecondOrder second) {
    Hierarchy h;
    h.terms_ = std::move(terms);
    h.second_ = std::move(second);
    h.hx_ = hx, h.hy_ = hy;
    Coarsening at(ncol, nrow, hx, hy);
    CellWork work;
    for (;;) {
        auto L = std::make_unique<Level>();
        L->lay = Layout(at.nc, at.nr);
        L->fx = at.fx, L->fy = at.fy;
        L->finest = h.levels_.empty();
        L->coarse_x = at.cx, L->coarse_y = at.cy;
        L->tiles = make_tiles(L->lay);
        L->edges = edge_tiles(L->lay);
        h.tune(team, *L, inv_l2, work, false);
        if (!h.levels_.empty())
            for (auto* v : {&L->x, &L->b}) zeros(team, *v, L->lay.size());
        h.levels_.push_back(std::move(L));
        if (!at.next()) break;
    }
    // The cells' work is released before the solution's vectors are made.
    work = CellWork();
    if (!h.factor()) return std::nullopt;
    const std::size_t size = h.levels_.front()->lay.size();
    // The solution and the cycles' scratch; the conjugate gradients'
    // vectors only when a solve needs them (a start alone does not).
    zeros(team, h.x_, size);
    zeros(team, h.s_, size);
    return h;
}

void Hierarchy::put_solution(std::span<const double> x) { std::copy(x.begin(), x.end(), x_.begin()); }

double Hierarchy::plate_energy(parallel::Team& team) const {
    const Level& F = *levels_.front();
    std::vector<double> columns(F.lay.ncol, 0.0);
    team.for_each_chunk(F.lay.ncol, 8, [&](std::size_t lo, std::size_t hi) {
        // -A x down each column in turn (the residual the solve carries is
        // left as it is: the passes ask for the energy as they go).
        std::vector<double> product(F.lay.nrow);
        for (std::size_t i = lo; i < hi; ++i) {
            plate_residual(F, i, x_.data(), Rhs<double>{}, product.data());
            const double* x = x_.data() + F.lay.at(i, 0);
            double sum = 0.0;
            for (std::size_t j = 0; j < F.lay.nrow; ++j) sum += x[j] * product[j];
            columns[i] = -sum;
        }
    });
    return total(columns);
}

void Hierarchy::pulls(parallel::Team& team, std::span<const double> target, std::span<double> out) const {
    const Level& F = *levels_.front();
    team.for_each_chunk(terms_.size(), std::size_t{1} << 12, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const Term& t = terms_[k];
            out[k] = t.weight * ((target.empty() ? t.value : target[k]) - read(F, x_, t.u, t.v));
        }
    });
}

std::vector<TermSpread>::const_iterator Hierarchy::spread_from(std::size_t k) const {
    return std::lower_bound(second_.spreads.begin(), second_.spreads.end(), k,
                            [](const TermSpread& s, std::size_t t) { return s.term < t; });
}

bool Hierarchy::second_order(std::size_t k) const {
    if (!second_.alone.empty() && second_.alone[k]) return true;
    const auto at = spread_from(k);
    return at != second_.spreads.end() && at->term == k;
}

double Hierarchy::asked_of(std::size_t k, std::vector<TermSpread>::const_iterator& spread) const {
    const Level& F = *levels_.front();
    const Term& t = terms_[k];
    if (spread != second_.spreads.end() && spread->term == k)
        return t.value + spread_shift(F, x_, t.u, t.v, *spread++);
    if (!second_.alone.empty() && second_.alone[k]) return t.value + spread_shift(F, x_, t.u, t.v, TermSpread{});
    return t.value;
}

std::vector<double> Hierarchy::misses(parallel::Team& team) const {
    const Level& F = *levels_.front();
    std::vector<double> out(terms_.size());
    team.for_each_chunk(terms_.size(), std::size_t{1} << 12, [&](std::size_t lo, std::size_t hi) {
        auto spread = spread_from(lo);
        for (std::size_t k = lo; k < hi; ++k) out[k] = asked_of(k, spread) - read(F, x_, terms_[k].u, terms_[k].v);
    });
    return out;
}

bool Hierarchy::soften(parallel::Team& team, std::span<const double> want) {
    for (std::size_t k = 0; k < terms_.size(); ++k) {
        if (!std::isfinite(want[k])) continue;
        Term& t = terms_[k];
        t.weight = std::min(t.weight, want[k]);
        t.ratio = t.weight / want[k];
    }
    return refill(team);
}

bool Hierarchy::meet_exactly(parallel::Team& team, std::span<const double> weight) {
    for (std::size_t k = 0; k < terms_.size(); ++k)
        if (std::isfinite(weight[k])) terms_[k].weight = weight[k], terms_[k].ratio = 0.0;
    return refill(team);
}

FillVector<double> Hierarchy::take_solution() && {
    FillVector<double> x = std::move(x_);
    *this = Hierarchy();
    return x;
}

template <class T, class R>
void Hierarchy::direct(std::size_t k, T* x, const R* rhs) {
    const Level& L = *levels_[k];
    for (std::size_t row = 0; row < band_node_.size(); ++row) {
        const std::size_t n = band_node_[row];
        band_rhs_[row] =
            rhs ? double(rhs[n]) : L.with_cells([&](const auto& cells) { return pick_part(L, cells, n, x).rhs; });
    }
    band_->solve(band_rhs_, band_sol_);
    for (std::size_t row = 0; row < band_node_.size(); ++row) x[band_node_[row]] = T(band_sol_[row]);
}

template <class T, class R>
void Hierarchy::cycle(parallel::Team& team, std::size_t k, T* x, const R* rhs) {
    const Level& L = *levels_[k];
    if (k + 1 == levels_.size()) {
        direct(k, x, rhs);
        return;
    }
    Level& C = *levels_[k + 1];
    // The residual is restricted before the coarser lattice makes its own.
    float* scratch = s_.data();
    // The post-smoothing undoes the pre-smoothing's order exactly, so the
    // cycle is symmetric, as conjugate gradients need of a preconditioner.
    smooth<true>(team, L, x, Rhs<R>{rhs}, kSweeps);
    smooth_edges<true>(team, L, x, Rhs<R>{rhs});
    residual(team, L, x, Rhs<R>{rhs}, scratch);
    restrict_to(team, L, scratch, C, C.b.data());
    zero(team, C.x.data(), C.x.size());
    cycle(team, k + 1, C.x.data(), C.b.data());
    // Below the finest lattice, where the solve found it pays, each coarser
    // lattice's correction is made twice, the second cycle going on from
    // the first (the coarsest, solved exactly, once).
    if (twice_ && k > 0 && k + 2 < levels_.size()) cycle(team, k + 1, C.x.data(), C.b.data());
    prolong_add(team, C, C.x.data(), L, x);
    smooth_edges<false>(team, L, x, Rhs<R>{rhs});
    smooth<false>(team, L, x, Rhs<R>{rhs}, kSweeps);
}

void Hierarchy::precondition(parallel::Team& team, const double* r, float* z) {
    zero(team, z, levels_.front()->lay.size());
    cycle(team, 0, z, r);
}

void Hierarchy::full_multigrid(parallel::Team& team) {
    // Each lattice starts from the coarser one's solution for the same
    // terms and takes one cycle of its own, visiting the coarser lattices
    // once, whatever an earlier solve kept; the finest is left to the
    // solve.
    twice_ = false;
    const std::size_t last = levels_.size() - 1;
    const double* own = nullptr;
    zero(team, levels_[last]->x.data(), levels_[last]->x.size());
    direct(last, levels_[last]->x.data(), own);
    for (std::size_t k = last; k-- > 1;) {
        FillVector<float>& x = levels_[k]->x;
        zero(team, x.data(), x.size());
        prolong_add(team, *levels_[k + 1], levels_[k + 1]->x.data(), *levels_[k], x.data());
        // The cycle's coarser lattices use their own vectors.
        cycle(team, k, x.data(), own);
    }
    zero(team, x_.data(), x_.size());
    prolong_add(team, *levels_[1], levels_[1]->x.data(), *levels_[0], x_.data());
}

void Hierarchy::start(parallel::Team& team) {
    const double* own = nullptr;
    if (levels_.size() == 1)
        direct(0, x_.data(), own);
    else
        full_multigrid(team);
}

void Hierarchy::add_targets(std::span<const double> moved, double* r, bool whole) const {
    const Level& F = *levels_.front();
    for (std::size_t k = 0; k < terms_.size(); ++k) {
        const double m = whole ? moved[k] - terms_[k].value : moved[k];
        if (m != 0.0) add_on_corners(F.lay, terms_[k], terms_[k].weight * m, r);
    }
}

namespace {

/// The solve's choice between cycles that visit each lattice below the
/// finest once and cycles that visit it twice (docs/min_curvature.md,
/// "The solve"): each is read over a few iterations and the one that
/// reduces the residual more for the work it costs is kept. Once per solve,
/// where the iteration lasts long enough to read both; from the same sums,
/// so the same whatever the number of threads.
class CycleProbe {
public:
    /// `once` and `twice`: the nodes an iteration passes over with either
    /// cycle.
    CycleProbe(double once, double twice) : work_{once, twice}, decided_(!(twice > once)) {}
    /// The iteration starts again, with the cycle switched or anew (a
    /// fresh start or a pass): its first steps, which take the largest
    /// parts of any residual whichever the cycle, are not read. A probe is
    /// read within one run of the iteration: anew, one left unread goes
    /// back to the single visits.
    void started(bool anew, bool& twice) {
        skip_ = kSkip;
        if (!anew || decided_) return;
        twice = false;
        sum_ = 0.0, count_ = 0;
    }
    /// After an iteration that took the preconditioned residual's square
    /// from `rz` to `rz_next`, its step `left` times the goal: whether the
    /// cycle (`twice`) was switched.
    bool switched(double rz_next, double rz, double left, bool& twice) {
        if (decided_) return false;
        if (skip_ > 0) {
            --skip_;
            return false;
        }
        if (!(rz_next > 0.0 && rz > 0.0)) return false;
        sum_ += 0.5 * std::log(rz_next / rz);
        if (++count_ < kRead) return false;
        rate_[twice ? 1 : 0] = sum_ / double(count_);
        sum_ = 0.0, count_ = 0;
        if (!twice) {
            // The other cycle is tried where the run, going on at this
            // rate, would outlast the trial.
            if (!(rate_[0] * double(kSkip + kRead) > -std::log(left))) return false;
            twice = true;
            return true;
        }
        decided_ = true;
        // The logarithm of the contraction per node passed over: the more
        // negative, the faster.
        if (rate_[1] / work_[1] < rate_[0] / work_[0]) return false;
        twice = false;
        return true;
    }

private:
    /// Contractions skipped from a start, and read per cycle: two of
    /// conjugate gradients' pairs each, whose steps alternate long and
    /// short (docs/min_curvature.md, "Constants": chosen, not derived).
    static constexpr int kSkip = 4;
    static constexpr int kRead = 4;
    double work_[2], rate_[2] = {0.0, 0.0}, sum_ = 0.0;
    int count_ = 0;
    bool decided_;
    int skip_ = 0;
};

/// The solution's level, which the plate holds none of (a level costs it
/// no energy): the terms alone hold it, by their total weight, and where
/// they weigh lightly against the plate a cycle in floats cannot resolve
/// it. Conjugate gradients take it exactly, deflated by it
/// (docs/min_curvature.md, "The level"): at each (re)start the solution's
/// level is set where the terms' weighted misfits sum to nothing (read on
/// the terms, never summed from the plate's residual, whose rounding would
/// swamp a light level) and the residual's own level is taken out; each
/// direction is taken A-orthogonal to the level, so that no step moves it;
/// and the level the rounding of products kept in floats puts back into
/// the residual as it moves is kept out of the products the steps are
/// sized by. Its sums run in one order, whatever the threads.
class HeldLevel {
public:
    HeldLevel(std::span<const Term> terms, const Layout& lay)
        : terms_(terms), lay_(lay), parts_((terms.size() + kChunk - 1) / kChunk, 0.0), columns_(lay.ncol, 0.0) {}

    /// At a (re)start: the solution `x` moved by the level that makes the
    /// terms' weighted misfits from their targets (`target(k)`) sum to
    /// nothing, and the residual `r`'s own level, 1'r, taken out of it
    /// (r - A1 (1'r) / held, A1 being the terms' weights on their corners).
    template <class Target>
    void meet(parallel::Team& team, double* x, double* r, Target target) {
        held_ = 0.0;  // the terms' weights change between passes
        for (const Term& t : terms_) held_ += t.weight;
        if (!(held_ > 0.0)) return;
        const double g = weighted(team, x, [&](std::size_t k, double reading) { return target(k) - reading; }) / held_;
        team.for_each_chunk(lay_.ncol, 8, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) {
                const std::size_t base = lay_.at(i, 0);
                double sum = 0.0;
                for (std::size_t j = 0; j < lay_.nrow; ++j) {
                    x[base + j] += g;
                    sum += r[base + j];
                }
                columns_[i] = sum;
            }
        });
        const double level = residual_level() / held_;
        if (level == 0.0) return;
        for (const Term& t : terms_) add_on_corners(lay_, t, -level * t.weight, r);
    }

    /// The level of `z` in A's measure, (A1)'z / held.
    double of(parallel::Team& team, const float* z) {
        return held_ > 0.0 ? weighted(team, z, [](std::size_t, double reading) { return reading; }) / held_ : 0.0;
    }

    /// r'z of the residual without its level: r'z - (1'r) (A1)'z / held,
    /// given its level in A's measure `z_level` (`of`).
    double product(double rz, double z_level) const { return rz - residual_level() * z_level; }

    /// The residual's sums down each column, written where it moves.
    std::vector<double>& columns() { return columns_; }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 12;

    double residual_level() const { return total(columns_); }

    /// The terms' sum of weight * f(term k, its bilinear reading on v).
    template <class T, class F>
    double weighted(parallel::Team& team, const T* v, F f) {
        team.for_each_chunk(terms_.size(), kChunk, [&](std::size_t lo, std::size_t hi) {
            double sum = 0.0;
            for (std::size_t k = lo; k < hi; ++k)
                sum += terms_[k].weight * f(k, bilinear(lay_, v, terms_[k].u, terms_[k].v));
            parts_[lo / kChunk] = sum;
        });
        return total(parts_);
    }

    std::span<const Term> terms_;
    const Layout& lay_;
    double held_ = 0.0;
    std::vector<double> parts_, columns_;
};

}  // namespace

SolveRun Hierarchy::solve(parallel::Team& team, const SolveGoal& goal) {
    SolveRun run;
    const Level& F = *levels_.front();
    const std::size_t size = F.lay.size();
    if (r_.size() != size) {
        zeros(team, r_, size);
        zeros(team, p_, size);
        zeros(team, z_, size);
    }
    // The solution held is the start where asked.
    // Each solve chooses its own cycle, from single visits.
    twice_ = false;
    if (!goal.from_held) start(team);
    residual(team, F, x_.data(), Rhs<double>{}, r_.data());
    // The targets and their moves, made at the first pass: till then each
    // target is its term's value (a solve whose first surface meets its
    // picks holds neither). Terms standing for several picks take their
    // curvature from the solution, in passes too, their targets made at
    // the start (below).
    std::vector<double> moved, target;
    bool passes = second_.any();
    for (const Term& t : terms_) passes = passes || t.ratio < 1.0;
    using SpreadAt = std::vector<TermSpread>::const_iterator;
    // How far each target moves: by its misfit where the terms are met
    // exactly, towards the solution of the weights wanted otherwise (each
    // term on its own, in shares on the team's threads), the value a
    // spread term asks of the bilinear reading taken on the solution as it
    // stands; the moves kept where `keep`, the largest returned.
    const auto move = [&](bool keep) {
        if (keep && moved.empty()) {
            moved.assign(terms_.size(), 0.0);
            target.resize(terms_.size());
            for (std::size_t k = 0; k < terms_.size(); ++k) target[k] = terms_[k].value;
        }
        Most worst;
        team.for_each_chunk(terms_.size(), std::size_t{1} << 12, [&](std::size_t lo, std::size_t hi) {
            double m = 0.0;
            SpreadAt spread = spread_from(lo);
            for (std::size_t k = lo; k < hi; ++k) {
                const Term& t = terms_[k];
                const double value = asked_of(k, spread);
                const double miss = value - read(F, x_, t.u, t.v);
                const double d = target.empty() ? t.value : target[k];
                const double step = t.ratio * (value - d) + (1.0 - t.ratio) * miss;
                if (keep) moved[k] = step;
                m = std::max(m, std::abs(step));
            }
            worst.add(m);
        });
        return worst.get();
    };
    HeldLevel level(terms_, F.lay);
    // The direction: the preconditioned residual less its level `part`,
    // with `beta` times the last.
    const auto direction = [&](double part, double beta) {
        team.for_each_chunk(F.lay.ncol, 8, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) {
                const std::size_t base = F.lay.at(i, 0);
                for (std::size_t j = 0; j < F.lay.nrow; ++j) {
                    const std::size_t n = base + j;
                    p_[n] = float(double(z_[n]) - part + beta * double(p_[n]));
                }
            }
        });
    };
    // Conjugate gradients, preconditioned by one cycle, until an iteration
    // moves no node by more than the goal.
    double first_step = 0.0;  // the step of an iterate's first iteration
    // The iterations the solves may take so far (the passes' bound, then
    // the last solve's, below).
    int most = goal.most_iterations - goal.spent;
    CycleProbe probe(iteration_work(false), iteration_work(true));
    const auto iterate = [&](double step_goal) {
        int done = 0;
        double rz = 0.0;
        // Conjugate gradients (re)started from the residual as it stands.
        const auto restart = [&](bool anew) {
            probe.started(anew, twice_);
            level.meet(team, x_.data(), r_.data(),
                       [&](std::size_t k) { return target.empty() ? terms_[k].value : target[k]; });
            precondition(team, r_.data(), z_.data());
            direction(level.of(team, z_.data()), 0.0);
            rz = dot(team, F.lay, r_.data(), z_.data());
        };
        restart(true);
        std::vector<double> pq_columns(F.lay.ncol, 0.0);
        std::vector<double>& r_columns = level.columns();
        while (run.iterations < most) {
            float* q = s_.data();
            residual(team, F, p_.data(), Rhs<double>{nullptr, true}, q, &pq_columns);  // q = -A p
            const double pq = -total(pq_columns);
            // A direction, or the preconditioned residual it came from,
            // that is nil to its rounding (its products no longer positive,
            // as a positive definite system's are): the solution is that of
            // the equations to their rounding, and a step sized by such
            // products would be that rounding magnified (after one exact
            // solve of a small system under light weights, a step of 1e23).
            // The next iteration would move nothing.
            if (!(pq > 0.0) || !(rz > 0.0)) {
                run.step = 0.0;
                break;
            }
            const double alpha = rz / pq;
            Most step;
            team.for_each_chunk(F.lay.ncol, 8, [&](std::size_t lo, std::size_t hi) {
                double m = 0.0;
                for (std::size_t i = lo; i < hi; ++i) {
                    const std::size_t base = F.lay.at(i, 0);
                    double sum = 0.0;
                    for (std::size_t j = 0; j < F.lay.nrow; ++j) {
                        const std::size_t n = base + j;
                        const double d = alpha * double(p_[n]);
                        x_[n] += d;
                        r_[n] += alpha * double(q[n]);
                        sum += r_[n];
                        m = std::max(m, std::abs(d));
                    }
                    r_columns[i] = sum;
                }
                step.add(m);
            });
            ++run.iterations, ++done;
            run.step = step.get();
            if (done == 1) first_step = run.step;
            if (run.step <= step_goal) break;
            precondition(team, r_.data(), z_.data());
            const double part = level.of(team, z_.data());
            const double rz_next = level.product(dot(team, F.lay, r_.data(), z_.data()), part);
            if (!(rz_next > 0.0)) {  // nil to its rounding, as above
                run.step = 0.0;
                break;
            }
            // Where the probe switches the cycle, the iteration starts again
            // with it (conjugate gradients need one preconditioner).
            if (probe.switched(rz_next, rz, run.step / step_goal, twice_)) {
                restart(false);
                continue;
            }
            const double beta = rz_next / rz;
            rz = rz_next;
            direction(part, beta);
        }
        return done;
    };
    // The residual the iterations carry drifts from the true one by the
    // rounding of the products kept in floats: a solve starts again from
    // the true residual (in doubles, for the targets as they stand) until a
    // fresh start's first iteration stays within the goal, or moves no less
    // than the fresh start before it: that rounding then bounds what more
    // iterations can reach (a long strip's system can hold it above the
    // goal, where each fresh start would begin the same climb down again).
    // A pass's solve short of the goal is not checked so: the next pass
    // reads its misfits on the solution itself, so a drift only delays the
    // passes, and a solve to the goal after such solves starts from the
    // true residual.
    PassSteps steps;
    // The passes' largest moves, and whether the steps are fitted region by
    // region as well (below).
    std::vector<double> worsts;
    bool by_region = false;
    bool drifted = false;  // whether the residual carried is unchecked
    const auto true_residual = [&] {
        residual(team, F, x_.data(), Rhs<double>{}, r_.data());
        if (!target.empty()) add_targets(target, r_.data(), true);
    };
    const auto solve_to = [&](double step_goal) {
        const bool checked = !passes || step_goal <= goal.step;
        if (checked && drifted) true_residual();
        drifted = !checked;
        double before = HUGE_VAL;  // the last fresh start's first step
        bool fresh = false;
        while (iterate(step_goal) > 1 && run.step <= step_goal && run.iterations < most) {
            if (!checked) break;
            if (fresh && !(first_step < before)) break;
            if (fresh) before = first_step;
            fresh = true;
            true_residual();
        }
    };
    // Terms read to second order start from the targets the start asks
    // (their curvature taken on it), so that the passes only follow how the
    // solve moves it.
    if (second_.any()) {
        moved.assign(terms_.size(), 0.0);
        target.resize(terms_.size());
        SpreadAt spread = second_.spreads.begin();
        for (std::size_t k = 0; k < terms_.size(); ++k) target[k] = asked_of(k, spread);
        add_targets(target, r_.data(), true);
    }
    // Passes go on from the residual their targets leave, each solving only
    // as far as its targets are known (a tenth of the move it starts from).
    double step_goal = passes ? std::max(goal.step, 0.1 * move(false)) : goal.step;
    for (;;) {
        solve_to(step_goal);
        if (!passes) {
            run.converged = run.step <= goal.step;
            break;
        }
        const double worst = move(!moved.empty());
        run.misfit = worst;
        // Out of iterations short of the goal's step: the passes stop
        // where they are, and the surface is made the solution for the
        // targets as they stand (below).
        const bool out = run.iterations >= most && !(step_goal <= goal.step && run.step <= goal.step);
        // Targets that no longer move say nothing of a solve left short of
        // the goal (a term at its weight wanted moves by its own value less
        // its target alone): the last one goes to the goal's step.
        if (worst <= goal.misfit && step_goal > goal.step && !out) {
            step_goal = goal.step;
            continue;
        }
        if (worst <= goal.misfit && !out) {
            // A term at its weight wanted moves by nothing however the solve
            // went: the last solve's own step says whether it is solved.
            run.converged = step_goal <= goal.step && run.step <= goal.step;
            break;
        }
        // Out of iterations, with targets still moving or the last solve
        // short of the goal's step: the last pass's solve, cut short at the
        // bound, goes on to the goal's step, within a bound of its own (a
        // solve, unlike the passes, needs tens). The targets' moves are
        // read again on it: how far the picks are from being met.
        if (run.iterations >= most) {
            if (out) {
                most = run.iterations + goal.most_iterations;
                solve_to(goal.step);
                run.misfit = move(false);
            }
            run.converged = false;
            break;
        }
        if (moved.empty()) move(true);  // the first pass: its moves kept
        ++run.passes;
        double taken = worst;  // the largest move taken
        if (run.passes == 2 && goal.pass_weight != 1.0) {
            // From the second pass on, the terms weigh `pass_weight` times
            // more in the cycle. The solution held stays the system's; the
            // residual is made again for it, the moves taken at the new
            // weights, and the acceleration starts again. Where the band
            // cannot hold the heavier weights, the passes go on at those
            // they had.
            std::vector<double> base;
            if (!reweigh(team, goal.pass_weight, base, target) && !reweigh(team, 1.0, base, target)) break;
            residual(team, F, x_.data(), Rhs<double>{}, r_.data());
            add_targets(target, r_.data(), true);
            taken = move(true);
            steps = PassSteps();
        }
        // The caller may judge the solution as it stands, and stop here.
        if (goal.asks && goal.asks()) {
            std::vector<double> pull(terms_.size());
            pulls(team, target, pull);
            const std::vector<double> miss = misses(team);
            if (goal.stops(AtPass{plate_energy(team), miss, pull})) {
                run.stopped = true;
                break;
            }
        }
        // A pass whose largest move is no smaller than the least of the
        // kDepth before it: the combination the steps fit for the whole
        // map, of as many changes, has stopped removing the slow
        // directions, which then outnumber them (pairs of close groups here
        // and there, each contracting at its own rate). From then on the
        // steps are also fitted within each region where targets still
        // move by more than the goal.
        worsts.push_back(worst);
        if (!by_region && worsts.size() > PassSteps::kDepth) {
            const auto last = worsts.end() - 1;
            by_region = worst >= *std::min_element(last - PassSteps::kDepth, last);
        }
        if (by_region) {
            const PassRegions regions(terms_, moved, goal.misfit, F.lay.ncol, F.lay.nrow);
            steps.take(team, moved, &regions);
        } else {
            steps.take(team, moved);
        }
        for (std::size_t k = 0; k < terms_.size(); ++k) target[k] += moved[k];
        add_targets(moved, r_.data());
        step_goal = std::max(goal.step, 0.1 * taken);
    }
    // Each term's pull on the solution, read while the targets are held
    // (in the moves' place, which the passes no longer need: the solve's
    // peak does not grow).
    forces_ = std::move(moved);
    forces_.resize(terms_.size());
    pulls(team, target, forces_);
    run.twice = twice_;
    return run;
}

double Hierarchy::iteration_work(bool twice) const {
    // With `twice`, a lattice is visited twice for each visit of the one
    // above it where that one is not the finest and it is not the coarsest.
    double work = double(levels_.front()->lay.size()), visits = 1.0;
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        if (twice && k >= 2 && k + 1 < levels_.size()) visits *= 2.0;
        work += visits * double(levels_[k]->lay.size());
    }
    return work;
}

double Hierarchy::bytes(std::size_t ncol, std::size_t nrow, double hx, double hy, std::size_t terms) {
    // The coarsest lattice's band factors: for each of its nodes, a row of
    // twice the half bandwidth and one.
    Coarsening at(ncol, nrow, hx, hy);
    while (at.next()) {
    }
    const double band = 8.0 * double(at.nc) * double(at.nr) * double(2 * half_bandwidth(at.nc, at.nr) + 1);
    const double padded = double(ncol + 4) * double(nrow + 4), t = double(terms);
    // What a lattice of `nodes` nodes keeps of its cells (`fill_cells`):
    // with no more terms than nodes, an index per term and a begin per cell
    // (a cell per term at most); else a cell of sums per cell at most, of
    // `cell` bytes.
    const auto cells = [&](double nodes, double cell) { return t <= nodes ? 8.0 * t : cell * std::min(t, nodes); };
    // On the finest lattice two vectors of doubles and three of floats, the
    // cell index and its cells (sums in doubles); on the coarser ones (a
    // third as many nodes in all) two vectors of floats, the cell index and
    // their cells (sums in floats); the terms and their spreads (one a term at
    // most), and the passes' targets and moves (doubles) and their steps'
    // history.
    const double nodes = double(ncol) * double(nrow);
    double coarse = 0.0;
    for (double n = nodes / 4.0; n >= 1.0; n /= 4.0) coarse += cells(n, sizeof(CellOf<float>));
    constexpr double index = (8.0 + 4.0) / 64.0;
    return padded * (8.0 * 2 + 4.0 * 3 + index) + padded / 3.0 * (4.0 * 2 + index) + cells(nodes, sizeof(Cell)) +
           coarse + t * (sizeof(Term) + sizeof(TermSpread) + 16.0 + PassSteps::bytes_per_target()) + band;
}

}  // namespace vz::gridding::mincurv
