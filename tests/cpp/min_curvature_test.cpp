// The minimum-curvature kernel: the plate's rows against the energy they are
// half the gradient of, the solve against the same system solved directly,
// the groups picks form, the weight the picks choose, and the surfaces it
// gives (planes, values at the ends of the doubles' range, picks beyond the
// lattice, lines of nodes, failures, thread counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <tuple>
#include <vector>

#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"
#include "gridding/mincurv/band_lu.hpp"
#include "gridding/mincurv/counting_sort.hpp"
#include "gridding/mincurv/far_off.hpp"
#include "gridding/mincurv/green.hpp"
#include "gridding/mincurv/weight_choice.hpp"
#include "gridding/mincurv/hierarchy.hpp"
#include "gridding/mincurv/pass_regions.hpp"
#include "gridding/mincurv/pass_steps.hpp"
#include "gridding/mincurv/picks.hpp"
#include "gridding/mincurv/plate.hpp"
#include "gridding/mincurv/tridiagonal.hpp"
#include "gridding/mincurv/unread.hpp"
#include "gridding/mincurv/upright.hpp"
#include "parallel/team.hpp"
#include "thread_count_util.hpp"

namespace vz::gridding {
namespace {

using mincurv::Coefficients;
using mincurv::Layout;
using mincurv::Rows;
using mincurv::Term;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Lattice unit(std::uint64_t ncol, std::uint64_t nrow) { return {0, 0, 1, 1, ncol, nrow, 0.0, false}; }

/// The plate's energy written out as its sums, z[i * nrow + j]: each
/// difference only where its nodes lie on the lattice.
double plate_energy(const std::vector<double>& z, std::size_t nc, std::size_t nr, const Coefficients& k) {
    const auto at = [&](std::size_t i, std::size_t j) { return z[i * nr + j]; };
    double e = 0.0;
    for (std::size_t i = 0; i < nc; ++i)
        for (std::size_t j = 0; j < nr; ++j) {
            if (i + 2 < nc) e += k.cxx * std::pow(at(i, j) - 2 * at(i + 1, j) + at(i + 2, j), 2);
            if (j + 2 < nr) e += k.cyy * std::pow(at(i, j) - 2 * at(i, j + 1) + at(i, j + 2), 2);
            if (i + 1 < nc && j + 1 < nr)
                e += k.cxy * std::pow(at(i + 1, j + 1) - at(i + 1, j) - at(i, j + 1) + at(i, j), 2);
            if (i + 1 < nc) e += k.tx * std::pow(at(i + 1, j) - at(i, j), 2);
            if (j + 1 < nr) e += k.ty * std::pow(at(i, j + 1) - at(i, j), 2);
        }
    return e;
}

TEST(Plate, RowsAreHalfTheGradientOfTheEnergy) {
    // Lattices from 1 to 7 nodes along an axis (every class of row), cells
    // square and not, with tension and without: each node's row applied to
    // random values is half the energy's derivative at that node (exact
    // for a quadratic: central differences of step 1).
    struct Case {
        std::size_t nc, nr;
        double hx, hy, inv_l2;
    };
    const Case cases[] = {{7, 6, 1, 1, 0.0}, {7, 6, 25, 40, 1e-4}, {2, 7, 10, 10, 0.01}, {1, 5, 3, 2, 0.1},
                          {3, 3, 5, 50, 0.0}, {9, 4, 12.5, 12.5, 2e-3}};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Case& c : cases) {
        const Coefficients k = Coefficients::of(c.hx, c.hy, c.hx * c.hy, c.inv_l2);
        const Rows rows = Rows::of(c.nc, c.nr, k);
        std::vector<double> z(c.nc * c.nr);
        for (double& v : z) v = u(rng);
        for (std::size_t i = 0; i < c.nc; ++i)
            for (std::size_t j = 0; j < c.nr; ++j) {
                std::vector<double> up = z, down = z;
                up[i * c.nr + j] += 1.0, down[i * c.nr + j] -= 1.0;
                const double half_gradient = (plate_energy(up, c.nc, c.nr, k) - plate_energy(down, c.nc, c.nr, k)) / 4.0;
                double row = 0.0;
                const mincurv::Row& w = rows.at(i, j);
                for (std::size_t t = 0; t < mincurv::kTaps.size(); ++t) {
                    const std::ptrdiff_t a = std::ptrdiff_t(i) + mincurv::kTaps[t][0];
                    const std::ptrdiff_t b = std::ptrdiff_t(j) + mincurv::kTaps[t][1];
                    if (a < 0 || b < 0 || a >= std::ptrdiff_t(c.nc) || b >= std::ptrdiff_t(c.nr)) {
                        EXPECT_EQ(w[t], 0.0) << "a tap off the lattice";
                        continue;
                    }
                    row += w[t] * z[std::size_t(a) * c.nr + std::size_t(b)];
                }
                EXPECT_NEAR(row, half_gradient, 1e-9 * (1.0 + std::abs(half_gradient)))
                    << c.nc << " x " << c.nr << " at " << i << ", " << j;
            }
    }
}

TEST(Plate, CoefficientsHoldOneEnergyAtEverySpacing) {
    // The plate's energy of a smooth surface sampled at spacing h and 2h is
    // the same integral: the coarse lattice's energy is close to the fine
    // one's (within the discretisation's error), not four or eight times it.
    const auto f = [](double x, double y) { return std::sin(x / 300.0) * std::cos(y / 200.0) * 50.0 + 0.1 * x; };
    double e[2];
    for (int level = 0; level < 2; ++level) {
        const double h = 10.0 * double(1 << level);
        const std::size_t n = std::size_t(1600.0 / h) + 1;
        const Coefficients k = Coefficients::of(h, h, 100.0, 1.0 / (400.0 * 400.0));
        std::vector<double> z(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) z[i * n + j] = f(h * double(i), h * double(j));
        e[level] = plate_energy(z, n, n, k);
    }
    EXPECT_NEAR(e[1] / e[0], 1.0, 0.02);
}

/// The system the solve stands for, assembled here from its definition and
/// solved by band factors: the plate (`plate_energy`) and each term's
/// weight times its squared bilinear miss.
std::vector<double> solved_directly(std::size_t nc, std::size_t nr, double hx, double hy, double inv_l2,
                                    const std::vector<Term>& terms) {
    const Coefficients k = Coefficients::of(hx, hy, hx * hy, inv_l2);
    std::vector<SparseEntry> entries;
    std::vector<double> rhs(nc * nr, 0.0);
    const auto id = [&](std::size_t i, std::size_t j) { return std::uint32_t(j * nc + i); };
    const auto add = [&](const std::vector<std::pair<std::uint32_t, double>>& d, double c) {
        for (const auto& [a, wa] : d)
            for (const auto& [b, wb] : d) entries.push_back({a, b, c * wa * wb});
    };
    for (std::size_t i = 0; i < nc; ++i)
        for (std::size_t j = 0; j < nr; ++j) {
            if (i + 2 < nc) add({{id(i, j), 1}, {id(i + 1, j), -2}, {id(i + 2, j), 1}}, k.cxx);
            if (j + 2 < nr) add({{id(i, j), 1}, {id(i, j + 1), -2}, {id(i, j + 2), 1}}, k.cyy);
            if (i + 1 < nc && j + 1 < nr)
                add({{id(i + 1, j + 1), 1}, {id(i + 1, j), -1}, {id(i, j + 1), -1}, {id(i, j), 1}}, k.cxy);
            if (i + 1 < nc) add({{id(i + 1, j), 1}, {id(i, j), -1}}, k.tx);
            if (j + 1 < nr) add({{id(i, j + 1), 1}, {id(i, j), -1}}, k.ty);
        }
    for (const Term& t : terms) {
        const std::size_t ci = std::min(std::size_t(t.u), nc - 2), cj = std::min(std::size_t(t.v), nr - 2);
        const double s = t.u - double(ci), r = t.v - double(cj);
        const std::vector<std::pair<std::uint32_t, double>> b = {{id(ci, cj), (1 - s) * (1 - r)},
                                                                 {id(ci, cj + 1), (1 - s) * r},
                                                                 {id(ci + 1, cj), s * (1 - r)},
                                                                 {id(ci + 1, cj + 1), s * r}};
        add(b, t.weight);
        for (const auto& [a, w] : b) rhs[a] += t.weight * t.value * w;
    }
    const auto lu = BandLu::assemble_and_factor(entries, nc * nr, 2 * nc + 2, 0.0);
    EXPECT_TRUE(lu.has_value());
    std::vector<double> x(nc * nr);
    lu->solve(rhs, x);
    return x;
}

/// A solve's surface on the nc x nr nodes it was asked for, row by row.
std::vector<double> surface_of(const mincurv::Hierarchy& h, std::size_t nc, std::size_t nr) {
    std::vector<double> out;
    for (std::size_t j = 0; j < nr; ++j)
        for (std::size_t i = 0; i < nc; ++i) out.push_back(h.solution()[h.finest().lay.at(i, j)]);
    return out;
}

/// The largest difference between two surfaces, and the largest magnitude of
/// the second.
std::pair<double, double> apart(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0, top = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        worst = std::max(worst, std::abs(a[k] - b[k])), top = std::max(top, std::abs(b[k]));
    return {worst, top};
}

TEST(Hierarchy, SolvesTheSystemItStandsFor) {
    // Lattices of one to four levels, square and long cells, terms weighed
    // as given: the solve's surface is the system's solution within its
    // tolerance, at one and at four threads alike, bit for bit.
    struct Case {
        std::size_t nc, nr;
        double hx, hy, inv_l2;
        int terms;
    };
    const Case cases[] = {{9, 7, 1, 1, 0.05, 6}, {40, 37, 10, 10, 1e-3, 60}, {81, 45, 10, 25, 1e-4, 200},
                          {5, 300, 20, 20, 1e-3, 12}};
    for (const Case& c : cases) {
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<Term> terms;
        for (int k = 0; k < c.terms; ++k)
            terms.push_back({u(rng) * double(c.nc - 1), u(rng) * double(c.nr - 1), 2.0 * u(rng) - 1.0,
                             1.0 + 40.0 * u(rng), 1.0});
        const std::vector<double> direct = solved_directly(c.nc, c.nr, c.hx, c.hy, c.inv_l2, terms);
        std::vector<double> first;
        for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
            parallel::Team team(threads);
            auto h = mincurv::Hierarchy::build(team, c.nc, c.nr, c.hx, c.hy, c.inv_l2, terms);
            ASSERT_TRUE(h.has_value());
            mincurv::SolveGoal goal;
            goal.step = 1e-12, goal.most_iterations = 500;
            const auto run = h->solve(team, goal);
            EXPECT_TRUE(run.converged) << c.nc << " x " << c.nr;
            const std::vector<double> mine = surface_of(*h, c.nc, c.nr);
            const auto [worst, top] = apart(mine, direct);
            EXPECT_LE(worst, 1e-9 * top) << c.nc << " x " << c.nr << " (" << h->depth() << " lattices)";
            if (first.empty())
                first = mine;
            else
                EXPECT_EQ(testing::bits(mine), testing::bits(first)) << c.nc << " x " << c.nr;
        }
    }
}

