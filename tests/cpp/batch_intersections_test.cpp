// Crossings of one surface with many wells: hits, skipped and failed rows,
// their order, and agreement with the bore queries.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "algorithms/batch_intersections.hpp"
#include "algorithms/triangle_views.hpp"
#include "core/surface.hpp"
#include "core/trajectory.hpp"
#include "core/well.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Serves both as the search tolerance handed to the queries and as the margin for comparing
// measured depths in expect_hits.
constexpr double kTol = 0.01;

/// A flat surface at elevation -100 over [0, 1000] x [0, 1000].
Surface flat_surface() {
    // Eleven nodes 100 apart span 0 to 1000 on each axis. Elevation is positive upwards while the
    // stations hold depth positive downwards, so elevation -100 is met at subsea depth 100.
    auto s = Surface::make(GridGeometry{0, 0, 100, 100, 11, 11, 0, false}, Grid2(11, 11, -100.0));
    EXPECT_TRUE(s.has_value());
    return *s;
}

/// Stations without tangents (positions between them interpolated along
/// straight legs) at (x, y, subsea depth), md = the path length so far.
Trajectory path(const std::vector<std::array<double, 3>>& points) {
    std::vector<Station> rows;
    double md = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (k > 0) {
            const auto& a = points[k - 1];
            const auto& b = points[k];
            // Straight-line distance between neighbouring points, so md matches the interpolated
            // legs and expected crossings can be worked out with std::hypot. The first point keeps
            // md 0.
            md += std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        }
        rows.push_back({md, points[k][0], points[k][1], points[k][2], std::nullopt});
    }
    auto t = Trajectory::from_station_records(std::move(rows));
    // The message is only evaluated when the expectation fails, so error() is not read on a
    // successful result.
    EXPECT_TRUE(t.has_value()) << t.error().display();
    return *t;
}

// The surface at depth 100 lies inside the first leg (0 to 150), so the crossing is found between
// stations, at md 100.
Trajectory vertical(double x, double y) { return path({{x, y, 0}, {x, y, 150}, {x, y, 300}}); }
/// Down through the surface and back up again, 200 m further east.
Trajectory u_turn(double x, double y) { return path({{x, y, 0}, {x + 100, y, 200}, {x + 200, y, 0}}); }
/// Along the surface itself at subsea depth 100.
Trajectory in_plane(double x, double y) { return path({{x, y, 100}, {x + 100, y, 100}, {x + 200, y, 100}}); }

// Builds a well from labelled bores, and the order of the list matters: the rows of a batch follow
// it. An absent trajectory still creates the bore, which is how the tests get bores without a
// position.
Well well_with(const std::string& name, std::vector<std::pair<std::string, std::optional<Trajectory>>> bores) {
    Well w = Well::make(name, 0, 0, 0);
    for (auto& [label, trajectory] : bores) {
        Sidetrack& bore = w.sidetrack_entry(label);
        if (trajectory) {
            bore.trajectories.push_back(std::move(*trajectory));
            // Marks the trajectory just added as the active one.
            bore.active = bore.trajectories.size() - 1;
        }
    }
    return w;
}

Result<WellIntersectionBatch> run(const std::vector<Well>& wells, const TriangleMeshSource& surface, double tol,
                                  bool all) {
    // The batch takes references, so the wells are not copied here; they must stay alive and in
    // place until the call returns.
    std::vector<std::reference_wrapper<const Well>> refs(wells.begin(), wells.end());
    return intersections::intersect_wells_with_surface(refs, surface, tol, all);
}

struct HitKey {
    std::string well;
    std::string bore;
    double md;
};

void expect_hits(const std::vector<SurfaceIntersection>& hits, const std::vector<HitKey>& expected) {
    // A failed assertion leaves only this helper, not the calling test. It has to come first,
    // because the loop indexes both lists by the same k.
    ASSERT_EQ(hits.size(), expected.size());
    for (std::size_t k = 0; k < hits.size(); ++k) {
        EXPECT_EQ(hits[k].well, std::optional<std::string>(expected[k].well)) << k;
        EXPECT_EQ(hits[k].bore, std::optional<std::string>(expected[k].bore)) << k;
        // The batch stamps the well and the bore on a hit but leaves the surface name absent.
        EXPECT_FALSE(hits[k].surface.has_value()) << k;
        EXPECT_NEAR(hits[k].md, expected[k].md, kTol) << k;
    }
}

const char* kNoCrossing = "trajectory does not intersect the finite surface geometry";
// The count is part of the text, so this constant only fits a bore with exactly two crossings,
// such as u_turn.
const char* kTwice =
    "unsupported: trajectory crosses the surface 2 times; call intersections(...) and select a crossing explicitly";

