// The `Sidetrack` handle: one bore of a stored well, named by its label. Its
// accessors and statistics read exactly that bore; its top mutators and
// `assign_log` change it, making the bore when the well lacks it.

#include "sidetrack.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/interpret.hpp"
#include "bundle.hpp"
#include "frame/builders.hpp"
#include "frame/escape.hpp"
#include "intersection.hpp"
#include "net_settings.hpp"
#include "pickling.hpp"
#include "stats.hpp"
#include "depth_arrays.hpp"
#include "well_accessors.hpp"
#include "well_frames.hpp"
#include "well_las.hpp"

namespace vz::py {

namespace {

constexpr const char* kDoc =
    "A bore (sidetrack): a view resolving `well.sidetrack(label)`. Exposes\n"
    "per-bore logs, zones, and aggregates (the real data lives on the named bores\n"
    "A/B/C/ST2, not the main bore).";

// ---- the handle -----------------------------------------------------------------

PyResult<std::string> label(PyObject* self) {
    // The label comes from the handle's own payload, not through `with_bore`, so it is answered
    // even when the well has no bore of that label.
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    return st->label;
}

// ---- accessors ------------------------------------------------------------------

PyResult<Ref> mnemonics(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    // The names are copied out while the project is held and turned into Python strings after it
    // is released. A bore without curves gives an empty list; a missing bore raises instead.
    VZ_ASSIGN_OR_RETURN(std::vector<std::string> names, with_bore(*st, [](const vz::Sidetrack& b) {
                            std::vector<std::string> out;
                            out.reserve(b.logs.size());
                            for (const vz::Log& l : b.logs) out.push_back(l.mnemonic);
                            return out;
                        }));
    return to_py(names);
}

/// `with_bore` for an answer that needs the bore's trajectory: where the bore
/// has none, `op` warns so (`warn_untraced`) and the answer is the one `f`
/// gives without it.
template <class F>
PyResult<std::invoke_result_t<F, const vz::Sidetrack&>> read_bore_traced(PyObject* self, std::string_view op,
                                                                         std::string_view what, F&& f) {
    using T = std::invoke_result_t<F, const vz::Sidetrack&>;
    // The value and the trajectory test travel together out of one `with_bore` call, so both
    // describe the same state of the bore. Asking for the trajectory in a second call could see a
    // project changed in between.
    struct Answer {
        T value;
        bool traced;
    };
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(Answer r, with_bore(*st, [&](const vz::Sidetrack& b) {
                            // `f` runs whether or not there is a trajectory, so the callables
                            // passed in must cope with a null `active_trajectory()`.
                            return Answer{f(b), b.active_trajectory() != nullptr};
                        }));
    // The warning waits until `with_bore` has returned and the project is free again, because
    // Python's warning machinery can run user code that may want to change the project. A warning
    // filter set to "error" makes `warn_untraced` fail, and `VZ_TRY` then raises that in place of
    // the answer.
    if (!r.traced) {
        VZ_ASSIGN_OR_RETURN(std::string well_id, bore_well_id(*st));
        VZ_TRY(warn_untraced(op, well_id, st->label, what));
    }
    // `r.value` is a member, which C++ does not move implicitly on return; without `std::move` a
    // long vector would be copied.
    return std::move(r.value);
}

// One argument serves two shapes. A single depth goes through `Sidetrack::tvd` and gives one
// number or `None`; an array goes through `tvds_at` and comes back as an array. Both pass through
// `read_bore_traced`, so a bore without a trajectory warns once per call, not once per depth.
PyResult<Ref> tvd(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Depths d, depths_arg(a, "md", "Sidetrack.tvd"));
    if (d.scalar) {
        VZ_ASSIGN_OR_RETURN(std::optional<double> t,
                            read_bore_traced(self, "tvd", "no TVD",
                                             [&](const vz::Sidetrack& b) { return b.tvd(*d.scalar); }));
        return to_py(t);
    }
    // `tvds_at` is handed the trajectory pointer as it is, null included, so the array path needs
    // no branch of its own for an untraced bore.
    VZ_ASSIGN_OR_RETURN(std::vector<double> t, read_bore_traced(self, "tvd", "no TVD", [&](const vz::Sidetrack& b) {
                            return tvds_at(b.active_trajectory(), d.values);
                        }));
    return depths_array(d, t);
}

// Works as `tvd` does, with a position in place of a number: `std::optional<vz::Xyz>` for a single
// depth, a vector of points for an array.
PyResult<Ref> xyz(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Depths d, depths_arg(a, "md", "Sidetrack.xyz"));
    if (d.scalar) {
        VZ_ASSIGN_OR_RETURN(std::optional<vz::Xyz> p,
                            read_bore_traced(self, "xyz", "no position",
                                             [&](const vz::Sidetrack& b) { return b.xyz(*d.scalar); }));
        return xyz_to_py(p);
    }
    VZ_ASSIGN_OR_RETURN(std::vector<vz::Xyz> p,
                        read_bore_traced(self, "xyz", "no position", [&](const vz::Sidetrack& b) {
                            return xyzs_at(b.active_trajectory(), d.values);
                        }));
    return points_array(d, p);
}

