// numpy arrays out of the value classes, and the value classes from them:
// `to_numpy`, `__array__` (what numpy works on, the same for every class),
// `from_numpy`, and the private `_with_values` through which numpy's
// element-wise functions give a surface back (python/voridez/_arrays.py). Arrays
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

#include "core/shell/edges.hpp"
#include "frame/builders.hpp"
#include "frame/numpy.hpp"
#include "frame/pycall.hpp"
#include "surface.hpp"

namespace vz::py {

namespace {

// Triples are copied as the rows of (n, 3) arrays: no padding between them.
static_assert(sizeof(std::array<double, 3>) == 3 * sizeof(double));
// Triangles leave as rows of an (m, 3) uint32 array in one block copy, so a triangle must be
// exactly three 32-bit indices. A wider index or an extra member stops the build here instead of
// shifting the columns.
static_assert(sizeof(vz::MeshTriangle) == 3 * sizeof(std::uint32_t));

/// The lattice values of a surface as a (ncol, nrow) float64 array.
PyResult<Ref> lattice_array(PyObject* np, const Grid2& values) {
    // The sizes go in as (ncol, nrow) because the last axis runs fastest: with 3 columns of 2
    // rows, [2, 1] is element 2 * 2 + 1 = 5. Swapping them would keep the count but put values at
    // the wrong nodes of a non-square lattice.
    return numpy::copy_of<double>(np, "float64", values.values(), {values.ncol(), values.nrow()});
}

// ---- Surface ------------------------------------------------------------------

PyResult<Ref> surface_to_numpy(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("Surface.to_numpy"));
    // The copy is finished inside the callback, so what leaves it is an independent array and no
    // reference to the surface's storage.
    return with_surface(self, [&](const vz::Surface& s) { return lattice_array(np.get(), s.values); });
}

// ---- what numpy works on --------------------------------------------------------
//
// `numpy.asarray(x)` of every class: a surface's primary values in their
// shape (a lattice's (ncol, nrow), a triangulated surface's one per node), a
// point set's (n, 3) coordinates. numpy's element-wise functions apply to
// these, and `_with_values` takes the surface's new values back.

PyResult<Ref> surface_values(PyObject* np, PyObject* self) {
    // `np` arrives already imported by `array_entry`; importing it inside this callback would run
    // foreign code while the surface is held.
    return with_surface(self, [&](const vz::Surface& s) { return lattice_array(np, s.values); });
}

// Two steps reach the values: the payload is borrowed from the Python object, then its source is
// resolved to a surface. `p` has to stay in scope for the whole second step, since the source is
// read through it.
PyResult<Ref> structured_values(PyObject* np, PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<StructuredSurfacePayload>(self));
    return with_resolved(p->source, [&](const vz::StructuredMeshSurface& s) { return lattice_array(np, s.values); });
}

// The payload points straight at the value, so there is no source to resolve. The result is 1-D,
// one number per node and without x and y: five nodes give shape (5,), where `to_numpy` gives (5,
// 3) coordinates.
PyResult<Ref> tri_values(PyObject* np, PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<TriSurfacePayload>(self));
    const std::vector<double>& v = p->value->values;
    return numpy::copy_of<double>(np, "float64", v, {v.size()});
}

// Each stored point becomes one row, so the element type is the whole triple while the shape
// counts single numbers: 4 points are 4 triples and a (4, 3) array of 12 doubles.
PyResult<Ref> point_values(PyObject* np, PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<PointSetPayload>(self));
    return with_resolved(p->source, [&](const vz::PointSet& s) {
        return numpy::copy_of<std::array<double, 3>>(np, "float64", s.points, {s.points.size(), 3});
    });
}

// One body serves `__array__` of the four classes. `Values` picks the reader that copies the
// numbers out, and `What` is the method name handed to the numpy helpers for their messages. Both
// are template arguments, so each class gets a plain function that the method table can take.
template <PyResult<Ref> (*Values)(PyObject*, PyObject*), const char* What>
PyResult<Ref> array_entry(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module(What));
    VZ_ASSIGN_OR_RETURN(Ref array, Values(np.get(), self));
    // The array is already a fresh copy at this point, made before `dtype` and `copy` are looked
    // at. Both are passed on as raw objects and are interpreted in `as_requested`, not here.
    return numpy::as_requested(std::move(array), a.raw("dtype"), a.raw("copy"), What);
}

// These names are arrays at namespace scope because a string literal cannot be a template
// argument, while the address of such an array can.
constexpr char kSurfaceArray[] = "Surface.__array__";
constexpr char kStructuredArray[] = "StructuredMeshSurface.__array__";
constexpr char kTriArray[] = "TriSurface.__array__";
constexpr char kPointArray[] = "PointSet.__array__";