// ---- a batch with hits, skipped and failed rows ----------------------------------

class Batch : public ::testing::Test {
protected:
    Batch() {
        // Listed out of name order: hits must come out sorted by well.
        wells.push_back(well_with("B", {{"", vertical(100, 100)}, {"ST1", u_turn(300, 300)}}));
        // A has an unpositioned main bore and lists ST2 before ST1, so sorting by bore name shows
        // up in the hits while the failed rows reveal the listed order.
        wells.push_back(well_with("A", {{"", std::nullopt}, {"ST2", vertical(500, 500)}, {"ST1", vertical(600, 600)}}));
        // C has no trajectory at all, D lies far outside the surface, and E runs within its plane:
        // one well for each way of giving no hit.
        wells.push_back(well_with("C", {{"", std::nullopt}, {"X", std::nullopt}}));
        wells.push_back(well_with("D", {{"", vertical(5000, 5000)}}));
        wells.push_back(well_with("E", {{"", in_plane(200, 700)}}));
    }

    Surface surface = flat_surface();
    std::vector<Well> wells;
};

TEST_F(Batch, AllModeReportsEveryCrossingAndEveryRow) {
    auto got = run(wells, SurfaceMeshView(surface), kTol, true);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // Each leg of the u-turn is hypot(100, 200), about 223.61 long, and meets depth 100 halfway.
    // The first crossing is therefore at about 111.80 and the second at 223.61 + 111.80, about
    // 335.41.
    const double u_first = std::hypot(50.0, 100.0);
    const double u_second = std::hypot(100.0, 200.0) + std::hypot(50.0, 100.0);
    expect_hits(got->hits, {{"A", "ST1", 100}, {"A", "ST2", 100}, {"B", "", 100}, {"B", "ST1", u_first},
                            {"B", "ST1", u_second}});
    // Skipped rows keep the order of the input and are not sorted like the hits. C gets one row
    // with an empty bore name instead of one per bore, and A's unpositioned main bore gets none
    // because its sidetracks are positioned.
    EXPECT_EQ(got->skipped, (std::vector<WellIntersectionRow>{
                                {"C", "", "missing_trajectory", "well has no positioned bore"},
                                {"D", "", "outside_or_no_intersection", kNoCrossing},
                            }));
    ASSERT_EQ(got->failed.size(), 1u);
    EXPECT_EQ(got->failed[0].well, "E");
    EXPECT_EQ(got->failed[0].bore, "");
    EXPECT_EQ(got->failed[0].reason, "coplanar");
    // Only the prefix and the word 'coplanar' are checked, so the rest of the message may change
    // freely.
    EXPECT_EQ(got->failed[0].message.rfind("unsupported: ", 0), 0u) << got->failed[0].message;
    EXPECT_NE(got->failed[0].message.find("coplanar"), std::string::npos);
}

TEST_F(Batch, SingleModeTurnsSeveralCrossingsIntoAFailedRow) {
    auto got = run(wells, SurfaceMeshView(surface), kTol, false);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // With 'all' off, a bore that crosses twice contributes no hit, not even its first one; it
    // moves to the failed rows. The other bores of the same well are unaffected.
    expect_hits(got->hits, {{"A", "ST1", 100}, {"A", "ST2", 100}, {"B", "", 100}});
    EXPECT_EQ(got->skipped.size(), 2u);
    ASSERT_EQ(got->failed.size(), 2u);
    EXPECT_EQ(got->failed[0], (WellIntersectionRow{"B", "ST1", "multiple_intersections", kTwice}));
    EXPECT_EQ(got->failed[1].reason, "coplanar");
}

TEST_F(Batch, InvalidToleranceFailsEveryPositionedBoreAndKeepsTheMissingRows) {
    // A bad tolerance is reported bore by bore and does not fail the call. D, which would
    // otherwise be skipped as outside, now fails, because the tolerance is refused before a miss
    // can be established. C keeps its skipped row, since it has no bore to query.
    for (const double tol : {0.0, -1.0, kNaN}) {
        auto got = run(wells, SurfaceMeshView(surface), tol, true);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->hits.empty());
        EXPECT_EQ(got->skipped, (std::vector<WellIntersectionRow>{
                                    {"C", "", "missing_trajectory", "well has no positioned bore"}}));
        const std::string msg = "out of range: intersection tolerance must be finite and positive";
        // Failed rows come in input order, wells as listed and bores as added: B before A, and ST2
        // before ST1 within A.
        EXPECT_EQ(got->failed, (std::vector<WellIntersectionRow>{{"B", "", "intersection_error", msg},
                                                                 {"B", "ST1", "intersection_error", msg},
                                                                 {"A", "ST2", "intersection_error", msg},
                                                                 {"A", "ST1", "intersection_error", msg},
                                                                 {"D", "", "intersection_error", msg},
                                                                 {"E", "", "intersection_error", msg}}));
    }
}