// The inverse of `tvd`, with `tvd` as the argument name and measured depths as the answer. A bore
// that turns upward can pass the same TVD twice, so the two are not strict inverses: the
// documented answer is the first crossing.
PyResult<Ref> md_at_tvd(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(Depths d, depths_arg(a, "tvd", "Sidetrack.md_at_tvd"));
    if (d.scalar) {
        VZ_ASSIGN_OR_RETURN(std::optional<double> md,
                            read_bore_traced(self, "md_at_tvd", "no MD at a TVD",
                                             [&](const vz::Sidetrack& b) -> std::optional<double> {
                                                 // The scalar search is called on the trajectory
                                                 // itself, not on the bore as in `tvd`, so the null
                                                 // test has to be made here. Without it an untraced
                                                 // bore would be dereferenced through a null pointer
                                                 // before the warning is reached.
                                                 const vz::Trajectory* t = b.active_trajectory();
                                                 return t ? t->md_at_tvd(*d.scalar) : std::nullopt;
                                             }));
        return to_py(md);
    }
    VZ_ASSIGN_OR_RETURN(std::vector<double> md,
                        read_bore_traced(self, "md_at_tvd", "no MD at a TVD", [&](const vz::Sidetrack& b) {
                            return mds_at(b.active_trajectory(), d.values);
                        }));
    return depths_array(d, md);
}

PyResult<Ref> tops(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    // The picks are returned by value: a reference into the bore would outlive the shared access
    // that keeps the project from changing.
    VZ_ASSIGN_OR_RETURN(std::vector<vz::DepthPick> rows, with_bore(*st, [](const vz::Sidetrack& b) { return b.tops; }));
    return picks_to_py(rows);
}

// Needs a trajectory too, but asks for it through plain `with_bore`, so an untraced bore gives
// `None` without the warning that `tvd` and `xyz` send.
PyResult<Ref> md_range(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    using Span = std::optional<std::pair<double, double>>;
    VZ_ASSIGN_OR_RETURN(Span span, with_bore(*st, [](const vz::Sidetrack& b) -> Span {
                            const vz::Trajectory* t = b.active_trajectory();
                            if (!t) return std::nullopt;
                            // The span is read from the two ends of the trajectory, not by
                            // scanning the stations. A trajectory running from 0 to 3200 gives
                            // `(0.0, 3200.0)`.
                            return std::make_pair(t->first_md(), t->last_md());
                        }));
    if (!span) return Ref::none();
    return py_tuple(span->first, span->second);
}

PyResult<Ref> contacts(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    // Copied out under shared access, as in `tops`, and converted by the same `picks_to_py`, so
    // both lists have rows of the same form.
    VZ_ASSIGN_OR_RETURN(std::vector<vz::DepthPick> rows,
                        with_bore(*st, [](const vz::Sidetrack& b) { return b.contacts; }));
    return picks_to_py(rows);
}

PyResult<Ref> contact(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_ASSIGN_OR_RETURN(std::optional<vz::DepthPick> row,
                        with_bore(*st, [&](const vz::Sidetrack& b) { return b.contact(name); }));
    // An unknown contact name is an ordinary answer, `None`. A missing well or bore has already
    // left through the macro above as an exception.
    if (!row) return Ref::none();
    return pick_to_py(*row);
}

// Holds the three values that go to Python, so the rows can leave `with_bore` without the rest of
// `vz::Zone`.
struct ZoneRow {
    std::string name;
    double top_md;
    double base_md;
};