/// The shape numpy gives `values` (numpy.shape), as sizes.
PyResult<std::vector<std::size_t>> shape_of(PyObject* np, PyObject* values) {
    // The shape is asked of the function `numpy.shape` and not of an attribute, so plain nested
    // lists work too: [[1, 2, 3], [4, 5, 6]] gives {2, 3}. A single number gives an empty vector,
    // which callers must allow for before they index it.
    VZ_ASSIGN_OR_RETURN(Ref shape_fn, get_attr(np, "shape"));
    VZ_ASSIGN_OR_RETURN(Ref shape, call(shape_fn.get(), py_tuple(Ref::borrow(values))));
    const Py_ssize_t n = PyTuple_Size(shape.get());
    // `PyTuple_Size` returns -1 with an exception set when it is given something other than a
    // tuple; that exception is passed on.
    if (n < 0) return raise_pending();
    std::vector<std::size_t> dims;
    for (Py_ssize_t k = 0; k < n; ++k) {
        const std::size_t d = PyLong_AsSize_t(PyTuple_GetItem(shape.get(), k));
        // The largest size_t is both the error mark of `PyLong_AsSize_t` and a possible value, so
        // only a pending exception tells them apart. The tuple item is a borrowed reference and
        // needs no release.
        if (d == static_cast<std::size_t>(-1) && PyErr_Occurred()) return raise_pending();
        dims.push_back(d);
    }
    return dims;
}

/// The (ncol, nrow) of the 2-D array-like `values` (ValueError naming
/// `what` for another number of dimensions).
PyResult<std::pair<std::size_t, std::size_t>> lattice_shape(PyObject* np, PyObject* values, std::string_view what,
                                                           std::string_view name) {
    VZ_ASSIGN_OR_RETURN(std::vector<std::size_t> dims, shape_of(np, values));
    // Only the number of dimensions is judged here. Shape (4, 3) goes on as ncol 4 and nrow 3, and
    // shape (12,) is refused as having 1 dimension; a size of zero passes this step.
    if (dims.size() != 2)
        return raise(PyErr::value_error(fmt::format("{}: `{}` must be 2-D (ncol, nrow), not of {} dimension(s)",
                                                    what, name, dims.size())));
    return std::pair{dims[0], dims[1]};
}

// ---- surfaces from numbers -----------------------------------------------------------

PyResult<Ref> point_set_from_numpy(const Args& a) {
    constexpr std::string_view kWhat = "PointSet.from_numpy";
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module(kWhat));
    PyObject* xyz = a.raw("xyz");
    VZ_ASSIGN_OR_RETURN(std::vector<std::size_t> dims, shape_of(np.get(), xyz));
    // A single number has no dimensions, so `dims[0]` would read past an empty vector; it counts
    // as n = 0 instead. The other sizes are not looked at here: `float64_values` receives n by 3
    // as the expected shape, with the text for its message.
    const std::size_t n = dims.empty() ? 0 : dims[0];
    VZ_ASSIGN_OR_RETURN(std::vector<double> flat, numpy::float64_values(np.get(), xyz, n, 3, kWhat, "(n, 3)"));
    std::vector<std::array<double, 3>> points(n);
    // The flat values lie row after row, so point k starts at 3 * k: point 2 takes elements 6, 7
    // and 8.
    for (std::size_t k = 0; k < n; ++k) points[k] = {flat[3 * k], flat[3 * k + 1], flat[3 * k + 2]};
    vz::PointSet set = vz::PointSet::from_coords(std::move(points));
    set.history = History::make("points.from_numpy");
    return new_owned_point_set(std::move(set));
}