TEST_F(Batch, HitsAreThoseOfTheBoreQueriesStampedWithWellAndBore) {
    const SurfaceMeshView view(surface);
    for (const bool all : {true, false}) {
        auto got = run(wells, view, kTol, all);
        ASSERT_TRUE(got.has_value());
        // Expected hits are gathered bore by bore from the single-bore queries. Errors are passed
        // over here, because the batch turns them into rows and this test compares only hits.
        std::vector<SurfaceIntersection> expected;
        for (const Well& w : wells)
            for (const auto& [label, bore] : w.bores) {
                if (all) {
                    auto hits = intersections::bore_intersections(bore, view, kTol);
                    if (!hits) continue;
                    for (auto& h : *hits) expected.push_back(std::move(h).with_identity(w.name, label, std::nullopt));
                } else {
                    auto hit = intersections::bore_intersection(bore, view, kTol);
                    // Two layers are tested: the Result tells whether the query worked, and the
                    // optional inside it whether there was a crossing. Both must hold before the
                    // hit is taken.
                    if (hit && *hit) expected.push_back(std::move(**hit).with_identity(w.name, label, std::nullopt));
                }
            }
        // Uses the same comparator as the order under test, and a stable sort, so hits with equal
        // keys stay in the order in which they were found.
        std::stable_sort(expected.begin(), expected.end(), intersections::cmp_hits_well_bore_md);
        EXPECT_EQ(got->hits, expected) << "all=" << all;
    }
}

TEST_F(Batch, SurfaceThatCannotBeSearchedFailsTheWholeBatch) {
    // 11 by 1 nodes enclose no cell, so there is no triangle to search.
    auto one_row = Surface::make(GridGeometry{0, 0, 100, 100, 11, 1, 0, false}, Grid2(11, 1, -100.0));
    ASSERT_TRUE(one_row.has_value());
    // The tolerance of 0 is invalid too, yet the surface error is the one returned: a surface
    // problem ends the batch before any row for a single bore is made.
    auto got = run(wells, SurfaceMeshView(*one_row), 0.0, true);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(),
              "geometry inference failed: structured shell has no complete cell to triangulate");
}

TEST_F(Batch, TheWellsAreOnlyRead) {
    // A copy taken beforehand, so that the comparison can reveal a change to the wells made during
    // the call.
    const std::vector<Well> before = wells;
    ASSERT_TRUE(run(wells, SurfaceMeshView(surface), kTol, true).has_value());
    EXPECT_EQ(wells, before);
}

/// The batch as the bore queries define it: every row and hit computed
/// from `Sidetrack::intersections` / `Sidetrack::intersection` bore by bore.
WellIntersectionBatch batch_from_bore_queries(const std::vector<Well>& wells, const TriangleMeshSource& surface,
                                              double tol, bool all) {
    // Serves as a reference model of the batch. It gives no row to a bore that holds logs or tops
    // but no trajectory, whereas the batch does, so wells passed in here must not contain such a
    // bore.
    WellIntersectionBatch out;
    for (const Well& w : wells) {
        // Tells a well with no positioned bore, which gets one row after the loop, from a well
        // where only some bores lack a trajectory and are passed over.
        bool queried = false;
        for (const auto& [label, bore] : w.bores) {
            if (!bore.has_trajectory()) continue;
            queried = true;
            // Starts as a successful empty list. In single mode a query without a crossing leaves
            // it untouched, which leads to the skipped row below.
            Result<std::vector<SurfaceIntersection>> hits = std::vector<SurfaceIntersection>{};
            if (all) {
                hits = intersections::bore_intersections(bore, surface, tol);
            } else if (auto one = intersections::bore_intersection(bore, surface, tol); !one) {
                hits = std::unexpected(one.error());
            } else if (*one) {
                hits->push_back(std::move(**one));
            }
            if (!hits) {
                const std::string text = hits.error().display();
                // The reason is derived from the error text, with 'coplanar' tested first. An
                // invalid tolerance matches neither phrase and becomes 'intersection_error'.
                const std::string reason = text.find("coplanar") != std::string::npos ? "coplanar"
                                           : text.find("crosses the surface") != std::string::npos
                                               ? "multiple_intersections"
                                               : "intersection_error";
                out.failed.push_back({w.name, label, reason, text});
            } else if (hits->empty()) {
                out.skipped.push_back({w.name, label, "outside_or_no_intersection", kNoCrossing});
            } else {
                for (auto& h : *hits) out.hits.push_back(std::move(h).with_identity(w.name, label, std::nullopt));
            }
        }
        if (!queried) out.skipped.push_back({w.name, "", "missing_trajectory", "well has no positioned bore"});
    }
    // Only the hits are sorted; the skipped and failed rows stay in the order in which the wells
    // were visited.
    std::stable_sort(out.hits.begin(), out.hits.end(), intersections::cmp_hits_well_bore_md);
    return out;
}

