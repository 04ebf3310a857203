// Logs, wells and tops as pandas data frames (see well_frames.hpp). Every
// member copies what it needs out of the project under shared access (or
// converts the whole frame before it takes exclusive access), so pandas never
// runs while a project is held.

#include "well_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/log_table.hpp"
#include "foundation/format.hpp"
#include "frame/builders.hpp"
#include "frame/numpy.hpp"
#include "frame/pycall.hpp"
#include "sidetrack.hpp"

namespace vz::py {

namespace {

// Moves logs, well heads and picks between a project and pandas. On the way out, numbers and names
// are copied from the held project into C++ vectors or numpy memory, and the DataFrame call comes
// after the access has ended. On the way in, from_pandas has frame_logs turn the whole frame into
// plain vectors first, then takes exclusive access, builds every log, and changes the bore last.
// Python calls can run arbitrary code, so this split between Python work and held work has to
// survive any edit. Errors travel as PyResult values, which the VZ_ASSIGN_OR_RETURN lines pass on
// at once.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// pandas, or ImportError "{what} requires pandas — `pip install pandas`".
PyResult<Ref> pandas_module(std::string_view what) {
    auto pandas = import_module("pandas");
    // The import error is replaced by one that names the calling member, so `what` should be the
    // name the Python user typed, such as "to_pandas".
    if (!pandas)
        return raise(PyErr::new_err(PyExc_ImportError,
                                    fmt::format("{} requires pandas \xe2\x80\x94 `pip install pandas`", what)));
    return pandas;
}

/// `pandas.api.types.<test>(obj)` as a bool.
PyResult<bool> type_test(PyObject* pandas, std::string_view test, PyObject* obj) {
    VZ_ASSIGN_OR_RETURN(Ref api, get_attr(pandas, "api"));
    VZ_ASSIGN_OR_RETURN(Ref types, get_attr(api.get(), "types"));
    VZ_ASSIGN_OR_RETURN(Ref result, call_method(types.get(), test, py_tuple(Ref::borrow(obj))));
    // PyObject_IsTrue gives 1, 0, or -1 with a Python exception set, so the negative case must be
    // turned into an error before the value is read as a bool.
    const int truth = PyObject_IsTrue(result.get());
    if (truth < 0) return raise_pending();
    return truth == 1;
}

/// `obj.<name>` as a bool.
PyResult<bool> flag(PyObject* obj, std::string_view name) {
    VZ_ASSIGN_OR_RETURN(Ref v, get_attr(obj, name));
    // As in type_test, a negative result means the truth test itself raised, and that pending
    // exception is what the caller gets.
    const int truth = PyObject_IsTrue(v.get());
    if (truth < 0) return raise_pending();
    return truth == 1;
}

/// `str(obj)`.
PyResult<std::string> text_of(PyObject* obj) {
    VZ_ASSIGN_OR_RETURN(Ref s, checked(PyObject_Str(obj)));
    return from_py<std::string>(s.get());
}

/// The numbers of `obj` (a Series or an Index of a numeric dtype) as
/// float64, NaN for missing values.
PyResult<std::vector<double>> float64_numbers(PyObject* obj) {
    DictBuilder kwargs;
    // Nullable pandas dtypes such as Int64 mark gaps with pd.NA, which has no float64 form of its
    // own. Passing na_value turns those gaps into NaN, so the conversion works for such columns as
    // well as for plain float ones.
    kwargs.add("dtype", "float64").add("na_value", kNaN);
    VZ_ASSIGN_OR_RETURN(Ref array, call_method(obj, "to_numpy", py_tuple(), std::move(kwargs).build()));
    // The array's buffer is tried first. When that yields nothing, the line below converts the
    // array through the general from_py path.
    if (auto values = buffer_values(array.get(), 1)) return std::move(*values);
    return from_py<std::vector<double>>(array.get());
}

// ---- a bore's logs ----------------------------------------------------------------

/// What a frame of a bore's logs is made of: its values (a (rows, curves)
/// float64 array), its MDs and the curves' names.
struct FrameParts {
    // Rows run along the depths and columns along the curves, so this is the transposed view of
    // the block that frame_parts fills, not the block itself.
    Ref values;
    Ref md;
    // One name per column of `values`, in the same order. frame_of hands them to pandas as the
    // column labels.
    std::vector<std::string> names;
};

/// The parts of the frame of the bore's logs (`names` as `select_logs` takes
/// them), filled while the bore is held: the table views the stored curves,
/// and its numbers are copied once, into the frame's own memory.
PyResult<FrameParts> frame_parts(PyObject* np, const vz::Sidetrack& b,
                                 const std::optional<std::vector<std::string>>& names, std::string_view where) {
    // These are pointers to logs stored in the bore, so they may be used just as long as the
    // caller holds it. Nothing in the returned FrameParts refers to them.
    VZ_ASSIGN_OR_RETURN(std::vector<const vz::Log*> logs, from_core(vz::select_logs(b, names, "to_pandas", where)));
    VZ_ASSIGN_OR_RETURN(vz::LogTable table, from_core(vz::make_log_table(logs, "to_pandas")));
    // The sizes fix the block's layout: one run of `rows` doubles for each of the `cols` curves.
    const std::size_t rows = table.md.size(), cols = table.columns.size();
    // A column after the other: the frame takes the block's transpose as its
    // own without a copy.
    VZ_ASSIGN_OR_RETURN(numpy::NewArray block, numpy::empty(np, "float64", {cols, rows}));
    // Curve c starts c * rows doubles into the block. With 3 rows and 2 curves, the second curve
    // starts at byte 1 * 3 * 8 = 24. An empty table is skipped, because its data pointers may be
    // null and memcpy must not be given those.
    for (std::size_t c = 0; c < cols; ++c)
        if (rows) std::memcpy(block.data + c * rows * sizeof(double), table.columns[c].data(), rows * sizeof(double));
    FrameParts out;
    // A numpy transpose is a view that keeps its base array alive, so the memory stays valid after
    // the local `block` is gone. The shape turns from (cols, rows) to (rows, cols), as DataFrame
    // expects.
    VZ_ASSIGN_OR_RETURN(out.values, get_attr(block.array.get(), "T"));
    // The depths are copied too, since `table` ends with this function while the frame's index
    // lives on.
    VZ_ASSIGN_OR_RETURN(out.md, numpy::copy_of<double>(np, "float64", table.md, {rows}));
    for (const vz::Log* log : logs) out.names.push_back(log->mnemonic);
    return out;
}

/// The frame: a float64 column per log, indexed by MD.
PyResult<Ref> frame_of(FrameParts parts, PyObject* pandas) {
    DictBuilder index_kwargs;
    // The Index is built on its own, rather than passing the bare depths to DataFrame, so that it
    // can carry the name "MD".
    index_kwargs.add("name", "MD");
    VZ_ASSIGN_OR_RETURN(Ref index,
                        call_method(pandas, "Index", py_tuple(std::move(parts.md)), std::move(index_kwargs).build()));
    DictBuilder kwargs;
    // With copy=False pandas may adopt the array as it is. That is sound here because `parts` is
    // moved in and nobody else keeps the array to write to it later.
    kwargs.add("index", std::move(index)).add("columns", parts.names).add("copy", false);
    return call_method(pandas, "DataFrame", py_tuple(std::move(parts.values)), std::move(kwargs).build());
}

// Imports and argument conversion come first because they run Python code. The bore is then held
// just for frame_parts, and the frame is built from the copies once with_bore has returned.
PyResult<Ref> sidetrack_to_pandas(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(auto names, a.opt<std::vector<std::string>>("mnemonics"));
    VZ_ASSIGN_OR_RETURN(Ref pandas, pandas_module("to_pandas"));
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("to_pandas"));
    // The well's id is needed for the text that says where an error happened. It is fetched before
    // with_bore, so the callback only has to combine it with the bore's label.
    VZ_ASSIGN_OR_RETURN(std::string well_id, bore_well_id(*st));
    VZ_ASSIGN_OR_RETURN(FrameParts parts, with_bore(*st, [&](const vz::Sidetrack& b) {
                            return frame_parts(np.get(), b, names, vz::bore_where(well_id, st->label));
                        }));
    return frame_of(std::move(parts), pandas.get());
}

// Follows the same order as sidetrack_to_pandas, but picks the bore itself while the well is held.
PyResult<Ref> well_to_pandas(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto h, well_handle(self));
    VZ_ASSIGN_OR_RETURN(auto names, a.opt<std::vector<std::string>>("mnemonics"));
    VZ_ASSIGN_OR_RETURN(Ref pandas, pandas_module("to_pandas"));
    VZ_ASSIGN_OR_RETURN(Ref np, numpy::module("to_pandas"));
    // The return type is spelled out because the callback returns either a raised error or a
    // FrameParts, and the compiler could not deduce one type from both.
    VZ_ASSIGN_OR_RETURN(FrameParts parts, with_well(*h, [&](const vz::Well& w) -> PyResult<FrameParts> {
                            // A well may have no main bore. That is reported as an error here, not
                            // as an empty frame.
                            const vz::Sidetrack* main = w.main_bore();
                            if (!main) return raise(no_bore(""));
                            return frame_parts(np.get(), *main, names, vz::bore_where(w.name, ""));
                        }));
    return frame_of(std::move(parts), pandas.get());
}

