// Attribute lanes of a regular surface from Python: listing them, reading
// their metadata, promoting one through the `AttrAccessor`, and setting one
// from another surface (`set_attr` or plain attribute assignment, the only
// members of the surface classes that change their object). Also the
// dictionary form of attribute metadata shared by every surface class.

#include "surface_attr.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "frame/builders.hpp"
#include "frame/convert_more.hpp"
#include "surface.hpp"

namespace vz::py {

// ---- metadata dictionaries ------------------------------------------------------

namespace {

// Both keys are written even when a field has no value, so a reader can index them without testing
// for presence.
PyResult<Ref> code_record_dict(const vz::CodeRecord& record) {
    DictBuilder d;
    d.add("label", record.label).add("color", record.color);
    return std::move(d).build();
}

// No table and an empty table stay apart: the first becomes None, the second an empty dict, and
// `read_codes` keeps the same distinction on the way back. `add` is handed the unopened result of
// `code_record_dict`, so the outcome to check is that of `build`.
PyResult<Ref> codes_dict(const std::optional<vz::CodeTable>& codes) {
    if (!codes) return Ref::none();
    DictBuilder d;
    for (const auto& [key, record] : *codes) d.add(key, code_record_dict(record));
    return std::move(d).build();
}

// The keys of `dict` in its own order: every key a str, and one of `allowed`.
PyResult<void> check_keys(PyObject* dict, std::initializer_list<std::string_view> allowed, std::string_view context) {
    // `PyDict_Next` needs the cursor to start at 0 and hands out borrowed references. The argument
    // must already be known to be a dict: `read_codes` tests each record first, and the metadata
    // reader receives a `Dict`.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) return raise(PyErr::type_error(fmt::format("{} keys must be strings", context)));
        VZ_ASSIGN_OR_RETURN(std::string text, from_py<std::string>(key));
        bool known = false;
        // The match is exact and case-sensitive, so a misspelt key is refused instead of silently
        // dropped: {"unit": "m"} fails with "unknown attribute metadata key 'unit'".
        for (std::string_view a : allowed) known = known || a == text;
        if (!known) return raise(PyErr::type_error(fmt::format("unknown {} key '{}'", context, text)));
    }
    return {};
}

// A text field: absent or None gives none, a str its text.
PyResult<std::optional<std::string>> field_text(const Dict& dict, const char* key) {
    VZ_ASSIGN_OR_RETURN(Ref v, dict_lookup(dict, key));
    // A null reference means the key is absent, which counts the same as None. An empty string is
    // neither and is returned as a present, empty text.
    if (!v || v.get() == Py_None) return std::optional<std::string>();
    if (!PyUnicode_Check(v.get()))
        return raise(PyErr::type_error(fmt::format("attribute metadata {} must be a string or None", key)));
    VZ_ASSIGN_OR_RETURN(std::string text, from_py<std::string>(v.get()));
    return std::optional<std::string>(std::move(text));
}

// Builds the table record by record in a local, so a bad record anywhere returns an error and no
// partial table. A missing or None "codes" gives no table, while an empty dict gives a table
// without entries.
PyResult<std::optional<vz::CodeTable>> read_codes(const Dict& dict) {
    VZ_ASSIGN_OR_RETURN(Ref held, dict_lookup(dict, "codes"));
    PyObject* codes = held.get();
    if (!codes || codes == Py_None) return std::optional<vz::CodeTable>();
    if (!PyDict_Check(codes)) return raise(PyErr::type_error("attribute metadata codes must be a dict or None"));
    vz::CodeTable table;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* record = nullptr;
    while (PyDict_Next(codes, &pos, &key, &record)) {
        // Both held: looking a field up compares keys, which may run the
        // Python code of a str subclass that changes the dicts.
        Ref key_ref = Ref::borrow(key);
        const Dict rec{Ref::borrow(record)};
        if (!PyUnicode_Check(key)) return raise(PyErr::type_error("attribute metadata code keys must be strings"));
        if (!PyDict_Check(record)) return raise(PyErr::type_error("attribute metadata code records must be dicts"));
        VZ_ASSIGN_OR_RETURN(std::string code, from_py<std::string>(key));
        // Runs after the dict test above, which it relies on, and before the fields are read, so
        // that a stray key is reported and not ignored.
        VZ_TRY(check_keys(record, {"label", "color"}, "attribute code record"));
        VZ_ASSIGN_OR_RETURN(auto label, field_text(rec, "label"));
        VZ_ASSIGN_OR_RETURN(auto color, field_text(rec, "color"));
        // The core decides whether the parts make a valid record, and `from_core` turns its
        // refusal into the Python error. The record {"label": "sand"} arrives here as the label
        // "sand" and no colour.
        VZ_ASSIGN_OR_RETURN(vz::CodeRecord parsed, from_core(vz::CodeRecord::from_parts(std::move(label), std::move(color))));
        table.insert({std::move(code), std::move(parsed)});
    }
    return std::optional<vz::CodeTable>(std::move(table));
}

}  // namespace