/// A folded surface of 31 x 31 nodes 20 m apart around elevation -100.
Surface folded_surface() {
    Grid2 v(31, 31);
    // The sine and cosine product stays within -1 and 1, so elevations lie between -130 and -70,
    // well inside the depth range 0 to 300 of the vertical wells. Unlike on the flat surface, md
    // differs from bore to bore.
    for (std::size_t i = 0; i < 31; ++i)
        for (std::size_t j = 0; j < 31; ++j)
            v(i, j) = -100.0 + 30.0 * std::sin(20.0 * i / 90.0) * std::cos(20.0 * j / 120.0);
    auto s = Surface::make(GridGeometry{0, 0, 20, 20, 31, 31, 0, false}, std::move(v));
    EXPECT_TRUE(s.has_value());
    return *s;
}

// Small batches search every bore from scratch, larger ones prepare the mesh
// once; either way the batch is exactly what the bore queries give.
TEST(BatchSizes, EveryBatchSizeMatchesTheBoreQueries) {
    const Surface surface = folded_surface();
    const SurfaceMeshView view(surface);
    for (const std::size_t count : {1u, 2u, 3u, 4u, 5u, 9u}) {
        std::vector<Well> wells;
        for (std::size_t k = 0; k < count; ++k) {
            // The steps keep the bores over the 600 by 600 surface: the last well, k = 8, stands
            // at x = 528, y = 406, and the furthest u-turn, k = 5, ends at x = 545.
            const double x = 40.0 + 61.0 * k;
            const double y = 30.0 + 47.0 * k;
            std::vector<std::pair<std::string, std::optional<Trajectory>>> bores = {{"", vertical(x, y)}};
            // Odd wells gain a u-turn, and every third one a bore without trajectory; k = 5 gets
            // both.
            if (k % 2 == 1) bores.push_back({"ST1", u_turn(x, 600.0 - y)});
            if (k % 3 == 2) bores.push_back({"ST2", std::nullopt});
            // Replaces whatever was built above, so the batch of nine also contains a well with no
            // positioned bore.
            if (k == 7) bores = {{"", std::nullopt}};
            wells.push_back(well_with("W" + std::to_string(k), std::move(bores)));
        }
        // The zero tolerance drives the error path, where both sides must produce the same failed
        // rows.
        for (const double tol : {kTol, 0.0}) {
            for (const bool all : {true, false}) {
                auto got = run(wells, view, tol, all);
                ASSERT_TRUE(got.has_value()) << got.error().display();
                EXPECT_EQ(*got, batch_from_bore_queries(wells, view, tol, all))
                    << count << " wells, tolerance " << tol << ", all=" << all;
                // Guards against two empty results agreeing with each other. With a zero tolerance
                // there are no hits to expect.
                if (tol > 0.0) {
                    EXPECT_FALSE(got->hits.empty());
                }
            }
        }
    }
}

TEST(BatchEdges, EmptyListGivesThreeEmptyLists) {
    const Surface s = flat_surface();
    // No wells is a valid request and gives a success with nothing in it, not an error.
    auto got = run({}, SurfaceMeshView(s), kTol, false);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, WellIntersectionBatch{});
}

TEST(BatchEdges, MainBoreWithoutTrajectoryIsPassedOverSilently) {
    const Surface s = flat_surface();
    std::vector<Well> wells;
    // W has a positioned sidetrack, so its bare main bore leaves no trace; V has nothing else and
    // gets the row for the whole well.
    wells.push_back(well_with("W", {{"", std::nullopt}, {"ST", vertical(400, 400)}}));
    wells.push_back(well_with("V", {{"", std::nullopt}}));
    auto got = run(wells, SurfaceMeshView(s), kTol, false);
    ASSERT_TRUE(got.has_value());
    expect_hits(got->hits, {{"W", "ST", 100}});
    EXPECT_EQ(got->skipped,
              (std::vector<WellIntersectionRow>{{"V", "", "missing_trajectory", "well has no positioned bore"}}));
    EXPECT_TRUE(got->failed.empty());
}

