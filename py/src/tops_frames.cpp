// A field's tops as pandas frames: `route_tops` (the tops files read once,
// each pick routed to one of the field's wells), `infer_strat_order` (the
// column one project holding such picks infers), and the routed picks a
// project's `load_well_tops` takes in place of a file.

#include "tops_frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame/builders.hpp"
#include "frame/frame.hpp"
#include "frame/pycall.hpp"
#include "frame/warnings.hpp"

namespace vz::py {

namespace {

namespace fs = std::filesystem;

/// The values of a frame's column (`frame[name].tolist()`).
template <class T>
PyResult<std::vector<T>> column_values(PyObject* frame, std::string_view name) {
    VZ_ASSIGN_OR_RETURN(Ref key, to_py(name));
    VZ_ASSIGN_OR_RETURN(Ref column, checked(PyObject_GetItem(frame, key.get())));
    VZ_ASSIGN_OR_RETURN(Ref values, call_method(column.get(), "tolist", py_tuple()));
    return from_py<std::vector<T>>(values.get());
}

/// True when the frame has a column `name`.
PyResult<bool> has_column(PyObject* frame, std::string_view name) {
    VZ_ASSIGN_OR_RETURN(Ref columns, get_attr(frame, "columns"));
    VZ_ASSIGN_OR_RETURN(Ref key, to_py(name));
    const int in = PySequence_Contains(columns.get(), key.get());
    if (in < 0) return raise_pending();
    return in == 1;
}

/// Texts of the optional column `name`: empty texts when it is absent.
PyResult<std::vector<std::string>> optional_texts(PyObject* frame, std::string_view name, std::size_t rows) {
    VZ_ASSIGN_OR_RETURN(bool present, has_column(frame, name));
    if (!present) return std::vector<std::string>(rows);
    return column_values<std::string>(frame, name);
}

/// The picks of a frame as a tops CSV table of every column, and the
/// frame's `file` texts (empty without that column).
struct FrameTable {
    tops_csv::Table table;
    std::vector<std::string> files;
};

PyResult<FrameTable> frame_table(PyObject* frame) {
    VZ_ASSIGN_OR_RETURN(auto wells, column_values<std::string>(frame, "well"));
    VZ_ASSIGN_OR_RETURN(auto names, column_values<std::string>(frame, "name"));
    VZ_ASSIGN_OR_RETURN(auto mds, column_values<double>(frame, "md"));
    VZ_ASSIGN_OR_RETURN(auto bores, optional_texts(frame, "bore", wells.size()));
    VZ_ASSIGN_OR_RETURN(auto kinds, optional_texts(frame, "kind", wells.size()));
    FrameTable out;
    VZ_ASSIGN_OR_RETURN(out.files, optional_texts(frame, "file", wells.size()));
    out.table.has_well = out.table.has_bore = out.table.has_kind = true;
    for (std::size_t k = 0; k < wells.size(); ++k)
        out.table.picks.push_back({std::move(wells[k]), std::move(bores[k]), std::move(names[k]),
                                   std::move(kinds[k]), mds[k], k});
    return out;
}

constexpr const char* kRouteTopsDoc =
    "route_tops(paths, well_ids)\n--\n\n"
    "The picks of the tops files `paths` (Petrel well-tops exports or tops CSV\n"
    "files with a well column, as `GeoData.load_well_tops` reads them), each\n"
    "routed to the well of `well_ids` its well text names by the rule\n"
    "`load_well_tops` routes by, before any project holds the wells: a\n"
    "`pandas.DataFrame` of columns `well` (the identifier), `bore` (the bore\n"
    "its texts name, as written; `\"\"` for the main bore), `name`, `kind`\n"
    "(`\"top\"` or `\"contact\"`), `md` and `file` (the path as given), the files\n"
    "in turn, each in file order. Picks of no well of `well_ids`, and those\n"
    "`load_well_tops` leaves out (no name or well, a depth that is no number,\n"
    "another kind), are left out and told in a `LoadWarning`. A project's\n"
    "`load_well_tops` takes the frame's rows in place of a file.";

/// The picks of the files `paths` routed to the wells `well_ids`
/// (`loaders::route_tops`), with the paths and identifiers as given; what
/// their reading told is issued.
struct Routed {
    std::vector<FsPath> paths;
    std::vector<std::string> ids;
    loaders::FieldTops tops;
};

PyResult<Routed> routed_picks(const Args& a, std::vector<std::string> ids) {
    Routed out;
    VZ_ASSIGN_OR_RETURN(out.paths, Args::noted("paths", sequence_of<FsPath>(a.raw("paths"))));
    out.ids = std::move(ids);
    std::vector<fs::path> paths;
    for (const auto& p : out.paths) paths.emplace_back(p.text);
    VZ_ASSIGN_OR_RETURN(out.tops, from_core(loaders::route_tops(paths, out.ids)));
    VZ_TRY(warn_all(WarningKind::Load, out.tops.notes));
    return out;
}

PyResult<Ref> route_tops(const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto ids, a.get<std::vector<std::string>>("well_ids"));
    VZ_ASSIGN_OR_RETURN(Routed routed, routed_picks(a, std::move(ids)));
    std::vector<std::string> well, bore, name, kind, file;
    std::vector<double> md;
    for (auto& p : routed.tops.picks) {
        well.push_back(routed.ids[p.well]);
        bore.push_back(std::move(p.bore));
        name.push_back(std::move(p.name));
        kind.push_back(p.contact ? "contact" : "top");
        md.push_back(p.md);
        file.push_back(routed.paths[p.file].text);
    }
    DictBuilder columns;
    columns.add("well", well).add("bore", bore).add("name", name).add("kind", kind).add("md", md).add("file", file);
    VZ_ASSIGN_OR_RETURN(Ref frame, call_attr("pandas", "DataFrame", py_tuple(std::move(columns).build())));
    // An empty list makes a column of objects: the depths are floats always.
    DictBuilder types;
    types.add("md", "float64");
    return call_method(frame.get(), "astype", py_tuple(std::move(types).build()));
}

constexpr const char* kInferStratOrderDoc =
    "infer_strat_order(tops)\n--\n\n"
    "The stratigraphic column (top names, shallow to deep) one project holding\n"
    "the picks of `tops` infers, as `GeoData.strat_order` gives it after\n"
    "loading them: `tops` a frame of columns `well`, `name`, `md` and\n"
    "optionally `bore` and `kind` (rows of kind `\"contact\"` are no tops), as\n"
    "`route_tops` gives it. Of one name on one bore (its label in any letter\n"
    "case) the first pick counts, as a project loading the files in turn keeps\n"
    "it; where bores order two tops differently, the order most bores hold\n"
    "wins, a tie going to the name met first, and a `LoadWarning` names the\n"
    "bores on each side. A project's bores may hold fewer of the picks (a\n"
    "bore its well lacks, a pick beyond its trajectory), and a project\n"
    "loading the files one by one breaks ties by the column it held before\n"
    "the last: there its column may differ.";

PyResult<Ref> infer_strat_order(const Args& a) {
    VZ_ASSIGN_OR_RETURN(FrameTable framed, frame_table(a.raw("tops")));
    // The picks by the rules of a tops CSV table (other kinds, blank names
    // and depths that are no number left out), the wells in the order first
    // met.
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<loaders::FieldPick> picks;
    for (auto& row : loaders::tops_from_table(std::move(framed.table)).rows) {
        const auto [at, fresh] = index.try_emplace(row.well, ids.size());
        if (fresh) ids.push_back(row.well);
        picks.push_back({at->second, std::move(row.bore), std::move(row.name), row.contact, row.md, 0});
    }
    VZ_ASSIGN_OR_RETURN(loaders::FieldColumn column, from_core(loaders::field_column(picks, ids)));
    if (column.note) {
        VZ_TRY(warn(WarningKind::Load, *column.note));
    }
    return to_py(column.order);
}

constexpr const char* kFieldTopsDoc =
    "_field_tops(paths, batches)\n--\n\n"
    "`route_tops(paths, well_ids)` and the column `infer_strat_order` infers\n"
    "from it, for a field computed in `batches` (sequences of identifiers,\n"
    "`well_ids` the batches one after the other): `(column, parts)`,\n"
    "`parts[k]` the routed picks of `batches[k]`'s wells as the columns of\n"
    "`route_tops`'s frame (lists), in the files' order. The bores are taken in\n"
    "the wells' order, as one project holding the wells takes them. The\n"
    "warnings of both.";

/// One column of the picks of a batch: repeated texts (a well's identifier,
/// a top's name, a file's path) are one object each, made once.
class TextColumn {
public:
    PyResult<void> push(const std::string& text) {
        auto [at, fresh] = made_.try_emplace(text);
        if (fresh) {
            VZ_ASSIGN_OR_RETURN(at->second, to_py(text));
        }
        items_.push_back(Ref::borrow(at->second.get()));
        return {};
    }
    std::vector<Ref> take() { return std::exchange(items_, {}); }

private:
    std::unordered_map<std::string, Ref> made_;
    std::vector<Ref> items_;
};

PyResult<Ref> field_tops(const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto batches, Args::noted("batches", sequence_of<std::vector<std::string>>(a.raw("batches"))));
    // The wells are the batches' one after the other; each well's batch is
    // where its picks go.
    std::vector<std::string> all;
    std::vector<std::size_t> batch_of;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        for (auto& id : batches[b]) all.push_back(std::move(id));
        batch_of.resize(all.size(), b);
    }
    VZ_ASSIGN_OR_RETURN(Routed routed, routed_picks(a, std::move(all)));
    const std::vector<std::string>& ids = routed.ids;
    const loaders::FieldTops& tops = routed.tops;
    VZ_ASSIGN_OR_RETURN(loaders::FieldColumn column, from_core(loaders::field_column(tops.picks, ids)));
    if (column.note) {
        VZ_TRY(warn(WarningKind::Load, *column.note));
    }
    // Each batch's picks in the files' order: the picks are, and a batch is
    // a run of consecutive wells.
    std::vector<std::vector<std::size_t>> members(batches.size());
    for (std::size_t k = 0; k < tops.picks.size(); ++k) members[batch_of[tops.picks[k].well]].push_back(k);
    TextColumn well, bore, name, kind, file;
    std::vector<PyResult<Ref>> parts;
    parts.reserve(batches.size());
    for (const auto& picks : members) {
        std::vector<double> md;
        md.reserve(picks.size());
        for (std::size_t k : picks) {
            const loaders::FieldPick& p = tops.picks[k];
            VZ_TRY(well.push(ids[p.well]));
            VZ_TRY(bore.push(p.bore));
            VZ_TRY(name.push(p.name));
            VZ_TRY(kind.push(p.contact ? "contact" : "top"));
            VZ_TRY(file.push(routed.paths[p.file].text));
            md.push_back(p.md);
        }
        DictBuilder columns;
        columns.add("well", list_of(well.take()))
            .add("bore", list_of(bore.take()))
            .add("name", list_of(name.take()))
            .add("kind", list_of(kind.take()))
            .add("md", md)
            .add("file", list_of(file.take()));
        parts.push_back(std::move(columns).build());
    }
    return py_tuple(to_py(column.order), list_of(std::move(parts)));
}

}  // namespace

