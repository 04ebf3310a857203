/*
 * Tests the in-memory project: named wells, surfaces of three kinds, point sets, polygon sets,
 * model sections and assets, with the tags and the save order that go with them. Small builders
 * make the elements, and most tests put them straight into the project's maps, filling
 * surface_order by hand where it matters, before they call the operation under test. Tables of
 * cases then compare the exact error and check that a refused call left the project as it was.
 * Insertion order is part of what is checked, since renames, replacements and deletions must
 * change it in a defined way.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/surface_convert.hpp"
#include "manager/geodata.hpp"

namespace vz {
namespace {

// Marks an absent node when it stands in both the x and the y coordinate grid of a structured
// shell.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Names = std::vector<std::string>;

template <class V>
Names keys(const OrderedMap<std::string, V>& map) {
    // The keys come out in the map's own iteration order and are not sorted, so comparing the list
    // checks positions as well as membership.
    Names out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

// The common lattice has 3 columns and 2 rows, so a matching value grid is Grid2(3, 2) and its
// last node is (2, 1). It is neither rotated nor flipped.
const GridGeometry kGeom{100, 200, 10, 20, 3, 2, 0, false};

Surface regular(const GridGeometry& g = kGeom, double fill = 1.0) {
    // The result is dereferenced unchecked, so the builder may only be given a lattice that
    // Surface::make accepts. Sizing the grid from g keeps values and lattice in step.
    return *Surface::make(g, Grid2(g.ncol, g.nrow, fill));
}

/// The structured surface on every node of a lattice.
StructuredMeshSurface structured(const GridGeometry& g = kGeom, double fill = 1.0) {
    auto shell = StructuredShell::from_grid_geometry(g);
    // The shell is moved behind a shared pointer to const, so surfaces can share one shell without
    // being able to change it.
    return *StructuredMeshSurface::from_shell(std::make_shared<const StructuredShell>(std::move(*shell)),
                                              Grid2(g.ncol, g.nrow, fill));
}

/// The triangulated surface on the lossless triangulation of a lattice.
TriSurface triangulated(const GridGeometry& g = kGeom, double fill = 1.0) {
    auto mesh = MeshShell::from_grid_geometry(g);
    // The count has to be read before the next statement moves the mesh away. The surface needs
    // one value per node.
    const std::size_t n = mesh->node_count();
    return *TriSurface::from_shell(std::make_shared<const MeshShell>(std::move(*mesh)), std::vector<double>(n, fill));
}

/// The outcome of a call without its value.
template <class T>
Result<void> status(const Result<T>& r) {
    // Dropping the value gives calls with different value types the same return type, so a single
    // variable or callback signature can hold the outcome of the add and replace calls for
    // different element kinds.
    if (!r) return fail(r.error());
    return {};
}

PointSet points() { return PointSet::from_coords({{1, 2, 3}}); }

GeoData project() { return GeoData::make(LengthUnit::Metres); }

// ---- the model -----------------------------------------------------------------

TEST(GeoData, NewProjectIsEmpty) {
    // Feet is used here, where the project() helper uses metres, so the check shows that the unit
    // passed in is the one kept.
    const GeoData p = GeoData::make(LengthUnit::Feet);
    EXPECT_EQ(p.unit, LengthUnit::Feet);
    EXPECT_STREQ(length_unit_symbol(p.unit), "ft");
    EXPECT_TRUE(p.wells.empty() && p.surfaces.empty() && p.structured_surfaces.empty() && p.tri_surfaces.empty());
    EXPECT_TRUE(p.point_sets.empty() && p.polygon_sets.empty() && p.model_sections.empty() && p.assets.empty());
    EXPECT_TRUE(p.tags.empty() && p.strat_hints.empty() && p.strat_order.empty() && p.element_tags.empty());
    // The chain of || is true as soon as one of these optional fields holds something, so one
    // EXPECT_FALSE covers them together.
    EXPECT_FALSE(p.display_name || p.crs || p.owner || p.created || p.curve_aliases);
}

TEST(GeoData, TitleAndCrsRules) {
    struct Case {
        std::optional<std::string> value;
        bool ok;
    };
    // Null clears the field, but an empty string is refused. Only the edges matter: the two blanks
    // inside "a  b" stay, while a leading no-break space, the bytes C2 A0, counts as white space
    // and is refused.
    const Case cases[] = {
        {"North Sea", true},   {std::nullopt, true},    {" North", false}, {"North ", false},
        {"", false},           {"\xC2\xA0x", false},    {"a  b", true},
    };
    // Display name and CRS follow the same rule and differ only in the label inside the error
    // text, so one loop drives both setters.
    for (const char* label : {"display name", "CRS"}) {
        for (const auto& c : cases) {
            GeoData p = project();
            auto set = [&](std::optional<std::string> v) {
                return std::string(label) == "CRS" ? p.set_crs(std::move(v)) : p.set_display_name(std::move(v));
            };
            // A reference to the field that the chosen setter writes, so the checks below read the
            // project's state after the call.
            auto& field = std::string(label) == "CRS" ? p.crs : p.display_name;
            // A known earlier value is stored first. Without it, neither the clearing by null nor
            // the survival of the old value after a refusal could be seen.
            ASSERT_TRUE(set("old"));
            auto r = set(c.value);
            EXPECT_EQ(r.has_value(), c.ok) << label << " " << c.value.value_or("<none>");
            if (c.ok) {
                EXPECT_EQ(field, c.value);
            } else {
                EXPECT_EQ(r.error(),
                          Error::parse(fmt::format("project {} must be null or a non-empty, trimmed string", label)));
                EXPECT_EQ(field, "old");
            }
        }
    }
    GeoData p = project();
    // Owner and tags are stored as given: outer blanks, empty strings and duplicates stay.
    p.set_owner(" anyone ");
    p.set_tags({"b", "", "b"});
    EXPECT_EQ(p.owner, " anyone ");
    EXPECT_EQ(p.tags, (Names{"b", "", "b"}));
}

TEST(GeoData, ElementTagsBelongToNames) {
    GeoData p = project();
    p.set_element_tags("x", {"t1"});
    // An empty list still creates an entry, so y shows up among the keys below.
    p.set_element_tags("y", {});
    p.set_element_tags("x", {"t2", "t3"});  // in place
    EXPECT_EQ(keys(p.element_tags), (Names{"x", "y"}));
    EXPECT_EQ(p.element_tags.at("x"), (Names{"t2", "t3"}));
    EXPECT_EQ(p.element_tags.at("y"), Names{});

    // Restoring differs from setting in one point: an empty list creates no entry, so z never
    // appears. A non-empty list replaces what is there, as y shows.
    project::restore_element_tags(p, "z", {});
    project::restore_element_tags(p, "y", {"r"});
    EXPECT_EQ(keys(p.element_tags), (Names{"x", "y"}));
    EXPECT_EQ(p.element_tags.at("y"), Names{"r"});
}

TEST(GeoData, Lookups) {
    GeoData p = project();
    for (const char* id : {"a", "b"}) p.wells.insert({id, Well::make(id, 0, 0, 0)});
    // The answer follows the order asked for, skips the unknown x and repeats b, so four names
    // give three wells.
    const std::vector<std::string> asked{"b", "x", "a", "b"};
    const auto found = p.wells_by_name(asked);
    ASSERT_EQ(found.size(), 3u);
    // Pointers are compared here, not values: the lookup must hand out the stored wells themselves
    // and not copies.
    EXPECT_EQ(found[0], p.find_well("b"));
    EXPECT_EQ(found[1], p.find_well("a"));
    EXPECT_EQ(found[2], p.find_well("b"));
    EXPECT_EQ(p.find_well("A"), nullptr);  // exact match

    p.structured_surfaces.insert({"s", structured()});
    p.tri_surfaces.insert({"t", triangulated()});
    p.surfaces.insert({"r", regular()});
    // The three kinds live in separate maps, and surface_kind looks through them to tell which one
    // holds a name. find_surface knows the regular map only, so it returns null for s below
    // although a surface of that name exists.
    EXPECT_EQ(p.surface_kind("r"), SurfaceKind::Regular);
    EXPECT_EQ(p.surface_kind("s"), SurfaceKind::Structured);
    EXPECT_EQ(p.surface_kind("t"), SurfaceKind::Triangulated);
    EXPECT_EQ(p.surface_kind("u"), std::nullopt);
    EXPECT_EQ(p.find_surface("s"), nullptr);
    EXPECT_NE(p.find_structured_surface("s"), nullptr);
    EXPECT_TRUE(p.name_in_use("t"));
    EXPECT_FALSE(p.name_in_use("u"));
}

// ---- renames ---------------------------------------------------------------------

TEST(Rename, WellsPointsPolygons) {
    enum Kind { WellK, PointsK, PolygonsK };
    struct Case {
        Kind kind;
        const char* from;
        const char* to;
        std::optional<Error> error;
        Names order;
    };
    // The rows fix the order of the checks. Equal names succeed at once, even for the missing zz;
    // next a taken destination is refused, so zz to b complains about b; only then is a missing
    // source reported, as for zz to y. A successful rename puts the element at the end of its map:
    // a, b, c with a renamed to d becomes b, c, d. Names are case-sensitive, so A is free beside
    // a.
    const Case cases[] = {
        {WellK, "a", "a", std::nullopt, {"a", "b", "c"}},
        {WellK, "zz", "zz", std::nullopt, {"a", "b", "c"}},
        {WellK, "a", "b", Error::parse("rename_well: destination 'b' already exists"), {"a", "b", "c"}},
        {WellK, "zz", "b", Error::parse("rename_well: destination 'b' already exists"), {"a", "b", "c"}},
        {WellK, "zz", "y", Error::not_found("well 'zz'"), {"a", "b", "c"}},
        {WellK, "a", "d", std::nullopt, {"b", "c", "d"}},
        {PointsK, "a", "b", Error::parse("rename_point set: destination 'b' already exists"), {"a", "b", "c"}},
        {PointsK, "q", "y", Error::not_found("point set 'q'"), {"a", "b", "c"}},
        {PointsK, "b", "A", std::nullopt, {"a", "c", "A"}},
        {PolygonsK, "c", "a", Error::parse("rename_polygon set: destination 'a' already exists"), {"a", "b", "c"}},
        {PolygonsK, "q", "y", Error::not_found("polygon set 'q'"), {"a", "b", "c"}},
        {PolygonsK, "a", "z", std::nullopt, {"b", "c", "z"}},
    };
    for (const auto& c : cases) {
        GeoData p = project();
        for (const char* n : {"a", "b", "c"}) {
            // The same three names are stored in the three kinds, so a rename that touched the
            // wrong map would show up in the checks of the other kinds below.
            p.wells.insert({n, Well::make(n, 0, 0, 0)});
            p.point_sets.insert({n, points()});
            p.polygon_sets.insert({n, PolygonSet{}});
        }
        // The three rename methods share a result type, which lets one row type drive them all.
        Result<void> r = c.kind == WellK     ? p.rename_well(c.from, c.to)
                         : c.kind == PointsK ? p.rename_points(c.from, c.to)
                                             : p.rename_polygons(c.from, c.to);
        const std::string what = std::string(c.from) + "->" + c.to;
        if (c.error) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error(), *c.error) << what;
        } else {
            EXPECT_TRUE(r) << what;
        }
        const Names order = c.kind == WellK     ? keys(p.wells)
                            : c.kind == PointsK ? keys(p.point_sets)
                                                : keys(p.polygon_sets);
        EXPECT_EQ(order, c.order) << what;
        // The other kinds never move.
        if (c.kind != WellK) {
            EXPECT_EQ(keys(p.wells), (Names{"a", "b", "c"})) << what;
        }
        if (c.kind != PointsK) {
            EXPECT_EQ(keys(p.point_sets), (Names{"a", "b", "c"})) << what;
        }
        // A stored well's own name is its key.
        for (const auto& [id, w] : p.wells) EXPECT_EQ(w.name, id) << what;
    }
}

TEST(Rename, Surfaces) {
    auto make = [] {
        GeoData p = project();
        // Elements go straight into the maps here, which leaves surface_order alone, so it has to
        // be filled by hand to match.
        p.surfaces.insert({"r", regular()});
        p.structured_surfaces.insert({"s", structured()});
        p.tri_surfaces.insert({"t", triangulated()});
        p.surfaces.insert({"r2", regular()});
        p.surface_order = {"r", "s", "t", "r2"};
        return p;
    };
    struct Case {
        const char* from;
        const char* to;
        std::optional<Error> error;
        Names order;
    };
    // A destination is taken if a surface of another kind bears it, as in the first row, where the
    // structured s may not become r. In surface_order the new name takes the old one's place: r to
    // x gives x, s, t, r2.
    const Case cases[] = {
        {"s", "r", Error::parse("rename_surface: destination 'r' already exists"), {"r", "s", "t", "r2"}},
        {"zz", "t", Error::parse("rename_surface: destination 't' already exists"), {"r", "s", "t", "r2"}},
        {"zz", "y", Error::not_found("surface 'zz'"), {"r", "s", "t", "r2"}},
        {"t", "t", std::nullopt, {"r", "s", "t", "r2"}},
        {"r", "x", std::nullopt, {"x", "s", "t", "r2"}},
        {"s", "y", std::nullopt, {"r", "y", "t", "r2"}},
    };
    for (const auto& c : cases) {
        GeoData p = make();
        auto r = p.rename_surface(c.from, c.to);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r);
        }
        EXPECT_EQ(p.surface_order, c.order) << c.from;
    }
    // The renamed surface goes to the end of its own map, kind unchanged.
    GeoData p = make();
    ASSERT_TRUE(p.rename_surface("r", "x"));
    // Position differs between the two containers: surface_order keeps x in first place, while in
    // the surfaces map x now follows r2.
    EXPECT_EQ(keys(p.surfaces), (Names{"r2", "x"}));
    ASSERT_TRUE(p.rename_surface("s", "y"));
    EXPECT_EQ(p.surface_kind("y"), SurfaceKind::Structured);
}

TEST(Rename, TagsFollowTheName) {
    GeoData p = project();
    p.wells.insert({"a", Well::make("a", 0, 0, 0)});
    p.wells.insert({"b", Well::make("b", 0, 0, 0)});
    p.point_sets.insert({"p", points()});
    p.set_element_tags("a", {"ta"});
    // Tags are keyed by name alone, so c and q can have entries although no element bears these
    // names yet.
    p.set_element_tags("c", {"tc"});
    p.set_element_tags("q", {"tq"});

    // The tags of a go to c, replacing c's entry in place.
    ASSERT_TRUE(p.rename_well("a", "c"));
    EXPECT_EQ(keys(p.element_tags), (Names{"c", "q"}));
    EXPECT_EQ(p.element_tags.at("c"), Names{"ta"});
    // b has no tags: an entry already stored under the new name stays.
    ASSERT_TRUE(p.rename_well("b", "q"));
    EXPECT_EQ(p.element_tags.at("q"), Names{"tq"});
    // A failed rename moves no tags.
    EXPECT_FALSE(p.rename_points("p", "p2") && p.rename_points("missing", "x"));
    EXPECT_EQ(keys(p.element_tags), (Names{"c", "q"}));

    // Namesakes of two kinds share one list; renaming one of them leaves the
    // other with its tags and gives the renamed element a copy.
    GeoData n = project();
    n.wells.insert({"x", Well::make("x", 0, 0, 0)});
    n.point_sets.insert({"x", points()});
    n.set_element_tags("x", {"shared"});
    ASSERT_TRUE(n.rename_points("x", "y"));
    EXPECT_EQ(n.element_tags.at("x"), Names{"shared"});
    EXPECT_EQ(n.element_tags.at("y"), Names{"shared"});
    // Once no element bears the old name, a rename moves the list.
    ASSERT_TRUE(n.rename_well("x", "z"));
    // x stood before y, yet z comes after it: the moved entry is taken out and added at the end,
    // not renamed in place.
    EXPECT_EQ(keys(n.element_tags), (Names{"y", "z"}));
}

// ---- deletions -------------------------------------------------------------------

TEST(Delete, ElementsAndTheirTags) {
    GeoData p = project();
    for (const char* n : {"a", "b", "c"}) p.wells.insert({n, Well::make(n, 0, 0, 0)});
    // b is now both a well and a point set, with a single tag list for the two.
    p.point_sets.insert({"b", points()});
    p.surfaces.insert({"s", regular()});
    p.tri_surfaces.insert({"t", triangulated()});
    p.surface_order = {"s", "t"};
    // ghost gets tags but is no element, which lets the test tell a deletion that found something
    // from one that merely knows the name.
    for (const char* n : {"a", "b", "s", "t", "ghost"}) p.set_element_tags(n, {std::string("tag-") + n});

    // A delete that finds no element of its kind returns false and leaves the tags alone. a is a
    // well, so deleting points, polygons or a surface called a must not remove its tags; the five
    // entries remain.
    EXPECT_FALSE(p.delete_well("ghost"));
    EXPECT_FALSE(p.delete_points("a"));
    EXPECT_FALSE(p.delete_polygons("a"));
    EXPECT_FALSE(p.delete_surface("a"));
    EXPECT_EQ(p.element_tags.size(), 5u);

    EXPECT_TRUE(p.delete_well("a"));
    EXPECT_EQ(keys(p.wells), (Names{"b", "c"}));
    EXPECT_FALSE(p.element_tags.contains("a"));

    // The point set b still bears the name: the shared tags stay until the
    // last element of that name goes.
    EXPECT_TRUE(p.delete_well("b"));
    EXPECT_EQ(p.element_tags.at("b"), Names{"tag-b"});
    EXPECT_TRUE(p.delete_points("b"));
    EXPECT_FALSE(p.element_tags.contains("b"));

    // Deleting a surface has to reach three places: the map of its kind, surface_order and the
    // tags. A stale name in surface_order would otherwise outlive its surface.
    EXPECT_TRUE(p.delete_surface("t"));
    EXPECT_EQ(p.surface_order, Names{"s"});
    EXPECT_TRUE(p.tri_surfaces.empty());
    EXPECT_FALSE(p.element_tags.contains("t"));
    EXPECT_FALSE(p.delete_surface("t"));
    // s still exists and ghost was never an element, so no deletion above had a reason to drop
    // either entry.
    EXPECT_EQ(keys(p.element_tags), (Names{"s", "ghost"}));
}

// ---- computed elements ---------------------------------------------------------------

TEST(Add, RefusesNamesAnyElementBears) {
    auto make = [] {
        GeoData p = project();
        p.surfaces.insert({"r", regular()});
        p.structured_surfaces.insert({"s", structured()});
        p.tri_surfaces.insert({"t", triangulated()});
        p.surface_order = {"r", "s", "t"};
        p.point_sets.insert({"pts", points()});
        p.polygon_sets.insert({"pol", PolygonSet::from_grid_geometry(kGeom)});
        p.wells.insert({"w", Well::make("w", 0, 0, 0)});
        // One element of each kind that a name can collide with, under distinct names, so a
        // refusal can say which kind holds the name.
        p.put_model_section("m", {}, 1, {});
        return p;
    };
    // The text for a name held by any surface. It starts with add_surface whichever of the three
    // surface methods was called, as the structured and triangulated rows show.
    const auto taken = [](const char* n) {
        return Error::parse(fmt::format(
            "add_surface: surface '{}' already exists; replace_surface writes a changed surface back under it", n));
    };
    // The text for a name held by an element of a different sort: the called operation, the name
    // and the kind of the holder.
    const auto other = [](const char* op, const char* n, const char* holder) {
        return Error::parse(
            fmt::format("{}: name '{}' is already used by a {}; a project file holds one element per name", op, n,
                        holder));
    };
    enum class Add { Regular, Structured, Triangulated, Points, Polygons };
    // A surface name is refused whatever kind of surface is added; a name of
    // another kind is refused too, since save writes one section per name.
    struct Case {
        Add add;
        const char* name;
        std::optional<Error> error;
    };
    // The hint in the message depends on who holds the name. Adding points as pts is told how to
    // free the name, while adding points as s is only told that a structured mesh surface has it.
    // An empty name is accepted when it is free, as the triangulated row shows.
    const Case cases[] = {
        {Add::Regular, "r", taken("r")},
        {Add::Regular, "t", taken("t")},
        {Add::Structured, "r", taken("r")},
        {Add::Triangulated, "s", taken("s")},
        {Add::Regular, "pts", other("add_surface", "pts", "point set")},
        {Add::Triangulated, "w", other("add_surface", "w", "well")},
        {Add::Structured, "m", other("add_surface", "m", "model section")},
        {Add::Points, "pts",
         Error::parse("add_points: point set 'pts' already exists; delete_points or rename_points frees the name")},
        {Add::Points, "s", other("add_points", "s", "structured mesh surface")},
        {Add::Polygons, "pol",
         Error::parse(
             "add_polygons: polygon set 'pol' already exists; delete_polygons or rename_polygons frees the name")},
        {Add::Polygons, "pts", other("add_polygons", "pts", "point set")},
        {Add::Regular, "new", std::nullopt},
        {Add::Structured, "new", std::nullopt},
        {Add::Triangulated, "", std::nullopt},
        {Add::Points, "new", std::nullopt},
        {Add::Polygons, "new", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh project per row, so a successful add cannot take the name new from the rows
        // after it.
        GeoData p = make();
        Result<void> r;
        switch (c.add) {
            // The values given here differ from the stored ones, 7.0 against 1.0 and point (9, 9,
            // 9) against (1, 2, 3), so an overwrite by a refused call could be seen.
            case Add::Regular: r = status(p.add_surface(c.name, regular(kGeom, 7.0))); break;
            case Add::Structured: r = status(p.add_structured_surface(c.name, structured(kGeom, 7.0))); break;
            case Add::Triangulated: r = status(p.add_tri_surface(c.name, triangulated(kGeom, 7.0))); break;
            case Add::Points: r = status(p.add_points(c.name, PointSet::from_coords({{9, 9, 9}}))); break;
            case Add::Polygons: r = status(p.add_polygons(c.name, PolygonSet::from_rings({}))); break;
        }
        const bool surface = c.add == Add::Regular || c.add == Add::Structured || c.add == Add::Triangulated;
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error);
            // Nothing moved: the stored elements and the save order are as before.
            EXPECT_EQ(p.surface_order, (Names{"r", "s", "t"}));
            EXPECT_EQ(p.find_surface("r")->values.values()[0], 1.0);
            EXPECT_EQ(p.find_point_set("pts")->points, points().points);
            // The stored set has one polygon, made from the lattice, while the offered one is
            // built from no rings, so a count of 1 shows that the old set is still there.
            EXPECT_EQ(p.find_polygon_set("pol")->polygons.size(), 1u);
            continue;
        }
        ASSERT_TRUE(r) << c.name;
        if (surface) {
            // Adding a surface also appends its name to surface_order, whatever its kind. Point
            // and polygon sets have no place in that list, which the other branch checks.
            EXPECT_EQ(p.surface_order, (Names{"r", "s", "t", c.name}));
            const SurfaceKind kind = c.add == Add::Regular      ? SurfaceKind::Regular
                                     : c.add == Add::Structured ? SurfaceKind::Structured
                                                                : SurfaceKind::Triangulated;
            EXPECT_EQ(p.surface_kind(c.name), kind) << c.name;
        } else {
            EXPECT_EQ(p.surface_order, (Names{"r", "s", "t"}));
            EXPECT_TRUE(c.add == Add::Points ? p.point_sets.contains(c.name) : p.polygon_sets.contains(c.name));
        }
    }
}

TEST(Add, StoredValueIsTheGivenOneWithItsHistoryAndTags) {
    GeoData p = project();
    // Tags set before the element exists wait under its name; adding the surface must neither
    // clear nor replace them.
    p.set_element_tags("depth", {"export"});
    Surface value = regular(kGeom, 3.5);
    value.history.push("surface.computed");
    const Surface* stored = *p.add_surface("depth", value);
    // The returned pointer is the address of the stored element, so a caller can go on with it
    // without a second lookup.
    EXPECT_EQ(stored, p.find_surface("depth"));
    EXPECT_EQ(stored->values, value.values);
    EXPECT_EQ(stored->history.entries(), value.history.entries());
    EXPECT_EQ(p.element_tags.at("depth"), Names{"export"});
    // Point sets go to the end of their map.
    ASSERT_TRUE(p.add_points("b", points()));
    ASSERT_TRUE(p.add_points("a", points()));
    // b comes before a, which shows insertion order and not sorting.
    EXPECT_EQ(keys(p.point_sets), (Names{"b", "a"}));
}

// ---- replacement -------------------------------------------------------------------

TEST(Replace, GuardComparesGeometryOnly) {
    GridGeometry rotated = kGeom;
    // The smallest of differences must count: lattices are compared exactly, so a rotation of
    // 1e-12 degrees is already a mismatch.
    rotated.rotation_deg = 1e-12;
    GridGeometry flipped = kGeom;
    flipped.yflip = true;

    // A structured shell with one node moved by one unit in the last place.
    auto moved_x = StructuredShell::from_grid_geometry(kGeom)->x();
    moved_x(2, 1) = std::nextafter(moved_x(2, 1), 1e9);
    // The shell still carries kGeom as its lattice although one node has moved. Comparing the
    // lattice alone would find the two equal, so the refusals below depend on the nodes being
    // compared.
    auto nudged = *StructuredShell::make(moved_x, StructuredShell::from_grid_geometry(kGeom)->y(), kGeom,
                                         PolygonSet::from_grid_geometry(kGeom));
    auto nudged_surface =
        *StructuredMeshSurface::from_shell(std::make_shared<const StructuredShell>(std::move(nudged)),
                                           Grid2(kGeom.ncol, kGeom.nrow, 0.0));

    const std::string mismatch = "replace_surface('top'): replacement geometry/topology differs from the stored surface";
    struct Case {
        const char* name;
        // Puts the stored surface in place under the name top, in the map of the kind that the
        // case needs.
        std::function<void(GeoData&)> stored;
        // Makes the replacing call. Callbacks are used because the three replace methods take
        // different surface types; status() brings their results to one type.
        std::function<Result<void>(GeoData&)> replace;
        std::optional<SurfaceKind> kind_after;  // none: the call fails with `mismatch`
    };
    auto store_regular = [](GeoData& p) { p.surfaces.insert({"top", regular()}); };
    auto store_structured = [](GeoData& p) { p.structured_surfaces.insert({"top", structured()}); };
    auto store_tri = [](GeoData& p) { p.tri_surfaces.insert({"top", triangulated()}); };
    // The kind may change as long as nodes and topology stay the same, so a regular surface can
    // give way to its structured or triangulated form and back. Different values are no obstacle.
    // The callbacks that capture by reference use rotated, flipped and nudged_surface, which live
    // as long as this table.
    const Case cases[] = {
        {"values changed", store_regular, [](GeoData& p) { return status(p.replace_surface("top", regular(kGeom, 7))); },
         SurfaceKind::Regular},
        {"rotation differs", store_regular,
         [&](GeoData& p) { return status(p.replace_surface("top", regular(rotated))); }, std::nullopt},
        {"flip differs", store_regular,
         [&](GeoData& p) { return status(p.replace_surface("top", regular(flipped))); }, std::nullopt},
        {"regular by its triangulation", store_regular,
         [](GeoData& p) { return status(p.replace_tri_surface("top", triangulated(kGeom, 5))); },
         SurfaceKind::Triangulated},
        {"regular by its own triangulated conversion", store_regular,
         [](GeoData& p) { return status(p.replace_tri_surface("top", *surface_convert::to_tri_surface(regular()))); },
         SurfaceKind::Triangulated},
        {"regular by its own structured conversion", store_regular,
         [](GeoData& p) {
             // The replacement is converted from a freshly built regular surface, so what matches
             // is equal geometry and not a shell shared with the stored one.
             return status(p.replace_structured_surface("top", *surface_convert::to_structured_mesh(regular())));
         },
         SurfaceKind::Structured},
        {"structured by its triangulated conversion", store_structured,
         [](GeoData& p) { return status(p.replace_tri_surface("top", *surface_convert::to_tri_surface(structured()))); },
         SurfaceKind::Triangulated},
        {"regular by structured on the lattice", store_regular,
         [](GeoData& p) { return status(p.replace_structured_surface("top", structured())); },
         SurfaceKind::Structured},
        {"structured by regular", store_structured,
         [](GeoData& p) { return status(p.replace_surface("top", regular())); }, SurfaceKind::Regular},
        {"structured by a nudged node", store_structured,
         [&](GeoData& p) { return status(p.replace_structured_surface("top", nudged_surface)); },
         std::nullopt},
        {"regular by a nudged node", store_regular,
         [&](GeoData& p) { return status(p.replace_structured_surface("top", nudged_surface)); },
         std::nullopt},
        {"tri by regular", store_tri,
         [](GeoData& p) { return status(p.replace_surface("top", regular(kGeom, 3))); },
         SurfaceKind::Regular},
        {"tri by structured", store_tri,
         [](GeoData& p) { return status(p.replace_structured_surface("top", structured())); },
         SurfaceKind::Structured},
        {"tri by nudged structured", store_tri,
         [&](GeoData& p) { return status(p.replace_structured_surface("top", nudged_surface)); },
         std::nullopt},
        {"tri by another lattice", store_tri,
         [&](GeoData& p) { return status(p.replace_tri_surface("top", triangulated(rotated))); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        GeoData p = project();
        // Neighbours on both sides of top make a shift in surface_order visible, which a single
        // entry could not show.
        p.surfaces.insert({"first", regular()});
        c.stored(p);
        p.surfaces.insert({"last", regular()});
        p.surface_order = {"first", "top", "last"};
        p.set_element_tags("top", {"keep"});
        auto r = c.replace(p);
        // These two checks come before the branch on purpose: save position and tags must be the
        // same after a refused call and after a successful one.
        EXPECT_EQ(p.surface_order, (Names{"first", "top", "last"})) << c.name;
        EXPECT_EQ(p.element_tags.at("top"), Names{"keep"}) << c.name;
        if (!c.kind_after) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), Error::geometry_mismatch(mismatch)) << c.name;
            continue;
        }
        // Stops on an unexpected refusal; the error text is streamed only in that case.
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(p.surface_kind("top"), c.kind_after) << c.name;
        // A change of kind moves top from one map to another. A total of three shows that the old
        // entry is gone and that no second surface is left under the name.
        const std::size_t count = p.surfaces.size() + p.structured_surfaces.size() + p.tri_surfaces.size();
        EXPECT_EQ(count, 3u) << c.name;
        if (*c.kind_after == SurfaceKind::Regular) {
            // In the map itself top goes to the end even if it was regular before: first, top,
            // last becomes first, last, top. The save position is held by surface_order alone.
            EXPECT_EQ(keys(p.surfaces), (Names{"first", "last", "top"})) << c.name;
        }
    }
}

TEST(Replace, MissingNameAndAbsentNodes) {
    GeoData p = project();
    // Replacing never creates: an unknown name is an error, and the map stays empty.
    auto r = p.replace_surface("nothing", regular());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::not_found("surface 'nothing'"));
    EXPECT_TRUE(p.surfaces.empty());

    // A structured surface with an absent node accepts a detached copy of
    // itself with new values (the absent node is the same on both sides),
    // and a surface built on an equal but separate shell.
    auto x = StructuredShell::from_grid_geometry(kGeom)->x();
    auto y = StructuredShell::from_grid_geometry(kGeom)->y();
    // NaN does not compare equal to itself, so a plain == on the coordinates would find this shell
    // different from its own copy. The comparison has to count two absent nodes in the same place
    // as equal.
    x(1, 1) = kNaN;
    y(1, 1) = kNaN;
    // Builds a new shell at each call, so two surfaces made with it have equal geometry but no
    // common pointer. The lattice is left out, because these nodes no longer fill one.
    auto shell = [&] {
        return std::make_shared<const StructuredShell>(
            *StructuredShell::make(x, y, std::nullopt, PolygonSet::from_grid_geometry(kGeom)));
    };
    p.structured_surfaces.insert({"ev", *StructuredMeshSurface::from_shell(shell(), Grid2(3, 2, 1.0))});
    p.surface_order = {"ev"};
    StructuredMeshSurface copy = *p.find_structured_surface("ev");
    // Only the values change; the copy keeps the geometry of the stored surface, which is what the
    // guard compares.
    copy.values = Grid2(3, 2, 9.0);
    ASSERT_TRUE(p.replace_structured_surface("ev", copy));
    EXPECT_EQ(p.find_structured_surface("ev")->values(0, 0), 9.0);
    // This surface stands on a second shell object, so it would be refused if the guard merely
    // compared shell pointers.
    ASSERT_TRUE(p.replace_structured_surface("ev", *StructuredMeshSurface::from_shell(shell(), Grid2(3, 2, 2.0))));
    // A regular lattice never matches a shell with an absent node.
    EXPECT_FALSE(p.replace_surface("ev", regular()));
}

// ---- tops and hints ---------------------------------------------------------------

/// Wells W1 (vertical trajectory, datum 10, head (100, 200), bores "" and
/// st1) and W2 (main bore without trajectory).
GeoData wells_with_tops() {
    GeoData p = project();
    Well w1 = Well::make("W1", 100, 200, 10);
    // Two stations, at 0 and 1000, describe a straight vertical path. With datum 10 a measured
    // depth md lies at z = 10 - md, so 500 gives -490.
    EXPECT_TRUE(w1.sidetrack_entry("").push_trajectory(TrajectorySource::survey({{0, 0, 0}, {1000, 0, 0}})));
    // deep at 2000 lies past the last station at 1000, so it is a valid pick without a position.
    w1.sidetrack_entry("").add_tops({{"Top Brent", 500}, {"Base", 900}, {"deep", 2000}});
    w1.sidetrack_entry("st1").add_tops({{"TOP BRENT", 600}});
    EXPECT_TRUE(w1.sidetrack_entry("st1").push_trajectory(TrajectorySource::survey({{0, 0, 0}, {1000, 0, 0}})));
    Well w2 = Well::make("W2", 0, 0, 0);
    // The same horizon twice in one bore, in another letter case than in W1, so counting and
    // matching are both put to the test.
    w2.sidetrack_entry("").add_tops({{"top brent", 50}, {"top brent", 60}, {"Other", 70}});
    p.wells.insert({"W1", std::move(w1)});
    p.wells.insert({"W2", std::move(w2)});
    return p;
}

TEST(Tops, NamesSetsAndDeletion) {
    GeoData p = wells_with_tops();
    // Spellings that differ only in letter case count as one name. The first one met is kept, here
    // Top Brent from W1, and the names come in the order they are found.
    EXPECT_EQ(p.well_top_names(), (Names{"Top Brent", "Base", "deep", "Other"}));

    const auto rows = p.well_top_set("top brent");
    // Rows go by well, then bore, then pick. Both W2 picks are listed separately, and they have no
    // position because that bore has no trajectory.
    const std::vector<WellTopRow> expected{
        {"W1", "", 500, Xyz{100, 200, -490}},
        {"W1", "st1", 600, Xyz{100, 200, -590}},
        {"W2", "", 50, std::nullopt},
        {"W2", "", 60, std::nullopt},
    };
    EXPECT_EQ(rows, expected);
    // Beyond the trajectory there is no position.
    EXPECT_EQ(p.well_top_set("DEEP"), (std::vector<WellTopRow>{{"W1", "", 2000, std::nullopt}}));
    // The whole name has to match, so a leading part of Top Brent finds nothing.
    EXPECT_TRUE(p.well_top_set("Top").empty());
    // A row names the identifier the well is held under, also for a well
    // whose own name says otherwise (as a project file's payload may).
    p.find_well_mut("W2")->name = "name in the payload";
    EXPECT_EQ(p.well_top_set("top brent"), expected);

    EXPECT_EQ(p.delete_well_top("nobody"), 0u);
    EXPECT_EQ(p.delete_well_top(" top brent"), 0u);  // not trimmed
    // The count is the number of picks removed: one in the main bore of W1, one in st1 and two in
    // W2.
    EXPECT_EQ(p.delete_well_top("TOP brent"), 4u);
    EXPECT_EQ(p.well_top_names(), (Names{"Base", "deep", "Other"}));
}

SurfaceIntersection hit(std::optional<std::string> well, std::optional<std::string> bore, double md,
                        double elevation_offset = 0) {
    SurfaceIntersection h;
    h.md = md;
    // The position that the fixture's vertical bores have at md, so a hit at 300 lies at z = -290.
    // A non-zero offset moves the hit off the bore: with 0.5 it is at -289.5, and the reported
    // difference is 0.5.
    h.xyz = {100, 200, -(md - 10) + elevation_offset};
    h.well = std::move(well);
    h.bore = std::move(bore);
    return h;
}

TEST(Tops, AssignmentFromCrossings) {
    struct Case {
        const char* what;
        const char* name;
        std::vector<SurfaceIntersection> hits;
        std::optional<Error> error;
    };
    // Well and bore are optional, and a missing value is not the same as an empty one: the bore ""
    // is the main bore, while a null bore is refused. Some rows put a good hit before the bad one,
    // so an implementation that wrote hits as it checked them would fail the comparison with
    // before.
    const Case cases[] = {
        {"blank name", " \t", {hit("W1", "", 300)}, Error::parse("well-top name cannot be empty")},
        {"no well", "Top Brent", {hit(std::nullopt, "", 300)},
         Error::parse("project well-top assignment needs hit.well identity")},
        {"no bore", "Top Brent", {hit("W1", "", 300), hit("W1", std::nullopt, 300)},
         Error::parse("project well-top assignment needs hit.bore identity")},
        {"two hits one bore", "Top Brent", {hit("W1", "st1", 300), hit("W1", "st1", 400)},
         Error::parse("well-top assignment has multiple hits for W1/st1; select one crossing per bore")},
        {"unknown well", "Top Brent", {hit("W9", "", 300)},
         Error::not_found("intersection well 'W9' in this project")},
        {"unknown bore", "Top Brent", {hit("W1", "st2", 300)},
         Error::not_found("intersection bore 'st2' on well 'W1'")},
        {"off the trajectory", "Top Brent", {hit("W1", "", 300), hit("W1", "st1", 1500)},
         Error::out_of_range("intersection MD 1500 is outside bore 'st1'")},
        {"position differs", "Top Brent", {hit("W1", "", 300, 0.5)},
         Error::geometry_mismatch("intersection XYZ does not match bore '' at MD 300 (difference 0.5)")},
        {"no trajectory", "Top Brent", {hit("W2", "", 300)},
         Error::out_of_range("intersection MD 300 is outside bore ''")},
    };
    for (const auto& c : cases) {
        GeoData p = wells_with_tops();
        // A full copy of the wells, taken so that a refused call can be shown to have removed and
        // added no pick.
        const auto before = p.wells;
        auto r = p._apply_top(c.name, c.hits);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), *c.error) << c.what << ": " << r.error().display();
        EXPECT_EQ(p.wells, before) << c.what;
    }

    // Success: every earlier pick of the horizon goes, in any letter case and
    // on any bore; each hit's bore gets the trimmed name at the hit's md.
    GeoData p = wells_with_tops();
    // The hits come in the opposite order to the bores and at depths other than the old picks at
    // 500 and 600, so the results below can only come from these hits.
    const std::vector<SurfaceIntersection> hits{hit("W1", "st1", 700), hit("W1", "", 300)};
    ASSERT_TRUE(p._apply_top("  Top Brent ", hits));
    EXPECT_EQ(p.find_well("W1")->bore("")->tops,
              (std::vector<DepthPick>{{"Top Brent", 300}, {"Base", 900}, {"deep", 2000}}));
    EXPECT_EQ(p.find_well("W1")->bore("st1")->tops, (std::vector<DepthPick>{{"Top Brent", 700}}));
    // W2 has no hit, yet it loses both its picks: the assignment replaces the horizon in the whole
    // project, not just on the wells that were hit.
    EXPECT_EQ(p.find_well("W2")->bore("")->tops, (std::vector<DepthPick>{{"Other", 70}}));
    // No hits: the horizon leaves the project.
    ASSERT_TRUE(p._apply_top("top brent", {}));
    EXPECT_EQ(p.well_top_names(), (Names{"Base", "deep", "Other"}));
}

TEST(Tops, StratHints) {
    GeoData p = project();
    // A hint is stored as a pair with the upper unit first. 'Shale < Sand' gives Shale, Sand; '
    // Coal > Shale ' says Coal is below, so the sides are trimmed and swapped to Shale, Coal.
    ASSERT_TRUE(p.strat_hint("Shale < Sand"));
    ASSERT_TRUE(p.strat_hint(" Coal > Shale "));
    // The errors quote the hint as it was typed, with its leading blank in the second case.
    EXPECT_EQ(p.strat_hint("Shale Sand").error(),
              Error::parse("strat hint 'Shale Sand' must contain '<' (above) or '>' (below)"));
    EXPECT_EQ(p.strat_hint(" < Sand").error(), Error::parse("strat hint ' < Sand' has an empty side"));
    // Pushing a pair directly skips the checks made on text, so empty sides and duplicates are
    // stored as they are.
    p.push_strat_hint("", "");
    p.push_strat_hint("", "");
    const std::vector<StratHint> more{{"a", "b"}};
    p.extend_strat_hints(more);
    const std::vector<StratHint> expected{{"Shale", "Sand"}, {"Shale", "Coal"}, {"", ""}, {"", ""}, {"a", "b"}};
    EXPECT_EQ(p.strat_hints, expected);
}

// ---- model sections and assets ------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// Takes the characters of the view only; no terminating zero is added to the bytes.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The accepted form of an envelope: keys in sorted order and no blanks between tokens. Two rows of
// the asset table break just one of these each and are refused.
const Bytes kEnvelope = bytes(R"({"asset_type":"mesh","codec":"raw","provider":"p","schema_version":1})");

TEST(ModelSections, StoredAndReturnedUnchanged) {
    GeoData p = project();
    p.put_model_section("m1", {"a"}, 3, bytes("first"));
    p.put_model_section("m2", {}, 1, {});
    // Putting a section under a name in use replaces version, tags and payload together but keeps
    // its place, so m1 still comes before m2.
    p.put_model_section("m1", {"b"}, 7, bytes("second"));
    EXPECT_EQ(p.model_section_names(), (Names{"m1", "m2"}));
    // The lookup gives version and payload only; the tags have to be read from the map entry.
    EXPECT_EQ(p.model_section("m1"), std::make_optional(std::make_pair(std::uint32_t{7}, bytes("second"))));
    EXPECT_EQ(p.model_sections.at("m1").tags, Names{"b"});
    EXPECT_EQ(p.model_section("none"), std::nullopt);
}

TEST(Assets, AddReplaceRenameDelete) {
    struct Case {
        const char* what;
        std::string name;
        std::string kind;
        Bytes envelope;
        std::uint32_t version;
        std::optional<Error> error;
    };
    // The prefix has 9 characters, so the name is 9 + 1016 = 1025 long and is refused for its
    // length, although its segments are in order.
    const std::string long_name = "@asset/c/" + std::string(1016, 'n');
    const Case cases[] = {
        {"ok", "@asset/meshes/one", "mesh", kEnvelope, 1, std::nullopt},
        {"two segments", "@asset/meshes", "mesh", kEnvelope, 1,
         Error::parse("invalid asset name '@asset/meshes': empty and traversal path segments are forbidden")},
        {"traversal", "@asset/../x", "mesh", kEnvelope, 1,
         Error::parse("invalid asset name '@asset/../x': empty and traversal path segments are forbidden")},
        {"too long", long_name, "mesh", kEnvelope, 1,
         Error::parse("invalid asset name '" + long_name + "': expected '@asset/<collection>/<name>'")},
        {"unsorted keys", "@asset/m/two", "mesh",
         bytes(R"({"codec":"raw","asset_type":"mesh","provider":"p","schema_version":1})"), 1,
         Error::parse("asset envelope must be canonical compact UTF-8 JSON")},
        {"blanks", "@asset/m/two", "mesh",
         bytes(R"({"asset_type": "mesh","codec":"raw","provider":"p","schema_version":1})"), 1,
         Error::parse("asset envelope must be canonical compact UTF-8 JSON")},
        {"kind disagrees", "@asset/m/two", "grid", kEnvelope, 1,
         Error::parse("asset kind 'grid' disagrees with envelope asset_type 'mesh'")},
        {"frame version", "@asset/m/two", "mesh", kEnvelope, 2,
         Error::parse("cannot create asset frame v2; supported version is 1")},
        // The frame is checked before the name is found taken.
        {"taken, bad envelope", "@asset/meshes/one", "grid", kEnvelope, 1,
         Error::parse("asset kind 'grid' disagrees with envelope asset_type 'mesh'")},
        {"taken", "@asset/meshes/one", "mesh", kEnvelope, 1, Error::parse("asset '@asset/meshes/one' already exists")},
    };
    // One project serves the whole table, unlike in the tables above: the two last rows need the
    // asset that the first row stored. The order of the rows therefore matters.
    GeoData p = project();
    for (const auto& c : cases) {
        // The same tags and data go with each row, so the snapshot below can be compared with
        // fixed values.
        auto r = p.add_asset(c.name, c.kind, c.envelope, {"t"}, c.version, bytes("data"));
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(r) << c.what << ": " << r.error().display();
        }
    }
    // Only the first row may have stored anything; a refused add must leave no entry behind.
    EXPECT_EQ(p.asset_names(), Names{"@asset/meshes/one"});
    EXPECT_EQ(p.asset("@asset/meshes/one"), (AssetSnapshot{"mesh", kEnvelope, 1, {"t"}, bytes("data")}));

    // Replacing a missing asset reports the name before the envelope.
    auto missing = p.replace_asset("@asset/m/none", "grid", kEnvelope, {}, 1, {});
    EXPECT_EQ(missing.error(), Error::not_found("asset '@asset/m/none'"));

    // A stored frame (as from a file) survives a rename and goes with a
    // replacement.
    ASSERT_TRUE(p.add_asset("@asset/meshes/two", "mesh", kEnvelope, {}, 1, {}));
    // Written straight into the map, since add_asset takes no frame. It serves as a marker for
    // what a rename keeps and a replacement drops.
    p.assets.at("@asset/meshes/one").frame = bytes("raw frame");
    EXPECT_EQ(p.rename_asset("@asset/meshes/one", "@asset/meshes/two").error(),
              Error::parse("asset '@asset/meshes/two' already exists"));
    EXPECT_EQ(p.rename_asset("@asset/meshes/none", "@asset/meshes/three").error(),
              Error::not_found("asset '@asset/meshes/none'"));
    // A malformed source name is a parse error and not a missing asset. The destination is also
    // taken here, so only the kind of error is compared.
    EXPECT_EQ(p.rename_asset("bad", "@asset/meshes/one").error().kind(), ErrorKind::Parse);
    // Renaming to the same name succeeds and does not move the asset, as the unchanged order
    // shows.
    ASSERT_TRUE(p.rename_asset("@asset/meshes/one", "@asset/meshes/one"));
    EXPECT_EQ(p.asset_names(), (Names{"@asset/meshes/one", "@asset/meshes/two"}));
    ASSERT_TRUE(p.rename_asset("@asset/meshes/one", "@asset/meshes/three"));
    // A real rename moves the asset to the end, so three now follows two.
    EXPECT_EQ(p.asset_names(), (Names{"@asset/meshes/two", "@asset/meshes/three"}));
    EXPECT_EQ(p.assets.at("@asset/meshes/three").frame, bytes("raw frame"));
    ASSERT_TRUE(p.replace_asset("@asset/meshes/three", "mesh", kEnvelope, {"n"}, 1, bytes("new")));
    // The kept frame held the old contents, so a replacement has to discard it along with them;
    // the name and its place in the order stay.
    EXPECT_EQ(p.assets.at("@asset/meshes/three").frame, std::nullopt);
    EXPECT_EQ(p.asset("@asset/meshes/three")->data, bytes("new"));
    EXPECT_EQ(p.asset_names(), (Names{"@asset/meshes/two", "@asset/meshes/three"}));

    // Deleting does not report a malformed name as an error; it just returns false, as for any
    // name under which nothing is stored.
    EXPECT_FALSE(p.delete_asset("not an asset name"));
    EXPECT_TRUE(p.delete_asset("@asset/meshes/two"));
    EXPECT_EQ(p.asset_names(), Names{"@asset/meshes/three"});
    EXPECT_EQ(p.asset("@asset/meshes/two"), std::nullopt);
}

}  // namespace
}  // namespace vz