PyResult<Ref> zones(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(std::vector<ZoneRow> rows, with_bore(*st, [](const vz::Sidetrack& b) {
                            std::vector<ZoneRow> out;
                            // `Zone&` binds here although the bore is const: the zones are made
                            // for this call and are not the bore's stored data, so their names can
                            // be moved out.
                            for (vz::Zone& z : b.zones()) out.push_back({std::move(z.name), z.top_md, z.base_md});
                            return out;
                        }));
    return list_map(rows, [](const ZoneRow& z) { return py_tuple(z.name, z.top_md, z.base_md); });
}

PyResult<Ref> log(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string mnemonic, a.get<std::string>("mnemonic"));
    // Tests presence and nothing more; no samples are copied. The test makes an unknown curve
    // `None` at once instead of a view that leads nowhere.
    VZ_ASSIGN_OR_RETURN(bool found,
                        with_bore(*st, [&](const vz::Sidetrack& b) { return b.log(mnemonic).has_value(); }));
    if (!found) return Ref::none();
    // The view is given the mnemonic as the caller wrote it, the bore label and the handle's
    // `Well` object. It names the curve and does not carry a pointer into the project, which is no
    // longer held at this point.
    return new_log_view(LogViewPayload{std::move(mnemonic), std::nullopt, st->label, st->well});
}

// ---- top mutators -------------------------------------------------------------------

/// The name and the depth argument, the crossing's project checked against
/// the handle's before the project is touched.
struct TopArguments {
    std::string name;
    // Either a plain measured depth or a surface crossing; `set_top` tells them apart by whether
    // `hit` is set.
    MdOrHit depth;
};

PyResult<TopArguments> top_arguments(const SidetrackPayload& st, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_ASSIGN_OR_RETURN(MdOrHit depth, MdOrHit::extract(a.raw("md_or_hit")));
    // A plain number carries no project serial and skips the check, so the `Well` handle is opened
    // just for a crossing. A crossing taken in another project is refused here, before exclusive
    // access is asked for.
    if (depth.project_serial) {
        VZ_ASSIGN_OR_RETURN(auto well, well_handle(st.well.get()));
        VZ_TRY(depth.check_project(well->project.get()));
    }
    return TopArguments{std::move(name), std::move(depth)};
}

// One body for `add_top` and `replace_top`: the template arguments are the two core methods of the
// operation, one taking a depth and one taking a crossing. They must be given as a matching pair,
// since the operation name is derived from `ByMd` alone.
template <Result<void> (vz::Sidetrack::*ByMd)(std::string_view, double),
          Result<void> (vz::Sidetrack::*ByHit)(std::string_view, const vz::SurfaceIntersection&)>
PyResult<void> set_top(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(TopArguments args, top_arguments(*st, a));
    constexpr std::string_view op = ByMd == &vz::Sidetrack::add_top ? "add_top" : "replace_top";
    // Filled while the project is held and sent as warnings afterwards, for the same reason as in
    // `read_bore_traced`.
    std::vector<std::string> notes;
    VZ_ASSIGN_OR_RETURN(Result<void> r, with_bore_tops_mut(*st, op, notes, [&](vz::Sidetrack& b) {
                            // The core `Result` is returned from the lambda unconverted, so
                            // `with_bore_tops_mut` can see whether the change succeeded. On
                            // failure a bore made for this change is not added to the well and the
                            // column is not inferred again.
                            return args.depth.hit ? (b.*ByHit)(args.name, *args.depth.hit)
                                                  : (b.*ByMd)(args.name, args.depth.md);
                        }));
    // Two layers of failure are unwrapped: the macro above raises when the well or project cannot
    // be reached, this line when the core refuses the top, for example `add_top` with a name the
    // bore has already. A refusal returns before the notes are sent.
    VZ_TRY(from_core(std::move(r)));
    VZ_TRY(warn_all(WarningKind::General, notes));
    return {};
}

PyResult<void> remove_top(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    std::vector<std::string> notes;
    // Takes the same route as `set_top`, because removing a top also changes what the project's
    // column is inferred from.
    VZ_ASSIGN_OR_RETURN(Result<vz::DepthPick> r, with_bore_tops_mut(*st, "remove_top", notes, [&](vz::Sidetrack& b) {
                            return b.remove_top(name);
                        }));
    // The core hands back the removed pick on success. It is not passed on to Python, so `r` is
    // looked at just for its error.
    if (!r) return raise(into_py_err(r.error()));
    VZ_TRY(warn_all(WarningKind::General, notes));
    return {};
}

// ---- statistics ---------------------------------------------------------------------

