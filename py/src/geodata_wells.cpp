// Bringing wells and formation tops into a project, and the project's
// stratigraphic hints.
//
// Curve aliases come from one of three places for a well load: an
// `IngestSpec` (this load only; the project's own aliases are set aside and
// put back), the deprecated `aliases=` argument (stored on the project, where
// they stay for every later load without `ingest`, even when this load
// fails), or the project's stored aliases as they stand. Deprecation warnings
// are issued while the project is held exclusively, so a warnings hook that
// reads the same project fails instead of seeing a half-made change; a
// warning turned into an error ends the call before anything changes.
//
// What a load has to tell about its files (a LAS file of a directory that
// was skipped, a directory holding nothing of the well or files it left
// out, a tops file without picks, picks of wells not loaded or already
// held) comes back from the core as texts and is issued as UserWarnings
// after the load, once the project is free again, so a warnings hook may
// look at it. The load stands by then: a filter that turns such a warning
// into an error makes the call raise, with the well or the tops stored.
//
// None of these methods releases the interpreter lock.

#include "geodata_wells.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/builders.hpp"
#include "frame/convert_more.hpp"
#include "geodata.hpp"
#include "ingest_spec.hpp"
#include "tops_frames.hpp"
#include "well.hpp"
#include "well_frames.hpp"

