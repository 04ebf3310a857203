// The `GeoData` class: construction, the project-level properties and the
// two plain mutators. The element, loader, project-file, rename and asset
// methods are added to the same class by their own files.

#include "geodata.hpp"

#include <atomic>
#include <type_traits>

#include "frame/frame.hpp"
#include "geodata_adds.hpp"
#include "geodata_assets.hpp"
#include "geodata_edits.hpp"
#include "geodata_elements.hpp"
#include "geodata_files.hpp"
#include "geodata_loaders.hpp"
#include "geodata_wells.hpp"
#include "pickling.hpp"

namespace vz::py {

namespace {

// The first line has the form Signature::parse accepts for a constructor: the class name, the
// parameters, then the closing mark and a blank line. The default "m" is spelled again in
// construct, so a change to one needs the same change in the other.
constexpr const char* kDoc =
    "GeoData(unit=\"m\")\n--\n\n"
    "A load-once subsurface project under one declared length unit.";

// Numbers projects from 1: fetch_add returns the count before the increment, so the first call
// gives 0 + 1. The increment is atomic, so concurrent callers get different numbers; relaxed order
// suffices because the counter guards no other data.
std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The serial is drawn only once the unit text has parsed, so a refused unit uses up no number.
PyResult<GeoDataPayload> construct(const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string text, a.get_or<std::string>("unit", "m"));
    VZ_ASSIGN_OR_RETURN(LengthUnit unit, parse_length_unit(text));
    return GeoDataPayload{vz::GeoData::make(unit), next_serial()};
}

// ---- properties ----------------------------------------------------------

PyResult<Ref> unit(PyObject* self) {
    // geo stays in scope until the text is made, so the project is read while the shared access is
    // held.
    VZ_ASSIGN_OR_RETURN(auto geo, project_shared(self));
    return to_py(length_unit_symbol(geo->project.unit));
}

// One getter body serves several optional text fields. The member pointer is a template argument,
// so each instantiation is a plain function of self that define can register by its address.
template <std::optional<std::string> vz::GeoData::*Field>
PyResult<Ref> optional_text(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_shared(self));
    std::optional<std::string> copy = geo->project.*Field;
    return to_py(copy);
}

// The list counterpart of optional_text. The Python value is built from a local copy, so changing
// it afterwards leaves the project as it is; strat_order is changed through its setter and tags
// through set_tags.
template <std::vector<std::string> vz::GeoData::*Field>
PyResult<Ref> text_list(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_shared(self));
    std::vector<std::string> copy = geo->project.*Field;
    return to_py(copy);
}

// The setters of display_name and crs: the value first (None clears it,
// anything but a str is refused naming `value`), then exclusive access.
template <Result<void> (vz::GeoData::*Set)(std::optional<std::string>)>
PyResult<void> set_optional_text(PyObject* self, PyObject* value) {
    VZ_ASSIGN_OR_RETURN(std::optional<std::string> text,
                        Args::noted("value", from_py<std::optional<std::string>>(value)));
    VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
    return from_core((geo->project.*Set)(std::move(text)));
}

// As in set_optional_text, the whole value is converted before exclusive access is requested, so a
// value that fails to convert never reaches the project. give_column may still refuse the column,
// and from_core carries that failure back to the caller.
PyResult<void> set_strat_order(PyObject* self, PyObject* value) {
    VZ_ASSIGN_OR_RETURN(std::vector<std::string> column,
                        Args::noted("value", from_py<std::vector<std::string>>(value)));
    VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
    return from_core(geo->project.give_column(std::move(column)));
}

// Requests exclusive access before reading the argument, the reverse of the property setters: when
// both would fail, the access error is the one reported.
PyResult<void> set_owner(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
    VZ_ASSIGN_OR_RETURN(std::string owner, a.get<std::string>("owner"));
    geo->project.set_owner(std::move(owner));
    return {};
}

// The new list is converted in full before the project's own is replaced, so one element that
// fails to convert leaves the existing tags untouched.
PyResult<void> set_tags(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
    VZ_ASSIGN_OR_RETURN(std::vector<std::string> tags, a.get<std::vector<std::string>>("tags"));
    geo->project.set_tags(std::move(tags));
    return {};
}