PyResult<Ref> log_stats(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string mnemonic, a.get<std::string>("mnemonic"));
    VZ_ASSIGN_OR_RETURN(std::optional<vz::Stats> stats,
                        with_bore(*st, [&](const vz::Sidetrack& b) -> std::optional<vz::Stats> {
                            // The statistics are computed inside the lambda, while the curve is
                            // guaranteed to stay in place; what leaves is a finished `Stats`. An
                            // absent curve gives an empty optional and so `None`.
                            const auto view = b.log(mnemonic);
                            if (!view) return std::nullopt;
                            return view->stats();
                        }));
    if (!stats) return Ref::none();
    return new_stats(std::move(*stats));
}

/// A list of (zone name, result) tuples; `item` makes each result.
template <class T, class Make>
PyResult<Ref> zone_rows(const std::vector<std::pair<std::string, T>>& rows, Make&& item) {
    // Shared by `zone_stats` and `net_zone_stats`. The order of `rows` is kept, and a failure of
    // `item` for one zone reaches `list_map` through `py_tuple`.
    return list_map(rows, [&](const std::pair<std::string, T>& row) { return py_tuple(row.first, item(row.second)); });
}

PyResult<Ref> zone_stats(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string mnemonic, a.get<std::string>("mnemonic"));
    VZ_ASSIGN_OR_RETURN(std::optional<std::string> zone, a.opt<std::string>("zone"));
    // The result is built while the bore is held.
    return with_bore(*st, [&](const vz::Sidetrack& b) -> PyResult<Ref> {
        auto rows = b.zone_stats(mnemonic);
        // Without `zone` the whole list is returned, the `Stats` being copied into new Python
        // objects.
        if (!zone) return zone_rows(rows, [](const vz::Stats& s) { return new_stats(s); });
        // The first match wins and ends the search, which is why its `Stats` may be moved out of
        // the local rows. Case is ignored for ASCII letters, so "BRENT" finds "Brent".
        for (auto& [name, stats] : rows)
            if (iequals_ascii(name, *zone)) return new_stats(std::move(stats));
        return Ref::none();
    });
}

/// The arguments of `net_zone_stats`, converted in signature order.
struct NetArguments {
    std::string value;
    std::string phi = "PHIE";
    std::string sw = "SW";
    std::optional<std::string> vsh;
    // Starts from the defaults of `vz::Cutoffs`; `net_arguments` overwrites what the caller gives.
    vz::Cutoffs cutoffs;
    bool geomean = false;
};

PyResult<NetArguments> net_arguments(const Args& a) {
    NetArguments n;
    VZ_ASSIGN_OR_RETURN(n.value, a.get<std::string>("value"));
    VZ_ASSIGN_OR_RETURN(n.phi, a.get_or<std::string>("phi", "PHIE"));
    VZ_ASSIGN_OR_RETURN(n.sw, a.get_or<std::string>("sw", "SW"));
    VZ_ASSIGN_OR_RETURN(n.vsh, a.opt<std::string>("vsh"));
    // Each cutoff: the explicit keyword, else the settings' field, else the
    // default.
    VZ_ASSIGN_OR_RETURN(std::optional<vz::Cutoffs> cut, a.opt<vz::Cutoffs>("cut"));
    // Copies the whole set first, so the explicit keywords below can replace single fields. With a
    // `cut` of 0.10 / 0.40 / 0.30 and `phi_min=0.12` the result is 0.12 / 0.40 / 0.30. Applied
    // after them, `cut` would wipe out the keywords.
    if (cut) n.cutoffs = *cut;
    VZ_ASSIGN_OR_RETURN(std::optional<double> phi_min, a.opt<double>("phi_min"));
    VZ_ASSIGN_OR_RETURN(std::optional<double> sw_max, a.opt<double>("sw_max"));
    VZ_ASSIGN_OR_RETURN(std::optional<double> vsh_max, a.opt<double>("vsh_max"));
    if (phi_min) n.cutoffs.phi_min = *phi_min;
    if (sw_max) n.cutoffs.sw_max = *sw_max;
    if (vsh_max) n.cutoffs.vsh_max = *vsh_max;
    VZ_ASSIGN_OR_RETURN(n.geomean, a.get_or<bool>("geomean", false));
    return n;
}

