// A bore's logs out as a LAS 2.0 file, and the LAS header a bore keeps from
// the files its logs came from, as a dict keyed by mnemonic.

#include "well_las.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "foundation/format.hpp"
#include "frame/builders.hpp"
#include "frame/warnings.hpp"
#include "io/las_write.hpp"
#include "sidetrack.hpp"
#include "tools_error.hpp"

namespace vz::py {

namespace {

// Gives Python the LAS header stored with a bore, as a dict, and writes a bore's logs to a LAS
// file. The header getters copy the header while the project is held and build the dict from the
// copy afterwards. save_las instead keeps shared access during the whole write, with the
// interpreter lock released, and goes back to Python for errors and warnings once that access is
// gone. The two registration functions at the end attach these members to the well and bore
// classes.
constexpr const char* kHeaderRules =
    "A dict keyed by mnemonic: each ~Well field (but STRT, STOP, STEP and NULL,\n"
    "which describe one file's rows) and each ~Parameter field of the LAS files\n"
    "the bore's logs came from, in file order, as `{\"value\", \"unit\",\n"
    "\"description\", \"section\"}` (texts as written; section \"Well\" or\n"
    "\"Parameter\"). A mnemonic met again (ASCII case aside) is keyed \"MNEM:2\",\n"
    "\"MNEM:3\", .... Where the files of a bore disagree on a field, the first\n"
    "file's stands (the load warns once). Empty for computed logs and for\n"
    "projects saved before the header was kept.";

/// The header as the dict of `las_header`.
PyResult<Ref> header_to_py(const vz::LasHeader& header) {
    DictBuilder out;
    // Holds the lower-cased form of every key handed out so far. Both sections share it, so a
    // parameter that repeats a well field's mnemonic is numbered too.
    std::unordered_set<std::string> taken;
    const auto add = [&](const vz::LasField& f, const char* section) {
        std::string key = f.mnemonic;
        // Each candidate key is tested and claimed in one step, and the number rises until one is
        // free. Fields GR, gr, GR become "GR", "gr:2" and "GR:3": the third finds "gr" and "gr:2"
        // taken. A mnemonic that is itself written "GR:2" goes through the same test, so it cannot
        // overwrite a numbered key.
        for (int k = 2; !taken.insert(ascii_lower(key)).second; ++k) key = fmt::format("{}:{}", f.mnemonic, k);
        DictBuilder field;
        field.add("value", f.value).add("unit", f.unit).add("description", f.description).add("section", section);
        out.add(key, std::move(field).build());
    };
    // Well fields go first, so they get the plain keys and a parameter of the same name gets the
    // numbered one.
    for (const vz::LasField& f : header.well) add(f, "Well");
    for (const vz::LasField& f : header.parameter) add(f, "Parameter");
    return std::move(out).build();
}

// A well without a main bore gives an empty dict here, whereas the well's to_pandas raises in that
// case.
PyResult<Ref> well_las_header(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto h, well_handle(self));
    // The callback returns the header by value, so nothing points into the project once with_well
    // is done.
    VZ_ASSIGN_OR_RETURN(vz::LasHeader header, with_well(*h, [](const vz::Well& w) {
                            const vz::Sidetrack* main = w.main_bore();
                            return main ? main->las_header : vz::LasHeader();
                        }));
    return header_to_py(header);
}

// Copies the header out in the same way, for the bore the handle names.
PyResult<Ref> sidetrack_las_header(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(vz::LasHeader header, with_bore(*st, [](const vz::Sidetrack& b) { return b.las_header; }));
    return header_to_py(header);
}

// Two kinds of failure are kept apart: a missing well or bore is raised as a Python error inside
// the callback, while the writer's own result is carried out and examined only after the project
// is released.
PyResult<void> save_las(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto st, sidetrack_handle(self));
    VZ_ASSIGN_OR_RETURN(std::string path, a.path("path"));
    VZ_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> mnemonics,
                        a.opt<std::vector<std::string>>("mnemonics"));
    // The bore's handle refers to its well object, which in turn leads to the project. This is
    // resolved before any access is taken.
    VZ_ASSIGN_OR_RETURN(auto well, well_handle(st->well.get()));
    // The file is built and written without the interpreter lock; the shared
    // access to the project keeps the bore as it is meanwhile, and is given
    // up before the warnings run any Python code.
    VZ_ASSIGN_OR_RETURN(Result<std::vector<std::string>> written,
                        [&]() -> PyResult<Result<std::vector<std::string>>> {
                            // `geo` is local to the callback, so the shared access ends when the
                            // callback returns.
                            VZ_ASSIGN_OR_RETURN(auto geo, project_shared(well->project.get()));
                            // Handles carry an id and a label rather than pointers, so the well
                            // and the bore are looked up afresh under this access and either may
                            // turn out to be gone.
                            const vz::Well* w = geo->project.find_well(well->id);
                            if (!w) return raise(no_well(well->id));
                            const vz::Sidetrack* bore = w->sidetrack(st->label);
                            if (!bore) return raise(no_bore(st->label));
                            // Code in here runs without the interpreter lock and must not touch
                            // Python objects. It uses just C++ data: the path, the bore, the unit
                            // and the chosen mnemonics.
                            return allow_threads([&] {
                                return vz::las::write_bore(std::filesystem::path(path), *bore, w->name,
                                                           geo->project.unit, mnemonics);
                            });
                        }());
    // A failed write is raised here. The warnings below come after the file is written, so a
    // Python filter that turns a warning into an exception makes the call raise although the file
    // is in place.
    VZ_ASSIGN_OR_RETURN(std::vector<std::string> warnings, from_core(std::move(written)));
    // Names changed to fit the format: told, the file being what was asked.
    for (const std::string& w : warnings) VZ_TRY(warn(WarningKind::General, escape_control(w)));
    return {};
}

}  // namespace

