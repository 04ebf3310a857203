// The minimum-curvature solver: its operator against the energy it is the
// gradient of (plate, tension over a core, picks between nodes), the plane
// it keeps, the multigrid hierarchy against the products it stands for, and
// the surfaces it gives: picks where they lie, picks beyond the lattice,
// edges that keep the flanks' slope.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"
#include "gridding/mincurv/double_double.hpp"
#include "gridding/mincurv/energy.hpp"
#include "gridding/mincurv/multigrid.hpp"
#include "gridding/mincurv/operator.hpp"
#include "gridding/mincurv/plane.hpp"
#include "parallel/team.hpp"
#include "thread_count_util.hpp"

namespace vz::gridding {
namespace {

using mincurv::EnergyOperator;
using mincurv::Multigrid;
using mincurv::Padded;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Lattice unit(std::uint64_t ncol, std::uint64_t nrow) { return {0, 0, 1, 1, ncol, nrow, 0.0, false}; }

/// A pick between nodes as the energy takes it: its cell's first corner and
/// its position in the cell.
struct CellPick {
    std::size_t ci, cj;
    double s, t;
};

/// The bilinear weights of a pick on its cell's corners (ci, cj), (ci + 1,
/// cj), (ci, cj + 1), (ci + 1, cj + 1).
std::array<double, 4> weights(const CellPick& p) {
    return {(1 - p.s) * (1 - p.t), p.s * (1 - p.t), (1 - p.s) * p.t, p.s * p.t};
}

/// The energy written out as its sums: 0.75 (second differences along each
/// axis, and twice the cell twists, squared) + 0.25 (first differences with
/// both nodes in the core, squared) + 64 (bilinear reads at the picks,
/// squared), each difference only where its nodes lie inside.
/// z[i * nrow + j].
double energy(const std::vector<double>& z, std::size_t nc, std::size_t nr, mincurv::Core core,
              const std::vector<CellPick>& picks = {}) {
    auto at = [&](std::size_t i, std::size_t j) { return z[i * nr + j]; };
    auto in = [&](std::size_t i, std::size_t j) { return i >= core.i0 && i <= core.i1 && j >= core.j0 && j <= core.j1; };
    double curvature = 0.0, slope = 0.0, misses = 0.0;
    for (std::size_t i = 0; i < nc; ++i)
        for (std::size_t j = 0; j < nr; ++j) {
            if (i + 2 < nc) curvature += std::pow(at(i, j) - 2 * at(i + 1, j) + at(i + 2, j), 2);
            if (j + 2 < nr) curvature += std::pow(at(i, j) - 2 * at(i, j + 1) + at(i, j + 2), 2);
            if (i + 1 < nc && j + 1 < nr)
                curvature += 2 * std::pow(at(i + 1, j + 1) - at(i + 1, j) - at(i, j + 1) + at(i, j), 2);
            if (i + 1 < nc && in(i, j) && in(i + 1, j)) slope += std::pow(at(i + 1, j) - at(i, j), 2);
            if (j + 1 < nr && in(i, j) && in(i, j + 1)) slope += std::pow(at(i, j + 1) - at(i, j), 2);
        }
    for (const CellPick& p : picks) {
        const auto w = weights(p);
        const double read = w[0] * at(p.ci, p.cj) + w[1] * at(p.ci + 1, p.cj) + w[2] * at(p.ci, p.cj + 1) +
                            w[3] * at(p.ci + 1, p.cj + 1);
        misses += read * read;
    }
    return 0.75 * curvature + 0.25 * slope + mincurv::kPickWeight * misses;
}

/// The cell terms of `picks` as the operator takes them.
mincurv::CellTerms cell_terms(std::size_t nc, std::size_t nr, const std::vector<CellPick>& picks) {
    mincurv::CellTerms cells;
    cells.ncol = nc - 1;
    cells.nrow = nr - 1;
    cells.index.assign(cells.ncol * cells.nrow, -1);
    for (const CellPick& p : picks) {
        std::int32_t& e = cells.index[p.ci * cells.nrow + p.cj];
        if (e < 0) {
            e = std::int32_t(cells.m.size());
            cells.m.push_back({});
        }
        const auto w = weights(p);
        for (std::size_t q = 0; q < 4; ++q)
            for (std::size_t r = 0; r < 4; ++r) cells.m[std::size_t(e)][4 * q + r] += mincurv::kPickWeight * (w[q] * w[r]);
    }
    return cells;
}

TEST(Energy, RowsAreHalfTheGradientOfTheEnergy) {
    // J is quadratic, J(z) = z' A z: J(z + e_n) - J(z - e_n) = 4 (A z)_n.
    // Integer values, and picks at quarters of a cell, keep every sum
    // exact, so the rows must match to the bit, on lattices small enough
    // that every node is near an edge and large enough to hold inner nodes,
    // with the tension over the whole lattice or over a core, with picks
    // between nodes (two in one cell) or without.
    struct Case {
        std::size_t nc, nr;
        mincurv::Core core;
        std::vector<CellPick> picks;
    };
    const Case cases[] = {
        {1, 1, {0, 0, 0, 0}, {}},
        {2, 2, {0, 1, 0, 1}, {}},
        {2, 7, {0, 1, 0, 6}, {}},
        {3, 3, {0, 2, 0, 2}, {}},
        {4, 5, {0, 3, 0, 4}, {}},
        {5, 4, {0, 4, 0, 3}, {}},
        {6, 9, {0, 5, 0, 8}, {}},
        {9, 9, {0, 8, 0, 8}, {}},
        {1, 6, {0, 0, 0, 5}, {}},
        {9, 11, {3, 5, 2, 7}, {}},
        {8, 7, {2, 5, 1, 3}, {{0, 0, 0.25, 0.5}, {3, 2, 0.75, 0.25}, {3, 2, 0.5, 0.5}, {6, 5, 0.25, 0.75}}},
        {6, 6, {0, 5, 0, 5}, {{1, 1, 0.5, 0.25}, {4, 0, 0.0, 0.75}}},
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-9, 9);
    for (const Case& c : cases) {
        const std::size_t nc = c.nc, nr = c.nr;
        std::vector<double> z(nc * nr);
        for (double& v : z) v = value(rng);
        std::vector<std::uint8_t> all(nc * nr, 1);
        const EnergyOperator op = c.picks.empty() ? EnergyOperator(nc, nr, all, c.core, {})
                                                 : EnergyOperator(nc, nr, all, c.core, cell_terms(nc, nr, c.picks));
        const Padded& lay = op.layout();
        std::vector<double> x(lay.size(), 0.0), y(lay.size(), 0.0), r(lay.size(), 0.0);
        for (std::size_t i = 0; i < nc; ++i)
            for (std::size_t j = 0; j < nr; ++j) x[lay.at(i, j)] = z[i * nr + j];
        parallel::Team team;
        op.apply(team, x.data(), y.data());
        op.residual(team, nullptr, nullptr, x.data(), r.data(), nullptr);
        for (std::size_t n = 0; n < nc * nr; ++n) {
            std::vector<double> up = z, down = z;
            up[n] += 1;
            down[n] -= 1;
            const double expected = (energy(up, nc, nr, c.core, c.picks) - energy(down, nc, nr, c.core, c.picks)) / 4;
            const std::size_t i = n / nr, j = n % nr;
            EXPECT_EQ(y[lay.at(i, j)], expected) << nc << " x " << nr << " node " << i << "," << j;
            EXPECT_EQ(r[lay.at(i, j)], -expected) << nc << " x " << nr << " node " << i << "," << j;
            // The row the hierarchy reads is the same row.
            const auto w = op.stencil(i, j);
            double sum = 0.0;
            for (int di = -2; di <= 2; ++di)
                for (int dj = -2; dj <= 2; ++dj)
                    if (w[2 + di][2 + dj] != 0.0) sum += w[2 + di][2 + dj] * x[lay.at(i, j) + std::size_t(lay.offset(di, dj))];
            EXPECT_EQ(sum, expected) << nc << " x " << nr << " node " << i << "," << j;
        }
    }
    // The inner stencil: 16 z - 6.25 E + 1.5 D + 0.75 F; outside the core
    // the plate's, 15 z - 6 E + 1.5 D + 0.75 F.
    std::vector<std::uint8_t> all(15 * 15, 1);
    const EnergyOperator op(15, 15, all, {5, 9, 5, 9}, {});
    const auto w = op.stencil(7, 7);
    EXPECT_EQ(w[2][2], 16.0);
    EXPECT_EQ(w[1][2], -6.25);
    EXPECT_EQ(w[3][3], 1.5);
    EXPECT_EQ(w[2][0], 0.75);
    EXPECT_EQ(w[0][0], 0.0);
    EXPECT_TRUE(op.regular(7, 7));
    const auto p = op.stencil(2, 2);
    EXPECT_EQ(p[2][2], 15.0);
    EXPECT_EQ(p[1][2], -6.0);
    EXPECT_EQ(p[3][3], 1.5);
    EXPECT_EQ(p[2][4], 0.75);
    EXPECT_FALSE(op.regular(2, 2));
}

TEST(Energy, HeldNodesDropOut) {
    // Rows only at free nodes; values at held nodes enter the residual (the
    // right-hand side's terms) but never the rows of the free system.
    const std::size_t nc = 6, nr = 5;
    std::vector<std::uint8_t> free(nc * nr, 1);
    free[2 * nr + 2] = 0;
    const EnergyOperator op(nc, nr, free);
    const Padded& lay = op.layout();
    EXPECT_EQ(op.free_count(), nc * nr - 1);
    std::vector<double> x(lay.size(), 0.0), y(lay.size(), -7.0), r(lay.size(), -7.0);
    x[lay.at(2, 2)] = 1.0;  // the held node alone
    parallel::Team team;
    op.residual(team, nullptr, nullptr, x.data(), r.data(), nullptr);
    EXPECT_EQ(r[lay.at(2, 2)], 0.0);
    EXPECT_EQ(r[lay.at(3, 2)], 6.25);  // minus the weight on the held node
    EXPECT_EQ(r[lay.at(4, 2)], -0.75);
    op.apply(team, x.data(), y.data());
    EXPECT_EQ(y[lay.at(2, 2)], -7.0);  // not written
}

TEST(Energy, ResidualIsTheSumToTwiceThePrecision) {
    // Values of 50 significant bits, from 2^30 down to 2^-20: A x needs
    // some 58, more than a double holds. The residual's two parts hold it
    // exactly.
    const std::size_t nc = 7, nr = 6;
    std::vector<std::uint8_t> all(nc * nr, 1);
    const EnergyOperator op(nc, nr, all);
    const Padded& lay = op.layout();
    std::mt19937_64 rng(3);
    std::vector<double> x(lay.size(), 0.0), hi(lay.size()), lo(lay.size());
    std::vector<__int128> scaled(lay.size(), 0);  // x * 2^20
    for (std::size_t i = 0; i < nc; ++i)
        for (std::size_t j = 0; j < nr; ++j) {
            const std::int64_t big = std::int64_t(rng() % 2001) - 1000, small = std::int64_t(rng() % (1 << 20));
            scaled[lay.at(i, j)] = big * (std::int64_t(1) << 40) + small;
            x[lay.at(i, j)] = std::ldexp(double(big), 20) + std::ldexp(double(small), -20);
        }
    parallel::Team team;
    op.residual(team, nullptr, nullptr, x.data(), hi.data(), lo.data());
    int beyond_one_double = 0;
    for (std::size_t i = 0; i < nc; ++i)
        for (std::size_t j = 0; j < nr; ++j) {
            const auto w = op.stencil(i, j);
            __int128 exact = 0;  // -(A x) * 2^22
            for (int di = -2; di <= 2; ++di)
                for (int dj = -2; dj <= 2; ++dj)
                    exact -= __int128(std::llround(4 * w[2 + di][2 + dj])) *
                             scaled[lay.at(i, j) + std::size_t(lay.offset(di, dj))];
            // Both parts are multiples of 2^-22, like every product.
            const std::size_t n = lay.at(i, j);
            const __int128 got = static_cast<__int128>(std::ldexp(hi[n], 22)) + static_cast<__int128>(std::ldexp(lo[n], 22));
            EXPECT_TRUE(got == exact) << i << "," << j;
            beyond_one_double += lo[n] != 0.0;
            EXPECT_EQ(hi[n] + lo[n], hi[n]);  // hi is the rounded sum
        }
    EXPECT_GT(beyond_one_double, int(nc * nr) / 2);
}

TEST(Plane, LeastSquaresWithLeastSlope) {
    using At = std::vector<std::array<double, 2>>;
    struct Case {
        const char* what;
        At at;
        std::vector<double> values;
        double a, b, c;  // value at (5, 5), slopes along i and j
    };
    const Case cases[] = {
        {"one position, two samples' mean", {{3, 4}, {3, 4}}, {2.0, 4.0}, 3.0, 0.0, 0.0},
        {"a row", {{1, 5}, {3, 5}, {9, 5}}, {1.0, 2.0, 5.0}, 3.0, 0.5, 0.0},
        {"a column", {{5, 0}, {5, 8}}, {0.0, 8.0}, 5.0, 0.0, 1.0},
        {"a diagonal", {{0, 0}, {2, 2}, {4, 4}}, {0.0, 4.0, 8.0}, 10.0, 1.0, 1.0},
        {"a line between nodes", {{0.5, 1.25}, {2.5, 2.25}, {6.5, 4.25}}, {0.0, 2.0, 6.0}, 5.1, 0.8, 0.4},
        {"a plane", {{0, 0}, {10, 0}, {0, 10}, {7, 3}}, {1.0, 21.0, -29.0, 6.0}, -4.0, 2.0, -3.0},
        // Within 1e-3 of a cell of a diagonal line: not on it, so a plane
        // through the picks comes back across the line too.
        {"a plane near a line", {{0, 0}, {64, 64 + 0x1p-10}, {32, 32 - 0x1p-11}, {16 + 0x1p-11, 16}},
         {-10.0, 86.0 - 0x1p-11, 38.0 + 0x1p-12, 14.0 + 0x1p-10}, -2.5, 2.0, -0.5},
    };
    for (const Case& c : cases) {
        const auto p = mincurv::fit_plane(c.at, c.values);
        EXPECT_NEAR(p.at(5, 5), c.a, 1e-9) << c.what;
        EXPECT_NEAR(p.at(6, 5) - p.at(5, 5), c.b, 1e-9) << c.what;
        EXPECT_NEAR(p.at(5, 6) - p.at(5, 5), c.c, 1e-9) << c.what;
    }
    // Noisy values at fractional positions: the normal equations hold.
    const At at = {{0, 0.5}, {4.25, 1}, {2, 7.75}, {9, 3}, {6.5, 6}};
    const std::vector<double> v = {1.0, 3.5, -2.0, 7.25, 0.5};
    const auto p = mincurv::fit_plane(at, v);
    double s0 = 0, si = 0, sj = 0;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double e = v[k] - p.at(at[k][0], at[k][1]);
        s0 += e, si += e * at[k][0], sj += e * at[k][1];
    }
    EXPECT_NEAR(s0, 0.0, 1e-12);
    EXPECT_NEAR(si, 0.0, 1e-11);
    EXPECT_NEAR(sj, 0.0, 1e-11);
}

TEST(Plane, ASlopeAcrossAStripIsKeptOnlyAsFarAsItStandsOutOfTheScatter) {
    using At = std::vector<std::array<double, 2>>;
    // Picks a few nodes apart across a strip (i across, j along).
    const At at = {{0.2, 3}, {2.7, 11}, {1.1, 20}, {3.9, 32}, {0.6, 41}, {2.2, 55}, {3.4, 60}, {1.8, 71}};
    struct Case {
        const char* what;
        std::vector<double> values;
        double across;  // the slope across kept; NAN: as fitted
    };
    std::vector<double> plane, scatter, tilted;
    for (const auto& p : at) {
        plane.push_back(5.0 + 3.0 * p[0] - 0.25 * p[1]);
        tilted.push_back(5.0 + 3.0 * p[0] - 0.25 * p[1] + (p[1] == 20 ? 0.01 : 0.0));
    }
    scatter = {12.0, -3.0, 7.5, 1.0, -8.0, 4.0, 9.5, -2.5};
    const Case cases[] = {
        // No residuals: the plane whole.
        {"a plane", plane, NAN},
        // A steep slope across with a little scatter: kept, barely shrunk.
        {"a plane with a little scatter", tilted, NAN},
        // Unrelated values: their slope across lies within two standard
        // errors of none, and goes.
        {"unrelated values", scatter, 0.0},
    };
    for (const Case& c : cases) {
        const auto fitted = mincurv::fit_plane(at, c.values);
        const auto p = mincurv::settle_across(fitted, at, c.values, 0);
        const double across = p.at(6, 5) - p.at(5, 5), was = fitted.at(6, 5) - fitted.at(5, 5);
        if (std::isnan(c.across)) {
            EXPECT_NEAR(across, was, 1e-3 * std::fabs(was)) << c.what;
        } else {
            EXPECT_EQ(across, c.across) << c.what;
            EXPECT_NE(was, 0.0) << c.what;
        }
        // The slope along is the least-squares slope beside the one kept
        // across, and the plane passes through the picks' centroid.
        double s0 = 0, sj = 0;
        for (std::size_t k = 0; k < at.size(); ++k) {
            const double e = c.values[k] - p.at(at[k][0], at[k][1]);
            s0 += e, sj += e * (at[k][1] - p.j0);
        }
        EXPECT_NEAR(s0, 0.0, 1e-11) << c.what;
        EXPECT_NEAR(sj, 0.0, 1e-9) << c.what;
    }
    // A plane holds exactly, bit for bit; three picks tell no scatter.
    const auto exact = mincurv::fit_plane(at, plane);
    const auto kept = mincurv::settle_across(exact, at, plane, 0);
    EXPECT_EQ(kept.b, exact.b);
    EXPECT_EQ(kept.c, exact.c);
    const At three(at.begin(), at.begin() + 3);
    const std::vector<double> few(scatter.begin(), scatter.begin() + 3);
    const auto p3 = mincurv::fit_plane(three, few);
    EXPECT_EQ(mincurv::settle_across(p3, three, few, 0).b, p3.b);
}

/// The weights of a stored coarse row, each read where it is kept.
double coarse_weight(const mincurv::Level& L, std::size_t n, int di, int dj) {
    const int k = (di + 2) * 5 + (dj + 2);
    const std::size_t size = L.lay.size();
    if (k >= 12) return L.weight(std::size_t(k - 12) * size + n);
    return L.weight(std::size_t(24 - k - 12) * size + n + std::size_t(L.lay.offset(di, dj)));
}

/// The free flags of an nc x nr lattice with the nodes k * step held.
std::vector<std::uint8_t> holding_every(std::size_t nc, std::size_t nr, std::size_t step) {
    std::vector<std::uint8_t> free(nc * nr, 1);
    for (std::size_t n = 3; n < free.size(); n += step) free[n] = 0;
    return free;
}

TEST(Energy, RunsOfNodesGiveTheBitsOfNodeByNode) {
    // The operator's rows and its residuals in twice the precision go four
    // nodes at a time along runs of one kind: each node must get the bits
    // of its own sum, term by term in the order of its row (the core's
    // stencil in its fixed grouping), on runs of every length, beside held
    // nodes, and with values so large that a product leaves the range the
    // splitting holds (those nodes go one by one).
    struct Case {
        std::size_t nc, nr, step;
        double scale;
    };
    const Case cases[] = {
        {23, 41, 5, 1.0},      {40, 17, 0, 1.0},        {9, 70, 13, 0x1p-30},
        {30, 30, 9, 0x1p1000}, {12, 33, 0, 0x1p-1000}, {6, 9, 4, 1.0},
    };
    for (const Case& c : cases) {
        const auto free = c.step ? holding_every(c.nc, c.nr, c.step) : std::vector<std::uint8_t>(c.nc * c.nr, 1);
        const EnergyOperator op(c.nc, c.nr, free, {1, c.nc - 2, 2, c.nr - 3}, mincurv::CellTerms{});
        const Padded& lay = op.layout();
        std::mt19937_64 rng(c.nc * 1000 + c.nr);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> x(lay.size(), 0.0), held_too(lay.size(), 0.0), b_hi(lay.size(), 0.0), b_lo(lay.size(), 0.0);
        for (std::size_t i = 0; i < c.nc; ++i)
            for (std::size_t j = 0; j < c.nr; ++j) {
                const std::size_t n = lay.at(i, j);
                held_too[n] = c.scale * u(rng);
                if (free[i * c.nr + j]) x[n] = held_too[n];
                b_hi[n] = c.scale * u(rng);
                b_lo[n] = b_hi[n] * 0x1p-60 * u(rng);
            }
        parallel::Team team;
        std::vector<double> y(lay.size(), 0.0), r(lay.size(), -1.0), r_lo(lay.size(), -1.0), r1(lay.size(), -1.0);
        op.apply(team, x.data(), y.data());
        op.residual(team, b_hi.data(), b_lo.data(), held_too.data(), r.data(), r_lo.data());
        op.residual(team, b_hi.data(), nullptr, held_too.data(), r1.data(), nullptr);
        const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
        const auto s = std::ptrdiff_t(lay.stride);
        for (std::size_t i = 0; i < c.nc; ++i)
            for (std::size_t j = 0; j < c.nr; ++j) {
                const std::size_t n = lay.at(i, j);
                if (!free[i * c.nr + j]) {
                    EXPECT_EQ(bits(r[n]), 0u);
                    EXPECT_EQ(bits(r_lo[n]), 0u);
                    continue;
                }
                const mincurv::Taps taps(op.stencil(i, j));
                double want = 0.0;
                if (op.regular(i, j)) {
                    want = mincurv::detail::inner_row(x.data() + n, s);
                } else {
                    for (int q = 0; q < taps.count; ++q)
                        want += taps.w[q] * x[n + std::size_t(lay.offset(taps.di[q], taps.dj[q]))];
                }
                EXPECT_EQ(bits(y[n]), bits(want)) << c.nc << " x " << c.nr << " at " << i << ", " << j;
                for (const bool low : {true, false}) {
                    AccurateSum sum;
                    sum.add(b_hi[n]);
                    if (low) sum.add(b_lo[n]);
                    for (int q = 0; q < taps.count; ++q)
                        sum.add_product(-taps.w[q], held_too[n + std::size_t(lay.offset(taps.di[q], taps.dj[q]))]);
                    double hi = 0.0, lo = 0.0;
                    sum.pair(hi, lo);
                    if (low) {
                        EXPECT_EQ(bits(r[n]), bits(hi)) << c.nc << " x " << c.nr << " at " << i << ", " << j;
                        EXPECT_EQ(bits(r_lo[n]), bits(lo)) << c.nc << " x " << c.nr << " at " << i << ", " << j;
                    } else {
                        EXPECT_EQ(bits(r1[n]), bits(sum.value())) << c.nc << " x " << c.nr << " at " << i << ", " << j;
                    }
                }
            }
    }
}

TEST(Multigrid, CoarseRowsAreTheGalerkinProduct) {
    // P' A P formed densely from the operator's rows and the transfers,
    // against the rows the hierarchy keeps; lattices of odd and even sizes
    // (an even axis gains a coarse node beyond its end), one too narrow to
    // coarsen across, and one with a core and picks between nodes.
    struct Case {
        std::size_t nc, nr;
        mincurv::Core core;
        std::vector<CellPick> picks;
    };
    const Case cases[] = {
        {11, 9, {0, 10, 0, 8}, {}},
        {10, 12, {0, 9, 0, 11}, {}},
        {2, 14, {0, 1, 0, 13}, {}},
        {7, 8, {0, 6, 0, 7}, {}},
        {12, 11, {3, 8, 4, 6}, {{0, 0, 0.3, 0.6}, {5, 5, 0.9, 0.1}, {5, 5, 0.2, 0.2}, {10, 9, 0.5, 0.5}}},
    };
    const mincurv::Coarsest always{0.0, 0.0};
    for (const Case& k : cases) {
        const std::size_t nc = k.nc, nr = k.nr;
        const auto free = holding_every(nc, nr, 7);
        const EnergyOperator op(nc, nr, free, k.core, k.picks.empty() ? mincurv::CellTerms{} : cell_terms(nc, nr, k.picks));
        parallel::Team team;
        auto mg = Multigrid::build(team, op, always);
        ASSERT_TRUE(mg.has_value());
        ASSERT_GE(mg->depth(), 2u);
        const mincurv::Level& fine = mg->level(0);
        const mincurv::Level& coarse = mg->level(1);
        const std::size_t N = nc * nr, mc = fine.tx.m, mr = fine.ty.m, M = mc * mr;
        // A on the free nodes, P from the transfers with held rows dropped.
        std::vector<double> a(N * N, 0.0), p(N * M, 0.0);
        for (std::size_t i = 0; i < nc; ++i)
            for (std::size_t j = 0; j < nr; ++j) {
                if (!free[i * nr + j]) continue;
                const auto w = op.stencil(i, j);
                for (int di = -2; di <= 2; ++di)
                    for (int dj = -2; dj <= 2; ++dj) {
                        const auto gi = std::ptrdiff_t(i) + di, gj = std::ptrdiff_t(j) + dj;
                        if (gi < 0 || gj < 0 || gi >= std::ptrdiff_t(nc) || gj >= std::ptrdiff_t(nr)) continue;
                        if (free[std::size_t(gi) * nr + std::size_t(gj)])
                            a[(i * nr + j) * N + std::size_t(gi) * nr + std::size_t(gj)] = w[2 + di][2 + dj];
                    }
                for (int q = 0; q < 2; ++q)
                    for (int r = 0; r < 2; ++r)
                        p[(i * nr + j) * M + fine.tx.c[i][q] * mr + fine.ty.c[j][r]] += fine.tx.w[i][q] * fine.ty.w[j][r];
            }
        std::vector<double> ap(N * M, 0.0);
        for (std::size_t f = 0; f < N; ++f)
            for (std::size_t g = 0; g < N; ++g)
                if (a[f * N + g] != 0.0)
                    for (std::size_t c = 0; c < M; ++c) ap[f * M + c] += a[f * N + g] * p[g * M + c];
        double largest = 0.0;
        for (const double v : a) largest = std::max(largest, std::fabs(v));
        for (std::size_t c = 0; c < M; ++c)
            for (std::size_t d = 0; d < M; ++d) {
                double expected = 0.0;
                for (std::size_t f = 0; f < N; ++f) expected += p[f * M + c] * ap[f * M + d];
                const std::size_t ci = c / mr, cj = c % mr, dI = d / mr, dJ = d % mr;
                const auto oi = std::ptrdiff_t(dI) - std::ptrdiff_t(ci), oj = std::ptrdiff_t(dJ) - std::ptrdiff_t(cj);
                if (std::abs(oi) > 2 || std::abs(oj) > 2) {
                    EXPECT_EQ(expected, 0.0) << "beyond the coarse stencil";
                    continue;
                }
                const double got = coarse_weight(coarse, coarse.lay.at(ci, cj), int(oi), int(oj));
                EXPECT_NEAR(got, expected, 1e-13 * largest) << nc << " x " << nr << " row " << c << " col " << d;
            }
    }
}

TEST(Multigrid, CycleIsSymmetricAndPositive) {
    // Conjugate gradients need a symmetric positive definite preconditioner:
    // <M r, s> = <r, M s> and <M r, r> > 0, on a hierarchy of several
    // lattices and on the band factors of one.
    const std::vector<CellPick> picks = {{3, 4, 0.5, 0.25}, {20, 20, 0.1, 0.9}, {20, 20, 0.7, 0.7}, {35, 27, 0.0, 0.5}};
    for (const mincurv::Coarsest stop : {mincurv::Coarsest{0.0, 0.0}, mincurv::Coarsest{}})
    for (const bool with_picks : {false, true}) {
        const std::size_t nc = 37, nr = 29;
        const auto free = holding_every(nc, nr, 11);
        const EnergyOperator op = with_picks ? EnergyOperator(nc, nr, free, {10, 25, 8, 20}, cell_terms(nc, nr, picks))
                                             : EnergyOperator(nc, nr, free);
        parallel::Team team;
        auto mg = Multigrid::build(team, op, stop);
        ASSERT_TRUE(mg.has_value());
        const Padded& lay = op.layout();
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> r(lay.size(), 0.0), s(lay.size(), 0.0), mr(lay.size(), 0.0), ms(lay.size(), 0.0);
        for (std::size_t i = 0; i < nc; ++i)
            for (std::size_t j = 0; j < nr; ++j)
                if (free[i * nr + j]) r[lay.at(i, j)] = u(rng), s[lay.at(i, j)] = u(rng);
        mg->apply(team, r.data(), mr.data());
        mg->apply(team, s.data(), ms.data());
        const double rs = mincurv::dot(team, lay, op.chunks(), mr.data(), s.data());
        const double sr = mincurv::dot(team, lay, op.chunks(), r.data(), ms.data());
        EXPECT_NEAR(rs, sr, 1e-12 * std::fabs(rs)) << mg->depth() << " lattices";
        EXPECT_GT(mincurv::dot(team, lay, op.chunks(), mr.data(), r.data()), 0.0);
    }
}

std::vector<std::array<double, 2>> positions_of(const std::vector<Sample>& s) {
    std::vector<std::array<double, 2>> out;
    for (const Sample& p : s) out.push_back({p[0], p[1]});
    return out;
}

std::vector<double> values_of(const std::vector<Sample>& s) {
    std::vector<double> out;
    for (const Sample& p : s) out.push_back(p[2]);
    return out;
}

TEST(MinCurvatureOperator, FailureTexts) {
    const std::vector<std::array<double, 2>> four = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
    struct Case {
        const char* what;
        Lattice g;
        std::vector<std::array<double, 2>> positions;
        ToolsErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"one column", unit(1, 5), four, ToolsErrorKind::InvalidGeometry,
         "MinCurvatureOperator::factor: lattice must be at least 2x2"},
        {"one row", unit(5, 1), four, ToolsErrorKind::InvalidGeometry,
         "MinCurvatureOperator::factor: lattice must be at least 2x2"},
        // Picks in another unit or place than the lattice.
        {"no pick on the lattice", unit(11, 11), {{1e6, 1e6}, {1e6 + 2, 1e6 + 0.5}, {1e6 + 1, 1e6 + 1}},
         ToolsErrorKind::InvalidArgument,
         "min_curvature: no pick falls on the 11 x 11 lattice, which spans x 0 to 10 and y 0 to 10; the picks span "
         "x 1000000 to 1000002 and y 1000000 to 1000001"},
        {"no finite position", {100, 200, 2.5, 5, 4, 3, 0.0, false}, {{kNaN, 1}}, ToolsErrorKind::InvalidArgument,
         "min_curvature: no pick falls on the 4 x 3 lattice, which spans x 100 to 107.5 and y 200 to 210; no pick "
         "has a finite position"},
    };
    for (const Case& c : cases) {
        auto op = MinCurvatureOperator::factor(c.g, c.positions);
        ASSERT_FALSE(op.has_value()) << c.what;
        EXPECT_EQ(op.error().kind(), c.kind) << c.what;
        EXPECT_EQ(op.error().message(), c.message) << c.what;
    }
    auto op = MinCurvatureOperator::factor(unit(5, 5), four);
    ASSERT_TRUE(op.has_value());
    auto solved = op->solve(std::vector<double>{1, 2, 3});
    ASSERT_FALSE(solved.has_value());
    EXPECT_EQ(solved.error().kind(), ToolsErrorKind::InvalidArgument);
    EXPECT_EQ(solved.error().message(), "MinCurvatureOperator::solve: expected 4 z-values, got 3");
}

