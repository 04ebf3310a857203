// The multigrid cycle of the iterative minimum-curvature solve on a
// 1000 x 1000 lattice, alone and on several vectors at once, and GMRES on
// five right-hand sides one after the other or in lockstep. Layouts: 100,000
// anchors spread at random, 2,000 in one corner eighth of the lattice, 20;
// corners no anchor lies near are held, as the solve holds them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "gridding/mincurv_iterative.hpp"
#include "parallel/team.hpp"

namespace {

using namespace vz::gridding;

// Times the multigrid cycle by itself and as the preconditioner inside GMRES, on the same prepared
// systems. Each benchmark first takes its problem from a per-layout cache, so building the
// anchors, equations and multigrid hierarchy stays outside the timed loop. The cached right-hand
// sides serve as cycle inputs in one benchmark and as systems to solve in the other, while the
// thread team is created per run and passed into every call.
constexpr std::int64_t kSide = 1000;
constexpr std::size_t kRestart = 60;

struct Problem {
    // One entry per lattice node, at i + j * n: -1 where there is no anchor, otherwise the
    // anchor's number, counted from 0 without gaps.
    std::vector<std::int32_t> anchor;
    // GMRES solves eq, which has no shift; shifted serves only to build mg.
    std::unique_ptr<MinCurvatureEquations> eq, shifted;
    std::unique_ptr<MinCurvatureMultigrid> mg;
    std::vector<std::vector<double>> rhs;  // five
};

const char* const kLayouts[] = {"many", "cluster", "few"};

Problem& problem(int layout) {
    static std::map<int, std::unique_ptr<Problem>> cache;
    // The first request for a layout inserts a null slot that is filled below; later requests
    // return the same object, so benchmarks sharing a layout share its data.
    auto& slot = cache[layout];
    if (slot) return *slot;
    slot = std::make_unique<Problem>();
    Problem& p = *slot;
    const std::int64_t n = kSide;
    p.anchor.assign(static_cast<std::size_t>(n * n), -1);
    std::int32_t count = 0;
    auto put = [&](std::int64_t i, std::int64_t j) {
        auto& a = p.anchor[static_cast<std::size_t>(i + j * n)];
        // A node drawn twice keeps its first number, so repeated picks leave fewer anchors than
        // picks but no gap in the numbering.
        if (a < 0) a = count++;
    };
    std::mt19937 rng(1);
    const int picks = layout == 0 ? 100000 : layout == 1 ? 2000 : 20;
    // For the cluster layout 1000 / 8 = 125, so both indices stay within 0..124, next to corner
    // (0, 0).
    const std::int64_t reach = layout == 1 ? n / 8 : n;
    for (int k = 0; k < picks; ++k) put(rng() % reach, rng() % reach);
    for (const auto& [ci, cj] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}}) {
        // Looks up to 6 nodes away in each direction, cut off at the lattice edge: for corner
        // (999, 0) that is i 993..999 and j 0..6. In the cluster layout the three corners other
        // than (0, 0) are thus always added.
        bool near = false;
        for (std::int64_t j = std::max<std::int64_t>(0, cj - 6); j <= std::min(n - 1, cj + 6); ++j)
            for (std::int64_t i = std::max<std::int64_t>(0, ci - 6); i <= std::min(n - 1, ci + 6); ++i)
                near = near || p.anchor[static_cast<std::size_t>(i + j * n)] >= 0;
        if (!near) put(ci, cj);
    }
    p.eq = std::make_unique<MinCurvatureEquations>(n, n, p.anchor, 0.0);
    // The shift is scaled by the largest diagonal entry of the unshifted equations, so eq has to
    // exist first.
    p.shifted = std::make_unique<MinCurvatureEquations>(n, n, p.anchor, 1e-8 * p.eq->largest_diagonal());
    vz::parallel::Team team;
    p.mg = std::make_unique<MinCurvatureMultigrid>(std::move(*MinCurvatureMultigrid::build(*p.shifted, team)));
    std::mt19937_64 values(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int q = 0; q < 5; ++q) {
        std::vector<double>& b = p.rhs.emplace_back(p.eq->layout().size(), 0.0);
        // Entries that are not free stay 0; only free unknowns get random values.
        for (std::size_t k = 0; k < b.size(); ++k)
            if (p.eq->free()[k]) b[k] = u(values);
    }
    return p;
}