TEST(BatchEdges, ABoreWithDataButNoTrajectoryIsTold) {
    // A sidetrack whose survey was not loaded holds its logs (or tops) by MD:
    // the batch says it has no trajectory instead of passing it over.
    const Surface s = flat_surface();
    std::vector<Well> wells;
    wells.push_back(well_with("W", {{"", vertical(400, 400)}, {"st1", std::nullopt}, {"st2", std::nullopt},
                                    {"st3", std::nullopt}}));
    wells.back().sidetrack_entry("st1").push_log(*Log::make("GR", "API", {10, 20}, {1, 2}));
    wells.back().sidetrack_entry("st2").add_tops({{"A", 150}});
    // A well with no positioned bore keeps its one row, whatever it holds.
    wells.push_back(well_with("V", {{"", std::nullopt}}));
    wells.back().sidetrack_entry("").add_tops({{"A", 150}});
    auto got = run(wells, SurfaceMeshView(s), kTol, true);
    ASSERT_TRUE(got.has_value());
    expect_hits(got->hits, {{"W", "", 100}});
    // st3 holds neither a trajectory nor any data and therefore gets no row, unlike st1 and st2.
    // V's tops do not turn its row into one about a bore: the bore name stays empty.
    EXPECT_EQ(got->skipped, (std::vector<WellIntersectionRow>{
                                {"W", "st1", "missing_trajectory", "bore has no trajectory"},
                                {"W", "st2", "missing_trajectory", "bore has no trajectory"},
                                {"V", "", "missing_trajectory", "well has no positioned bore"}}));
}

// ---- the order of hits -----------------------------------------------------------

struct OrderCase {
    // Becomes part of the test name, so it must be unique within the table and use only letters,
    // digits and underscores.
    const char* name;
    SurfaceIntersection a;
    SurfaceIntersection b;
    // The expected result of comparing a with b. False covers both "b comes first" and "equal".
    bool a_first;
};

// Absent and empty names are kept apart, because the comparator orders an absent one before an
// empty one.
SurfaceIntersection hit(std::optional<std::string> well, std::optional<std::string> bore, double md) {
    SurfaceIntersection h;
    h.md = md;
    h.well = std::move(well);
    h.bore = std::move(bore);
    return h;
}

class HitOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(HitOrder, ComparesWellThenBoreThenMd) {
    const auto& c = GetParam();
    EXPECT_EQ(intersections::cmp_hits_well_bore_md(c.a, c.b), c.a_first);
    // The comparator must not claim both orders at once, since std::stable_sort needs a strict
    // ordering. The check has effect only in rows where a comes first.
    EXPECT_FALSE(intersections::cmp_hits_well_bore_md(c.b, c.a) && c.a_first);
}

// In the well and bore rows md mostly points the other way (9 against 0), so the result can only
// come from the earlier key. Names compare as unsigned bytes: 0xC3 is 195 and sorts after 'z' at
// 122, though it would be negative as a signed char. The built-in < calls -0.0 and 0.0 equal, so
// the negative-zero row needs an ordering that looks at the sign.
INSTANTIATE_TEST_SUITE_P(
    Table, HitOrder,
    ::testing::Values(OrderCase{"absent_well_first", hit(std::nullopt, "z", 9), hit("", "", 0), true},
                      OrderCase{"well_before_bore", hit("A", "Z", 9), hit("B", "", 0), true},
                      OrderCase{"prefix_first", hit("W", "", 9), hit("W", "ST1", 0), true},
                      OrderCase{"bytewise_upper_before_lower", hit("W", "ST", 9), hit("W", "st", 0), true},
                      OrderCase{"bytewise_high_bytes_last", hit("\xc3\xa9", "", 0), hit("z", "", 0), false},
                      OrderCase{"absent_bore_first", hit("W", std::nullopt, 9), hit("W", "", 0), true},
                      OrderCase{"md_ascending", hit("W", "", 1), hit("W", "", 2), true},
                      OrderCase{"negative_zero_first", hit("W", "", -0.0), hit("W", "", 0.0), true},
                      OrderCase{"nan_after_infinity", hit("W", "", kNaN), hit("W", "", INFINITY), false},
                      OrderCase{"equal_keys", hit("W", "", 1), hit("W", "", 1), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vz
