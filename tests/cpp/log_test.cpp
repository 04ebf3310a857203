/*
 * Exercises a depth-indexed log from construction to reading: building it, clipping it to a depth
 * interval, interpolating at one depth or many, taking statistics and resolving its mnemonic.
 * Tests mostly build a log with make_log, take a LogView of it through view() or Log::clip, and
 * query that view. A view points into the log's own md and values arrays, so each test keeps the
 * log in a named variable while the view is in use. Expected results come from hand-worked tables
 * or, for the bulk readers resample and at_mds, from at_md asked one depth at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/mnemonics.hpp"
#include "bits_util.hpp"

namespace vz {
namespace {

using testing::same_bits;

// Marks a missing sample in the inputs and an unanswered depth in the expected results. NaN
// compares unequal to itself, so tests go through std::isnan or expect_same, not through ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Callers must pass arrays of one length. The fatal ASSERT macros need a function returning void,
// so here a refusal is only recorded before the result is dereferenced.
Log make_log(std::vector<double> md, std::vector<double> values, std::string mnemonic = "GR") {
    auto log = Log::make(std::move(mnemonic), "API", std::move(md), std::move(values));
    EXPECT_TRUE(log.has_value());
    return *log;
}

/// Equality that treats two NaNs as equal.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
    // Guards the indexing below. A fatal failure returns from this helper alone; the calling test
    // carries on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The expected value picks the check. A NaN that turns up where a number is wanted still
        // fails, because EXPECT_DOUBLE_EQ does not accept NaN as equal to anything.
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "index " << i << " got " << got[i];
        else
            EXPECT_DOUBLE_EQ(got[i], want[i]) << "index " << i;
    }
}

TEST(Log, ConstructionKeepsTextsAndStartsHistory) {
    // Spaces, case and suffix must survive construction; tidying the name is left to
    // mnemonics::resolve, tested further down.
    auto log = Log::make("  phie_2019 ", "", {1, 2}, {0.1, 0.2});
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->mnemonic, "  phie_2019 ");
    EXPECT_EQ(log->unit, "");
    EXPECT_EQ(log->kind, LogKind::Standard);
    EXPECT_EQ(log->history.entries(), std::vector<std::string>{"log.new"});
    EXPECT_EQ(log->md, (std::vector<double>{1, 2}));

    const std::vector<double> depth{10, 20, 30};
    auto curve = Log::from_curve({"RHOB", "g/cc", {2.1, 2.2, 2.3}}, depth);
    ASSERT_TRUE(curve.has_value());
    EXPECT_EQ(curve->md, depth);
    EXPECT_EQ(curve->unit, "g/cc");
    EXPECT_EQ(curve->history.entries(), std::vector<std::string>{"log.new"});
}

TEST(Log, LengthMismatchIsAParseError) {
    struct Case {
        std::size_t md_len, values_len;
        const char* text;
    };
    // An empty md beside one value is a mismatch like any other, not an empty log.
    const Case cases[] = {
        {3, 2, "parse error: log 'GR': md len 3 != values len 2"},
        {0, 1, "parse error: log 'GR': md len 0 != values len 1"},
    };
    for (const auto& c : cases) {
        // Only the lengths matter here, so both arrays are filled with ones.
        auto log = Log::make("GR", "", std::vector<double>(c.md_len, 1.0), std::vector<double>(c.values_len, 1.0));
        ASSERT_FALSE(log.has_value());
        EXPECT_EQ(log.error().kind(), ErrorKind::Parse);
        EXPECT_EQ(log.error().display(), c.text);
    }
    auto curve = Log::from_curve({"NPHI", "", {1, 2}}, std::vector<double>{5});
    ASSERT_FALSE(curve.has_value());
    // message() is the bare text, while display(), checked above, puts the "parse error: " prefix
    // before it.
    EXPECT_EQ(curve.error().message(), "log 'NPHI': md len 1 != values len 2");
}

TEST(Log, ClipIsHalfOpenAndExtendsHistory) {
    const Log log = make_log({100, 101, 102, 103}, {1, 2, 3, 4});
    struct Case {
        double top, base;
        std::vector<double> md;
        const char* entry;
    };
    // A sample is kept when top <= md < base, so 101 to 103 keeps 101 and 102 but not 103, and
    // equal or reversed bounds keep nothing. A NaN top drops nothing and a NaN base keeps nothing:
    // that is what searching for the first depth not below the bound gives, since md < NaN is
    // false at the very first sample.
    const Case cases[] = {
        {101, 103, {101, 102}, "log.clip(top_md=101, base_md=103)"},
        {103, 101, {}, "log.clip(top_md=103, base_md=101)"},
        {99, 200, {100, 101, 102, 103}, "log.clip(top_md=99, base_md=200)"},
        {100.5, 102.25, {101, 102}, "log.clip(top_md=100.5, base_md=102.25)"},
        {kNaN, 102, {100, 101}, "log.clip(top_md=NaN, base_md=102)"},
        {100, kNaN, {}, "log.clip(top_md=100, base_md=NaN)"},
        {-kInf, kInf, {100, 101, 102, 103}, "log.clip(top_md=-inf, base_md=inf)"},
        {102, 102, {}, "log.clip(top_md=102, base_md=102)"},
    };
    for (const auto& c : cases) {
        const LogView v = Log::clip(log, c.top, c.base);
        EXPECT_EQ(std::vector<double>(v.md().begin(), v.md().end()), c.md) << c.entry;
        // Fatal, because the pointer checks below rely on the two spans being paired.
        ASSERT_EQ(v.values().size(), v.md().size());
        // The view shares the log's storage rather than copying it.
        if (!v.empty()) {
            EXPECT_GE(v.md().data(), log.md.data());
            // Equal offsets into the two arrays keep each depth with its own value; for the clip
            // from 101 to 103 both offsets are 1.
            EXPECT_EQ(v.values().data() - log.values.data(), v.md().data() - log.md.data());
        }
        // The entry is added even when the clip is empty, and records the bounds as they were
        // passed, not the depths that were found.
        EXPECT_EQ(v.history().entries(), (std::vector<std::string>{"log.new", c.entry}));
    }
    // Each clip extends the view's own copy of the history; after all the clips above the log
    // still has its single entry.
    EXPECT_EQ(log.history.entries(), std::vector<std::string>{"log.new"});
}

TEST(Log, WholeViewCopiesHistoryOnly) {
    const Log log = make_log({1, 2, 3}, {4, 5, 6});
    const LogView v = log.view();
    EXPECT_EQ(v.md().data(), log.md.data());
    EXPECT_EQ(v.values().data(), log.values.data());
    EXPECT_EQ(v.size(), 3u);
    // Unlike clip, view() adds no history entry.
    EXPECT_EQ(v.history(), log.history);
}

TEST(Log, ArraysOfDifferingLengthAreNeverReadPastTheShorter) {
    // Only a log assembled field by field (say from a damaged file) can
    // break the one-length rule; its views keep to the paired samples.
    for (const bool md_longer : {true, false}) {
        SCOPED_TRACE(md_longer ? "md longer" : "values longer");
        // Log::make refuses unequal lengths, so the log is built valid and one array is replaced
        // afterwards.
        Log log = make_log({100, 101}, {1, 3});
        if (md_longer) {
            log.md = {100, 101, 102, 103};
        } else {
            log.values = {1, 3, 5, 7};
        }
        const LogView whole = log.view();
        EXPECT_EQ(whole.md().size(), 2u);
        EXPECT_EQ(whole.values().size(), 2u);
        EXPECT_DOUBLE_EQ(*whole.at_md(100.5), 2.0);
        // With md longer, 102 is a stored depth but has no value, so the range must end at 101,
        // the last paired sample.
        EXPECT_FALSE(whole.at_md(102).has_value());
        // The interval covers all four depths of the longer md, yet only the two paired samples
        // may come back.
        const LogView clipped = Log::clip(log, 99, 200);
        EXPECT_EQ(clipped.md().size(), 2u);
        EXPECT_EQ(clipped.values().size(), 2u);
        EXPECT_EQ(clipped.stats().count, 2u);
        expect_same(Log::resample(whole, std::vector<double>{100, 100.5, 102}), {1, 2, kNaN});
    }
}

TEST(LogView, AtMdInterpolatesInsideTheSampledRangeOnly) {
    struct Case {
        std::vector<double> md, values;
        double at;
        std::optional<double> want;  // NaN inside means "present and NaN"
    };
    // Both ends of the sampled range count as inside, unlike the base of a clip. Steps may be
    // uneven: 102 lies halfway from 101 to 103, so the answer is 10 + 0.5 * (30 - 10) = 20.
    // Outside the range the result is nullopt, which is distinct from a present NaN.
    const Case cases[] = {
        {{100, 101}, {1, 3}, 100.5, 2.0},
        {{100, 101}, {1, 3}, 100, 1.0},
        {{100, 101}, {1, 3}, 101, 3.0},
        {{100, 101}, {1, 3}, 99.9, std::nullopt},
        {{100, 101}, {1, 3}, 101.1, std::nullopt},
        {{100, 101}, {1, 3}, kNaN, std::nullopt},
        {{100, 100, 101}, {1, 2, 3}, 100, 1.0},  // zero-length step takes its left sample
        {{100, 101, 102}, {1, kNaN, 5}, 100.5, kNaN},  // a NaN at either end of the interval
        {{100, 101, 102}, {1, kNaN, 5}, 101.5, kNaN},
        {{100, 101, 103}, {0, 10, 30}, 102, 20.0},
        {{100}, {7}, 100, 7.0},
        {{100}, {7}, 100.000001, std::nullopt},
        {{100}, {7}, 99, std::nullopt},
        {{}, {}, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        const Log log = make_log(c.md, c.values);
        const auto got = log.view().at_md(c.at);
        // Fatal, so that past this line both optionals are filled or both are empty and *c.want
        // can be read.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << "at " << c.at;
        if (!got) continue;
        if (std::isnan(*c.want))
            EXPECT_TRUE(std::isnan(*got));
        else
            EXPECT_DOUBLE_EQ(*got, *c.want) << "at " << c.at;
    }
}

TEST(Log, ReadingAtASampleDepthGivesThatSamplesValueExactly) {
    // 0.5 + (0.08 - 0.5) is not 0.08 in binary floating point; a curve read
    // at its own depths must still give back 0.08, or a value equal to a
    // cutoff would fall on the wrong side of it.
    const Log log = make_log({100, 101, 102, 103}, {0.5, 0.08, 0.1, 0.45});
    const std::vector<double> own(log.md.begin(), log.md.end());
    const auto resampled = Log::resample(log.view(), own);
    for (std::size_t k = 0; k < own.size(); ++k) {
        // Exact equality is deliberate: EXPECT_DOUBLE_EQ allows a few units in the last place and
        // would let through the very rounding described above.
        EXPECT_EQ(resampled[k], log.values[k]) << own[k];
        EXPECT_EQ(log.view().at_md(own[k]), std::optional<double>(log.values[k])) << own[k];
    }
}

TEST(Log, ASamplesOwnDepthGivesItsOwnValueWhateverItsNeighboursHold) {
    // A NULL beside a sample leaves that sample's value alone; between two
    // samples a NULL at either end still gives NaN.
    struct Case {
        const char* name;
        std::vector<double> md, values, targets, want;
    };
    // Weighting a neighbour by zero is not enough, as 0 times NaN or infinity is NaN; the sample
    // must answer alone. With a repeated first depth, 100 takes the first sample (NaN), while
    // 100.5 interpolates from the second one: (2 + 3) / 2 = 2.5.
    const Case cases[] = {
        {"NULL above", {100, 101, 102}, {kNaN, 2, 3}, {100, 100.5, 101, 101.5, 102}, {kNaN, kNaN, 2, 2.5, 3}},
        {"NULL below", {100, 101, 102}, {1, 2, kNaN}, {100, 100.5, 101, 101.5, 102}, {1, 1.5, 2, kNaN, kNaN}},
        {"first row beside a NULL", {100, 101, 102}, {1, kNaN, 3}, {100, 100.5, 101, 101.5, 102},
         {1, kNaN, kNaN, kNaN, 3}},
        {"infinite neighbours", {100, 101, 102}, {kInf, 2, -kInf}, {101}, {2}},
        // A curve spliced in at half the rate: a value on every other row.
        {"every other row", {100, 100.5, 101, 101.5, 102, 102.5}, {1, kNaN, 3, kNaN, 5, kNaN},
         {100, 100.5, 101, 101.5, 102, 102.5}, {1, kNaN, 3, kNaN, 5, kNaN}},
        // Of several samples at one depth the first answers there.
        {"repeated depth beside a NULL", {100, 101, 101, 102}, {kNaN, 2, 7, kNaN}, {101}, {2}},
        {"repeated first depth", {100, 100, 101}, {kNaN, 2, 3}, {100, 100.5}, {kNaN, 2.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Log log = make_log(c.md, c.values);
        expect_same(Log::resample(log.view(), c.targets), c.want);
        std::vector<double> one_by_one;
        // The -1 stands for "no answer" and occurs in none of the expected lists, so a nullopt
        // cannot pass for a NaN that is present.
        for (const double at : c.targets) one_by_one.push_back(log.view().at_md(at).value_or(-1.0));
        expect_same(one_by_one, c.want);
    }
}

TEST(LogView, AtMdOnAClippedViewStaysInsideTheClip) {
    const Log log = make_log({100, 101, 102, 103}, {0, 10, 20, 30});
    const LogView v = Log::clip(log, 101, 103);
    EXPECT_FALSE(v.at_md(100.5).has_value());
    // 102.5 is below the clip's base of 103, but the last sample kept is 102 and reading stops
    // there.
    EXPECT_FALSE(v.at_md(102.5).has_value());
    EXPECT_DOUBLE_EQ(*v.at_md(101.5), 15.0);

    // A clip of one sample answers at that sample only, never pairing it
    // with the stored neighbours outside the clip.
    const LogView one = Log::clip(log, 101, 102);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.at_md(101), std::optional<double>(10.0));
    for (const double at : {100.5, 101.5, 102.0}) EXPECT_FALSE(one.at_md(at).has_value()) << at;
    expect_same(Log::resample(one, std::vector<double>{100.5, 101, 101.5}), {kNaN, 10, kNaN});
}

TEST(Log, ResampleOntoTargets) {
    struct Case {
        const char* name;
        std::vector<double> md, values, targets, want;
    };
    // Resampling has no nullopt, so a target outside the range gives NaN, just as a missing value
    // does. The squares in the zigzag row matter: on a straight-line log a wrong interval would
    // still give the right number, whereas extending the interval from 3 to 4 (9 to 16) back to
    // 0.5 gives -8.5 instead of 0.5.
    const Case cases[] = {
        {"worked example", {100, 101}, {1, 3}, {99, 100, 100.5, 102}, {kNaN, 1, 2, kNaN}},
        {"empty source", {}, {}, {1, 2}, {kNaN, kNaN}},
        {"one sample", {100}, {7}, {99, 100, 101}, {kNaN, 7, kNaN}},
        {"NaN target", {100, 101}, {1, 3}, {kNaN, 100.25}, {kNaN, 1.5}},
        {"many intervals", {0, 10, 20, 30}, {0, 100, 0, 300}, {5, 10, 15, 25, 30}, {50, 100, 50, 150, 300}},
        {"duplicate md", {100, 100, 101}, {1, 2, 3}, {100, 100.5}, {1, 2.5}},
        // Targets that go backwards are interpolated from their own samples,
        // never extrapolated from an interval reached by an earlier target.
        {"descending targets", {100, 101, 102, 103}, {0, 10, 20, 30}, {102.5, 100.5, 101}, {25, 5, 10}},
        {"back to a sample", {100, 101, 102, 103}, {0, 10, kNaN, 30}, {102.5, 101, 100}, {kNaN, 10, 0}},
        {"zigzag", {0, 1, 2, 3, 4}, {0, 1, 4, 9, 16}, {3.5, 0.5, 2.5, 1.5}, {12.5, 0.5, 6.5, 2.5}},
        {"no targets", {0, 1}, {0, 1}, {}, {}},
        // A depth column that runs downwards has no depth inside its range.
        {"descending depths", {2, 1, 0}, {1, 2, 3}, {0, 1, 2}, {kNaN, kNaN, kNaN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Log log = make_log(c.md, c.values);
        expect_same(Log::resample(log.view(), c.targets), c.want);
    }
}

TEST(Log, ResampleAgreesWithAtMdForEveryOrderOfTargets) {
    // Combines a repeated depth, a NaN value and uneven steps in one log.
    const Log log = make_log({0, 1, 1, 2.5, 4, 7}, {3, 1, 4, kNaN, 5, 9});
    std::vector<double> targets;
    // Runs from -0.5 to 7.5, past both ends of the log. Quarters are exact in binary, so the
    // sample depths 0, 1, 2.5, 4 and 7 are hit exactly.
    for (int i = -2; i <= 30; ++i) targets.push_back(i * 0.25);
    std::vector<double> shuffled = targets;
    std::reverse(shuffled.begin(), shuffled.end());
    // The swap breaks the reversed order, leaving targets that neither rise nor fall throughout.
    std::swap(shuffled[3], shuffled[20]);
    for (const auto& ts : {targets, shuffled}) {
        const auto got = Log::resample(log.view(), ts);
        for (std::size_t i = 0; i < ts.size(); ++i) {
            const auto want = log.view().at_md(ts[i]);
            // at_md tells "outside" from "NaN inside"; resample gives NaN for both, so the two
            // cases merge here.
            if (want && !std::isnan(*want))
                EXPECT_DOUBLE_EQ(got[i], *want) << "target " << ts[i];
            else
                EXPECT_TRUE(std::isnan(got[i])) << "target " << ts[i];
        }
    }
}

TEST(LogView, StatsAndGeomeanOfTheViewedSamples) {
    const Log log = make_log({1, 2, 3, 4, 5}, {1, kNaN, 4, 16, -2});
    const Stats all = log.view().stats();
    EXPECT_EQ(all.count, 4u);
    // NaN is left out of both count and sum, while the negative value stays in: 1 + 4 + 16 - 2 =
    // 19.
    EXPECT_DOUBLE_EQ(all.sum, 19.0);
    EXPECT_DOUBLE_EQ(log.view().geomean(), 4.0);  // cube root of 1 * 4 * 16; -2 and NaN skipped

    // Keeps depths 3 and 4 with values 4 and 16, hence the mean of 10; the sample at 5 is cut off
    // by the half-open base.
    const Stats clipped = Log::clip(log, 3, 5).stats();
    EXPECT_EQ(clipped.count, 2u);
    EXPECT_DOUBLE_EQ(clipped.mean, 10.0);

    // Reversed bounds give an empty view: its sum is 0, but its mean has nothing to divide by and
    // is NaN.
    const Stats none = Log::clip(log, 5, 1).stats();
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.sum, 0.0);
    EXPECT_TRUE(std::isnan(none.mean));
}

TEST(Mnemonics, ResolveALogsMnemonic) {
    const AliasMap aliases{{"gr", "GAMMA_RAY"}};
    const AliasMap empty;
    struct Case {
        const char* raw;
        const AliasMap* map;
        const char* want;
    };
    // A null map and an empty one differ: null leaves the text untouched, while an empty map still
    // trims it and strips the suffix. The alias key "gr" matches " GR ", so lookup ignores case
    // and outer spaces. A name that is not recognised keeps its own case, as "Foo" does.
    const Case cases[] = {
        {" GRC ", nullptr, " GRC "},  // no map: exactly as read
        {" GR ", &aliases, "GAMMA_RAY"},
        {"GR_2019", &aliases, "GR"},  // key not tag-stripped, so the table decides
        {"phie_2019", &empty, "PHIE"},
        {"Foo_2019", &empty, "Foo"},
    };
    for (const auto& c : cases) {
        Log log = make_log({1, 2}, {3, 4}, c.raw);
        // Gives kind and history values that a freshly made log does not have, so that a resolve
        // which rebuilt the log would be caught.
        log.kind = LogKind::Core;
        log.history.push("extra");
        const Log before = log;
        const Log out = mnemonics::resolve(log, c.map);
        EXPECT_EQ(out.mnemonic, c.want) << c.raw;
        // Whole-log comparison against a copy that differs in the mnemonic alone; it also shows
        // that resolving adds no history entry.
        Log expected = before;
        expected.mnemonic = c.want;
        EXPECT_EQ(out, expected) << "other fields must be kept";
    }
}

}  // namespace
// Many depths at once answer each as `at_md` does, to the bit: on logs with
// repeated depths, NULL values and depths out of order (read one at a time
// then), for targets in order, shuffled, at samples, beyond either end and
// NaN.
TEST(LogView, ManyDepthsAnswerAsOneDepthEach) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937_64 rng(68);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 60; ++round) {
        // Can be 0, so empty logs may be drawn too.
        const std::size_t n = static_cast<std::size_t>(unit(rng) * 40);
        std::vector<double> md, values;
        double d = 100 * unit(rng);
        for (std::size_t k = 0; k < n; ++k) {
            if (unit(rng) > 0.2) d += unit(rng) * 3;  // some depths repeat
            // Every fifth round, 12 of the 60, draws each depth independently instead of using the
            // running depth d.
            md.push_back(round % 5 == 4 ? 100 * unit(rng) : d);  // some logs out of order
            values.push_back(unit(rng) < 0.1 ? std::numeric_limits<double>::quiet_NaN() : 10 * unit(rng));
        }
        const Log log = *Log::make("X", "", md, values);
        const LogView view = log.view();
        // Starts from the log's own depths so that exact hits on samples are covered, repeated
        // ones included.
        std::vector<double> targets(md);
        for (int k = 0; k < 200; ++k) targets.push_back(-5 + 220 * unit(rng));
        targets.push_back(std::numeric_limits<double>::quiet_NaN());
        // The sorted pass must come first: it relies on the NaN still being the last element, and
        // the shuffle then moves it anywhere.
        for (const bool sorted : {true, false}) {
            // The NaN is kept out of the sorted range because it breaks the strict weak ordering
            // std::sort requires.
            if (sorted) std::sort(targets.begin(), targets.end() - 1);
            else std::shuffle(targets.begin(), targets.end(), rng);
            // One output slot per target; results are matched to targets by index.
            std::vector<double> out(targets.size());
            view.at_mds(targets, out);
            for (std::size_t i = 0; i < targets.size(); ++i)
                ASSERT_TRUE(same_bits(out[i], view.at_md(targets[i]).value_or(std::numeric_limits<double>::quiet_NaN())))
                    << "round " << round << " target " << targets[i];
        }
    }
}

}  // namespace vz
