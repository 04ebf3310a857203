/*
 * Exercises a set of 3D points with named value columns, plus the free functions that recognise
 * topology columns by their names. Sets are built from coordinates, changed through set_attr,
 * queried for statistics or the nearest point, and gridded onto a lattice by to_surface, whose
 * values must equal a direct gridding::grid call. The history list ties these steps together:
 * from_coords starts it, set_attr appends to it and to_surface carries it into the surface.
 * Failures come back as values with a kind and an exact message, so rewording a message breaks
 * these tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/grid_geometry.hpp"
#include "core/gridding.hpp"
#include "core/points.hpp"
#include "core/surface.hpp"
#include "foundation/error.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using P = std::array<double, 3>;

TEST(PointSet, FromCoordsKeepsPointsAsGiven) {
    const PointSet empty = PointSet::from_coords({});
    EXPECT_TRUE(empty.points.empty());
    EXPECT_TRUE(empty.attr_names().empty());
    EXPECT_EQ(empty.history.entries(), std::vector<std::string>{"points.from_coords"});

    const PointSet s = PointSet::from_coords({{1, 2, 3}, {kNaN, 5, kInf}});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.points[0], (P{1, 2, 3}));
    // NaN compares unequal even to itself, so this point is checked by component instead of as a
    // whole array like the one above.
    EXPECT_TRUE(std::isnan(s.points[1][0]));
    EXPECT_EQ(s.points[1][2], kInf);
}

TEST(PointSet, ColumnLengthsAreChecked) {
    const std::vector<P> four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::size_t>> columns;
        const char* message;  // nullptr: success
    };
    // In the third row both b and phi have the wrong length, and the error must name b, which
    // precedes phi in the given order and by name alike.
    const Case cases[] = {
        {"all match", {{"a", 4}, {"phi", 4}}, nullptr},
        {"one short", {{"a", 4}, {"phi", 3}}, "parse error: point attribute 'phi' has 3 rows, expected 4"},
        {"first bad named", {{"b", 5}, {"a", 4}, {"phi", 3}}, "parse error: point attribute 'b' has 5 rows, expected 4"},
        {"empty column", {{"z2", 0}}, "parse error: point attribute 'z2' has 0 rows, expected 4"},
    };
    for (const Case& c : cases) {
        AttributeColumns cols;
        // The value 1.5 is arbitrary: the length of a column is what decides between success and
        // failure here.
        for (const auto& [name, n] : c.columns) cols[name] = std::vector<double>(n, 1.5);
        auto r = PointSet::from_columns(four, cols);
        if (!c.message) {
            ASSERT_TRUE(r.has_value()) << c.what;
            // Unlike from_coords, building from columns records no history entry.
            EXPECT_TRUE(r->history.empty());
            EXPECT_EQ(r->attr_names(), (std::vector<std::string>{"a", "phi"}));
        } else {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
            EXPECT_EQ(r.error().display(), c.message) << c.what;
        }
    }
}

TEST(PointSet, SetAttrKeepsOrderAndHistory) {
    PointSet s = PointSet::from_coords({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}});
    ASSERT_TRUE(s.set_attr("phi", {0.1, 0.2, 0.3}).has_value());
    ASSERT_TRUE(s.set_attr("sw", {1, 1, 1}).has_value());
    // Setting phi again replaces its values but keeps its place before sw in the names, while the
    // history still gains a second phi entry.
    ASSERT_TRUE(s.set_attr("phi", {0.4, 0.5, 0.6}).has_value());
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"phi", "sw"}));
    EXPECT_EQ(std::vector<double>(s.attr("phi")->begin(), s.attr("phi")->end()), (std::vector<double>{0.4, 0.5, 0.6}));
    EXPECT_EQ(s.history.entries(), (std::vector<std::string>{"points.from_coords", "points.set_attr(name=phi)",
                                                             "points.set_attr(name=sw)", "points.set_attr(name=phi)"}));

    const PointSet before = s;
    // Two values for three points must fail as a whole. The name differs from the existing phi by
    // case alone, so the lookup below also shows that phi does not answer for PHI.
    auto bad = s.set_attr("PHI", {1, 2});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), ErrorKind::Parse);
    EXPECT_EQ(bad.error().display(), "parse error: point attribute 'PHI' has 2 rows, expected 3");
    EXPECT_TRUE(s == before);  // columns, values and history untouched
    EXPECT_FALSE(s.attr("PHI").has_value());  // names match exactly
}

TEST(PointSet, Statistics) {
    PointSet s = PointSet::from_coords({{0, 0, 4}, {1, 0, kNaN}, {2, 0, 2}});
    ASSERT_TRUE(s.set_attr("nan", {kNaN, kNaN, kNaN}).has_value());
    ASSERT_TRUE(s.set_attr("v", {1, 2, 6}).has_value());
    // A column holding nothing but NaN still yields statistics, with a count of 0; an absent
    // column yields no statistics at all.
    EXPECT_EQ(s.stats("nan")->count, 0u);
    EXPECT_EQ(s.stats("v")->count, 3u);
    EXPECT_EQ(s.stats("v")->mean, 3.0);
    EXPECT_FALSE(s.stats("missing").has_value());
    // The z values are 4, NaN and 2. The NaN is skipped, which leaves a count of 2 with minimum 2
    // and maximum 4.
    const Stats z = s.z_stats();
    EXPECT_EQ(z.count, 2u);
    EXPECT_EQ(z.min, 2.0);
    EXPECT_EQ(z.max, 4.0);
}

TEST(PointSet, NearestInThePlane) {
    // Indices 1 and 5 have a non-finite x or y and must not be returned for any query below. Index
    // 2 has a huge z yet wins at the origin, since distance is measured in x and y.
    const PointSet s = PointSet::from_coords(
        {{10, 10, -100}, {kNaN, 0, 0}, {0, 0, 1e9}, {3, 4, 0}, {-3, -4, 0}, {0, kInf, 0}, {0, 0, 5}});
    struct Case {
        double x, y;
        std::optional<std::size_t> expected;
    };
    // Squared distances for the query (0, 5.5): to (3, 4) it is 9 + 2.25 = 11.25, to the origin
    // 30.25 and to (-3, -4) 99.25, so index 3 wins.
    const Case cases[] = {
        {0, 0, 2},        // exact hit; the duplicate at index 6 comes later
        {9, 9, 0},        // z plays no part
        {0.1, 0.1, 2},    // near the duplicates
        {0, 5.5, 3},      // (3, 4) and (-3, -4) are both 5 from the origin; here (3, 4) is nearer
        {0, 0.0001, 2},   //
        {kNaN, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(s.nearest(c.x, c.y), c.expected) << c.x << "," << c.y;
    EXPECT_FALSE(PointSet::from_coords({}).nearest(0, 0).has_value());
    EXPECT_EQ(PointSet::from_coords({{5, 5, 5}}).nearest(-1e9, 1e9), 0u);
    // Equal distance: the lowest index.
    EXPECT_EQ(PointSet::from_coords({{5, 0, 0}, {-5, 0, 0}}).nearest(0, 0), 0u);
    // The same pair in swapped order still gives index 0, so the tie is settled by position in the
    // list and not by the sign of x.
    EXPECT_EQ(PointSet::from_coords({{-5, 0, 0}, {5, 0, 0}}).nearest(0, 0), 0u);
}

TEST(PointSet, ToSurfaceGridsZWithHistory) {
    const GridGeometry g{0, 0, 1, 1, 3, 2, 0, false};
    // The samples sit on nodes (0, 0), (2, 1) and (1, 0) of the 3 by 2 lattice, which is why node
    // (1, 0) can be compared with exactly 3.0 further down.
    PointSet s = PointSet::from_coords({{0, 0, 1}, {2, 1, 5}, {1, 0, 3}});
    ASSERT_TRUE(s.set_attr("a", {7, 7, 7}).has_value());
    const struct {
        GriddingMethod m;
        const char* entry;
    } cases[] = {{GriddingMethod::Nearest, "points.to_surface(method=Nearest)"},
                 {GriddingMethod::InverseDistance, "points.to_surface(method=InverseDistance)"},
                 {GriddingMethod::MinimumCurvature, "points.to_surface(method=MinimumCurvature)"}};
    for (const auto& c : cases) {
        auto surf = s.to_surface(g, c.m);
        ASSERT_TRUE(surf.has_value());
        EXPECT_EQ(surf->geom, g);
        // The surface must hold just what the gridding function returns for the same points;
        // to_surface adds the geometry and history around it and leaves the point column a behind.
        EXPECT_EQ(surf->values, *gridding::grid(s.points, g, c.m));
        EXPECT_TRUE(surf->attributes.empty());
        EXPECT_FALSE(surf->primary_metadata.has_value());
        EXPECT_EQ(surf->history.entries(),
                  (std::vector<std::string>{"points.from_coords", "points.set_attr(name=a)", c.entry}));
        EXPECT_EQ(surf->values(1, 0), 3.0);  // every kernel keeps a sample sitting on a node
    }
    // Having no points is an error for all three methods, with one shared message that does not
    // name the method.
    const PointSet empty = PointSet::from_coords({});
    for (const auto& c : cases) {
        auto r = empty.to_surface(g, c.m);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Tools);
        EXPECT_EQ(r.error().display(), "empty input: grid: no points to grid");
    }
}

// Nearest and inverse-distance gridding give every node a value however far
// the points lie; points in other coordinates than the lattice (a CRS
// mix-up) make a flat map, which is told. The lattice's extent follows its
// rotation, and a point on its outer nodes' line is within it.
TEST(PointSet, ToSurfaceTellsWhenNoPointLiesOnTheLattice) {
    // Eleven nodes at spacing 1 span 0 to 10, the extent quoted in the expected notes.
    const GridGeometry origin{0, 0, 1, 1, 11, 11, 0, false};
    const GridGeometry turned{0, 0, 1, 1, 11, 11, 45, false};  // a diamond in its box
    const std::vector<std::array<double, 3>> far{{1e6, 1e6, 1}, {1e6 + 1, 1e6, 2}, {1e6, 1e6 + 2, 3}};
    const std::string far_note =
        "gridding: none of the 3 samples lies within the lattice (x 0 to 10, y 0 to 10); they lie at x 1000000 to "
        "1000001, y 1000000 to 1000002, so every node takes its value from outside the lattice: are the samples and "
        "the lattice in the same coordinates and unit?";
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> points;
        GridGeometry geom;
        GriddingMethod method;
        std::string note;  // empty: none; "*": one, its extents as the transform rounds them
        std::string left_out = {};  // the note of points left out, which comes first
    };
    // Turned by 45 degrees, the lattice has corners near (0, 0), (7.07, 7.07), (0, 14.14) and
    // (-7.07, 7.07). The point (6, 0.5) is inside the box around them, but along the lattice's own
    // axes it lies at about (4.6, -3.9), hence outside; (0, 7) lies at about (4.95, 4.95), hence
    // inside.
    const Case cases[] = {
        {"far, nearest", far, origin, GriddingMethod::Nearest, "nearest " + far_note},
        {"far, inverse distance", far, origin, GriddingMethod::InverseDistance, "inverse-distance " + far_note},
        {"one inside", {far[0], {5, 5, 9}}, origin, GriddingMethod::Nearest, ""},
        {"on the last column", {{10, 3, 1}}, origin, GriddingMethod::InverseDistance, ""},
        {"just past it", {{10.001, 3, 1}}, origin, GriddingMethod::Nearest,
         "nearest gridding: none of the 1 samples lies within the lattice (x 0 to 10, y 0 to 10); they lie at x "
         "10.001 to 10.001, y 3 to 3, so every node takes its value from outside the lattice: are the samples and the "
         "lattice in the same coordinates and unit?"},
        {"in the box of a turned lattice, not in it", {{6, 0.5, 1}}, turned, GriddingMethod::Nearest, "*"},
        {"inside a turned lattice", {{0, 7, 1}}, turned, GriddingMethod::Nearest, ""},
        {"points without coordinates are not counted", {{kNaN, 1, 1}, {20, 20, 1}}, origin, GriddingMethod::Nearest,
         "nearest gridding: none of the 1 samples lies within the lattice (x 0 to 10, y 0 to 10); they lie at x 20 "
         "to 20, y 20 to 20, so every node takes its value from outside the lattice: are the samples and the lattice "
         "in the same coordinates and unit?",
         "nearest gridding: 1 of 2 samples was left out for a non-finite x or y"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        auto surface = PointSet::from_coords(c.points).to_surface(c.geom, c.method, &warnings);
        // Points off the lattice are a warning and not an error, so a surface is required in each
        // case.
        ASSERT_TRUE(surface) << c.name << ": " << surface.error().display();
        if (!c.left_out.empty()) {
            ASSERT_FALSE(warnings.empty()) << c.name;
            EXPECT_EQ(warnings[0], c.left_out) << c.name;
            // Removing the left-out note lets the comparison below deal with the extents note
            // alone.
            warnings.erase(warnings.begin());
        }
        if (c.note == "*") {
            // The rotated case checks the start of the text, because its extents carry rounding
            // from the rotation.
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            EXPECT_TRUE(warnings[0].starts_with("nearest gridding: none of the 1 samples lies within")) << warnings[0];
        } else {
            EXPECT_EQ(warnings, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note})
                << c.name;
        }
    }
    // Minimum curvature gets no such note, even for the same far points.
    EXPECT_EQ(gridding::outside_lattice_note(far, origin, GriddingMethod::MinimumCurvature), std::nullopt);
}

TEST(NormalizeAttrName, TrimsLowersAndUnderscores) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" Column ", "column"},   {"COL", "col"},           {"Grid-Row", "grid_row"}, {"row-", "row_"},
        {"a\tb", "a\tb"},         {"\u00a0Row\u2003", "row"}, {"Äbc", "Äbc"},         {"two words", "two_words"},
        {"\t\n ROW \r", "row"},   {"", ""},
    };
    // Trimming also covers the no-break space and the em space, yet a tab between letters stays.
    // Inner spaces and hyphens become underscores, and lowering leaves the non-ASCII Ä alone.
    for (const auto& c : cases) EXPECT_EQ(points::normalize_attr_name(c.in), c.out) << c.in;
}

TEST(NormalizeAttrName, OnlyColumnColAndRowAreTopology) {
    const struct {
        std::vector<std::string> names;
        std::optional<std::string> column, row;
    } cases[] = {
        {{"x", " Column ", "COL", "Row"}, " Column ", "Row"},
        {{"grid_column", "i", "j", "grid-row"}, std::nullopt, std::nullopt},
        {{"ROW", "row", "col"}, "col", "ROW"},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        AttributeColumns cols;
        // Empty columns are enough, since the lookup goes by name.
        for (const auto& n : c.names) cols[n] = {};
        EXPECT_EQ(points::column_attr_name(cols), c.column);
        EXPECT_EQ(points::row_attr_name(cols), c.row);
    }
}

}  // namespace
}  // namespace vz
