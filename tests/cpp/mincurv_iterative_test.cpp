// The iterative solve's pieces: the wavefront the smoothing runs on, the
// multigrid cycle on several vectors at once, and GMRES on several systems
// in lockstep. Batching and threads change how the work is shared, never a
// bit of what a vector or a system gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "gridding/double_double.hpp"
#include "gridding/mincurv_iterative.hpp"
#include "parallel/team.hpp"

namespace vz::gridding {
namespace {

std::vector<std::uint64_t> bits(const std::vector<double>& v) {
    std::vector<std::uint64_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return out;
}

/// Anchors of an nc x nr lattice: a low-discrepancy walk of `count` nodes
/// at least `margin` nodes from every edge, within the first `fx` of the
/// columns and `fy` of the rows (picks clustered in one corner), and the
/// four corners where `corners` (as the solve holds corners no anchor lies
/// near).
std::vector<std::int32_t> anchors(std::int64_t nc, std::int64_t nr, int count, bool corners = false,
                                  std::int64_t margin = 0, double fx = 1.0, double fy = 1.0) {
    std::vector<std::int32_t> node(static_cast<std::size_t>(nc * nr), -1);
    if (corners)
        for (const std::int64_t id : {std::int64_t{0}, nc - 1, (nr - 1) * nc, nr * nc - 1})
            node[static_cast<std::size_t>(id)] = count;
    for (int k = 0; k < count; ++k) {
        const auto i = margin + static_cast<std::int64_t>(std::fmod(0.7548776662 * k + 0.31, 1.0) *
                                                          fx * double(nc - 2 * margin));
        const auto j = margin + static_cast<std::int64_t>(std::fmod(0.5698402910 * k + 0.17, 1.0) *
                                                          fy * double(nr - 2 * margin));
        node[static_cast<std::size_t>(i + j * nc)] = k;
    }
    return node;
}

/// A right-hand side on the free nodes (0 at anchors and on the border).
std::vector<double> rhs(const MinCurvatureEquations& eq, int seed) {
    std::vector<double> b(eq.layout().size(), 0.0);
    for (std::size_t k = 0; k < b.size(); ++k)
        if (eq.free()[k]) b[k] = std::sin(0.37 * double(k) * (seed + 1)) + 0.1 * seed;
    return b;
}

// ---------------------------------------------------------------- residual

TEST(MinCurvatureEquations, ResidualIsEachNodesOwnAccurateSumBitForBit) {
    // The residual takes runs of inner nodes side by side; every node must
    // still get the very sum it gets alone: taps in order, the low parts
    // after, the shift's term last. Values too large or too small for a
    // product's error by splitting (and a NaN) send their run the slow way.
    struct Case {
        const char* what;
        std::int64_t nc, nr;
        double shift;
        bool low, base;
        double scale;  // of every value
        double odd;    // a value some nodes take, 0 for none
    };
    const Case cases[] = {
        {"narrow, runs of 4 and a rest", 13, 9, 0.0, false, false, 1.0, 0.0},
        {"pairs of doubles", 71, 23, 0.0, true, false, 1.0, 0.0},
        {"shifted, with a base", 70, 30, 1e-3, true, true, 1.0, 0.0},
        {"huge values", 71, 23, 0.0, true, false, 1.0, 1e305},
        {"tiny values", 71, 23, 1e-3, true, true, 1e-300, 0.0},
        {"not a number", 40, 20, 0.0, false, false, 1.0, std::nan("")},
    };
    for (const Case& c : cases) {
        const auto node = anchors(c.nc, c.nr, 9);
        const MinCurvatureEquations eq(c.nc, c.nr, node, c.shift);
        const LatticeLayout& layout = eq.layout();
        std::vector<double> v(layout.size(), 0.0), low(layout.size(), 0.0), base(layout.size(), 0.0);
        for (std::int64_t j = 0; j < c.nr; ++j)
            for (std::int64_t i = 0; i < c.nc; ++i) {
                const std::size_t id = layout.at(i, j);
                const double t = double(id);
                v[id] = c.scale * std::sin(0.731 * t) * std::exp2(std::fmod(t, 7.0) - 3.0);
                low[id] = c.scale * 1e-16 * std::cos(1.37 * t);
                base[id] = c.scale * std::cos(0.29 * t) * 3.0;
                if (c.odd != 0.0 && (i * 7 + j * 3) % 97 == 5) v[id] = c.odd;
            }
        parallel::Team team;
        std::vector<double> r(layout.size(), 1.0);
        eq.residual(team, v.data(), c.base ? base.data() : nullptr, r.data(), c.low ? low.data() : nullptr);
        for (std::int64_t j = 0; j < c.nr; ++j)
            for (std::int64_t i = 0; i < c.nc; ++i) {
                const std::size_t id = layout.at(i, j);
                double want = 0.0;
                if (eq.free()[id]) {
                    const auto& e = eq.equation(i, j);
                    AccurateSum sum;
                    for (const double* x : {v.data(), c.low ? low.data() : nullptr}) {
                        if (!x) continue;
                        for (int k = 0; k < 25; ++k)
                            if (e[static_cast<std::size_t>(k)] != 0.0)
                                sum.add_product(e[static_cast<std::size_t>(k)],
                                                x[id + static_cast<std::size_t>((k % 5 - 2) + (k / 5 - 2) * layout.stride())]);
                    }
                    if (c.base && c.shift != 0.0) sum.add_product(c.shift, base[id]);
                    want = -sum.value();
                }
                ASSERT_EQ(std::bit_cast<std::uint64_t>(r[id]), std::bit_cast<std::uint64_t>(want))
                    << c.what << " at node " << i << ", " << j;
            }
    }
}

// ---------------------------------------------------------------- wavefront

TEST(Wavefront, GivesThePhasesOneAfterTheOther) {
    // A block Gauss-Seidel in one dimension: at phase p the blocks of one
    // colour take a value from themselves and the blocks beside them, in an
    // order-dependent way; a last phase reads every block into another
    // array, as the residual does. Each task once, results bit for bit,
    // whether the blocks carry little work (few blocks stay on one thread)
    // or much (few blocks take the phases one after the other, each spread
    // over the threads).
    for (const std::int64_t blocks : {1, 2, 5, 13, 14, 40, 97})
        for (const std::int64_t sweeps : {1, 2, 3})
            for (const std::size_t threads : {1, 4})
                for (const std::int64_t block_work : {std::int64_t{1}, std::int64_t{1} << 20}) {
                    const std::int64_t phases = 2 * sweeps + 1;
                    auto step = [&](std::vector<double>& v, std::vector<double>& out, std::int64_t t, std::int64_t p) {
                        const auto at = [&](std::int64_t u) {
                            return u < 0 || u >= blocks ? 0.25 : v[static_cast<std::size_t>(u)];
                        };
                        if (p + 1 == phases)
                            out[static_cast<std::size_t>(t)] = at(t - 1) - 2.0 * at(t) + 3.0 * at(t + 1);
                        else if (t % 2 == p % 2)
                            v[static_cast<std::size_t>(t)] = 1.1 * at(t) + 0.3 * at(t - 1) - 0.7 * at(t + 1) + double(p);
                    };
                    std::vector<double> v0(static_cast<std::size_t>(blocks)), out0(v0.size(), -1.0);
                    for (std::size_t k = 0; k < v0.size(); ++k) v0[k] = std::sin(double(k));
                    std::vector<double> v = v0, out = out0;
                    for (std::int64_t p = 0; p < phases; ++p)
                        for (std::int64_t t = 0; t < blocks; ++t) step(v0, out0, t, p);

                    parallel::Team team(threads);
                    std::vector<int> runs(static_cast<std::size_t>(blocks * phases), 0);
                    wavefront(team, blocks, phases, block_work, [&](std::int64_t t, std::int64_t p) {
                        ++runs[static_cast<std::size_t>(t * phases + p)];
                        step(v, out, t, p);
                    });
                    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), blocks * phases) << blocks << " blocks";
                    EXPECT_EQ(bits(v), bits(v0)) << blocks << " blocks, " << sweeps << " sweeps, " << threads << " threads";
                    EXPECT_EQ(bits(out), bits(out0)) << blocks << " blocks, " << sweeps << " sweeps, " << threads << " threads";
                }
}