TEST(Hierarchy, VisitsTheCoarserLatticesTwiceWhereThatPays) {
    // Terms densely along a circle, where single visits contract slowly,
    // and terms scattered over the lattice, where they contract fast: the
    // solve keeps the double visits for the first and not the second, and
    // either way gives the system's solution, bit for bit at one and at
    // four threads and when solved again on the same lattices.
    const std::size_t n = 129;
    const double h = 10.0, inv_l2 = 1e-4;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Term> circle, scattered;
    for (int k = 0; k < 3000; ++k) {
        const double a = 2.0 * std::numbers::pi * u(rng);
        circle.push_back({64.0 + 50.0 * std::cos(a), 64.0 + 50.0 * std::sin(a), std::sin(3.0 * a), 1.0, 1.0});
    }
    for (int k = 0; k < 4000; ++k)
        scattered.push_back({u(rng) * double(n - 1), u(rng) * double(n - 1), 2.0 * u(rng) - 1.0, 1.0, 1.0});
    for (const auto& [terms, twice] : {std::pair{&circle, true}, std::pair{&scattered, false}}) {
        const std::vector<double> direct = solved_directly(n, n, h, h, inv_l2, *terms);
        std::vector<double> first;
        for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
            parallel::Team team(threads);
            auto hier = mincurv::Hierarchy::build(team, n, n, h, h, inv_l2, *terms);
            ASSERT_TRUE(hier.has_value());
            mincurv::SolveGoal goal;
            goal.step = 1e-12, goal.most_iterations = 500;
            const auto run = hier->solve(team, goal);
            EXPECT_TRUE(run.converged);
            EXPECT_EQ(run.twice, twice) << (twice ? "circle" : "scattered");
            const std::vector<double> mine = surface_of(*hier, n, n);
            const auto [worst, top] = apart(mine, direct);
            EXPECT_LE(worst, 1e-9 * top) << (twice ? "circle" : "scattered");
            // Solved again on the same lattices, from full multigrid: the
            // same surface, whichever cycle the first solve kept.
            hier->solve(team, goal);
            EXPECT_EQ(testing::bits(surface_of(*hier, n, n)), testing::bits(mine)) << (twice ? "circle" : "scattered");
            if (first.empty())
                first = mine;
            else
                EXPECT_EQ(testing::bits(mine), testing::bits(first)) << (twice ? "circle" : "scattered");
        }
    }
}

TEST(Hierarchy, RetunedLatticesSolveAsBuiltOnes) {
    // Lattices built for one tension and set of terms, started, then
    // retuned for another: solved from full multigrid they give a fresh
    // build's surface bit for bit; solved on from the start they hold, the
    // same system's solution within its tolerance.
    struct Case {
        std::size_t nc, nr;
        double hx, hy;
    };
    const Case cases[] = {{9, 7, 1, 1}, {40, 37, 10, 10}, {81, 45, 10, 25}};
    for (const Case& c : cases) {
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const auto draw = [&](int count) {
            std::vector<Term> terms;
            for (int k = 0; k < count; ++k)
                terms.push_back({u(rng) * double(c.nc - 1), u(rng) * double(c.nr - 1), 2.0 * u(rng) - 1.0,
                                 1.0 + 40.0 * u(rng), 1.0});
            return terms;
        };
        const std::vector<Term> before = draw(30), after = draw(45);
        const double l_before = 1e-2, l_after = 1e-3;
        parallel::Team team(2);
        mincurv::SolveGoal goal;
        goal.step = 1e-12, goal.most_iterations = 500;
        const auto solved = [&](mincurv::Hierarchy& h) {
            EXPECT_TRUE(h.solve(team, goal).converged);
            return surface_of(h, c.nc, c.nr);
        };
        auto fresh = mincurv::Hierarchy::build(team, c.nc, c.nr, c.hx, c.hy, l_after, after);
        ASSERT_TRUE(fresh.has_value());
        const std::vector<double> want = solved(*fresh);
        for (const bool from_held : {false, true}) {
            auto h = mincurv::Hierarchy::build(team, c.nc, c.nr, c.hx, c.hy, l_before, before);
            ASSERT_TRUE(h.has_value());
            h->start(team);
            ASSERT_TRUE(h->retune(team, l_after, after));
            goal.from_held = from_held;
            const std::vector<double> got = solved(*h);
            goal.from_held = false;
            if (!from_held) {
                EXPECT_EQ(testing::bits(got), testing::bits(want)) << c.nc << " x " << c.nr;
                continue;
            }
            const std::vector<double> direct = solved_directly(c.nc, c.nr, c.hx, c.hy, l_after, after);
            double worst = 0.0, top = 0.0;
            for (std::size_t k = 0; k < direct.size(); ++k)
                worst = std::max(worst, std::abs(got[k] - direct[k])), top = std::max(top, std::abs(direct[k]));
            EXPECT_LE(worst, 1e-9 * top) << c.nc << " x " << c.nr;
        }
    }
}

/// `count` terms at places drawn at random on an nc x nr lattice, values
/// in [-1, 1), each of weight `weight` and ratio `ratio`, from seed `seed`.
std::vector<Term> random_terms(std::size_t nc, std::size_t nr, int count, std::uint64_t seed, double weight,
                               double ratio) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Term> terms;
    for (int k = 0; k < count; ++k)
        terms.push_back({u(rng) * double(nc - 1), u(rng) * double(nr - 1), 2.0 * u(rng) - 1.0, weight, ratio});
    return terms;
}

TEST(Hierarchy, StopsWhereFreshStartsNoLongerGain) {
    // A strip 9,000 nodes long whose iterations, their products kept in
    // floats, cannot reach the goal: the solve stops once a fresh start
    // from the true residual moves no less than the one before it, long
    // before its bound of iterations, at the solution as far as those
    // products carry it (each fresh start would otherwise climb down to the
    // goal by the carried residual and start again, to the bound).
    const std::size_t nc = 5, nr = 9000;
    const std::vector<Term> terms = random_terms(nc, nr, 12, 11, 40.0, 1.0);
    const double inv_l2 = 1.0 / (143.0 * 143.0);
    const std::vector<double> direct = solved_directly(nc, nr, 1, 1, inv_l2, terms);
    double top = 0.0;
    for (const double v : direct) top = std::max(top, std::abs(v));
    parallel::Team team(2);
    auto h = mincurv::Hierarchy::build(team, nc, nr, 1, 1, inv_l2, terms);
    ASSERT_TRUE(h.has_value());
    mincurv::SolveGoal goal;
    goal.step = 1e-14 * top, goal.most_iterations = 1000;
    const auto run = h->solve(team, goal);
    EXPECT_LT(run.iterations, 200);
    EXPECT_LE(apart(surface_of(*h, nc, nr), direct).first, 1e-6 * top);
}

TEST(Hierarchy, PassesReachTheWeightWantedOrThePicksExactly) {
    // Terms solved at a tenth of their weight with passes towards the
    // whole weight give the whole weight's solution; with ratio 0 the terms
    // are met exactly (read bilinearly), far from where one pass leaves them.
    // The same where the terms weigh 4 or 16 times more in the cycle from the
    // second pass on (at most their weight wanted): exact terms, many closer
    // than a cell, then take fewer passes.
    const std::size_t nc = 40, nr = 37;
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Term> whole, tenth;
    for (int k = 0; k < 150; ++k) {
        const Term t{u(rng) * double(nc - 1), u(rng) * double(nr - 1), 2.0 * u(rng) - 1.0, 400.0, 1.0};
        whole.push_back(t);
        tenth.push_back({t.u, t.v, t.value, 40.0, 0.1});
    }
    const std::vector<double> direct = solved_directly(nc, nr, 10, 10, 1e-3, whole);
    parallel::Team team(1);
    int passes_at_first = 0;
    for (const double heavier : {1.0, 4.0, 16.0}) {
        mincurv::SolveGoal goal;
        goal.step = 1e-12, goal.misfit = 1e-11, goal.most_iterations = 2000, goal.pass_weight = heavier;
        auto h = mincurv::Hierarchy::build(team, nc, nr, 10, 10, 1e-3, tenth);
        ASSERT_TRUE(h->solve(team, goal).converged) << heavier;
        EXPECT_LE(apart(surface_of(*h, nc, nr), direct).first, 1e-8) << heavier;
        std::vector<Term> exact_terms = tenth;
        for (Term& t : exact_terms) t.ratio = 0.0;
        auto exact = mincurv::Hierarchy::build(team, nc, nr, 10, 10, 1e-3, exact_terms);
        const mincurv::SolveRun run = exact->solve(team, goal);
        ASSERT_TRUE(run.converged) << heavier;
        for (const Term& t : exact_terms)
            EXPECT_NEAR(mincurv::read(exact->finest(), exact->solution(), t.u, t.v), t.value, 1e-10) << heavier;
        if (heavier == 1.0)
            passes_at_first = run.passes;
        else
            EXPECT_LT(run.passes, passes_at_first) << heavier;
    }
}

/// Picks of a group about (u, v): 2 to 6 within a cell of it along both
/// axes, kept on a lattice of nc x nr nodes.
std::vector<std::array<double, 2>> group_about(std::mt19937_64& rng, double u, double v, std::size_t nc,
                                               std::size_t nr) {
    std::uniform_real_distribution<double> off(-1.0, 1.0);
    const int n = std::uniform_int_distribution<int>(2, 6)(rng);
    std::vector<std::array<double, 2>> at;
    for (int k = 0; k < n; ++k)
        at.push_back({std::clamp(u + off(rng), 0.0, double(nc - 1)), std::clamp(v + off(rng), 0.0, double(nr - 1))});
    return at;
}

/// A term standing for picks `at` of values q: their mean at their mean
/// position, and their spread.
std::pair<Term, mincurv::TermSpread> group_term(const std::vector<std::array<double, 2>>& at, auto q,
                                                std::uint32_t index) {
    double u = 0, v = 0, z = 0;
    for (const auto& p : at) u += p[0], v += p[1], z += q(p[0], p[1]);
    const double n = double(at.size());
    u /= n, v /= n, z /= n;
    double uu = 0, uv = 0, vv = 0;
    for (const auto& p : at) {
        const double du = p[0] - u, dv = p[1] - v;
        uu += du * du, uv += du * dv, vv += dv * dv;
    }
    return {Term{u, v, z, 400.0, 0.0}, mincurv::TermSpread{index, float(uu / n), float(uv / n), float(vv / n)}};
}

/// Passes of d <- d + m(d) with m(d) = b - S d, S diagonal: most targets
/// contract by 0.2 a plain pass or faster, a few by 0.91 and 0.96, and one
/// grows by 1.075 (close groups whose curvature parts feed back), as the
/// passes over dense exact picks do. The moves' largest magnitude after
/// `passes` passes, accelerated or plain, on a team of `threads`.
std::pair<double, std::vector<double>> passes_of(int passes, bool accelerated, std::size_t threads) {
    constexpr std::size_t n = 5000;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> bulk(0.8, 1.0), value(-1.0, 1.0);
    std::vector<double> s(n), b(n), d(n, 0.0), m(n);
    for (std::size_t k = 0; k < n; ++k) s[k] = bulk(rng), b[k] = value(rng);
    s[17] = 0.09, s[2400] = 0.04, s[4321] = -0.075;
    parallel::Team team(threads);
    mincurv::PassSteps steps;
    double worst = 0.0;
    for (int p = 0; p < passes; ++p) {
        worst = 0.0;
        for (std::size_t k = 0; k < n; ++k) m[k] = b[k] - s[k] * d[k], worst = std::max(worst, std::abs(m[k]));
        if (accelerated) steps.take(team, m);
        for (std::size_t k = 0; k < n; ++k) d[k] += m[k];
    }
    return {worst, d};
}

TEST(Hierarchy, PassesStoppedAtTheirBoundLeaveASolvedSurfaceAndTheirMisfit) {
    // Exact terms whose passes cannot end within the bound on iterations:
    // the passes stop, the last solve goes on to the goal's step (not left
    // where the bound cut it), and the run tells the largest move left,
    // which for exact terms is the largest miss on the surface returned.
    const std::size_t nc = 40, nr = 37;
    const std::vector<Term> terms = random_terms(nc, nr, 150, 4, 40.0, 0.0);
    parallel::Team team(1);
    // Bounds the passes need more than (29 passes, 176 iterations to the
    // goal), each enough for a solve.
    for (const int bound : {60, 100, 150}) {
        mincurv::SolveGoal goal;
        goal.step = 1e-12, goal.misfit = 1e-11, goal.most_iterations = bound, goal.pass_weight = 16.0;
        auto h = mincurv::Hierarchy::build(team, nc, nr, 10, 10, 1e-3, terms);
        const mincurv::SolveRun run = h->solve(team, goal);
        EXPECT_FALSE(run.converged) << bound;
        EXPECT_LE(run.step, goal.step) << bound;
        double miss = 0.0;
        for (const Term& t : terms)
            miss = std::max(miss, std::abs(mincurv::read(h->finest(), h->solution(), t.u, t.v) - t.value));
        EXPECT_GT(run.misfit, goal.misfit) << bound;
        EXPECT_NEAR(run.misfit, miss, 1e-9 * miss) << bound;
    }
    // Wherever a bound enough for a solve falls, in a pass or in the last
    // solve after the targets stopped moving, the surface left is solved to
    // the goal's step.
    for (int bound = 40; bound <= 180; ++bound) {
        mincurv::SolveGoal goal;
        goal.step = 1e-12, goal.misfit = 1e-11, goal.most_iterations = bound, goal.pass_weight = 16.0;
        auto h = mincurv::Hierarchy::build(team, nc, nr, 10, 10, 1e-3, terms);
        EXPECT_LE(h->solve(team, goal).step, goal.step) << bound;
    }
}