// The shape of `x` is the reference for all three inputs. With x of shape (4, 3), `y` and `values`
// are also read as 4 by 3, and the expected text "x's (ncol, nrow) = (4, 3)" tells the caller
// where the sizes came from.
PyResult<Ref> structured_from_numpy(const Args& a) {
    constexpr std::string_view kWhat = "StructuredMeshSurface.from_numpy";
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module(kWhat));
    VZ_ASSIGN_OR_RETURN(auto shape, lattice_shape(np.get(), a.raw("x"), kWhat, "x"));
    const auto [nc, nr] = shape;
    const std::string expected = fmt::format("x's (ncol, nrow) = ({}, {})", nc, nr);
    VZ_ASSIGN_OR_RETURN(std::vector<double> x, numpy::float64_values(np.get(), a.raw("x"), nc, nr, kWhat, expected));
    VZ_ASSIGN_OR_RETURN(std::vector<double> y, numpy::float64_values(np.get(), a.raw("y"), nc, nr, kWhat, expected));
    VZ_ASSIGN_OR_RETURN(std::vector<double> v,
                        numpy::float64_values(np.get(), a.raw("values"), nc, nr, kWhat, expected));
    Grid2 gx(nc, nr, std::move(x)), gy(nc, nr, std::move(y)), gv(nc, nr, std::move(v));
    // The outline of the nodes that carry a value, as the loaders draw it.
    VZ_ASSIGN_OR_RETURN(vz::PolygonSet edge,
                        from_core(points::structured_edge(gx, gy, &gv, std::nullopt, EdgeMode::Occupied)));
    // This step must follow the edge computation, which still reads all three grids; here they are
    // moved away and may not be used afterwards.
    VZ_ASSIGN_OR_RETURN(vz::StructuredMeshSurface s,
                        from_core(vz::StructuredMeshSurface::make(std::move(gx), std::move(gy), std::move(gv),
                                                                  std::nullopt, std::move(edge))));
    // `make` starts a history, as there is no earlier object to continue from; the `_with_values`
    // methods use `derive` to extend the receiver's.
    s.history = History::make("structured_surface.from_numpy");
    return new_owned_structured_surface(std::move(s));
}

// A surface of the receiver's geometry holding `values` (its values' shape),
// without lanes, its history the receiver's and "{kind}.ufunc({op})": what
// a numpy element-wise function gives.
template <class Value>
std::string ufunc_entry(std::string_view op) {
    // The branch is chosen at compile time from the surface type: op "sqrt" on a `Surface` gives
    // "surface.ufunc(sqrt)". The last branch takes every remaining type, so another surface class
    // would be recorded as a triangulated one unless it gets its own branch.
    if constexpr (std::is_same_v<Value, vz::Surface>) return fmt::format("surface.ufunc({})", op);
    else if constexpr (std::is_same_v<Value, vz::StructuredMeshSurface>) return fmt::format("structured_surface.ufunc({})", op);
    else return fmt::format("tri_surface.ufunc({})", op);
}

// The receiver is only read: its geometry and history are copied out first, the new numbers are
// converted after that access has ended, and a separate surface is built from the two. Converting
// `values` can run arbitrary Python code, which is why it stays outside the callback.
PyResult<Ref> surface_with_values(PyObject* self, const Args& a) {
    constexpr std::string_view kWhat = "Surface._with_values";
    VZ_ASSIGN_OR_RETURN(std::string op, a.get<std::string>("op"));
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module(kWhat));
    // `std::pair` holds copies of both members, so they remain valid after the callback returns.
    // Handing out references would let later steps read the surface without access to it.
    VZ_ASSIGN_OR_RETURN(auto source, with_surface(self, [](const vz::Surface& s) { return std::pair{s.geom, s.history}; }));
    const auto& [g, history] = source;
    const auto nc = static_cast<std::size_t>(g.ncol), nr = static_cast<std::size_t>(g.nrow);
    VZ_ASSIGN_OR_RETURN(std::vector<double> values,
                        numpy::float64_values(np.get(), a.raw("values"), nc, nr, kWhat, "the surface's (ncol, nrow)"));
    VZ_ASSIGN_OR_RETURN(vz::Surface s, from_core(vz::Surface::make(g, Grid2(nc, nr, std::move(values)))));
    s.history = History::derive(history, ufunc_entry<vz::Surface>(op));
    return new_owned_surface(std::move(s));
}

PyResult<Ref> structured_with_values(PyObject* self, const Args& a) {
    constexpr std::string_view kWhat = "StructuredMeshSurface._with_values";
    VZ_ASSIGN_OR_RETURN(std::string op, a.get<std::string>("op"));
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module(kWhat));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<StructuredSurfacePayload>(self));
    // The copied pair holds the shell's handle, not its nodes. `from_shell` then builds on that
    // same shell, so coordinates and edge are not computed again and only the values differ from
    // the receiver's.
    VZ_ASSIGN_OR_RETURN(auto source, with_resolved(p->source, [](const vz::StructuredMeshSurface& s) {
                            return std::pair{s.shell, s.history};
                        }));
    const auto& [shell, history] = source;
    const std::size_t nc = shell->ncol(), nr = shell->nrow();
    VZ_ASSIGN_OR_RETURN(std::vector<double> values,
                        numpy::float64_values(np.get(), a.raw("values"), nc, nr, kWhat, "the surface's (ncol, nrow)"));
    VZ_ASSIGN_OR_RETURN(vz::StructuredMeshSurface s,
                        from_core(vz::StructuredMeshSurface::from_shell(shell, Grid2(nc, nr, std::move(values)))));
    s.history = History::derive(history, ufunc_entry<vz::StructuredMeshSurface>(op));
    return new_owned_structured_surface(std::move(s));
}

