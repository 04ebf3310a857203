// Point-set conversions: gridding onto a regular lattice (`to_surface`),
// triangulation that never bridges a fault (`to_tri_surface`) and the
// recovery of column/row topology from bare coordinates (`detect_topology`).
// Each holds the receiver (and its project) for the whole call, runs its long
// core step with the interpreter lock released on the points read in place,
// and hands out a new owned object named like the receiver.

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "core/topology.hpp"
#include "core/triangulate.hpp"
#include "core/shell/infer.hpp"
#include "frame/builders.hpp"
#include "points.hpp"
#include "sources.hpp"
#include "topology_report.hpp"

namespace vz::py {

namespace {

/// The lattice a `geom` argument gives: a `GridGeometry`'s eight fields;
/// the shells and triangulated surfaces that come out of geometry inference
/// are refused with a pointer to the conversion that fits them.
PyResult<vz::GridGeometry> lattice_of(PyObject* geom) {
    // The type test returns a result, not a bare bool, so a failure inside the test leaves as its
    // own Python error and isn't read as "not a GridGeometry". The same holds for the three tests
    // below.
    VZ_ASSIGN_OR_RETURN(bool is_grid, is_object_of<&grid_geometry_type>(geom));
    if (is_grid) {
        VZ_ASSIGN_OR_RETURN(auto g, (borrow_as<GridGeometryPayload, &grid_geometry_type>(geom)));
        // The lattice goes out by value, so the caller's copy no longer depends on the borrow of
        // the geometry object, which ends with this block.
        return g->lattice;
    }
    // The three tests from here on accept nothing. They exist so that a caller who passes the
    // result of a related method learns which conversion fits, where the last message could name
    // just the type.
    VZ_ASSIGN_OR_RETURN(bool is_structured, is_object_of<&structured_shell_type>(geom));
    if (is_structured)
        return raise(PyErr::type_error(
            "to_surface: received a StructuredShell geometry from infer_geometry, not a GridGeometry \xe2\x80\x94 use "
            "to_structured_surface() for the value-bearing representation, or pass an explicit GridGeometry"));
    VZ_ASSIGN_OR_RETURN(bool is_mesh, is_object_of<&mesh_shell_type>(geom));
    if (is_mesh)
        return raise(PyErr::type_error(
            "to_surface: received a MeshShell geometry from infer_geometry, not a GridGeometry \xe2\x80\x94 use "
            "to_tri_surface() for the value-bearing representation, or pass an explicit GridGeometry"));
    VZ_ASSIGN_OR_RETURN(bool is_tri, is_object_of<&tri_surface_type>(geom));
    if (is_tri)
        return raise(PyErr::type_error(
            "to_surface: received a value-bearing TriSurface, not a GridGeometry \xe2\x80\x94 resample that TriSurface "
            "or pass an explicit GridGeometry"));
    // None does not reach this line from to_surface, which takes None as a request to infer and
    // calls lattice_of for other objects.
    return raise(PyErr::type_error(
        fmt::format("to_surface: geom must be a GridGeometry (or None to infer one), got {}", type_name(geom))));
}

// Settles the options first, then grids inside with_resolved, and builds the Python object last.
// The steps that can refuse an argument come before the points are resolved, so a bad method or
// geom costs no gridding.
PyResult<Ref> to_surface(PyObject* self, const Args& a) {
    // Taken as the raw object because three cases must stay apart: a null pointer when the
    // argument was omitted, None, and a real object. The first two both mean that the lattice is
    // inferred.
    PyObject* geom = a.raw("geom");
    VZ_ASSIGN_OR_RETURN(std::string method_text, a.get_or<std::string>("method", "idw"));
    VZ_ASSIGN_OR_RETURN(double tolerance, a.get_or<double>("tolerance", 1e-3));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<PointSetPayload>(self));
    VZ_ASSIGN_OR_RETURN(const GriddingMethod method, parse_gridding_method(method_text));