TEST(MinCurvatureOperator, PicksHoldTheirNearestNodes) {
    // Samples 0 and 2 hold node (1, 1), 1 node (3, 0), 4 node (0, 2), 5 node
    // (2, 2); sample 3 lies beyond reach (farther out than the lattice's
    // width), sample 6 is not finite.
    const std::vector<std::array<double, 2>> pos = {{1.2, 0.9}, {3, 0}, {0.8, 1.1}, {9, 9}, {0, 2}, {2, 2}, {kNaN, 1}};
    auto op = MinCurvatureOperator::factor(unit(4, 3), pos);
    ASSERT_TRUE(op.has_value());
    using N = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(op->held(), (std::vector<N>{{1, 1}, {3, 0}, {0, 2}, {2, 2}}));
    EXPECT_EQ(op->sample_count(), 7u);
    EXPECT_EQ(op->left_out(), 2u);
    EXPECT_EQ(op->free_count(), 8u);
    // The trend's lattice is the lattice's own; the picks nearest one node
    // are one term at their centroid, and samples 0 and 2 meet on node (1,
    // 1) itself, so no term lies between its nodes.
    EXPECT_EQ(op->trend_size(), (N{4, 3}));
    EXPECT_EQ(op->between_count(), 0u);
    const std::vector<double> z = {1, 2, 3.5, 4, 5, 6, 7};
    auto a = op->solve(z);
    ASSERT_TRUE(a.has_value());
    // Picks on their nodes hold them at their values exactly.
    EXPECT_EQ((*a)(3, 0), 2.0);
    EXPECT_EQ((*a)(0, 2), 5.0);
    EXPECT_EQ((*a)(2, 2), 6.0);
    // One operator serves other values; twice the values give twice the
    // surface to the bit (every scale the solve takes is a power of two).
    std::vector<double> twice(z);
    for (double& v : twice) v *= 2;
    auto b = op->solve(twice);
    ASSERT_TRUE(b.has_value());
    for (std::size_t k = 0; k < a->values.size(); ++k) EXPECT_EQ(b->values[k], 2 * a->values[k]) << k;
    // Every node held by picks on it: exactly the per-node means.
    std::vector<Sample> all;
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 2; ++j) {
            all.push_back({double(i), double(j), double(i * 10 + j)});
            all.push_back({double(i), double(j), double(i * 10 + j) + 1.0});
        }
    const Array2 held = min_curvature(all, unit(3, 2)).value();
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 2; ++j) EXPECT_EQ(held(i, j), double(i * 10 + j) + 0.5);
}