// ---------------------------------------------------------------- multigrid

struct Lattices {
    const char* what;
    std::int64_t nc, nr;
    int anchors;
    bool corners;
    std::int64_t margin = 0;
    double fx = 1.0, fy = 1.0;
};
// Several levels and wavefront chunks; a narrow axis left uncut; an odd and
// an even size on each axis; few anchors (a nearly singular coarse system)
// and many; edge strips along two edges and along all four, where many
// anchors keep some nodes from the edges (free margins whose slow modes
// the coarse lattices cannot hold); strips on the first coarse lattice
// along three edges that run free of the anchors clustered in one corner.
constexpr Lattices kLattices[] = {
    {"square, many anchors", 61, 58, 400, false},
    {"tall and narrow", 6, 203, 30, false},
    {"few anchors, corners held", 97, 40, 5, true},
    {"many anchors kept from the edges", 150, 131, 3000, true, 8},
    {"anchors in one corner, three free edges", 300, 240, 400, true, 0, 0.25, 0.5},
};

TEST(MinCurvatureMultigrid, BatchedCycleGivesEachVectorItsOwnCycle) {
    for (const Lattices& c : kLattices) {
        const auto node = anchors(c.nc, c.nr, c.anchors, c.corners, c.margin, c.fx, c.fy);
        const MinCurvatureEquations eq(c.nc, c.nr, node, 1e-6);
        parallel::Team one(1), many(5);
        auto mg = MinCurvatureMultigrid::build(eq, one);
        ASSERT_TRUE(mg.has_value()) << c.what;
        ASSERT_GT(mg->levels(), 1u) << c.what;
        // 6 vectors: more than one batch of the most lanes.
        std::vector<std::vector<double>> r, alone;
        for (int q = 0; q < 6; ++q) {
            r.push_back(rhs(eq, q));
            alone.emplace_back(eq.layout().size(), -1.0);
            mg->apply(one, r.back().data(), alone.back().data());
        }
        for (const std::size_t count : {2, 3, 4, 5, 6})
            for (parallel::Team* team : {&one, &many}) {
                std::vector<std::vector<double>> z(count, std::vector<double>(eq.layout().size(), -1.0));
                std::vector<const double*> in;
                std::vector<double*> out;
                for (std::size_t q = 0; q < count; ++q) {
                    in.push_back(r[q].data());
                    out.push_back(z[q].data());
                }
                mg->apply(*team, in, out);
                for (std::size_t q = 0; q < count; ++q)
                    EXPECT_EQ(bits(z[q]), bits(alone[q]))
                        << c.what << ": vector " << q << " of " << count << ", " << team->size() << " threads";
            }
        // 0 at anchors and on the border.
        for (std::size_t k = 0; k < alone[0].size(); ++k)
            if (!eq.free()[k]) {
                EXPECT_EQ(alone[0][k], 0.0) << c.what << " at " << k;
            }
    }
}