PyResult<Ref> net_zone_stats(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    // Arguments are converted before the bore is held, so a wrong type is reported without
    // touching the project.
    VZ_ASSIGN_OR_RETURN(NetArguments n, net_arguments(a));
    // The results are built while the bore is held.
    return with_bore(*st, [&](const vz::Sidetrack& b) -> PyResult<Ref> {
        // The view points into `n.vsh`, which lives until the method returns and so outlasts the
        // computation. Without a shale curve name the core gets `nullopt`, not an empty name.
        const std::optional<std::string_view> vsh = n.vsh ? std::optional<std::string_view>(*n.vsh) : std::nullopt;
        // Without the interpreter lock; the bore cannot change meanwhile, as
        // every exclusive access to the held project fails at once.
        auto rows = allow_threads(
            [&] { return vz::well_tables::net_zone_stats(b, n.value, n.phi, n.sw, vsh, n.cutoffs); });
        // Both forms start from the same rows: per zone, the samples that passed the cutoffs. They
        // differ just in the reduction. For samples 10 and 1000 the geometric mean is 100, while
        // the mean in `Stats` is 505.
        if (n.geomean)
            return zone_rows(rows, [](const std::vector<double>& net) { return to_py(vz::Stats::geomean(net)); });
        return zone_rows(rows, [](const std::vector<double>& net) { return new_stats(vz::Stats::from_values(net)); });
    });
}

// ---- log assignment --------------------------------------------------------------------

PyResult<void> assign_log(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    // The arguments are converted before exclusive access begins. Reading a Python sequence can
    // run Python code, and if that code used the project while it was held here, it would fail as
    // already borrowed.
    VZ_ASSIGN_OR_RETURN(std::string mnemonic, a.get<std::string>("mnemonic"));
    VZ_ASSIGN_OR_RETURN(std::vector<double> md, a.get<std::vector<double>>("md"));
    VZ_ASSIGN_OR_RETURN(std::vector<double> values, a.get<std::vector<double>>("values"));
    VZ_ASSIGN_OR_RETURN(std::string unit, a.get_or<std::string>("unit", ""));
    VZ_ASSIGN_OR_RETURN(bool overwrite, a.get_or<bool>("overwrite", false));
    // Each early return in the lambda is a failure that `change_bore` sees, so a bore made for
    // this log is not added to the well when the name is taken or the curve is refused.
    return with_bore_mut(*st, [&](vz::Sidetrack& b) -> PyResult<void> {
        if (!overwrite && b.log(mnemonic))
            return raise(PyErr::value_error(fmt::format("log '{}' already exists on this bore", mnemonic)));
        VZ_ASSIGN_OR_RETURN(vz::Log log, from_core(vz::Log::make(mnemonic, unit, std::move(md), std::move(values))));
        // The history entry is written before `push_log`, since the log is moved into the bore
        // there.
        log.history.push(fmt::format("sidetrack.assign_log(name={})", mnemonic));
        // Only now, with the new curve built, may an old one go.
        if (overwrite) b.remove_logs_named(mnemonic);
        // An overwritten curve is removed and the new one pushed; the old entry is not edited in
        // place, so nothing of its unit or history carries over.
        b.push_log(std::move(log));
        return {};
    });
}

// ---- the representation -------------------------------------------------------------------

PyResult<std::string> repr(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    // Uses the identifier kept in the `Well` handle and does not look the bore up, so a handle
    // whose bore does not exist can still be printed.
    VZ_ASSIGN_OR_RETURN(std::string well_id, bore_well_id(*st));
    // Well names and labels are free text; escaping keeps quotes and line breaks in them from
    // garbling the output.
    VZ_ASSIGN_OR_RETURN(std::string well, escape_literal(well_id));
    VZ_ASSIGN_OR_RETURN(std::string label, escape_literal(st->label));
    return fmt::format("Sidetrack(well={}, label={})", well, label);
}

