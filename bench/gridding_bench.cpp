// Gridding kernels on scattered samples: nearest sample, inverse distance and
// minimum curvature, each on the lattice sizes they are used at.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"
#include "parallel/parallel_for.hpp"

namespace {

using vz::gridding::Lattice;
using vz::gridding::Sample;

/// A square lattice of `side` nodes with 10-unit spacing.
Lattice square_lattice(std::uint64_t side) { return {1000.0, 2000.0, 10.0, 10.0, side, side, 0.0, false}; }

/// `n` samples scattered uniformly over the lattice, z a smooth surface.
std::vector<Sample> scattered(std::size_t n, const Lattice& g) {
    std::mt19937_64 rng(12345);
    const double w = g.xinc * double(g.ncol - 1), h = g.yinc * double(g.nrow - 1);
    std::uniform_real_distribution<double> ux(g.xori, g.xori + w), uy(g.yori, g.yori + h);
    std::vector<Sample> s(n);
    for (auto& p : s) {
        p[0] = ux(rng);
        p[1] = uy(rng);
        p[2] = 1500.0 + 40.0 * std::sin(p[0] / 700.0) * std::cos(p[1] / 900.0) + 0.01 * (p[0] - g.xori);
    }
    return s;
}

/// Threads for the kernels: the third argument, or the machine's own count
/// for 0.
void set_threads(std::int64_t threads) {
    if (threads > 0)
        ::setenv(vz::parallel::kThreadsVariable, std::to_string(threads).c_str(), 1);
    else
        ::unsetenv(vz::parallel::kThreadsVariable);
}

/// The process's peak resident memory in bytes since the last
/// `reset_peak_memory` (Linux: VmHWM, reset through clear_refs); 0 where it
/// cannot be told.
double peak_memory() {
#if defined(__linux__)
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtod(line + 6, nullptr);
    std::fclose(f);
    return kb * 1024.0;
#else
    return 0.0;
#endif
}

void reset_peak_memory() {
#if defined(__linux__)
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
#endif
}

void run(benchmark::State& state, std::uint8_t method) {
    set_threads(state.range(2));
    const Lattice g = square_lattice(static_cast<std::uint64_t>(state.range(1)));
    const auto samples = scattered(static_cast<std::size_t>(state.range(0)), g);
    // The peak of the process while the kernel runs (its input and output
    // included), beside the time.
    reset_peak_memory();
    for (auto _ : state) {
        auto out = vz::gridding::grid(samples, g, method);
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["peak_MB"] = peak_memory() / 1e6;
    state.counters["nodes"] = double(g.ncol * g.nrow);
    state.counters["samples"] = double(samples.size());
    state.counters["threads"] = double(vz::parallel::thread_count());
    set_threads(0);
}

void BM_Nearest(benchmark::State& state) { run(state, vz::gridding::kMethodNearest); }
void BM_InverseDistance(benchmark::State& state) { run(state, vz::gridding::kMethodInverseDistance); }
void BM_MinimumCurvature(benchmark::State& state) { run(state, vz::gridding::kMethodMinimumCurvature); }

// The reference load: 100,000 samples onto 500 x 500 nodes, on the machine's
// threads and on one.
BENCHMARK(BM_Nearest)->Args({100000, 500, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InverseDistance)->Args({100000, 500, 0})->Args({100000, 500, 1})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MinimumCurvature)->Args({100000, 500, 0})->Args({100000, 500, 1})->Iterations(1)->Unit(benchmark::kSecond);
// Smaller loads: inverse distance per node-sample pair, and minimum curvature
// on smaller lattices.
BENCHMARK(BM_InverseDistance)->Args({2000, 100, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimumCurvature)->Args({2000, 100, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimumCurvature)->Args({20000, 300, 0})->Iterations(1)->Unit(benchmark::kSecond);
// A map-sized lattice on the machine's threads and on one.
BENCHMARK(BM_MinimumCurvature)->Args({100000, 1000, 0})->Args({100000, 1000, 1})->Iterations(1)->Unit(benchmark::kSecond);
// A large map under an address-space limit of 2 GB (the solve takes at most
// half of it).
void BM_MinimumCurvatureLimited(benchmark::State& state) {
    rlimit old{};
    ::getrlimit(RLIMIT_AS, &old);
    rlimit limited = old;
    limited.rlim_cur = static_cast<rlim_t>(state.range(3)) << 20;
    ::setrlimit(RLIMIT_AS, &limited);
    run(state, vz::gridding::kMethodMinimumCurvature);
    ::setrlimit(RLIMIT_AS, &old);
}
BENCHMARK(BM_MinimumCurvatureLimited)->Args({100000, 2000, 0, 2048})->Iterations(1)->Unit(benchmark::kSecond);

/// Where the picks of a layout lie, and what they hold.
enum Layout : std::int64_t {
    kScattered = 0,     // over the whole lattice, z a smooth surface
    kCornerEighth = 1,  // in the quarter of the columns and half of the rows at the origin
    kHalf = 2,          // in the half of the columns at the origin
    kPlanar = 3,        // over the whole lattice, z a plane
    kCorner = 4,        // in the tenth of the columns and rows at the origin
    kInset20 = 5,       // over the whole lattice but a margin of 20 nodes along every edge
    kInset100 = 6,      // ... of 100 nodes
    kField = 7,         // inside an irregular outline round the middle, some 30 % of the map
    kClusters = 8,      // in two clusters
    kBeyond = 9,        // over the lattice and a quarter of its width and height beyond each edge
    kLine = 10,         // within two cells of the lattice's middle row
    kTightFolds = 11,   // over the whole lattice, z folds five cells across (the smooth surface's rough twin)
};

/// `n` picks of `layout` over `g`.
std::vector<Sample> laid_out(std::size_t n, const Lattice& g, std::int64_t layout) {
    std::mt19937_64 rng(2024);
    const double w = g.xinc * double(g.ncol - 1), h = g.yinc * double(g.nrow - 1);
    double fx = 1.0, fy = 1.0;
    if (layout == kCornerEighth) fx = 0.25, fy = 0.5;
    if (layout == kHalf) fx = 0.5;
    if (layout == kCorner) fx = 0.1, fy = 0.1;
    double margin = layout == kInset20 ? 20.0 : layout == kInset100 ? 100.0 : 0.0;
    if (layout == kBeyond) margin = -0.25 * double(g.ncol - 1);
    const double mx = margin * g.xinc, my = margin * g.yinc;
    std::uniform_real_distribution<double> ux(g.xori + mx, g.xori + fx * w - mx), uy(g.yori + my, g.yori + fy * h - my);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> spread(0.0, 0.06);
    std::vector<Sample> s(n);
    for (std::size_t k = 0; k < n; ++k) {
        auto& p = s[k];
        p[0] = ux(rng);
        p[1] = uy(rng);
        if (layout == kField) {
            const double t = 2.0 * M_PI * unit(rng);
            const double r = std::sqrt(unit(rng)) * (0.32 + 0.06 * std::sin(3 * t) + 0.04 * std::cos(5 * t));
            p[0] = g.xori + w * (0.5 + r * std::cos(t));
            p[1] = g.yori + h * (0.48 + 0.8 * r * std::sin(t));
        } else if (layout == kLine) {
            p[1] = g.yori + 0.5 * h + (unit(rng) - 0.5) * 4.0 * g.yinc;
        } else if (layout == kClusters) {
            const bool second = k % 2 == 1;
            p[0] = g.xori + w * std::clamp((second ? 0.7 : 0.25) + spread(rng), 0.0, 1.0);
            p[1] = g.yori + h * std::clamp((second ? 0.3 : 0.7) + spread(rng), 0.0, 1.0);
        }
        const double fold = M_PI / (5.0 * g.xinc);
        p[2] = layout == kPlanar ? 1500.0 + 0.02 * (p[0] - g.xori) - 0.01 * (p[1] - g.yori)
               : layout == kTightFolds
                   ? 2000.0 + 50.0 * std::sin((p[0] - g.xori) * fold) * std::cos((p[1] - g.yori) * fold) +
                         0.02 * (p[0] - g.xori)
                   : 1500.0 + 40.0 * std::sin(p[0] / 700.0) * std::cos(p[1] / 900.0) + 0.01 * (p[0] - g.xori);
    }
    return s;
}

/// Minimum curvature on an ncol x nrow lattice of 10-unit spacing: picks,
/// columns, rows, layout.
void BM_MinimumCurvatureLayout(benchmark::State& state) {
    const Lattice g{1000.0, 2000.0, 10.0, 10.0, static_cast<std::uint64_t>(state.range(1)),
                    static_cast<std::uint64_t>(state.range(2)), 0.0, false};
    const auto samples = laid_out(static_cast<std::size_t>(state.range(0)), g, state.range(3));
    reset_peak_memory();
    for (auto _ : state) {
        auto out = vz::gridding::grid(samples, g, vz::gridding::kMethodMinimumCurvature);
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["peak_MB"] = peak_memory() / 1e6;
    state.counters["threads"] = double(vz::parallel::thread_count());
}
// Every layout picks come in should run within 1.4 times the time of
// 100,000 scattered picks onto the same lattice (the first row of each
// size), in under 1 GB on 1,000 x 1,000: picks keeping a margin from the
// edges, wells in a field's outline, clusters, a few wells, picks in part
// of the map, picks along a line; a lattice of 667 x 667 whose picks reach
// a quarter of its width beyond each edge solves the 1,000 x 1,000 lattice
// that holds them, in about the time of that lattice; then narrow strips;
// then dense picks of the smooth surface, and folds five cells across from
// the same 20,000 positions, which should cost at most twice their smooth
// twin.
BENCHMARK(BM_MinimumCurvatureLayout)
    ->Args({100000, 1000, 1000, kScattered})
    ->Args({100000, 1000, 1000, kInset20})
    ->Args({100000, 1000, 1000, kInset100})
    ->Args({1000, 1000, 1000, kField})
    ->Args({10000, 1000, 1000, kClusters})
    ->Args({5, 1000, 1000, kScattered})
    ->Args({129, 1000, 1000, kScattered})
    ->Args({5, 1000, 1000, kCorner})
    ->Args({5, 1000, 1000, kPlanar})
    ->Args({2000, 1000, 1000, kCornerEighth})
    ->Args({20000, 1000, 1000, kHalf})
    ->Args({60, 1000, 1000, kLine})
    ->Args({100000, 667, 667, kBeyond})
    ->Args({100000, 2000, 2000, kScattered})
    ->Args({100000, 2000, 2000, kInset20})
    ->Args({20, 2000, 2000, kScattered})
    ->Args({20, 2100, 2000, kScattered})
    ->Args({5, 12, 100000, kScattered})
    ->Args({5, 3, 30000, kScattered})
    ->Args({50000, 1000, 1000, kScattered})
    ->Args({20000, 1000, 1000, kScattered})
    ->Args({20000, 1000, 1000, kTightFolds})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