/// A frame read as logs: each column's numbers on the index's depths.
struct FrameLogs {
    // One depth list shared by every column, in ascending order once frame_logs returns. Repeated
    // depths are kept.
    std::vector<double> md;
    // `names`, `values` and `units` run in parallel: entry k of each belongs to column k. Each
    // list in `values` is in the same row order as `md`.
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
    std::vector<std::string> units;
};

/// The unit of column `name`: `unit` None gives "", a str itself, a dict its
/// entry for the name ("" without one).
PyResult<std::string> unit_of(PyObject* unit, const std::string& name) {
    // A null pointer is treated like None, so both mean that no unit was given.
    if (!unit || unit == Py_None) return std::string();
    if (PyUnicode_Check(unit)) return from_py<std::string>(unit);
    if (!PyDict_Check(unit))
        return raise(PyErr::type_error(
            fmt::format("from_pandas: unit must be a str, a dict of str by column or None, not {}", type_name(unit))));
    VZ_ASSIGN_OR_RETURN(Ref key, to_py(name));
    // The result is a borrowed reference and must not be released. Null has two meanings, a
    // missing key or a failed lookup, and just the pending exception tells them apart. The lookup
    // uses the column's exact spelling, so an entry for "gr" does not serve a column "GR".
    PyObject* u = PyDict_GetItemWithError(unit, key.get());
    if (!u) {
        if (PyErr_Occurred()) return raise_pending();
        return std::string();
    }
    if (!PyUnicode_Check(u))
        return raise(PyErr::type_error(fmt::format("from_pandas: the unit of column '{}' must be a str, not {}", name,
                                                   type_name(u))));
    return from_py<std::string>(u);
}