TEST(MinCurvatureMultigrid, PreconditionsGmresToTwelveDigitsInFewIterations) {
    // A cycle that smooths or corrects wrongly still converges under GMRES,
    // only slowly: the count of iterations is what shows it.
    for (const Lattices& c : kLattices) {
        const auto node = anchors(c.nc, c.nr, c.anchors, c.corners, c.margin, c.fx, c.fy);
        const MinCurvatureEquations eq(c.nc, c.nr, node, 0.0);
        const MinCurvatureEquations shifted(c.nc, c.nr, node, 1e-8 * eq.largest_diagonal());
        parallel::Team team(3);
        auto mg = MinCurvatureMultigrid::build(shifted, team);
        ASSERT_TRUE(mg.has_value());
        const std::vector<double> b = rhs(eq, 0);
        std::vector<double> x(b.size(), 0.0), ax(b.size());
        auto apply = [&](const double* in, double* out) { eq.apply(team, in, out); };
        auto precondition = [&](const double* in, double* out) { mg->apply(team, in, out); };
        auto residual = [&](const double* in, double* out) {
            eq.apply(team, in, ax.data());
            for (std::size_t k = 0; k < b.size(); ++k) out[k] = b[k] - ax[k];
        };
        const double norm = std::sqrt(dot(team, b, b));
        const KrylovOutcome o = gmres(team, apply, precondition, residual, x, 1e-12 * norm, 60, 200, false);
        EXPECT_TRUE(o.converged) << c.what;
        EXPECT_LE(o.iterations, 25u) << c.what;
    }
}