TEST(MinCurvature, APlaneComesBackOnEveryPath) {
    // Picks of a plane on nodes, or between them, or beyond the lattice:
    // the surface is that plane, on the band factors and on the multigrid
    // path, rotated and flipped lattices too, one pick and two picks
    // included (their plane has no slope across), to 1e-9 of its range.
    const auto plane = [](double x, double y) { return 2.0 + 0.5 * x - 0.25 * y; };
    struct Case {
        const char* what;
        Lattice g;
        std::size_t picks;
        double off;  // the picks' offset from their nodes, in cells
    };
    const Case cases[] = {
        {"wide", {100, 50, 10, 5, 8, 6, 0.0, false}, 6, 0.0},
        {"tall", {100, 50, 10, 5, 7, 90, 0.0, false}, 9, 0.0},
        {"rotated and flipped", {-30, 12, 2.5, 4, 8, 6, 30, true}, 6, 0.0},
        {"multigrid", {100, 50, 10, 5, 310, 280, 0.0, false}, 40, 0.0},
        {"two columns", {0, 0, 1, 1, 2, 900, 0.0, false}, 5, 0.0},
        {"three picks between nodes", {100, 50, 10, 5, 8, 6, 0.0, false}, 3, 0.37},
        {"four picks between nodes", {100, 50, 10, 5, 80, 60, 0.0, false}, 4, 0.29},
        {"between nodes, rotated and flipped", {-30, 12, 2.5, 4, 80, 60, -20, true}, 7, 0.43},
        {"between nodes, multigrid", {100, 50, 10, 5, 310, 280, 0.0, false}, 40, 0.61},
        {"beyond the lattice", {100, 50, 10, 5, 30, 20, 10.0, false}, 9, -3.3},
    };
    for (const Case& c : cases) {
        std::vector<Sample> s;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (std::size_t k = 0; k < c.picks; ++k) {
            // Not all on one line: a plane, not a line, is what the picks give.
            const double fi = double((k * 3 + 1) % c.g.ncol) + c.off, fj = double((k * k * 5 + 2) % c.g.nrow) + c.off / 2;
            const auto [x, y] = node_xy_f(c.g, fi, fj);
            s.push_back({x, y, plane(x, y)});
        }
        const Array2 a = min_curvature(s, c.g).value();
        double worst = 0.0;
        for (std::uint64_t i = 0; i < c.g.ncol; ++i)
            for (std::uint64_t j = 0; j < c.g.nrow; ++j) {
                auto [x, y] = node_xy(c.g, i, j);
                worst = std::max(worst, std::fabs(a(i, j) - plane(x, y)));
                lo = std::min(lo, plane(x, y)), hi = std::max(hi, plane(x, y));
            }
        EXPECT_LE(worst, 1e-9 * (hi - lo)) << c.what;
    }
}

