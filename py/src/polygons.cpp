// The `PolygonSet` class: polygons with named numeric columns (one value per
// polygon), owned by the object or a view of a polygon set stored in a
// project, resolved on every call as point sets are. Besides the queries it
// masks surfaces (`clip`) and offers the per-polygon `area` column, which a
// call turns into the total area.

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "attribute_columns.hpp"
#include "bbox.hpp"
#include "frame/builders.hpp"
#include "io/points_load.hpp"
#include "manager/loaders.hpp"
#include "pickling.hpp"
#include "polygon_column.hpp"
#include "sources.hpp"

namespace vz::py {

namespace {

// Turns the core polygon set into a Python class. A query converts its arguments, goes through
// `with_polygons` to reach the set behind the object, and copies the answer out before Python
// values are built from it. Constructors and file loaders run the other way and end in
// `new_owned_polygon_set`. Column writes from `set_attr` and from plain attribute assignment meet
// in `write_column` under one name check, and column reads by attribute go through
// `column_attribute`. Errors travel as `PyResult` values that the `VZ_` macros return early, and
// `define_polygon_set` binds the functions to their Python names.
constexpr const char* kPolygonSetDoc = "A collection of polygon rings (boundaries, faults, contacts).";

// Callers keep the result in a local, so that the shared access lasts as long as they read from
// the payload.
PyResult<Shared<PolygonSetPayload>> receiver(PyObject* self) { return borrow<PolygonSetPayload>(self); }

/// Runs `f` on the polygon set behind `self` (shared access to the object
/// and, for a view, to its project, both released when `f` returns).
template <class F>
auto with_polygons(PyObject* self, F&& f) -> ResolvedResult<vz::PolygonSet, F> {
    // `p` has to stay alive across the next call, because `source` is a member of the payload it
    // gives access to.
    VZ_ASSIGN_OR_RETURN(auto p, receiver(self));
    return with_resolved(p->source, std::forward<F>(f));
}

// ---- static constructors ---------------------------------------------------

// The whole argument is converted before any vertex is looked at; then a
// vertex without both x and y refuses the call, even in a ring too short to
// keep.
PyResult<Ref> from_rings(const Args& a) {
    using Ring = std::vector<std::vector<double>>;
    VZ_ASSIGN_OR_RETURN(std::vector<Ring> given, Args::noted("rings", sequence_of<Ring>(a.raw("rings"))));
    // The core takes vertices as fixed triples, so the loosely sized input lists are rebuilt in
    // that shape.
    std::vector<std::vector<std::array<double, 3>>> rings;
    rings.reserve(given.size());
    for (const auto& ring : given) {
        // The reference stays valid through the inner loop, since `rings` grows only at the start
        // of the next pass.
        auto& out = rings.emplace_back();
        out.reserve(ring.size());
        for (const auto& v : ring) {
            // Returning here drops the rings gathered so far; no partial set is made. An empty
            // ring has no vertex to test and is passed on to the core as it is.
            if (v.size() < 2) return raise(PyErr::value_error("from_rings: each vertex needs at least [x, y]"));
            // A missing z becomes 0 and values past the third are ignored: [1, 2] gives {1, 2, 0},
            // and [1, 2, 5, 9] gives {1, 2, 5}.
            out.push_back({v[0], v[1], v.size() >= 3 ? v[2] : 0.0});
        }
    }
    return new_owned_polygon_set(vz::PolygonSet::from_rings(rings));
}

// The file loaders, named as a warning names them.
constexpr char kLoadGeojson[] = "load_geojson";
// The names are arrays at namespace scope because `load_path` takes its name as a template
// argument, which a string literal cannot be.
constexpr char kLoadIrapPolygons[] = "load_irap_polygons";
constexpr char kLoadShapefile[] = "load_shapefile";
constexpr char kLoadCps3Lines[] = "load_cps3_lines";

// A file that gives no polygon (points only, null geometries, multipatch
// records) reads as an empty set, with a LoadWarning naming the file.
template <Result<vz::PolygonSet> (*Load)(const std::filesystem::path&), const char* Op>
PyResult<Ref> load_path(const Args& a) {
    // The path becomes a C++ string first, since the loading step below runs without the
    // interpreter lock and must not touch Python objects.
    VZ_ASSIGN_OR_RETURN(std::string path, a.path("path"));
    // A failed load is kept in `r` as a core result; the Python exception is made by `from_core`
    // on the next line, once the interpreter lock is held again.
    Result<vz::PolygonSet> r = allow_threads([&] { return Load(std::filesystem::path(path)); });
    VZ_ASSIGN_OR_RETURN(vz::PolygonSet set, from_core(std::move(r)));
    // Issuing the warning can itself fail, for instance when Python's filters turn warnings into
    // exceptions. The load then ends with that exception and returns no set.
    if (set.polygons.empty()) VZ_TRY(warn(WarningKind::Load, loaders::no_polygon_note(Op, std::filesystem::path(path))));
    return new_owned_polygon_set(std::move(set));
}

// ---- getters ---------------------------------------------------------------

PyResult<std::optional<std::string>> name(PyObject* self) {
    // Read from the payload and not through `with_polygons`, so a view answers without its project
    // being resolved.
    VZ_ASSIGN_OR_RETURN(auto p, receiver(self));
    return p->name;
}

PyResult<const char*> kind(PyObject* self) {
    // The label does not depend on the payload, but a borrow that fails still makes the getter
    // fail, as it does for the other members.
    VZ_ASSIGN_OR_RETURN(auto p, receiver(self));
    return "polygon_set";
}

// Computed afresh on every access; "area" is not a stored column.
PyResult<Ref> area(PyObject* self) {
    // The areas and their total are taken in one resolution, so both describe the same state of
    // the set even if a project changes between two calls.
    auto areas_result = with_polygons(self, [](const vz::PolygonSet& s) {
        return std::make_pair(s.areas(), s.total_area());
    });
    VZ_ASSIGN_OR_RETURN(auto areas, std::move(areas_result));
    // The total becomes the column's call value, which is what makes `polygons.area()` work. The
    // column owns its numbers and does not follow later changes to the set.
    return new_polygon_column(areas.second, "area", std::move(areas.first));
}

// ---- queries ---------------------------------------------------------------

PyResult<std::vector<std::string>> history(PyObject* self, const Args&) {
    // A lambda without a declared return type returns by value, so what leaves `with_polygons` is
    // no reference into a set whose access has ended.
    return with_polygons(self, [](const vz::PolygonSet& s) { return s.history.entries(); });
}

PyResult<std::vector<std::string>> attr_names(PyObject* self, const Args&) {
    return with_polygons(self, [](const vz::PolygonSet& s) { return s.attr_names(); });
}

PyResult<std::optional<std::vector<double>>> attr(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string column, a.get<std::string>("name"));
    // The return type is written out because the two returns differ: an empty optional and a
    // vector.
    return with_polygons(self, [&](const vz::PolygonSet& s) -> std::optional<std::vector<double>> {
        auto values = s.attr(column);
        // An unknown name gives None here, whereas `column_attribute` raises for it. A column that
        // exists but has no values gives an empty list, so the two cases can be told apart.
        if (!values) return std::nullopt;
        // The values are copied while the set is still accessible.
        return std::vector<double>(values->begin(), values->end());
    });
}

PyResult<double> total_area(PyObject* self, const Args&) {
    return with_polygons(self, [](const vz::PolygonSet& s) { return s.total_area(); });
}

PyResult<Ref> bbox(PyObject* self, const Args&) {
    // The box is computed under access to the set; the Python object is built after that access
    // has ended.
    VZ_ASSIGN_OR_RETURN(vz::BBox b, with_polygons(self, [](const vz::PolygonSet& s) { return s.bbox(); }));
    return new_bbox(b);
}

PyResult<Ref> rings(PyObject* self, const Args&) {
    // Copies the vertices out first, so the slower building of nested lists does not keep the set
    // or its project borrowed.
    VZ_ASSIGN_OR_RETURN(auto rings, with_polygons(self, [](const vz::PolygonSet& s) { return s.rings(); }));
    return list_map(rings, [](const std::vector<std::array<double, 3>>& ring) {
        return list_map(ring, [](const std::array<double, 3>& v) {
            // Vertices are new three-item lists of floats, so editing the result in Python leaves
            // the set unchanged.
            return list_of(std::vector<PyResult<Ref>>{to_py(v[0]), to_py(v[1]), to_py(v[2])});
        });
    });
}

PyResult<bool> contains(PyObject* self, const Args& a) {
    // Both coordinates are converted before the set is resolved, so a bad argument is reported
    // ahead of a view that cannot be resolved.
    VZ_ASSIGN_OR_RETURN(double x, a.get<double>("x"));
    VZ_ASSIGN_OR_RETURN(double y, a.get<double>("y"));
    return with_polygons(self, [&](const vz::PolygonSet& s) { return s.contains(x, y); });
}

// The polygon set is resolved before the surface is looked at; the masked
// copy is anonymous whatever the surface's name.
PyResult<Ref> clip(PyObject* self, const Args& a) {
    using SurfaceArg = ObjectOf<SurfacePayload, &surface_type>;
    VZ_ASSIGN_OR_RETURN(SurfaceArg surface, a.get<SurfaceArg>("surface"));
    // Two resolutions are nested here, and both the polygons and the surface stay accessible until
    // `clip` has produced its copy. A failure of the inner one comes out through the same result
    // as a failure of the outer one.
    auto masked_result = with_polygons(self, [&](const vz::PolygonSet& polygons) {
        return with_resolved(surface->source,
                             [&](const vz::Surface& s) { return polygons.clip(s); });
    });
    VZ_ASSIGN_OR_RETURN(vz::Surface masked, std::move(masked_result));
    return new_owned_surface(std::move(masked));
}

PyResult<std::size_t> len(PyObject* self) {
    return with_polygons(self, [](const vz::PolygonSet& s) { return s.size(); });
}

PyResult<std::string> repr(PyObject* self) {
    // Goes through `len`, so the repr of a view resolves its project and fails when that fails.
    VZ_ASSIGN_OR_RETURN(std::size_t n, len(self));
    return fmt::format("PolygonSet(len={})", n);
}

// ---- columns -----------------------------------------------------------------

PyResult<void> reserved_polygon_name(std::string_view name) {
    // The match is exact, so "Area" is accepted. A stored column called "area" would be hidden
    // behind the getter of that name, which is why both write paths pass this check to
    // `write_column`.
    if (name == "area")
        return raise(PyErr::attribute_error(
            "cannot assign derived polygon column 'area'; create a named attribute instead"));
    return {};
}

PyResult<void> set_attr(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string column, a.get<std::string>("name"));
    // The values are handed on as the raw Python object, because the argument may be a column, a
    // list or a scalar and `write_column` sorts that out.
    return write_column<PolygonSetPayload>(self, column, a.raw("values"), "PolygonSet.set_attr",
                                           &reserved_polygon_name);
}