TEST(MinCurvatureMultigrid, FreeEdgesAreLongStretchesNoAnchorLiesNear) {
    // Bits: bottom 1, top 2, left 4, right 8. The lattice's corners, held or
    // not, never count as anchors.
    struct Case {
        const char* what;
        std::int64_t nc, nr;
        int count;
        std::int64_t margin;
        double fx, fy;
        unsigned sides;
    };
    const Case cases[] = {
        {"anchors over the whole map", 400, 300, 4000, 0, 1.0, 1.0, 0u},
        {"anchors 20 nodes in from every edge", 400, 300, 4000, 20, 1.0, 1.0, 0u},
        {"anchors in the corner eighth", 700, 700, 2000, 0, 0.25, 0.5, 15u},
        {"anchors in the left half", 700, 600, 4000, 0, 0.5, 1.0, 11u},
        {"no stretch as long as a free one (short sides)", 190, 150, 0, 0, 1.0, 1.0, 0u},
        {"no anchor at all", 400, 300, 0, 0, 1.0, 1.0, 15u},
    };
    for (const Case& c : cases) {
        const auto node = anchors(c.nc, c.nr, c.count, true, c.margin, c.fx, c.fy);
        const MinCurvatureEquations eq(c.nc, c.nr, node, 0.0);
        EXPECT_EQ(MinCurvatureMultigrid::free_edges(eq), c.sides) << c.what;
    }
}

TEST(MinCurvatureMultigrid, ContractsWherePicksLeaveLongFreeEdges) {
    // Picks in the corner eighth of a 700 x 700 map, the three far corners
    // held. The cycle's error after each application, e <- e - M^-1 A e,
    // shrinks by about half a cycle wherever the edges hold no anchor; with
    // the strips of the fine lattice alone, a mode bent across the strips'
    // inner side, along the free edges, grew by 0.8 a cycle at this size
    // (1.75 at 1,000 x 1,000): the cycle corrected it with the wrong sign.
    const std::int64_t n = 700;
    auto node = anchors(n, n, 1000, false, 0, 0.25, 0.5);
    int held = 1000;
    for (const std::int64_t id : {n - 1, (n - 1) * n, n * n - 1}) node[static_cast<std::size_t>(id)] = held++;
    const MinCurvatureEquations eq(n, n, node, 0.0);
    const MinCurvatureEquations shifted(n, n, node, 1e-8 * eq.largest_diagonal());
    parallel::Team team;
    auto mg = MinCurvatureMultigrid::build(shifted, team);
    ASSERT_TRUE(mg.has_value());
    std::vector<double> e = rhs(eq, 3), ae(e.size()), z(e.size());
    double before = 0.0, after = 0.0;
    for (int it = 0; it < 40; ++it) {
        eq.apply(team, e.data(), ae.data());
        mg->apply(team, ae.data(), z.data());
        for (std::size_t k = 0; k < e.size(); ++k) e[k] -= z[k];
        const double norm = std::sqrt(dot(team, e, e));
        if (it == 29) before = norm;
        if (it == 39) after = norm;
    }
    EXPECT_LT(std::pow(after / before, 0.1), 0.6);
}

// ---------------------------------------------------------------- GMRES