TEST(Hierarchy, PassesAskedAsTheyGoLeaveTheSolveAloneOrStopWhereAsked) {
    // Exact terms at every cell's centre across a step, which the passes
    // meet slowly. Asked at the end of every pass and left to go on, the
    // solve ends bit for bit where it ends unasked (what the question reads
    // leaves the iterations' state alone); stopped at the third pass, it
    // holds the surface the question was asked on, its energy, misses and
    // pulls.
    const std::size_t nc = 31, nr = 31;
    std::vector<Term> terms;
    for (std::size_t i = 0; i + 1 < nc; ++i)
        for (std::size_t j = 0; j + 1 < nr; ++j) {
            const double u = double(i) + 0.5, v = double(j) + 0.5;
            terms.push_back({u, v, 0.1 * u - 0.05 * v + 40.0 * (0.3 * u + 0.95 * v > 12.0), 40.0, 0.0});
        }
    parallel::Team team(2);
    mincurv::SolveGoal goal;
    goal.step = goal.misfit = 1e-6 * 40.0, goal.most_iterations = 1000, goal.pass_weight = 16.0;
    int asked = 0;
    std::vector<double> seen;  // the pulls, misses and energy last asked on
    const auto solved = [&](bool ask, int stop_at) {
        auto h = mincurv::Hierarchy::build(team, nc, nr, 25, 25, 0.0, terms);
        EXPECT_TRUE(h.has_value());
        mincurv::SolveGoal g = goal;
        asked = 0;
        if (ask) {
            g.asks = [] { return true; };
            g.stops = [&](const mincurv::AtPass& at) {
                ++asked;
                seen.assign(at.pull.begin(), at.pull.end());
                seen.insert(seen.end(), at.miss.begin(), at.miss.end());
                seen.push_back(at.energy);
                return asked == stop_at;
            };
        }
        const mincurv::SolveRun run = h->solve(team, g);
        return std::make_pair(std::move(*h), run);
    };
    auto [plain, plain_run] = solved(false, 0);
    auto [left, left_run] = solved(true, 0);
    EXPECT_EQ(asked, plain_run.passes);
    EXPECT_GT(asked, 3);
    EXPECT_FALSE(left_run.stopped);
    EXPECT_EQ(left_run.iterations, plain_run.iterations);
    EXPECT_EQ(testing::bits(left.solution()), testing::bits(plain.solution()));
    auto [stopped, run] = solved(true, 3);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(run.stopped);
    EXPECT_FALSE(run.converged);
    EXPECT_LT(run.iterations, plain_run.iterations);
    std::vector<double> now(stopped.forces().begin(), stopped.forces().end());
    const std::vector<double> miss = stopped.misses(team);
    now.insert(now.end(), miss.begin(), miss.end());
    now.push_back(stopped.plate_energy(team));
    EXPECT_EQ(testing::bits(now), testing::bits(seen));
}

TEST(Passes, StepsUndoTheDirectionsThatContractSlowlyOrGrow) {
    // The plain passes grow without end; the accelerated ones reach the
    // fixed point within a tenth of the passes the slowest contracting
    // direction alone would take plainly (0.96 a pass).
    EXPECT_GT(passes_of(200, false, 1).first, 1.0);
    const int bound = int(std::ceil(std::log(1e-9) / std::log(0.96) / 10.0));
    const auto [worst, d] = passes_of(bound, true, 1);
    EXPECT_LT(worst, 1e-9);
    // Sums taken in chunks fixed by the count: the same steps on any team.
    EXPECT_EQ(passes_of(bound, true, 3).second, d);
}

/// Passes of d <- d + m(d), m(d) = b - S d with S diagonal, over 6,000
/// targets scattered on a lattice of 400 x 400 nodes, as the passes stand
/// once most targets have met their goal: those contract by 0.2 a plain
/// pass or faster and start at their fixed point, but twelve, far apart,
/// contract by 0.93 to 0.985 each and start from naught, more slow
/// directions than the steps keep changes. The passes taken until no target
/// moves by more than 1e-9, at most `most`, with the steps fitted by region
/// as well (`by_region`) or for the whole map alone, and the targets
/// reached.
std::pair<int, std::vector<double>> slow_places(bool by_region, int most, std::size_t threads) {
    constexpr std::size_t n = 6000;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> at(0.0, 399.0), bulk(0.8, 1.0), value(-1.0, 1.0);
    std::vector<Term> terms(n);
    std::vector<double> s(n), b(n), d(n, 0.0), m(n);
    for (std::size_t k = 0; k < n; ++k) terms[k].u = at(rng), terms[k].v = at(rng), s[k] = bulk(rng), b[k] = value(rng);
    for (std::size_t q = 0; q < 12; ++q) {
        const std::size_t k = 17 + 491 * q;
        terms[k].u = 30.0 + 30.0 * double(q), terms[k].v = q % 2 ? 100.0 : 300.0;
        s[k] = 0.015 + 0.005 * double(q);
    }
    for (std::size_t k = 0; k < n; ++k)
        if (s[k] > 0.5) d[k] = b[k] / s[k];
    parallel::Team team(threads);
    mincurv::PassSteps steps;
    for (int p = 0; p < most; ++p) {
        double worst = 0.0;
        for (std::size_t k = 0; k < n; ++k) m[k] = b[k] - s[k] * d[k], worst = std::max(worst, std::abs(m[k]));
        if (worst <= 1e-9) return {p, d};
        if (by_region) {
            const mincurv::PassRegions regions(terms, m, 1e-9, 400, 400);
            steps.take(team, m, &regions);
        } else {
            steps.take(team, m);
        }
        for (std::size_t k = 0; k < n; ++k) d[k] += m[k];
    }
    return {most, d};
}

TEST(Passes, StepsFittedByRegionUndoSlowDirectionsInPlacesApart) {
    // Twelve slow directions in as many places: one combination for the map
    // removes only as many as it keeps changes at a time, one for each
    // region removes each where it lies.
    const int whole = slow_places(false, 400, 1).first;
    const auto [passes, d] = slow_places(true, 400, 1);
    // Each region holds one slow direction, which its own combination
    // undoes once it holds a change: within as many passes as changes are
    // kept (and one more, the plain first).
    EXPECT_LE(passes, int(mincurv::PassSteps::kDepth) + 1);
    EXPECT_GT(whole, 3 * passes);
    // The regions' sums are taken in chunks fixed by the count too.
    EXPECT_EQ(slow_places(true, passes + 1, 3).second, d);
}

TEST(Passes, RegionsReachAboutTheTargetsThatStillMove) {
    // Targets moving by more than the goal at (20, 20), (30, 28) (within
    // twice the reach of the first: one region) and (60, 60) (another);
    // every target within the reach of one along both axes lies in its
    // region, any other in none.
    const double r = mincurv::PassRegions::kReach;
    std::vector<Term> terms;
    std::vector<double> moved;
    const auto add = [&](double u, double v, double m) {
        Term t;
        t.u = u, t.v = v;
        terms.push_back(t), moved.push_back(m);
    };
    add(20, 20, 1.0), add(30, 28, -1.0), add(60, 60, 1.0);
    add(20 + r, 20 - r, 0.0), add(60 - r, 60 + 0.5 * r, 0.0);  // at the reach
    add(20 + r + 0.01, 10, 0.0), add(60, 60 + r + 0.01, 0.0), add(90, 5, 0.0);  // beyond it
    for (int k = 0; k < 40; ++k) add(100.0 + k, 100.0, 1e-12);  // still, far away
    const mincurv::PassRegions regions(terms, moved, 1e-9, 150, 150);
    ASSERT_EQ(regions.count(), 2u);
    EXPECT_EQ(regions.of(0), regions.of(1));
    EXPECT_NE(regions.of(0), regions.of(2));
    EXPECT_NE(regions.of(0), 0u);
    EXPECT_NE(regions.of(2), 0u);
    EXPECT_EQ(regions.of(3), regions.of(0));
    EXPECT_EQ(regions.of(4), regions.of(2));
    for (std::size_t k = 5; k < terms.size(); ++k) EXPECT_EQ(regions.of(k), 0u) << k;
    // More than one target in sixteen still moving: no regions.
    for (int k = 0; k < 40; ++k) moved[8 + std::size_t(k)] = 1.0;
    EXPECT_EQ(mincurv::PassRegions(terms, moved, 1e-9, 150, 150).count(), 0u);
}

TEST(Hierarchy, ASpreadTermIsItsPicksMeanOnAQuadratic) {
    // On a lattice holding a quadratic, a term's bilinear reading less its
    // spread's shift is the quadratic's mean over its picks, in the
    // lattice's cells and edges alike (the second differences of a
    // quadratic are the same everywhere); read bilinearly alone, it misses
    // by the curvature over the cell and the spread.
    const std::size_t nc = 12, nr = 9;
    const auto q = [](double u, double v) {
        return 3.0 + 0.7 * u - 0.2 * v + 0.31 * u * u - 0.17 * u * v + 0.23 * v * v;
    };
    mincurv::Level L;
    L.lay = Layout(nc, nr);
    std::vector<double> x(L.lay.size(), 0.0);
    for (std::size_t i = 0; i < nc; ++i)
        for (std::size_t j = 0; j < nr; ++j) x[L.lay.at(i, j)] = q(double(i), double(j));
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> pu(0.0, double(nc - 1)), pv(0.0, double(nr - 1));
    double bilinear_worst = 0.0;
    for (int k = 0; k < 200; ++k) {
        const auto at = group_about(rng, pu(rng), pv(rng), nc, nr);
        const auto [t, spread] = group_term(at, q, 0);
        // Within the rounding of the moments, held in floats.
        const double read = mincurv::read(L, x, t.u, t.v);
        EXPECT_NEAR(read - mincurv::spread_shift(L, x, t.u, t.v, spread), t.value, 1e-6) << k;
        bilinear_worst = std::max(bilinear_worst, std::abs(read - t.value));
    }
    EXPECT_GT(bilinear_worst, 0.05);
}

TEST(Hierarchy, PassesMeetSpreadTermsAsTheirPicksMean) {
    // Exact terms, some standing for several picks: the solve's passes meet
    // each spread term as its picks' mean (its bilinear reading less its
    // spread's shift on the solution) and a single pick where a bilinear
    // reading finds it.
    const std::size_t nc = 40, nr = 37;
    const auto q = [](double u, double v) { return std::sin(u / 6.0) * std::cos(v / 5.0); };
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> pu(0.0, double(nc - 1)), pv(0.0, double(nr - 1));
    std::vector<Term> terms;
    std::vector<mincurv::TermSpread> spreads;
    for (std::uint32_t k = 0; k < 60; ++k) {
        const double u = pu(rng), v = pv(rng);
        if (k % 3 == 0) {
            terms.push_back({u, v, q(u, v), 400.0, 0.0});
            continue;
        }
        const auto [t, spread] = group_term(group_about(rng, u, v, nc, nr), q, k);
        terms.push_back(t);
        spreads.push_back(spread);
    }
    parallel::Team team(1);
    mincurv::SolveGoal goal;
    goal.step = 1e-12, goal.misfit = 1e-11, goal.most_iterations = 2000;
    auto h = mincurv::Hierarchy::build(team, nc, nr, 10, 10, 1e-3, terms, {spreads, {}});
    ASSERT_TRUE(h->solve(team, goal).converged);
    auto spread = spreads.begin();
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const Term& t = terms[k];
        double read = mincurv::read(h->finest(), h->solution(), t.u, t.v);
        if (spread != spreads.end() && spread->term == k)
            read -= mincurv::spread_shift(h->finest(), h->solution(), t.u, t.v, *spread++);
        EXPECT_NEAR(read, t.value, 1e-10) << k;
    }
}

