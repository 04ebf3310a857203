#include "gridding/mincurv/multigrid.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gridding/mincurv/kernels.hpp"
#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

namespace {

/// An axis of at least this many nodes is coarsened.
constexpr std::size_t kCoarsenFrom = 3;
/// The smoothers take the upper part [lambda / kSmoothedRange, lambda] of
/// the spectrum of the diagonally scaled operator, in two steps.
constexpr double kSmoothedRange = 6.0;

/// Offset of weight k (of 25) of a row.
inline std::ptrdiff_t row_offset(const Padded& lay, int k) { return lay.offset(k / 5 - 2, k % 5 - 2); }

/// The stored rows of a lattice from node n0, `w` its diagonal at n0 and
/// the other weights `size` apart.
template <class W>
StoredRow<W> stored_row(const Padded& lay, const W* w, std::size_t size) {
    StoredRow<W> row;
    for (int q = 0; q < 13; ++q) {
        row.w[q] = w + std::size_t(q) * size;
        row.o[q] = row_offset(lay, q + 12);
    }
    return row;
}

/// The level's weights in floats in place of their doubles, where every
/// one of them is a float exactly (the plate's and tension's weights,
/// multiples of 1/4, carried through interpolation weights of 1 and 1/2,
/// are, with no pick's term among them): the same numbers in half the
/// memory the cycle reads. Once the coarser lattice is made from them.
void narrow_rows(Level& level) {
    level.narrow.clear();
    for (const double v : level.rows)
        if (double(float(v)) != v) return;
    level.narrow.assign(level.rows.begin(), level.rows.end());
    std::vector<double>().swap(level.rows);
}

/// The band work of a lattice with `live` unknowns, numbered across its
/// shorter side first.
double band_work(std::size_t live, std::size_t ncol, std::size_t nrow) {
    const double h = 2.0 * double(std::min(ncol, nrow)) + 2.0;
    return double(live) * h * h;
}

bool coarsens(const Padded& lay) { return lay.ncol >= kCoarsenFrom || lay.nrow >= kCoarsenFrom; }

AxisTransfer transfer(std::size_t n) {
    return n >= kCoarsenFrom ? AxisTransfer::coarsened(n) : AxisTransfer::identity(n);
}

/// Nodes of the coarser axis.
std::size_t coarser(std::size_t n) { return n >= kCoarsenFrom ? n / 2 + 1 : n; }

}  // namespace

AxisTransfer AxisTransfer::coarsened(std::size_t n) {
    AxisTransfer t;
    t.m = n / 2 + 1;
    t.c.resize(n);
    t.w.resize(n);
    for (std::size_t f = 0; f < n; ++f) {
        if (f % 2 == 0) {
            t.c[f] = {std::uint32_t(f / 2), std::uint32_t(f / 2)};
            t.w[f] = {1.0, 0.0};
        } else {
            t.c[f] = {std::uint32_t(f / 2), std::uint32_t(f / 2 + 1)};
            t.w[f] = {0.5, 0.5};
        }
    }
    t.fine.assign(t.m, {});
    t.fine_w.assign(t.m, {});
    t.count.assign(t.m, 0);
    for (std::size_t f = 0; f < n; ++f)
        for (int q = 0; q < 2; ++q)
            if (t.w[f][q] != 0.0) {
                const std::size_t c = t.c[f][q];
                t.fine[c][t.count[c]] = std::uint32_t(f);
                t.fine_w[c][t.count[c]] = t.w[f][q];
                ++t.count[c];
            }
    t.coarse = true;
    t.regular_lo = t.regular_hi = 1;
    while (t.regular_hi < t.m && t.count[t.regular_hi] == 3 && t.fine[t.regular_hi][0] == 2 * t.regular_hi - 1)
        ++t.regular_hi;
    return t;
}

AxisTransfer AxisTransfer::identity(std::size_t n) {
    AxisTransfer t;
    t.m = n;
    t.c.resize(n);
    t.w.assign(n, {1.0, 0.0});
    t.fine.assign(n, {});
    t.fine_w.assign(n, {1.0, 0.0, 0.0});
    t.count.assign(n, 1);
    for (std::size_t f = 0; f < n; ++f) {
        t.c[f] = {std::uint32_t(f), std::uint32_t(f)};
        t.fine[f][0] = std::uint32_t(f);
    }
    t.regular_lo = 0;
    t.regular_hi = n;
    return t;
}

double Multigrid::bytes(std::size_t ncol, std::size_t nrow, Coarsest stop) {
    // The finest lattice: a work vector; each coarse one: 13 weights, the
    // diagonal and three work vectors; the coarsest's band factors. (The
    // weights kept as floats as well take their doubles' place once the
    // hierarchy is built.)
    double total = 8.0 * double(ncol + 4) * double(nrow + 4);
    bool finest = true;
    while (coarsens(Padded(ncol, nrow)) &&
           band_work(ncol * nrow, ncol, nrow) > (finest ? stop.finest_work : stop.coarse_work)) {
        finest = false;
        ncol = coarser(ncol);
        nrow = coarser(nrow);
        total += 17.0 * 8.0 * double(ncol + 4) * double(nrow + 4);
    }
    const double h = 2.0 * double(std::min(ncol, nrow)) + 2.0;
    return total + 8.0 * double(ncol * nrow) * (2.0 * h + 1.0);
}