    // Stays empty when the lattice is to be inferred; the gridding step below reads that as its
    // signal. Filling it here keeps the type checks on geom outside the resolved section.
    std::optional<vz::GridGeometry> given;
    // The tolerance is tested just on the inferring branch, since an explicit lattice makes no use
    // of it: tolerance=-1 together with a GridGeometry passes, while tolerance=-1 alone raises.
    // The isfinite test is needed beside the comparison because NaN <= 0.0 is false and infinity
    // is positive, so both would slip through.
    if (geom && geom != Py_None) {
        VZ_ASSIGN_OR_RETURN(given, lattice_of(geom));
    } else if (!std::isfinite(tolerance) || tolerance <= 0.0) {
        return raise(PyErr::value_error("to_surface: tolerance must be a finite positive number"));
    }

    // Inference holds the lock; gridding releases it. Without a lattice that
    // fits there is no surface: gridding onto a bounding box would invent one.
    // What the gridding has to tell is told once the points are let go.
    std::vector<std::string> notes;
    // The return type is spelled out because the branches return different things, a raised error
    // and a converted core result, from which the compiler could not deduce one type.
    auto surface_result = with_resolved(p->source, [&](const vz::PointSet& set) -> PyResult<vz::Surface> {
        vz::GridGeometry lattice;
        if (given) {
            lattice = *given;
        } else {
            // A failed fit ends the call with a ValueError that quotes the core's reason in
            // parentheses.
            auto inferred = points::infer_grid_geometry(set, tolerance);
            if (!inferred)
                return raise(PyErr::value_error(fmt::format(
                    "to_surface: no regular lattice fits these points ({}) \xe2\x80\x94 the points "
                    "are not lattice-regular; pass an explicit GridGeometry or use "
                    "to_tri_surface()",
                    inferred.error().display())));
            lattice = *inferred;
        }
        // No Python call may be made while the lock is released, so the core writes its remarks
        // into plain strings in notes. The conversion of the result comes after allow_threads has
        // returned, when the lock is held again and a core error can become a Python exception.
        Result<vz::Surface> gridded = allow_threads([&] { return set.to_surface(lattice, method, &notes); });
        return from_core(std::move(gridded));
    });
    // A failed gridding returns here, before the notes are announced, so the caller then sees the
    // exception without the warnings.
    VZ_ASSIGN_OR_RETURN(vz::Surface surface, std::move(surface_result));
    // Python may be set to turn warnings into exceptions. In that case this line ends the call and
    // the finished surface is dropped.
    VZ_TRY(warn_all(WarningKind::Geometry, notes));
    return new_owned_surface(std::move(surface), p->name);
}

// Omitted links stay empty optionals and leave the choice to the core. Neither number is
// range-checked here, so a refusal of one arrives through the core result and is raised like any
// other triangulation failure.
PyResult<Ref> to_tri_surface(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::optional<double> max_link, a.opt<double>("max_link"));
    VZ_ASSIGN_OR_RETURN(std::optional<double> max_bridge, a.opt<double>("max_bridge"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<PointSetPayload>(self));
    std::vector<std::string> notes;
    // Here one return statement is enough, so the lambda's type is deduced. The triangulation runs
    // without the lock and its result is converted after the lock is back, as in to_surface.
    auto tri_result = with_resolved(p->source, [&](const vz::PointSet& set) {
        Result<vz::TriSurface> r =
            allow_threads([&] { return points::to_tri_surface(set, max_link, max_bridge, &notes); });
        return from_core(std::move(r));
    });
    // Same order as in to_surface: the error first, then the notes, then the new object, for which
    // p must still be held because its name is read.
    VZ_ASSIGN_OR_RETURN(vz::TriSurface tri, std::move(tri_result));
    VZ_TRY(warn_all(WarningKind::Geometry, notes));
    return new_owned_tri_surface(std::move(tri), p->name);
}

// A detection that does not verify is an ordinary outcome, not an exception: the tuple then holds
// None and the report that explains it. An exception is raised when the core call itself fails.
PyResult<Ref> detect_topology(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::optional<double> nominal_cell, a.opt<double>("nominal_cell"));
    VZ_ASSIGN_OR_RETURN(auto p, borrow<PointSetPayload>(self));
    auto detected_result = with_resolved(p->source, [&](const vz::PointSet& set) {
        auto r = allow_threads([&] { return points::detect_topology(set, nominal_cell); });
        return from_core(std::move(r));
    });
    VZ_ASSIGN_OR_RETURN(auto detected, std::move(detected_result));
    // Both names refer into detected, which therefore has to outlive them. Moving the labelled
    // points out below leaves the report untouched, as it is a separate element.
    auto& [labelled, report] = detected;
    // Both arms must have the same type, hence the wrapped None. A failure to build the point set
    // is not returned here but travels inside the result into py_tuple.
    PyResult<Ref> points = labelled ? new_owned_point_set(std::move(*labelled), p->name) : PyResult<Ref>(Ref::none());
    return py_tuple(std::move(points), new_topology_report(report));
}

}  // namespace