/// Reads `frame` as logs: its index as measured depths (numbers, finite,
/// ascending or descending; a descending frame is turned round), each column
/// a log of numbers named by its str label.
PyResult<FrameLogs> frame_logs(PyObject* pandas, PyObject* frame, PyObject* unit) {
    VZ_ASSIGN_OR_RETURN(Ref frame_type, get_attr(pandas, "DataFrame"));
    // PyObject_IsInstance can fail with -1, so the result is kept as an int and the error handled
    // before it is used as a yes or no. Subclasses of DataFrame pass.
    const int is_frame = PyObject_IsInstance(frame, frame_type.get());
    if (is_frame < 0) return raise_pending();
    if (!is_frame)
        return raise(PyErr::type_error(
            fmt::format("from_pandas: frame must be a pandas.DataFrame, not {}", type_name(frame))));
    FrameLogs out;
    VZ_ASSIGN_OR_RETURN(Ref index, get_attr(frame, "index"));
    VZ_ASSIGN_OR_RETURN(bool numeric, type_test(pandas, "is_numeric_dtype", index.get()));
    // pandas counts bool as a numeric dtype, so a True/False index would pass the first test and
    // be read as depths 1 and 0. This second test keeps it out.
    VZ_ASSIGN_OR_RETURN(bool boolean, type_test(pandas, "is_bool_dtype", index.get()));
    if (!numeric || boolean) {
        VZ_ASSIGN_OR_RETURN(Ref dtype, get_attr(index.get(), "dtype"));
        VZ_ASSIGN_OR_RETURN(std::string name, text_of(dtype.get()));
        return raise(PyErr::value_error(fmt::format(
            "from_pandas: the frame's index holds {}, not measured depths (set a numeric MD index first)", name)));
    }
    VZ_ASSIGN_OR_RETURN(out.md, float64_numbers(index.get()));
    // Checked before the order, so that a NaN depth gets a message about the depth itself. A NaN
    // would otherwise show up as an index that is not monotonic.
    for (const double d : out.md)
        if (!std::isfinite(d))
            return raise(PyErr::value_error(
                fmt::format("from_pandas: the frame's index holds the depth {}; measured depths must be finite",
                            num(d))));
    // Both pandas flags allow equal neighbours, so repeated depths are accepted.
    VZ_ASSIGN_OR_RETURN(bool ascending, flag(index.get(), "is_monotonic_increasing"));
    VZ_ASSIGN_OR_RETURN(bool descending, flag(index.get(), "is_monotonic_decreasing"));
    if (!ascending && !descending)
        return raise(PyErr::value_error(
            "from_pandas: the frame's index is not monotonic: measured depths must ascend (or descend)"));
    // An index of no rows, one row or equal depths is both ascending and descending, and counts as
    // ascending here. An index 30, 20, 10 is turned into 10, 20, 30, and each column must then be
    // reversed as well, or its values would sit at the wrong depths.
    const bool turned = !ascending;
    if (turned) std::reverse(out.md.begin(), out.md.end());

    VZ_ASSIGN_OR_RETURN(Ref columns, get_attr(frame, "columns"));
    // A list of the labels is taken once. It owns them, which keeps the borrowed `label` pointers
    // in the loop valid.
    VZ_ASSIGN_OR_RETURN(Ref labels, checked(PySequence_List(columns.get())));
    // Columns are fetched by position through iloc, because looking one up by its label would
    // return several columns at once if the label were repeated.
    VZ_ASSIGN_OR_RETURN(Ref iloc, get_attr(frame, "iloc"));
    std::unordered_map<std::string, std::string> seen;  // lower-cased name -> name
    const Py_ssize_t n = PyList_Size(labels.get());
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* label = PyList_GetItem(labels.get(), k);
        // Labels are not converted with str(), so a column labelled 0 is refused rather than
        // becoming a log named "0".
        if (!PyUnicode_Check(label)) {
            VZ_ASSIGN_OR_RETURN(Ref shown, checked(PyObject_Repr(label)));
            VZ_ASSIGN_OR_RETURN(std::string text, from_py<std::string>(shown.get()));
            return raise(PyErr::type_error(fmt::format("from_pandas: column {} is named by a {}, not a str (a log's "
                                                       "mnemonic)",
                                                       text, type_name(label))));
        }
        VZ_ASSIGN_OR_RETURN(std::string name, from_py<std::string>(label));
        // The key is the lower-cased name and the value the name as written. For columns "GR" and
        // "gr" the second emplace finds "gr" taken, and `it->second` still gives "GR" for the
        // message.
        const auto [it, fresh] = seen.emplace(ascii_lower(name), name);
        if (!fresh)
            return raise(PyErr::value_error(fmt::format(
                "from_pandas: columns '{}' and '{}' name one log (mnemonics match ASCII case-insensitively)",
                it->second, name)));
        // frame.iloc[:, k]: the column by its place, whatever its label.
        VZ_ASSIGN_OR_RETURN(Ref all, checked(PySlice_New(nullptr, nullptr, nullptr)));
        // A tuple of a full slice and the position k is what Python passes for `iloc[:, k]`.
        VZ_ASSIGN_OR_RETURN(Ref key, py_tuple(std::move(all), static_cast<std::int64_t>(k)));
        VZ_ASSIGN_OR_RETURN(Ref series, checked(PyObject_GetItem(iloc.get(), key.get())));
        // Unlike the index, a bool column passes this test and is read as 1.0 and 0.0.
        VZ_ASSIGN_OR_RETURN(bool numbers, type_test(pandas, "is_numeric_dtype", series.get()));
        if (!numbers) {
            VZ_ASSIGN_OR_RETURN(Ref dtype, get_attr(series.get(), "dtype"));
            VZ_ASSIGN_OR_RETURN(std::string shown, text_of(dtype.get()));
            return raise(PyErr::value_error(
                fmt::format("from_pandas: column '{}' holds {}, not numbers; a log holds numbers", name, shown)));
        }
        VZ_ASSIGN_OR_RETURN(std::vector<double> values, float64_numbers(series.get()));
        // The column is put in the same order as `out.md`, which was reversed above.
        if (turned) std::reverse(values.begin(), values.end());
        VZ_ASSIGN_OR_RETURN(std::string u, unit_of(unit, name));
        out.names.push_back(std::move(name));
        out.values.push_back(std::move(values));
        out.units.push_back(std::move(u));
    }
    return out;
}