PyResult<std::optional<FramedTops>> framed_tops(PyObject* value) {
    // A str, bytes or os.PathLike names a file; anything else with columns
    // is a frame of picks.
    if (PyUnicode_Check(value) || PyBytes_Check(value) || PyObject_HasAttrString(value, "__fspath__") ||
        !PyObject_HasAttrString(value, "columns"))
        return std::optional<FramedTops>();
    VZ_ASSIGN_OR_RETURN(FrameTable framed, frame_table(value));
    const std::vector<std::string>& files = framed.files;
    const std::size_t n = framed.table.picks.size();
    const bool one_file = !files.empty() && !files.front().empty() &&
                          std::all_of(files.begin(), files.end(), [&](const auto& f) { return f == files.front(); });
    std::string where = one_file ? fmt::format("load_well_tops: '{}'", files.front())
                                 : fmt::format("load_well_tops: a frame of {} pick{}", n, n == 1 ? "" : "s");
    return std::optional<FramedTops>(FramedTops{loaders::tops_from_table(std::move(framed.table)), std::move(where)});
}

PyResult<Ref> route_tops_function(PyObject* module) { return make_function<&route_tops>(kRouteTopsDoc, module); }

PyResult<Ref> infer_strat_order_function(PyObject* module) {
    return make_function<&infer_strat_order>(kInferStratOrderDoc, module);
}

PyResult<Ref> field_tops_function(PyObject* module) { return make_function<&field_tops>(kFieldTopsDoc, module); }

}  // namespace vz::py