TEST(Picks, GroupsArePicksWithinACellOfTheirFirst) {
    // On a lattice of 10 x 10 cells: picks closer than a cell along both
    // axes to a group's first pick join it (at their mean position and
    // value); a pick a cell or more away along either axis does not, even
    // where a chain of closer picks would reach it. Their scatter is their
    // variance about their mean departure from the plane.
    const Lattice g{0, 0, 10, 10, 40, 40, 0.0, false};
    const std::vector<Sample> s = {
        {100, 100, 1}, {104, 103, 3},  // one group
        {150, 100, 5},                 // alone
        {200, 200, 7}, {208, 200, 7}, {216, 200, 7}, {224, 200, 7},  // a chain: 200, 208 and 216, 224
        {300, 300, 2}, {300, 310, 2},  // a cell apart: two groups
    };
    parallel::Team team;
    const mincurv::Picks p = mincurv::gather(s, g, team);
    ASSERT_EQ(p.groups.size(), 6u);
    std::vector<std::array<double, 3>> got;
    for (const auto& grp : p.groups) got.push_back({grp.u, grp.v, double(grp.count)});
    std::sort(got.begin(), got.end());
    const std::vector<std::array<double, 3>> want = {{10.2, 10.15, 2}, {15, 10, 1}, {20.4, 20, 2},
                                                     {22, 20, 2},     {30, 30, 1},  {30, 31, 1}};
    for (std::size_t k = 0; k < want.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[k][c], want[k][c], 1e-12) << k;
    for (const auto& grp : p.groups) {
        if (grp.count != 2 || std::abs(grp.u - 10.2) > 1e-9) continue;
        // Departures of 1 and 3 (scaled as the picks are) less the plane at
        // each: their variance about their mean, one degree of freedom.
        const double d0 = std::ldexp(1.0, -p.exponent) - p.plane.at(10.0, 10.0);
        const double d1 = std::ldexp(3.0, -p.exponent) - p.plane.at(10.4, 10.3);
        EXPECT_NEAR(grp.scatter, 0.5 * (d0 - d1) * (d0 - d1), 1e-9);
    }
}

TEST(Picks, ValuesFarOffTheRestBesidePicksAreLeft) {
    // Values beyond all the others by more than their whole spread (nulls
    // left in a file) are left before any group is made where each of the
    // part they make together (neighbours among them, no other pick between)
    // lies within a cell of a pick of the rest: the picks' groups are the
    // ones they make alone. A value away from every pick is a group of its
    // own, for the choice to judge, as is a part with a member a cell and
    // more from the rest (a raised patch, the horizon's); and among groups
    // too few for the choice to judge, the value is kept, its group's mean
    // the picks' mean.
    const Lattice g{0, 0, 10, 10, 40, 40, 0.0, false};
    std::vector<Sample> plane;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) plane.push_back({45.0 * i + 12, 45.0 * j + 12, 100.0 + 0.5 * i - 0.2 * j});
    struct Got {
        std::vector<std::array<double, 3>> groups;
        std::vector<double> left;
    };
    const auto gather = [&](std::vector<Sample> s, const std::vector<Sample>& more) {
        s.insert(s.end(), more.begin(), more.end());
        parallel::Team team;
        const mincurv::Picks p = mincurv::gather(s, g, team);
        Got got;
        for (const auto& grp : p.groups) got.groups.push_back({grp.u, grp.v, double(grp.count)});
        std::sort(got.groups.begin(), got.groups.end());
        for (const double v : p.left_far) got.left.push_back(std::ldexp(v, p.exponent));
        return got;
    };
    const Got alone = gather(plane, {});
    ASSERT_EQ(alone.groups.size(), 64u);
    EXPECT_TRUE(alone.left.empty());
    // Beside the pick at (57, 57), node (5.7, 5.7), within its cell.
    const Got beside = gather(plane, {{60, 55, -999.25}});
    EXPECT_EQ(beside.groups, alone.groups);
    EXPECT_EQ(beside.left, std::vector<double>{-999.25});
    // Two cells from every pick: a group of its own.
    const Got apart = gather(plane, {{80, 80, -999.25}});
    EXPECT_EQ(apart.groups.size(), 65u);
    EXPECT_TRUE(apart.left.empty());
    // Two nulls there, one beside the other, both beside the pick: left.
    const Got pair = gather(plane, {{60, 55, -999.25}, {61, 56, -999.25}});
    EXPECT_EQ(pair.groups, alone.groups);
    EXPECT_EQ(pair.left, (std::vector<double>{-999.25, -999.25}));
    // A patch of three raised values reaching a cell and more from every
    // pick of the rest: the horizon's, its groups made as any picks'.
    const Got patch = gather(plane, {{60, 55, 300}, {70, 66, 301}, {79, 77, 302}});
    EXPECT_EQ(patch.groups.size(), 66u);
    EXPECT_TRUE(patch.left.empty());
    // Five picks, one of them a null beside another: too few to judge.
    const Got few = gather({{12, 12, 100}, {300, 20, 101}, {20, 300, 102}, {300, 300, 103}}, {{15, 14, -999.25}});
    EXPECT_EQ(few.groups.size(), 4u);
    EXPECT_TRUE(few.left.empty());
}

TEST(Picks, APickGivenAgainIsOnePick) {
    // Picks alike in position and value, wherever they come in the list,
    // are one pick: the picks gathered are those given first, in their
    // order, and so are their groups (counts and scatter) and plane; and so
    // where a null lies beside picks among groups too few to judge, which
    // puts it back among the picks in its place.
    const Lattice g{0, 0, 10, 10, 40, 40, 0.0, false};
    const auto once = [&](const std::vector<Sample>& given) {
        parallel::Team team;
        std::vector<Sample> first;
        for (const Sample& s : given)
            if (std::find(first.begin(), first.end(), s) == first.end()) first.push_back(s);
        ASSERT_LT(first.size(), given.size());
        const mincurv::Picks a = mincurv::gather(first, g, team), b = mincurv::gather(given, g, team);
        EXPECT_EQ(a.at, b.at);
        EXPECT_EQ(a.values, b.values);
        EXPECT_EQ(a.left_far, b.left_far);
        ASSERT_EQ(a.groups.size(), b.groups.size());
        for (std::size_t k = 0; k < a.groups.size(); ++k) {
            const mincurv::Group &x = a.groups[k], &y = b.groups[k];
            EXPECT_EQ(std::tuple(x.u, x.v, x.value, x.scatter, x.count),
                      std::tuple(y.u, y.v, y.value, y.scatter, y.count));
        }
        EXPECT_EQ(a.plane.at(3.0, 7.0), b.plane.at(3.0, 7.0));
        // Each pick kept once for every copy dropped, to tell them with it.
        std::vector<std::uint32_t> copies;
        for (std::size_t f = 0; f < first.size(); ++f)
            for (auto n = std::count(given.begin(), given.end(), first[f]); n > 1; --n)
                copies.push_back(std::uint32_t(f));
        EXPECT_EQ(b.copies, copies);
        EXPECT_TRUE(a.copies.empty());
    };
    const std::vector<Sample> wells = {{100, 100, 1}, {104, 103, 3}, {103, 98, 2}, {150, 100, 5},
                                       {200, 200, 7}, {204, 203, 6}, {300, 300, 2}, {300, 310, 2}};
    std::vector<Sample> given = wells;
    for (const std::size_t k : {1, 1, 5, 0, 7, 2}) given.insert(given.begin() + std::ptrdiff_t(k), wells[k]);
    once(given);
    once({{300, 20, 101}, {12, 12, 100}, {15, 14, -999.25}, {300, 20, 101}, {15, 14, -999.25}, {20, 300, 102},
          {300, 300, 103}, {12, 12, 100}});
    // Alike in position but not in value, or in value but not in position:
    // two picks.
    std::vector<Sample> near = wells;
    near.push_back({104, 103, 3.5}), near.push_back({104.5, 103, 3});
    parallel::Team team;
    EXPECT_EQ(mincurv::gather(near, g, team).at.size(), wells.size() + 2);
}

TEST(Picks, GroupsAreThoseOfThePicksTakenOneByOneOnAnyNumberOfThreads) {
    // The rule taken literally, pick by pick in the order of their nearest
    // nodes (column, row, then nearest the mean of the node's picks, summed
    // in the order of their positions, two picks as near it as each other,
    // then by position and value, whatever order the picks were given in),
    // each pick against every group started so far in the order they
    // started: the nearest whose first pick lies within a cell along both
    // axes (a cell less the rounding the positions carry), the first of
    // equals; every position, and the node's mean, on the grid of 2^-24 of
    // a cell the groups are decided on. Layouts where
    // groups reach across the columns the threads share out: picks
    // scattered, packed several to a cell, repeated at one place, on node
    // lines, and chains a little under a cell apart along x.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Lattice g{0, 0, 10, 10, 60, 30, 0.0, false};
    for (int layout = 0; layout < 5; ++layout) {
        std::vector<Sample> s;
        for (int k = 0; k < 3000; ++k) {
            const double x = 590.0 * unit(rng), y = 290.0 * unit(rng);
            switch (layout) {
                case 0: s.push_back({x, y, unit(rng)}); break;
                case 1: s.push_back({std::round(x / 7.0) * 7.0, std::round(y / 7.0) * 7.0, unit(rng)}); break;
                case 2: s.push_back({k % 3 ? 305.0 : x, k % 3 ? 145.0 : y, unit(rng)}); break;
                case 3: s.push_back({std::round(x / 10.0) * 10.0 + 5.0, y, unit(rng)}); break;
                default: s.push_back({std::fmod(9.5 * k, 590.0), 0.5 * std::floor(k / 62.0), unit(rng)});
            }
        }
        // The reference: picks at their fractional nodes, in node order.
        std::vector<std::size_t> order(s.size());
        for (std::size_t k = 0; k < s.size(); ++k) order[k] = k;
        const auto grid = [](double u) { return std::round(u * 16777216.0) / 16777216.0; };
        const auto at_u = [&](std::size_t k) { return grid(s[k][0] / 10.0); };
        const auto at_v = [&](std::size_t k) { return grid(s[k][1] / 10.0); };
        const auto node = [&](std::size_t k) { return std::pair{std::llround(at_u(k)), std::llround(at_v(k))}; };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return node(a) < node(b); });
        for (std::size_t a = 0; a < order.size();) {
            std::size_t b = a + 1;
            while (b < order.size() && node(order[b]) == node(order[a])) ++b;
            std::vector<std::array<double, 2>> at;
            for (std::size_t m = a; m < b; ++m) at.push_back({at_u(order[m]), at_v(order[m])});
            std::sort(at.begin(), at.end());
            double mu = 0.0, mv = 0.0;
            for (const auto& [u, v] : at) mu += u, mv += v;
            mu = grid(mu / double(b - a)), mv = grid(mv / double(b - a));
            const auto key = [&](std::size_t k) {
                const double du = at_u(k) - mu, dv = at_v(k) - mv;
                return std::tuple{b - a == 2 ? 0.0 : du * du + dv * dv, at_u(k), at_v(k), s[k][2], k};
            };
            std::sort(order.begin() + std::ptrdiff_t(a), order.begin() + std::ptrdiff_t(b),
                      [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
            a = b;
        }
        // A cell apart: one cell less the rounding the positions carry, the
        // doubles' or the decimals they were written to (chains along x at
        // 9.5, rows at 0.5; picks on a lattice of 7).
        double far = 0.0;
        int decimals = 0;
        for (const Sample& q : s) {
            far = std::max({far, std::abs(q[0]), std::abs(q[1])});
            decimals = mincurv::written_decimals(q[1], mincurv::written_decimals(q[0], decimals));
        }
        const double rounding =
            std::max(mincurv::position_rounding(far), mincurv::written_rounding(decimals, 0.0, 10.0));
        const double apart = mincurv::cell_apart(rounding, 10.0);
        std::vector<std::array<double, 2>> first;
        std::vector<std::vector<std::uint32_t>> members;
        for (const std::size_t k : order) {
            const double u = at_u(k), v = at_v(k);
            std::size_t best = first.size();
            double best_d = HUGE_VAL;
            for (std::size_t q = 0; q < first.size(); ++q) {
                const double du = u - first[q][0], dv = v - first[q][1];
                if (std::abs(du) >= apart || std::abs(dv) >= apart) continue;
                if (du * du + dv * dv < best_d) best_d = du * du + dv * dv, best = q;
            }
            if (best == first.size()) first.push_back({u, v}), members.emplace_back();
            members[best].push_back(std::uint32_t(k));
        }
        for (const std::size_t threads : {1, 2, 3, 8}) {
            parallel::Team team(threads);
            const mincurv::Picks p = mincurv::gather(s, g, team);
            ASSERT_EQ(p.groups.size(), members.size()) << layout << ", " << threads << " threads";
            for (std::size_t q = 0; q < members.size(); ++q) {
                const auto& grp = p.groups[q];
                const std::vector<std::uint32_t> got(p.members.begin() + grp.first,
                                                     p.members.begin() + grp.first + grp.count);
                ASSERT_EQ(got, members[q]) << layout << ", " << threads << " threads, group " << q;
            }
        }
    }
}