// The inverse of `attribute_metadata_from_py_dict`. For a written dict to be readable again,
// `attribute_kind_name` has to give exactly the words that function compares against, and a key
// added here must also join its list of allowed keys.
PyResult<Ref> attribute_metadata_to_py_dict(const vz::AttributeMetadata& metadata) {
    DictBuilder d;
    d.add("id", metadata.id)
        .add("label", metadata.label)
        .add("kind", vz::attribute_kind_name(metadata.kind))
        .add("units", metadata.units)
        .add("codes", codes_dict(metadata.codes));
    return std::move(d).build();
}

// Fills a fresh record field by field and returns it only when everything has passed. For lane
// "phi", the dict {"kind": "categorical"} gives id "phi", label "phi" and the categorical kind;
// {"id": "p1"} gives id and label "p1" and the continuous kind.
PyResult<vz::AttributeMetadata> attribute_metadata_from_py_dict(std::string_view lane_name, const Dict& dict) {
    const Dict& d = dict;
    VZ_TRY(check_keys(d.obj.get(), {"id", "label", "kind", "units", "codes"}, "attribute metadata"));
    vz::AttributeMetadata md;
    VZ_ASSIGN_OR_RETURN(auto id, field_text(d, "id"));
    // Only a missing or None id falls back to the lane name; an empty string is kept and left to
    // `validate`.
    md.id = id ? std::move(*id) : std::string(lane_name);
    VZ_ASSIGN_OR_RETURN(auto label, field_text(d, "label"));
    // The id must be settled before this line, since it is the fallback. It is read from `md.id`
    // because the text in the local `id` may have been moved out.
    md.label = label ? std::move(*label) : md.id;
    VZ_ASSIGN_OR_RETURN(auto kind, field_text(d, "kind"));
    // The words are compared exactly, so "Categorical" is a TypeError like any other unknown word.
    if (!kind || *kind == "continuous")
        md.kind = vz::AttributeKind::Continuous;
    else if (*kind == "categorical")
        md.kind = vz::AttributeKind::Categorical;
    else
        return raise(PyErr::type_error(
            fmt::format("attribute metadata kind must be 'continuous' or 'categorical', got '{}'", *kind)));
    VZ_ASSIGN_OR_RETURN(md.units, field_text(d, "units"));
    VZ_ASSIGN_OR_RETURN(md.codes, read_codes(d));
    // Comes last because the core judges the finished record, with the defaults for id, label and
    // kind already filled in.
    VZ_TRY(from_core(md.validate()));
    return md;
}

// ---- Surface lane members ---------------------------------------------------------

