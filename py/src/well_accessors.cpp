// The well-level accessors (a well read as one borehole through its accessor
// bore) and the top mutators of `Well`. Every one of them runs the multi-bore
// guard after its arguments are converted, so an ambiguous well is refused
// before anything is read or changed.

#include "well_accessors.hpp"

#include <string>
#include <utility>

#include "depth_arrays.hpp"
#include "frame/builders.hpp"
#include "geodata.hpp"
#include "surface_intersection.hpp"
#include "well.hpp"

// The second help-text line of the guarded accessors.
#define VZ_GUARD_LINE "\nRaises on a multi-bore well with no default bore (select one first)."

namespace vz::py {

// ---- shared Python forms ----------------------------------------------------

PyResult<Ref> pick_to_py(const vz::DepthPick& pick) { return py_tuple(pick.name, pick.md); }

PyResult<Ref> picks_to_py(const std::vector<vz::DepthPick>& picks) { return list_map(picks, pick_to_py); }

PyResult<Ref> xyz_to_py(const std::optional<vz::Xyz>& xyz) {
    if (!xyz) return Ref::none();
    return tuple_from(*xyz);
}

// ---- the depth argument -----------------------------------------------------

PyResult<MdOrHit> MdOrHit::extract(PyObject* value) {
    // PyFloat_AsDouble returns -1.0 both for a real -1.0 and for a failure, so the pending error
    // is what tells them apart. A depth of -1.0 is accepted as a number, while a string gives -1.0
    // with an error set and falls through. NaN and infinities also pass as depths here.
    const double md = PyFloat_AsDouble(value);
    if (!(md == -1.0 && PyErr_Occurred())) return MdOrHit{md, std::nullopt, std::nullopt};
    // The error has to be cleared before going on, because further Python calls must not start
    // with an exception pending, and a successful return with one set would surface as a
    // SystemError.
    PyErr_Clear();  // not a number: a crossing is the only other form
    VZ_ASSIGN_OR_RETURN(PyTypeObject * crossing, surface_intersection_type());
    if (!is_instance(value, crossing))
        return raise(PyErr::type_error("top depth must be a finite MD number or SurfaceIntersection"));
    VZ_ASSIGN_OR_RETURN(SurfaceIntersectionValue v, surface_intersection_value(value));
    // Braced initialisers are evaluated left to right, so the depth is read before the crossing is
    // moved from. The crossing form therefore fills md as well, and users of the value must test
    // hit to tell the two forms apart.
    return MdOrHit{v.hit.md, std::move(v.hit), v.project};
}

PyResult<void> MdOrHit::check_project(PyObject* project) const {
    // The serial is fixed when the project object is made, so it is read
    // without taking access to the project.
    if (hit && project_serial && *project_serial != payload<GeoDataPayload>(project).serial)
        return raise(PyErr::value_error("intersection belongs to a different project"));
    return {};
}

namespace {

// ---- accessors ------------------------------------------------------------------

/// The guard, then `f(const vz::Well&)` under shared access to the project.
template <class F>
FlatResult<std::invoke_result_t<F, const vz::Well&>> read_guarded(PyObject* self, F&& f) {
    // The project is accessed twice, once by the guard and once by with_well, and the first access
    // has ended before the second begins. If the guard refuses, f is not called.
    VZ_ASSIGN_OR_RETURN(auto h, well_handle(self));
    VZ_TRY(resolve_accessor_guard(*h));
    return with_well(*h, std::forward<F>(f));
}

// Only the existence of the curve is tested under access; no samples are copied. The view keeps
// the mnemonic as the caller spelled it.
PyResult<Ref> log(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string mnemonic, a.get<std::string>("mnemonic"));
    VZ_ASSIGN_OR_RETURN(bool found,
                        read_guarded(self, [&](const vz::Well& w) { return w.log(mnemonic).has_value(); }));
    if (!found) return Ref::none();
    // The two empty optionals are the top that would clip the view and the bore label, so this
    // view covers the whole curve and names no bore of its own.
    return new_log_view(LogViewPayload{std::move(mnemonic), std::nullopt, std::nullopt, Ref::borrow(self)});
}

// Differs from the attribute fallback in two ways: an ambiguous well is refused by the guard, and
// an unknown name gives None instead of an AttributeError.
PyResult<Ref> top(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_ASSIGN_OR_RETURN(bool found,
                        read_guarded(self, [&](const vz::Well& w) { return w.top_interval(name).has_value(); }));
    if (!found) return Ref::none();
    return new_interval(std::move(name), Ref::borrow(self));
}

/// `read_guarded` for an answer that needs the accessor bore's trajectory:
/// where that bore has none, `op` warns so (`warn_untraced`) and the answer
/// is the one `f` gives without it.
template <class F>
PyResult<std::invoke_result_t<F, const vz::Well&>> read_traced(PyObject* self, std::string_view op,
                                                               std::string_view what, F&& f) {
    using T = std::invoke_result_t<F, const vz::Well&>;
    // Carries everything the warning needs out of the project access as owned copies. The warning
    // is given only afterwards, because Python warning hooks can run any code, including calls
    // that need exclusive access to the same project.
    struct Answer {
        T value;
        std::optional<std::string> untraced;  // the bore without a trajectory
        std::string well;
    };
    VZ_ASSIGN_OR_RETURN(Answer r, read_guarded(self, [&](const vz::Well& w) {
                            const vz::Sidetrack* bore = w.accessor_bore();
                            std::optional<std::string> untraced;
                            // Only a bore that exists without an active trajectory is noted. When
                            // the well resolves to no bore at all, no warning is given and the
                            // answer of f stands alone.
                            if (bore && !bore->active_trajectory()) untraced = bore->label;
                            return Answer{f(w), std::move(untraced), w.name};
                        }));
    // If a warnings filter turns the warning into an error, that error is returned and the
    // computed answer is dropped.
    if (r.untraced) VZ_TRY(warn_untraced(op, r.well, *r.untraced, what));
    // The explicit move is needed because a member of a local struct is not moved implicitly on
    // return; without it a large array of results would be copied.
    return std::move(r.value);
}

/// The accessor bore's active trajectory, or null.
const vz::Trajectory* accessor_path(const vz::Well& w) {
    // The pointer leads into the project, so it may be used only inside a callback that runs under
    // access. Null stands for both a missing bore and a bore without a trajectory.
    const vz::Sidetrack* bore = w.accessor_bore();
    return bore ? bore->active_trajectory() : nullptr;
}

// A single depth goes through the well itself and may give None; an array is computed in one pass
// over the accessor bore's path. Either way there is one guard and at most one warning per call,
// so 1000 depths on an untraced bore warn once, not 1000 times.
PyResult<Ref> tvd(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Depths d, depths_arg(a, "md", "Well.tvd"));
    if (d.scalar) {
        VZ_ASSIGN_OR_RETURN(std::optional<double> t,
                            read_traced(self, "tvd", "no TVD", [&](const vz::Well& w) { return w.tvd(*d.scalar); }));
        return to_py(t);
    }
    VZ_ASSIGN_OR_RETURN(std::vector<double> t, read_traced(self, "tvd", "no TVD", [&](const vz::Well& w) {
                            return tvds_at(accessor_path(w), d.values);
                        }));
    return depths_array(d, t);
}