namespace {

/// The finest lattice's rows as the Galerkin product reads them: whether
/// node n is an unknown, the 5 x 5 weights of node (i, j), and the nonzero
/// ones where nodes share them.
struct FinestRows {
    const EnergyOperator& op;
    bool live(std::size_t n) const { return op.free()[n] != 0; }
    /// Whether every weight is a multiple of 1/4 below 2^6 (no pick's term
    /// enters any row), and whether node (i, j)'s row is the core's
    /// constant stencil.
    bool exact() const { return !op.has_pick_terms(); }
    bool regular(std::size_t i, std::size_t j) const { return op.regular(i, j); }
    Stencil at(std::size_t i, std::size_t j) const { return op.stencil(i, j); }
    /// f(di, dj, w) for the weights of node (i, j)'s row that are not 0,
    /// row by row.
    template <class F>
    void each_tap(std::size_t i, std::size_t j, F&& f) const {
        Taps computed;
        const Taps* shared = op.shared_taps(i, j);
        if (!shared) computed = Taps(at(i, j));
        const Taps& own = shared ? *shared : computed;
        for (int t = 0; t < own.count; ++t) f(own.di[t], own.dj[t], own.w[t]);
    }
};

/// A coarse lattice's stored rows, each weight read where it is kept.
struct StoredRows {
    const Level& level;
    bool live(std::size_t n) const { return level.inv_diag[n] != 0.0; }
    bool exact() const { return false; }
    bool regular(std::size_t, std::size_t) const { return false; }
    template <class F>
    void each_tap(std::size_t i, std::size_t j, F&& f) const {
        const std::size_t n = level.lay.at(i, j), size = level.lay.size();
        for (int k = 0; k < 25; ++k) {
            const std::size_t at = k >= 12 ? std::size_t(k - 12) * size + n
                                           : std::size_t(12 - k) * size + n + std::size_t(row_offset(level.lay, k));
            const double w = level.rows[at];
            if (w != 0.0) f(k / 5 - 2, k % 5 - 2, w);
        }
    }
    Stencil at(std::size_t i, std::size_t j) const {
        Stencil w;
        const std::size_t n = level.lay.at(i, j), size = level.lay.size();
        for (int k = 12; k < 25; ++k) {
            w[k / 5][k % 5] = level.rows[std::size_t(k - 12) * size + n];
            const std::size_t back = n - std::size_t(row_offset(level.lay, k));
            w[(24 - k) / 5][(24 - k) % 5] = level.rows[std::size_t(k - 12) * size + back];
        }
        return w;
    }
};

/// The coarse lattice's rows P' A P from the fine lattice's `rows` through
/// the transfers, coarse node by coarse node: each gathers, from the fine
/// unknowns it interpolates to, their rows' weights on unknowns carried
/// back through the transfer. Only the weights the coarse layout keeps
/// (the diagonal and those ahead) are stored; a coarse node all of whose
/// fine nodes are held has no row. A fine node's weight on a held node, and
/// the second coarse node of a fine node that one coarse node gives all,
/// enter as products with 0 rather than as tests: the sums of the others
/// are the same.
///
/// Where every weight is a multiple of 1/4 below 2^6, each product with the
/// transfers' weights (1, 1/2, 1/4 and their products) is a multiple of
/// 2^-6 below 2^6, and a coarse row sums fewer than 2^10 of them: every sum
/// is exact, whatever the order of its terms. There a fine unknown whose
/// row is the core's constant stencil and all of whose neighbours are
/// unknowns adds the same weights to each coarse node it interpolates to,
/// given its place beside it (one of 3 x 3), and they are made once.
template <class Rows>
void galerkin(parallel::Team& team, const Rows& fine, const Padded& flay, const AxisTransfer& tx,
              const AxisTransfer& ty, Level& coarse) {
    const Padded& lay = coarse.lay;
    const std::size_t size = lay.size();
    coarse.rows.assign(13 * size, 0.0);
    coarse.inv_diag.assign(size, 0.0);
    // 1 at a fine unknown, 0 elsewhere (the padding included).
    std::vector<double> live(flay.size(), 0.0);
    for_each_run(team, flay, Chunks(flay), [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
        for (std::size_t j = j0; j < j1; ++j) live[flay.at(i, j)] = fine.live(flay.at(i, j)) ? 1.0 : 0.0;
    });
    const bool blocks = fine.exact() && tx.coarse && ty.coarse;
    // Per fine node: whether it adds a block; the blocks, by the fine
    // node's place (di, dj) beside the coarse node at 3 (di + 1) + dj + 1.
    std::vector<std::uint8_t> plain;
    double block[9][5][5] = {};
    if (blocks) {
        const Taps inner(inner_stencil());
        plain.assign(flay.size(), 0);
        for_each_run(team, flay, Chunks(flay), [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
            for (std::size_t j = j0; j < j1; ++j) {
                const std::size_t f = flay.at(i, j);
                bool all = live[f] != 0.0 && fine.regular(i, j);
                for (int t = 0; all && t < inner.count; ++t)
                    all = live[f + std::size_t(flay.offset(inner.di[t], inner.dj[t]))] != 0.0;
                plain[f] = all ? 1 : 0;
            }
        });
        // Along a coarsened axis a fine node e from the coarse one's own
        // goes to coarse node e / 2 when e is even, half to each side's
        // otherwise; the coarse node takes its own fine node whole and
        // half of each one beside it.
        const auto spread = [](int e) {
            const int lo = e >= 0 ? e / 2 : -((1 - e) / 2);
            if (e % 2 == 0) return std::array<std::pair<int, double>, 2>{{{lo, 1.0}, {lo, 0.0}}};
            return std::array<std::pair<int, double>, 2>{{{lo, 0.5}, {lo + 1, 0.5}}};
        };
        for (int di = -1; di <= 1; ++di)
            for (int dj = -1; dj <= 1; ++dj) {
                const double p = (di == 0 ? 1.0 : 0.5) * (dj == 0 ? 1.0 : 0.5);
                auto& acc = block[3 * (di + 1) + dj + 1];
                for (int t = 0; t < inner.count; ++t) {
                    const auto xs = spread(di + inner.di[t]), ys = spread(dj + inner.dj[t]);
                    for (const auto& [ox, wx] : xs)
                        for (const auto& [oy, wy] : ys)
                            if (wx != 0.0 && wy != 0.0) acc[2 + ox][2 + oy] += p * inner.w[t] * wx * wy;
                }
            }
    }
    // A coarse node's row costs some thousand operations: small chunks.
    Chunks chunks(lay);
    chunks.size = std::min<std::size_t>(chunks.size, 1024);
    for_each_run(team, lay, chunks, [&](std::size_t, std::size_t ci, std::size_t j0, std::size_t j1) {
        for (std::size_t cj = j0; cj < j1; ++cj) {
            double acc[5][5] = {};
            for (int a = 0; a < tx.count[ci]; ++a)
                for (int b = 0; b < ty.count[cj]; ++b) {
                    const std::size_t fi = tx.fine[ci][a], fj = ty.fine[cj][b];
                    const std::size_t f = flay.at(fi, fj);
                    if (live[f] == 0.0) continue;
                    if (blocks && plain[f]) {
                        const auto& add = block[3 * (fi + 1 - 2 * ci) + fj + 1 - 2 * cj];
                        for (int u = 0; u < 5; ++u)
                            for (int v = 0; v < 5; ++v) acc[u][v] += add[u][v];
                        continue;
                    }
                    const double p = tx.fine_w[ci][a] * ty.fine_w[cj][b];
                    fine.each_tap(fi, fj, [&](int di, int dj, double w) {
                        // A weight that is not 0 lies on a node of the lattice.
                        const std::size_t gi = fi + std::size_t(di), gj = fj + std::size_t(dj);
                        const double pa = p * w * live[f + std::size_t(flay.offset(di, dj))];
                        // Products that are 0 (a held node, the second
                        // coarse node of a fine node one coarse node gives
                        // all) are left out: adding 0 changes no sum.
                        if (pa == 0.0) return;
                        const auto& ci2 = tx.c[gi];
                        const auto& cj2 = ty.c[gj];
                        const auto& wi = tx.w[gi];
                        const auto& wj = ty.w[gj];
                        const std::size_t oi0 = 2 + ci2[0] - ci, oi1 = 2 + ci2[1] - ci;
                        const std::size_t oj0 = 2 + cj2[0] - cj, oj1 = 2 + cj2[1] - cj;
                        const double a0 = pa * wi[0];
                        acc[oi0][oj0] += a0 * wj[0];
                        if (wj[1] != 0.0) acc[oi0][oj1] += a0 * wj[1];
                        if (wi[1] == 0.0) return;
                        const double a1 = pa * wi[1];
                        acc[oi1][oj0] += a1 * wj[0];
                        if (wj[1] != 0.0) acc[oi1][oj1] += a1 * wj[1];
                    });
                }
            if (!(acc[2][2] > 0.0)) continue;
            const std::size_t n = lay.at(ci, cj);
            for (int k = 12; k < 25; ++k) coarse.rows[std::size_t(k - 12) * size + n] = acc[k / 5][k % 5];
            coarse.inv_diag[n] = 1.0 / acc[2][2];
        }
    });
}

/// Largest row sum of |weight| over the square root of the two diagonals
/// among the unknowns: an upper bound of the eigenvalues of the diagonally
/// scaled operator.
double gershgorin(const Level& level) {
    // Row sums of |weights| scaled on both sides by the square roots of the
    // diagonals, which bound the same eigenvalues more tightly where the
    // diagonals of neighbours differ (the picks' terms).
    double most = 0.0;
    const std::size_t size = level.lay.size();
    for (std::size_t i = 0; i < level.lay.ncol; ++i)
        for (std::size_t j = 0; j < level.lay.nrow; ++j) {
            const std::size_t n = level.lay.at(i, j);
            if (level.inv_diag[n] == 0.0) continue;
            double sum = 1.0;
            const double own = std::sqrt(level.inv_diag[n]);
            for (int k = 13; k < 25; ++k) {
                const std::size_t ahead = n + std::size_t(row_offset(level.lay, k));
                const std::size_t back = n - std::size_t(row_offset(level.lay, k));
                sum += std::fabs(level.rows[std::size_t(k - 12) * size + n]) * own * std::sqrt(level.inv_diag[ahead]) +
                       std::fabs(level.rows[std::size_t(k - 12) * size + back]) * own * std::sqrt(level.inv_diag[back]);
            }
            most = std::max(most, sum);
        }
    return most;
}

/// The band factors of a lattice's system, its unknowns numbered across
/// the shorter side first. False when they cannot be made.
template <class Rows>
bool factor_band(const Rows& rows, Level& level) {
    const Padded& lay = level.lay;
    std::vector<std::int64_t> band_row(lay.size(), -1);
    level.band_node.clear();
    const bool across_rows = lay.nrow <= lay.ncol;  // j fastest
    const std::size_t outer = across_rows ? lay.ncol : lay.nrow, inner = across_rows ? lay.nrow : lay.ncol;
    for (std::size_t a = 0; a < outer; ++a)
        for (std::size_t b = 0; b < inner; ++b) {
            const std::size_t n = across_rows ? lay.at(a, b) : lay.at(b, a);
            if (!rows.live(n)) continue;
            band_row[n] = std::int64_t(level.band_node.size());
            level.band_node.push_back(n);
        }
    std::vector<SparseEntry> entries;
    entries.reserve(level.band_node.size() * 13);
    std::size_t h = 0;
    double largest_diagonal = 0.0;
    for (std::size_t r = 0; r < level.band_node.size(); ++r) {
        const std::size_t n = level.band_node[r];
        const std::size_t i = n / lay.stride - 2, j = n % lay.stride - 2;
        const Stencil w = rows.at(i, j);
        largest_diagonal = std::max(largest_diagonal, w[2][2]);
        for (int di = -2; di <= 2; ++di)
            for (int dj = -2; dj <= 2; ++dj) {
                const double v = w[2 + di][2 + dj];
                if (v == 0.0) continue;
                const std::int64_t c = band_row[n + std::size_t(lay.offset(di, dj))];
                if (c < 0) continue;
                entries.push_back({std::uint32_t(r), std::uint32_t(c), v});
                h = std::max<std::size_t>(h, std::size_t(std::llabs(std::int64_t(r) - c)));
            }
    }
    // The system is positive definite; should rounding leave a pivot below
    // the factorisation's threshold, a tiny shift of the diagonal keeps the
    // factors a fine preconditioner.
    const std::size_t m = level.band_node.size();
    level.band = BandLu::assemble_and_factor(entries, m, h, 0.0);
    if (!level.band) level.band = BandLu::assemble_and_factor(entries, m, h, 1e-9 * largest_diagonal);
    level.band_rhs.assign(m, 0.0);
    level.band_sol.assign(m, 0.0);
    return level.band.has_value();
}

void make_work(Level& level, bool finest) {
    const std::size_t size = level.lay.size();
    level.chunks = Chunks(level.lay);
    level.d.assign(size, 0.0);
    if (!finest) {
        level.x.assign(size, 0.0);
        level.b.assign(size, 0.0);
    }
}

}  // namespace

