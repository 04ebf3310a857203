// The `TriSurface` class: values and lanes on a triangle mesh. Objects are
// always owned values that never change; deriving methods return new objects
// that share the mesh shell.

#include <fmt/format.h>

#include "bbox.hpp"
#include "frame/generate.hpp"
#include "numpy_arrays.hpp"
#include "pickling.hpp"
#include "stats.hpp"
#include "surface.hpp"
#include "surface_attr.hpp"
#include "surface_isolines.hpp"
#include "surface_view.hpp"

namespace vz::py {

namespace {

// Binds a triangle mesh with values and named lanes to Python. Methods borrow the payload from
// self, which pairs the core surface with an optional dataset name, then read it or compute
// something new from it. Results that are surfaces, point sets or geometries are built as new
// objects and carry the name along, so a method never edits the object it is called on. Longer
// computations convert their arguments first, run inside allow_threads, and turn the outcome into
// Python objects afterwards. The numpy and pickle support is added to the same class definition at
// the end.
constexpr const char* kTriSurfaceDoc = "An unstructured triangulated surface over the original points.";

using Tri = vz::TriSurface;

/// Shared access to the object; the value behind it never changes.
PyResult<Shared<TriSurfacePayload>> shared_of(PyObject* self) { return borrow<TriSurfacePayload>(self); }

// Runs f on the borrowed surface and passes on a failed borrow. call_flat and FlatResult let f
// return either a plain value or a PyResult without nesting one result in another. The borrow ends
// when this returns, so f must hand back something that owns its data, not a reference or view
// into the surface.
template <class F>
FlatResult<std::invoke_result_t<F, const Tri&>> with_tri(PyObject* self, F&& f) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    return call_flat(std::forward<F>(f), *p->value);
}

// Shared by attr and attr_metadata so that a missing lane gives the same KeyError from both, for
// example: no attribute layer 'phi'.
PyResult<Ref> no_lane(std::string_view name) {
    return raise(PyErr::key_error(fmt::format("no attribute layer '{}'", name)));
}

/// A list of tuples of N numbers, one per row.
template <class T, std::size_t N>
PyResult<Ref> tuple_list(std::span<const std::array<T, N>> rows) {
    // The outer call makes one entry per row and the inner one fills a tuple of N numbers, with N
    // taken from the array type: a triangle {0, 1, 2} becomes (0, 1, 2) and an edge {0, 1} becomes
    // (0, 1). No rows give an empty list.
    return list_generate(rows.size(), [&](std::size_t k) {
        return tuple_generate(N, [&](std::size_t c) { return to_py(rows[k][c]); });
    });
}

// ---- queries ----------------------------------------------------------------------

PyResult<Ref> points(PyObject* self, const Args&) {
    return with_tri(self, [](const Tri& t) {
        // The span below owns nothing, so the points are kept in a named local that lives until
        // the list is built.
        const auto pts = t.points();
        return tuple_list(std::span<const std::array<double, 3>>(pts));
    });
}

// One implementation with `points`; registered as its own function, since a
// binding function carries the signature it was registered under.
PyResult<Ref> xyz(PyObject* self, const Args& a) { return points(self, a); }

PyResult<Ref> triangles(PyObject* self, const Args&) {
    // The span type is written out because a template cannot deduce T and N through the conversion
    // from a container to a span.
    return with_tri(self, [](const Tri& t) { return tuple_list(std::span<const vz::MeshTriangle>(t.shell->triangles())); });
}

PyResult<std::vector<double>> values(PyObject* self, const Args&) {
    // The lambda returns by value, so the vector is copied out before the borrow ends and changes
    // to the Python result cannot reach the surface.
    return with_tri(self, [](const Tri& t) { return t.values; });
}

PyResult<std::vector<std::string>> history(PyObject* self, const Args&) {
    return with_tri(self, [](const Tri& t) { return t.history.entries(); });
}

PyResult<Ref> bbox(PyObject* self, const Args&) {
    // The box leaves with_tri as a plain value and is wrapped only afterwards, once any borrow
    // error has been dealt with.
    VZ_ASSIGN_OR_RETURN(vz::BBox b, with_tri(self, [](const Tri& t) { return t.bbox(); }));
    return new_bbox(b);
}

PyResult<Ref> stats(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(vz::Stats st, with_tri(self, [](const Tri& t) { return t.stats(); }));
    return new_stats(st);
}

PyResult<Ref> to_points(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    // Unlike the methods that go through with_tri, this one needs the payload itself, since the
    // name is stored beside the surface and not in it.
    return new_owned_point_set(p->value->to_points(), p->name);
}

// ---- lanes ----------------------------------------------------------------------------

PyResult<std::vector<std::string>> attr_names(PyObject* self, const Args&) {
    return with_tri(self, [](const Tri& t) {
        std::vector<std::string> out;
        // The names come as string views, so they are copied into owned strings before the borrow
        // that keeps the surface alive is released.
        for (std::string_view n : t.attr_names()) out.emplace_back(n);
        return out;
    });
}

PyResult<Ref> attr(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    // An absent lane comes back as an empty optional, which is the only case turned into a
    // KeyError here.
    std::optional<Tri> lane = p->value->as_attr_surface(name);
    if (!lane) return no_lane(name);
    // The promoted lane keeps the dataset name of its source, not the name of the attribute.
    return new_owned_tri_surface(std::move(*lane), p->name);
}

PyResult<Ref> attr_metadata(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    // The pointer is null for an unknown lane; otherwise it refers to data owned by the surface,
    // so p has to stay in scope until the dictionary has been built from it.
    const vz::AttributeMetadata* md = p->value->attr_metadata(name);
    if (!md) return no_lane(name);
    return attribute_metadata_to_py_dict(*md);
}

// Works by copy and edit: the arguments are converted, a copy of the surface gets the lane, and
// the copy becomes the new object.
PyResult<Ref> set_attr(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_ASSIGN_OR_RETURN(std::vector<double> lane, a.get<std::vector<double>>("values"));
    VZ_ASSIGN_OR_RETURN(std::optional<Dict> metadata, a.opt<Dict>("metadata"));
    // Other Python references may share this surface, so the edit goes to a copy. If
    // set_lane_values fails, for instance over the values or the metadata, only the copy is
    // dropped and the original is unchanged.
    Tri copy = *p->value;
    VZ_TRY(set_lane_values(copy, name, std::move(lane), metadata));
    return new_owned_tri_surface(std::move(copy), p->name);
}

// ---- derived values -----------------------------------------------------------------

PyResult<Ref> infer_grid(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(double tolerance, a.get_or<double>("tolerance", 1e-3));
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, from_core(p->value->infer_grid(tolerance)));
    // The payload joins three parts: the mesh's own outline, a name derived from the dataset name,
    // and the fitted lattice. The outline comes from the mesh and not from the lattice, so it
    // still follows the retained triangles.
    return new_grid_geometry(GridGeometryPayload{p->value->shell->edge(), geometry_name(p->name), g});
}

