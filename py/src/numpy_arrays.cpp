// numpy arrays out of the value classes, and a `Surface` from one. Arrays
// are fresh copies in the library's index order ([i, j], i the column, for
// lattice values: the order they are stored in, so one copy each). numpy is
// imported before anything is resolved, so that a first import's own code
// runs with no access held; the array is then allocated and filled while
// the value is resolved, under shared access that keeps anything the
// allocation might run (a finalizer) from changing it.

#include "numpy_arrays.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "frame/builders.hpp"
#include "frame/numpy.hpp"
#include "surface.hpp"

namespace vz::py {

namespace {

// Triples are copied as the rows of (n, 3) arrays: no padding between them.
static_assert(sizeof(std::array<double, 3>) == 3 * sizeof(double));
static_assert(sizeof(vz::MeshTriangle) == 3 * sizeof(std::uint32_t));

/// The lattice values of a surface as a (ncol, nrow) float64 array.
PyResult<Ref> lattice_array(PyObject* np, const Grid2& values) {
    return numpy::copy_of<double>(np, "float64", values.values(), {values.ncol(), values.nrow()});
}

// ---- Surface ------------------------------------------------------------------

PyResult<Ref> surface_to_numpy(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("Surface.to_numpy"));
    return with_surface(self, [&](const vz::Surface& s) { return lattice_array(np.get(), s.values); });
}

PyResult<Ref> surface_array(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("Surface.__array__"));
    VZ_ASSIGN_OR_RETURN(Ref array,
                        with_surface(self, [&](const vz::Surface& s) { return lattice_array(np.get(), s.values); }));
    return numpy::as_requested(std::move(array), a.raw("dtype"), a.raw("copy"), "Surface");
}

PyResult<Ref> from_numpy(const Args& a) {
    constexpr std::string_view kWhat = "Surface.from_numpy";
    VZ_ASSIGN_OR_RETURN(GridGeometryArg geom, a.get<GridGeometryArg>("geometry"));
    const vz::GridGeometry g = geom->lattice;
    if (auto fault = vz::lattice_fault(g)) return raise(PyErr::value_error(fmt::format("{}: geometry {}", kWhat, *fault)));
    VZ_TRY(from_core(checked_node_count(g, kWhat)));
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module(kWhat));
    const auto nc = static_cast<std::size_t>(g.ncol), nr = static_cast<std::size_t>(g.nrow);
    VZ_ASSIGN_OR_RETURN(std::vector<double> values,
                        numpy::float64_values(np.get(), a.raw("values"), nc, nr, kWhat,
                                              fmt::format("the geometry's (ncol, nrow) = ({}, {})", nc, nr)));
    VZ_ASSIGN_OR_RETURN(vz::Surface s, from_core(vz::Surface::make(g, Grid2(nc, nr, std::move(values)))));
    s.history = History::make("surface.from_numpy");
    return new_owned_surface(std::move(s));
}

// ---- the mesh surfaces and points ---------------------------------------------------

PyResult<Ref> structured_to_numpy(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("StructuredMeshSurface.to_numpy"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<StructuredSurfacePayload>(self));
    return with_resolved(p->source,
                         [&](const vz::StructuredMeshSurface& s) { return lattice_array(np.get(), s.values); });
}

PyResult<Ref> tri_to_numpy(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("TriSurface.to_numpy"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<TriSurfacePayload>(self));
    const vz::TriSurface& t = *p->value;
    // (x, y, value) per node, as `points()` gives them.
    const auto& nodes = t.shell->nodes();
    const std::size_t n = std::min(nodes.size(), t.values.size());
    VZ_ASSIGN_OR_RETURN(numpy::NewArray xyz, numpy::empty(np.get(), "float64", {n, 3}));
    double* out = reinterpret_cast<double*>(xyz.data);
    for (std::size_t k = 0; k < n; ++k) {
        out[3 * k] = nodes[k][0];
        out[3 * k + 1] = nodes[k][1];
        out[3 * k + 2] = t.values[k];
    }
    const auto& triangles = t.shell->triangles();
    VZ_ASSIGN_OR_RETURN(Ref tri, numpy::copy_of<vz::MeshTriangle>(np.get(), "uint32", triangles, {triangles.size(), 3}));
    return py_tuple(std::move(xyz.array), std::move(tri));
}

PyResult<Ref> points_to_numpy(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("PointSet.to_numpy"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<PointSetPayload>(self));
    return with_resolved(p->source, [&](const vz::PointSet& s) {
        return numpy::copy_of<std::array<double, 3>>(np.get(), "float64", s.points, {s.points.size(), 3});
    });
}

}  // namespace

void add_surface_numpy(ClassDef& def) {
    def.method<&surface_to_numpy>(
           "to_numpy($self)\n--\n\n"
           "The primary values as a new float64 numpy array of shape (ncol, nrow),\n"
           "indexed [i, j] (i the column); NaN where a node is undefined.")
        .method<&surface_array>(
            "__array__($self, dtype=None, copy=None)\n--\n\n"
            "`numpy.asarray(surface)`: the array of `to_numpy`, cast to `dtype` when\n"
            "one is given. Always a copy: `copy=False` is refused.")
        .static_method<&from_numpy>(
            "from_numpy(geometry, values)\n--\n\n"
            "A surface on `geometry` holding a float64 copy of `values`, any array-like\n"
            "of numbers of shape (ncol, nrow) indexed [i, j]; a masked array's masked\n"
            "nodes become NaN. The geometry needs a finite origin, increments and\n"
            "rotation and nonzero increments.");
}

void add_structured_surface_numpy(ClassDef& def) {
    def.method<&structured_to_numpy>(
        "to_numpy($self)\n--\n\n"
        "The primary values as a new float64 numpy array of shape (ncol, nrow),\n"
        "indexed [i, j] (i the column; `values()` lists rows); NaN = undefined.");
}

void add_tri_surface_numpy(ClassDef& def) {
    def.method<&tri_to_numpy>(
        "to_numpy($self)\n--\n\n"
        "`(xyz, triangles)` as new numpy arrays: the nodes' (x, y, value) as\n"
        "float64 of shape (n, 3), and the triangles' node indices as uint32 of\n"
        "shape (m, 3), counter-clockwise as stored.");
}

void add_point_set_numpy(ClassDef& def) {
    def.method<&points_to_numpy>(
        "to_numpy($self)\n--\n\nThe points' (x, y, z) as a new float64 numpy array of shape (n, 3).");
}

}  // namespace vz::py
