// The geometry shells as Python values: `StructuredShell` (nodes by column
// and row, each with its own XY) and `MeshShell` (numbered nodes, triangles,
// wireframe, outline and walk labels). A shell object holds its core shell
// shared with whatever it was taken from; the shell never changes, so every
// member only reads, with the interpreter lock held throughout. Polygon sets
// and geometries handed out hold copies.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "bbox.hpp"
#include "frame/builders.hpp"
#include "sources.hpp"

namespace vz::py {

namespace {

// Gives Python a read-only face on the two core shells. A member borrows the payload, follows its
// pointer to the core shell, and builds new Python values from what it finds there. The members
// that work alike for both classes (name, edge and grid fitting) are templates over the payload
// type. `to_mesh_shell` leads from the structured class to the mesh class, and `infer_grid` leads
// from either one to a `GridGeometry`.
constexpr const char* kKindDoc = "Stable kind label for type dispatch without imports.";
constexpr const char* kNameDoc = "Dataset geometry name propagated from the source, or `None`.";

// Works for a payload type with a `name` member; the object's own display name is returned, not
// something read from the shell.
template <class Payload>
PyResult<std::optional<std::string>> shell_name(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<Payload>(self));
    return p->name;
}

/// A new `GridGeometry` of a lattice fitted to (or kept with) a shell: this
/// object's display name as it is, the shell's outline as its edge.
template <class Payload>
PyResult<Ref> shell_geometry(const Payload& p, const vz::GridGeometry& lattice) {
    // The payload is filled by position: edge, name, lattice. The edge comes from the shell and
    // not from the lattice, so it still follows the true outline when the lattice is only an
    // approximation.
    return new_grid_geometry(GridGeometryPayload{p.shell->edge(), p.name, lattice});
}

template <class Payload>
PyResult<Ref> shell_edge(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<Payload>(self));
    // Makes a new polygon set on each access, so two reads of `edge` give separate objects.
    return new_owned_polygon_set(p->shell->edge());
}

template <class Payload>
PyResult<Ref> infer_grid(PyObject* self, const Args& a) {
    // The default is repeated in the docstring signatures of both classes and has to be changed
    // there as well.
    VZ_ASSIGN_OR_RETURN(double tolerance, a.get_or<double>("tolerance", 1e-3));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<Payload>(self));
    // A shell that cannot be fitted comes back from the core as a failed result, which `from_core`
    // turns into the Python exception.
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry lattice, from_core(p->shell->infer_grid(tolerance)));
    return shell_geometry(*p, lattice);
}

// ---- StructuredShell ---------------------------------------------------------

using SP = StructuredShellPayload;

constexpr const char* kStructuredShellDoc =
    "The level-2 geometry shell: `(i, j)`-organized nodes with explicit per-node\n"
    "XY. Purely topological/positional \xe2\x80\x94 never a function of z.";

PyResult<const char*> structured_kind(PyObject* self) {
    // The label is constant; the borrow is there so that the getter fails along with the other
    // members when the payload cannot be accessed.
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    return "structured_shell";
}

PyResult<std::uint64_t> ncol(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    return p->shell->ncol();
}

PyResult<std::uint64_t> nrow(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    return p->shell->nrow();
}

PyResult<Ref> nominal_geometry(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    // The nominal geometry is optional, so its presence is tested before it is dereferenced below;
    // Python sees None when there is none.
    if (!p->shell->nominal()) return Ref::none();
    return shell_geometry(*p, *p->shell->nominal());
}

/// A node array as nrow lists of ncol floats: element [j][i] is node (i, j).
template <const Grid2& (StructuredShell::*Axis)() const>
PyResult<Ref> node_rows(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    // A reference into the shell, not a copy, so `p` has to outlive the loops below. `Axis` is the
    // member function `x` or `y`, chosen at compile time, which lets one body serve both methods.
    const Grid2& g = ((*p->shell).*Axis)();
    std::vector<PyResult<Ref>> rows;
    rows.reserve(g.nrow());
    // Rows are the outer level. A shell with no rows yields an empty list.
    for (std::size_t j = 0; j < g.nrow(); ++j) {
        std::vector<double> row(g.ncol());
        // The grid is indexed column first, the nested lists row first. With ncol 3 and nrow 2 the
        // result is two lists of three, and element [1][2] is g(2, 1).
        for (std::size_t i = 0; i < g.ncol(); ++i) row[i] = g(i, j);
        // A failed conversion is not tested here; it is stored in `rows` and handed on to
        // `list_of`.
        rows.push_back(to_py(row));
    }
    return list_of(std::move(rows));
}

PyResult<Ref> structured_bbox(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    // The box comes from the core shell, whereas `mesh_bbox` works its own out from the nodes.
    return new_bbox(p->shell->bbox());
}