// Reads and checks the whole frame before the bore is taken for writing, since frame_logs calls
// into pandas throughout. Under exclusive access there remain just the name check, the building of
// logs and the final assignment.
PyResult<void> from_pandas(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(Ref frame, a.get<Ref>("frame"));
    // Taken unconverted, because it may be a str, a dict or None. unit_of sorts that out for each
    // column.
    PyObject* unit = a.raw("unit");
    VZ_ASSIGN_OR_RETURN(bool overwrite, a.get_or<bool>("overwrite", false));
    VZ_ASSIGN_OR_RETURN(Ref pandas, pandas_module("from_pandas"));
    VZ_ASSIGN_OR_RETURN(FrameLogs f, frame_logs(pandas.get(), frame.get(), unit));
    return with_bore_mut(*st, [&](vz::Sidetrack& b) -> PyResult<void> {
        // Every column is checked and built before the bore changes.
        if (!overwrite)
            for (const std::string& name : f.names)
                if (b.log(name))
                    return raise(PyErr::value_error(fmt::format("log '{}' already exists on this bore", name)));
        // Finished logs wait here rather than going straight into the bore. If the third of five
        // columns fails, the first two have not been stored.
        std::vector<vz::Log> logs;
        logs.reserve(f.names.size());
        for (std::size_t k = 0; k < f.names.size(); ++k) {
            // `f.md` is passed again for each column, so it must not be moved from. The values
            // belong to one column and are moved.
            VZ_ASSIGN_OR_RETURN(vz::Log log,
                                from_core(vz::Log::make(f.names[k], f.units[k], f.md, std::move(f.values[k]))));
            // Leaves an entry in the log's history that names the call and the column it came
            // from.
            log.history.push(fmt::format("sidetrack.from_pandas(name={})", f.names[k]));
            logs.push_back(std::move(log));
        }
        // Nothing in this loop returns an error. Keep any check that can refuse a column above it,
        // or a failure could leave the bore half changed.
        for (vz::Log& log : logs) {
            // The old log of that name is removed before the new one is added, so the two do not
            // stand side by side.
            if (overwrite) b.remove_logs_named(log.mnemonic);
            b.push_log(std::move(log));
        }
        return {};
    });
}