namespace {

// Returns the failed result directly, so that `attr_metadata` and `promote` can end with it and
// report a missing lane in the same words.
PyResult<Ref> no_lane(std::string_view name) {
    return raise(PyErr::key_error(fmt::format("no attribute layer '{}'", name)));
}

// Copies each name into a string of its own: the core hands out views, and the resolved surface
// may be used only while the step runs. Serves as the step for both `with_surface` and
// `with_held`.
std::vector<std::string> lane_names(const vz::Surface& s) {
    std::vector<std::string> out;
    for (std::string_view n : s.attr_names()) out.emplace_back(n);
    return out;
}

// Hands the accessor a counted reference to the object and reads nothing from the surface yet.
// Each use of the accessor resolves anew, so a lane set after `surface.attr` was fetched still
// shows up in it.
PyResult<Ref> attr(PyObject* self) { return new_attr_accessor(Ref::borrow(self)); }

PyResult<std::vector<std::string>> attr_names(PyObject* self, const Args&) { return with_surface(self, lane_names); }

PyResult<Ref> attr_metadata(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto me, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_ASSIGN_OR_RETURN(auto md, with_resolved(me->source, [&](const vz::Surface& s) {
                            const vz::AttributeMetadata* m = s.attr_metadata(name);
                            // The pointer leads into the resolved surface and must not leave the
                            // step, so the metadata is copied out. A null pointer, meaning no such
                            // lane, becomes an empty optional and then the KeyError below.
                            return m ? std::optional<vz::AttributeMetadata>(*m) : std::nullopt;
                        }));
    if (!md) return no_lane(name);
    return attribute_metadata_to_py_dict(*md);
}

// Missing metadata is a normal state here and gives None, unlike `attr_metadata`, where a missing
// lane is an error.
PyResult<Ref> primary_metadata(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(auto md, with_surface(self, [](const vz::Surface& s) { return s.primary_metadata; }));
    if (!md) return Ref::none();
    return attribute_metadata_to_py_dict(*md);
}

// Sets lane `name` of the receiver (held exclusively) from the primary values
// of `value`: the value's lattice and values are copied first, so that two
// views of one stored surface can be combined; the lattices must be equal
// field by field; the receiver then detaches and takes the lane.
PyResult<void> set_lane(SurfacePayload& receiver, const std::string& name, const SurfacePayload& value,
                        const std::optional<Dict>& metadata) {
    // This step ends before the receiver is resolved, so the two surfaces are never resolved at
    // the same time; from here on only the copies are used.
    VZ_ASSIGN_OR_RETURN(auto copied, with_resolved(value.source, [](const vz::Surface& s) {
                            return std::pair<vz::GridGeometry, Grid2>(s.geom, s.values);
                        }));
    VZ_ASSIGN_OR_RETURN(bool same, with_resolved(receiver.source,
                                                 [&](const vz::Surface& s) { return s.geom == copied.first; }));
    if (!same)
        return raise(into_py_err(vz::Error::geometry_mismatch(
            fmt::format("Surface::set_attr('{}'): attribute surface must match origin, increments, node counts, "
                        "rotation, and yflip",
                        name))));
    // Comes after the lattice test, so a mismatched surface is refused while the receiver is still
    // as it was. The pointer leads into the receiver's own source and is good only while the
    // caller keeps its exclusive access.
    VZ_ASSIGN_OR_RETURN(vz::Surface * own, make_owned(receiver.source));
    return set_lane_values(*own, name, std::move(copied.second), metadata);
}

// Takes exclusive access to the receiver first and keeps it until the lane is set, while `values`
// is held under shared access beside it. `set_lane` relies on both holds and takes none itself.
PyResult<void> set_attr(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto me, borrow_mut<SurfacePayload>(self));
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    VZ_ASSIGN_OR_RETURN(SurfaceArg values, a.get<SurfaceArg>("values"));
    VZ_ASSIGN_OR_RETURN(std::optional<Dict> metadata, a.opt<Dict>("metadata"));
    return set_lane(*me, name, *values, metadata);
}

// Attribute assignment sets a lane of that name; there is no other
// assignable attribute, and none can be deleted.
PyResult<void> assign_attribute(PyObject* self, PyObject* name, PyObject* value) {
    // Python signals `del surface.name` by calling the same slot with a null value, so this test
    // must come before anything uses `value`.
    if (!value) return raise(PyErr::attribute_error("can't delete attribute"));
    VZ_ASSIGN_OR_RETURN(auto me, borrow_mut<SurfacePayload>(self));
    VZ_ASSIGN_OR_RETURN(std::string lane, from_py<std::string>(name));
    // Whatever the reason `value` can't be borrowed as a surface, the caller gets the one
    // TypeError below, which names the lane.
    auto other = borrow_as<SurfacePayload, &surface_type>(value);
    if (!other)
        return raise(PyErr::type_error(fmt::format("Surface attribute '{}' must be assigned another Surface", lane)));
    // Assignment has no place for metadata, so the lane goes through the core's plain `set_attr`;
    // `surface.phi = other` acts like `surface.set_attr("phi", other)`. The double star opens
    // first the result, then the access guard.
    return set_lane(*me, lane, **other, std::nullopt);
}

}  // namespace

// `attr` and `primary_metadata` are getters, read without parentheses, and the rest are methods.
// `setattr` takes neither name nor docstring because it fills the slot behind attribute assignment
// and is no member of its own.
void add_surface_attr(ClassDef& def) {
    def.method<&attr_names>("attr_names($self)\n--\n\nThe names of all attribute layers, in insertion order.")
        .method<&attr_metadata>("attr_metadata($self, name)\n--\n\nCanonical durable metadata for attribute `name`.")
        .method<&set_attr>(
            "set_attr($self, name, values, metadata=None)\n--\n\n"
            "Set (or replace) attribute `name` from another surface's primary layer\n"
            "(must match this surface's geometry). Copy-on-write: an `InGeo` view\n"
            "detaches to an owned copy first, so the project is never mutated.")
        .getter<&attr>("attr",
                       "The attribute accessor: `surface.attr[\"seismic\"]` (or `surface.attr(name)`)\n"
                       "returns the promoted attribute layer as a `Surface`; `.names()` lists them.")
        .getter<&primary_metadata>("primary_metadata",
                                   "Metadata of the promoted primary lane, or `None` for an ordinary\n"
                                   "primary surface.")
        .setattr<&assign_attribute>();
}