std::optional<Multigrid> Multigrid::build(parallel::Team& team, const EnergyOperator& op, Coarsest stop) {
    Multigrid mg(op);
    auto finest = std::make_unique<Level>();
    finest->lay = op.layout();
    std::size_t live = op.free_count();
    const double lambda = op.scaled_bound();
    finest->lambda = lambda;
    mg.levels_.push_back(std::move(finest));

    // Coarsen while a lattice's band would cost more than a few cycles.
    for (;;) {
        Level& fine = *mg.levels_.back();
        const bool top = mg.levels_.size() == 1;
        if (!top) {
            live = 0;
            for (const double v : fine.inv_diag) live += v != 0.0;
        }
        const bool small = band_work(live, fine.lay.ncol, fine.lay.nrow) <= (top ? stop.finest_work : stop.coarse_work);
        if (small || !coarsens(fine.lay)) {
            const bool ok = top ? factor_band(FinestRows{op}, fine) : factor_band(StoredRows{fine}, fine);
            if (!ok) return std::nullopt;
            if (!top) narrow_rows(fine);
            make_work(fine, top);
            break;
        }
        fine.tx = transfer(fine.lay.ncol);
        fine.ty = transfer(fine.lay.nrow);
        auto coarse = std::make_unique<Level>();
        coarse->lay = Padded(fine.tx.m, fine.ty.m);
        if (top)
            galerkin(team, FinestRows{op}, fine.lay, fine.tx, fine.ty, *coarse);
        else
            galerkin(team, StoredRows{fine}, fine.lay, fine.tx, fine.ty, *coarse);
        coarse->lambda = gershgorin(*coarse);
        // The fine lattice's weights have given the coarse one's.
        if (!top) narrow_rows(fine);
        make_work(fine, top);
        mg.levels_.push_back(std::move(coarse));
    }
    mg.parts_.assign(op.chunks().count(), 0.0);
    return mg;
}