// Returns a regular Surface, not a TriSurface. Arguments are read first, the core computes inside
// allow_threads, and errors and warnings are raised after it.
PyResult<Ref> resample(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(ResampleArgs args, resample_args(a));
    // The lattice is copied out of the Python-owned target beforehand, so the computation does not
    // depend on that object while other threads may run.
    const vz::GridGeometry lattice = args.target->lattice;
    // A reference is enough here because p keeps the surface alive for the whole call and its
    // value never changes.
    const Tri& value = *p->value;
    std::vector<std::string> notes;
    // Python must not be called from inside this callback, so the core collects its messages in
    // notes and they are issued once it has returned.
    auto r = allow_threads([&] { return value.resample(lattice, args.method, &notes); });
    // The failure is checked before the notes, so a resample that fails raises its error and its
    // collected notes are not issued.
    if (!r) return raise(into_py_err(r.error()));
    // A caller's warning filter can turn a warning into an exception; the call then ends here and
    // the computed surface is discarded.
    VZ_TRY(warn_all(WarningKind::Geometry, notes));
    return new_owned_surface(std::move(*r), p->name);
}

PyResult<Ref> value_layer(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(std::optional<std::string> attr, a.opt<std::string>("attr"));
    VZ_ASSIGN_OR_RETURN(std::optional<std::uint64_t> stride, a.opt<std::uint64_t>("stride"));
    // The core result is handed over unopened, because value_layer_to_py deals with both the layer
    // and the error.
    return value_layer_to_py(vz::value_layer(*p->value, attr, stride));
}