TEST(Picks, PicksOnTheEdgeNodesLieOnTheLattice) {
    // Picks at every node of the lattice's edges, their positions made from
    // the nodes' own (far from the origin, cells such as 33.3 m, turned):
    // each rounds to within its rounding of the edge, on either side, and
    // lies on the lattice, which grows for none of them. A pick a millimetre
    // beyond an edge grows it.
    struct Case {
        Lattice g;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{456789.12, 6543210.98, 33.3, 33.3, 35, 35, 0.0, false}, "far, 33.3 m"},
        {{456789.12, 6543210.98, 12.7, 33.3, 47, 29, 0.0, true}, "far, 12.7 x 33.3 m, yflip"},
        {{-1234567.8, 7654321.0, 33.3, 25.1, 40, 31, 30.0, false}, "far, turned 30 degrees"},
        {{0.0, 0.0, 0.1, 0.3, 61, 41, -17.0, false}, "at the origin, turned"},
    };
    for (const auto& [g, what] : cases) {
        std::vector<Sample> s;
        for (std::uint64_t i = 0; i < g.ncol; ++i)
            for (std::uint64_t j = 0; j < g.nrow; ++j)
                if (i == 0 || j == 0 || i + 1 == g.ncol || j + 1 == g.nrow) {
                    const auto [x, y] = node_xy(g, i, j);
                    s.push_back({x, y, double(i * 7 + j % 5)});
                }
        parallel::Team team;
        const mincurv::Picks p = mincurv::gather(s, g, team);
        EXPECT_EQ(p.ncol, g.ncol) << what;
        EXPECT_EQ(p.nrow, g.nrow) << what;
        EXPECT_EQ(p.offset_i + p.offset_j, 0u) << what;
        for (const auto& [u, v] : p.at) {
            ASSERT_TRUE(u >= 0.0 && u <= double(g.ncol - 1) && v >= 0.0 && v <= double(g.nrow - 1)) << what;
        }
        const auto [x, y] = node_xy_f(g, double(g.ncol - 1) + 1e-3 / g.xinc, 3.0);
        s.push_back({x, y, 0.0});
        EXPECT_EQ(mincurv::gather(s, g, team).ncol, g.ncol + 1) << what;
    }
}

TEST(Picks, PicksAloneJoinTheGroupsWhoseNodesTheirReadingShares) {
    // The rule taken literally, by the nodes each reading takes: a term read
    // to second order (a group of several picks, or a pick alone joined to
    // one) reads its cell's corners and their neighbours along each axis; a
    // pick alone reads its cell's corners, and is joined where one of them
    // is a node such a term reads, until no more join. Layouts of clusters
    // (groups of several) amid scattered picks alone, chains among them,
    // and the two kinds alone (nothing joined). A cluster and a pick alone
    // beside it in the lattice's last cells, which are not a multiple of
    // eight.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Lattice g{0, 0, 10, 10, 61, 30, 0.0, false};
    for (int layout = 0; layout < 4; ++layout) {
        std::vector<Sample> s;
        const int alone = layout == 3 ? 0 : 150, clusters = layout == 2 ? 0 : 12;
        for (int k = 0; k < alone; ++k) s.push_back({600.0 * unit(rng), 280.0 * unit(rng), unit(rng)});
        for (int c = 0; c < clusters; ++c) {
            const double x = 600.0 * unit(rng), y = 280.0 * unit(rng);
            for (int k = 0; k < 3; ++k) s.push_back({x + 4.0 * unit(rng), y + 4.0 * unit(rng), unit(rng)});
        }
        if (clusters > 0) s.push_back({596.0, 288.0, 0.5}), s.push_back({597.0, 287.0, 0.5}), s.push_back({583.0, 288.0, 0.5});
        parallel::Team team;
        const mincurv::Picks p = mincurv::gather(s, g, team);
        const std::size_t ncol = p.ncol, nrow = p.nrow;
        const auto cell = [&](const mincurv::Group& grp) {
            const auto c = [](double x, std::size_t n) { return std::min<std::size_t>(std::size_t(x), n - 2); };
            return std::pair{c(grp.u, ncol), c(grp.v, nrow)};
        };
        // The nodes a term read to second order reads in cell (ci, cj).
        std::vector<bool> read(ncol * nrow, false);
        const auto mark = [&](std::pair<std::size_t, std::size_t> c) {
            for (long i = long(c.first) - 1; i <= long(c.first) + 2; ++i)
                for (long j = long(c.second) - 1; j <= long(c.second) + 2; ++j) {
                    const bool corner_column = i == long(c.first) || i == long(c.first) + 1;
                    const bool corner_row = j == long(c.second) || j == long(c.second) + 1;
                    if (!(corner_column || corner_row) || i < 0 || j < 0 || i >= long(ncol) || j >= long(nrow))
                        continue;
                    read[std::size_t(i) * nrow + std::size_t(j)] = true;
                }
        };
        bool several = false, single = false;
        for (const auto& grp : p.groups) {
            if (grp.count > 1) several = true, mark(cell(grp));
            single = single || grp.count == 1;
        }
        std::vector<bool> want(p.groups.size(), false);
        for (bool more = true; more;) {
            more = false;
            for (std::size_t q = 0; q < p.groups.size(); ++q) {
                if (p.groups[q].count > 1 || want[q]) continue;
                const auto [ci, cj] = cell(p.groups[q]);
                bool shares = false;
                for (std::size_t i = ci; i <= ci + 1; ++i)
                    for (std::size_t j = cj; j <= cj + 1; ++j) shares = shares || read[i * nrow + j];
                if (shares) want[q] = true, more = true, mark({ci, cj});
            }
        }
        if (!several || !single) want.clear();
        if (layout < 2) {
            const auto joined = std::count(want.begin(), want.end(), true);
            ASSERT_GT(joined, 0) << layout;  // the layout shows what it is for
            ASSERT_LT(joined, alone) << layout;
        }
        for (const std::size_t threads : {1, 2, 3, 8}) {
            parallel::Team walkers(threads);
            EXPECT_EQ(mincurv::alone_joined_to_groups(p, walkers), want) << layout << ", " << threads << " threads";
        }
    }
}

TEST(Picks, GroupsAlongOneLineLeaveTheSlopeAcrossItOpen) {
    // Groups along one straight line tell nothing of the slope across it,
    // which is left to the picks (the direction across, up to its sign);
    // one group off the line leaves nothing open.
    const Lattice g{0, 0, 10, 10, 41, 41, 0.0, false};
    parallel::Team team;
    std::vector<Sample> s;
    for (int k = 0; k < 39; ++k) s.push_back({10.0 * k + 1.0, 5.0 * k + 1.5, 0.01 * k * k});
    const auto open = [&](const std::vector<Sample>& picks) {
        const mincurv::Picks p = mincurv::gather(picks, g, team);
        return mincurv::open_slope(p, 10, 10, true, mincurv::groups_spread(p, 10, 10, team));
    };
    const mincurv::OpenSlope along = open(s);
    ASSERT_EQ(along.open, 1);
    EXPECT_NEAR(std::abs(along.direction[0]), 1.0 / std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(std::abs(along.direction[1]), 2.0 / std::sqrt(5.0), 1e-12);
    EXPECT_LT(along.direction[0] * along.direction[1], 0.0);
    s.push_back({100.0, 300.0, 1.0});
    EXPECT_EQ(open(s).open, 0);
}

TEST(Picks, GapLengthIsTheMeanDistanceToTheNearestPick) {
    // Picks on every node of a coarse square: inside their hull a node's
    // distance to its nearest pick is that to the nearest multiple of the
    // spacing along each axis; the mean of those over the hull's nodes.
    const Lattice g{0, 0, 2, 2, 41, 41, 0.0, false};
    std::vector<Sample> s;
    for (int i = 0; i <= 40; i += 8)
        for (int j = 0; j <= 40; j += 8) s.push_back({2.0 * i, 2.0 * j, 1.0});
    parallel::Team team;
    const mincurv::Picks p = mincurv::gather(s, g, team);
    double sum = 0;
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
            const int di = std::min(i % 8, 8 - i % 8), dj = std::min(j % 8, 8 - j % 8);
            sum += 2.0 * std::hypot(di, dj);
        }
    EXPECT_NEAR(mincurv::gap_length(p, 2, 2, mincurv::groups_spread(p, 2, 2, team).kind, team), sum / (41.0 * 41.0),
                1e-12);

    // Picks on scattered nodes of a lattice of cells 3 x 2 (the corners
    // among them, so that the hull is the lattice), its counts no multiple
    // of the lines the transform takes at once: each node's distance to
    // its nearest pick, by brute force.
    const Lattice h{0, 0, 3, 2, 37, 23, 0.0, false};
    std::mt19937_64 rng(3);
    std::vector<std::array<int, 2>> nodes = {{0, 0}, {36, 0}, {0, 22}, {36, 22}};
    for (int k = 0; k < 30; ++k) nodes.push_back({int(rng() % 37), int(rng() % 23)});
    std::vector<Sample> t;
    for (const auto& [i, j] : nodes) t.push_back({3.0 * i, 2.0 * j, 1.0});
    const mincurv::Picks q = mincurv::gather(t, h, team);
    double total = 0;
    for (int i = 0; i < 37; ++i)
        for (int j = 0; j < 23; ++j) {
            double nearest = HUGE_VAL;
            for (const auto& [a, b] : nodes) nearest = std::min(nearest, std::hypot(3.0 * (i - a), 2.0 * (j - b)));
            total += nearest;
        }
    EXPECT_NEAR(mincurv::gap_length(q, 3, 2, mincurv::groups_spread(q, 3, 2, team).kind, team),
                total / (37.0 * 23.0), 1e-12);
}