namespace {

/// Sum over the fine nodes that coarse node c gathers from along an axis:
/// weight times col[fine node], in order.
inline double gather(const AxisTransfer& t, const double* col, std::size_t c) {
    double sum = 0.0;
    for (int q = 0; q < t.count[c]; ++q) sum += t.fine_w[c][q] * col[t.fine[c][q]];
    return sum;
}

/// cb = P' res at the coarse lattice's unknowns (0 at the others): each
/// coarse column gathers its fine columns, each along the rows first.
void restrict_to(parallel::Team& team, const Level& L, const Level& C, const double* res, double* cb) {
    const AxisTransfer& tx = L.tx;
    const AxisTransfer& ty = L.ty;
    for_each_run(team, C.lay, C.chunks, [&](std::size_t, std::size_t ci, std::size_t j0, std::size_t j1) {
        double* out = cb + C.lay.at(ci, 0);
        std::fill(out + j0, out + j1, 0.0);
        const std::size_t lo = std::clamp(ty.regular_lo, j0, j1), hi = std::clamp(ty.regular_hi, lo, j1);
        for (int a = 0; a < tx.count[ci]; ++a) {
            const double wx = tx.fine_w[ci][a];
            const double* col = res + L.lay.at(tx.fine[ci][a], 0);
            for (std::size_t cj = j0; cj < lo; ++cj) out[cj] += wx * gather(ty, col, cj);
            if (ty.coarse) {
                // Four coarse nodes at a time from the fine nodes 2 cj - 1
                // to 2 cj + 7 (the last read and left, at worst in the
                // padding of the next column).
                typedef long long Lanes __attribute__((vector_size(4 * sizeof(long long))));
                std::size_t cj = lo;
                for (; cj + 4 <= hi; cj += 4) {
                    Quad a, b, e, f, o;
                    load(a, col + 2 * cj - 1), load(b, col + 2 * cj + 3);
                    load(e, col + 2 * cj + 1), load(f, col + 2 * cj + 5);
                    const Quad left = __builtin_shuffle(a, b, Lanes{0, 2, 4, 6});
                    const Quad own = __builtin_shuffle(a, b, Lanes{1, 3, 5, 7});
                    const Quad right = __builtin_shuffle(e, f, Lanes{0, 2, 4, 6});
                    load(o, out + cj);
                    store(out + cj, o + wx * ((0.5 * left + own) + 0.5 * right));
                }
                for (; cj < hi; ++cj)
                    out[cj] += wx * ((0.5 * col[2 * cj - 1] + col[2 * cj]) + 0.5 * col[2 * cj + 1]);
            } else {
                for (std::size_t cj = lo; cj < hi; ++cj) out[cj] += wx * col[cj];
            }
            for (std::size_t cj = hi; cj < j1; ++cj) out[cj] += wx * gather(ty, col, cj);
        }
        const double* inv = C.inv_diag.data() + C.lay.at(ci, 0);
        for (std::size_t cj = j0; cj < j1; ++cj)
            if (inv[cj] == 0.0) out[cj] = 0.0;
    });
}

/// x += P cx at the fine lattice's unknowns (`live`): each fine column
/// blends its coarse columns, then interpolates along the rows.
template <class Live>
void interpolate(parallel::Team& team, const Level& L, const Chunks& chunks, const Level& C, const double* cx,
                 double* x, Live&& live) {
    const AxisTransfer& tx = L.tx;
    const AxisTransfer& ty = L.ty;
    for_each_run(team, L.lay, chunks, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
        const double* c0 = cx + C.lay.at(tx.c[i][0], 0);
        const double* c1 = cx + C.lay.at(tx.c[i][1], 0);
        const double w0 = tx.w[i][0], w1 = tx.w[i][1];
        auto col = [&](std::size_t c) { return w1 == 0.0 ? w0 * c0[c] : w0 * c0[c] + w1 * c1[c]; };
        const std::size_t n0 = L.lay.at(i, 0);
        auto general = [&](std::size_t j) {
            if (!live(n0 + j)) return;
            double v = 0.0;
            for (int q = 0; q < 2; ++q)
                if (const double wj = ty.w[j][q]; wj != 0.0) v += wj * col(ty.c[j][q]);
            x[n0 + j] += v;
        };
        // The fine nodes between the regular coarse ones: 2c takes c, 2c + 1
        // half of c and half of c + 1.
        const std::size_t lo = ty.coarse ? std::clamp(2 * ty.regular_lo, j0, j1) : std::clamp(ty.regular_lo, j0, j1);
        const std::size_t hi = ty.coarse ? std::clamp(2 * ty.regular_hi - 1, lo, j1) : std::clamp(ty.regular_hi, lo, j1);
        std::size_t j = j0;
        for (; j < lo; ++j) general(j);
        if (ty.coarse) {
            // Each coarse value taken once for the two fine nodes that use it.
            if (j < hi && j % 2 == 1) {
                const double v = 0.5 * col(j / 2) + 0.5 * col(j / 2 + 1);
                if (live(n0 + j)) x[n0 + j] += v;
                ++j;
            }
            double here = j < hi ? col(j / 2) : 0.0;
            for (; j + 1 < hi; j += 2) {
                const double next = col(j / 2 + 1);
                if (live(n0 + j)) x[n0 + j] += here;
                const double v = 0.5 * here + 0.5 * next;
                if (live(n0 + j + 1)) x[n0 + j + 1] += v;
                here = next;
            }
            if (j < hi) {
                if (live(n0 + j)) x[n0 + j] += here;
                ++j;
            }
        } else {
            for (; j < hi; ++j)
                if (live(n0 + j)) x[n0 + j] += col(j);
        }
        for (; j < j1; ++j) general(j);
    });
}

}  // namespace