PyResult<Ref> wireframe_edges(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(std::optional<std::uint64_t> stride, a.opt<std::uint64_t>("stride"));
    // The edges are stored in a local so that the span passed to tuple_list has something to view
    // until the list is complete.
    const std::vector<vz::MeshEdge> edges = p->value->wireframe_edges(stride);
    return tuple_list(std::span<const vz::MeshEdge>(edges));
}

PyResult<Ref> iso_lines(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    VZ_ASSIGN_OR_RETURN(IsoLineArgs args, iso_line_args(a));
    const Tri& value = *p->value;
    // Only the core call runs inside allow_threads; iso_lines_to_py builds Python objects and
    // therefore takes the finished result outside it. The captured args and value both outlive the
    // callback.
    return iso_lines_to_py(allow_threads(
        [&] { return vz::surfaces::iso_lines(value, args.interval, args.levels, args.attr, args.simplify); }));
}

PyResult<std::string> repr(PyObject* self) {
    return with_tri(self, [](const Tri& t) {
        // The ring count is the number of polygons in the outline. A square of four points cut
        // into two triangles prints as TriSurface(points=4, triangles=2, components=1, rings=1).
        return fmt::format("TriSurface(points={}, triangles={}, components={}, rings={})", t.shell->node_count(),
                           t.shell->triangles().size(), t.components(), t.shell->edge().polygons.size());
    });
}

// ---- getters --------------------------------------------------------------------------

PyResult<std::optional<std::string>> name(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    return p->name;
}

// The label is the same for every instance, so self is not borrowed and the getter has no way to
// fail.
PyResult<const char*> kind(PyObject*) { return "tri_surface"; }

PyResult<std::uint64_t> n_points(PyObject* self) {
    // The cast gives the lambda the exact type the getter declares, whatever integer type the mesh
    // counts in on a platform.
    return with_tri(self, [](const Tri& t) { return static_cast<std::uint64_t>(t.shell->node_count()); });
}
PyResult<std::uint64_t> n_triangles(PyObject* self) {
    return with_tri(self, [](const Tri& t) { return static_cast<std::uint64_t>(t.shell->triangles().size()); });
}
PyResult<std::uint64_t> components(PyObject* self) {
    return with_tri(self, [](const Tri& t) { return static_cast<std::uint64_t>(t.components()); });
}

PyResult<Ref> edge(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    // The outline is wrapped in a polygon set of its own, without a dataset name.
    return new_owned_polygon_set(p->value->shell->edge());
}

PyResult<Ref> shell(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    // Passes on the mesh the surface already holds, without values or lanes, so a shell object
    // stays usable after the surface is gone.
    return new_mesh_shell(MeshShellPayload{geometry_name(p->name), p->value->shell});
}

PyResult<Ref> primary_metadata(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, shared_of(self));
    // The metadata is optional and must be tested before it is dereferenced below; a surface
    // without it answers None.
    if (!p->value->primary_metadata) return Ref::none();
    return attribute_metadata_to_py_dict(*p->value->primary_metadata);
}