TEST(Gmres, SystemsInLockstepGiveEachItsOwnSolve) {
    // Different right-hand sides and tolerances, a short restart and a cap
    // on the iterations, so that the systems restart and stop at different
    // rounds; a system that settles, one cut short. The batches share one
    // store of Krylov vectors, so that each but the first takes vectors that
    // hold the data of solves before it.
    const std::int64_t nc = 40, nr = 33;
    const auto node = anchors(nc, nr, 60);
    const MinCurvatureEquations eq(nc, nr, node, 0.0);
    const MinCurvatureEquations shifted(nc, nr, node, 1e-8 * eq.largest_diagonal());
    parallel::Team team(3);
    auto mg = MinCurvatureMultigrid::build(shifted, team);
    ASSERT_TRUE(mg.has_value());
    const std::size_t size = eq.layout().size();
    struct System {
        double tolerance;
        std::size_t restart, most;
        bool settle;
    };
    const System kinds[] = {{1e-12, 4, 200, false}, {1e-3, 4, 200, false}, {1e-12, 4, 200, true}, {1e-12, 4, 5, false}};
    KrylovStore store;
    for (const System& kind : kinds) {
        SCOPED_TRACE(kind.tolerance);
        const std::size_t count = 4;
        std::vector<std::vector<double>> b, x_alone, x_batch(count, std::vector<double>(size, 0.0));
        std::vector<double> tolerance;
        std::vector<KrylovOutcome> alone;
        std::vector<double> ax(size);
        for (std::size_t q = 0; q < count; ++q) {
            b.push_back(rhs(eq, static_cast<int>(q)));
            // Tolerances that differ by system, around the kind's.
            tolerance.push_back(kind.tolerance * std::pow(10.0, double(q)) * std::sqrt(dot(team, b[q], b[q])));
            x_alone.emplace_back(size, 0.0);
            auto apply = [&](const double* in, double* out) { eq.apply(team, in, out); };
            auto precondition = [&](const double* in, double* out) { mg->apply(team, in, out); };
            auto residual = [&](const double* in, double* out) {
                eq.apply(team, in, ax.data());
                for (std::size_t k = 0; k < size; ++k) out[k] = b[q][k] - ax[k];
            };
            alone.push_back(
                gmres(team, apply, precondition, residual, x_alone[q], tolerance[q], kind.restart, kind.most, kind.settle));
        }
        std::size_t batched_calls = 0, preconditioned = 0;
        KrylovBatch apply = [&](std::span<const std::size_t> which, std::span<const double* const> in,
                                std::span<double* const> out) {
            EXPECT_TRUE(std::is_sorted(which.begin(), which.end()));
            for (std::size_t q = 0; q < in.size(); ++q) eq.apply(team, in[q], out[q]);
        };
        KrylovBatch precondition = [&](std::span<const std::size_t>, std::span<const double* const> in,
                                       std::span<double* const> out) {
            ++batched_calls;
            preconditioned += in.size();
            mg->apply(team, in, out);
        };
        KrylovBatch residual = [&](std::span<const std::size_t> which, std::span<const double* const> in,
                                   std::span<double* const> out) {
            for (std::size_t q = 0; q < in.size(); ++q) {
                eq.apply(team, in[q], ax.data());
                for (std::size_t k = 0; k < size; ++k) out[q][k] = b[which[q]][k] - ax[k];
            }
        };
        std::vector<std::span<double>> xs(x_batch.begin(), x_batch.end());
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "vectors of the solves before" : "new vectors");
            for (std::vector<double>& x : x_batch) std::fill(x.begin(), x.end(), 0.0);
            const std::vector<KrylovOutcome> batch = gmres_many(team, apply, precondition, residual, xs, tolerance,
                                                                kind.restart, kind.most, kind.settle, &store);
            ASSERT_EQ(batch.size(), count);
            for (std::size_t q = 0; q < count; ++q) {
                EXPECT_EQ(bits(x_batch[q]), bits(x_alone[q])) << "system " << q;
                EXPECT_EQ(batch[q].iterations, alone[q].iterations) << "system " << q;
                EXPECT_EQ(batch[q].converged, alone[q].converged) << "system " << q;
                EXPECT_EQ(batch[q].settled, alone[q].settled) << "system " << q;
                EXPECT_EQ(batch[q].unstable, alone[q].unstable) << "system " << q;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(batch[q].residual), std::bit_cast<std::uint64_t>(alone[q].residual))
                    << "system " << q;
            }
        }
        // The preconditionings of a round go together.
        EXPECT_LT(batched_calls, preconditioned);
    }
}

}  // namespace
}  // namespace vz::gridding