template <class Out>
void Multigrid::rows(parallel::Team& team, std::size_t k, const double* x, Out&& out) const {
    if (k == 0) return op_->rows(team, x, out);
    const Level& L = *levels_[k];
    const std::size_t size = L.lay.size();
    for_each_run(team, L.lay, L.chunks, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        constexpr std::size_t kBlock = 256;
        double v[kBlock];
        for (std::size_t b0 = j0; b0 < j1; b0 += kBlock) {
            const std::size_t len = std::min(kBlock, j1 - b0), n0 = L.lay.at(i, b0);
            // Each weight ahead serves its node and, read back, the node at
            // the opposite offset; the weights in floats where they hold
            // them exactly.
            if (!L.narrow.empty())
                stored_rows(stored_row(L.lay, L.narrow.data() + n0, size), x + n0, len, v);
            else
                stored_rows(stored_row(L.lay, L.rows.data() + n0, size), x + n0, len, v);
            for (std::size_t t = 0; t < len; ++t)
                if (const double inv = L.inv_diag[n0 + t]; inv != 0.0) out(c, n0 + t, v[t], inv);
        }
    });
}

template <class One, class Four>
void Multigrid::rows_by_fours(parallel::Team& team, std::size_t k, const double* x, One&& one, Four&& four) const {
    rows(team, k, x,
         Overload{one, [&](std::size_t c, std::size_t n0, std::size_t len, const double* v, double inv,
                           const std::uint8_t* f) {
                      by_fours(
                          len, f, [&](std::size_t t) { four(c, n0, v, inv, t); },
                          [&](std::size_t t) { one(c, n0 + t, v[t], inv); });
                  }});
}