/// One cycle on `lanes` vectors at once; args: layout, threads, lanes.
void BM_MultigridApply(benchmark::State& state) {
    Problem& p = problem(static_cast<int>(state.range(0)));
    vz::parallel::Team team(static_cast<std::size_t>(state.range(1)));
    const auto lanes = static_cast<std::size_t>(state.range(2));
    // Lanes may not exceed the five right-hand sides, since each lane reads its own.
    std::vector<std::vector<double>> z(lanes, std::vector<double>(p.eq->layout().size()));
    std::vector<const double*> in;
    std::vector<double*> out;
    for (std::size_t q = 0; q < lanes; ++q) {
        in.push_back(p.rhs[q].data());
        out.push_back(z[q].data());
    }
    for (auto _ : state) {
        if (lanes == 1)
            p.mg->apply(team, in[0], out[0]);
        else
            p.mg->apply(team, in, out);
        benchmark::DoNotOptimize(z[0].data());
    }
    state.SetLabel(kLayouts[state.range(0)]);
    // Counting vectors rather than cycles makes the item rate comparable between one lane and
    // several.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lanes));  // vectors cycled
}
// Single vectors run on every layout with 1 and 8 threads; 4 and 5 lanes run with 8 threads only.
BENCHMARK(BM_MultigridApply)
    ->ArgNames({"layout", "threads", "lanes"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}, {1}})
    ->Args({0, 8, 4})
    ->Args({0, 8, 5})
    ->Args({2, 8, 5})
    ->Unit(benchmark::kMillisecond);

/// GMRES to 1e-12 of each of five right-hand sides, from 0: one system after
/// another (batched 0) or in lockstep (1); args: layout, threads, batched.
void BM_GmresFive(benchmark::State& state) {
    Problem& p = problem(static_cast<int>(state.range(0)));
    vz::parallel::Team team(static_cast<std::size_t>(state.range(1)));
    const bool batched = state.range(2) != 0;
    const MinCurvatureEquations& eq = *p.eq;
    const std::size_t size = eq.layout().size(), count = p.rhs.size();
    std::vector<double> tolerance, ax(size);
    // From a zero start the first residual is b itself, so this absolute tolerance asks for a
    // reduction by 1e-12 relative to b.
    for (const auto& b : p.rhs) tolerance.push_back(1e-12 * std::sqrt(dot(team, b, b)));
    std::size_t iterations = 0;
    for (auto _ : state) {
        // Fresh zeros in every pass; keeping x would start the next pass from a finished solution.
        std::vector<std::vector<double>> x(count, std::vector<double>(size, 0.0));
        iterations = 0;
        if (!batched) {
            for (std::size_t q = 0; q < count; ++q) {
                auto apply = [&](const double* in, double* out) { eq.apply(team, in, out); };
                auto precondition = [&](const double* in, double* out) { p.mg->apply(team, in, out); };
                auto residual = [&](const double* in, double* out) {
                    eq.apply(team, in, ax.data());
                    for (std::size_t k = 0; k < size; ++k) out[k] = p.rhs[q][k] - ax[k];
                };
                iterations +=
                    gmres(team, apply, precondition, residual, x[q], tolerance[q], kRestart, 1000, false).iterations;
            }
        } else {
            // The matrix is applied to one vector after another even here; only the preconditioner
            // takes the whole batch in one call.
            KrylovBatch apply = [&](std::span<const std::size_t>, std::span<const double* const> in,
                                    std::span<double* const> out) {
                for (std::size_t q = 0; q < in.size(); ++q) eq.apply(team, in[q], out[q]);
            };
            KrylovBatch precondition = [&](std::span<const std::size_t>, std::span<const double* const> in,
                                           std::span<double* const> out) { p.mg->apply(team, in, out); };
            KrylovBatch residual = [&](std::span<const std::size_t> which, std::span<const double* const> in,
                                       std::span<double* const> out) {
                for (std::size_t q = 0; q < in.size(); ++q) {
                    eq.apply(team, in[q], ax.data());
                    // in and out are indexed by position in the batch, while which gives the
                    // system's own number, needed to pick the matching right-hand side.
                    for (std::size_t k = 0; k < size; ++k) out[q][k] = p.rhs[which[q]][k] - ax[k];
                }
            };
            // The spans view the vectors in x, so the solver writes its solutions there.
            std::vector<std::span<double>> xs(x.begin(), x.end());
            for (const KrylovOutcome& o : gmres_many(team, apply, precondition, residual, xs, tolerance, kRestart, 1000, false))
                iterations += o.iterations;
        }
    }
    state.SetLabel(kLayouts[state.range(0)]);
    // Summed over the five systems and reset each pass, so this is the total of the last pass.
    state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_GmresFive)
    ->ArgNames({"layout", "threads", "batched"})
    ->ArgsProduct({{0, 1, 2}, {8}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