PyResult<Ref> structured_node_xy(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::uint64_t i, a.get<std::uint64_t>("i"));
    VZ_ASSIGN_OR_RETURN(std::uint64_t j, a.get<std::uint64_t>("j"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    // The indices are not checked here; a refusal by the core arrives as a failed result and is
    // raised as an exception.
    VZ_ASSIGN_OR_RETURN(auto xy, from_core(p->shell->node_xy(i, j)));
    return py_tuple(xy.first, xy.second);
}

PyResult<Ref> to_mesh_shell(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    VZ_ASSIGN_OR_RETURN(vz::MeshShell mesh, from_core(p->shell->to_mesh_shell()));
    // The conversion builds a separate mesh, which is moved into shared storage as const and so
    // cannot change afterwards. The display name is carried over from the structured shell.
    return new_mesh_shell(MeshShellPayload{p->name, std::make_shared<const vz::MeshShell>(std::move(mesh))});
}

PyResult<std::string> structured_repr(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<SP>(self));
    return fmt::format("StructuredShell(ncol={}, nrow={})", p->shell->ncol(), p->shell->nrow());
}

ClassDef define_structured_shell() {
    // `SP` is named in the shared templates to pick the structured versions of name, edge and grid
    // fitting; the mesh definition does the same with `MP`.
    return ClassDef::of<SP>("StructuredShell", kStructuredShellDoc)
        .getter<&structured_kind>("kind", kKindDoc)
        .getter<&shell_name<SP>>("name", kNameDoc)
        .getter<&ncol>("ncol", "Number of logical nodes along i.")
        .getter<&nrow>("nrow", "Number of logical nodes along j.")
        .getter<&nominal_geometry>("nominal_geometry", "Optional approximate regular geometry (metadata only).")
        .getter<&shell_edge<SP>>("edge", "Edge polygon in modelling coordinates.")
        .method<&node_rows<&StructuredShell::x>>(
            "x($self)\n--\n\nX node coordinates as row-major nested lists: outer list is rows.")
        .method<&node_rows<&StructuredShell::y>>(
            "y($self)\n--\n\nY node coordinates as row-major nested lists: outer list is rows.")
        .method<&structured_bbox>("bbox($self)\n--\n\nAxis-aligned bounding box over finite XY nodes.")
        .method<&structured_node_xy>("node_xy($self, i, j)\n--\n\nWorld `(x, y)` of logical node `(i, j)`.")
        .method<&to_mesh_shell>("to_mesh_shell($self)\n--\n\nExplode into a level-3 `MeshShell` (free, lossless).")
        .method<&infer_grid<SP>>(
            "infer_grid($self, tolerance=1e-3)\n--\n\n"
            "Fit a regular `GridGeometry` (lossy downward conversion); raises when\n"
            "the shell is curvilinear.")
        .repr<&structured_repr>();
}

// ---- MeshShell ---------------------------------------------------------------

using MP = MeshShellPayload;

constexpr const char* kMeshShellDoc =
    "The level-3 geometry shell: integer node ids with explicit XY, CCW triangle\n"
    "topology, the quad-dominant wireframe, the boundary edge, and per-node walk\n"
    "labels. Purely topological/positional \xe2\x80\x94 never a function of z.";

PyResult<const char*> mesh_kind(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    return "mesh_shell";
}

PyResult<std::uint64_t> n_nodes(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    // Valid node indices run from 0 to one less than this count.
    return p->shell->node_count();
}

PyResult<std::uint64_t> n_triangles(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    return p->shell->triangles().size();
}

PyResult<std::uint64_t> components(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    return p->shell->components();
}

PyResult<Ref> nodes(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    // A node's place in this list is its number, which the index tuples of `triangles()` and
    // `wireframe_edges()` refer to. Skipping or reordering entries here would break those
    // references.
    return list_map(p->shell->nodes(), [](const NodeXY& n) { return tuple_from(n); });
}

PyResult<Ref> triangles(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    // The corner order is passed on unchanged, because it carries the winding direction the
    // docstring promises.
    return list_map(p->shell->triangles(), [](const MeshTriangle& t) { return tuple_from(t); });
}

PyResult<Ref> labels(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    // The return type is written out so that both returns, None and a tuple, convert to one type.
    return list_map(p->shell->labels(), [](const std::optional<NodeLabel>& l) -> PyResult<Ref> {
        // An unlabelled node takes up a place as None instead of being left out, which keeps the
        // positions in step with `nodes()`.
        if (!l) return Ref::none();
        return py_tuple(l->block, l->i, l->j);
    });
}