// ---- wells and tops ------------------------------------------------------------------

/// The smallest and largest finite MD of the bore's logs; NaN without one.
std::pair<double, double> logged_range(const vz::Sidetrack& b) {
    // NaN stands for "no depth yet" and is also the answer when no finite depth turns up.
    double lo = kNaN, hi = kNaN;
    for (const vz::Log& log : b.logs)
        for (const double d : log.md)
            if (std::isfinite(d)) {
                // The isnan test is needed because std::min(NaN, d) returns NaN and would never
                // let a depth in. For depths 1500, 1200, 1800, `lo` goes 1500, 1200, 1200 and `hi`
                // goes 1500, 1500, 1800.
                lo = std::isnan(lo) ? d : std::min(lo, d);
                hi = std::isnan(hi) ? d : std::max(hi, d);
            }
    return {lo, hi};
}

/// A frame of the columns `d` built (in its order), through pandas.
PyResult<Ref> frame_of_columns(std::string_view what, DictBuilder& d) {
    // pandas is imported here, so callers must have given up their access to the project by the
    // time they call this.
    VZ_ASSIGN_OR_RETURN(Ref pandas, pandas_module(what));
    return call_method(pandas.get(), "DataFrame", py_tuple(std::move(d).build()));
}

// Builds the list for a column that may have gaps, such as `crs`, where a well without a value
// shows as None.
PyResult<Ref> optional_texts(const std::vector<std::optional<std::string>>& texts) {
    return list_map(texts, [](const std::optional<std::string>& t) { return to_py(t); });
}

}  // namespace

