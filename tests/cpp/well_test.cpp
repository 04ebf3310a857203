/*
 * Checks how a well chooses among its bores and how a bore handles trajectories, logs, contacts,
 * surface crossings, formation tops and zones. A typical test builds a Well, fetches bores by
 * label, gives them vertical surveys and compares the results with depths that can be worked out
 * by hand. On those vertical holes the elevation is kb minus measured depth, so with kb 25 an MD
 * of 1500 lies at -1475. Crossings found on flat meshes are then fed back into the top functions,
 * which test them against the bore again. Error texts are compared in full, so a change of wording
 * breaks these tests. The tests share constants and helpers but no mutable state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "algorithms/intersections.hpp"
#include "core/well.hpp"

namespace vz {
namespace {

// NaN compares unequal even to itself, so expectations about it go through std::isnan, a missing
// value or the displayed text, not through EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// A vertical survey from md0 to md1 on the bore.
void push_vertical(Sidetrack& bore, double md0, double md1) {
    // The two zero angles make the hole vertical. The first station need not be at MD 0: a survey
    // from 1000 to 2000 still places MD 1500 at kb - 1500.
    auto t = bore.push_trajectory(TrajectorySource::survey({{md0, 0, 0}, {md1, 0, 0}}));
    // A fatal failure here returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(t.has_value()) << t.error().display();
}

Log make_log(const std::string& mnemonic, std::vector<double> md, std::vector<double> values) {
    auto log = Log::make(mnemonic, "", std::move(md), std::move(values));
    // gtest's ASSERT_ macros need a function returning void, so a helper that returns a value has
    // to use EXPECT_.
    EXPECT_TRUE(log.has_value());
    return *log;
}

// Keeps the order of its input, which is how the sorting tests compare results. Contacts have the
// same element type, so it serves for them too.
std::vector<std::string> top_names(const std::vector<DepthPick>& tops) {
    std::vector<std::string> out;
    for (const auto& t : tops) out.push_back(t.name);
    return out;
}

/// A horizontal plane at elevation `z` (negated subsea depth), two triangles
/// covering [-10000, 10000] in x and y.
class FlatPlane final : public TriangleMeshSource {
public:
    explicit FlatPlane(double z) : z_(z) {}
    Result<TriangleMesh> triangle_mesh() const override {
        TriangleMesh m;
        // The square is split along the diagonal x = y. The crossings looked for in these tests
        // lie off it, for example at (100, 200), so each falls inside one triangle and not on the
        // edge that both share.
        m.vertices = {{-10000, -10000, z_}, {10000, -10000, z_}, {10000, 10000, z_}, {-10000, 10000, z_}};
        m.triangles = {{0, 1, 2}, {0, 2, 3}};
        return m;
    }

private:
    double z_;
};

/// A surface whose triangle view cannot be formed.
class BrokenSurface final : public TriangleMeshSource {
public:
    // Also serves as a probe: an operation that succeeds when given this surface cannot have
    // depended on its mesh.
    Result<TriangleMesh> triangle_mesh() const override {
        // The kind adds its own prefix when displayed, so callers see "geometry inference failed:
        // " followed by this text.
        return fail(Error::geometry_inference("structured shell has no complete cell to triangulate"));
    }
};

// ---- bores ------------------------------------------------------------------

TEST(Well, NewWellHoldsTheMainBore) {
    Well w = Well::make("W1", 10, 20, 25, "EPSG:23031");
    // The main bore exists from the start and is stored in the same container as the sidetracks,
    // so bore counts elsewhere in these tests are one higher than the number of named bores.
    ASSERT_EQ(w.bores.size(), 1u);
    const Sidetrack* main = w.main_bore();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->label, "");
    EXPECT_EQ(main->head, (std::array<double, 2>{10, 20}));
    EXPECT_EQ(main->kb, 25.0);
    // The index is 0 even though there is no trajectory yet, so it cannot be used to tell whether
    // one exists; active_trajectory() is what answers that.
    EXPECT_EQ(main->active, 0u);
    EXPECT_EQ(w.crs, std::optional<std::string>("EPSG:23031"));
    // Counts bores that have a trajectory, not bores as such: BoreChoice has a well with three
    // unpositioned bores that is still not multibore.
    EXPECT_FALSE(w.is_multibore());
}

TEST(Well, SidetrackEntryAppendsOnceWithTheWellsHeadAndDatum) {
    Well w = Well::make("W1", 10, 20, 25);
    w.head = {11, 21};  // a bore copies what the well holds at creation
    Sidetrack& st = w.sidetrack_entry("ST1");
    EXPECT_EQ(st.label, "ST1");
    EXPECT_EQ(st.head, (std::array<double, 2>{11, 21}));
    EXPECT_EQ(st.kb, 25.0);
    // The contact marks this bore. Finding it again after the second sidetrack_entry call shows
    // that the existing bore was returned and not replaced by a fresh one.
    st.add_contacts({{"OWC", 1500}});
    EXPECT_EQ(&w.sidetrack_entry("ST1"), w.sidetrack("ST1"));
    EXPECT_EQ(w.sidetrack("ST1")->contacts.size(), 1u);
    w.sidetrack_entry("ST2");
    ASSERT_EQ(w.bores.size(), 3u);
    std::vector<std::string> order;
    // Iteration follows creation order with the main bore first; it is not a sort by label.
    for (auto it = w.bores.begin(); it != w.bores.end(); ++it) order.push_back(it->first);
    EXPECT_EQ(order, (std::vector<std::string>{"", "ST1", "ST2"}));
    EXPECT_EQ(w.sidetrack("st1"), nullptr);  // labels are exact
    EXPECT_EQ(w.find_bore("ST2"), w.sidetrack("ST2"));
    EXPECT_EQ(w.named_bore_labels(), (std::vector<std::string_view>{"ST1", "ST2"}));
}

TEST(Well, ChangeBoreAddsAMissingBoreOnlyWhenTheChangeSucceeds) {
    Well w = Well::make("W1", 10, 20, 25);
    push_vertical(w.sidetrack_entry("A"), 0, 1000);

    // A refused change on a missing bore leaves the bores as they were.
    auto refused = w.change_bore("B", [](Sidetrack& b) { return b.add_top("  ", 100); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::parse("top name cannot be empty"));
    EXPECT_EQ(w.sidetrack("B"), nullptr);
    EXPECT_EQ(w.named_bore_labels(), (std::vector<std::string_view>{"A"}));

    // A successful one appends the bore last, made as `sidetrack_entry` makes
    // it, with the change applied.
    auto added = w.change_bore("B", [](Sidetrack& b) { return b.add_top("Brent", 5000); });
    // Depth 5000 is accepted because a bore without a trajectory has no range to check against. On
    // A, surveyed from 0 to 1000, even 1001 is refused below.
    ASSERT_TRUE(added.has_value()) << added.error().display();
    EXPECT_EQ(w.named_bore_labels(), (std::vector<std::string_view>{"A", "B"}));
    const Sidetrack* b = w.sidetrack("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->label, "B");
    EXPECT_EQ(b->head, (std::array<double, 2>{10, 20}));
    EXPECT_EQ(b->kb, 25.0);
    EXPECT_FALSE(b->has_trajectory());
    EXPECT_EQ(b->tops, (std::vector<DepthPick>{{"Brent", 5000}}));

    // An existing bore is changed in place; its failure changes nothing.
    auto in_place = w.change_bore("A", [](Sidetrack& a) { return a.add_top("Ness", 1001); });
    ASSERT_FALSE(in_place.has_value());
    EXPECT_EQ(in_place.error().kind(), ErrorKind::OutOfRange);
    EXPECT_TRUE(w.sidetrack("A")->tops.empty());
    // The callback's own result type comes back through change_bore, here the removed pick. The
    // name matched without regard to case, and the pick carries the stored spelling.
    auto removed = w.change_bore("B", [](Sidetrack& bore) { return bore.remove_top("brent"); });
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, (DepthPick{"Brent", 5000}));
    // Three bores: the main one, A and B. The refused attempt at B left no extra entry, and
    // removing B's last top did not remove the bore.
    EXPECT_EQ(w.bores.size(), 3u);
}

TEST(Well, BoreChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> bores;        // created in order after the main bore
        std::vector<std::string> positioned;   // bores given a trajectory
        std::optional<std::string> default_bore;
        // True once two bores have a trajectory. Choosing a default does not change it.
        bool multibore;
        // Expected label for reads: the default bore if set, even without a trajectory; else the
        // single positioned bore; else the main bore. With ST1 and ST2 both positioned and no
        // default, this gives the main bore although it has no trajectory itself.
        const char* accessor;
        // Follows the same choice as the accessor, except that two or more positioned bores
        // without a default are an error instead of falling back to the main bore.
        std::optional<std::string> intersection;  // absent: refused
    };
    const Case cases[] = {
        {"main only, no trajectory", {}, {}, std::nullopt, false, "", ""},
        {"main only, positioned", {}, {""}, std::nullopt, false, "", ""},
        {"sidetrack only positioned", {"ST1"}, {"ST1"}, std::nullopt, false, "ST1", "ST1"},
        {"two positioned, no default", {"ST1"}, {"", "ST1"}, std::nullopt, true, "", std::nullopt},
        {"two positioned, default set", {"ST1"}, {"", "ST1"}, "ST1", true, "ST1", "ST1"},
        {"two positioned, default main", {"ST1"}, {"", "ST1"}, "", true, "", ""},
        {"nothing positioned, default", {"ST1", "ST2"}, {}, "ST2", false, "ST2", "ST2"},
        {"two sidetracks positioned", {"ST1", "ST2"}, {"ST1", "ST2"}, std::nullopt, true, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Well w = Well::make("W", 0, 0, 0);
        for (const auto& b : c.bores) w.sidetrack_entry(b);
        // The main bore is looked up by its label like the others, so the table can position it in
        // the same way.
        for (const auto& b : c.positioned) push_vertical(*w.sidetrack(b), 0, 1000);
        // Has to come after the bores are created, since set_default_bore refuses a label the well
        // does not hold.
        if (c.default_bore) {
            ASSERT_TRUE(w.set_default_bore(*c.default_bore).has_value());
        }
        EXPECT_EQ(w.is_multibore(), c.multibore);
        ASSERT_NE(w.accessor_bore(), nullptr);
        EXPECT_EQ(w.accessor_bore()->label, c.accessor);
        // Well-level reads answer from the accessor bore alone.
        EXPECT_EQ(w.tvd(500).has_value(), w.accessor_bore()->has_trajectory());
        // With two positioned sidetracks the accessor is the unpositioned main bore, so both reads
        // give nothing even though depth 500 lies on each sidetrack.
        EXPECT_EQ(w.md_at_tvd(500).has_value(), w.accessor_bore()->has_trajectory());
        auto ib = w.intersection_bore();
        ASSERT_EQ(ib.has_value(), c.intersection.has_value());
        if (ib) {
            EXPECT_EQ((*ib)->label, *c.intersection);
        } else {
            // The text names the ways out, so it is compared whole. Changes to tops are refused
            // with a different text that names the operation.
            EXPECT_EQ(ib.error().display(),
                      "unsupported: well 'W' has multiple bores; select one with sidetrack(...) or "
                      "set_default_bore(...) before this operation");
        }
        auto rb = w.resolve_bore();
        ASSERT_TRUE(rb.has_value());
        // For the ambiguous rows the test asks only that resolve_bore succeeds; which bore it
        // returns there is not pinned down.
        if (c.default_bore || !c.multibore) {
            EXPECT_EQ((*rb)->label, c.accessor);
        }
    }
}

TEST(Well, SetDefaultBoreRefusesUnknownLabels) {
    struct Case {
        std::vector<std::string> bores;
        const char* label;
        const char* message;
    };
    // The failure lists named bores only, so a well with nothing but its main bore prints an empty
    // list. Labels are compared exactly as given: "st1" does not find "ST1", and the leading blank
    // in " A" is not trimmed.
    const Case cases[] = {
        {{}, "ST1", "not found: well 'W7' has no bore 'ST1' (bores: )"},
        {{"ST1", "ST2"}, "st1", "not found: well 'W7' has no bore 'st1' (bores: ST1, ST2)"},
        {{"A"}, " A", "not found: well 'W7' has no bore ' A' (bores: A)"},
    };
    for (const auto& c : cases) {
        Well w = Well::make("W7", 0, 0, 0);
        for (const auto& b : c.bores) w.sidetrack_entry(b);
        auto r = w.set_default_bore(c.label);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
        EXPECT_EQ(r.error().display(), c.message);
        EXPECT_FALSE(w.default_bore.has_value());
    }
    Well w = Well::make("W7", 0, 0, 0);
    w.sidetrack_entry("ST1");
    ASSERT_TRUE(w.set_default_bore("ST1").has_value());
    ASSERT_FALSE(w.set_default_bore("nope").has_value());
    EXPECT_EQ(w.default_bore, std::optional<std::string>("ST1"));  // failure keeps the earlier choice
    // Choosing the main bore by its label is a real choice, stored as a set value. It is not the
    // same as having no default, which would leave a well with several positioned bores ambiguous.
    ASSERT_TRUE(w.set_default_bore("").has_value());
    EXPECT_EQ(w.default_bore, std::optional<std::string>(""));
}

TEST(Well, DamagedDefaultBoreFallsBackForReadsAndFailsForChanges) {
    Well w = Well::make("W", 0, 0, 25);
    push_vertical(w.sidetrack_entry(""), 0, 1000);
    w.default_bore = "gone";  // only a damaged project file can do this
    // Writing the field directly bypassed the check in set_default_bore. Reads treat the unknown
    // label as if no default were set and fall back to the usual choice.
    EXPECT_EQ(w.accessor_bore()->label, "");
    // 500 - 25 = 475: vertical depth is counted from the datum, measured depth from kb.
    EXPECT_DOUBLE_EQ(*w.tvd(500), 475.0);
    // A change does not fall back as reads do. It fails with NotFound, so a top cannot land
    // silently on a bore the user did not select.
    auto r = w.add_top_md("A", 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    EXPECT_TRUE(w.main_bore()->tops.empty());

    // Default construction skips Well::make and therefore the main bore. Reads must cope with a
    // null accessor bore and come back empty, and a change must fail.
    Well empty;  // no main bore at all
    empty.name = "E";
    EXPECT_EQ(empty.accessor_bore(), nullptr);
    EXPECT_FALSE(empty.tvd(1).has_value());
    EXPECT_TRUE(empty.tops().empty());
    EXPECT_FALSE(empty.top_interval("A").has_value());
    EXPECT_FALSE(empty.remove_top("A").has_value());
}

TEST(Sidetrack, ActiveTrajectory) {
    Well w = Well::make("W", 0, 0, 25);
    Sidetrack& b = w.sidetrack_entry("");
    EXPECT_EQ(b.active_trajectory(), nullptr);
    push_vertical(b, 0, 1000);
    push_vertical(b, 0, 2000);
    // Each successful push makes the new trajectory the active one, so after two pushes the index
    // is 1.
    EXPECT_EQ(b.active, 1u);
    // Both stations are at MD 0, which breaks the strict increase. The failure must come before
    // anything is stored: the index and the count stay as they were.
    auto bad = b.push_trajectory(TrajectorySource::survey({{0, 0, 0}, {0, 0, 0}}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "out of range: station measured depth must strictly increase");
    EXPECT_EQ(b.active, 1u);
    EXPECT_EQ(b.trajectories.size(), 2u);
    auto good = b.push_trajectory(TrajectorySource::survey({{0, 0, 0}, {3000, 0, 0}}));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(b.active, 2u);
    // The result points at the trajectory held by the bore, the same object that
    // active_trajectory() returns, not at a separate copy.
    EXPECT_EQ(*good, b.active_trajectory());
    EXPECT_DOUBLE_EQ(b.active_trajectory()->last_md(), 3000.0);
    b.active = 7;  // damaged index: no active trajectory
    EXPECT_EQ(b.active_trajectory(), nullptr);
    EXPECT_FALSE(b.tvd(10).has_value());
}

TEST(Sidetrack, PositionsOnAVerticalHole) {
    Well w = Well::make("W", 500, 600, 25);
    Sidetrack& b = w.sidetrack_entry("");
    EXPECT_FALSE(b.tvd(1000).has_value());
    // The survey starts at MD 25, equal to kb, so its first station is at vertical depth 0.
    push_vertical(b, 25, 3000);
    EXPECT_DOUBLE_EQ(*b.tvd(1000), 975.0);
    const Xyz p = *b.xyz(1000);
    // x and y come from the well head, and z is the negated vertical depth: 25 - 1000 = -975.
    EXPECT_EQ(p, (Xyz{500, 600, -975}));
    EXPECT_DOUBLE_EQ(*w.tvd(1000), 975.0);
    EXPECT_EQ(*w.xyz(1000), p);
    // The inverse of tvd: vertical depth 975 leads back to MD 1000.
    EXPECT_DOUBLE_EQ(*w.md_at_tvd(975), 1000.0);
    // One value just above the survey, one just below it, and NaN. NaN needs its own case because
    // both "less than first" and "greater than last" are false for it, so a check written that way
    // would let it through.
    for (double md : {kNaN, 24.0, 3000.5}) {
        EXPECT_FALSE(b.tvd(md).has_value()) << md;
        EXPECT_FALSE(b.xyz(md).has_value()) << md;
        EXPECT_FALSE(w.tvd(md).has_value()) << md;
    }
}

TEST(Sidetrack, LogsAndContactsMatchIgnoringAsciiCase) {
    Well w = Well::make("W", 0, 0, 0);
    Sidetrack& b = w.sidetrack_entry("");
    b.push_log(make_log("Gr", {1, 2}, {10, 20}));
    b.push_log(make_log("PHIE", {1, 2}, {0.1, 0.2}));
    b.push_log(make_log("gR", {1, 2}, {30, 40}));
    // "Gr" and "gR" both match. The first one pushed wins, hence the expected value 10 and not 30.
    auto v = b.log("GR");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->values()[0], 10.0);
    EXPECT_EQ(v->values().data(), b.logs[0].values.data());  // viewed, not copied
    // Only letter case is ignored. A trailing blank makes a different mnemonic, and characters
    // outside ASCII get no folding.
    EXPECT_FALSE(b.log("GR ").has_value());
    EXPECT_FALSE(b.log("ÉGR").has_value());
    EXPECT_EQ(w.log("phie")->values()[1], 0.2);
    // Removal takes every match, unlike the lookup, which stops at the first. Both "Gr" and "gR"
    // go and PHIE stays.
    b.remove_logs_named("gr");
    ASSERT_EQ(b.logs.size(), 1u);
    EXPECT_EQ(b.logs[0].mnemonic, "PHIE");

    b.add_contacts({{"OWC", 1500}, {"GOC", 1200}, {"owc", 1600}});
    b.add_contacts({{"FWL", 1700}});
    // Contacts stay in the order they were added, with GOC at 1200 after OWC at 1500. Tops, by
    // contrast, are kept sorted by depth.
    EXPECT_EQ(top_names(b.contacts), (std::vector<std::string>{"OWC", "GOC", "owc", "FWL"}));
    // "OWC" and "owc" both match; the earlier one, at 1500, is returned.
    EXPECT_EQ(b.contact("Owc"), (std::optional<DepthPick>(DepthPick{"OWC", 1500})));
    EXPECT_FALSE(b.contact("OWC ").has_value());
    EXPECT_EQ(w.contacts().size(), 4u);
    EXPECT_EQ(w.contact("goc")->md, 1200.0);
}

// ---- crossings --------------------------------------------------------------

SurfaceIntersection hit_at(double md, Xyz xyz, std::optional<std::string> bore = std::nullopt,
                           std::optional<std::string> well = std::nullopt) {
    // Bore and well stay unset unless given. The checks skip an identity that is unset, so such a
    // hit is judged by depth and position alone.
    SurfaceIntersection h;
    h.md = md;
    h.xyz = xyz;
    h.bore = std::move(bore);
    h.well = std::move(well);
    return h;
}

TEST(Sidetrack, CheckIntersection) {
    Well w = Well::make("W", 5000, 10, 0);
    Sidetrack& st = w.sidetrack_entry("ST1");
    push_vertical(st, 0, 4000);
    Well near = Well::make("N", 0, 0, 0);
    Sidetrack& origin = near.sidetrack_entry("");
    push_vertical(origin, 0, 4000);
    // st is still used in the table below, after this call has appended another bore. The test
    // therefore relies on references to bores staying valid while the well's container grows.
    Sidetrack& bare = w.sidetrack_entry("bare");
    struct Case {
        const char* name;
        const Sidetrack* bore;
        SurfaceIntersection hit;
        // Unset means the hit must be accepted; the message is then not read.
        std::optional<ErrorKind> kind;
        const char* message;
    };
    // The rows bracket the tolerance. Near the origin 0.9e-6 passes and 2e-6 fails; at x = 5000 a
    // shift of 1e-6 passes and 0.0009765625 fails. That last number is 2^-10, which a double holds
    // exactly next to 100, so the difference prints without rounding noise. The rows also fix the
    // order of checks: bore label, then depth range, then position. A hit on ST2 with an MD of 1e9
    // is reported as the wrong bore.
    const Case cases[] = {
        {"exact, no bore identity", &st, hit_at(100, {5000, 10, -100}), std::nullopt, ""},
        {"own label", &st, hit_at(100, {5000, 10, -100}, "ST1"), std::nullopt, ""},
        {"within tolerance at scale 5000", &st, hit_at(100, {5000 + 1e-6, 10, -100}), std::nullopt, ""},
        {"beyond tolerance at scale 5000", &st, hit_at(100, {5000, 10, -100.0009765625}),
         ErrorKind::GeometryMismatch,
         "geometry mismatch: intersection XYZ does not match bore 'ST1' at MD 100 (difference 0.0009765625)"},
        {"other bore before position", &st, hit_at(1e9, {0, 0, 0}, "ST2"), ErrorKind::GeometryMismatch,
         "geometry mismatch: intersection belongs to bore 'ST2', not 'ST1'"},
        {"md outside", &st, hit_at(4000.5, {5000, 10, -4000.5}), ErrorKind::OutOfRange,
         "out of range: intersection MD 4000.5 is outside bore 'ST1'"},
        {"NaN md", &st, hit_at(kNaN, {5000, 10, 0}), ErrorKind::OutOfRange,
         "out of range: intersection MD NaN is outside bore 'ST1'"},
        {"no trajectory", &bare, hit_at(10, {5000, 10, -10}), ErrorKind::OutOfRange,
         "out of range: intersection MD 10 is outside bore 'bare'"},
        {"near origin, 0.9e-6 away", &origin, hit_at(1, {0.9e-6, 0, -1}), std::nullopt, ""},
        {"near origin, 2e-6 away", &origin, hit_at(1, {2e-6, 0, -1}), ErrorKind::GeometryMismatch,
         "geometry mismatch: intersection XYZ does not match bore '' at MD 1 (difference 0.000002)"},
        // A NaN coordinate cannot be matched against the bore.
        {"NaN position", &st, hit_at(100, {kNaN, 10, -100}), ErrorKind::GeometryMismatch,
         "geometry mismatch: intersection XYZ does not match bore 'ST1' at MD 100 (difference NaN)"},
        {"well identity is not looked at", &st, hit_at(100, {5000, 10, -100}, "ST1", "other"), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.bore->check_intersection(c.hit);
        ASSERT_EQ(r.has_value(), !c.kind.has_value()) << (r ? "" : r.error().display());
        if (!r) {
            EXPECT_EQ(r.error().kind(), *c.kind);
            EXPECT_EQ(r.error().display(), c.message);
        }
    }
}

TEST(Sidetrack, IntersectionsWithAPlane) {
    Well w = Well::make("W", 100, 200, 25);
    Sidetrack& main = w.sidetrack_entry("");
    // With kb 25 the plane is met at MD 1500, since 25 - 1500 = -1475. That is halfway along the
    // survey pushed below.
    const FlatPlane plane(-1475);
    // Without a trajectory: nothing, and no search is run (the broken surface
    // would otherwise fail).
    EXPECT_TRUE(intersections::bore_intersections(main, BrokenSurface{}, 1e-6)->empty());
    // The outer result reports failure and the inner optional reports whether there is a crossing,
    // so "no crossing" is a success with an empty value.
    EXPECT_FALSE(intersections::bore_intersection(main, BrokenSurface{}, 1e-6)->has_value());
    EXPECT_TRUE(intersections::well_intersections(w, BrokenSurface{}, 1e-6)->empty());

    push_vertical(main, 1000, 2000);
    auto hits = intersections::bore_intersections(main, plane, 1e-6);
    ASSERT_TRUE(hits.has_value()) << hits.error().display();
    ASSERT_EQ(hits->size(), 1u);
    const SurfaceIntersection& h = hits->front();
    EXPECT_NEAR(h.md, 1500, 1e-6);
    EXPECT_NEAR(h.xyz[0], 100, 1e-6);
    EXPECT_NEAR(h.xyz[2], -1475, 1e-6);
    // A search on a bore fills in the bore's label but cannot name the well, which it was not
    // given. The well-level search further down adds that name.
    EXPECT_EQ(h.bore, std::optional<std::string>(""));
    EXPECT_FALSE(h.well.has_value());
    EXPECT_FALSE(h.surface.has_value());
    // A crossing found by the search must pass the bore's own check, or it could not be used to
    // place a top.
    EXPECT_TRUE(main.check_intersection(h).has_value());

    auto one = intersections::bore_intersection(main, plane, 1e-6);
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(one->has_value());
    EXPECT_EQ(**one, h);
    // Elevation -5000 would need MD 5025, beyond the last station at 2000. A plane out of reach is
    // an empty answer, not an error.
    EXPECT_FALSE(intersections::bore_intersection(main, FlatPlane(-5000), 1e-6)->has_value());

    auto whole = intersections::well_intersections(w, plane, 1e-6);
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->size(), 1u);
    EXPECT_EQ(whole->front().well, std::optional<std::string>("W"));
    EXPECT_EQ(whole->front().bore, std::optional<std::string>(""));

    // The surface's own failure passes through unchanged.
    auto broken = intersections::bore_intersections(main, BrokenSurface{}, 1e-6);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().display(),
              "geometry inference failed: structured shell has no complete cell to triangulate");
}

TEST(Sidetrack, SeveralCrossingsNeedAnExplicitChoice) {
    Well w = Well::make("W", 0, 0, 0);
    Sidetrack& st = w.sidetrack_entry("ST1");
    // Down through the plane, up through it again, then down once more
    // (stations without tangents: straight between them).
    auto t = Trajectory::from_station_records({{0, 0, 0, 0, std::nullopt},
                                               {100, 10, 0, 100, std::nullopt},
                                               {200, 20, 0, 0, std::nullopt},
                                               {300, 30, 0, 100, std::nullopt}});
    ASSERT_TRUE(t.has_value());
    // The trajectory is stored directly, without push_trajectory, so the active index is not
    // updated. That works here because it is the first entry and the index starts at 0.
    st.trajectories.push_back(*t);
    auto all = intersections::bore_intersections(st, FlatPlane(-50), 1e-6);
    ASSERT_TRUE(all.has_value()) << all.error().display();
    // Each of the three legs passes vertical depth 50 halfway, so the crossings lie near MD 50,
    // 150 and 250. They are expected in order of depth along the hole.
    ASSERT_EQ(all->size(), 3u);
    EXPECT_LT((*all)[0].md, (*all)[1].md);
    EXPECT_LT((*all)[1].md, (*all)[2].md);
    for (const auto& h : *all) EXPECT_EQ(h.bore, std::optional<std::string>("ST1"));
    // The single-crossing form does not pick the first or nearest hit when there are several. It
    // fails and reports how many it found.
    auto one = intersections::bore_intersection(st, FlatPlane(-50), 1e-6);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().kind(), ErrorKind::Unsupported);
    EXPECT_EQ(one.error().display(),
              "unsupported: trajectory crosses the surface 3 times; call intersections(...) and select a crossing "
              "explicitly");
}

TEST(Well, IntersectionsFollowTheBoreChoice) {
    Well w = Well::make("W", 0, 0, 0);
    push_vertical(w.sidetrack_entry(""), 0, 1000);
    Sidetrack& st = w.sidetrack_entry("ST1");
    auto t = st.push_trajectory(TrajectorySource::positioned({{0, 0, 0, 50, 0, 0}, {1000, 0, 0, 50, 0, 1000}}));
    ASSERT_TRUE(t.has_value());
    // Both bores cross this plane at 500, but with two positioned bores and no default the well
    // cannot tell which one is meant.
    auto refused = intersections::well_intersections(w, FlatPlane(-500), 1e-6);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Unsupported);
    ASSERT_TRUE(w.set_default_bore("ST1").has_value());
    auto hits = intersections::well_intersections(w, FlatPlane(-500), 1e-6);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 1u);
    // The main bore runs at x = 0 and ST1 at x = 50, so the coordinate shows which bore was
    // searched, independently of the label.
    EXPECT_NEAR(hits->front().xyz[0], 50, 1e-9);
    EXPECT_EQ(hits->front().well, std::optional<std::string>("W"));
    EXPECT_EQ(hits->front().bore, std::optional<std::string>("ST1"));
}

// ---- formation tops ---------------------------------------------------------

TEST(Tops, Validation) {
    auto traj = Trajectory::from_source(TrajectorySource::survey({{1000, 0, 0}, {2000, 0, 0}}), 0, 0, 0);
    ASSERT_TRUE(traj.has_value());
    struct Case {
        const char* name;
        double md;
        bool with_trajectory;
        const char* result;  // trimmed name, or the display text of the failure
        bool ok;
    };
    // The order of checks is: name after trimming, then finite depth, then range. Minus infinity
    // on a bore with a trajectory is therefore reported as not finite, not as out of range. Both
    // ends of the range are allowed: 1000 and 2000 pass, 999.5 and 2000.25 fail.
    const Case cases[] = {
        {"  Top A \t", 5, false, "Top A", true},
        {"\u00a0Brent\u2003", 5, false, "Brent", true},  // Unicode white space is trimmed
        {"   ", 5, false, "parse error: top name cannot be empty", false},
        {"   ", kNaN, false, "parse error: top name cannot be empty", false},  // the name is checked first
        {"", 5, false, "parse error: top name cannot be empty", false},
        {"A", kNaN, false, "out of range: top measured depth must be finite", false},
        {"A", kInf, false, "out of range: top measured depth must be finite", false},
        {"A", -kInf, true, "out of range: top measured depth must be finite", false},
        {"A", -1e300, false, "A", true},  // no trajectory: every finite md
        {"A", 1000, true, "A", true},
        {"A", 2000, true, "A", true},
        {"A", 999.5, true, "out of range: top MD 999.5 outside active trajectory range 1000..2000", false},
        {"A", 2000.25, true, "out of range: top MD 2000.25 outside active trajectory range 1000..2000", false},
    };
    for (const auto& c : cases) {
        // Validation needs no bore, just an optional trajectory; a null pointer means there is no
        // range to enforce.
        auto r = Sidetrack::validate_top(c.name, c.md, c.with_trajectory ? &*traj : nullptr);
        ASSERT_EQ(r.has_value(), c.ok) << c.name << " " << c.md;
        EXPECT_EQ(r ? *r : r.error().display(), c.result);
    }
}

TEST(Tops, AddReplaceRemoveOnABore) {
    Well w = Well::make("W", 0, 0, 0);
    Sidetrack& b = w.sidetrack_entry("ST1");
    push_vertical(b, 0, 3000);
    ASSERT_TRUE(b.add_top("  Brent ", 2000).has_value());
    ASSERT_TRUE(b.add_top("Ness", 1500).has_value());
    // Brent was added first but is stored second, because tops are sorted by depth on every
    // change. The name is stored trimmed.
    EXPECT_EQ(b.tops, (std::vector<DepthPick>{{"Ness", 1500}, {"Brent", 2000}}));

    struct Failure {
        const char* op;
        const char* name;
        double md;
        ErrorKind kind;
        const char* message;
    };
    const Failure failures[] = {
        {"add", "BRENT", 100, ErrorKind::Parse, "top 'BRENT' already exists on bore 'ST1'"},
        {"add", "Etive", 3001, ErrorKind::OutOfRange, "top MD 3001 outside active trajectory range 0..3000"},
        {"replace", "Etive", 100, ErrorKind::NotFound, "top 'Etive' on bore 'ST1'"},
        {"replace", " ", 100, ErrorKind::Parse, "top name cannot be empty"},
        {"remove", " Brent", 0, ErrorKind::NotFound, "top ' Brent' on bore 'ST1'"},  // removal does not trim
        {"remove", "Etive", 0, ErrorKind::NotFound, "top 'Etive' on bore 'ST1'"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(std::string(f.op) + " " + f.name);
        // A copy taken before each operation, so a refused change can be shown to leave names,
        // depths and order untouched.
        const auto before = b.tops;
        const std::string op = f.op;
        // Just the error is carried out of each branch, so one set of checks serves all three
        // operations.
        std::optional<Error> err;
        if (op == "add") {
            auto r = b.add_top(f.name, f.md);
            if (!r) err = r.error();
        } else if (op == "replace") {
            auto r = b.replace_top(f.name, f.md);
            if (!r) err = r.error();
        } else {
            auto r = b.remove_top(f.name);
            if (!r) err = r.error();
        }
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->kind(), f.kind);
        // message() is the bare text. display() puts the kind in front, such as "parse error: ",
        // which is why the same failures look longer in other tests.
        EXPECT_EQ(err->message(), f.message);
        EXPECT_EQ(b.tops, before);
    }

    // Replacing takes the caller's spelling and moves the top.
    ASSERT_TRUE(b.replace_top(" brent  ", 1000).has_value());
    // The new name was trimmed both for matching and for storing. The move from 2000 to 1000 also
    // re-sorts the list, which puts it ahead of Ness.
    EXPECT_EQ(b.tops, (std::vector<DepthPick>{{"brent", 1000}, {"Ness", 1500}}));
    auto removed = b.remove_top("NESS");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, (DepthPick{"Ness", 1500}));
    EXPECT_EQ(b.tops, (std::vector<DepthPick>{{"brent", 1000}}));

    // The same name on another bore is fine.
    Sidetrack& other = w.sidetrack_entry("");
    // Names must be unique within one bore, not across the well.
    EXPECT_TRUE(other.add_top("brent", 5).has_value());
}

TEST(Tops, DuplicatesFromALoaderAreNotChosenBetween) {
    Well w = Well::make("W", 0, 0, 0);
    Sidetrack& b = w.sidetrack_entry("");
    // add_tops takes rows without the trimming and duplicate check of add_top, which is how a bore
    // can come to hold several tops with the same name.
    b.add_tops({{"Brent", 2000}, {" brent", 1000}, {"BRENT", 1500}});
    // add_tops stores names as given; only the exact-length match counts.
    EXPECT_EQ(top_names(b.tops), (std::vector<std::string>{" brent", "BRENT", "Brent"}));
    const auto before = b.tops;
    // "brent" matches "BRENT" and "Brent" but not " brent", whose leading blank is part of the
    // stored name. With two matches, replace and remove refuse instead of guessing.
    auto rep = b.replace_top("brent", 10);
    ASSERT_FALSE(rep.has_value());
    EXPECT_EQ(rep.error().display(),
              "parse error: top 'brent' is duplicated on bore ''; remove the legacy duplicates explicitly");
    auto rem = b.remove_top("brent");
    ASSERT_FALSE(rem.has_value());
    EXPECT_EQ(rem.error().display(), "parse error: top 'brent' is duplicated on bore ''; cannot choose one to remove");
    auto add = b.add_top("brent", 10);
    ASSERT_FALSE(add.has_value());
    EXPECT_EQ(add.error().display(), "parse error: top 'brent' already exists on bore ''");
    EXPECT_EQ(b.tops, before);
    // Removal uses the name untrimmed, so " BRENT" has exactly one match, the entry with the
    // blank. This is how such an entry can still be reached.
    auto rem_spaced = b.remove_top(" BRENT");
    ASSERT_TRUE(rem_spaced.has_value());
    EXPECT_EQ(rem_spaced->name, " brent");
}

TEST(Tops, Ordering) {
    struct Case {
        const char* name;
        std::vector<DepthPick> rows;  // added in this order
        std::vector<std::string> strat;
        std::vector<std::string> want;
    };
    // The sort keys are depth, then rank in the column, then insertion order. Unranked names
    // follow ranked ones at the same depth. In the column A, B, C, A the later A counts, so A
    // ranks after C and the result is B, C, A. Depths need a total order in which NaN has a place:
    // negative NaN, minus infinity, -0.0, 0.0, plus infinity, NaN. A plain less-than would leave
    // NaN unordered and treat the two zeros as equal.
    const Case cases[] = {
        {"by md", {{"C", 1500}, {"A", 1000}, {"B", 1200}}, {}, {"A", "B", "C"}},
        {"equal md keep insertion order", {{"Y", 1000}, {"X", 1000}, {"W", 900}}, {}, {"W", "Y", "X"}},
        {"equal md by rank", {{"A", 1000}, {"Z", 1000}, {"B", 1000}}, {"B", "A"}, {"B", "A", "Z"}},
        {"rank only breaks md ties", {{"B", 1100}, {"A", 1000}}, {"B", "A"}, {"A", "B"}},
        {"rank is case-sensitive", {{"a", 1000}, {"B", 1000}}, {"A", "B"}, {"B", "a"}},
        {"repeated name takes later rank", {{"A", 1000}, {"B", 1000}, {"C", 1000}}, {"A", "B", "C", "A"},
         {"B", "C", "A"}},
        {"unranked ties keep order", {{"Q", 1000}, {"P", 1000}, {"A", 1000}}, {"A"}, {"A", "Q", "P"}},
        {"NaN after numbers", {{"N", kNaN}, {"I", kInf}, {"M", -kInf}, {"Z", 0}}, {}, {"M", "Z", "I", "N"}},
        {"signed zeros", {{"pos", 0.0}, {"neg", -0.0}}, {}, {"neg", "pos"}},
        {"negative NaN first", {{"n", 1}, {"nn", -kNaN}}, {}, {"nn", "n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sidetrack b;
        b.set_strat_order(c.strat);
        // Adding one row per call sorts again after each, so the result must not depend on how the
        // rows were batched.
        for (const auto& r : c.rows) b.add_tops({r});
        EXPECT_EQ(top_names(b.tops), c.want);
        // Appending all at once gives the same order.
        Sidetrack once;
        // Setting the field directly is enough here because there are no tops to re-sort yet;
        // add_tops reads it when it sorts.
        once.strat_order = c.strat;
        once.add_tops(c.rows);
        EXPECT_EQ(top_names(once.tops), c.want);
    }
}

TEST(Tops, NewStratOrderResortsAtOnce) {
    Well w = Well::make("W", 0, 0, 0);
    w.sidetrack_entry("ST1").add_tops({{"A", 1000}, {"B", 1000}});
    w.main_bore();
    w.sidetrack_entry("").add_tops({{"A", 5}, {"B", 5}});
    // Setting the order on the well hands it to each bore and re-sorts there. Both bores hold A
    // and B at equal depth, so rank alone decides and the pairs flip.
    w.set_strat_order({"B", "A"});
    for (auto it = w.bores.begin(); it != w.bores.end(); ++it) {
        EXPECT_EQ(top_names(it->second.tops), (std::vector<std::string>{"B", "A"}));
        EXPECT_EQ(it->second.strat_order, (std::vector<std::string>{"B", "A"}));
    }
    w.set_strat_order({});
    EXPECT_EQ(top_names(w.sidetrack("ST1")->tops), (std::vector<std::string>{"B", "A"}));  // stable
}

TEST(Tops, AddedTopJoinsRankedOrder) {
    Sidetrack b;
    b.set_strat_order({"B", "A"});
    ASSERT_TRUE(b.add_top("A", 1000).has_value());
    ASSERT_TRUE(b.add_top("C", 1000).has_value());
    ASSERT_TRUE(b.add_top("B", 1000).has_value());
    // A and C were in place before B arrived. B still goes first by rank, and C, which has no
    // rank, goes last.
    EXPECT_EQ(top_names(b.tops), (std::vector<std::string>{"B", "A", "C"}));
}

TEST(Tops, WellLevelChangesAreRefusedOnAnAmbiguousWell) {
    Well w = Well::make("W9", 0, 0, 0);
    push_vertical(w.sidetrack_entry(""), 0, 1000);
    push_vertical(w.sidetrack_entry("ST1"), 0, 1000);
    // Both bores are vertical under the same head, so this hit fits either of them and names
    // neither. Nothing but the ambiguity can cause the refusal.
    const SurfaceIntersection hit = hit_at(500, {0, 0, -500});
    struct Case {
        const char* op;
        Result<void> result;
    };
    const std::string prefix = "unsupported: well 'W9' has multiple bores; select a default bore before ";
    // Kept out of the table because its result carries a DepthPick, while the table holds
    // Result<void>.
    auto removed = w.remove_top("A");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().display(), prefix + "remove_top");
    // The calls run while the table is being built, on one shared well. Each must be refused, so
    // none can affect the next.
    const Case cases[] = {
        {"add_top", w.add_top_md("A", 10)},
        {"add_top", w.add_top_hit("A", hit)},
        {"replace_top", w.replace_top_md("A", 10)},
        {"replace_top", w.replace_top_hit("A", hit)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.op;
        EXPECT_EQ(c.result.error().kind(), ErrorKind::Unsupported);
        EXPECT_EQ(c.result.error().display(), prefix + c.op);
    }
    // The bores themselves still accept changes.
    EXPECT_TRUE(w.sidetrack("ST1")->add_top("A", 10).has_value());
    EXPECT_TRUE(w.sidetrack("")->add_top("A", 20).has_value());
    // Once a default is chosen, the well-level forms go to it.
    ASSERT_TRUE(w.set_default_bore("ST1").has_value());
    ASSERT_TRUE(w.replace_top_md("a", 30).has_value());
    EXPECT_EQ(w.sidetrack("ST1")->tops, (std::vector<DepthPick>{{"a", 30}}));
    // Both bores hold a top named A, and the replacement must reach the default bore alone.
    EXPECT_EQ(w.sidetrack("")->tops, (std::vector<DepthPick>{{"A", 20}}));
    EXPECT_EQ(w.tops(), w.sidetrack("ST1")->tops);
}

TEST(Tops, WellLevelFormsOnASingleBoreWell) {
    Well w = Well::make("W1", 0, 0, 0);
    Sidetrack& st = w.sidetrack_entry("ST1");  // the only bore with a trajectory
    push_vertical(st, 0, 2000);
    // No default is set, but ST1 is the single positioned bore, so the change goes there and not
    // to the main bore.
    ASSERT_TRUE(w.add_top_md("Brent", 1500).has_value());
    EXPECT_EQ(top_names(st.tops), std::vector<std::string>{"Brent"});
    EXPECT_TRUE(w.main_bore()->tops.empty());
    auto dup = w.add_top_md("brent", 100);
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().display(), "parse error: top 'brent' already exists on bore 'ST1'");
    ASSERT_TRUE(w.add_top_hit("Ness", hit_at(1000, {0, 0, -1000}, "ST1", "W1")).has_value());
    // This hit has no bore or well identity and is accepted on depth and position. The name is
    // trimmed and matched without case, so Ness moves from 1000 to 1100 under its new spelling.
    ASSERT_TRUE(w.replace_top_hit(" NESS", hit_at(1100, {0, 0, -1100})).has_value());
    EXPECT_EQ(st.tops, (std::vector<DepthPick>{{"NESS", 1100}, {"Brent", 1500}}));
    auto gone = w.remove_top("ness");
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->md, 1100.0);
}

TEST(Tops, HitFormsCheckInOrder) {
    struct Case {
        const char* name;
        bool multibore;
        const char* top;
        SurfaceIntersection hit;
        const char* message;
    };
    // Rows with two faults at once fix the order of checks: the hit's well, the choice of bore,
    // the hit's bore label, its depth and position, and last the name. Well names are compared
    // exactly, so "w1" is not "W1".
    const Case cases[] = {
        // Another well's crossing is reported before an ambiguous well.
        {"other well first", true, "A", hit_at(100, {0, 0, -100}, std::nullopt, "W2"),
         "geometry mismatch: intersection belongs to well 'W2', not 'W1'"},
        {"other well, single bore", false, "A", hit_at(100, {0, 0, -100}, "", "w1"),
         "geometry mismatch: intersection belongs to well 'w1', not 'W1'"},
        {"ambiguous well", true, "A", hit_at(100, {0, 0, -100}),
         "unsupported: well 'W1' has multiple bores; select a default bore before add_top"},
        // A crossing that is not on the bore is reported before a bad name.
        {"other bore before bad name", false, " ", hit_at(100, {0, 0, -100}, "ST9"),
         "geometry mismatch: intersection belongs to bore 'ST9', not ''"},
        {"off the bore before bad name", false, " ", hit_at(100, {0, 1, -100}),
         "geometry mismatch: intersection XYZ does not match bore '' at MD 100 (difference 1)"},
        {"outside the bore", false, "A", hit_at(5000, {0, 0, -5000}),
         "out of range: intersection MD 5000 is outside bore ''"},
        {"bad name last", false, " ", hit_at(100, {0, 0, -100}), "parse error: top name cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Well w = Well::make("W1", 0, 0, 0);
        push_vertical(w.sidetrack_entry(""), 0, 1000);
        if (c.multibore) push_vertical(w.sidetrack_entry("ST1"), 0, 1000);
        auto r = w.add_top_hit(c.top, c.hit);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), c.message);
        // Whichever check refuses the hit, no top may have been written.
        EXPECT_TRUE(w.main_bore()->tops.empty());
    }
}

TEST(Tops, TopFromACrossing) {
    Well w = Well::make("W", 100, 200, 25);
    Sidetrack& st = w.sidetrack_entry("ST1");
    push_vertical(st, 1000, 2000);
    auto hit = intersections::bore_intersection(st, FlatPlane(-1475), 1e-6);
    ASSERT_TRUE(hit.has_value() && hit->has_value());
    // The first star unwraps the result, the second the optional crossing; the assertion above
    // tests both.
    ASSERT_TRUE(st.add_top_hit("Brent", **hit).has_value());
    ASSERT_EQ(st.tops.size(), 1u);
    EXPECT_NEAR(st.tops[0].md, 1500, 1e-6);
    auto deeper = intersections::well_intersections(w, FlatPlane(-1775), 1e-6);
    ASSERT_TRUE(deeper.has_value());
    ASSERT_EQ(deeper->size(), 1u);
    // The crossing from the well-level search carries well "W" and bore "ST1", and both must agree
    // with the bore the well picks for the change. Here 25 - 1800 = -1775, so the top moves to MD
    // 1800.
    ASSERT_TRUE(w.replace_top_hit("BRENT", deeper->front()).has_value());
    EXPECT_EQ(st.tops[0].name, "BRENT");
    EXPECT_NEAR(st.tops[0].md, 1800, 1e-6);
    // A crossing of the main bore's label does not belong to ST1.
    SurfaceIntersection foreign = deeper->front();
    // Depth and position still fit ST1; only the label is changed, so the label alone must cause
    // the refusal.
    foreign.bore = "";
    auto r = st.replace_top_hit("Brent", foreign);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "geometry mismatch: intersection belongs to bore '', not 'ST1'");
}

// ---- zones ------------------------------------------------------------------

struct ZoneRow {
    std::string name;
    // A NaN base in an expected row stands for a zone whose lower end is unknown.
    double top, base;
};

std::vector<ZoneRow> rows_of(const std::vector<Zone>& zones) {
    std::vector<ZoneRow> out;
    for (const auto& z : zones) out.push_back({z.name, z.top_md, z.base_md});
    return out;
}

void expect_rows(const std::vector<ZoneRow>& got, const std::vector<ZoneRow>& want) {
    // Fatal on purpose: the loop indexes both lists by the size of one.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].top, want[i].top) << i;
        // NaN is never equal to NaN, so an unknown base has to be tested with isnan.
        if (std::isnan(want[i].base))
            EXPECT_TRUE(std::isnan(got[i].base)) << i;
        else
            EXPECT_EQ(got[i].base, want[i].base) << i;
    }
}

TEST(Zones, FormedFromTops) {
    struct Case {
        const char* name;
        bool trajectory;
        std::vector<std::string> strat;
        std::vector<ZoneRow> want;
    };
    // Each zone runs from its top to the next top down the hole. The deepest one ends at the last
    // station, 2000, or has an unknown base when there is neither trajectory nor log. The column
    // order C, A, B does not reorder the zones, because rank settles only ties in depth and these
    // depths differ.
    const Case cases[] = {
        {"md order", true, {}, {{"A", 1000, 1200}, {"B", 1200, 1500}, {"C", 1500, 2000}}},
        {"no trajectory", false, {}, {{"A", 1000, 1200}, {"B", 1200, 1500}, {"C", 1500, kNaN}}},
        // A column that the tops cross leaves the zones in md order, as the
        // hole meets them.
        {"strat order", true, {"C", "A", "B"}, {{"A", 1000, 1200}, {"B", 1200, 1500}, {"C", 1500, 2000}}},
        {"partial strat order", true, {"B"}, {{"A", 1000, 1200}, {"B", 1200, 1500}, {"C", 1500, 2000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sidetrack b;
        if (c.trajectory) push_vertical(b, 0, 2000);
        b.add_tops({{"C", 1500}, {"A", 1000}, {"B", 1200}});
        b.set_strat_order(c.strat);
        expect_rows(rows_of(b.zones()), c.want);
    }
    Sidetrack none;
    EXPECT_TRUE(none.zones().empty());
    EXPECT_TRUE(none.zone_stats("GR").empty());
}

TEST(Zones, ClippedLogsAndStatistics) {
    Well w = Well::make("W", 0, 0, 0);
    Sidetrack& b = w.sidetrack_entry("");
    push_vertical(b, 0, 2000);
    b.push_log(make_log("GR", {1000, 1100, 1200, 1300, 1400, 1500, 1600}, {10, 20, 30, 40, kNaN, 60, 70}));
    b.add_tops({{"A", 1000}, {"B", 1200}, {"Thin", 1500}, {"C", 1500}});
    // Thin and C share md 1500: Thin has thickness 0 and an empty clip.
    const auto zones = b.zones();
    ASSERT_EQ(zones.size(), 4u);
    const auto a = zones[0].log("gr");
    ASSERT_TRUE(a.has_value());
    // The base is left out: the sample at 1200 sits on the boundary and belongs to the next zone,
    // so no sample is counted twice.
    EXPECT_EQ(std::vector<double>(a->md().begin(), a->md().end()), (std::vector<double>{1000, 1100}));
    EXPECT_EQ(a->history().entries(),
              (std::vector<std::string>{"log.new", "log.clip(top_md=1000, base_md=1200)"}));
    EXPECT_FALSE(zones[0].log("PHIE").has_value());
    // A zone of no thickness still has the log, just without samples. That differs from the line
    // above, where the bore has no such log at all.
    EXPECT_TRUE(zones[2].log("GR")->empty());

    const auto stats = b.zone_stats("Gr");
    ASSERT_EQ(stats.size(), 4u);
    const std::vector<std::string> names{"A", "B", "Thin", "C"};
    const std::vector<std::uint64_t> counts{2, 2, 0, 2};  // 1200 goes to B, the NaN at 1400 is skipped
    // A is 10 + 20, B is 30 + 40 and C is 60 + 70. Thin has no samples, so its sum is 0.
    const std::vector<double> sums{30, 70, 0, 130};
    for (std::size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i].first, names[i]);
        EXPECT_EQ(stats[i].second.count, counts[i]) << names[i];
        EXPECT_EQ(stats[i].second.sum, sums[i]) << names[i];
    }
    // With a count of 0 there is no mean, so it is NaN while the sum stays 0.
    EXPECT_TRUE(std::isnan(stats[2].second.mean));
    // An unknown log gives an empty list, not one row of zero counts per zone.
    EXPECT_TRUE(b.zone_stats("PHIE").empty());

    // Without a trajectory the deepest zone ends where the logs end (1600,
    // left out): its samples still count by MD.
    Sidetrack unpositioned = b;
    // Clears the trajectories of a copy, so the bore inside the well keeps its own.
    unpositioned.trajectories.clear();
    const auto last = unpositioned.zone_stats("GR").back();
    EXPECT_EQ(last.first, "C");
    // The zone now runs from 1500 to 1600 with its base excluded, so of the two samples 60 and 70
    // just the first is counted.
    EXPECT_EQ(last.second.count, 1u);
    EXPECT_EQ(last.second.sum, 60.0);
    EXPECT_EQ(unpositioned.zones().back().base_md, 1600.0);
    unpositioned.logs.clear();
    // With no trajectory and no logs nothing marks the end of the hole, so the base is unknown
    // again.
    EXPECT_TRUE(std::isnan(unpositioned.zones().back().base_md));
}

TEST(Zones, ZoneOfANamedTop) {
    Well w = Well::make("W", 0, 0, 0);
    Sidetrack& main = w.sidetrack_entry("");
    push_vertical(main, 0, 3000);
    main.add_tops({{"Brent", 1000}, {"BRENT", 1200}, {"Ness", 1400}});
    // Ness is ranked first but lies deepest. Depth comes before rank, so the tops stay in the
    // order 1000, 1200, 1400.
    main.set_strat_order({"Ness", "Brent"});
    auto z = main.zone_of_top("brent");
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(z->name, "Brent");  // the first in tops order, as stored
    EXPECT_EQ(z->top_md, 1000.0);
    // The base is the next top at 1200, even though that top has the same name apart from case;
    // the two are not merged into one zone.
    EXPECT_EQ(z->base_md, 1200.0);
    auto ness = w.top_interval("NESS");
    ASSERT_TRUE(ness.has_value());
    // Ness is the deepest top, so its zone reaches the last station at 3000.
    EXPECT_EQ(ness->base_md, 3000.0);
    EXPECT_FALSE(main.zone_of_top("Etive").has_value());

    // The well answers from its accessor bore only.
    Sidetrack& st = w.sidetrack_entry("ST1");
    st.add_tops({{"Etive", 10}});
    // The main bore is the single positioned one, so it answers for the well, and it has no Etive.
    EXPECT_FALSE(w.top_interval("Etive").has_value());
    ASSERT_TRUE(w.set_default_bore("ST1").has_value());
    auto etive = w.top_interval("etive");
    ASSERT_TRUE(etive.has_value());
    // As the default, ST1 answers now. It has no trajectory, no log and no deeper top, so the zone
    // exists but its base is unknown.
    EXPECT_TRUE(std::isnan(etive->base_md));
}

}  // namespace
}  // namespace vz