// What the project holds, counted by kind (the three surface kinds share
// one namespace, so they count together).
PyResult<std::string> repr(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto geo, project_shared(self));
    const vz::GeoData& p = geo->project;
    // With 2 entries in surfaces, 1 in structured_surfaces and 3 in tri_surfaces, the text reads
    // surfaces=6.
    return fmt::format("GeoData(unit='{}', wells={}, surfaces={}, point_sets={}, polygon_sets={})",
                       length_unit_symbol(p.unit), p.wells.size(),
                       p.surfaces.size() + p.structured_surfaces.size() + p.tri_surfaces.size(), p.point_sets.size(),
                       p.polygon_sets.size());
}

// Builds the class description that geodata_type hands to its TypeCell. One def is extended in
// place, first with the members of this file and then by each add call, so a member has to be
// added before the return. owner and tags are registered as getters only and change through
// set_owner and set_tags, while display_name, crs and strat_order can be assigned.
ClassDef define() {
    ClassDef def = ClassDef::of<GeoDataPayload>("GeoData", kDoc);
    def.constructor<&construct>()
        .repr<&repr>()
        .getter<&unit>("unit", "The project's length unit, as a string (`\"ft\"` or `\"m\"`).")
        .getter<&optional_text<&vz::GeoData::owner>>("owner",
                                                      "The project owner recorded in the manifest, or `None`.")
        .property<&optional_text<&vz::GeoData::display_name>, &set_optional_text<&vz::GeoData::set_display_name>>(
            "display_name", "Optional authored project title (never inferred from a path).")
        .property<&optional_text<&vz::GeoData::crs>, &set_optional_text<&vz::GeoData::set_crs>>(
            "crs", "Optional free-text coordinate reference system declaration.")
        .getter<&text_list<&vz::GeoData::tags>>("tags", "Project-level custom tags.")
        .property<&text_list<&vz::GeoData::strat_order>, &set_strat_order>(
            "strat_order",
            "The global lithostratigraphic column (top names, shallow\xe2\x86\x92""deep), inferred\n"
            "from every top the project holds after each change of its tops: where\n"
            "bores order two tops differently, the order most bores hold. Empty list\n"
            "before any tops are loaded. Set it to\n"
            "give the project a column from outside (a field's, inferred once from\n"
            "all its picks by `infer_strat_order`): every bore's tops are sorted by\n"
            "it and zone tables list their zones in its order, until a later load or\n"
            "top edit infers the column again. Names match ignoring ASCII letter\n"
            "case; a column naming a top twice, or lacking a top the project holds,\n"
            "is refused with `ValueError` and changes nothing.")
        .method<&set_owner>("set_owner($self, owner)\n--\n\nRecord the project owner (a str, saved in the manifest).")
        .method<&set_tags>("set_tags($self, tags)\n--\n\nReplace the project-level tags with `tags` (a sequence of str).");
    // The other method families (element handles and listings, loaders,
    // wells and tops, project files, renames and tags, assets) add
    // themselves here, each through one `add_geodata_…(def)` call.
    add_geodata_elements(def);
    add_geodata_loaders(def);
    add_geodata_adds(def);
    add_geodata_wells(def);
    add_geodata_files(def);
    add_geodata_edits(def);
    add_geodata_assets(def);
    refuse_geodata_pickle(def);
    return def;
}

}  // namespace

// The cell is static, so it persists between calls. define is passed as a function rather than
// called here, which leaves it to the cell when to run it.
PyResult<PyTypeObject*> geodata_type() {
    static TypeCell cell;
    return cell.get(define);
}

// Wraps a project that already exists, moving it into the payload. The serial comes from the same
// counter construct uses, so projects made either way have different numbers. The type is fetched
// first, and a failure there returns before a number is drawn.
PyResult<Ref> new_geodata(vz::GeoData project) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, geodata_type());
    return create_instance(type, GeoDataPayload{std::move(project), next_serial()});
}

// Returns the part after the last slash, without surrounding Unicode white space: "A/B/ top "
// gives "top". A name without a slash is used whole, and one that ends in a slash gives an empty
// string. The result owns its text, so it may outlive the storage behind stored_name.
std::string name_leaf(std::string_view stored_name) {
    const auto slash = stored_name.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? stored_name : stored_name.substr(slash + 1);
    return std::string(trim_unicode(leaf));
}

}  // namespace vz::py