PyResult<Ref> column_attribute(PyObject* self, std::string_view requested) {
    auto values_result = with_polygons(self, [&](const vz::PolygonSet& s) {
        return find_column(s.attributes, requested);
    });
    VZ_ASSIGN_OR_RETURN(auto values, std::move(values_result));
    // The error has to be an AttributeError: Python's `hasattr` and `getattr` with a default read
    // that type as "absent" and let other exceptions through.
    if (!values)
        return raise(
            PyErr::attribute_error(fmt::format("'PolygonSet' object has no attribute or column '{}'", requested)));
    // No call value is given, since the total belongs to the derived `area` column alone.
    return new_polygon_column(std::nullopt, std::string(requested), std::move(*values));
}

PyResult<void> assign_attribute(PyObject* self, PyObject* name, PyObject* value) {
    // Python signals `del obj.x` by calling the assignment slot with a null value, so this test
    // must come before `value` is used.
    if (!value) return raise(cannot_delete_attribute());
    VZ_ASSIGN_OR_RETURN(std::string column, from_py<std::string>(name));
    // Takes the same route as `set_attr`, including the operation label, so both spellings of a
    // write behave alike.
    return write_column<PolygonSetPayload>(self, column, value, "PolygonSet.set_attr", &reserved_polygon_name);
}

