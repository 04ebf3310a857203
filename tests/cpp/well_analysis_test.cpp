#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/strat.hpp"
#include "analysis/interpret.hpp"
#include "analysis/well_tables.hpp"
#include "core/log.hpp"
#include "core/trajectory.hpp"
#include "core/well.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Stratigraphic hints

TEST(StratHint, ParseShorthand) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::string>> hint;  // (above, below)
        std::string error;
    };
    const Case cases[] = {
        {"Base Shale < Upper Sand", std::pair{"Base Shale", "Upper Sand"}, ""},
        {"Upper Sand > Base Shale", std::pair{"Base Shale", "Upper Sand"}, ""},
        {"  A<B  ", std::pair{"A", "B"}, ""},
        {"A > B < C", std::pair{"A > B", "C"}, ""},
        {"\u00a0A\u2003<\tB\u3000", std::pair{"A", "B"}, ""},  // Unicode white space trimmed
        {"A < ", std::nullopt, "parse error: strat hint 'A < ' has an empty side"},
        {" > B", std::nullopt, "parse error: strat hint ' > B' has an empty side"},
        {"A - B", std::nullopt, "parse error: strat hint 'A - B' must contain '<' (above) or '>' (below)"},
        {"", std::nullopt, "parse error: strat hint '' must contain '<' (above) or '>' (below)"},
    };
    for (const auto& c : cases) {
        std::vector<StratHint> hints = {{"X", "Y"}};
        auto r = StratHint::parse(c.text, hints);
        if (c.hint) {
            ASSERT_TRUE(r.has_value()) << c.text;
            ASSERT_EQ(hints.size(), 2u);
            EXPECT_EQ(hints[0], (StratHint{"X", "Y"}));
            EXPECT_EQ(hints[1], (StratHint{c.hint->first, c.hint->second})) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
            EXPECT_EQ(r.error().display(), c.error);
            EXPECT_EQ(hints, (std::vector<StratHint>{{"X", "Y"}})) << c.text;
        }
    }
}

TEST(StratHint, ResolveName) {
    const std::vector<std::string> three = {"Top A", "Base Shale top", "Upper Sand top"};
    const std::vector<std::string> one = {"Base Shale top"};
    const std::vector<std::string> twins = {"Top A", "TOP A"};
    const std::vector<std::string> none;
    const auto no_match = [](const std::string& n) {
        return "parse error: strat hint entry '" + n +
               "': no loaded well top matches it (from the IngestSpec strat_hints / strat_hint hints)";
    };
    struct Case {
        const std::vector<std::string>* candidates;
        std::string name;
        std::string result;  // the resolved candidate, or the error display
        bool ok;
    };
    const Case cases[] = {
        {&three, "top a", "Top A", true},
        {&three, "  Base Shale ", "Base Shale top", true},
        {&three, "sand", "Upper Sand top", true},
        {&three, "SHALE TOP", "Base Shale top", true},
        {&twins, "top a", "Top A", true},
        {&twins, "TOP A", "Top A", true},
        {&three, "top",
         "parse error: strat hint entry 'top' is ambiguous — matches Top A, Base Shale top, Upper Sand top "
         "(disambiguate the IngestSpec strat_hints / strat_hint entry)",
         false},
        {&three, "Lower", no_match("Lower"), false},
        {&none, "Top A", no_match("Top A"), false},
        // An empty or blank name names no top, whatever the candidates.
        {&three, "", no_match(""), false},
        {&one, "   ", no_match("   "), false},
        {&one, "\u00a0", no_match("\u00a0"), false},
    };
    for (const auto& c : cases) {
        auto r = StratHint::resolve_name(c.name, *c.candidates);
        if (c.ok) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
            EXPECT_EQ(*r, c.result);
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
            EXPECT_EQ(r.error().display(), c.result);
        }
    }
}

// ---------------------------------------------------------------------------
// Rank of a name in a column

TEST(StratOrder, RankMap) {
    const std::vector<std::string> order = {"A", "B", "a", "B"};
    const auto ranks = strat_rank_map(order);
    EXPECT_EQ(ranks.size(), 3u);
    EXPECT_EQ(ranks.at("A"), 0u);
    EXPECT_EQ(ranks.at("a"), 2u);
    EXPECT_EQ(ranks.at("B"), 3u);  // a repeated name keeps its later position
    EXPECT_FALSE(ranks.contains("b"));
    EXPECT_TRUE(strat_rank_map({}).empty());
}

// ---------------------------------------------------------------------------
// Bores for the net and zone-table tests