// The text before the "--" line is the signature that Python's introspection shows. The defaults
// written there, such as "idw" and 1e-3, are repeated in the argument reads of the functions
// above, so change both together.
void add_point_set_conversions(ClassDef& def) {
    def.method<&to_surface>(
           "to_surface($self, geom=None, method=\"idw\", tolerance=1e-3)\n--\n\n"
           "Grid the points' Z values onto a regular lattice using `method`\n"
           "(`\"nearest\"`, `\"idw\"`, or `\"min_curvature\"`), returning a new `Surface`.\n"
           "\n"
           "`geom=None` (the default) infers the lattice from the points themselves\n"
           "(the same machinery as `infer_geometry(tolerance)`). When no regular\n"
           "lattice fits, this raises a `ValueError` \xe2\x80\x94 it never grids onto an\n"
           "arbitrary bounding lattice; pass an explicit `GridGeometry` or represent\n"
           "the cloud with `to_tri_surface()` instead. Passing an `infer_geometry`\n"
           "geometry shell as `geom` is a `TypeError` pointing at the corresponding\n"
           "explicit value-bearing conversion. `tolerance` is used only when `geom`\n"
           "is `None`.\n"
           "\n"
           "`\"min_curvature\"` fits a thin plate under tension through the points:\n"
           "consistent picks are met, noisy or disagreeing ones smoothed by a weight\n"
           "the picks themselves choose (exact picks no surface of the lattice meets\n"
           "without swinging from node to node, as near every cell's centre across a\n"
           "fault, are met within what its cells cannot read, with a\n"
           "`GeometryWarning`), a point given again (the same x, y and z)\n"
           "counts once, and points beyond the lattice by up to its own width and\n"
           "height shape it (farther ones are left out, with a `GeometryWarning`).\n"
           "The method, its limits and its constants are stated\n"
           "in docs/min_curvature.md.\n"
           "\n"
           "Points with a non-finite x or y are left out, and so are points with a\n"
           "non-finite z but by `\"nearest\"`, which gives that z to the nodes nearest\n"
           "the point; a `GeometryWarning` counts each kind. When no point is usable, a\n"
           "`ValueError` says which of the two was not finite.")
        .method<&to_tri_surface>(
            "to_tri_surface($self, max_link=None, max_bridge=None)\n--\n\n"
            "Triangulate the points into a `TriSurface` \xe2\x80\x94 the fallback when\n"
            "`detect_topology()` cannot verify a structured mesh.\n"
            "\n"
            "Meant for points sampled on a lattice (a grid exported as points, possibly\n"
            "cut by faults): the triangles follow that lattice, and points off it belong\n"
            "to no triangle. Scattered picks are gridded with `to_surface()` instead;\n"
            "when points are left out, a `UserWarning` says how many were kept and how\n"
            "many left out.\n"
            "\n"
            "`max_link` is the longest triangle edge to keep, **in cells** of the detected\n"
            "grid, and must lie in `(sqrt(2), 2)`; `None` uses 1.8. The result is a single\n"
            "connected component, and no triangle bridges a fault: the adjacencies the\n"
            "topology walk refused are excluded from the triangulation.")
        .method<&detect_topology>(
            "detect_topology($self, nominal_cell=None)\n--\n\n"
            "Recover `column`/`row` topology from bare coordinates, without moving a point.\n"
            "\n"
            "Returns `(points, report)`. `points` carries the `column`/`row` attributes and\n"
            "is **`None` unless the detection verified** \xe2\x80\x94 every distinct node labelled, no\n"
            "index claimed twice, no coincident node pair with differing z. An unverified\n"
            "report means the surface is fault-cut: represent it as a triangulated network,\n"
            "not a structured mesh. `report.stalled_frontier` locates the fault.");
}

}  // namespace vz::py