ClassDef define_polygon_set() {
    // In the docstrings below, the first line up to `--` is the signature that Python's `inspect`
    // reads, and `$self` marks the bound object. Static methods therefore leave it out. A changed
    // parameter or default has to be changed there too.
    ClassDef def = ClassDef::of<PolygonSetPayload>("PolygonSet", kPolygonSetDoc);
    def.repr<&repr>().static_method<&from_rings>(
            "from_rings(rings)\n--\n\n"
            "Build an in-memory `PolygonSet` from `rings` \xe2\x80\x94 each ring a list of\n"
            "`[x, y, z]` (z optional/ignored) or `[x, y]` vertices. Rings with fewer\n"
            "than three vertices are dropped.")
        .static_method<&load_path<&polygons_load::load_geojson, kLoadGeojson>>(
            "load_geojson(path)\n--\n\nLoad polygons from a GeoJSON file.")
        .static_method<&load_path<&polygons_load::load_irap_polygons, kLoadIrapPolygons>>(
            "load_irap_polygons(path)\n--\n\n"
            "Load polygons from an IRAP/RMS plain `X Y Z` file (`999.0` separators).")
        .static_method<&load_path<&polygons_load::load_shapefile, kLoadShapefile>>(
            "load_shapefile(path)\n--\n\nLoad polygons from an ESRI shapefile (pass the `.shp` path).")
        .static_method<&load_path<&polygons_load::load_cps3_lines, kLoadCps3Lines>>(
            "load_cps3_lines(path)\n--\n\n"
            "Load polygons from a CPS-3 lines file (`.CPS3lines`) \xe2\x80\x94 polyline blocks\n"
            "each introduced by a `->` marker (structure outlines, faults, edges).")
        .getter<&name>("name",
                       "The dataset name this polygon set was resolved under (the project\n"
                       "lookup leaf), or `None` for anonymous/in-memory polygon sets.\n"
                       "Duck-typed viewer seam.")
        .getter<&kind>("kind", "Stable kind label for type dispatch without imports: `\"polygon_set\"`.")
        .method<&history>("history($self)\n--\n\nHuman-readable operation history for this polygon set.")
        .method<&attr_names>("attr_names($self)\n--\n\nNames of all numeric attribute columns.")
        .method<&attr>("attr($self, name)\n--\n\nA named attribute column as a `list[float]`, or `None` if absent.")
        .method<&total_area>("total_area($self)\n--\n\nTotal unsigned area of all polygons.")
        .method<&bbox>("bbox($self)\n--\n\nAxis-aligned bounding box over all polygons.")
        .method<&rings>(
            "rings($self)\n--\n\n"
            "Exterior ring vertices of each polygon as `[x, y, z]` (z = 0); the\n"
            "outline geometry, not just area/bbox.")
        .method<&contains>("contains($self, x, y)\n--\n\nWhether `(x, y)` is inside any polygon (boundary-exclusive).")
        .method<&clip>(
            "clip($self, surface)\n--\n\nA copy of `surface` with every node outside all polygons masked to `NaN`.")
        .len<&len>()
        .method<&set_attr>(
            "set_attr($self, name, values)\n--\n\n"
            "Set (or replace) attribute `name` from a same-length column, list, or scalar.")
        .getter<&area>("area",
                       "Per-polygon unsigned-area column. Callable for compatibility:\n"
                       "`polygons.area()` returns the total area.")
        .getattr_fallback<&column_attribute>()
        .setattr<&assign_attribute>();
    // Pickling support has to be added before the definition is returned, as the type is made from
    // what is returned.
    add_polygon_set_pickle(def);
    return def;
}

}  // namespace

PyResult<PyTypeObject*> polygon_set_type() {
    // Static, so that later calls meet the same cell and `PolygonSet` stays one type.
    static TypeCell cell;
    return cell.get(define_polygon_set);
}

PyResult<Ref> new_polygon_set(PolygonSetPayload payload) {
    // The type is obtained first; if that fails, the error is returned and the payload is dropped
    // with the call.
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, polygon_set_type());
    return create_instance(type, std::move(payload));
}

}  // namespace vz::py
