// The `Surface` class: creating, reading, writing, describing, sampling,
// resampling and converting a regular grid surface. The arithmetic, analysis,
// iso-line, lane and viewer members are added by their own files.

#include "surface.hpp"

#include <fmt/format.h>

#include "bbox.hpp"
#include "core/polygons.hpp"
#include "core/surface_convert.hpp"
#include "intersection.hpp"
#include "io/surface_load.hpp"
#include "io/surface_save.hpp"
#include "numpy_arrays.hpp"
#include "pickling.hpp"
#include "stats.hpp"

namespace vz::py {

namespace {

constexpr const char* kSurfaceDoc =
    "A regular gridded surface (IRAP/RMS model): a primary value layer plus named\n"
    "attribute layers on the same geometry. `NaN` = undefined.";

// ---- static constructors ------------------------------------------------------

// What the reader has to tell about the file (more values than nodes) is
// issued as LoadWarnings once the surface is read, before it is handed back.
template <Result<vz::Surface> (*Load)(const std::filesystem::path&, std::vector<std::string>*)>
PyResult<Ref> load(const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string text, a.path("path"));
    const std::filesystem::path path(text);
    // Plain strings, because Load fills them while the interpreter lock is released and no Python
    // object may be touched then.
    std::vector<std::string> notes;
    Result<vz::Surface> read = allow_threads([&] { return Load(path, &notes); });
    // Runs before read is looked at, so notes gathered by a read that failed are issued too. If a
    // warning is turned into an exception, that exception is returned in place of whatever read
    // holds.
    VZ_TRY(warn_all(WarningKind::Load, notes));
    return wrap_surface(std::move(read));
}

PyResult<Ref> constant(const Args& a) {
    VZ_ASSIGN_OR_RETURN(GridGeometryArg geom, a.get<GridGeometryArg>("geom"));
    VZ_ASSIGN_OR_RETURN(double value, a.get<double>("value"));
    // Only the lattice of geom is used, so its other fields have no effect on the new surface.
    return wrap_surface(vz::Surface::constant(geom->lattice, value));
}

// ---- methods ------------------------------------------------------------------

// The writers: the primary layer to `path`, the interpreter lock released
// around the write; what the format could not hold exactly is told as a
// GeometryWarning once the file is written.
template <Result<void> (*Save)(const vz::Surface&, const std::filesystem::path&, std::vector<std::string>*)>
PyResult<void> save(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(std::string text, a.path("path"));
    const std::filesystem::path path(text);
    std::vector<std::string> notes;
    // The write happens inside the callback because s is only borrowed there; with the lock
    // released, Save is given s, the C++ path and notes but no Python object. The result is
    // nested: the outer error says the surface could not be resolved, and r says how the write
    // itself went.
    VZ_ASSIGN_OR_RETURN(Result<void> r, with_resolved(p->source, [&](const vz::Surface& s) {
                            return allow_threads([&] { return Save(s, path, &notes); });
                        }));
    VZ_TRY(from_core(std::move(r)));
    // Only a finished write gets this far, as a failed one has already returned its error. If a
    // warning becomes an exception here, the call raises although the file has been written.
    return warn_all(WarningKind::Geometry, notes);
}

PyResult<std::vector<std::string>> history(PyObject* self, const Args&) {
    return with_surface(self, [](const vz::Surface& s) { return s.history.entries(); });
}

PyResult<std::optional<double>> sample(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(double x, a.get<double>("x"));
    VZ_ASSIGN_OR_RETURN(double y, a.get<double>("y"));
    // x and y are converted before the surface is resolved, so the callback does nothing but the
    // lookup. An empty optional means there is no value at that point and reaches Python as None;
    // it is not an error.
    return with_resolved(p->source, [&](const vz::Surface& s) { return s.sample(x, y); });
}

PyResult<Ref> resample(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(GridGeometryArg target, a.get<GridGeometryArg>("target"));
    const vz::GridGeometry lattice = target->lattice;
    // The whole nested result goes to wrap_surface, which has two failures to deal with: one from
    // resolving this surface and one from resampling it. The work runs on the borrowed value
    // itself, so the callback stays open until the resampling ends, even though the interpreter
    // lock is released meanwhile.
    return wrap_surface(with_resolved(p->source, [&](const vz::Surface& s) {
        return allow_threads([&] { return s.resample(lattice); });
    }));
}

PyResult<Ref> stats(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(vz::Stats st, with_surface(self, [](const vz::Surface& s) { return s.stats(); }));
    return new_stats(st);
}

PyResult<Ref> bbox(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(vz::BBox box, with_surface(self, [](const vz::Surface& s) { return s.bbox(); }));
    return new_bbox(box);
}

PyResult<Ref> to_tri_surface(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, surface_shared(self));
    // Only the conversion runs without the interpreter lock. Its error is kept in r and turned
    // into a Python exception after both callbacks have returned, when the lock is held again.
    VZ_ASSIGN_OR_RETURN(Result<vz::TriSurface> r, with_resolved(p->source, [](const vz::Surface& s) {
                            return allow_threads([&] { return vz::surface_convert::to_tri_surface(s); });
                        }));
    if (!r) return raise(into_py_err(r.error()));
    return new_owned_tri_surface(std::move(*r), p->name);
}