template <class F>
void Multigrid::each_unknown(parallel::Team& team, std::size_t k, F&& f) const {
    if (k == 0) return op_->each_free(team, f);
    const Level& L = *levels_[k];
    for_each_run(team, L.lay, L.chunks, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        const std::size_t n0 = L.lay.at(i, 0);
        for (std::size_t j = j0; j < j1; ++j)
            if (const double inv = L.inv_diag[n0 + j]; inv != 0.0) f(c, n0 + j, inv);
    });
}

void Multigrid::smooth(parallel::Team& team, std::size_t k, const double* b, double* x, bool from_zero,
                       double* dot) const {
    const Level& L = *levels_[k];
    // Two steps of Chebyshev's recurrence on [lambda / kSmoothedRange,
    // lambda], with d = D^-1 (b - A x) / theta the first step's move:
    //   x1 = x + d, r1 = theta d - D^-1 A d, x2 = x1 + cd d + cr r1,
    // so x2 = x + (1 + cd + cr theta) d - cr D^-1 A d, and neither the
    // residual nor the second move needs keeping.
    const double lo = L.lambda / kSmoothedRange;
    const double theta = 0.5 * (L.lambda + lo), delta = 0.5 * (L.lambda - lo), sigma = theta / delta;
    const double rho0 = 1.0 / sigma, rho1 = 1.0 / (2.0 * sigma - rho0);
    const double cd = rho1 * rho0, cr = 2.0 * rho1 / delta;
    const double keep = 1.0 + cd + cr * theta, first = 1.0 / theta;
    double* d = L.d.data();
    // Each pass node by node, and four nodes at a time where the rows come
    // a run at once (the same operations on each).
    if (from_zero) {
        const auto start = [&](std::size_t, std::size_t n, double inv) { d[n] = first * (inv * b[n]); };
        each_unknown(team, k,
                     Overload{start, [&](std::size_t c, std::size_t n0, std::size_t len, double inv,
                                         const std::uint8_t* f) {
                                  by_fours(
                                      len, f,
                                      [&](std::size_t t) {
                                          Quad bv;
                                          load(bv, b + n0 + t);
                                          store(d + n0 + t, first * (inv * bv));
                                      },
                                      [&](std::size_t t) { start(c, n0 + t, inv); });
                              }});
        const auto step = [&](std::size_t, std::size_t n, double ad, double inv) {
            x[n] = keep * d[n] - cr * (inv * ad);
        };
        rows_by_fours(team, k, d, step, [&](std::size_t, std::size_t n0, const double* v, double inv, std::size_t t) {
            Quad dv, av;
            load(dv, d + n0 + t), load(av, v + t);
            store(x + n0 + t, keep * dv - cr * (inv * av));
        });
        return;
    }
    const auto move = [&](std::size_t, std::size_t n, double ax, double inv) { d[n] = first * (inv * (b[n] - ax)); };
    rows_by_fours(team, k, x, move, [&](std::size_t, std::size_t n0, const double* v, double inv, std::size_t t) {
        Quad bv, av;
        load(bv, b + n0 + t), load(av, v + t);
        store(d + n0 + t, first * (inv * (bv - av)));
    });
    const auto step = [&](std::size_t, std::size_t n, double ad, double inv) { x[n] += keep * d[n] - cr * (inv * ad); };
    const auto steps = [&](std::size_t, std::size_t n0, const double* v, double inv, std::size_t t) {
        Quad xv, dv, av;
        load(xv, x + n0 + t), load(dv, d + n0 + t), load(av, v + t);
        store(x + n0 + t, xv + (keep * dv - cr * (inv * av)));
    };
    if (dot) {
        // The cycle's last pass: b . x chunk by chunk as x is written.
        std::fill(parts_.begin(), parts_.end(), 0.0);
        const auto last = [&](std::size_t c, std::size_t n, double ad, double inv) {
            step(c, n, ad, inv);
            parts_[c] += b[n] * x[n];
        };
        rows_by_fours(team, k, d, last, [&](std::size_t c, std::size_t n0, const double* v, double inv, std::size_t t) {
            steps(c, n0, v, inv, t);
            for (std::size_t n = n0 + t; n < n0 + t + 4; ++n) parts_[c] += b[n] * x[n];
        });
        double sum = 0.0;
        for (const double p : parts_) sum += p;
        *dot = sum;
        return;
    }
    rows_by_fours(team, k, d, step, steps);
}

