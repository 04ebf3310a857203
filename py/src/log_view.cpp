// The `LogView` handle: one curve of a stored well, whole or clipped to a
// top's zone, on a named bore or on the well's accessor bore. Every member
// builds the view of the stored samples anew (no copy of them) and copies out
// only its answer.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "depth_arrays.hpp"
#include "foundation/format.hpp"
#include "frame/builders.hpp"
#include "frame/escape.hpp"
#include "frame/numpy.hpp"
#include "pickling.hpp"
#include "stats.hpp"
#include "well.hpp"

namespace vz::py {

namespace {

// Serves one curve of a well to Python by looking it up by name at each call, so a handle stores
// names and a reference to its `Well` object rather than samples. A member borrows the payload,
// then goes through with_log or with_view, which open the well, run resolve and hand the result to
// a callback while shared access is held. What the callback returns must own its data, because the
// log pointer and the view refer to storage that may change once access ends. A name that no
// longer resolves turns into a ValueError at that call, not when the handle is created.
constexpr const char* kDoc =
    "A view onto a well log: the full curve, an interval clip, and/or a named\n"
    "bore.";

/// The curve the payload names on a stored well and the view of it (the
/// curve whole, or clipped to the top's zone); none when the bore, the top
/// or the curve is gone. Without a bore it follows the accessor-bore rule
/// (no multi-bore guard).
struct Resolved {
    // Points into the bore's `logs` vector, so it is usable only while access to the project is
    // held.
    const vz::Log* log;
    // May cover fewer samples than `log`, whose unit and description still apply to a clipped
    // view.
    vz::LogView view;
};
std::optional<Resolved> resolve(const LogViewPayload& p, const vz::Well& w) {
    // A named bore that is missing ends the lookup; it does not fall back to the accessor bore,
    // which would answer with another bore's samples.
    const vz::Sidetrack* bore = p.bore ? w.sidetrack(*p.bore) : w.accessor_bore();
    if (!bore) return std::nullopt;
    // ASCII case is ignored and the first match in stored order wins, so a payload holding "gr"
    // finds a log stored as "GR".
    const auto it = std::find_if(bore->logs.begin(), bore->logs.end(),
                                 [&](const vz::Log& l) { return iequals_ascii(l.mnemonic, p.mnemonic); });
    if (it == bore->logs.end()) return std::nullopt;
    if (!p.top) return Resolved{&*it, it->view()};
    // The top is looked up on the bore that holds the curve, so the clip limits and the samples
    // share one measured-depth axis.
    const auto zone = bore->zone_of_top(*p.top);
    if (!zone) return std::nullopt;
    return Resolved{&*it, vz::Log::clip(*it, zone->top_md, zone->base_md)};
}

/// Runs `f(const vz::Log&, const vz::LogView&)` under shared access to the
/// view object, its `Well` handle and the project: "no well '{}'", or "log
/// '{}' no longer present" with the view's mnemonic whichever link is
/// missing.
template <class F>
FlatResult<std::invoke_result_t<F, const vz::Log&, const vz::LogView&>> with_log(const LogViewPayload& p, F&& f) {
    using R = FlatResult<std::invoke_result_t<F, const vz::Log&, const vz::LogView&>>;
    // `p` is taken by reference and read again inside the callback, so the caller must keep its
    // borrow of the payload until this returns.
    VZ_ASSIGN_OR_RETURN(auto well, well_handle(p.well.get()));
    return with_well(*well, [&](const vz::Well& w) -> R {
        const std::optional<Resolved> r = resolve(p, w);
        if (!r) return raise(PyErr::value_error(fmt::format("log '{}' no longer present", p.mnemonic)));
        return call_flat(std::forward<F>(f), *r->log, r->view);
    });
}

/// `with_log` for a member that reads only the view.
template <class F>
FlatResult<std::invoke_result_t<F, const vz::LogView&>> with_view(const LogViewPayload& p, F&& f) {
    // A callback may return a plain value or a PyResult; FlatResult merges the latter with the
    // lookup's own error, so callers check one result.
    return with_log(p, [&](const vz::Log&, const vz::LogView& v) { return f(v); });
}

PyResult<Shared<LogViewPayload>> view_handle(PyObject* self) { return borrow<LogViewPayload>(self); }

// Turns a span over stored samples into an owned vector; call it inside the callback, since the
// span must not outlive the access.
std::vector<double> copy(std::span<const double> s) { return std::vector<double>(s.begin(), s.end()); }

PyResult<Ref> stats(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    // The statistics are computed under access, while the Python object is built from the owned
    // result afterwards.
    VZ_ASSIGN_OR_RETURN(vz::Stats s, with_view(*p, [](const vz::LogView& v) { return v.stats(); }));
    return new_stats(std::move(s));
}

PyResult<double> geomean(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    return with_view(*p, [](const vz::LogView& v) { return v.geomean(); });
}

PyResult<std::vector<double>> values(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    return with_view(*p, [](const vz::LogView& v) { return copy(v.values()); });
}

PyResult<std::vector<std::string>> history(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    return with_view(*p, [](const vz::LogView& v) -> std::vector<std::string> { return v.history().entries(); });
}

PyResult<std::vector<double>> md(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    return with_view(*p, [](const vz::LogView& v) { return copy(v.md()); });
}

PyResult<std::optional<double>> at_md(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    // The argument is converted before the well is opened, so a bad depth is reported even when
    // the log is gone.
    VZ_ASSIGN_OR_RETURN(double depth, a.get<double>("md"));
    return with_view(*p, [&](const vz::LogView& v) { return v.at_md(depth); });
}

PyResult<Ref> at_md_many(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    // A `str` is refused as the sequence argument refuses it.
    if (PyObject* raw = a.raw("depths"); raw && PyUnicode_Check(raw)) VZ_TRY(a.get<std::vector<double>>("depths"));
    VZ_ASSIGN_OR_RETURN(Depths d, depths_arg(a, "depths", "LogView.at_md_many"));
    // One depth takes the at_md path, so a depth without a value gives None here, whereas the
    // array path gives NaN.
    if (d.scalar) {
        VZ_ASSIGN_OR_RETURN(std::optional<double> v,
                            with_view(*p, [&](const vz::LogView& v) { return v.at_md(*d.scalar); }));
        return to_py(v);
    }
    VZ_ASSIGN_OR_RETURN(std::vector<double> answers, with_view(*p, [&](const vz::LogView& v) {
                            // at_mds writes into a buffer of matching length: three depths need
                            // three slots, with answer i belonging to depth i.
                            std::vector<double> out(d.values.size());
                            v.at_mds(d.values, out);
                            return out;
                        }));
    // `d` is passed along with the flat answers because the result takes the shape of the input.
    return depths_array(d, answers);
}

PyResult<Ref> values_md(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    using Arrays = std::pair<std::vector<double>, std::vector<double>>;
    // Both lists come from one lookup, so they have equal length and describe the same state of
    // the log; two separate calls could straddle a change.
    VZ_ASSIGN_OR_RETURN(Arrays arrays, with_view(*p, [](const vz::LogView& v) {
                            return Arrays(copy(v.values()), copy(v.md()));
                        }));
    // The order is values first, the reverse of to_numpy, which callers that unpack the pair
    // depend on.
    return py_tuple(arrays.first, arrays.second);
}

PyResult<Ref> to_numpy(PyObject* self, const Args&) {
    // Obtained before any borrow, so a failure to get numpy ends the call without touching the
    // well.
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("LogView.to_numpy"));
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    // The arrays are filled straight from the stored spans, which saves an intermediate vector but
    // means they must be created while access is held.
    return with_view(*p, [&](const vz::LogView& v) -> PyResult<Ref> {
        VZ_ASSIGN_OR_RETURN(Ref md, numpy::copy_of<double>(np.get(), "float64", v.md(), {v.md().size()}));
        VZ_ASSIGN_OR_RETURN(Ref values, numpy::copy_of<double>(np.get(), "float64", v.values(), {v.values().size()}));
        return py_tuple(std::move(md), std::move(values));
    });
}

PyResult<std::string> unit(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    // The lambda returns by value, so the string is copied before access ends.
    return with_log(*p, [](const vz::Log& log, const vz::LogView&) { return log.unit; });
}

PyResult<std::string> description(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    return with_log(*p, [](const vz::Log& log, const vz::LogView&) { return log.description; });
}

PyResult<std::size_t> length(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    // Counts the samples of the clipped view, not of the whole curve. It needs a lookup, so
    // `len()` raises ValueError once the log is gone.
    return with_view(*p, [](const vz::LogView& v) { return v.size(); });
}

PyResult<std::string> repr(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto p, view_handle(self));
    // The lookup makes repr fail like the other members when the log is gone, rather than print a
    // stale handle.
    VZ_ASSIGN_OR_RETURN(std::size_t n, with_view(*p, [](const vz::LogView& v) { return v.size(); }));
    // Prints the mnemonic as requested: a view asked for as "gr" shows that spelling even if the
    // stored log is "GR".
    VZ_ASSIGN_OR_RETURN(std::string mnemonic, escape_literal(p->mnemonic));
    return fmt::format("LogView(mnemonic={}, n={})", mnemonic, n);
}