// The part up to the "--" line follows CPython's convention for a signature inside a doc string,
// from which help() and inspect read the parameters. Keep that layout when changing the text.
const char* const kWellsFrameDoc =
    "to_pandas($self)\n--\n\n"
    "One row per bore of every well in view that the project still stores, wells\n"
    "in view order and bores in each well's order, as a `pandas.DataFrame` with\n"
    "the columns `well`, `bore` (\"\" for the main bore), `x`, `y` (the well's\n"
    "head), `kb` (its datum), `crs` (its CRS, or None), `md_min`, `md_max` (the MD range\n"
    "of the bore's logs, NaN without logs), `trajectory` (whether the bore has\n"
    "a trajectory: its survey, or the vertical path a well without survey gets\n"
    "over its logs) and `curves` (the bore's curve mnemonics, a list).";

const char* const kTopsFrameDoc =
    "tops_table($self)\n--\n\n"
    "One row per formation top and fluid contact of every bore, as a\n"
    "`pandas.DataFrame` with the columns `well`, `bore` (\"\" for the main bore),\n"
    "`name`, `kind` (\"top\" or \"contact\"), `md`, `tvd` (subsea, positive down),\n"
    "`x`, `y`: wells in project order, bores in each well's order, each bore's\n"
    "tops in their stored order (by MD, tops of one MD by the stratigraphic\n"
    "column) and then its contacts. `tvd`, `x` and `y` come from the bore's\n"
    "trajectory, NaN where it has none or the MD lies beyond it.";

// Fills one vector per column while the project is held, then builds the frame from them
// afterwards. Each bore must add exactly one entry to every vector, since pandas refuses columns
// of unequal length.
PyResult<Ref> wells_frame(PyObject* geo, const std::vector<std::string>& ids) {
    std::vector<std::string> well, bore;
    std::vector<double> x, y, kb, md_min, md_max;
    std::vector<std::optional<std::string>> crs;
    std::vector<bool> trajectory;
    std::vector<std::vector<std::string>> curves;
    {
        // The access lasts until the end of this inner block. The block is there so that the
        // project is released before any Python object is built below.
        VZ_ASSIGN_OR_RETURN(auto g, project_shared(geo));
        for (const std::string& id : ids) {
            const vz::Well* w = g->project.find_well(id);
            // An id the project no longer stores is passed over without an error, so the frame can
            // have fewer wells than `ids`.
            if (!w) continue;
            for (const auto& [label, b] : w->bores) {
                well.push_back(id);
                bore.push_back(label);
                // Head, datum and CRS belong to the well, so they repeat on each of its bores'
                // rows.
                x.push_back(w->head[0]);
                y.push_back(w->head[1]);
                kb.push_back(w->kb);
                crs.push_back(w->crs);
                // A bore without logs still gets its row, with NaN for both limits and an empty
                // curve list.
                const auto [lo, hi] = logged_range(b);
                md_min.push_back(lo);
                md_max.push_back(hi);
                trajectory.push_back(b.has_trajectory());
                std::vector<std::string> names;
                for (const vz::Log& log : b.logs) names.push_back(log.mnemonic);
                curves.push_back(std::move(names));
            }
        }
    }
    DictBuilder d;
    // The order of the add calls is the order of the frame's columns, which the help text also
    // lists.
    d.add("well", well)
        .add("bore", bore)
        .add("x", x)
        .add("y", y)
        .add("kb", kb)
        .add("crs", optional_texts(crs))
        .add("md_min", md_min)
        .add("md_max", md_max)
        .add("trajectory", list_map(trajectory, [](bool t) { return to_py(t); }))
        .add("curves", list_map(curves, [](const std::vector<std::string>& c) { return to_py(c); }));
    return frame_of_columns("to_pandas", d);
}