void Multigrid::cycle(parallel::Team& team, std::size_t k, const double* b, double* x, double* dot) const {
    const Level& L = *levels_[k];
    if (L.band) {
        const std::size_t m = L.band_node.size();
        for (std::size_t r = 0; r < m; ++r) L.band_rhs[r] = b[L.band_node[r]];
        L.band->solve(L.band_rhs, L.band_sol);
        for (std::size_t r = 0; r < m; ++r) x[L.band_node[r]] = L.band_sol[r];
        if (dot) *dot = mincurv::dot(team, L.lay, k == 0 ? op_->chunks() : L.chunks, b, x);
        return;
    }
    smooth(team, k, b, x, true, nullptr);
    // The residual, restricted to the coarser lattice.
    double* res = L.d.data();
    const auto miss = [&](std::size_t, std::size_t n, double ax, double) { res[n] = b[n] - ax; };
    rows_by_fours(team, k, x, miss, [&](std::size_t, std::size_t n0, const double* v, double, std::size_t t) {
        Quad bv, av;
        load(bv, b + n0 + t), load(av, v + t);
        store(res + n0 + t, bv - av);
    });
    const Level& C = *levels_[k + 1];
    restrict_to(team, L, C, res, C.b.data());
    cycle(team, k + 1, C.b.data(), C.x.data(), nullptr);
    // The coarse correction, interpolated back.
    if (k == 0) {
        const std::uint8_t* f = op_->free().data();
        interpolate(team, L, op_->chunks(), C, C.x.data(), x, [f](std::size_t n) { return f[n] != 0; });
    } else {
        const double* inv = L.inv_diag.data();
        interpolate(team, L, L.chunks, C, C.x.data(), x, [inv](std::size_t n) { return inv[n] != 0.0; });
    }
    smooth(team, k, b, x, false, dot);
}

double Multigrid::apply(parallel::Team& team, const double* r, double* z) const {
    double rz = 0.0;
    cycle(team, 0, r, z, &rz);
    return rz;
}