// Describes the class in one chain. In the doc strings the part before `--` is the form CPython
// reads as the text signature. Its names and defaults repeat those the methods ask `Args` for,
// such as "PHIE" and "SW" in `net_arguments`, so a change to one must be made in the other.
ClassDef define() {
    ClassDef def = ClassDef::of<SidetrackPayload>("Sidetrack", kDoc);
    def.getter<&label>("label", "The bore label (`\"\"` for the main bore).")
        .method<&mnemonics>("mnemonics($self)\n--\n\nThe mnemonics of every curve on this bore, in insertion order.")
        .method<&sidetrack_view_raw>(kSidetrackViewRawDoc)
        .method<&tvd>("tvd($self, md)\n--\n\nTVD at measured depth `md` on this bore, or `None`." VZ_DEPTHS_DOC)
        .method<&xyz>("xyz($self, md)\n--\n\nInterpolated position `(x, y, z)` at `md`, or `None`." VZ_POSITIONS_DOC)
        .method<&md_at_tvd>("md_at_tvd($self, tvd)\n--\n\n"
                            "Measured depth of the first crossing of subsea TVD `tvd` on this bore,\n"
                            "interpolated linearly between stations, or `None`." VZ_DEPTHS_DOC)
        .method<&sidetrack_intersections>(kSidetrackIntersectionsDoc)
        .method<&sidetrack_intersection>(kSidetrackIntersectionDoc)
        .method<&tops>("tops($self)\n--\n\nFormation tops on this bore as `(name, md)` rows.")
        .method<&set_top<&vz::Sidetrack::add_top, &vz::Sidetrack::add_top_hit>>(
            "add_top($self, name, md_or_hit)\n--\n\nAdd top `name` on this bore at a finite measured depth or at a\n`SurfaceIntersection` of this bore; raises when the bore has the top already.")
        .method<&set_top<&vz::Sidetrack::replace_top, &vz::Sidetrack::replace_top_hit>>(
            "replace_top($self, name, md_or_hit)\n--\n\nMove the existing top `name` of this bore to a finite measured depth or to a\n`SurfaceIntersection` of this bore.")
        .method<&remove_top>("remove_top($self, name)\n--\n\nRemove top `name` from this bore.")
        .method<&md_range>(
            "md_range($self)\n--\n\nThe `(min, max)` measured-depth span of the active trajectory, or `None`.")
        .method<&log_stats>("log_stats($self, mnemonic)\n--\n\n"
                            "Full-curve NaN-skipping `Stats` for `mnemonic` (case-insensitive), or `None`.")
        .method<&log>("log($self, mnemonic)\n--\n\n"
                      "A per-sample view of curve `mnemonic` (case-insensitive) on this bore, or `None`.")
        .method<&assign_log>("assign_log($self, mnemonic, md, values, unit=\"\", overwrite=False)\n--\n\n"
                             "Add a calculated log on this bore. Raises unless `overwrite=True` when a\n"
                             "curve with the same mnemonic already exists on this bore.")
        .method<&contacts>("contacts($self)\n--\n\nFluid-contact picks on this bore as `(name, md)` rows.")
        .method<&contact>("contact($self, name)\n--\n\n"
                          "The named fluid-contact pick on this bore as `(name, md)`, or `None`.")
        .method<&net_zone_stats>(
            "net_zone_stats($self, value, phi=\"PHIE\", sw=\"SW\", vsh=None, cut=None, phi_min=None, sw_max=None, "
            "vsh_max=None, geomean=False)\n--\n\n"
            "Net-conditioned per-zone aggregation of curve `value` on this bore: per zone, the\n"
            "`Stats` (or with `geomean=True` the geometric mean) of the samples whose porosity\n"
            "`phi`, water saturation `sw` and optional shale volume `vsh`, interpolated at the\n"
            "sample depths, pass the cutoffs. Each cutoff is the explicit `phi_min` / `sw_max` /\n"
            "`vsh_max`, else the field of `cut` (a `NetSettings`), else 0.08 / 0.5 / 0.5.")
        .method<&zones>("zones($self)\n--\n\nEach formation zone as `(name, top_md, base_md)`, in MD order.")
        .method<&zone_stats>("zone_stats($self, mnemonic, zone=None)\n--\n\n"
                             "Per-zone statistics of curve `mnemonic` as `(zone, Stats)` rows in zone order,\n"
                             "or, with `zone`, that zone's `Stats` (case-insensitive) or `None`.")
        .repr<&repr>();
    // The LAS, frame and pickling parts add to the same `def` from their own files, and must do so
    // before it is returned, as the type is made from the returned definition.
    add_sidetrack_las(def);
    add_sidetrack_frames(def);
    refuse_sidetrack_pickle(def);
    return def;
}

}  // namespace

PyResult<PyTypeObject*> sidetrack_type() {
    // A function-local static: the cell is set up on the first call and shared by later ones, so
    // handles are made from one type object.
    static TypeCell cell;
    return cell.get(define);
}

// The label is not checked against the well. A handle may name a bore that does not exist yet,
// which is what lets `add_top` or `assign_log` create it; reading methods raise "no bore" until
// then.
PyResult<Ref> new_sidetrack(std::string label, Ref well) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, sidetrack_type());
    return create_instance(type, SidetrackPayload{std::move(label), std::move(well)});
}

}  // namespace vz::py