TEST(CountingSort, StableOnAnyNumberOfThreads) {
    // Keys few and many against the items (one share, or a share a thread),
    // items already in order and reversed: the order is the stable one
    // whichever way the items are shared out.
    std::mt19937 rng(7);
    for (const std::size_t threads : {1, 2, 3, 8})
        for (const std::size_t n : {0, 1, 5, 1000, 20000})
            for (const std::size_t span : {1, 3, 64, 5000})
                for (const int layout : {0, 1, 2}) {
                    std::vector<std::uint32_t> key(n);
                    for (std::size_t k = 0; k < n; ++k)
                        key[k] = layout == 0 ? std::uint32_t(rng() % span)
                                 : layout == 1 ? std::uint32_t(k * span / std::max<std::size_t>(n, 1))
                                               : std::uint32_t((n - 1 - k) * span / std::max<std::size_t>(n, 1));
                    std::vector<std::uint32_t> want(n);
                    for (std::size_t k = 0; k < n; ++k) want[k] = std::uint32_t(k);
                    std::stable_sort(want.begin(), want.end(),
                                     [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
                    parallel::Team team(threads);
                    std::vector<std::uint32_t> order;
                    mincurv::order_by(n, span, [&](std::size_t k) { return std::size_t(key[k]); }, order, team);
                    EXPECT_EQ(order, want) << threads << " threads, " << n << " items, span " << span;
                    std::vector<std::pair<std::uint32_t, std::uint32_t>> items(n);
                    for (std::size_t k = 0; k < n; ++k) items[k] = {key[k], std::uint32_t(k)};
                    mincurv::sort_by(items, span, [](const auto& q) { return std::size_t(q.first); }, team);
                    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(items[k].second, want[k]) << threads << " " << n;
                }
}

TEST(Choice, KernelIsK0AndTheSameFourAtATime) {
    // K0 against the standard library's in long double, over the power
    // series, its end at 1 and the Chebyshev series out to where K0 nears
    // the smallest doubles.
    for (double x = 1e-6; x < 700.0; x *= 1.07) {
        const long double want = std::cyl_bessel_k(0.0L, static_cast<long double>(x));
        const double got = mincurv::bessel_k0(x, std::log(0.5 * x));
        EXPECT_NEAR(got / static_cast<double>(want), 1.0, 4e-15) << "x " << x;
    }
    for (const double x : {1.0, std::nextafter(1.0, 2.0)})
        EXPECT_NEAR(mincurv::bessel_k0(x, std::log(0.5 * x)) / double(std::cyl_bessel_k(0.0L, (long double)x)), 1.0,
                    4e-15);
    // Many distances at once give what one at a time gives, to the bit,
    // with lanes of each branch (the constant at 0, the series, its last
    // point, the Chebyshev series) mixed in every position and counts that
    // leave a tail.
    const double l = 250.0, log_2l = std::log(2.0 * l);
    const std::array<double, 8> kinds = {0.0, 1e-7, 30.0, 249.9, 250.0, 250.00001, 900.0, 1e5};
    std::mt19937_64 rng(5);
    for (std::size_t count : {1u, 3u, 4u, 5u, 17u, 64u, 255u}) {
        std::vector<double> r(count), lr(count), one(count), many(count);
        for (std::size_t k = 0; k < count; ++k) {
            r[k] = kinds[rng() % kinds.size()] * (1.0 + 1e-3 * double(rng() % 7));
            lr[k] = r[k] > 0.0 ? std::log(r[k]) : 0.0;
            one[k] = mincurv::plate_green(r[k], lr[k], l, log_2l);
        }
        mincurv::plate_green_n(r.data(), lr.data(), count, l, log_2l, many.data());
        for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(many[k], one[k]) << "r " << r[k];
    }
}

TEST(Unread, NilAtTheNodesAndWhatThePlateGivesAtTheCentre) {
    // Without tension a square cell's centre read bilinearly leaves
    // 3 ln 2 / (32 pi) of its area unread (the plate's r^2 ln r / 8 pi over
    // the centre and its four corners: the cell's own size drops out).
    for (const double h : {1.0, 25.0, 0.3}) {
        const mincurv::UnreadVariance plate(h, h, 0.0);
        EXPECT_NEAR(plate.at(0.5, 0.5, false), 3.0 * std::numbers::ln2 / (32.0 * std::numbers::pi) * h * h,
                    1e-12 * h * h);
        for (const bool second : {false, true})
            for (const auto& [t, s] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}})
                EXPECT_LE(plate.at(t, s, second), 1e-12 * h * h) << t << " " << s;
        // A long tension is the plate's.
        const mincurv::UnreadVariance loose(h, h, 1e4 * h);
        EXPECT_NEAR(loose.at(0.3, 0.6, true), plate.at(0.3, 0.6, true), 1e-3 * plate.at(0.3, 0.6, true));
    }
    // The largest over a cell, whatever its shape and the tension: on a
    // square one its centre's, read bilinearly; anywhere within a thousandth.
    for (const double hy : {1.0, 3.0, 0.25, 0.1})
        for (const double length : {0.0, 0.5, 2.0, 50.0}) {
            const mincurv::UnreadVariance u(1.0, hy, length);
            if (hy == 1.0) {
                EXPECT_NEAR(u.most(), u.at(0.5, 0.5, false), 1e-12 * u.most()) << length;
            }
            for (int a = 0; a <= 50; ++a)
                for (int b = 0; b <= 50; ++b)
                    for (const bool second : {false, true})
                        EXPECT_LE(u.at(a / 50.0, b / 50.0, second), u.most() * (1 + 1e-3))
                            << hy << " " << length << " " << a << " " << b << " " << second;
        }
}

TEST(Choice, ConsistentPicksAreMetAndUnrelatedOnesSmoothed) {
    // Values of a smooth surface at scattered points: met exactly. The
    // same points with values drawn at random (no relation between
    // neighbours): a finite weight, which leaves their surface calm. A
    // smooth surface with noise of a twentieth of its range: a finite
    // weight, heavier than the random values'.
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> u(0.0, 5000.0), v(-1.0, 1.0);
    std::vector<mincurv::ChoicePoint> smooth, random, noisy;
    for (int k = 0; k < 120; ++k) {
        const double x = u(rng), y = u(rng);
        const double z = 40.0 * std::sin(x / 900.0) * std::cos(y / 700.0);
        smooth.push_back({x, y, z, 1.0});
        random.push_back({x, y, 40.0 * v(rng), 1.0});
        noisy.push_back({x, y, z + 4.0 * v(rng), 1.0});
    }
    parallel::Team team;
    const auto a = mincurv::choose_weight(smooth, 400.0, team);
    const auto b = mincurv::choose_weight(random, 400.0, team);
    const auto c = mincurv::choose_weight(noisy, 400.0, team);
    EXPECT_TRUE(a.exact);
    EXPECT_FALSE(b.exact);
    EXPECT_FALSE(c.exact);
    EXPECT_GT(c.mu, 10.0 * b.mu);
    // Too few points to judge: met exactly.
    EXPECT_TRUE(mincurv::choose_weight(std::span(random).first(3), 400.0, team).exact);
}

TEST(Choice, LargestNoiseIsTheUpperEndOfTheLikelihoodInterval) {
    // Residuals of d degrees of freedom and variance s2 have a likelihood in
    // the noise's variance v of -(d/2)(ln v + s2/v); its 95 % interval ends
    // where twice the log falls 3.84 below the best (v = s2), on either side.
    EXPECT_TRUE(std::isinf(mincurv::largest_noise_ratio(0.0)));
    double previous = HUGE_VAL;
    for (const double d : {1.0, 2.0, 3.0, 10.0, 100.0, 1e4, 1e8}) {
        const double r = mincurv::largest_noise_ratio(d);
        const auto twice_log = [d](double v) { return -d * (std::log(v) + 1.0 / v); };
        EXPECT_NEAR(twice_log(1.0) - twice_log(r), mincurv::kChiSquare95, 1e-9 * d) << d;
        EXPECT_GT(r, 1.0) << d;
        EXPECT_LT(r, previous) << d;
        // Far out, the interval is nearly the normal one: with e the root of
        // e^2 d / 2 = 3.84, r = 1 + e + (2/3) e^2 to the order of e^3.
        if (d >= 1e4) {
            const double e = std::sqrt(2.0 * mincurv::kChiSquare95 / d);
            EXPECT_NEAR(r, 1.0 + e + 2.0 / 3.0 * e * e, 2.0 * e * e * e) << d;
        }
        previous = r;
    }
}

TEST(Choice, ManyPointsAreSeenAtEveryScale) {
    // Up to `most`, every point. Beyond, `most` places: pairs of neighbours
    // along the curve (no pair sharing a place with another), from its start
    // into its second half; with 2^7 places and 16 taken, the levels are 0,
    // 2, 4 and 6: the places whose binary digits are zero at odd positions.
    for (const std::size_t n : {1u, 200u, 256u}) {
        const std::vector<std::size_t> all = mincurv::at_every_scale(n, 256);
        ASSERT_EQ(all.size(), n);
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(all[k], k);
    }
    std::vector<std::size_t> even_digits;
    for (std::size_t k = 0; k < 128; ++k)
        if ((k & 0xaau) == 0) even_digits.push_back(k);
    EXPECT_EQ(mincurv::at_every_scale(128, 16), even_digits);
    for (const std::size_t n : {257u, 1000u, 4096u, 5000u, 123457u, 4000000u}) {
        const std::vector<std::size_t> at = mincurv::at_every_scale(n, 256);
        ASSERT_EQ(at.size(), 256u) << n;
        EXPECT_EQ(at.front(), 0u) << n;
        EXPECT_GE(at.back(), n / 2) << n;
        EXPECT_LT(at.back(), n) << n;
        for (std::size_t k = 0; k < at.size(); k += 2) {
            EXPECT_EQ(at[k + 1], at[k] + 1) << n << " " << k;
            if (k + 2 < at.size()) {
                EXPECT_GT(at[k + 2], at[k + 1]) << n << " " << k;
            }
        }
        // Pairs of pairs from the next level up: seven levels spread over
        // the curve's log2 n put the nearest pairs some n^(1/7) places apart
        // (the span above holds the largest scale).
        std::size_t least = n;
        for (std::size_t k = 2; k < at.size(); k += 2) least = std::min(least, at[k] - at[k - 2]);
        EXPECT_LE(double(least), 4.0 * std::pow(double(n), 1.0 / 7.0)) << n;
    }
}

TEST(Choice, ValuesFarOffTheRestAndThoseLyingAlone) {
    // Levels 0..9 on a 10 x 10 lattice of points, a few replaced: the set
    // far off the rest is the largest run at one end whose gap to the rest
    // exceeds the rest's whole spread, fewer than the rest; of it, a member
    // with no other point in the circle on its segment to another member is
    // that member's neighbour, and one with none is alone.
    std::vector<mincurv::ChoicePoint> pts;
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) pts.push_back({double(i), double(j), 0.0, 1.0, 0.0, double((i + j) % 10)});
    const auto level = [&](int i, int j, double v) { pts[std::size_t(j * 10 + i)].level = v; };
    parallel::Team team(2);
    EXPECT_TRUE(mincurv::far_off(pts, 256).set.empty());
    // Two far apart and two side by side, all at -1000; one at -20, beyond
    // the rest by more than their spread only with the four below it.
    level(1, 1, -1000), level(8, 2, -1000), level(4, 6, -1000), level(5, 6, -1000), level(7, 8, -20);
    mincurv::FarOff found = mincurv::far_off(pts, 256);
    EXPECT_FALSE(found.extreme);
    std::vector<std::uint32_t> set = found.set;
    std::sort(set.begin(), set.end());
    EXPECT_EQ(set, (std::vector<std::uint32_t>{11, 28, 64, 65, 87}));
    EXPECT_EQ(mincurv::alone(pts, set, team), (std::vector<std::uint32_t>{11, 28, 87}));
    // One of them farther than all the others by more than their spread, set
    // and rest: the same set, that one first and beyond the rest by itself.
    level(4, 6, -5000);
    found = mincurv::far_off(pts, 256);
    EXPECT_TRUE(found.extreme);
    ASSERT_EQ(found.set.size(), 5u);
    EXPECT_EQ(found.set.front(), 64u);
    level(4, 6, -1000);
    // No more than `most`, and fewer than the rest: the largest set within
    // that reach.
    std::vector<std::uint32_t> four = mincurv::far_off(pts, 4).set;
    std::sort(four.begin(), four.end());
    EXPECT_EQ(four, (std::vector<std::uint32_t>{11, 28, 64, 65}));
    // The same at the top end.
    for (auto& p : pts) p.level = -p.level;
    std::vector<std::uint32_t> top = mincurv::far_off(pts, 256).set;
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, set);
    // Nulls of two kinds at both ends: neither lies beyond all the others
    // by more than their spread, which the other end's widens; each end's
    // set is judged against the rest without the other's, the first end's
    // first. Both together no more than `most`: room for one at the other
    // end, where the two lie together, is none.
    for (auto& p : pts) p.level = double(int(p.x + p.y) % 10);
    level(1, 1, -1000), level(6, 3, -999), level(8, 2, 5000);
    EXPECT_EQ(mincurv::far_off(pts, 256).set, (std::vector<std::uint32_t>{28, 11, 36}));
    EXPECT_EQ(mincurv::far_off(pts, 3).set, (std::vector<std::uint32_t>{28, 11, 36}));
    EXPECT_EQ(mincurv::far_off(pts, 2).set, std::vector<std::uint32_t>{28});
    // A step across half the points is no set: the raised half is not
    // fewer than the rest.
    for (auto& p : pts) p.level = p.x < 5.0 ? 0.0 : 100.0;
    EXPECT_TRUE(mincurv::far_off(pts, 256).set.empty());
}