double dot(parallel::Team& team, const Padded& lay, const Chunks& chunks, const double* a, const double* b) {
    std::vector<double> part(chunks.count(), 0.0);
    // Each chunk sums its runs in four interleaved sums, then adds its
    // runs in order; the chunks' sums are added in order.
    for_each_run(team, lay, chunks, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        const std::size_t n0 = lay.at(i, 0);
        double s[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t j = j0;
        for (; j + 4 <= j1; j += 4)
            for (int q = 0; q < 4; ++q) s[q] += a[n0 + j + q] * b[n0 + j + q];
        for (; j < j1; ++j) s[0] += a[n0 + j] * b[n0 + j];
        part[c] += (s[0] + s[1]) + (s[2] + s[3]);
    });
    double sum = 0.0;
    for (const double p : part) sum += p;
    return sum;
}

double largest(parallel::Team& team, const Padded& lay, const Chunks& chunks, const double* a) {
    std::vector<double> part(chunks.count(), 0.0);
    for_each_run(team, lay, chunks, [&](std::size_t c, std::size_t i, std::size_t j0, std::size_t j1) {
        const std::size_t n0 = lay.at(i, 0);
        double m = part[c];
        for (std::size_t j = j0; j < j1; ++j) m = std::max(m, std::fabs(a[n0 + j]));
        part[c] = m;
    });
    double m = 0.0;
    for (const double p : part) m = std::max(m, p);
    return m;
}

CgRun conjugate_gradients(parallel::Team& team, const EnergyOperator& op, const Multigrid& mg, const double* b,
                          double* x, double tolerance, int most, std::array<double*, 4> work, double floor) {
    double* r = work[0];
    double* z = work[1];
    double* p = work[2];
    double* q = work[3];
    std::vector<double> parts(op.chunks().count(), 0.0);
    auto sum_parts = [&] {
        double sum = 0.0;
        for (double& v : parts) sum += std::exchange(v, 0.0);
        return sum;
    };
    op.each_free(team, [&](std::size_t, std::size_t n, double) {
        x[n] = 0.0;
        r[n] = b[n];
    });
    CgRun run;
    double rz = mg.apply(team, r, z);
    run.first = rz;
    if (!(rz > 0.0)) {
        run.converged = rz == 0.0;
        return run;
    }
    const double stop = std::max(tolerance * tolerance * rz, floor);
    op.each_free(team, [&](std::size_t, std::size_t n, double) { p[n] = z[n]; });
    while (run.iterations < most) {
        // q = A p, and p . q as it is written.
        const auto product = [&](std::size_t c, std::size_t n, double v, double) {
            q[n] = v;
            parts[c] += p[n] * v;
        };
        op.rows(team, p,
                Overload{product, [&](std::size_t c, std::size_t n0, std::size_t len, const double* v, double inv,
                                      const std::uint8_t* f) {
                             for (std::size_t t = 0; t < len; ++t)
                                 if (f[t]) product(c, n0 + t, v[t], inv);
                         }});
        const double pq = sum_parts();
        if (!(pq > 0.0) || !std::isfinite(pq)) break;
        const double alpha = rz / pq;
        const auto advance = [&](std::size_t, std::size_t n, double) {
            x[n] += alpha * p[n];
            r[n] -= alpha * q[n];
        };
        op.each_free(team, Overload{advance, [&](std::size_t c, std::size_t n0, std::size_t len, double inv,
                                                 const std::uint8_t* f) {
                                        by_fours(
                                            len, f,
                                            [&](std::size_t t) {
                                                Quad xv, pv, rv, qv;
                                                load(xv, x + n0 + t), load(pv, p + n0 + t);
                                                load(rv, r + n0 + t), load(qv, q + n0 + t);
                                                store(x + n0 + t, xv + alpha * pv);
                                                store(r + n0 + t, rv - alpha * qv);
                                            },
                                            [&](std::size_t t) { advance(c, n0 + t, inv); });
                                    }});
        ++run.iterations;
        const double next = mg.apply(team, r, z);
        if (!std::isfinite(next)) break;
        if (next <= stop) {
            run.converged = true;
            break;
        }
        const double beta = next / rz;
        rz = next;
        const auto turn = [&](std::size_t, std::size_t n, double) { p[n] = z[n] + beta * p[n]; };
        op.each_free(team, Overload{turn, [&](std::size_t c, std::size_t n0, std::size_t len, double inv,
                                              const std::uint8_t* f) {
                                        by_fours(
                                            len, f,
                                            [&](std::size_t t) {
                                                Quad zv, pv;
                                                load(zv, z + n0 + t), load(pv, p + n0 + t);
                                                store(p + n0 + t, zv + beta * pv);
                                            },
                                            [&](std::size_t t) { turn(c, n0 + t, inv); });
                                    }});
    }
    return run;
}

}  // namespace vz::gridding::mincurv