PyResult<Ref> tri_with_values(PyObject* self, const Args& a) {
    constexpr std::string_view kWhat = "TriSurface._with_values";
    VZ_ASSIGN_OR_RETURN(std::string op, a.get<std::string>("op"));
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module(kWhat));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<TriSurfacePayload>(self));
    // `t` refers into the payload and is used down to the history line, so `p` must outlive it.
    const vz::TriSurface& t = *p->value;
    const std::size_t n = t.values.size();
    // One value per node: a 1-D array of n, read as the one row it is.
    VZ_ASSIGN_OR_RETURN(std::vector<std::size_t> dims, shape_of(np.get(), a.raw("values")));
    // The exact comparison has to come before the reshape, which would accept any array with n
    // elements. For n = 5 only shape (5,) passes; (5, 1), (1, 5) and a single number are refused.
    if (dims != std::vector<std::size_t>{n})
        return raise(PyErr::value_error(fmt::format("{}: values must be 1-D, one per node ({})", kWhat, n)));
    // `float64_values` reads a two-dimensional shape, so the n numbers are presented as a 1 by n
    // array. The flat result is then already in node order.
    VZ_ASSIGN_OR_RETURN(Ref row, call_method(np.get(), "reshape", py_tuple(Ref::borrow(a.raw("values")),
                                                                          py_tuple(std::size_t{1}, n))));
    VZ_ASSIGN_OR_RETURN(std::vector<double> values,
                        numpy::float64_values(np.get(), row.get(), 1, n, kWhat, "one value per node"));
    VZ_ASSIGN_OR_RETURN(vz::TriSurface s, from_core(vz::TriSurface::from_shell(t.shell, std::move(values))));
    s.history = History::derive(t.history, ufunc_entry<vz::TriSurface>(op));
    return new_owned_tri_surface(std::move(s));
}

// The three surface classes share this text. CPython takes the first line, up to the "--" and the
// blank line, as the signature and shows the rest as the documentation, so that layout must be
// kept.
constexpr const char* kWithValuesDoc =
    "_with_values($self, values, op)\n--\n\n"
    "A surface of this one's geometry holding `values` (the shape `numpy.asarray`\n"
    "gives), without lanes, its history this one's and \"ufunc({op})\". How\n"
    "numpy's element-wise functions give a surface back.";

PyResult<Ref> from_numpy(const Args& a) {
    constexpr std::string_view kWhat = "Surface.from_numpy";
    VZ_ASSIGN_OR_RETURN(GridGeometryArg geom, a.get<GridGeometryArg>("geometry"));
    const vz::GridGeometry g = geom->lattice;
    // The geometry is judged before numpy is imported or any value is read, so a bad lattice is
    // reported ahead of a mismatch in `values`.
    if (auto fault = vz::lattice_fault(g)) return raise(PyErr::value_error(fmt::format("{}: geometry {}", kWhat, *fault)));
    // Only the failure matters and the count itself is dropped. It runs before the counts are cast
    // to size_t below, where a negative number would turn into a huge one.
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
    // The loop reads both lists at index k, so the shorter one sets the number of rows: 7 nodes
    // with 6 values would give 6 rows.
    const std::size_t n = std::min(nodes.size(), t.values.size());
    VZ_ASSIGN_OR_RETURN(numpy::NewArray xyz, numpy::empty(np.get(), "float64", {n, 3}));
    // The new array's memory is not initialised. The loop writes all 3 * n doubles, three per row,
    // so a column added to the shape must also be filled here.
    double* out = reinterpret_cast<double*>(xyz.data);
    for (std::size_t k = 0; k < n; ++k) {
        out[3 * k] = nodes[k][0];
        out[3 * k + 1] = nodes[k][1];
        out[3 * k + 2] = t.values[k];
    }
    const auto& triangles = t.shell->triangles();
    // Row k of `xyz` is node k, so the stored indices can be used directly as row numbers of the
    // first array. Reordering or filtering the rows above would break that link.
    VZ_ASSIGN_OR_RETURN(Ref tri, numpy::copy_of<vz::MeshTriangle>(np.get(), "uint32", triangles, {triangles.size(), 3}));
    return py_tuple(std::move(xyz.array), std::move(tri));
}