namespace vz::py {

namespace {

namespace fs = std::filesystem;

// Issued by `load_well_reading` as soon as an `aliases` argument was given, an empty dict
// included, and ahead of the call that stores the map on the project.
constexpr const char* kAliasesDeprecated =
    "load_well(aliases=...) is deprecated and mutates sticky project state; pass "
    "ingest=IngestSpec(aliases=...) instead (removal in a future minor).";
// Issued by each `strat_hint` call that gets past argument conversion, whichever form the hint
// takes.
constexpr const char* kStratHintDeprecated =
    "GeoData.strat_hint(...) is deprecated and mutates sticky project state; pass "
    "load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead (removal in a future minor).";

/// The `aliases` argument of `load_well`, normalised (keys trimmed and
/// ASCII-lower-cased); none when not given.
PyResult<std::optional<vz::AliasMap>> alias_argument(const Args& a) {
    // No map and an empty map are different answers. `aliases={}` gives an engaged optional, so
    // the load takes the deprecated route and hands the project an empty map; leaving the argument
    // out or passing None skips that route.
    if (!a.given_not_none("aliases")) return std::optional<vz::AliasMap>();
    VZ_ASSIGN_OR_RETURN(StrDict given, a.get<StrDict>("aliases"));
    // Keys that normalise to the same text collapse into one entry, and the later one wins: `{"GR
    // ": "A", "gr": "B"}` becomes `gr -> B`.
    return std::optional<vz::AliasMap>(IngestSpec::normalize_aliases(given.entries));
}

// The common body of `load_well` and `load_well_paths`, which differ in `logs` alone. It converts
// and checks the arguments, picks one of three alias sources while holding the project, then lets
// the project go before warnings are issued and the view is made.
PyResult<Ref> load_well_reading(PyObject* self, const Args& a, vz::WellLogs logs) {
    // All seven conversions come before the project is taken, so a wrong type ends the call
    // without touching the project or its aliases.
    VZ_ASSIGN_OR_RETURN(std::string id, a.get<std::string>("id"));
    VZ_ASSIGN_OR_RETURN(auto head, a.opt<FloatTuple<2>>("head"));
    VZ_ASSIGN_OR_RETURN(auto kb, a.opt<double>("kb"));
    VZ_ASSIGN_OR_RETURN(auto files, a.opt_path("files"));
    VZ_ASSIGN_OR_RETURN(auto ingest, a.opt<IngestSpec>("ingest"));
    VZ_ASSIGN_OR_RETURN(std::optional<vz::AliasMap> aliases, alias_argument(a));
    // `files` has a None default in the signature because it follows the optional `head` and `kb`,
    // yet no load can run without it, so its absence is reported here. Type errors in the other
    // arguments are reported first.
    if (!files) return raise(PyErr::value_error("load_well: `files` (a well directory or file) is required"));
    // This tests whether the arguments were given, not whether they hold anything: `aliases={}`
    // beside an `ingest` is refused as well.
    if (ingest && aliases)
        return raise(PyErr::value_error(
            "load_well: pass EITHER ingest=IngestSpec(...) OR the deprecated aliases= kwarg, not both"));
    // The head is given as a whole pair or not at all. Without one the core receives (0.0, 0.0),
    // and without `kb` a datum of 0.0; these are plain values by then, so the calls below do not
    // say whether the caller gave them.
    const std::array<double, 2> xy = head ? head->v : std::array<double, 2>{0.0, 0.0};
    const double datum = kb.value_or(0.0);
    const fs::path path(*files);
    // Declared outside the block so that the texts outlive the hold on the project and can be
    // issued after it.
    std::vector<std::string> notes;
    {
        // The hold lasts until the end of this block, and each early return inside the block ends
        // it too.
        VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
        vz::GeoData& project = geo->project;
        // Each of the three branches assigns this before it is read. On success it carries a
        // pointer to a well inside the project, so it must not be used once the hold ends; below
        // it is only checked for an error.
        Result<const vz::Well*> loaded;
        if (aliases) {
            VZ_TRY(warn_deprecated(kAliasesDeprecated));
            // The map goes to the project before the load because `load_well` takes no map itself
            // and works with what the project stores. `aliases` is moved from here and must not be
            // read afterwards.
            project.set_curve_aliases(std::move(aliases));
            loaded = project.load_well(id, xy, datum, path, &notes, logs);
        } else if (ingest) {
            // A spec without a unit skips this guard. It runs ahead of the load, so a spec
            // declaring `ft` on a project in `m` raises before the core is asked to load the well.
            if (ingest->unit && *ingest->unit != project.unit)
                return raise(PyErr::value_error(
                    fmt::format("load_well: IngestSpec unit '{}' disagrees with the project unit '{}' (well '{}')",
                                length_unit_symbol(*ingest->unit), length_unit_symbol(project.unit), id)));
            // A spec without aliases, say one that only declares a unit, is passed on as no map
            // and not as an empty one. The map can be moved out because `IngestSpec::extract`
            // returns a copy, which leaves the caller's Python object whole.
            std::optional<vz::AliasMap> map;
            if (!ingest->aliases.empty()) map = std::move(ingest->aliases);
            loaded = project.load_well_with_aliases(id, xy, datum, path, std::move(map), &notes, logs);
        } else {
            // Neither argument was given: the same core call as in the deprecated branch, without
            // the warning and without changing the stored aliases.
            loaded = project.load_well(id, xy, datum, path, &notes, logs);
        }
        // A failed load returns here, so texts already collected in `notes` are dropped and the
        // caller sees just the error.
        VZ_TRY(from_core(std::move(loaded)));
    }
    VZ_TRY(warn_all(WarningKind::Load, notes));
    // The view is built from the id and a reference to the project object, not from the pointer
    // the load returned. `id` is moved only now because the core calls and the unit message above
    // still needed it.
    return new_well(std::move(id), Ref::borrow(self));
}

// Argument checks, alias handling and warnings are those of `load_well_reading`; a change there
// also reaches `load_well_paths`.
PyResult<Ref> load_well(PyObject* self, const Args& a) { return load_well_reading(self, a, vz::WellLogs::All); }

// `load_well` reading no LAS file of a bore a survey places: what crossings
// with a surface need of a well, without parsing its logs.
PyResult<Ref> load_well_paths(PyObject* self, const Args& a) {
    // The arguments are the same as for `load_well`, and so are the error texts, which begin with
    // `load_well:` here too.
    return load_well_reading(self, a, vz::WellLogs::Unplaced);
}

// Loads picks from a file or a frame and returns the count the core reports. Unlike
// `load_well_reading`, it takes the project first and converts its arguments while holding it, so
// a project that cannot be taken is reported before a wrong argument type.
PyResult<std::uint64_t> load_well_tops(PyObject* self, const Args& a) {
    std::vector<std::string> notes;
    std::uint64_t count = 0;
    {
        VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
        // A frame of picks (`route_tops`) in place of a file.
        VZ_ASSIGN_OR_RETURN(std::optional<FramedTops> framed, framed_tops(a.raw("path")));
        // Stays empty and unused when the argument was a frame; the argument is read as a path
        // only after `framed_tops` has found no frame in it.
        std::string path;
        if (!framed) {
            VZ_ASSIGN_OR_RETURN(path, a.path("path"));
        }
        VZ_ASSIGN_OR_RETURN(auto ingest, a.opt<IngestSpec>("ingest"));
        // The last conversion has to come before the hints are added below. Those hints stay on
        // the project, so a wrong type for `replace` must end the call while the project is still
        // unchanged.
        VZ_ASSIGN_OR_RETURN(bool replace, a.get_or<bool>("replace", false));
        // The spec's hints join the project for good: they are kept (and
        // saved) even when the load below fails.
        if (ingest) geo->project.extend_strat_hints(ingest->strat_hints);
        if (framed) {
            // Moving `framed->file` does not disturb `framed->where`, a separate member read in
            // the same call. On an error the macro returns at once, so neither the count nor the
            // notes reach the caller.
            VZ_ASSIGN_OR_RETURN(count, from_core(geo->project.load_well_tops(std::move(framed->file), framed->where,
                                                                             &notes, replace)));
        } else {
            VZ_ASSIGN_OR_RETURN(count, from_core(geo->project.load_well_tops(fs::path(path), &notes, replace)));
        }
    }
    // If a filter turns one of these warnings into an error, the call raises and the count is
    // lost, although the picks are already stored.
    VZ_TRY(warn_all(WarningKind::Load, notes));
    return count;
}

// Accepts either `spec` alone or `above` together with `below`. The three optionals allow eight
// combinations: two add a hint, and the other six raise one of two messages.
PyResult<void> strat_hint(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
    VZ_ASSIGN_OR_RETURN(auto spec, a.opt<std::string>("spec"));
    VZ_ASSIGN_OR_RETURN(auto above, a.opt<std::string>("above"));
    VZ_ASSIGN_OR_RETURN(auto below, a.opt<std::string>("below"));
    // The warning precedes the check of the combination, so a call with unusable arguments warns
    // too. If the warning is turned into an error, that error is raised in place of the
    // `ValueError`.
    VZ_TRY(warn_deprecated(kStratHintDeprecated));
    // The text goes to the project unparsed, and a refusal by the core becomes the Python error.
    // The pair form below needs no parsing and is pushed as it stands.
    if (spec && !above && !below) return from_core(geo->project.strat_hint(*spec));
    if (!spec && above && below) {
        geo->project.push_strat_hint(std::move(*above), std::move(*below));
        return {};
    }
    if (!spec && !above && !below)
        return raise(PyErr::value_error("strat_hint: pass a shorthand string (e.g. \"A < B\") or above=/below="));
    // Five combinations are left at this point: `spec` with `above`, with `below` or with both,
    // and `above` or `below` on its own.
    return raise(PyErr::value_error("strat_hint: use EITHER a shorthand string OR above=/below=, not both"));
}

// Works in two steps: the rows are copied out under a shared hold, then turned into Python objects
// after the hold has ended. Creating Python objects can start a garbage collection and so run
// other Python code, which must be able to use the project.
PyResult<Ref> well_top_set(PyObject* self, const Args& a) {
    std::vector<vz::WellTopRow> rows;
    {
        VZ_ASSIGN_OR_RETURN(auto geo, project_shared(self));
        VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
        rows = geo->project.well_top_set(name);
    }
    // Each item is kept as a result, so a tuple that could not be made is not checked in the loop
    // but passed on to `list_of`. No rows give an empty list.
    std::vector<PyResult<Ref>> items;
    items.reserve(rows.size());
    for (const auto& row : rows) {
        // A pick without a position keeps its row and gets None in the fourth place, for example
        // `("NF-3", "", 1520.0, None)` for a pick on the main bore. Callers must test for None
        // before unpacking the coordinates.
        PyResult<Ref> xyz = row.position ? tuple_from(*row.position) : PyResult<Ref>(Ref::none());
        items.push_back(py_tuple(row.well, row.bore, row.md, std::move(xyz)));
    }
    return list_of(std::move(items));
}

// The names leave as a vector of their own, so the conversion to Python strings happens after this
// function has given up its shared hold.
PyResult<std::vector<std::string>> well_top_names(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_shared(self));
    return geo->project.well_top_names();
}

// Needs the exclusive hold because it changes the project. The hold is taken before `name` is
// read, so a project in use is reported ahead of a wrong type.
PyResult<std::uint64_t> delete_well_top(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    return geo->project.delete_well_top(name);
}

// Adapts `tops_frame`, which wants only the object, to the two-argument form that the registration
// below uses for methods.
PyResult<Ref> tops_table(PyObject* self, const Args&) { return tops_frame(self); }

}  // namespace