PyResult<Ref> to_structured_mesh(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(Result<vz::StructuredMeshSurface> r, with_resolved(p->source, [](const vz::Surface& s) {
                            return allow_threads([&] { return vz::surface_convert::to_structured_mesh(s); });
                        }));
    if (!r) return raise(into_py_err(r.error()));
    // The name lives in the payload, not in the core surface, so the converter cannot carry it
    // over; it is added here.
    return new_owned_structured_surface(std::move(*r), p->name);
}

PyResult<std::string> repr(PyObject* self) {
    return with_surface(self, [](const vz::Surface& s) {
        return fmt::format("Surface(ncol={}, nrow={})", s.geom.ncol, s.geom.nrow);
    });
}

// ---- getters ------------------------------------------------------------------

PyResult<std::optional<std::string>> name(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, surface_shared(self));
    return p->name;
}

PyResult<const char*> kind(PyObject*) { return "surface"; }

PyResult<std::uint64_t> ncol(PyObject* self) {
    return with_surface(self, [](const vz::Surface& s) { return s.geom.ncol; });
}
PyResult<std::uint64_t> nrow(PyObject* self) {
    return with_surface(self, [](const vz::Surface& s) { return s.geom.nrow; });
}
PyResult<double> rotation_deg(PyObject* self) {
    return with_surface(self, [](const vz::Surface& s) { return s.geom.rotation_deg; });
}

// The convex outline of the defined nodes, or an empty set when there is none.
vz::PolygonSet edge_of(const vz::Surface& s) {
    // hull is a local, so its polygon can be moved out. With no outline the result is still a
    // PolygonSet, made from no rings, so edge and geometry need no separate case for a surface
    // without defined nodes.
    if (auto hull = s.edge()) return std::move(*hull);
    return vz::PolygonSet::from_rings({});
}

PyResult<Ref> edge(PyObject* self) {
    // edge_of serves directly as the callback: it returns an owned set, which can be used after
    // the resolved surface is let go.
    VZ_ASSIGN_OR_RETURN(vz::PolygonSet e, with_surface(self, edge_of));
    return new_owned_polygon_set(std::move(e));
}

PyResult<Ref> geometry(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, surface_shared(self));
    // The edge and the lattice are copied out in one callback, so both describe the same resolved
    // surface. The name is not part of the core value, so it is left unset here and filled in from
    // the payload afterwards.
    VZ_ASSIGN_OR_RETURN(GridGeometryPayload g, with_resolved(p->source, [](const vz::Surface& s) {
                            return GridGeometryPayload{edge_of(s), std::nullopt, s.geom};
                        }));
    g.name = geometry_name(p->name);
    return new_grid_geometry(std::move(g));
}

