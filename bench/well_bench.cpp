// Minimum-curvature positioning of long surveys and queries along them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/log.hpp"
#include "core/trajectory.hpp"

namespace {

/// A smooth build-and-turn survey of n stations, 10 MD units apart.
std::vector<vz::SurveyStation> make_survey(std::size_t n) {
    std::vector<vz::SurveyStation> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / static_cast<double>(n);
        // Measured depth, inclination and azimuth. Station 5000 of 10000 has s = 0.5 and gets
        // 50100, 21.25 and about 198.3. Since s stays below 1, the inclination stays below 85 and
        // the path never turns upward.
        rows.push_back({100.0 + 10.0 * static_cast<double>(i), 85.0 * s * s, 360.0 * s + 20.0 * std::sin(40 * s)});
    }
    return rows;
}

vz::Trajectory make_trajectory(std::size_t n) {
    return *vz::Trajectory::from_source(vz::TrajectorySource::survey(make_survey(n)), 1000, 2000, 25);
}

void BM_SurveyPositioning(benchmark::State& state) {
    // The survey is built once outside the loop, so each pass times only the positioning from the
    // same source.
    const auto source = vz::TrajectorySource::survey(make_survey(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto t = vz::Trajectory::from_source(source, 1000, 2000, 25);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SurveyPositioning)->Arg(10000);

/// Queries spread over the whole MD range, in a scattered order.
std::vector<double> query_mds(const vz::Trajectory& t, std::size_t count) {
    std::vector<double> mds;
    mds.reserve(count);
    const double span = t.last_md() - t.first_md();
    for (std::size_t i = 0; i < count; ++i) {
        // Multiples of the golden ratio's fraction, taken modulo 1, fill the range evenly while
        // jumping about: 0, 0.618, 0.236, 0.854. Consecutive queries thus land far apart, and a
        // lookup gains little from remembering the last one.
        const double f = std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0);
        mds.push_back(t.first_md() + f * span);
    }
    return mds;
}

void BM_PositionAtMd(benchmark::State& state) {
    const auto t = make_trajectory(static_cast<std::size_t>(state.range(0)));
    const auto mds = query_mds(t, 4096);
    for (auto _ : state) {
        // One iteration runs all 4096 queries, so the reported time is for the batch and the item
        // rate is per query.
        for (double md : mds) benchmark::DoNotOptimize(t.position_at_md(md));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mds.size()));
}
BENCHMARK(BM_PositionAtMd)->Arg(10000);

void BM_Tvd(benchmark::State& state) {
    const auto t = make_trajectory(static_cast<std::size_t>(state.range(0)));
    // The same depths as in BM_PositionAtMd, so the two lookups can be compared.
    const auto mds = query_mds(t, 4096);
    for (auto _ : state) {
        for (double md : mds) benchmark::DoNotOptimize(t.tvd(md));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mds.size()));
}
BENCHMARK(BM_Tvd)->Arg(10000);

void BM_MdAtTvd(benchmark::State& state) {
    const auto t = make_trajectory(static_cast<std::size_t>(state.range(0)));
    const double z0 = t.stations().front().z;
    const double z1 = t.stations().back().z;
    std::vector<double> tvds;
    // Midpoints of 64 equal slices between the first and last station depths. The fractions run
    // from 0.0078 to 0.9922, so each target lies inside the range and never on an end.
    for (int i = 0; i < 64; ++i) tvds.push_back(z0 + (z1 - z0) * (i + 0.5) / 64.0);
    for (auto _ : state) {
        for (double z : tvds) benchmark::DoNotOptimize(t.md_at_tvd(z));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tvds.size()));
}
BENCHMARK(BM_MdAtTvd)->Arg(10000);

void BM_LogResample(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<double> md(n), values(n), targets(n);
    for (std::size_t i = 0; i < n; ++i) {
        md[i] = 1000.0 + 0.1524 * static_cast<double>(i);
        values[i] = std::sin(0.01 * static_cast<double>(i));
        // Targets sit 0.05 past each sample, about a third of the way to the next, so none falls
        // on a sample depth. The last one lies beyond the final sample and so covers the end of
        // the log.
        targets[i] = 1000.05 + 0.1524 * static_cast<double>(i);
    }
    const auto log = *vz::Log::make("PHIE", "v/v", md, values);
    const auto view = log.view();
    for (auto _ : state) benchmark::DoNotOptimize(vz::Log::resample(view, targets));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogResample)->Arg(100000);

/// The zone tables' case: a conditioning curve read at the depths of the
/// curve it conditions, which share its depth column, with a NULL every
/// seventh row.
void BM_LogResampleOwnDepths(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<double> md(n), values(n);
    for (std::size_t i = 0; i < n; ++i) {
        md[i] = 1000.0 + 0.1524 * static_cast<double>(i);
        // Rows 3, 10, 17 and so on are NaN, so the log starts with a valid value and the gaps are
        // single rows.
        values[i] = i % 7 == 3 ? std::nan("") : std::sin(0.01 * static_cast<double>(i));
    }
    const auto log = *vz::Log::make("SW", "v/v", md, values);
    const auto view = log.view();
    // The targets are the very depths the log was made from, so each equals a sample depth
    // exactly, unlike the shifted ones in BM_LogResample. This is why md is not moved into the log
    // above.
    for (auto _ : state) benchmark::DoNotOptimize(vz::Log::resample(view, md));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogResampleOwnDepths)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
