// The `GridGeometry` class: a regular, rotatable areal lattice as a value,
// with an optional edge polygon set and an optional display name. No field is
// validated; degenerate lattices answer what the core transforms give.

#include <fmt/format.h>

#include "bbox.hpp"
#include "frame/builders.hpp"
#include "foundation/format.hpp"
#include "pickling.hpp"
#include "sources.hpp"

namespace vz::py {

namespace {

constexpr const char* kDoc =
    "GridGeometry(xori, yori, xinc, yinc, ncol, nrow, rotation_deg=0.0, yflip=False)\n--\n\n"
    "A regular, rotatable areal lattice (the IRAP/RMS model). Construct directly,\n"
    "or read one back from `surface.geometry`.";

// A lattice constructed from Python starts without a name and without a stored edge, so `name`
// reads None and `edge` gives the rectangular footprint.
PyResult<GridGeometryPayload> construct(const Args& a) {
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, lattice_of_args(a));
    return GridGeometryPayload{std::nullopt, std::nullopt, g};
}

// Returns a copy, so the borrow of the payload ends here and callers compute on a lattice of their
// own.
PyResult<vz::GridGeometry> lattice(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<GridGeometryPayload>(self));
    return p->lattice;
}

// The indices are converted as unsigned integers but not compared with `ncol` and `nrow`; the core
// transform gets them as they are.
PyResult<Ref> node_xy(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::uint64_t i, a.get<std::uint64_t>("i"));
    VZ_ASSIGN_OR_RETURN(std::uint64_t j, a.get<std::uint64_t>("j"));
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, lattice(self));
    const auto [x, y] = g.node_xy(i, j);
    return py_tuple(x, y);
}

// The answer is fractional and is not rounded to a node. With origin (100, 200), both spacings 10,
// no rotation and no flip, the point (125, 230) gives (2.5, 3.0).
PyResult<Ref> xy_to_ij(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(double x, a.get<double>("x"));
    VZ_ASSIGN_OR_RETURN(double y, a.get<double>("y"));
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, lattice(self));
    const auto ij = g.xy_to_ij(x, y);
    // The core gives no value when the lattice cannot be inverted; that is passed on as None and
    // not raised, so callers must test the result before unpacking it.
    if (!ij) return Ref::none();
    return py_tuple(ij->first, ij->second);
}

PyResult<Ref> bbox(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, lattice(self));
    return new_bbox(g.bbox());
}

// Shows the size, spacing and rotation only. Two geometries that differ in origin, `yflip`, name
// or edge print the same text, so this is no test of equality.
PyResult<std::string> repr(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, lattice(self));
    return fmt::format("GridGeometry(ncol={}, nrow={}, xinc={}, yinc={}, rotation_deg={})", g.ncol, g.nrow,
                       num(g.xinc), num(g.yinc), num(g.rotation_deg));
}

PyResult<std::optional<std::string>> name(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<GridGeometryPayload>(self));
    return p->name;
}

PyResult<const char*> kind(PyObject*) { return "grid_geometry"; }

// One getter for all eight lattice fields, chosen by a pointer to member. The `decltype` names a
// reference to a member of a temporary, so `remove_cvref_t` is needed to make the getter return a
// plain value.
template <auto Field>
PyResult<std::remove_cvref_t<decltype(vz::GridGeometry{}.*Field)>> field(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, lattice(self));
    return g.*Field;
}

// The stored edge when there is one (an empty stored edge stays empty), else
// the rectangular footprint through the corner nodes.
PyResult<Ref> edge(PyObject* self) {
    // Borrows the whole payload instead of calling `lattice`, because the stored edge lies beside
    // the lattice and not in it.
    VZ_ASSIGN_OR_RETURN(auto p, borrow<GridGeometryPayload>(self));
    // Either way this is a separate polygon set: a copy of the stored edge or a freshly built
    // footprint. Changing the returned set therefore does not change the geometry.
    vz::PolygonSet edge = p->edge ? *p->edge : vz::PolygonSet::from_grid_geometry(p->lattice);
    return new_owned_polygon_set(std::move(edge));
}