ClassDef define_surface() {
    ClassDef def = ClassDef::of<SurfacePayload>("Surface", kSurfaceDoc);
    // load and save are instantiated once per format, so the formats differ only in the function
    // given as template argument; a change to either template alters how all of its formats report
    // errors and warnings. The chain changes def in place.
    def.static_method<&load<&vz::surface_load::load_irap_classic>>(
           "load_irap_classic(path)\n--\n\nLoad an IRAP-classic (ROXAR ASCII) surface from `path`.")
        .static_method<&load<&vz::surface_load::load_cps3_grid>>(
            "load_cps3_grid(path)\n--\n\nLoad a CPS-3 regular grid (`.CPS3grid`) surface from `path`.")
        .static_method<&load<&vz::surface_load::load_irap_binary>>(
            "load_irap_binary(path)\n--\n\nLoad an IRAP binary (`.gri`) surface from `path`.")
        .static_method<&load<&vz::surface_load::load_zmap>>(
            "load_zmap(path)\n--\n\nLoad a ZMAP+ ASCII grid surface from `path`.")
        .static_method<&constant>("constant(geom, value)\n--\n\nA surface whose every node holds `value`, on `geom`.")
        .method<&save<&vz::surface_save::save_irap_classic>>(
            "save_irap_classic($self, path)\n--\n\nWrite this surface's primary layer as IRAP-classic ASCII to `path`.")
        .method<&save<&vz::surface_save::save_irap_binary>>(
            "save_irap_binary($self, path)\n--\n\n"
            "Write this surface's primary layer as an IRAP binary grid to `path`\n"
            "(float32 values and geometry, rotation kept, undefined nodes 1.0e30).")
        .method<&save<&vz::surface_save::save_zmap>>(
            "save_zmap($self, path)\n--\n\n"
            "Write this surface's primary layer as a ZMAP+ grid to `path` (10\n"
            "significant digits, undefined nodes -99999.0). ZMAP+ holds no rotation:\n"
            "a rotated surface is refused.")
        .method<&history>("history($self)\n--\n\nHuman-readable operation history for this surface.")
        .method<&sample>(
            "sample($self, x, y)\n--\n\n"
            "Bilinear sample at world `(x, y)`; `None` outside the grid or near an\n"
            "undefined node.")
        .method<&resample>(
            "resample($self, target)\n--\n\n"
            "Resample the primary layer onto `target` (bilinear). Kernel NaN-corner\n"
            "policy (nearest corner NaN \xe2\x86\x92 NaN, else renormalized over finite corners).\n"
            "Source and target rotation and `yflip` are honoured independently through\n"
            "the exact world-to-intrinsic lattice transforms.")
        .method<&stats>("stats($self)\n--\n\nSummary statistics over the defined nodes.")
        .method<&bbox>("bbox($self)\n--\n\nAxis-aligned bounding box of the grid nodes.")
        .method<&to_tri_surface>(
            "to_tri_surface($self)\n--\n\n"
            "Lift to a `TriSurface` (free, lossless: the grid quad-splits along a\n"
            "consistent diagonal; all attribute lanes carried 1:1 per node).")
        .method<&to_structured_mesh>(
            "to_structured_mesh($self)\n--\n\n"
            "Lift to a `StructuredMeshSurface` (free, lossless: per-node XY computed\n"
            "from the grid; all attribute lanes carried 1:1).");
    // Each of these adds its members to the same def, so they must all run before def is returned
    // and the class is built. A new group of members needs its own call here to appear in Python.
    add_surface_ops(def);
    add_surface_analysis(def);
    add_surface_isolines(def);
    add_surface_attr(def);
    add_surface_view(def);
    add_surface_numpy(def);
    add_surface_pickle(def);
    add_surface_crossings(def);
    def.getter<&name>("name",
                      "The dataset name this surface was resolved under (the project lookup\n"
                      "leaf) or derives from (e.g. `points.to_surface()` propagates the point\n"
                      "set's name), or `None` for anonymous surfaces. Duck-typed viewer seam.")
        .getter<&kind>("kind", "Stable kind label for type dispatch without imports: `\"surface\"`.")
        .getter<&ncol>("ncol", "Number of nodes along the i axis (columns).")
        .getter<&nrow>("nrow", "Number of nodes along the j axis (rows).")
        .getter<&rotation_deg>("rotation_deg", "Rotation of the lattice in degrees, counter-clockwise from east.")
        .getter<&geometry>("geometry", "A copy of this surface's grid geometry.")
        .getter<&edge>("edge", "Edge polygon enclosing the surface's defined nodes.")
        .repr<&repr>();
    return def;
}

}  // namespace

PyResult<PyTypeObject*> surface_type() {
    static TypeCell cell;
    // define_surface is handed over uncalled, so the cell decides when to run it; being static,
    // the cell is the same one for all callers.
    return cell.get(define_surface);
}

PyResult<Ref> new_surface(SurfacePayload payload) {
    // The class is fetched first, since no instance can be made without it; if that fails, the
    // error is returned and payload is dropped.
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, surface_type());
    return create_instance(type, std::move(payload));
}

}  // namespace vz::py