PyResult<Ref> wireframe_edges(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::optional<std::uint64_t> stride, a.opt<std::uint64_t>("stride"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    // The stride goes to the core as given, with None as an empty optional. Thinning affects the
    // pairs returned and not the node numbers in them, so they still index the full `nodes()`
    // list.
    return list_map(p->shell->wireframe_edges(stride), [](const MeshEdge& e) { return tuple_from(e); });
}

// Each axis on its own over all nodes; NaN coordinates are skipped (fmin and
// fmax pass over them), infinite ones count.
PyResult<Ref> mesh_bbox(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts inside out, so the first usable coordinate replaces both limits of its axis. If an
    // axis has no usable coordinate, as with an empty mesh, its limits stay at +inf and -inf.
    vz::BBox b{inf, inf, -inf, -inf};
    for (const NodeXY& n : p->shell->nodes()) {
        // Nodes (2, 5) and (NaN, 1) give x limits 2 and 2 and y limits 1 and 5: the NaN leaves the
        // x limits alone, yet the y of the same node still counts. `std::min` and `std::max` would
        // not pass over NaN dependably.
        b.xmin = std::fmin(b.xmin, n[0]);
        b.xmax = std::fmax(b.xmax, n[0]);
        b.ymin = std::fmin(b.ymin, n[1]);
        b.ymax = std::fmax(b.ymax, n[1]);
    }
    return new_bbox(b);
}

PyResult<std::string> mesh_repr(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<MP>(self));
    // The counts come from the same calls as the `n_nodes`, `n_triangles` and `components`
    // getters, so the text agrees with them.
    return fmt::format("MeshShell(nodes={}, triangles={}, components={})", p->shell->node_count(),
                       p->shell->triangles().size(), p->shell->components());
}

ClassDef define_mesh_shell() {
    // Signatures at the head of the docstrings are what Python's introspection shows, so they have
    // to be kept in step with the arguments the functions read.
    return ClassDef::of<MP>("MeshShell", kMeshShellDoc)
        .getter<&mesh_kind>("kind", kKindDoc)
        .getter<&shell_name<MP>>("name", kNameDoc)
        .getter<&n_nodes>("n_nodes", "Number of nodes.")
        .getter<&n_triangles>("n_triangles", "Number of triangles.")
        .getter<&components>("components", "Connected components; more than one means the shell honours a fault.")
        .getter<&shell_edge<MP>>("edge", "Outer boundary ring(s) of the triangles.")
        .method<&nodes>("nodes($self)\n--\n\nNode XY as `(x, y)` tuples \xe2\x80\x94 2-D by design (a shell has no z).")
        .method<&triangles>("triangles($self)\n--\n\nTriangles as `(i, j, k)` index triples into `nodes()`, CCW.")
        .method<&labels>("labels($self)\n--\n\nPer-node walk labels `(block, i, j)`, `None` where unlabelled.")
        .method<&wireframe_edges>(
            "wireframe_edges($self, stride=None)\n--\n\n"
            "The quad-dominant wireframe as `(i, j)` index pairs into `nodes()`.\n"
            "`stride=k` (k \xe2\x89\xa5 2) returns the coarse-LOD lattice wireframe (every k-th\n"
            "grid line per block, outline + seams + fringe kept); `None`/`1` is the\n"
            "full wireframe. Display-only \xe2\x80\x94 geometry is never decimated.")
        .method<&mesh_bbox>("bbox($self)\n--\n\nAxis-aligned bounding box over the nodes.")
        .method<&infer_grid<MP>>(
            "infer_grid($self, tolerance=1e-3)\n--\n\n"
            "Fit a regular `GridGeometry` (lossy downward conversion); raises when\n"
            "the shell is not regular.")
        .repr<&mesh_repr>();
}

}  // namespace

PyResult<PyTypeObject*> structured_shell_type() {
    // Static, so that repeated calls share one cell and thus one Python type. The mesh type has a
    // separate cell of its own.
    static TypeCell cell;
    // The definition function is passed on uncalled, which leaves it to the cell to run it when
    // the type is needed.
    return cell.get(define_structured_shell);
}

PyResult<Ref> new_structured_shell(StructuredShellPayload payload) {
    // A failure to set up the type is returned before any object is made.
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, structured_shell_type());
    return create_instance(type, std::move(payload));
}

PyResult<PyTypeObject*> mesh_shell_type() {
    static TypeCell cell;
    return cell.get(define_mesh_shell);
}

// Takes the payload by value and moves it into the new object. The core mesh itself is not copied,
// as the payload holds it through a shared pointer.
PyResult<Ref> new_mesh_shell(MeshShellPayload payload) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, mesh_shell_type());
    return create_instance(type, std::move(payload));
}

}  // namespace vz::py