PyResult<Ref> points_to_numpy(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("PointSet.to_numpy"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<PointSetPayload>(self));
    return with_resolved(p->source, [&](const vz::PointSet& s) {
        // The static assertion on the triple's size is what lets whole points be copied as three
        // columns without a loop.
        return numpy::copy_of<std::array<double, 3>>(np.get(), "float64", s.points, {s.points.size(), 3});
    });
}

}  // namespace

// A method's Python name and parameters are given only in the first line of its text. The names
// that the functions read with `a.raw` and `a.get` must match that line, so change both together.
void add_surface_numpy(ClassDef& def) {
    def.method<&surface_to_numpy>(
           "to_numpy($self)\n--\n\n"
           "The primary values as a new float64 numpy array of shape (ncol, nrow),\n"
           "indexed [i, j] (i the column); NaN where a node is undefined.")
        .method<&array_entry<&surface_values, kSurfaceArray>>(
            "__array__($self, dtype=None, copy=None)\n--\n\n"
            "`numpy.asarray(surface)`: the array of `to_numpy`, cast to `dtype` when\n"
            "one is given. Always a copy: `copy=False` is refused.")
        .method<&surface_with_values>(kWithValuesDoc)
        .static_method<&from_numpy>(
            "from_numpy(geometry, values)\n--\n\n"
            "A surface on `geometry` holding a float64 copy of `values`, any array-like\n"
            "of numbers of shape (ncol, nrow) indexed [i, j]; a masked array's masked\n"
            "nodes become NaN. The geometry needs a finite origin, increments and\n"
            "rotation and nonzero increments.");
}

// `from_numpy` takes coordinates here, not a geometry object, so its three parameters are the `x`,
// `y` and `values` that `structured_from_numpy` reads.
void add_structured_surface_numpy(ClassDef& def) {
    def.method<&structured_to_numpy>(
           "to_numpy($self)\n--\n\n"
           "The primary values as a new float64 numpy array of shape (ncol, nrow),\n"
           "indexed [i, j] (i the column; `values()` lists rows); NaN = undefined.")
        .method<&array_entry<&structured_values, kStructuredArray>>(
            "__array__($self, dtype=None, copy=None)\n--\n\n"
            "`numpy.asarray(surface)`: the array of `to_numpy`, cast to `dtype` when\n"
            "one is given. Always a copy: `copy=False` is refused.")
        .method<&structured_with_values>(kWithValuesDoc)
        .static_method<&structured_from_numpy>(
            "from_numpy(x, y, values)\n--\n\n"
            "A structured mesh surface of the nodes' world `x`, `y` and primary `values`,\n"
            "three array-likes of one shape (ncol, nrow) indexed [i, j]. A node is\n"
            "undefined where its value is NaN and absent where x or y is; the edge is\n"
            "the outline of the nodes that carry a value.");
}

// The two exports differ for this class: `to_numpy` returns a pair of arrays, while `__array__`
// gives only the 1-D values, the same shape that `_with_values` demands back.
void add_tri_surface_numpy(ClassDef& def) {
    def.method<&tri_to_numpy>(
           "to_numpy($self)\n--\n\n"
           "`(xyz, triangles)` as new numpy arrays: the nodes' (x, y, value) as\n"
           "float64 of shape (n, 3), and the triangles' node indices as uint32 of\n"
           "shape (m, 3), counter-clockwise as stored.")
        .method<&array_entry<&tri_values, kTriArray>>(
            "__array__($self, dtype=None, copy=None)\n--\n\n"
            "`numpy.asarray(surface)`: the primary values, one per node (the third\n"
            "column of `to_numpy()[0]`), cast to `dtype` when one is given. Always a\n"
            "copy: `copy=False` is refused.")
        .method<&tri_with_values>(kWithValuesDoc);
}

// `__array__` and `to_numpy` copy the same (n, 3) coordinates, and `from_numpy` accepts that
// shape, so a point set's numbers can go out and come back. The history does not: `from_numpy`
// starts a new one.
void add_point_set_numpy(ClassDef& def) {
    def.method<&points_to_numpy>(
           "to_numpy($self)\n--\n\nThe points' (x, y, z) as a new float64 numpy array of shape (n, 3).")
        .method<&array_entry<&point_values, kPointArray>>(
            "__array__($self, dtype=None, copy=None)\n--\n\n"
            "`numpy.asarray(points)`: the array of `to_numpy`, cast to `dtype` when\n"
            "one is given. Always a copy: `copy=False` is refused.")
        .static_method<&point_set_from_numpy>(
            "from_numpy(xyz)\n--\n\n"
            "A point set of the rows of `xyz`, an array-like of shape (n, 3): x, y, z\n"
            "per point, copied as float64 (a masked array's masked numbers NaN).");
}

}  // namespace vz::py