// Splits single values from arrays as tvd does. The argument d is passed on to points_array
// together with the positions.
PyResult<Ref> xyz(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Depths d, depths_arg(a, "md", "Well.xyz"));
    if (d.scalar) {
        VZ_ASSIGN_OR_RETURN(std::optional<vz::Xyz> p, read_traced(self, "xyz", "no position", [&](const vz::Well& w) {
                                return w.xyz(*d.scalar);
                            }));
        return xyz_to_py(p);
    }
    VZ_ASSIGN_OR_RETURN(std::vector<vz::Xyz> p, read_traced(self, "xyz", "no position", [&](const vz::Well& w) {
                            return xyzs_at(accessor_path(w), d.values);
                        }));
    return points_array(d, p);
}

// The inverse of tvd: the values in d are true vertical depths here and the results are measured
// depths, although both travel in the same Depths type.
PyResult<Ref> md_at_tvd(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Depths d, depths_arg(a, "tvd", "Well.md_at_tvd"));
    if (d.scalar) {
        VZ_ASSIGN_OR_RETURN(std::optional<double> md, read_traced(self, "md_at_tvd", "no MD at a TVD",
                                                                  [&](const vz::Well& w) {
                                                                      return w.md_at_tvd(*d.scalar);
                                                                  }));
        return to_py(md);
    }
    VZ_ASSIGN_OR_RETURN(std::vector<double> md,
                        read_traced(self, "md_at_tvd", "no MD at a TVD", [&](const vz::Well& w) {
                            return mds_at(accessor_path(w), d.values);
                        }));
    return depths_array(d, md);
}