ClassDef define_tri_surface() {
    ClassDef def = ClassDef::of<TriSurfacePayload>("TriSurface", kTriSurfaceDoc);
    // The hex escapes in these texts are UTF-8 bytes. A hex escape takes in as many hex digits as
    // follow it, so the character after one must not be such a digit; here a space ends it.
    def.method<&points>("points($self)\n--\n\nVertices as `(x, y, z)` tuples \xe2\x80\x94 the input points, unmoved.")
        .method<&xyz>("xyz($self)\n--\n\nVertices through the generic point/viewer protocol.")
        .method<&triangles>("triangles($self)\n--\n\nTriangles as `(i, j, k)` index triples into `points()`.")
        .method<&values>("values($self)\n--\n\nThe primary per-node values (z). `NaN` = undefined.")
        .method<&history>("history($self)\n--\n\nHuman-readable operation history.")
        .method<&bbox>("bbox($self)\n--\n\nAxis-aligned bounding box over the vertices' XY.")
        .method<&stats>("stats($self)\n--\n\nStatistics over the vertices' z.")
        .method<&to_points>("to_points($self)\n--\n\nThe vertices as a `PointSet` \xe2\x80\x94 exact, nothing resampled.")
        .method<&attr_names>("attr_names($self)\n--\n\nThe names of all attribute lanes, in insertion order.")
        .method<&attr>(
            "attr($self, name)\n--\n\n"
            "A named attribute lane promoted to a standalone `TriSurface` on the\n"
            "same shared shell (mirrors `Surface.attr`); raises `KeyError` if absent.")
        .method<&attr_metadata>("attr_metadata($self, name)\n--\n\nCanonical durable metadata for attribute `name`.")
        .method<&set_attr>(
            "set_attr($self, name, values, metadata=None)\n--\n\n"
            "Set (or replace) attribute `name` (one value per node) \xe2\x80\x94 returns a\n"
            "**new** `TriSurface` (surfaces are immutable; the shell is shared).")
        .method<&infer_grid>(
            "infer_grid($self, tolerance=1e-3)\n--\n\n"
            "Fit a regular `GridGeometry` (lossy downward conversion); raises when\n"
            "the mesh is not regular.")
        .method<&resample>(
            "resample($self, target, method=\"min_curvature\")\n--\n\n"
            "Resample the primary values **and every attribute lane** onto a target\n"
            "regular geometry through the shared gridding kernels. `method`:\n"
            "`\"nearest\"`, `\"idw\"`, or `\"min_curvature\"`.")
        .method<&value_layer>(
            "value_layer($self, attr=None, stride=None)\n--\n\n"
            "A property lane as the viewer's trimesh dict: `{\"kind\": \"trimesh\",\n"
            "\"name\", \"nodes\", \"triangles\", \"values\", \"range\"}`. `stride=k` returns\n"
            "the coarse-LOD decimation (per-block `(i,j)`-label striding; `range`\n"
            "from the full-resolution lane). Display-only.")
        .method<&wireframe_edges>(
            "wireframe_edges($self, stride=None)\n--\n\n"
            "Unique triangle edges minus interior cell diagonals, as `(i, j)` index\n"
            "pairs into `points()` \xe2\x80\x94 the quad-dominant wireframe (a full lattice\n"
            "cell draws as a square). `stride=k` (k \xe2\x89\xa5 2) returns the coarse-LOD\n"
            "lattice wireframe (every k-th grid line per block, outline + seams +\n"
            "fringe kept); `None`/`1` is the full wireframe. Display-only.")
        .method<&iso_lines>(kIsoLinesDoc)
        .getter<&kind>("kind", "Stable kind label for type dispatch without imports: `\"tri_surface\"`.")
        .getter<&name>("name",
                       "The dataset name this surface derives from (propagated from the source\n"
                       "point set / surface), or `None` for anonymous meshes. Duck-typed\n"
                       "viewer seam.")
        .getter<&n_points>("n_points", "Number of vertices (the input points).")
        .getter<&n_triangles>("n_triangles", "Number of triangles.")
        .getter<&components>("components", "Connected components; more than one means the mesh honours a fault.")
        .getter<&edge>("edge", "Outer boundary ring(s) of the retained triangles.")
        .getter<&shell>("shell", "The geometry alone, as a `MeshShell` (nodes, triangles, labels, edge).")
        .getter<&primary_metadata>("primary_metadata",
                                   "Metadata of the promoted primary lane, if this surface is an attribute.")
        .repr<&repr>();
    // Both helpers extend def in place, so they have to run before it is returned and the type is
    // made from it.
    add_tri_surface_numpy(def);
    add_tri_surface_pickle(def);
    return def;
}

}  // namespace

PyResult<PyTypeObject*> tri_surface_type() {
    // A function-local static is initialised once, on first use, even when several threads arrive
    // together.
    static TypeCell cell;
    return cell.get(define_tri_surface);
}

// Takes the payload by value and moves it into the instance, so a caller that moves its payload in
// avoids copying the surface.
PyResult<Ref> new_tri_surface(TriSurfacePayload payload) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, tri_surface_type());
    return create_instance(type, std::move(payload));
}

}  // namespace vz::py