// ---- AttrAccessor -------------------------------------------------------------------

namespace {

constexpr const char* kAccessorDoc =
    "Accessor returned by `surface.attr`: subscript or call by attribute name to\n"
    "promote that attribute layer to a standalone `Surface`.";

// Runs `f` on the held surface's core value: shared access to the accessor,
// then to the surface, then resolution.
template <class F>
ResolvedResult<vz::Surface, F> with_held(PyObject* self, F&& f) {
    // `acc` stays in scope until `with_surface` returns, so the accessor's reference to the
    // surface is held for the whole step.
    VZ_ASSIGN_OR_RETURN(auto acc, borrow<AttrAccessorPayload>(self));
    return with_surface(acc->surface.get(), std::forward<F>(f));
}

PyResult<std::vector<std::string>> names(PyObject* self, const Args&) { return with_held(self, lane_names); }

// `AttrAccessor::promote`, the body of subscript and call.
PyResult<Ref> promote(PyObject* self, const std::string& name) {
    // The step yields a surface value of its own, or nothing when the lane is unknown. The new
    // object owns that value, so later changes to it don't reach the surface it was promoted from.
    // It is created without a name.
    VZ_ASSIGN_OR_RETURN(auto lane, with_held(self, [&](const vz::Surface& s) { return s.as_attr_surface(name); }));
    if (!lane) return no_lane(name);
    return new_owned_surface(std::move(*lane));
}

PyResult<Ref> subscript(PyObject* self, PyObject* key) {
    // The subscript slot receives a bare object instead of `Args`, so `noted` ties a failed
    // conversion to the parameter `name`.
    VZ_ASSIGN_OR_RETURN(std::string name, Args::noted("name", from_py<std::string>(key)));
    return promote(self, name);
}

PyResult<Ref> call(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    return promote(self, name);
}

// Tests for the lane without building a surface from it, which makes it cheaper than trying
// `promote`. A key that can't be converted to a string raises an error; it does not answer False.
PyResult<bool> contains(PyObject* self, PyObject* item) {
    VZ_ASSIGN_OR_RETURN(std::string name, Args::noted("name", from_py<std::string>(item)));
    return with_held(self, [&](const vz::Surface& s) { return s.attr(name) != nullptr; });
}

// The layer names it would promote.
PyResult<std::string> repr(PyObject* self) {
    VZ_ASSIGN_OR_RETURN(std::vector<std::string> lanes, with_held(self, lane_names));
    VZ_ASSIGN_OR_RETURN(Ref list, to_py(lanes));
    // Python's own list repr supplies quoting and escapes, so lanes a and b read
    // AttrAccessor(names=['a', 'b']). The names were copied out beforehand, so no access to the
    // surface is held while Python formats them.
    VZ_ASSIGN_OR_RETURN(Ref text, checked(PyObject_Repr(list.get())));
    VZ_ASSIGN_OR_RETURN(std::string names_text, from_py<std::string>(text.get()));
    return fmt::format("AttrAccessor(names={})", names_text);
}

// No constructor is registered here; accessors are made by `new_attr_accessor`. Subscript and call
// both end in `promote`, so `surface.attr["x"]` and `surface.attr("x")` give the same result.
ClassDef define_accessor() {
    return std::move(ClassDef::of<AttrAccessorPayload>("AttrAccessor", kAccessorDoc)
                         .repr<&repr>()
                         .method<&names>("names($self)\n--\n\nThe attribute layer names, in insertion order.")
                         .subscript<&subscript>()
                         .call<&call>("__call__($self, name)\n--\n\n")
                         .contains<&contains>());
}

}  // namespace

// The cell is static so that all calls share it and every accessor has the same Python type.
PyResult<PyTypeObject*> attr_accessor_type() {
    static TypeCell cell;
    return cell.get(define_accessor);
}

// The reference moves into the payload, so the accessor keeps its surface alive even when the
// caller has dropped every other reference to it.
PyResult<Ref> new_attr_accessor(Ref surface) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, attr_accessor_type());
    return create_instance(type, AttrAccessorPayload{std::move(surface)});
}

}  // namespace vz::py