PyResult<Ref> tops(PyObject* self, const Args&) {
    // The explicit return type makes the lambda produce an owned vector while the project is held,
    // whatever form the core returns the rows in. The rows need no trajectory, so an untraced bore
    // lists its tops without a warning.
    VZ_ASSIGN_OR_RETURN(std::vector<vz::DepthPick> rows,
                        read_guarded(self, [](const vz::Well& w) -> std::vector<vz::DepthPick> { return w.tops(); }));
    return picks_to_py(rows);
}

PyResult<Ref> contacts(PyObject* self, const Args&) {
    // As in tops, the rows are owned before the access ends and are turned into Python objects
    // only after it.
    VZ_ASSIGN_OR_RETURN(
        std::vector<vz::DepthPick> rows,
        read_guarded(self, [](const vz::Well& w) -> std::vector<vz::DepthPick> { return w.contacts(); }));
    return picks_to_py(rows);
}

PyResult<Ref> contact(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_ASSIGN_OR_RETURN(std::optional<vz::DepthPick> row,
                        read_guarded(self, [&](const vz::Well& w) { return w.contact(name); }));
    if (!row) return Ref::none();
    return pick_to_py(*row);
}

// ---- top mutators -----------------------------------------------------------------

/// `add_top` / `replace_top`: the name, the guard, the depth, the project
/// check, then the change under exclusive access.
template <Result<void> (vz::Well::*ByMd)(std::string_view, double),
          Result<void> (vz::Well::*ByHit)(std::string_view, const vz::SurfaceIntersection&)>
PyResult<void> set_top(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto h, well_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    // The guard stands between the two arguments, so on an ambiguous well an unusable depth is
    // still reported as the multi-bore error and not as a TypeError.
    VZ_TRY(resolve_accessor_guard(*h));
    VZ_ASSIGN_OR_RETURN(MdOrHit depth, MdOrHit::extract(a.raw("md_or_hit")));
    // Has to come before the change: a crossing of another project is then refused while the tops
    // are still untouched.
    VZ_TRY(depth.check_project(h->project.get()));
    // Chosen at compile time from the template argument and used to head the notes, as in
    // "add_top: well 'W1'". Any member other than add_top_md is labelled replace_top, so a third
    // use of this template would need its own case.
    constexpr std::string_view op = ByMd == &vz::Well::add_top_md ? "add_top" : "replace_top";
    std::vector<std::string> notes;
    // The crossing is tested first because md is filled in both forms. The notes are written only
    // when the change succeeds, so a refused top leaves them empty.
    VZ_ASSIGN_OR_RETURN(Result<void> r, with_tops_mut(*h, op, notes, [&](vz::Well& w) {
                            return depth.hit ? (w.*ByHit)(name, *depth.hit) : (w.*ByMd)(name, depth.md);
                        }));
    VZ_TRY(from_core(std::move(r)));
    // Runs after exclusive access has ended, so warning hooks can use the project. The top is
    // already changed at this point: if a filter turns a note into an error, the call raises but
    // the change stays.
    VZ_TRY(warn_all(WarningKind::General, notes));
    return {};
}