// Works like wells_frame, with one row per pick. The names and depths of a bore are added first
// and its positions afterwards, so the columns match up again only at the end of each bore.
PyResult<Ref> tops_frame(PyObject* geo) {
    std::vector<std::string> well, bore, name, kind;
    std::vector<double> md, tvd, x, y;
    {
        VZ_ASSIGN_OR_RETURN(auto g, project_shared(geo));
        for (const auto& [id, w] : g->project.wells) {
            for (const auto& [label, b] : w.bores) {
                // This bore's depths alone, in row order, so that its trajectory can place them
                // all in one call.
                std::vector<double> depths;
                // Going through the two lists by address lets one loop body serve both, and the
                // address also tells the kind. A bore with two tops and one contact gives rows of
                // kind top, top, contact.
                for (const auto* picks : {&b.tops, &b.contacts}) {
                    for (const vz::DepthPick& p : *picks) {
                        well.push_back(id);
                        bore.push_back(label);
                        name.push_back(p.name);
                        kind.push_back(picks == &b.tops ? "top" : "contact");
                        md.push_back(p.md);
                        depths.push_back(p.md);
                    }
                }
                // Every position starts as NaN, so the rows of a bore without a trajectory still
                // get values and the columns keep equal lengths.
                std::vector<vz::Xyz> at(depths.size(), vz::Xyz{kNaN, kNaN, kNaN});
                if (const vz::Trajectory* t = b.active_trajectory()) t->positions_at_md(depths, at);
                // `at` has one entry per depth in the same order, so these values land on the rows
                // added above.
                for (const vz::Xyz& p : at) {
                    x.push_back(p[0]);
                    y.push_back(p[1]);
                    tvd.push_back(p[2]);
                }
            }
        }
    }
    DictBuilder d;
    d.add("well", well).add("bore", bore).add("name", name).add("kind", kind);
    d.add("md", md).add("tvd", tvd).add("x", x).add("y", y);
    return frame_of_columns("tops_table", d);
}

// The defaults shown in these signatures repeat what the functions do when an argument is left
// out, such as `overwrite` falling back to false in from_pandas. Change both together.
void add_sidetrack_frames(ClassDef& def) {
    def.method<&sidetrack_to_pandas>(
           "to_pandas($self, mnemonics=None)\n--\n\n"
           "This bore's logs (all, or those `mnemonics` names, in that order; names\n"
           "matched ASCII case-insensitively) as a `pandas.DataFrame`: one float64\n"
           "column per log named by its mnemonic, indexed by measured depth (index\n"
           "name `MD`). The rows are the union of the logs' depths, ascending, a\n"
           "depth a log repeats as often as it holds it: the rows `save_las` writes.\n"
           "NaN where a log has no sample, never an interpolated value. Raises\n"
           "ValueError for an unknown mnemonic, one named twice, or a log with a NaN\n"
           "or infinite MD.")
        .method<&from_pandas>(
            "from_pandas($self, frame, unit=None, overwrite=False)\n--\n\n"
            "Assign every column of the `pandas.DataFrame` `frame` as a log of this\n"
            "bore (made when missing), named by the column's label (a str), its\n"
            "samples at the frame's index taken as measured depths: every row, NaN\n"
            "values kept as null samples. The index must hold finite numbers that\n"
            "ascend or descend (a descending frame is stored ascending). `unit` is\n"
            "one unit for every column, or a dict of units by column (\"\" for a\n"
            "column it leaves out). Raises unless `overwrite=True` when the bore\n"
            "already has a log of a column's name; raises ValueError for an index or\n"
            "column that is not numbers and for two columns naming one log (ASCII\n"
            "case aside). Nothing changes when it raises.");
}

// Only the export is added to a well. Reading a frame is offered on a bore, where it is clear
// which one receives the logs.
void add_well_frames(ClassDef& def) {
    def.method<&well_to_pandas>("to_pandas($self, mnemonics=None)\n--\n\n"
                                "The main bore's logs as a `pandas.DataFrame` (see `Sidetrack.to_pandas`).");
}

}  // namespace vz::py