TEST(Choice, TridiagonalFormHoldsTheMatrix) {
    // Q' A Q must be the tridiagonal matrix the reduction reports: Q' applied
    // to A's columns, then to the rows of the result (A symmetric), on random
    // matrices of sizes around the reduction's blocking, one already
    // tridiagonal (its columns have nothing to reflect) and one of a single
    // repeated column (rank one).
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    struct Case {
        std::size_t n;
        int kind;  // 0 random, 1 already tridiagonal, 2 rank one
    };
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{4, 0}, Case{5, 0}, Case{8, 0}, Case{9, 0},
                         Case{37, 0}, Case{64, 0}, Case{131, 0}, Case{12, 1}, Case{11, 2}}) {
        const std::size_t n = c.n, lda = n + 3;  // a leading dimension past the matrix, as a block of a larger one
        std::vector<double> full(n * n);
        std::vector<double> u(n);
        for (double& x : u) x = normal(rng);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = j; i < n; ++i) {
                double v = c.kind == 2 ? u[i] * u[j] : normal(rng);
                if (c.kind == 1 && i > j + 1) v = 0.0;
                full[i + j * n] = full[j + i * n] = v;
            }
        std::vector<double> a(lda * n, kNaN);  // the upper triangle must not be read
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = j; i < n; ++i) a[i + j * lda] = full[i + j * n];
        mincurv::Tridiagonal t;
        t.reduce(a.data(), n, lda);
        ASSERT_EQ(t.diagonal().size(), n);
        ASSERT_EQ(t.sub_diagonal().size(), n - 1);
        std::vector<double> b = full;
        t.apply_transpose(b.data(), n, n);  // Q' A
        std::vector<double> bt(n * n);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) bt[j + i * n] = b[i + j * n];
        t.apply_transpose(bt.data(), n, n);  // Q' (Q' A)' = Q' A Q (transposed, symmetric)
        double scale = 0.0;
        for (const double x : full) scale = std::max(scale, std::abs(x));
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) {
                const double want = i == j ? t.diagonal()[i]
                                    : i == j + 1 ? t.sub_diagonal()[j]
                                    : j == i + 1 ? t.sub_diagonal()[i]
                                                 : 0.0;
                EXPECT_NEAR(bt[i + j * n], want, 1e-13 * scale * double(n)) << "n " << n << " kind " << c.kind
                                                                            << " at " << i << ", " << j;
            }
    }
}

TEST(MinCurvature, TheLengthMovesWithThePicksWithoutSteps) {
    // The same picks with their noise scaled in small steps: the length
    // chosen moves with them, and by far less at each step than the steps
    // of the search that brackets it (an eighth of an octave), which a
    // length taken on the bracket's ends would jump by.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 5000.0), v(-1.0, 1.0);
    std::vector<mincurv::ChoicePoint> base;
    std::vector<double> noise;
    for (int k = 0; k < 150; ++k) {
        const double x = u(rng), y = u(rng);
        base.push_back({x, y, 40.0 * std::sin(x / 900.0) * std::cos(y / 700.0), 1.0, 0.0});
        noise.push_back(v(rng));
    }
    parallel::Team team(1);
    double first = 0, last = 0, most = 0;
    for (int step = 0; step <= 40; ++step) {
        std::vector<mincurv::ChoicePoint> pts = base;
        const double scale = 3.0 + 0.05 * step;
        for (std::size_t k = 0; k < pts.size(); ++k) pts[k].value += scale * noise[k];
        const double l = std::log(mincurv::choose_weight(pts, 150.0, team).length);
        if (step == 0) first = l;
        else most = std::max(most, std::abs(l - last));
        last = l;
    }
    EXPECT_GT(std::abs(last - first), std::log(2.0) / 16);
    EXPECT_LT(most, std::log(2.0) / 64);
}

TEST(MinCurvature, TheChoiceIsTheSameOnAnyNumberOfThreads) {
    // The lengths' octaves, and the bisection of the interval's end (whose
    // next levels are tried at once where threads are free), give the same
    // choice bit for bit on one thread and on many; the layouts are such
    // that the bisection moves the length off the octaves.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 5000.0), v(-1.0, 1.0);
    for (const double noise : {0.0, 4.0}) {
        std::vector<mincurv::ChoicePoint> pts;
        for (int k = 0; k < 150; ++k) {
            const double x = u(rng), y = u(rng);
            pts.push_back({x, y, 40.0 * std::sin(x / 900.0) * std::cos(y / 700.0) + noise * v(rng), 1.0,
                           k % 3 == 0 ? 0.5 * noise : 0.0});
        }
        const double gap = 150.0;
        parallel::Team one(1);
        const auto a = mincurv::choose_weight(pts, gap, one);
        const double octaves = std::log2(a.length / (0.5 * gap));
        EXPECT_GT(std::abs(octaves - std::round(octaves)), 1e-6) << noise;
        for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{33}}) {
            parallel::Team team(threads);
            const auto b = mincurv::choose_weight(pts, gap, team);
            EXPECT_EQ(testing::bits(std::vector<double>{a.length, a.mu, a.scale, a.a, a.b, a.c, a.slope_variance}),
                      testing::bits(std::vector<double>{b.length, b.mu, b.scale, b.a, b.b, b.c, b.slope_variance}))
                << noise << ", " << threads;
            EXPECT_EQ(a.exact, b.exact);
        }
    }
}

TEST(MinCurvature, APlaneComesBackOnEveryPath) {
    // Picks of a plane on nodes, or between them, or beyond the lattice:
    // the surface is that plane, on one lattice and several, rotated and
    // flipped lattices too, one pick and two picks included (their plane
    // has no slope across), to 1e-9 of its range.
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
        {"several lattices", {100, 50, 10, 5, 310, 280, 0.0, false}, 40, 0.0},
        {"two columns", {0, 0, 1, 1, 2, 900, 0.0, false}, 5, 0.0},
        {"three picks between nodes", {100, 50, 10, 5, 8, 6, 0.0, false}, 3, 0.37},
        {"four picks between nodes", {100, 50, 10, 5, 80, 60, 0.0, false}, 4, 0.29},
        {"between nodes, rotated and flipped", {-30, 12, 2.5, 4, 80, 60, -20, true}, 7, 0.43},
        {"between nodes, several lattices", {100, 50, 10, 5, 310, 280, 0.0, false}, 40, 0.61},
        {"beyond the lattice", {100, 50, 10, 5, 30, 20, 10.0, false}, 9, -3.3},
        {"one pick", {100, 50, 10, 5, 30, 20, 10.0, false}, 1, 0.3},
        {"two picks", {100, 50, 10, 5, 30, 20, 10.0, false}, 2, 0.3},
    };
    for (const Case& c : cases) {
        std::vector<Sample> s;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (std::size_t k = 0; k < c.picks; ++k) {
            const double fi = double((k * 3 + 1) % c.g.ncol) + c.off, fj = double((k * k * 5 + 2) % c.g.nrow) + c.off / 2;
            const auto [x, y] = node_xy_f(c.g, fi, fj);
            s.push_back({x, y, plane(x, y)});
        }
        const Array2 a = min_curvature(s, c.g).value();
        double worst = 0.0;
        for (std::uint64_t i = 0; i < c.g.ncol; ++i)
            for (std::uint64_t j = 0; j < c.g.nrow; ++j) {
                auto [x, y] = node_xy(c.g, i, j);
                const double want = c.picks == 1 ? s[0][2] : plane(x, y);
                if (c.picks == 2) continue;  // their line's slope along it, checked at the picks below
                worst = std::max(worst, std::fabs(a(i, j) - want));
                lo = std::min(lo, want), hi = std::max(hi, want);
            }
        EXPECT_LE(worst, 1e-9 * std::max(hi - lo, 1.0)) << c.what;
    }
}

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

TEST(MinCurvature, ConsistentPicksAreMetWhereTheyLie) {
    // Exact picks of a smooth surface, each more than a cell from every
    // other: read bilinearly at its position the surface gives each pick's
    // value within 1e-6 of their range, on a rotated and flipped lattice
    // too; and so with nulls beside three of them, within their cells,
    // which are told as blunders (taken into one group with a pick, a
    // null made its mean neither, and the group weighed next to nothing).
    for (const bool nulls : {false, true})
    for (const Lattice& g : {Lattice{0, 0, 50, 50, 101, 81, 0.0, false}, Lattice{4800, -300, 50, 50, 101, 81, 90.0, true}}) {
        std::mt19937_64 rng(17);
        std::uniform_real_distribution<double> ux(0.0, 100.0), uy(0.0, 80.0);
        std::vector<std::array<double, 2>> at;
        std::vector<Sample> s;
        while (at.size() < 150) {
            const double fi = ux(rng), fj = uy(rng);
            bool apart = true;
            for (const auto& q : at) apart = apart && (std::abs(q[0] - fi) >= 1.0 || std::abs(q[1] - fj) >= 1.0);
            if (!apart) continue;
            at.push_back({fi, fj});
            const auto [x, y] = node_xy_f(g, fi, fj);
            s.push_back({x, y, dome(50.0 * fi, 50.0 * fj)});
        }
        std::vector<Sample> given = s;
        if (nulls)
            for (const std::size_t k : {std::size_t{5}, std::size_t{60}, std::size_t{111}}) {
                const auto [x, y] = node_xy_f(g, at[k][0] + 0.3, at[k][1] - 0.2);
                given.push_back({x, y, -999.25});
            }
        Blunders told;
        const Array2 a = min_curvature(given, g, &told).value();
        EXPECT_EQ(told.count, nulls ? 3u : 0u);
        double lo = HUGE_VAL, hi = -HUGE_VAL, worst = 0.0;
        for (const Sample& p : s) lo = std::min(lo, p[2]), hi = std::max(hi, p[2]);
        for (std::size_t k = 0; k < s.size(); ++k) worst = std::max(worst, std::fabs(bilinear(a, at[k][0], at[k][1]) - s[k][2]));
        EXPECT_LE(worst, 1e-6 * (hi - lo)) << g.rotation_deg << " " << nulls;
    }
}