PyResult<void> remove_top(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto h, well_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_TRY(resolve_accessor_guard(*h));
    std::vector<std::string> notes;
    VZ_ASSIGN_OR_RETURN(Result<vz::DepthPick> r,
                        with_tops_mut(*h, "remove_top", notes, [&](vz::Well& w) { return w.remove_top(name); }));
    // The core returns the removed pick, which is not passed to Python; only its error is looked
    // at. As in set_top, this comes before the notes are given out.
    if (!r) return raise(into_py_err(r.error()));
    VZ_TRY(warn_all(WarningKind::General, notes));
    return {};
}

}  // namespace

// The two set_top entries must pair the depth and crossing members of the same operation. Both
// operations have the same signatures, so the compiler would accept a mixed pair, and one depth
// form would then add where the other replaces.
void add_well_accessors(ClassDef& def) {
    def.method<&log>("log($self, mnemonic)\n--\n\n"
                     "A full-curve view of log `mnemonic` (case-insensitive), or `None`." VZ_GUARD_LINE)
        .method<&top>("top($self, name)\n--\n\n"
                      "The interval named by top `name` (case-insensitive), or `None`." VZ_GUARD_LINE)
        .method<&tvd>("tvd($self, md)\n--\n\nTVD at measured depth `md`, or `None`." VZ_GUARD_LINE VZ_DEPTHS_DOC)
        .method<&xyz>("xyz($self, md)\n--\n\n"
                      "Interpolated position `(x, y, z)` at measured depth `md`, or `None`." VZ_GUARD_LINE
                          VZ_POSITIONS_DOC)
        .method<&md_at_tvd>("md_at_tvd($self, tvd)\n--\n\nMeasured depth at a given TVD, or `None`." VZ_GUARD_LINE
                                VZ_DEPTHS_DOC)
        .method<&tops>("tops($self)\n--\n\nFormation-top records on the resolved bore as `(name, md)` rows.")
        .method<&contacts>("contacts($self)\n--\n\n"
                           "Fluid-contact picks on the resolved bore as `(name, md)` rows." VZ_GUARD_LINE)
        .method<&contact>("contact($self, name)\n--\n\n"
                          "The named fluid-contact pick on the resolved bore as `(name, md)`, or `None`." VZ_GUARD_LINE)
        .method<&set_top<&vz::Well::add_top_md, &vz::Well::add_top_hit>>(
            "add_top($self, name, md_or_hit)\n--\n\n"
            "Add a top from a finite MD or a matching `SurfaceIntersection`.")
        .method<&set_top<&vz::Well::replace_top_md, &vz::Well::replace_top_hit>>(
            "replace_top($self, name, md_or_hit)\n--\n\n"
            "Replace an existing top from a finite MD or matching intersection.")
        .method<&remove_top>("remove_top($self, name)\n--\n\nRemove a named top from the resolved bore.");
}

#undef VZ_GUARD_LINE

PyResult<void> warn_untraced(std::string_view op, std::string_view well_id, std::string_view label,
                             std::string_view what) {
    // Escaping is applied to the finished text, so control characters in a well name or bore label
    // are covered too. With op "tvd" and what "no TVD", the message starts "tvd: well 'W1' bore
    // 'A' has no trajectory" and ends "so no TVD"; callers must word what to fit after "so".
    return warn(WarningKind::Geometry, escape_control(fmt::format(
        "{}: well '{}' bore '{}' has no trajectory (no survey was loaded for it), so {}", op, well_id, label, what)));
}

}  // namespace vz::py