// A well gets the header of its main bore but no save_las, which is a member of the bore class.
void add_well_las(ClassDef& def) {
    def.getter<&well_las_header>("las_header",
                                 "The LAS header kept with the main bore (see `Sidetrack.las_header`).");
}

// The getter shares its rules text through kHeaderRules, and the well's help refers readers to it.
void add_sidetrack_las(ClassDef& def) {
    def.getter<&sidetrack_las_header>("las_header", kHeaderRules)
        .method<&save_las>(
            "save_las($self, path, mnemonics=None)\n--\n\n"
            "Write this bore's logs (all, or those `mnemonics` names, in that order;\n"
            "names matched ASCII case-insensitively) as one LAS 2.0 file at `path`,\n"
            "atomically: a refused or failed save leaves whatever `path` held.\n"
            "\n"
            "The rows are the union of the logs' measured depths, ascending, in the\n"
            "project's unit (DEPT in M or F); a depth a log repeats is written as often\n"
            "as it is held; a log without a sample at a row, or holding NaN, writes\n"
            "NULL there, never an interpolated value. Values are written in the\n"
            "shortest form that reads back to the same double (1e300, 1e-300 in\n"
            "exponent form; inf, -inf). STEP is the rows' one regular step, else 0.\n"
            "NULL is -999.25, or -9999.25, -99999.25, ... when a value lies within\n"
            "1e-10 of it. ~Well holds WELL (the well's id) and the ~Well fields kept\n"
            "from the files read (`las_header`), ~Curve each log's unit and\n"
            "description; ~Parameter and ~Other follow where the bore keeps them.\n"
            "\n"
            "A mnemonic LAS cannot hold is renamed, with a warning: '.' and ':' become\n"
            "'_' (the load's numbered repeat 'GR:2' is written 'GR_2'), an empty one is\n"
            "UNKNOWN, one starting with '#' or '~' takes '_' before it, and a repeat\n"
            "(ASCII case aside, DEPT included) takes '_2', '_3', ...; white space in\n"
            "a unit becomes '_'. Logs whose MDs do not ascend are written in depth\n"
            "order, with a warning.\n"
            "\n"
            "Raises ValueError for an unknown mnemonic, a mnemonic named twice, an\n"
            "empty selection or bore, logs without any sample, a log with a NaN or\n"
            "infinite MD, or a file that cannot be written.");
}

}  // namespace vz::py