ClassDef define() {
    ClassDef def = ClassDef::of<GridGeometryPayload>("GridGeometry", kDoc);
    def.constructor<&construct>()
        .method<&node_xy>("node_xy($self, i, j)\n--\n\nWorld `(x, y)` of node `(i, j)`.")
        .method<&xy_to_ij>(
            "xy_to_ij($self, x, y)\n--\n\n"
            "Fractional node coordinates `(fi, fj)` for world `(x, y)`, or `None` for\n"
            "a degenerate (zero-spacing) geometry.")
        .method<&bbox>("bbox($self)\n--\n\nAxis-aligned bounding box of all nodes.")
        .getter<&name>("name",
                       "The dataset display name this geometry derives from (e.g.\n"
                       "`\"Top Dome geometry\"` for a geometry inferred from the `\"Top Dome\"`\n"
                       "point set), or `None` for anonymous geometries. Duck-typed viewer seam.")
        .getter<&kind>("kind",
                       "Stable kind label for type dispatch without imports: `\"grid_geometry\"`\n"
                       "(vs `infer_geometry`'s `\"structured_shell\"` / `\"mesh_shell\"`).")
        .getter<&field<&vz::GridGeometry::xori>>("xori", "World x of node (0, 0), the lattice origin.")
        .getter<&field<&vz::GridGeometry::yori>>("yori", "World y of node (0, 0), the lattice origin.")
        .getter<&field<&vz::GridGeometry::xinc>>("xinc", "Node spacing along the columns (i axis), in world units.")
        .getter<&field<&vz::GridGeometry::yinc>>("yinc", "Node spacing along the rows (j axis), in world units.")
        .getter<&field<&vz::GridGeometry::ncol>>("ncol", "Number of nodes along the i axis (columns).")
        .getter<&field<&vz::GridGeometry::nrow>>("nrow", "Number of nodes along the j axis (rows).")
        .getter<&field<&vz::GridGeometry::rotation_deg>>("rotation_deg", "Rotation of the i axis from east, counter-clockwise, in degrees.")
        .getter<&field<&vz::GridGeometry::yflip>>("yflip", "Whether the j axis runs clockwise from the i axis (a left-handed lattice).")
        .getter<&edge>("edge",
                       "Edge polygon associated with the geometry. Inferred geometries may carry a\n"
                       "point-derived edge (`\"convex_hull\"`); plain geometries derive the rectangular\n"
                       "lattice footprint.")
        .repr<&repr>();
    // The pickle support has to be added before the definition is returned, since the type is made
    // from what `def` holds then.
    add_grid_geometry_pickle(def);
    return def;
}

}  // namespace

// Reads a lattice from arguments named as in the constructor, six required and two optional. The
// first argument that fails ends the call; the half-filled lattice is local and is dropped.
PyResult<vz::GridGeometry> lattice_of_args(const Args& a) {
    vz::GridGeometry g;
    VZ_ASSIGN_OR_RETURN(g.xori, a.get<double>("xori"));
    VZ_ASSIGN_OR_RETURN(g.yori, a.get<double>("yori"));
    VZ_ASSIGN_OR_RETURN(g.xinc, a.get<double>("xinc"));
    VZ_ASSIGN_OR_RETURN(g.yinc, a.get<double>("yinc"));
    VZ_ASSIGN_OR_RETURN(g.ncol, a.get<std::uint64_t>("ncol"));
    VZ_ASSIGN_OR_RETURN(g.nrow, a.get<std::uint64_t>("nrow"));
    // These two defaults also appear in the signature text of `kDoc`, and the two places must
    // agree.
    VZ_ASSIGN_OR_RETURN(g.rotation_deg, a.get_or<double>("rotation_deg", 0.0));
    VZ_ASSIGN_OR_RETURN(g.yflip, a.get_or<bool>("yflip", false));
    return g;
}

PyResult<PyTypeObject*> grid_geometry_type() {
    // The cell is static so that every call asks the same one; a cell per call could hand out
    // different type objects for one class.
    static TypeCell cell;
    return cell.get(define);
}

// Takes the whole payload, so C++ callers can set a name and an edge, which the Python constructor
// does not offer.
PyResult<Ref> new_grid_geometry(GridGeometryPayload payload) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, grid_geometry_type());
    return create_instance(type, std::move(payload));
}

}  // namespace vz::py