ClassDef define() {
    ClassDef def = ClassDef::of<LogViewPayload>("LogView", kDoc);
    def.getter<&unit>("unit", "The curve's unit as read or assigned (\"\" when none).")
        .getter<&description>("description",
                              "The curve's description from the LAS file it was read from (the text\n"
                              "after the colon of its ~Curve line); \"\" for a computed curve.")
        .method<&stats>("stats($self)\n--\n\nNaN-skipping summary statistics of the view's values.")
        .method<&geomean>("geomean($self)\n--\n\n"
                          "Geometric mean of the view's positive values (the natural average for\n"
                          "permeability); NaN when there are none.")
        .method<&values>("values($self)\n--\n\nThe view's values as a `list[float]`.")
        .method<&history>("history($self)\n--\n\nHuman-readable operation history for the source log/view.")
        .method<&md>("md($self)\n--\n\nThe view's measured depths as a `list[float]`.")
        .method<&at_md>("at_md($self, md)\n--\n\nLinearly interpolated value at measured depth `md`, or `None`.")
        .method<&at_md_many>("at_md_many($self, depths)\n--\n\n"
                             "`at_md` for every depth of `depths` (a numpy array of any shape, a list),\n"
                             "resolving the well, bore, top and log once: a float64 numpy array of the\n"
                             "same shape, NaN outside the view. One depth gives what `at_md` gives.")
        .method<&values_md>("values_md($self)\n--\n\n"
                            "The view's `(values, md)` as two lists from a single resolution, instead of\n"
                            "separate `values` and `md` calls.")
        .method<&to_numpy>("to_numpy($self)\n--\n\nThe view's `(md, values)` as two new 1-D float64 numpy arrays.")
        .len<&length>()
        .repr<&repr>();
    refuse_log_view_pickle(def);
    return def;
}

}  // namespace

PyResult<PyTypeObject*> log_view_type() {
    // One cell for the process, so every view shares a single class object, which the type checks
    // on borrowing rely on.
    static TypeCell cell;
    return cell.get(define);
}

// Nothing is resolved here; a caller that wants a missing log reported at once must check first,
// as `Interval.log` does before it builds the payload.
PyResult<Ref> new_log_view(LogViewPayload payload) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, log_view_type());
    return create_instance(type, std::move(payload));
}

}  // namespace vz::py