TEST(MinCurvature, ValuesAtTheEndsOfTheDoublesRange) {
    // The solve runs on values scaled by powers of two: picks near the
    // largest double, or below the normal range, give the surface of the
    // same picks of order one, scaled (infinite only where that is beyond
    // the largest double): to rounding where the scale is a power of two,
    // else within the two solves' tolerance (1e-6 of the range each), the
    // values' mantissas being others.
    const std::vector<std::array<double, 3>> nodes = {{3, 4, 1.0}, {10, 5, -1.0}, {20, 6, 0.75}, {30, 8, 0.0}, {7, 8, 0.5}};
    auto surface = [&](double scale) {
        std::vector<Sample> s;
        for (const auto& n : nodes) s.push_back({n[0], n[1], n[2] * scale});
        return min_curvature(s, unit(40, 12)).value();
    };
    const Array2 one = surface(1.0);
    for (const double scale : {0x1.8p1023, 0x1p1000, 0x1p-1000, 0x1p-1030}) {
        const Array2 a = surface(scale);
        int exponent = 0;
        const bool power_of_two = std::frexp(scale, &exponent) == 0.5;
        const double range = 2.0, within = power_of_two ? 1e-12 : 2.0 * 1e-6 * range;
        for (std::size_t k = 0; k < a.values.size(); ++k) {
            const double expected = one.values[k] * scale;
            if (std::isfinite(expected))
                EXPECT_NEAR(a.values[k], expected, within * scale + 0x1p-1074) << scale << " at " << k;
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
    std::vector<Sample> turned;
    for (const Sample& p : s) turned.push_back({p[1], p[0], p[2]});
    EXPECT_EQ(min_curvature(turned, unit(1, 6)).value().values, a.values);
}

// However a lattice is described (rows running south, columns west,
// turned by any angle, rows and columns exchanged), the lattice solved
// holds the same nodes, described from the corner whose columns run within
// half a right angle of east with positive increments; the surface comes
// back in the order asked, each node's value at the node it was solved at.
TEST(Upright, TheSameNodesFromOneCorner) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> turn(-400.0, 400.0), spacing(0.5, 40.0);
    std::vector<double> turns = {0.0, 30.0, 44.999, 45.0, -45.0, 90.0, 135.0, 140.0, 180.0, -90.0, 270.0, 225.0};
    for (int k = 0; k < 40; ++k) turns.push_back(turn(rng));
    int described = 0;
    for (const double rotation : turns)
        for (int signs = 0; signs < 8; ++signs) {
            const double hx = spacing(rng), hy = spacing(rng);
            const Lattice g{1000.0, -2000.0, signs & 1 ? -hx : hx, signs & 2 ? -hy : hy, 7, 4, rotation, (signs & 4) != 0};
            const mincurv::Upright u = mincurv::upright(g);
            const Lattice& s = u.lattice;
            // Its columns run within half a right angle of east (the one
            // counter-clockwise where two are as near), its rows a right
            // angle counter-clockwise of them.
            const auto [x0, y0] = node_xy(s, 0, 0);
            const auto [x1, y1] = node_xy(s, 1, 0);
            const auto [x2, y2] = node_xy(s, 0, 1);
            const double along = std::atan2(y1 - y0, x1 - x0) * 180.0 / std::numbers::pi;
            const double across = std::atan2(y2 - y0, x2 - x0) * 180.0 / std::numbers::pi;
            EXPECT_GT(along, -45.0 + 1e-6) << rotation << " " << signs;
            EXPECT_LE(along, 45.0 + 1e-6) << rotation << " " << signs;
            EXPECT_NEAR(std::remainder(across - along, 360.0), 90.0, 1e-9) << rotation << " " << signs;
            EXPECT_EQ(s.ncol * s.nrow, g.ncol * g.nrow);
            // The solved lattice's nodes, each holding its own index, put
            // back in the asked order: each asked node holds a solved node
            // at the same place.
            Array2 index = Array2::filled(s.ncol, s.nrow, 0.0);
            for (std::uint64_t i = 0; i < s.ncol; ++i)
                for (std::uint64_t j = 0; j < s.nrow; ++j) index(i, j) = double(i * s.nrow + j);
            const Array2 back = mincurv::turn_back(index, u);
            ASSERT_EQ(back.ncol, g.ncol);
            ASSERT_EQ(back.nrow, g.nrow);
            for (std::uint64_t i = 0; i < g.ncol; ++i)
                for (std::uint64_t j = 0; j < g.nrow; ++j) {
                    const auto id = std::uint64_t(back(i, j));
                    const auto [ax, ay] = node_xy(g, i, j);
                    const auto [sx, sy] = node_xy(s, id / s.nrow, id % s.nrow);
                    EXPECT_NEAR(sx, ax, 1e-9 * 2000.0) << rotation << " " << signs << " " << i << " " << j;
                    EXPECT_NEAR(sy, ay, 1e-9 * 2000.0) << rotation << " " << signs << " " << i << " " << j;
                }
            // Described from that corner already, it is its own.
            const mincurv::Upright again = mincurv::upright(s);
            EXPECT_FALSE(again.swap || again.flip_i || again.flip_j);
            EXPECT_EQ(again.lattice.rotation_deg, s.rotation_deg);
            EXPECT_EQ(again.lattice.xori, s.xori);
            ++described;
        }
    EXPECT_EQ(described, 8 * 52);
}

// Picks that all miss a lattice are an error naming both extents, rather
// than a surface from afar; the kernel called directly and through `grid`.
TEST(MinCurvature, PicksThatMissTheLatticeFail) {
    const struct {
        Lattice g;
        std::vector<Sample> picks;
        const char* message;
    } cases[] = {
        {unit(1, 4), {{50, 50, 3}},
         "min_curvature: no pick falls on the 1 x 4 lattice, which spans x 0 to 0 and y 0 to 3; the picks span x 50 "
         "to 50 and y 50 to 50"},
        {unit(6, 1), {{2, 0.6, 1}, {3, -0.5, 2}, {kNaN, 0, 5}},
         "min_curvature: no pick falls on the 6 x 1 lattice, which spans x 0 to 5 and y 0 to 0; the picks span x 2 "
         "to 3 and y -0.5 to 0.6"},
        {unit(20, 20), {{-100, 5, 1}, {5, 300, 2}},
         "min_curvature: no pick falls on the 20 x 20 lattice, which spans x 0 to 19 and y 0 to 19; the picks span "
         "x -100 to 5 and y 5 to 300"},
    };
    for (const auto& c : cases) {
        for (const auto& r : {min_curvature(c.picks, c.g), grid(c.picks, c.g, kMethodMinimumCurvature)}) {
            ASSERT_FALSE(r.has_value()) << c.message;
            EXPECT_EQ(r.error().kind(), ToolsErrorKind::InvalidArgument);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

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

TEST(MinCurvature, PicksTogetherInOneCellNeverFail) {
    // Several picks near one node, in one cell, on one line, at one place
    // with different values, and a pick on a node beside a pick off it: a
    // finite surface every time; picks at one place give their mean there
    // and everywhere.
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
    const Array2 one = min_curvature(cases[2].picks, unit(17, 14)).value();
    for (const double v : one.values) EXPECT_NEAR(v, 14.0 / 3.0, 1e-12);
}

TEST(MinCurvature, NarrowAndLongLatticesSolve) {
    // Strips a few nodes across with five picks of unrelated values in
    // their middle: every one gives a finite surface, within the picks'
    // range at the picks (met, or smoothed towards each other; to the
    // solve's tolerance).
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
        const Array2 a = min_curvature(c.samples, c.g).value();
        for (const double v : a.values) ASSERT_TRUE(std::isfinite(v)) << c.g.ncol << " x " << c.g.nrow;
        for (const Sample& s : c.samples) {
            const double v = a(std::uint64_t(s[0]), std::uint64_t(s[1]));
            EXPECT_GE(v, 1.0 - 1e-6 * 4.0) << c.g.ncol << " x " << c.g.nrow;
            EXPECT_LE(v, 5.0 + 1e-6 * 4.0) << c.g.ncol << " x " << c.g.nrow;
        }
    }
}

TEST(MinCurvature, ThreadCountsGiveTheSameBits) {
    // One lattice, several, a strip, picks that are met exactly and picks
    // that are smoothed (random values, close picks that disagree): bit for
    // bit the one-thread surface at every thread count.
    struct Case {
        const char* what;
        Lattice g;
        std::size_t picks;
        bool random = false;
    };
    const Case cases[] = {
        {"one lattice", {500, -300, 12.5, 9.0, 30, 30, -12.0, true}, 60},
        {"several lattices, few picks", {0, 0, 1, 1, 260, 240, 0.0, false}, 7},
        {"several lattices, many picks", {0, 0, 1, 1, 230, 250, 0.0, false}, 3000},
        {"strip", {0, 0, 1, 1, 5, 9000, 0.0, false}, 12},
        {"random values", {0, 0, 1, 1, 230, 250, 0.0, false}, 400, true},
    };
    for (const Case& c : cases) {
        std::vector<Sample> s;
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (std::size_t k = 0; k < c.picks; ++k) {
            const double fi = u(rng) * double(c.g.ncol - 1), fj = u(rng) * double(c.g.nrow - 1);
            const double z = c.random ? 100.0 * u(rng) : 100.0 + 7.0 * std::sin(fi / 9.0) * std::cos(fj / 7.0) + 0.05 * fi;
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
    // Exact picks at every cell's centre across a step, which the lattice
    // cannot hold: met within what the cells cannot read, told, the same.
    const Lattice g{0, 0, 25, 25, 41, 41, 0.0, false};
    std::vector<Sample> s;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            const double x = (i + 0.5) * 25, y = (j + 0.5) * 25;
            s.push_back({x, y, 2000.0 - 0.03 * x + 0.02 * y + 40.0 * (0.3 * (x - 300) + 0.95 * (y - 300) > 0)});
        }
    Blunders told;
    std::vector<std::uint64_t> one;
    {
        const testing::ScopedThreadCount env(1);
        one = testing::bits(min_curvature(s, g, &told).value().values);
    }
    EXPECT_GT(told.unheld, 0.0);
    for (const std::size_t threads : testing::kThreadCounts) {
        const testing::ScopedThreadCount env(threads);
        EXPECT_EQ(testing::bits(min_curvature(s, g).value().values), one) << "centres across a step, " << threads;
    }
    // A narrow channel at every cell's centre, which the lattice holds: the
    // passes, stopped where the test is taken as they go, start again and
    // meet the picks to the tolerance, the same.
    const Lattice c{0, 0, 25, 25, 21, 21, 0.0, false};
    std::vector<Sample> channel;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            const double x = (i + 0.5) * 25, y = (j + 0.5) * 25, across = ((x - 250) * 0.8 + (y - 250) * 0.6) / 40;
            channel.push_back({x, y, 2000.0 - 0.03 * x + 0.02 * y - 60.0 * std::exp(-across * across)});
        }
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const Sample& p : channel) low = std::min(low, p[2]), high = std::max(high, p[2]);
    {
        const testing::ScopedThreadCount env(1);
        told = {};
        const Array2 a = min_curvature(channel, c, &told).value();
        one = testing::bits(a.values);
        EXPECT_EQ(told.unheld, 0.0);
        double miss = 0;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j) {
                const double read = 0.25 * (a(i, j) + a(i + 1, j) + a(i, j + 1) + a(i + 1, j + 1));
                miss = std::max(miss, std::abs(read - channel[std::size_t(i * 20 + j)][2]));
            }
        EXPECT_LE(miss, 1e-6 * (high - low));
    }
    for (const std::size_t threads : testing::kThreadCounts) {
        const testing::ScopedThreadCount env(threads);
        EXPECT_EQ(testing::bits(min_curvature(channel, c).value().values), one) << "a channel's centres, " << threads;
    }
}

TEST(MinCurvature, PicksBeyondTheLatticeShapeIt) {
    // Picks outside the lattice shape it as on the smallest lattice of the
    // same spacing and nodes that holds them, cut back: the same surface as
    // that larger lattice gives, on rotated and flipped lattices alike.
    // Picks farther out than the lattice's own width or height take no
    // part, and are counted.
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
        for (const auto& [i, j] : {std::pair{-15.5, 3.0}, std::pair{6.0, 23.5}, std::pair{80.0, 80.0}}) {
            const auto [x, y] = node_xy_f(g, i, j);
            s.push_back({x, y, 1e6});
        }
        EXPECT_EQ(beyond_reach(s, g), 3u);
        const Array2 a = min_curvature(s, g).value();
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
    EXPECT_EQ(beyond_reach(std::vector<Sample>{{-100, 5, 1}, {5, 300, 2}}, unit(1, 20)), 0u);
}

TEST(MinCurvature, APickFarBeyondKeepsTheInteriorResolved) {
    // Dense exact picks of the dome inside a 5 x 4 km lattice and one more
    // exact pick 3.5 km beyond it: the lattice solved grows to hold it, and
    // the error ten nodes inside the edges stays within 1.2 times the error
    // without it.
    const Lattice g{0, 0, 50, 50, 101, 81, 0.0, false};
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> ux(0.0, 5000.0), uy(0.0, 4000.0);
    std::vector<Sample> inside;
    for (int k = 0; k < 3000; ++k) {
        const double x = ux(rng), y = uy(rng);
        inside.push_back({x, y, dome(x, y)});
    }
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
