// The stratigraphic column of a field, and loading tops files that feed it:
// one bore of many picks (of a few names, or all distinct), and a field of
// many wells of a few picks each where some wells disagree. Both used to
// compare every two picks of a well; the column now grows with the picks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "algorithms/wells.hpp"
#include "manager/geodata.hpp"

namespace {

namespace fs = std::filesystem;

struct Pick {
    std::string well;
    std::string name;
    double md;
};

/// One well of `n` picks cycling through `names` names, deeper names later
/// in the cycle.
std::vector<Pick> one_well(std::size_t n, std::size_t names) {
    std::vector<Pick> picks;
    picks.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        picks.push_back({"W", "T" + std::to_string(k % names),
                         1000.0 + static_cast<double>(k % names) * 10.0 + static_cast<double>(k) * 1e-6});
    return picks;
}

/// `wells` wells of `per_well` picks each, drawn in order from a column of
/// `names` tops (each well a run of consecutive tops from a random start);
/// one well in fifty picks two neighbouring tops the other way round.
std::vector<Pick> field(std::size_t wells, std::size_t per_well, std::size_t names) {
    std::mt19937 rng(66);
    std::vector<Pick> picks;
    picks.reserve(wells * per_well);
    for (std::size_t w = 0; w < wells; ++w) {
        const std::size_t first = rng() % (names - per_well);
        const bool swapped = rng() % 50 == 0;
        const std::size_t swap_at = rng() % (per_well - 1);
        for (std::size_t k = 0; k < per_well; ++k) {
            std::size_t at = k;
            if (swapped && k == swap_at) at = k + 1;
            if (swapped && k == swap_at + 1) at = k - 1;
            picks.push_back({"W" + std::to_string(w), "T" + std::to_string(first + at),
                             1500.0 + 20.0 * static_cast<double>(k) + static_cast<double>(rng() % 100) * 0.01});
        }
    }
    return picks;
}

/// The picks as the inference takes them: one bore per well, in order.
struct Bores {
    std::vector<std::vector<vz::DepthPick>> picks;
    std::vector<vz::wells::BorePicks> views;

    explicit Bores(const std::vector<Pick>& all) {
        for (const auto& p : all) {
            if (views.empty() || views.back().well != p.well) {
                picks.emplace_back();
                views.push_back({p.well, "", {}, false});
            }
            picks.back().push_back({p.name, p.md});
        }
        for (std::size_t b = 0; b < views.size(); ++b) views[b].picks = picks[b];
    }
};

void infer(benchmark::State& state, const std::vector<Pick>& all) {
    const Bores bores(all);
    for (auto _ : state) {
        auto column = vz::wells::infer_strat_order(bores.views, {});
        if (!column) state.SkipWithError(column.error().display().c_str());
        benchmark::DoNotOptimize(column);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}

void BM_StratOrderRepeatedNames(benchmark::State& state) {
    infer(state, one_well(static_cast<std::size_t>(state.range(0)), 3));
}
BENCHMARK(BM_StratOrderRepeatedNames)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StratOrderDistinctTops(benchmark::State& state) {
    infer(state, one_well(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_StratOrderDistinctTops)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StratOrderField(benchmark::State& state) {
    infer(state, field(static_cast<std::size_t>(state.range(0)), 10, 300));
}
BENCHMARK(BM_StratOrderField)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

/// Loads the picks as a Petrel tops file into a project holding their wells,
/// each with a vertical path deep enough for every pick.
void load(benchmark::State& state, const std::vector<Pick>& all) {
    const fs::path dir = fs::temp_directory_path() / "vz_strat_bench";
    fs::create_directories(dir);
    const fs::path tops = dir / "tops.txt";
    std::vector<std::string> wells;
    {
        std::ofstream out(tops);
        out << "END HEADER\n";
        for (const auto& p : all) {
            out << "0 0 0 -999 -999 0 " << p.md << " -999 Horizon \"" << p.name << "\" \"" << p.well << "\"\n";
            if (wells.empty() || wells.back() != p.well) wells.push_back(p.well);
        }
    }
    auto base = vz::GeoData::make(vz::LengthUnit::Metres);
    for (const auto& id : wells) {
        vz::Well well = vz::Well::make(id, 0.0, 0.0, 0.0);
        (void)well.sidetrack_entry("").push_trajectory(vz::TrajectorySource::survey({{0, 0, 0}, {1e7, 0, 0}}));
        base.wells.insert({id, std::move(well)});
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto geo = base;
        state.ResumeTiming();
        auto n = geo.load_well_tops(tops);
        if (!n) state.SkipWithError(n.error().display().c_str());
        benchmark::DoNotOptimize(n);
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}

void BM_LoadWellTopsOneBore(benchmark::State& state) {
    load(state, one_well(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_LoadWellTopsOneBore)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadWellTopsField(benchmark::State& state) {
    load(state, field(static_cast<std::size_t>(state.range(0)), 10, 300));
}
BENCHMARK(BM_LoadWellTopsField)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