// Each registration passes a function and a text, nothing else, so the method's name, parameters
// and defaults stand only in the text's first line. A parameter renamed there must also be renamed
// in the function that asks for it by name, such as `a.get("id")`.
void add_geodata_wells(ClassDef& def) {
    def.method<&load_well>(
           "load_well($self, id, head=None, kb=None, files=None, ingest=None, aliases=None)\n--\n\n"
           "Load a well from `files` (a per-well directory or single file) under\n"
           "`id`, returning a view. `head` (wellhead `(x, y)`) and `kb` (datum) are\n"
           "**optional** \xe2\x80\x94 when a `.wellpath` is present its header is authoritative\n"
           "and overrides them, so for a positioned well you can omit both:\n"
           "`geo.load_well(\"15/9-A1\", files=\"wells/\")`. Without a `.wellpath` they\n"
           "default to `(0, 0)` / `0`.\n"
           "\n"
           "In a directory, the files named after the well (`NF-3.las`,\n"
           "`NF-3.wellpath`) are its main bore `\"\"`; the well's name, a separator\n"
           "(`_`, `-` or a space) and a label name a bore, labelled as written\n"
           "(`NF-3_st1.las` and `NF-3 ST1.wellpath` give the bores `st1` and `ST1`;\n"
           "`NF-3_main.*` beside `NF-3_st1.*` give `main` and `st1`); a survey word\n"
           "after the label (`survey`, `dev`, `deviation`, `traj`, `wellpath`) names\n"
           "the file, not the bore (`NF-3_st1_survey.wellpath` is `st1`'s path). A\n"
           "lone survey is the main bore's unless named for a sidetrack, or named\n"
           "like a LAS file beside a sidetrack's (`NF-3_main.*` with `NF-3_st1.las`:\n"
           "each keeps its label). A well without any survey is taken as vertical\n"
           "from the well head over its logs, and a warning says so. A tops CSV file\n"
           "(`name`, `md`, optionally `bore` and `kind`) gives the well its tops, by\n"
           "the rules of `load_well_tops`. Runs and copies\n"
           "(`NF-3_run2.las`, `NF-3 (copy).las`) stay on their bore. A LAS file\n"
           "labelled as a sidetrack (`st` or `sidetrack` and a number: `st1`, `ST2`)\n"
           "makes its bore even without its survey; that bore has no trajectory, so\n"
           "its logs, tops and zone tables work by MD while `tvd`, `xyz` and\n"
           "intersections warn and give nothing. A directory that gives the well no\n"
           "log, survey or top raises `ValueError` saying what it holds, and stores\n"
           "nothing.\n"
           "\n"
           "`ingest` (optional) is a declarative [`IngestSpec`] applied to **this\n"
           "load only** \xe2\x80\x94 curve `aliases` (canonicalize mnemonics: the map first, then\n"
           "the built-in table + vintage `_YYYY` strip) plus a declared `unit` guard\n"
           "(loud error if it disagrees with the project unit). It supersedes the\n"
           "sticky `aliases=` kwarg and the fluent `strat_hint(...)` mutation.\n"
           "\n"
           "`aliases` (**deprecated**, use `ingest=IngestSpec(aliases=...)`) sets a\n"
           "`{raw: canonical}` map as sticky project state affecting this and every\n"
           "subsequent `load_well`. Passing both `ingest` and `aliases` is a loud\n"
           "error.")
        .method<&load_well_paths>(
            "_load_well_paths($self, id, head=None, kb=None, files=None, ingest=None, aliases=None)\n--\n\n"
            "`load_well`, reading no LAS file of a bore that a survey places: the\n"
            "well holds every bore, trajectory and top that `load_well` gives it,\n"
            "and logs only on bores without a survey (whose logs decide whether the\n"
            "bore is there and where a well without any survey runs). Its warnings\n"
            "are `load_well`'s but those of the LAS files it does not read. What the\n"
            "wells' crossings with a surface need, without parsing their logs.")
        .method<&load_well_tops>(
            "load_well_tops($self, path, ingest=None, replace=False)\n--\n\n"
            "Load a multi-well tops file: a Petrel well-tops export, or a tops CSV\n"
            "file whose header names the columns `well`, `name`, `md` and optionally\n"
            "`bore` and `kind` (`top` or `contact`), in any letter case, separated by\n"
            "`,` or `;`. `path` may also be a `pandas.DataFrame` of those columns\n"
            "(as `route_tops` gives them), loaded as such a file's rows. Each `Horizon` (or `top`) pick becomes a formation top and\n"
            "each `Other` (or `contact`) pick a fluid contact of the loaded well and\n"
            "bore its well text names (`\"NF-3\"` the main bore, `\"NF-3 st1\"` the bore\n"
            "labelled `st1`, letter case ignored as in top names; `\"NF-3 main\"` the\n"
            "main bore of a well with no bore labelled `main`). A pick naming a well\n"
            "or bore the project lacks, without a name or well, with a depth that is\n"
            "no number, or outside its bore's trajectory (as `add_top` refuses it)\n"
            "is left out and told in a warning; of one name on one bore the first\n"
            "pick is taken. A top named as the project holds it in another letter\n"
            "case is that top, under the held spelling.\n"
            "\n"
            "Returns the number of **tops added or moved**; contacts are not counted\n"
            "in it. Every warning counts tops and contacts apart (\"29 tops and 1\n"
            "contact are already held ...\").\n"
            "\n"
            "Loading the same file again adds nothing. A pick whose bore already holds\n"
            "a top (or contact) of that name at another MD \xe2\x80\x94 a revised tops file \xe2\x80\x94\n"
            "is not added: a warning lists the first few (well, bore, name, held MD ->\n"
            "file MD). With `replace=True` the file's picks move the bore's picks of\n"
            "the same names and kind to the file's MDs instead, and a held top of a\n"
            "bore the file revises that the file leaves out is kept and told.\n"
            "\n"
            "A load that adds or moves a top infers the project's lithostratigraphic\n"
            "column (see `strat_order`) again from every top the project holds and\n"
            "pushes it into every loaded well; zone tables list their zones in that\n"
            "order. Where bores order two tops differently, the order most bores hold\n"
            "wins (a tie keeps the earlier order) and a warning names the wells on\n"
            "each side. A load that adds nothing leaves the column as it was.\n"
            "\n"
            "`ingest` (optional) is a declarative [`IngestSpec`]; its `strat_hints`\n"
            "(each `(\"above\",\"below\")` or `\"A < B\"`) are applied as soft ordering hints\n"
            "\xe2\x80\x94 the declarative replacement for the fluent `strat_hint(...)` mutation:\n"
            "a hint orders two tops no bore orders, and decides a pair bores disagree\n"
            "on. Names resolve at apply against every top the project holds (a bad\n"
            "token errors loudly naming it).")
        .method<&strat_hint>(
            "strat_hint($self, spec=None, *, above=None, below=None)\n--\n\n"
            "Add a soft lithostratigraphic ordering hint, honoured by the *next*\n"
            "`load_well_tops` only where the data leaves the pair unordered (real MD\n"
            "positions always win). Two forms:\n"
            "\n"
            "- shorthand: `geo.strat_hint(\"Base Shale < Upper Sand\")` \xe2\x80\x94 `A < B` is \"A\n"
            "  above B\", `A > B` is \"A below B\"; sides may be partial names.\n"
            "- explicit: `geo.strat_hint(above=\"Base Shale top\", below=\"Upper Sand top\")`.\n"
            "\n"
            "**Deprecated** \xe2\x80\x94 this mutates sticky project state; pass the hints\n"
            "declaratively via `load_well_tops(ingest=IngestSpec(strat_hints=[...]))`\n"
            "instead (removal in a future minor).")
        .method<&well_top_set>(
            "well_top_set($self, name)\n--\n\n"
            "Persisted picks for one horizon as `(well, bore, md, xyz-or-None)` rows.")
        .method<&well_top_names>(
            "well_top_names($self)\n--\n\nDistinct persisted formation-top names across every well/bore.")
        .method<&delete_well_top>(
            "delete_well_top($self, name)\n--\n\nDelete a persisted formation horizon globally; returns picks removed.")
        .method<&tops_table>(kTopsFrameDoc);
}

}  // namespace vz::py