/// A vertical bore from md 0 to `td` (md = tvd), with the given tops.
Sidetrack bore_with(double td, std::vector<DepthPick> tops) {
    Sidetrack b;
    auto t = Trajectory::from_station_records({Station{0, 0, 0, 0, std::nullopt}, Station{td, 0, 0, td, std::nullopt}});
    EXPECT_TRUE(t.has_value());
    b.trajectories.push_back(*t);
    b.add_tops(std::move(tops));
    return b;
}

void add_log(Sidetrack& b, const std::string& mnemonic, std::vector<double> md, std::vector<double> values) {
    auto log = Log::make(mnemonic, "", std::move(md), std::move(values));
    ASSERT_TRUE(log.has_value());
    b.push_log(std::move(*log));
}

std::vector<double> range_md(double from, double step, int n) {
    std::vector<double> v;
    for (int k = 0; k < n; ++k) v.push_back(from + step * k);
    return v;
}

// ---------------------------------------------------------------------------
// Net test

TEST(NetFlags, InclusiveCutoffsAndNaN) {
    const Cutoffs cut{0.08, 0.5, 0.5};
    struct Case {
        std::vector<double> phi, sw;
        std::optional<std::vector<double>> vsh;
        Cutoffs cutoffs;
        std::vector<std::uint8_t> flags;
    };
    const Case cases[] = {
        {{0.08, 0.0799, 0.3}, {0.5, 0.1, 0.5000001}, std::nullopt, cut, {1, 0, 0}},
        {{kNaN, 0.2, 0.2}, {0.1, kNaN, 0.1}, std::vector<double>{0.1, 0.1, kNaN}, cut, {0, 0, 0}},
        {{0.2, 0.2}, {0.1, 0.1}, std::vector<double>{0.5, 0.6}, cut, {1, 0}},
        // Short sw and vsh lists read NaN past their ends.
        {{0.2, 0.2, 0.2}, {0.1}, std::nullopt, cut, {1, 0, 0}},
        {{0.2, 0.2}, {0.1, 0.1}, std::vector<double>{0.1}, cut, {1, 0}},
        // Without vsh the shale volume reads 0: a negative vsh_max fails all.
        {{0.2}, {0.1}, std::nullopt, Cutoffs{0.08, 0.5, -0.01}, {0}},
        {{0.2}, {0.1}, std::nullopt, Cutoffs{0.08, 0.5, 0.0}, {1}},
        {{}, {0.1}, std::nullopt, cut, {}},
    };
    for (const auto& c : cases) {
        const auto vsh = c.vsh ? std::optional<std::span<const double>>(*c.vsh) : std::nullopt;
        EXPECT_EQ(interpret::net_flags(c.phi, c.sw, vsh, c.cutoffs), c.flags);
    }
}