TEST(MinCurvature, NarrowAndLongLatticesSolveToTheirBound) {
    // Strips a few nodes across with picks only in their middle, which the
    // old edge rule left beyond double precision: every one solves, within
    // its bound, in a few dozen iterations.
    struct Case {
        Lattice g;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {unit(3, 3000), {{0, 1400, 1}, {2, 1450, 3}, {1, 1500, 2}, {0, 1550, 5}, {2, 1600, 4}}},
        {unit(3000, 3), {{1400, 0, 1}, {1450, 2, 3}, {1500, 1, 2}, {1550, 0, 5}, {1600, 2, 4}}},
        {unit(8, 6000), {{1, 2900, 1}, {6, 2950, 3}, {4, 3000, 2}, {2, 3050, 5}, {7, 3100, 4}}},
        {unit(24, 5000), {{3, 2400, 1}, {20, 2450, 3}, {12, 2500, 2}, {5, 2550, 5}, {18, 2600, 4}}},
    };
    for (const Case& c : cases) {
        auto op = MinCurvatureOperator::factor(c.g, positions_of(c.samples));
        ASSERT_TRUE(op.has_value());
        auto s = op->solve_bounded(values_of(c.samples));
        ASSERT_TRUE(s.has_value()) << c.g.ncol << " x " << c.g.nrow << ": " << s.error().message();
        EXPECT_LE(s->error, 1e-9 * 4.0);
        EXPECT_LE(s->iterations, 60) << c.g.ncol << " x " << c.g.nrow;
        for (const double v : s->surface.values) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(MinCurvature, ValuesAtTheEndsOfTheDoublesRange) {
    // The solve runs on values scaled by powers of two: picks near the
    // largest double, or below the normal range, give the surface of the
    // same picks of order one, scaled (infinite only where that is beyond
    // the largest double), through the picks.
    const std::vector<std::array<double, 3>> nodes = {{3, 4, 1.0}, {10, 5, -1.0}, {20, 6, 0.75}, {30, 8, 0.0}, {7, 8, 0.5}};
    auto surface = [&](double scale) {
        std::vector<Sample> s;
        for (const auto& n : nodes) s.push_back({n[0], n[1], n[2] * scale});
        return min_curvature(s, unit(40, 12)).value();
    };
    const Array2 one = surface(1.0);
    for (const double scale : {0x1.8p1023, 0x1p1000, 0x1p-1000, 0x1p-1030}) {
        const Array2 a = surface(scale);
        for (const auto& n : nodes) EXPECT_EQ(a(std::uint64_t(n[0]), std::uint64_t(n[1])), n[2] * scale) << scale;
        for (std::size_t k = 0; k < a.values.size(); ++k) {
            const double expected = one.values[k] * scale;
            if (std::isfinite(expected))
                EXPECT_NEAR(a.values[k], expected, 1e-12 * scale + 0x1p-1074) << scale << " at " << k;
            else
                EXPECT_EQ(a.values[k], expected) << scale << " at " << k;
        }
    }
}

TEST(MinCurvature, NonFiniteSamplesAreLeftOut) {
    const Lattice g = unit(6, 5);
    const std::vector<Sample> good = {{0, 0, 1}, {5, 0, 3}, {0, 4, -2}, {5, 4, 7}, {2, 2, 4}};
    const Array2 expected = min_curvature(good, g).value();
    for (Sample bad : {Sample{2, 3, kNaN}, Sample{kNaN, 1, 5}, Sample{1, kInf, 5}, Sample{3, 1, kInf}}) {
        std::vector<Sample> s = good;
        s.insert(s.begin() + 2, bad);
        EXPECT_EQ(min_curvature(s, g).value().values, expected.values);
        // A lone usable sample gives its value everywhere.
        const Array2 lone = min_curvature(std::vector<Sample>{bad, {2, 2, 4}}, g).value();
        for (double v : lone.values) EXPECT_EQ(v, 4.0);
    }
}

TEST(MinCurvature, LinesOfNodesTakeInverseDistanceWithTheirPicks) {
    // A lattice of one row or column holds no curvature across it: the
    // inverse-distance surface, each pinned node the mean of its samples.
    const std::vector<Sample> s = {{0, 0, 1}, {0.2, 0.1, 2}, {3, 0, 7}, {9, 0, 4}};
    const Array2 a = min_curvature(s, unit(6, 1)).value();
    const Array2 idw = inverse_distance(s, unit(6, 1));
    EXPECT_EQ(a(0, 0), 1.5);
    EXPECT_EQ(a(3, 0), 7.0);
    for (std::uint64_t i : {1, 2, 4, 5}) EXPECT_EQ(a(i, 0), idw(i, 0)) << i;
    // A column is a row turned: the same picks turned give the same values.
    std::vector<Sample> turned;
    for (const Sample& p : s) turned.push_back({p[1], p[0], p[2]});
    EXPECT_EQ(min_curvature(turned, unit(1, 6)).value().values, a.values);
}

// Picks that all miss a lattice of one row or column are an error, as on a
// larger lattice, rather than an inverse-distance surface from afar; the
// kernel called directly and through `grid` alike.
TEST(MinCurvature, LinesThatNoPickFallsOnFail) {
    const struct {
        Lattice g;
        std::vector<Sample> picks;
        const char* message;
    } cases[] = {
        {unit(1, 4), {{50, 50, 3}},
         "min_curvature: no pick falls on the 1 x 4 lattice, which spans x 0 to 0 and y 0 to 3; the picks span x 50 "
         "to 50 and y 50 to 50"},
        // Beside the row by more than half a node; a half rounds away from it.
        {unit(6, 1), {{2, 0.6, 1}, {3, -0.5, 2}, {kNaN, 0, 5}},
         "min_curvature: no pick falls on the 6 x 1 lattice, which spans x 0 to 5 and y 0 to 0; the picks span x 2 "
         "to 3 and y -0.5 to 0.6"},
        {{100, 200, 2.5, 5, 1, 1, 0.0, false}, {{101.25, 200, 7}},
         "min_curvature: no pick falls on the 1 x 1 lattice, which spans x 100 to 100 and y 200 to 200; the picks "
         "span x 101.25 to 101.25 and y 200 to 200"},
    };
    for (const auto& c : cases) {
        for (const auto& r : {min_curvature(c.picks, c.g), grid(c.picks, c.g, kMethodMinimumCurvature)}) {
            ASSERT_FALSE(r.has_value()) << c.message;
            EXPECT_EQ(r.error().kind(), ToolsErrorKind::InvalidArgument);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

// Called directly, the kernel too says which its samples lacked rather than
// that no pick fell on the lattice.
TEST(MinCurvature, NoUsableSampleFailsSayingWhy) {
    const struct {
        std::vector<Sample> samples;
        const char* message;
    } cases[] = {
        {{{1, 1, kNaN}, {2, 2, kNaN}, {3, 1, kNaN}},
         "min_curvature: none of the 3 samples can be gridded: all have a non-finite value"},
        {{{kNaN, 1, 1}, {2, kInf, 2}},
         "min_curvature: none of the 2 samples can be gridded: all have a non-finite x or y"},
        {{}, "min_curvature: no points to grid"},
    };
    for (const auto& c : cases) {
        for (const Lattice& g : {unit(5, 4), unit(5, 1)}) {
            auto r = min_curvature(c.samples, g);
            ASSERT_FALSE(r.has_value()) << c.message;
            EXPECT_EQ(r.error().kind(), ToolsErrorKind::EmptyInput);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST(MinCurvature, ThreadCountsGiveTheSameBits) {
    // Band factors, several multigrid lattices, a strip, and folds five
    // nodes across with every other pick 0.2 nodes from the one before and
    // 40 higher (read-back passes, and close picks that disagree): bit for
    // bit the one-thread surface at every thread count.
    struct Case {
        const char* what;
        Lattice g;
        std::size_t picks;
        bool rough = false;
    };
    const Case cases[] = {
        {"band", {500, -300, 12.5, 9.0, 40, 30, -12.0, true}, 60},
        {"multigrid, few picks", {0, 0, 1, 1, 260, 240, 0.0, false}, 7},
        {"multigrid, many picks", {0, 0, 1, 1, 230, 250, 0.0, false}, 3000},
        {"strip", {0, 0, 1, 1, 5, 9000, 0.0, false}, 12},
        {"folds, close picks that disagree", {0, 0, 1, 1, 230, 250, 0.0, false}, 3000, true},
    };
    for (const Case& c : cases) {
        std::vector<Sample> s;
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (std::size_t k = 0; k < c.picks; ++k) {
            double fi = u(rng) * double(c.g.ncol - 1), fj = u(rng) * double(c.g.nrow - 1);
            double z = 100.0 + 7.0 * std::sin(fi / 9.0) * std::cos(fj / 7.0) + 0.05 * fi;
            if (c.rough) {
                if (k % 2 == 1) fi = std::min(s.back()[0] + 0.2, double(c.g.ncol - 1)), fj = s.back()[1];
                z += 20.0 * std::sin(fi * M_PI / 5.0) * std::cos(fj * M_PI / 5.0) + (k % 2 == 1 ? 40.0 : 0.0);
            }
            auto [x, y] = node_xy_f(c.g, fi, fj);
            s.push_back({x, y, z});
        }
        std::vector<std::uint64_t> one;
        {
            const testing::ScopedThreadCount env(1);
            one = testing::bits(min_curvature(s, c.g).value().values);
        }
        for (const std::size_t threads : testing::kThreadCounts) {
            const testing::ScopedThreadCount env(threads);
            EXPECT_EQ(testing::bits(min_curvature(s, c.g).value().values), one) << c.what << ", " << threads;
        }
    }
}

}  // namespace
}  // namespace vz::gridding

namespace vz::gridding {
namespace {

/// The surface read bilinearly at fractional index (fi, fj), as a user's
/// bilinear sampling reads it.
double bilinear(const Array2& a, double fi, double fj) {
    const auto i = std::min<std::uint64_t>(std::uint64_t(std::max(0.0, std::floor(fi))), a.ncol - 2);
    const auto j = std::min<std::uint64_t>(std::uint64_t(std::max(0.0, std::floor(fj))), a.nrow - 2);
    const double s = fi - double(i), t = fj - double(j);
    return (1 - s) * (1 - t) * a(i, j) + s * (1 - t) * a(i + 1, j) + (1 - s) * t * a(i, j + 1) + s * t * a(i + 1, j + 1);
}

/// A dome with a gentle twist, depth in metres, over a 5 x 4 km map.
double dome(double x, double y) {
    const double dx = (x - 2500.0) / 1000.0, dy = (y - 2000.0) / 1000.0;
    return 1830.0 + 22.0 * (dx * dx + 1.6 * dy * dy) + 6.0 * std::sin(1.3 * dx + 0.4) * std::cos(0.9 * dy);
}

/// `count` exact picks of the dome scattered over its map, drawn from `seed`.
std::vector<Sample> dome_picks(int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, 5000.0), uy(0.0, 4000.0);
    std::vector<Sample> s;
    for (int k = 0; k < count; ++k) {
        const double x = ux(rng), y = uy(rng);
        s.push_back({x, y, dome(x, y)});
    }
    return s;
}

/// Folds of some 950 m across, rougher than the trend's lattice of a 5 x 4
/// km map at 50 m resolves: carried along the trend alone, picks between
/// nodes read back up to some 3 % of their range off.
double folds(double x, double y) { return 50.0 * std::sin(x / 150.0) * std::cos(y / 130.0) + 0.02 * x; }

TEST(MinCurvature, PicksAreReadBackWhereTheyLie) {
    // Exact picks scattered between nodes: read bilinearly at its position,
    // the surface gives each pick's z within 1 % of their range (a few 1e-4
    // of it on the dome, as measured), where no other pick shares its
    // nearest node; a pick on a node is met exactly; rotated and flipped
    // lattices alike.
    struct Case {
        const char* what;
        double (*surface)(double, double);
        int count;
        Lattice lattice;
    };
    const Case cases[] = {
        {"dome", dome, 400, {0, 0, 50, 50, 101, 81, 0.0, false}},
        {"dome, turned and flipped", dome, 400, {4800, -300, 50, 50, 101, 81, 90.0, true}},
        {"folds", folds, 300, {0, 0, 50, 50, 101, 81, 0.0, false}},
    };
    for (const Case& c : cases) {
        const Lattice& g = c.lattice;
        std::mt19937_64 rng(17);
        std::uniform_real_distribution<double> ux(0.0, 5000.0), uy(0.0, 4000.0);
        std::vector<Sample> s;
        std::vector<std::array<double, 2>> at;
        std::map<std::pair<long, long>, int> sharing;
        for (int k = 0; k < c.count; ++k) {
            // In local map coordinates, then placed by the lattice.
            const double lx = k < 10 ? 50.0 * (3 + 9 * k) : ux(rng), ly = k < 10 ? 50.0 * (2 + 7 * k) : uy(rng);
            const auto [x, y] = node_xy_f(g, lx / 50.0, ly / 50.0);
            s.push_back({x, y, c.surface(lx, ly)});
            at.push_back({lx / 50.0, ly / 50.0});
            ++sharing[{std::lround(lx / 50.0), std::lround(ly / 50.0)}];
        }
        const Array2 a = min_curvature(s, g).value();
        double lo = HUGE_VAL, hi = -HUGE_VAL, worst = 0.0;
        for (const Sample& p : s) lo = std::min(lo, p[2]), hi = std::max(hi, p[2]);
        for (std::size_t k = 0; k < s.size(); ++k)
            if (sharing[{std::lround(at[k][0]), std::lround(at[k][1])}] == 1)
                worst = std::max(worst, std::fabs(bilinear(a, at[k][0], at[k][1]) - s[k][2]));
        EXPECT_LE(worst, 0.01 * (hi - lo)) << c.what;
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(a(std::uint64_t(3 + 9 * k), std::uint64_t(2 + 7 * k)), s[std::size_t(k)][2]) << c.what << k;
    }
}

TEST(MinCurvature, PicksTogetherInOneCellNeverFail) {
    // Several picks near one node, in one cell, on one line, at one place
    // with different values, and a pick on a node beside a pick off it: a
    // finite surface every time; duplicates count as one pick of their
    // mean, and picks on one line give their line and no slope across.
    struct Case {
        const char* what;
        std::vector<Sample> picks;
    };
    const Case cases[] = {
        {"near one node", {{5.1, 5.0, 1}, {4.9, 5.2, 3}, {5.0, 4.8, 2}, {5.2, 5.1, 7}}},
        {"in one cell", {{5.1, 5.1, 1}, {5.9, 5.2, 3}, {5.5, 5.8, 2}, {5.3, 5.4, 7}, {5.6, 5.6, -4}}},
        {"conflicting at one place", {{5.25, 6.5, 1}, {5.25, 6.5, 9}, {5.25, 6.5, 4}}},
        {"on a node and beside it", {{5.0, 5.0, 1}, {5.0 + 1e-7, 5.0, 2}, {7.5, 3.5, 0}}},
        {"on one line between nodes", {{1.5, 2.25, 1}, {3.5, 3.25, 2}, {9.5, 6.25, 5}, {13.5, 8.25, 7}}},
    };
    for (const Case& c : cases) {
        const Array2 a = min_curvature(c.picks, unit(17, 14)).value();
        for (const double v : a.values) EXPECT_TRUE(std::isfinite(v)) << c.what;
    }
    // Three picks at one place give their mean there and everywhere.
    const Array2 one = min_curvature(cases[2].picks, unit(17, 14)).value();
    for (const double v : one.values) EXPECT_NEAR(v, 14.0 / 3.0, 1e-12);
}

TEST(MinCurvature, PicksBeyondTheLatticeShapeIt) {
    // Picks outside the lattice shape it as on the smallest lattice of the
    // same spacing and nodes that holds them, cut back, its trend at the
    // lattice's own spacing: the same surface, within 1e-6 of its range, as
    // that larger lattice gives where both trends take every node (at most
    // 33 each way), on rotated and flipped lattices alike. Picks farther out
    // than the lattice's own width or height take no part, and are counted.
    const Lattice lattices[] = {{100, 200, 10, 10, 15, 12, 0.0, false}, {100, 200, 10, 12.5, 15, 12, 35.0, true}};
    for (const Lattice& g : lattices) {
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> fi(-8.0, 22.0), fj(-5.0, 15.0);
        std::vector<Sample> s;
        for (int k = 0; k < 120; ++k) {
            const double i = fi(rng), j = fj(rng);
            const auto [x, y] = node_xy_f(g, i, j);
            s.push_back({x, y, 50.0 + 3.0 * std::sin(i / 7.0) * std::cos(j / 5.0) + 0.2 * i - 0.1 * j});
        }
        // Beyond reach: 15 columns span 14, so more than 14 columns out; 12
        // rows span 11.
        for (const auto& [i, j] : {std::pair{-15.5, 3.0}, std::pair{6.0, 23.5}, std::pair{80.0, 80.0}}) {
            const auto [x, y] = node_xy_f(g, i, j);
            s.push_back({x, y, 1e6});
        }
        EXPECT_EQ(beyond_reach(s, g), 3u);
        const Array2 a = min_curvature(s, g).value();
        // By hand: the lattice from column -8 and row -5 to column 22 and
        // row 15, then cut.
        Lattice big = g;
        std::tie(big.xori, big.yori) = node_xy_f(g, -8.0, -5.0);
        big.ncol = 31;
        big.nrow = 21;
        const std::vector<Sample> within(s.begin(), s.end() - 3);
        const Array2 b = min_curvature(within, big).value();
        double lo = HUGE_VAL, hi = -HUGE_VAL, worst = 0.0;
        for (std::uint64_t i = 0; i < g.ncol; ++i)
            for (std::uint64_t j = 0; j < g.nrow; ++j) {
                lo = std::min(lo, a(i, j)), hi = std::max(hi, a(i, j));
                worst = std::max(worst, std::fabs(a(i, j) - b(i + 8, j + 5)));
            }
        EXPECT_LE(worst, 1e-6 * (hi - lo)) << g.rotation_deg;
    }
    // Picks all beyond reach: nothing falls on the lattice.
    const std::vector<Sample> far = {{-100, 5, 1}, {5, 300, 2}};
    EXPECT_FALSE(min_curvature(far, unit(20, 20)).has_value());
    EXPECT_EQ(beyond_reach(far, unit(20, 20)), 2u);
    EXPECT_EQ(beyond_reach(far, unit(1, 20)), 0u);
}

TEST(MinCurvature, EdgesKeepTheFlanksSlope) {
    // Every pick of the dome inside the lattice: within four cells of the
    // edges the surface stays within half a metre of the dome on average
    // (0.34 m, as measured: the flanks keep their slope out to the edges).
    // A tension acting across the edges turned the flanks flat there, some
    // 6 m off.
    const std::vector<Sample> s = dome_picks(400, 4);
    const Lattice g{0, 0, 50, 50, 101, 81, 0.0, false};
    const Array2 a = min_curvature(s, g).value();
    double sum = 0.0;
    std::size_t count = 0;
    for (std::uint64_t i = 0; i < g.ncol; ++i)
        for (std::uint64_t j = 0; j < g.nrow; ++j) {
            if (std::min({i, g.ncol - 1 - i, j, g.nrow - 1 - j}) > 4) continue;
            sum += std::fabs(a(i, j) - dome(50.0 * double(i), 50.0 * double(j)));
            ++count;
        }
    EXPECT_LE(sum / double(count), 0.5);
}

TEST(MinCurvature, APickFarBeyondKeepsTheInteriorResolved) {
    // Dense exact picks of the dome inside a 5 x 4 km lattice and one more
    // exact pick 3.5 km beyond it: the lattice solved grows to hold it, but
    // the trend keeps the lattice's own spacing, so the error ten nodes
    // inside the edges stays within 1.2 times the error without it (a
    // trend spread over the larger lattice made it up to 1.8 times).
    const Lattice g{0, 0, 50, 50, 101, 81, 0.0, false};
    const std::vector<Sample> inside = dome_picks(3000, 4);
    const auto interior_error = [&](const Array2& a) {
        double sum = 0.0;
        int n = 0;
        for (std::uint64_t i = 10; i <= 90; ++i)
            for (std::uint64_t j = 10; j <= 70; ++j, ++n) sum += std::fabs(a(i, j) - dome(50.0 * i, 50.0 * j));
        return sum / n;
    };
    const double without = interior_error(min_curvature(inside, g).value());
    for (const auto& [x, y] : {std::pair{8500.0, 2000.0}, std::pair{2500.0, 7500.0}, std::pair{-3500.0, -3500.0}}) {
        std::vector<Sample> s = inside;
        s.push_back({x, y, dome(x, y)});
        EXPECT_LE(interior_error(min_curvature(s, g).value()), 1.2 * without) << x << " " << y;
    }
}

}  // namespace
}  // namespace vz::gridding