TEST(NetZoneStats, ConditioningCurvesDecide) {
    // Zones Z1 [1000, 1100) and Z2 [1100, 1300); GR every 10 m from 1000 with
    // value (md - 1000) / 10, porosity good on even samples, water wet from
    // 1200 down, shale good everywhere but 1000.
    const auto md = range_md(1000, 10, 30);
    std::vector<double> gr, phi, sw, vsh;
    for (int k = 0; k < 30; ++k) {
        gr.push_back(k);
        phi.push_back(k % 2 == 0 ? 0.2 : 0.01);
        sw.push_back(md[k] >= 1200 ? 0.9 : 0.3);
        vsh.push_back(k == 0 ? 0.9 : 0.1);
    }
    const auto make = [&](bool with_phi, bool with_value) {
        Sidetrack b = bore_with(1300, {{"Z1", 1000}, {"Z2", 1100}});
        if (with_value) add_log(b, "GR", md, gr);
        if (with_phi) add_log(b, "PHIE", md, phi);
        add_log(b, "SW", md, sw);
        add_log(b, "VSH", md, vsh);
        return b;
    };
    // The sw curve covers only [1000, 1150]: the samples past it are not net.
    Sidetrack short_sw = bore_with(1300, {{"Z1", 1000}, {"Z2", 1100}});
    add_log(short_sw, "GR", md, gr);
    add_log(short_sw, "PHIE", md, phi);
    add_log(short_sw, "SW", range_md(1000, 10, 16), std::vector<double>(16, 0.3));
    // The sw curve spliced in at half the rate: NULL on every odd row. Each
    // even row is read at its own depth, so the NULL beside it does not count.
    Sidetrack half_rate_sw = bore_with(1300, {{"Z1", 1000}, {"Z2", 1100}});
    add_log(half_rate_sw, "GR", md, gr);
    add_log(half_rate_sw, "PHIE", md, phi);
    std::vector<double> sw_half = sw;
    for (std::size_t k = 1; k < sw_half.size(); k += 2) sw_half[k] = kNaN;
    add_log(half_rate_sw, "SW", md, sw_half);

    using Result = std::vector<std::pair<std::string, std::vector<double>>>;
    struct Case {
        const char* name;
        Sidetrack bore;
        std::optional<std::string_view> vsh;
        Result expected;
    };
    const Case cases[] = {
        {"no vsh curve named", make(true, true), std::nullopt, {{"Z1", {0, 2, 4, 6, 8}}, {"Z2", {10, 12, 14, 16, 18}}}},
        {"vsh applied", make(true, true), "vsh", {{"Z1", {2, 4, 6, 8}}, {"Z2", {10, 12, 14, 16, 18}}}},
        {"vsh named but missing", make(true, true), "NOPE", {{"Z1", {0, 2, 4, 6, 8}}, {"Z2", {10, 12, 14, 16, 18}}}},
        {"phi missing", make(false, true), std::nullopt, {{"Z1", {}}, {"Z2", {}}}},
        {"value curve missing", make(true, false), std::nullopt, {{"Z1", {}}, {"Z2", {}}}},
        {"sw ends early", short_sw, std::nullopt, {{"Z1", {0, 2, 4, 6, 8}}, {"Z2", {10, 12, 14}}}},
        {"sw on every other row", half_rate_sw, std::nullopt, {{"Z1", {0, 2, 4, 6, 8}}, {"Z2", {10, 12, 14, 16, 18}}}},
        {"no tops", bore_with(1300, {}), std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(well_tables::net_zone_stats(c.bore, "gr", "phie", "Sw", c.vsh, Cutoffs{0.08, 0.5, 0.5}), c.expected)
            << c.name;
}

// ---------------------------------------------------------------------------
// Zone tables

TEST(ZoneTable, StatByNameAndThicknessWeights) {
    const std::vector<double> v = {4, 1, 3, 2, kNaN};
    const Stats s = Stats::from_values(v);
    struct Case {
        const char* name;
        double value;
    };
    const Case cases[] = {{"mean", 2.5}, {"sum", 10}, {"count", 4}, {"samples", 4}, {"min", 1},
                          {"max", 4},    {"std", std::sqrt(1.25)}, {"p50", s.p50},   {"p10", s.p10},
                          {"p90", s.p90}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(well_tables::stat_by_name(s, c.name), c.value) << c.name;
    for (const char* other : {"gross", "Mean", "", "p95"}) EXPECT_TRUE(std::isnan(well_tables::stat_by_name(s, other)));

    struct W {
        std::vector<double> md, w;
    };
    const W weights[] = {{{100, 101, 103}, {1, 1.5, 2}}, {{5, 5}, {0, 0}}, {{0, 10, 20, 30}, {10, 10, 10, 10}}};
    for (const auto& c : weights) EXPECT_EQ(well_tables::thickness_weights(c.md), c.w);
}

TEST(ZoneTable, ZoneWeightsAreCutAtTheZonesTopAndBase) {
    struct Case {
        const char* name;
        std::vector<double> curve_md;
        std::size_t first, count;
        double top, base;
        std::vector<double> want;
    };
    const std::vector<double> half_metre = {100, 100.5, 101, 101.5, 102};
    const std::vector<double> uneven = {100, 101, 104, 110};
    const Case cases[] = {
        {"a lone sample between neighbours stands for the zone", half_metre, 2, 1, 100.75, 101.125, {0.375}},
        {"the curve's first sample: its half step above it", half_metre, 0, 1, 99, 100.375, {0.625}},
        {"the curve's last sample: its half step below it", half_metre, 4, 1, 101.875, 110, {0.375}},
        {"a curve of one sample stands for the zone", {100}, 0, 1, 95, 102, {7}},
        // The end samples of a zone take the step to a neighbour outside it
        // only as far as the zone's top and base.
        {"two samples cut at top and base", uneven, 1, 2, 100.5, 105, {2, 2.5}},
        {"three samples from the curve's start", uneven, 0, 3, 99, 105, {1, 2, 2.5}},
        {"the whole curve in a wider zone", uneven, 0, 4, 90, 120, {1, 2, 4.5, 6}},
        {"a zone between two samples of a coarse curve", uneven, 2, 1, 102, 106, {4}},
        {"no sample", uneven, 2, 0, 100, 110, {}},
        {"past the curve's end", uneven, 9, 1, 100, 110, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(well_tables::zone_weights(c.curve_md, c.first, c.count, c.top, c.base), c.want) << c.name;
    // A lone sample of the curve has no span among its own depths.
    const auto one = well_tables::thickness_weights(std::vector<double>{5});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(std::isnan(one[0]));
}

TEST(ZoneTable, ZoneWeightsAddUpToTheThicknessTheCurveCovers) {
    // A 0.05 m curve from 1000 to 1002 and zones of every size across it:
    // the weights of the samples a zone clips add up to the stretch of the
    // zone the curve stands for, whatever the zone's top and base.
    std::vector<double> md;
    for (int k = 0; k <= 40; ++k) md.push_back(1000 + 0.05 * k);
    struct Case {
        double top, base, covered;
    };
    const Case cases[] = {
        {1000.04, 1000.11, 0.07},   // two samples in 0.07 m (they weighed 0.10)
        {1000.30, 1000.45, 0.15},   // a zone starting on a sample
        {1000.495, 1000.505, 0.01}, // one sample, thinner than the step
        {999.0, 1000.3, 0.325},     // above the curve: from its first sample's half step
        {1001.9, 1003.0, 0.125},    // below it: to its last sample's half step
        {1000.001, 1001.999, 1.998},
    };
    for (const auto& c : cases) {
        const auto begin = std::lower_bound(md.begin(), md.end(), c.top);
        const auto end = std::lower_bound(md.begin(), md.end(), c.base);
        const auto w = well_tables::zone_weights(md, static_cast<std::size_t>(begin - md.begin()),
                                                 static_cast<std::size_t>(end - begin), c.top, c.base);
        double sum = 0;
        for (double x : w) sum += x;
        EXPECT_NEAR(sum, c.covered, 1e-9) << c.top << ".." << c.base;
        EXPECT_LE(sum, c.base - c.top + 1e-12) << c.top << ".." << c.base;
    }
}

/// Two bores: A with zones Z1 [1000, 1100) and Z2 [1100, 1300), GR every 10 m
/// valued (md - 1000) / 10 and a porosity good on even samples; B with the
/// zone Z1 [1050, 1300) and a constant GR of 50 from 1050, without porosity.
struct TwoBores {
    Sidetrack a = bore_with(1300, {{"Z1", 1000}, {"Z2", 1100}});
    Sidetrack b = bore_with(1300, {{"Z1", 1050}});
    TwoBores() {
        const auto md = range_md(1000, 10, 30);
        std::vector<double> gr, phi;
        for (int k = 0; k < 30; ++k) {
            gr.push_back(k);
            phi.push_back(k % 2 == 0 ? 0.2 : 0.01);
        }
        add_log(a, "GR", md, gr);
        add_log(a, "PHIE", md, phi);
        add_log(a, "SW", md, std::vector<double>(30, 0.3));
        add_log(b, "GR", range_md(1050, 10, 25), std::vector<double>(25, 50.0));
    }
    std::vector<well_tables::BoreRow> rows() const { return {{"A", &a, "W"}, {"B", &b, "W"}}; }
};

struct Row {
    std::string zone, bore;
    std::vector<double> values;
};

void expect_table(const ZoneTable& t, const std::vector<Row>& rows, std::size_t nstats, const char* name) {
    ASSERT_EQ(t.zone.size(), rows.size()) << name;
    ASSERT_EQ(t.bore.size(), rows.size()) << name;
    ASSERT_EQ(t.stats.size(), nstats) << name;
    for (const auto& col : t.stats) ASSERT_EQ(col.size(), rows.size()) << name;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(t.zone[r], rows[r].zone) << name << " row " << r;
        EXPECT_EQ(t.bore[r], rows[r].bore) << name << " row " << r;
        ASSERT_EQ(rows[r].values.size(), nstats) << name << " row " << r;
        for (std::size_t s = 0; s < nstats; ++s) {
            const double want = rows[r].values[s];
            const double got = t.stats[s][r];
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << name << " row " << r << " stat " << s << " = " << got;
            } else {
                EXPECT_DOUBLE_EQ(got, want) << name << " row " << r << " stat " << s;
            }
        }
    }
}

TEST(ZoneTable, TidyAndAggregateForms) {
    const TwoBores f;
    const auto rows = f.rows();
    const std::vector<std::string> names = {"count", "mean", "gross", "sum"};
    const NetConditioning net{"phie", "sw", Cutoffs{0.08, 0.5, 0.5}, std::nullopt};
    const double n = kNaN;
    struct Case {
        const char* name;
        bool include_empty, aggregate, weighted;
        std::optional<NetConditioning> net;
        std::vector<Row> rows;
        std::optional<std::vector<std::string>> order;
    };
    const Case cases[] = {
        {"tidy",
         false, false, false, std::nullopt,
         {{"Z1", "A", {10, 4.5, 100, 45}}, {"Z2", "A", {20, 19.5, 200, 390}}, {"Z1", "B", {25, 50, 250, 1250}}},
         std::vector<std::string>{"Z1", "Z2"}},
        {"aggregate",
         false, true, false, std::nullopt,
         {{"Z1", "all", {35, 1295.0 / 35, 175, 1295}},
          {"Z1", "A", {10, 4.5, 100, 45}},
          {"Z1", "B", {25, 50, 250, 1250}},
          {"Z2", "all", {20, 19.5, 200, 390}},
          {"Z2", "A", {20, 19.5, 200, 390}}},
         std::nullopt},
        // Even 10 m sampling: every weight is 10 but at a zone's ends. A's
        // Z1 starts on the curve's first sample (5 m inside the zone) and
        // its last sample reaches the base (15 m): 100 m in all. Z2 ends 5 m
        // past A's last sample, which stands for 5 m beyond itself: 195 m of
        // the 200. B's curve starts on its top and stops 10 m above the end.
        {"tidy weighted",
         false, false, true, std::nullopt,
         {{"Z1", "A", {10, 495.0 / 100, 100, 495}},
          {"Z2", "A", {20, 3850.0 / 195, 200, 3850}},
          {"Z1", "B", {25, 50, 250, 12250}}},
         std::vector<std::string>{"Z1", "Z2"}},
        // Net: even samples of A; B has no porosity curve, so nothing is net.
        {"net tidy",
         false, false, false, net,
         {{"Z1", "A", {5, 4, 100, 20}}, {"Z2", "A", {10, 19, 200, 190}}},
         std::vector<std::string>{"Z1", "Z2"}},
        {"net tidy with empty cells",
         true, false, false, net,
         {{"Z1", "A", {5, 4, 100, 20}}, {"Z2", "A", {10, 19, 200, 190}}, {"Z1", "B", {0, n, 250, 0}}},
         std::vector<std::string>{"Z1", "Z2"}},
        // The "all" row's gross is the mean over the zone's emitted cells.
        {"net aggregate",
         false, true, false, net,
         {{"Z1", "all", {5, 4, 100, 20}},
          {"Z1", "A", {5, 4, 100, 20}},
          {"Z2", "all", {10, 19, 200, 190}},
          {"Z2", "A", {10, 19, 200, 190}}},
         std::nullopt},
        // Weighted, every net sample keeps its own span although its
        // neighbours were removed (10 m, 5 m for the one on a zone's top),
        // and the pooled rows weigh alike.
        {"net aggregate weighted",
         false, true, true, net,
         {{"Z1", "all", {5, 200.0 / 45, 100, 200}},
          {"Z1", "A", {5, 200.0 / 45, 100, 200}},
          {"Z2", "all", {10, 1850.0 / 95, 200, 1850}},
          {"Z2", "A", {10, 1850.0 / 95, 200, 1850}}},
         std::nullopt},
        {"net aggregate with empty cells",
         true, true, false, net,
         {{"Z1", "all", {5, 4, 175, 20}},
          {"Z1", "A", {5, 4, 100, 20}},
          {"Z1", "B", {0, n, 250, 0}},
          {"Z2", "all", {10, 19, 200, 190}},
          {"Z2", "A", {10, 19, 200, 190}}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = well_tables::zone_table(rows, "gr", names, std::nullopt, c.include_empty, c.aggregate,
                                               c.weighted, c.net);
        expect_table(t, c.rows, names.size(), c.name);
        EXPECT_EQ(t.zone_order, c.order) << c.name;
        EXPECT_EQ(t.is_aggregate(), c.aggregate) << c.name;
    }
}

TEST(ZoneTable, EmptyCellsFiltersAndSkippedBores) {
    TwoBores f;
    // A third bore with tops but neither logs nor a trajectory never gives a
    // row.
    Sidetrack no_path;
    no_path.add_tops({{"Z1", 1000}});
    // A fourth bore whose first zone has no thickness (two tops at one md).
    Sidetrack thin = bore_with(1300, {{"T0", 1000}, {"Z2", 1000}});
    add_log(thin, "GR", {1000, 1010}, {7, 9});
    const std::vector<well_tables::BoreRow> rows = {{"A", &f.a, "W"}, {"none", &no_path, "W"}, {"thin", &thin, "W"}};
    const std::vector<std::string> names = {"count", "sum", "mean", "gross"};
    const double n = kNaN;
    struct Case {
        const char* name;
        std::string curve;
        std::optional<std::vector<std::string>> filter;
        bool include_empty, aggregate;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"zero-thickness zone dropped",
         "GR", std::nullopt, false, false,
         {{"Z1", "A", {10, 45, 4.5, 100}}, {"Z2", "A", {20, 390, 19.5, 200}}, {"Z2", "thin", {2, 16, 8, 300}}}},
        {"zero-thickness zone kept with count and sum 0",
         "GR", std::nullopt, true, false,
         {{"Z1", "A", {10, 45, 4.5, 100}},
          {"Z2", "A", {20, 390, 19.5, 200}},
          {"T0", "thin", {0, 0, n, 0}},
          {"Z2", "thin", {2, 16, 8, 300}}}},
        {"missing curve dropped", "NOPE", std::nullopt, false, false, {}},
        {"missing curve kept: all NaN but gross",
         "NOPE", std::nullopt, true, false,
         {{"Z1", "A", {n, n, n, 100}}, {"Z2", "A", {n, n, n, 200}}, {"T0", "thin", {n, n, n, 0}},
          {"Z2", "thin", {n, n, n, 300}}}},
        {"missing curve, aggregate with empty",
         "NOPE", std::nullopt, true, true,
         {{"Z1", "all", {0, 0, n, 100}},
          {"Z1", "A", {n, n, n, 100}},
          {"Z2", "all", {0, 0, n, 250}},
          {"Z2", "A", {n, n, n, 200}},
          {"Z2", "thin", {n, n, n, 300}},
          {"T0", "all", {0, 0, n, 0}},
          {"T0", "thin", {n, n, n, 0}}}},
        {"filter ignores case", "GR", std::vector<std::string>{"Z2"}, false, false,
         {{"Z2", "A", {20, 390, 19.5, 200}}, {"Z2", "thin", {2, 16, 8, 300}}}},
        {"filter ignores case, either way", "GR", std::vector<std::string>{"z1", "t0"}, true, false,
         {{"Z1", "A", {10, 45, 4.5, 100}}, {"T0", "thin", {0, 0, n, 0}}}},
        {"filter is not trimmed", "GR", std::vector<std::string>{" z2"}, true, false, {}},
        {"empty filter keeps nothing", "GR", std::vector<std::string>{}, true, true, {}},
    };
    for (const auto& c : cases) {
        const auto t =
            well_tables::zone_table(rows, c.curve, names, c.filter, c.include_empty, c.aggregate, false, std::nullopt);
        expect_table(t, c.rows, names.size(), c.name);
    }
    // Tidy form: the zone order lists only zones that have rows.
    const auto tidy = well_tables::zone_table(rows, "GR", names, std::nullopt, false, false, false, std::nullopt);
    EXPECT_EQ(tidy.zone_order, (std::vector<std::string>{"Z1", "Z2"}));
    const auto none = well_tables::zone_table(rows, "GR", names, std::vector<std::string>{}, true, false, false,
                                              std::nullopt);
    EXPECT_EQ(none.zone_order, std::vector<std::string>{});
    // No statistic names: rows without statistic columns.
    const auto bare = well_tables::zone_table(rows, "GR", {}, std::nullopt, false, false, false, std::nullopt);
    EXPECT_EQ(bare.zone, (std::vector<std::string>{"Z1", "Z2", "Z2"}));
    EXPECT_TRUE(bare.stats.empty());
}

TEST(ZoneTable, ABoreWithoutTrajectoryCountsItsLogsByMd) {
    // A sidetrack whose survey was not loaded: its zones hold their samples
    // by MD, the deepest one ending where the logs end (1020, the bore's
    // deepest sample, which it holds), as on a bore with a trajectory to
    // that depth.
    Sidetrack unpositioned;
    unpositioned.add_tops({{"Z1", 1000}, {"Z2", 1010}});
    add_log(unpositioned, "GR", {1000, 1005, 1010, 1015, 1020}, {1, 2, 3, 4, 5});
    Sidetrack positioned = bore_with(1020, {{"Z1", 1000}, {"Z2", 1010}});
    add_log(positioned, "GR", {1000, 1005, 1010, 1015, 1020}, {1, 2, 3, 4, 5});
    const std::vector<std::string> names = {"count", "sum", "gross"};
    std::vector<well_tables::BoreRow> rows(2);
    rows[0].label = "st1";
    rows[0].bore = &unpositioned;
    rows[1].label = "A";
    rows[1].bore = &positioned;
    const auto t = well_tables::zone_table(rows, "GR", names, std::nullopt, false, false, false, std::nullopt);
    expect_table(t,
                 {{"Z1", "st1", {2, 3, 10}}, {"Z2", "st1", {3, 12, 10}}, {"Z1", "A", {2, 3, 10}},
                  {"Z2", "A", {3, 12, 10}}},
                 names.size(), "without and with a trajectory");
}

TEST(ZoneTable, EverySampleWeighsItsOwnSpan) {
    // Samples at md 100, 101, 103 and 104 weigh 0.5, 1.5, 1.5 and 6.5: the
    // first starts the curve on the zone's top, the last reaches the base at
    // 110, where the curve goes on. The zone U holds the single sample at
    // 110, the curve's last, which stands for half its step of 6 below it.
    Sidetrack b = bore_with(200, {{"T", 100}, {"U", 110}});
    add_log(b, "GR", {100, 101, 103, 104, 110}, {0, 1, 2, 6, 40});
    // Porosity removes the sample at 101; the kept samples at 100, 103 and
    // 104 still weigh 0.5, 1.5 and 6.5: the gap left by the removed sample is
    // not handed to its neighbours.
    add_log(b, "PHIE", {100, 101, 103, 104, 110}, {0.2, 0.0, 0.2, 0.2, 0.2});
    // Only the sample at 103 passes this one: alone among removed samples it
    // keeps its own span 1.5 in the zone.
    add_log(b, "PHI2", {100, 101, 103, 104, 110}, {0.0, 0.0, 0.2, 0.0, 0.0});
    add_log(b, "SW", {100, 110}, {0.1, 0.1});
    const std::vector<well_tables::BoreRow> rows = {{"b", &b, "W"}};
    const std::vector<std::string> names = {"mean", "count", "sum"};
    const NetConditioning net{"PHIE", "SW", Cutoffs{0.08, 0.5, 0.5}, std::nullopt};
    const NetConditioning lone{"PHI2", "SW", Cutoffs{0.08, 0.5, 0.5}, std::nullopt};
    struct Case {
        const char* name;
        bool weighted;
        std::optional<NetConditioning> net;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"plain", false, std::nullopt, {{"T", "b", {9.0 / 4, 4, 9}}, {"U", "b", {40, 1, 40}}}},
        {"weighted", true, std::nullopt,
         {{"T", "b", {(0 * 0.5 + 1 * 1.5 + 2 * 1.5 + 6 * 6.5) / 10.0, 4, 43.5}}, {"U", "b", {40, 1, 120}}}},
        {"net plain", false, net, {{"T", "b", {8.0 / 3, 3, 8}}, {"U", "b", {40, 1, 40}}}},
        {"net weighted", true, net,
         {{"T", "b", {(0 * 0.5 + 2 * 1.5 + 6 * 6.5) / 8.5, 3, 42}}, {"U", "b", {40, 1, 120}}}},
        {"lone net sample weighted", true, lone, {{"T", "b", {2, 1, 3}}}},
    };
    for (const auto& c : cases) {
        const auto t = well_tables::zone_table(rows, "GR", names, std::nullopt, false, false, c.weighted, c.net);
        expect_table(t, c.rows, names.size(), c.name);
    }
    // Two samples sharing one md both weigh 0: weighted, the cell is empty.
    Sidetrack same = bore_with(200, {{"T", 100}});
    add_log(same, "GR", {150, 150}, {1, 2});
    const std::vector<well_tables::BoreRow> same_rows = {{"s", &same, "W"}};
    EXPECT_TRUE(well_tables::zone_table(same_rows, "GR", names, std::nullopt, false, false, true, std::nullopt)
                    .zone.empty());
    expect_table(well_tables::zone_table(same_rows, "GR", names, std::nullopt, false, false, false, std::nullopt),
                 {{"T", "s", {1.5, 2, 3}}}, names.size(), "same md unweighted");
}

TEST(ZoneTable, EveryZoneTheCurveCoversHasItsSamples) {
    // A curve every 10 m from 1000 to 1040: a sample stands for the stretch
    // half-way to each neighbour, and half a step beyond the curve's ends.
    const std::vector<double> md = range_md(1000, 10, 5);
    struct Case {
        const char* name;
        double top, base;
        bool deepest;
        std::size_t first;
        std::vector<double> spans;
    };
    const Case cases[] = {
        {"between two samples, in one's span", 1012, 1014, false, 1, {2}},
        {"between two samples, across both spans", 1013, 1017, false, 1, {2, 2}},
        {"below the curve", 1041, 1044, false, 5, {}},
        {"above the curve", 990, 999, false, 0, {}},
        {"no thickness", 1012, 1012, false, 2, {}},
        {"samples inside", 1005, 1025, false, 1, {10, 10}},
        {"a base on a sample leaves it to the next zone", 1030, 1040, false, 3, {10}},
        {"the bore's deepest zone holds its deepest sample", 1030, 1040, true, 3, {5, 5}},
    };
    for (const auto& c : cases) {
        const auto got = well_tables::zone_samples(md, c.top, c.base, c.deepest);
        EXPECT_EQ(got.spans, c.spans) << c.name;
        if (!c.spans.empty()) {
            EXPECT_EQ(got.first, c.first) << c.name;
        }
    }

    // In a table: the zone B between two samples takes the value the curve
    // has there, the deepest zone D its last sample; no zone is NaN.
    Sidetrack b = bore_with(1040, {{"A", 1000}, {"B", 1012}, {"C", 1014}, {"D", 1030}});
    add_log(b, "GR", md, {1, 2, 3, 4, 5});
    const std::vector<well_tables::BoreRow> rows = {{"b", &b, "W"}};
    const std::vector<std::string> names = {"mean", "count", "logged"};
    expect_table(well_tables::zone_table(rows, "GR", names, std::nullopt, false, false, true, std::nullopt),
                 {{"A", "b", {(1 * 5 + 2 * 7) / 12.0, 2, 12}},
                  {"B", "b", {2, 1, 2}},
                  {"C", "b", {3, 1, 16}},
                  {"D", "b", {4.5, 2, 10}}},
                 names.size(), "coverage");
}

TEST(ZoneTable, NetLoggedAndNetToGross) {
    // The two bores of the forms above, by thickness: A's Z1 logs 100 m (5
    // for the sample on its top, 15 for the last, reaching the base), of
    // which its even samples are net, 45 m; Z2 logs 195 m (the curve stops
    // 5 m above its base), 95 net; B's Z1 logs 245 m and has no porosity,
    // so no net.
    const TwoBores f;
    const auto rows = f.rows();
    const std::vector<std::string> names = {"gross", "net", "logged", "ntg"};
    const NetConditioning net{"phie", "sw", Cutoffs{0.08, 0.5, 0.5}, std::nullopt};
    struct Case {
        const char* name;
        bool aggregate;
        std::optional<NetConditioning> net;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        // Without cutoffs every logged sample is net.
        {"no cutoffs", false, std::nullopt,
         {{"Z1", "A", {100, 100, 100, 1}}, {"Z2", "A", {200, 195, 195, 1}}, {"Z1", "B", {250, 245, 245, 1}}}},
        {"net", false, net,
         {{"Z1", "A", {100, 45, 100, 0.45}}, {"Z2", "A", {200, 95, 195, 95.0 / 195}}, {"Z1", "B", {250, 0, 245, 0}}}},
        // Pooled: thicknesses as the cells' means, net to gross as the sum
        // of their net over the sum of their logged.
        {"net aggregate", true, net,
         {{"Z1", "all", {175, 22.5, 172.5, 45.0 / 345}},
          {"Z1", "A", {100, 45, 100, 0.45}},
          {"Z1", "B", {250, 0, 245, 0}},
          {"Z2", "all", {200, 95, 195, 95.0 / 195}},
          {"Z2", "A", {200, 95, 195, 95.0 / 195}}}},
    };
    for (const auto& c : cases) {
        const auto t = well_tables::zone_table(rows, "gr", names, std::nullopt, true, c.aggregate, true, c.net);
        expect_table(t, c.rows, names.size(), c.name);
    }
    // A bore without the curve has none of them.
    const auto t = well_tables::zone_table(rows, "nothing", names, std::nullopt, true, false, true, net);
    expect_table(t, {{"Z1", "A", {100, kNaN, kNaN, kNaN}}, {"Z2", "A", {200, kNaN, kNaN, kNaN}},
                     {"Z1", "B", {250, kNaN, kNaN, kNaN}}},
                 names.size(), "no curve");
}

TEST(ZoneTable, AZoneIsOneWhateverItsLetterCase) {
    Sidetrack a = bore_with(1300, {{"Tarbert", 1000}});
    Sidetrack b = bore_with(1300, {{"TARBERT", 1000}});
    add_log(a, "GR", range_md(1000, 10, 30), std::vector<double>(30, 1.0));
    add_log(b, "GR", range_md(1000, 10, 30), std::vector<double>(30, 3.0));
    const std::vector<well_tables::BoreRow> rows = {{"a", &a, "W"}, {"b", &b, "W"}};
    const std::vector<std::string> names = {"mean"};
    auto t = well_tables::zone_table(rows, "GR", names, std::nullopt, false, true, true, std::nullopt);
    well_tables::order_table_by_column(t, std::vector<std::string>{"tarBert"});
    expect_table(t, {{"tarBert", "all", {2}}, {"tarBert", "a", {1}}, {"tarBert", "b", {3}}}, 1, "aggregate");
    t = well_tables::zone_table(rows, "GR", names, std::nullopt, false, false, true, std::nullopt);
    EXPECT_EQ(t.zone_order, std::vector<std::string>{"Tarbert"});
    EXPECT_EQ(t.zone, (std::vector<std::string>{"Tarbert", "Tarbert"}));
}

}  // namespace
}  // namespace vz
