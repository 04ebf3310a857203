// Pickling the value classes through the element payloads of project files,
// and refusing it for the handles that live in a project (see pickling.hpp).
//
// The state of a value class is (schema version, payload bytes, display
// name). The payload of a large surface is tens of megabytes, so it is
// written once, straight into the bytes object pickle stores (no vector in
// between), and decoded in place from whatever holds it with the interpreter
// lock released where nothing can write it meanwhile. Under pickle protocol
// 5 the payload is handed as a `pickle.PickleBuffer`, which a pickler with a
// `buffer_callback` keeps out of the pickle's stream: the bytes then travel
// as they are (a scratch file a worker maps, a Dask frame) and come back as
// any buffer, a view of a mapped file included, without a copy in between.

#include "pickling.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/builders.hpp"
#include "frame/convert_more.hpp"
#include "frame/pycall.hpp"
#include "manager/element.hpp"
#include "sources.hpp"

namespace vz::py {

namespace {

/// `(type(self).<rebuild>, state)`: pickle stores the rebuilding function
/// as that attribute of the class, which it finds by name in `voridez`.
PyResult<Ref> reduction(PyObject* self, std::vector<PyResult<Ref>> state, const char* rebuild = "_from_pickle") {
    VZ_ASSIGN_OR_RETURN(Ref fn, get_attr(reinterpret_cast<PyObject*>(Py_TYPE(self)), rebuild));
    return py_tuple(std::move(fn), tuple_of(std::move(state)));
}

/// A bytes object holding the payload that `write(sink)` writes straight
/// into it, after `lead` zero bytes.
template <class Write>
PyResult<Ref> payload_bytes(Write&& write, std::size_t lead = 0) {
    Ref out;
    bool python_failed = false;
    const element::Sink sink = [&](std::size_t n) -> Result<std::span<std::uint8_t>> {
        if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX) - lead) return fail(Error::io("payload too large for bytes"));
        out = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(lead + n)));
        char* data = out ? PyBytes_AsString(out.get()) : nullptr;
        if (!data) {
            python_failed = true;  // MemoryError pending
            return fail(Error::io("no memory for the payload"));
        }
        std::memset(data, 0, lead);
        return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(data) + lead, n);
    };
    Result<void> written = write(sink);
    if (python_failed) return raise_pending();
    if (!written) return raise(into_py_err(written.error()));
    return out;
}

/// The content of the `bytes` argument `name`, read in place.
PyResult<std::span<const std::uint8_t>> bytes_arg(const Args& a, std::string_view name) {
    return Args::noted(name, bytes_view(a.raw(name)));
}

/// `decode(data)` of the bytes-like argument `name`, without the interpreter
/// lock where the buffer cannot change meanwhile.
template <class Decode, class Decoded = std::invoke_result_t<Decode, std::span<const std::uint8_t>>>
PyResult<Decoded> decode_arg(const Args& a, std::string_view name, Decode&& decode) {
    VZ_ASSIGN_OR_RETURN(ByteBuffer buffer, Args::noted(name, ByteBuffer::of(a.raw(name))));
    if (buffer.read_only())
        return PyResult<Decoded>(std::in_place, allow_threads([&] { return decode(buffer.bytes()); }));
    return PyResult<Decoded>(std::in_place, decode(buffer.bytes()));
}

// ---- the value classes ----------------------------------------------------------

/// Per class: its name, payload, core value, the payload's encoder and
/// decoder, and how a decoded value becomes a new object.
struct SurfaceTraits {
    using Payload = SurfacePayload;
    using Value = vz::Surface;
    static Result<void> serialize(const Value& v, const element::Sink& sink) {
        return element::serialize_surface_into(v, sink);
    }
    static Result<Value> decode(std::uint32_t version, std::span<const std::uint8_t> data) {
        return element::decode_surface(version, data);
    }
    // The payload is pickled after as many zero bytes as bring its primary
    // values onto a multiple of 8 from the bytes' start, and unpickled from
    // memory that cannot change (a bytes object, a file mapped for reading)
    // the values are read there in place where they lie aligned: a worker
    // mapping a scratch file reads only the pages of the nodes its wells
    // cross. Such a surface is still a value: the first call that would
    // write its values copies them.
    static std::size_t lead(const Value& v) { return (8 - element::surface_values_offset(v) % 8) % 8; }
    static Result<Value> decode_in_place(std::uint32_t version, std::span<const std::uint8_t> data,
                                         std::shared_ptr<const void> keeper) {
        return element::decode_surface_in_place(version, data, std::move(keeper));
    }
    static PyResult<Ref> make(Value v, std::optional<std::string> name) {
        return new_owned_surface(std::move(v), std::move(name));
    }
    // The crossing index the surface keeps travels with it, so that a
    // surface crossed here is crossed in another process without building
    // it again; the payload's values are the very ones it was built from.
    static PyResult<Ref> kept(const Value& v) {
        const auto index = v.crossing_index.peek();
        if (!index) return Ref::none();
        return as_py(index->median_edge);
    }
    static void keep(const Value& v, double median_edge) {
        v.crossing_index.get([&] { return std::make_shared<const vz::LatticeCrossingIndex>(median_edge); });
    }
};

struct StructuredSurfaceTraits {
    using Payload = StructuredSurfacePayload;
    using Value = vz::StructuredMeshSurface;
    static Result<void> serialize(const Value& v, const element::Sink& sink) {
        return element::serialize_structured_mesh_into(v, sink);
    }
    static Result<Value> decode(std::uint32_t version, std::span<const std::uint8_t> data) {
        return element::decode_structured_mesh(version, data);
    }
    static PyResult<Ref> make(Value v, std::optional<std::string> name) {
        return new_owned_structured_surface(std::move(v), std::move(name));
    }
};

struct PointSetTraits {
    using Payload = PointSetPayload;
    using Value = vz::PointSet;
    static Result<void> serialize(const Value& v, const element::Sink& sink) {
        return element::serialize_points_into(v, sink);
    }
    static Result<Value> decode(std::uint32_t version, std::span<const std::uint8_t> data) {
        return element::decode_points(version, data);
    }
    static PyResult<Ref> make(Value v, std::optional<std::string> name) {
        return new_owned_point_set(std::move(v), std::move(name));
    }
};

struct PolygonSetTraits {
    using Payload = PolygonSetPayload;
    using Value = vz::PolygonSet;
    static Result<void> serialize(const Value& v, const element::Sink& sink) {
        return element::serialize_polygons_into(v, sink);
    }
    static Result<Value> decode(std::uint32_t version, std::span<const std::uint8_t> data) {
        return element::decode_polygons(version, data);
    }
    static PyResult<Ref> make(Value v, std::optional<std::string> name) {
        return new_owned_polygon_set(std::move(v), std::move(name));
    }
};

struct TriSurfaceTraits {
    using Payload = TriSurfacePayload;
    using Value = vz::TriSurface;
    static Result<void> serialize(const Value& v, const element::Sink& sink) {
        return element::serialize_tri_surface_into(v, sink);
    }
    static Result<Value> decode(std::uint32_t version, std::span<const std::uint8_t> data) {
        return element::decode_tri_surface(version, data);
    }
    static PyResult<Ref> make(Value v, std::optional<std::string> name) {
        return new_owned_tri_surface(std::move(v), std::move(name));
    }
};

/// Classes whose payloads are placed for their values to be read in place.
template <class Traits>
concept ReadsInPlace = requires(const typename Traits::Value& v) { Traits::lead(v); };

/// The payload of the value behind an object, as a bytes object (after the
/// zero bytes a class that reads in place puts first): a project view is
/// resolved (its current stored value), an owned value read in place.
template <class Traits, class T>
PyResult<Ref> payload_of(const Source<T>& source) {
    return with_resolved(source, [](const T& value) {
        std::size_t lead = 0;
        if constexpr (ReadsInPlace<Traits>) lead = Traits::lead(value);
        return payload_bytes([&](const element::Sink& sink) { return Traits::serialize(value, sink); }, lead);
    });
}
template <class Traits>
PyResult<Ref> payload_of(const TriSurfacePayload& p) {
    return payload_bytes([&](const element::Sink& sink) { return Traits::serialize(*p.value, sink); });
}
template <class Traits, class P>
PyResult<Ref> payload_of(const P& p) {
    return payload_of<Traits>(p.source);
}

/// Classes whose values keep something derived worth pickling with them.
template <class Traits>
concept KeepsDerived = requires(const typename Traits::Value& v) { Traits::kept(v); };

/// The reduction; the payload as a `pickle.PickleBuffer` over its bytes
/// when `out_of_band`.
template <class Traits>
PyResult<Ref> reduce_to(PyObject* self, bool out_of_band) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<typename Traits::Payload>(self));
    PyResult<Ref> payload = payload_of<Traits>(*p);
    if (out_of_band) payload = call_attr("pickle", "PickleBuffer", py_tuple(std::move(payload)));
    std::vector<PyResult<Ref>> state{as_py(element::kPayloadVersion), std::move(payload), as_py(p->name)};
    if constexpr (KeepsDerived<Traits>) state.push_back(with_resolved(p->source, Traits::kept));
    if constexpr (ReadsInPlace<Traits>) state.push_back(with_resolved(p->source, [](const auto& v) {
        return as_py(static_cast<std::uint64_t>(Traits::lead(v)));
    }));
    return reduction(self, std::move(state));
}

template <class Traits>
PyResult<Ref> reduce(PyObject* self, const Args&) {
    return reduce_to<Traits>(self, false);
}

/// Protocols before 5 know no out-of-band buffer: they store the bytes.
template <class Traits>
PyResult<Ref> reduce_ex(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::int64_t protocol, a.get<std::int64_t>("protocol"));
    return reduce_to<Traits>(self, protocol >= 5);
}

/// Whether the memory `obj` exports can never change while it is held: a
/// `bytes` object's, or a mapping's that was opened for reading (`mmap`),
/// through any memoryviews of them. A read-only view of memory that
/// something else may write (a bytearray's, as pickle hands a buffer it was
/// given) is not.
PyResult<bool> unchanging(PyObject* obj) {
    Ref base = Ref::borrow(obj);
    while (PyObject_TypeCheck(base.get(), &PyMemoryView_Type)) {
        VZ_ASSIGN_OR_RETURN(base, get_attr(base.get(), "obj"));
    }
    if (PyBytes_CheckExact(base.get())) return true;
    VZ_ASSIGN_OR_RETURN(Ref mmap_module, import_module("mmap"));
    VZ_ASSIGN_OR_RETURN(Ref mmap_type, get_attr(mmap_module.get(), "mmap"));
    const int mapping = PyObject_IsInstance(base.get(), mmap_type.get());
    if (mapping < 0) return raise_pending();
    if (mapping == 0) return false;
    VZ_ASSIGN_OR_RETURN(ByteBuffer own, ByteBuffer::of(base.get()));
    return own.read_only();
}

/// `Traits::decode_in_place` of the payload at `at` in the bytes-like
/// argument `name`: from memory that cannot change (`unchanging`), held by
/// the value for what it reads in place; from any other, copied. Without
/// the interpreter lock where the buffer is read-only.
template <class Traits>
PyResult<Result<typename Traits::Value>> decode_arg_in_place(const Args& a, std::string_view name,
                                                             std::uint32_t version, std::uint64_t at) {
    VZ_ASSIGN_OR_RETURN(ByteBuffer buffer, Args::noted(name, ByteBuffer::of(a.raw(name))));
    std::span<const std::uint8_t> data = buffer.bytes();
    if (at > data.size()) {
        return raise(PyErr::value_error(fmt::format("the payload starts at byte {}, past the {} bytes of {}", at,
                                                    data.size(), name)));
    }
    data = data.subspan(static_cast<std::size_t>(at));
    using Decoded = PyResult<Result<typename Traits::Value>>;
    if (!buffer.read_only()) return Decoded(std::in_place, Traits::decode(version, data));
    VZ_ASSIGN_OR_RETURN(bool in_place, unchanging(a.raw(name)));
    if (!in_place) return Decoded(std::in_place, allow_threads([&] { return Traits::decode(version, data); }));
    // Held here until the lock is back: a decoding that fails drops its
    // grids' holds without the lock, never the last one.
    const std::shared_ptr<const void> keeper = std::move(buffer).keep();
    return Decoded(std::in_place, allow_threads([&] { return Traits::decode_in_place(version, data, keeper); }));
}

template <class Traits>
PyResult<Ref> from_pickle(const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::uint32_t version, a.get<std::uint32_t>("version"));
    VZ_ASSIGN_OR_RETURN(std::optional<std::string> name, a.opt<std::string>("name"));
    PyResult<Result<typename Traits::Value>> decoded = [&]() -> PyResult<Result<typename Traits::Value>> {
        if constexpr (ReadsInPlace<Traits>) {
            VZ_ASSIGN_OR_RETURN(std::optional<std::uint64_t> at, a.opt<std::uint64_t>("at"));
            return decode_arg_in_place<Traits>(a, "data", version, at.value_or(0));
        } else {
            return decode_arg(a, "data",
                              [&](std::span<const std::uint8_t> data) { return Traits::decode(version, data); });
        }
    }();
    VZ_ASSIGN_OR_RETURN(Result<typename Traits::Value> value, std::move(decoded));
    if (!value) return raise(into_py_err(value.error()));
    if constexpr (KeepsDerived<Traits>) {
        VZ_ASSIGN_OR_RETURN(std::optional<double> kept, a.opt<double>("kept"));
        if (kept) Traits::keep(*value, *kept);
    }
    return Traits::make(std::move(*value), std::move(name));
}

constexpr const char* kReduceDoc =
    "__reduce__($self)\n--\n\n"
    "Pickle support: the element payload a project file holds for this value,\n"
    "with its schema version and display name. A view of a project element\n"
    "pickles its current value and unpickles as an owned object.";

constexpr const char* kReduceExDoc =
    "__reduce_ex__($self, protocol)\n--\n\n"
    "Pickle support: `__reduce__`'s state; from protocol 5 on, the payload as a\n"
    "`pickle.PickleBuffer`, which a pickler given a `buffer_callback` leaves out\n"
    "of the pickle for the caller to move as it is (the pickle is loaded with\n"
    "those buffers, a view of a mapped file as good as the bytes).";

constexpr const char* kFromPickleDoc =
    "_from_pickle(version, data, name=None)\n--\n\n"
    "Rebuild an object from its pickled state (element payload `data` of schema\n"
    "`version`, any bytes-like object read in place, display name `name`).";

constexpr const char* kFromPickleKeptDoc =
    "_from_pickle(version, data, name=None, kept=None, at=None)\n--\n\n"
    "Rebuild an object from its pickled state (element payload `data` of schema\n"
    "`version` from byte `at` on (0 when None), any bytes-like object, display\n"
    "name `name`, and what the value kept derived from it, `kept`, or None).\n"
    "From memory that cannot change (bytes, a file mapped for reading) the\n"
    "values are read in place where they lie aligned, the buffer held by the\n"
    "object; they are copied before anything writes them.";

template <class Traits>
void add_value_pickle(ClassDef& def) {
    def.method<&reduce<Traits>>(kReduceDoc)
        .template method<&reduce_ex<Traits>>(kReduceExDoc)
        .template static_method<&from_pickle<Traits>>(KeepsDerived<Traits> ? kFromPickleKeptDoc : kFromPickleDoc);
}

// ---- GridGeometry -------------------------------------------------------------------

PyResult<Ref> reduce_grid_geometry(PyObject* self, const Args&) {
    VZ_ASSIGN_OR_RETURN(auto p, borrow<GridGeometryPayload>(self));
    const vz::GridGeometry& g = p->lattice;
    PyResult<Ref> edge_version = Ref::none();
    PyResult<Ref> edge = Ref::none();
    if (p->edge) {
        edge_version = as_py(element::kPayloadVersion);
        edge = payload_bytes(
            [&](const element::Sink& sink) { return element::serialize_polygons_into(*p->edge, sink); });
    }
    return reduction(self, {as_py(g.xori), as_py(g.yori), as_py(g.xinc), as_py(g.yinc), as_py(g.ncol),
                                      as_py(g.nrow), as_py(g.rotation_deg), as_py(g.yflip), as_py(p->name),
                                      std::move(edge_version), std::move(edge)});
}

PyResult<Ref> grid_geometry_from_pickle(const Args& a) {
    VZ_ASSIGN_OR_RETURN(vz::GridGeometry g, lattice_of_args(a));
    VZ_ASSIGN_OR_RETURN(std::optional<std::string> name, a.opt<std::string>("name"));
    std::optional<vz::PolygonSet> edge;
    if (a.given_not_none("edge")) {
        VZ_ASSIGN_OR_RETURN(std::uint32_t version, a.get<std::uint32_t>("edge_version"));
        VZ_ASSIGN_OR_RETURN(auto data, bytes_arg(a, "edge"));
        Result<vz::PolygonSet> decoded = element::decode_polygons(version, data);
        if (!decoded) return raise(into_py_err(decoded.error()));
        edge = std::move(*decoded);
    }
    return new_grid_geometry(GridGeometryPayload{std::move(edge), std::move(name), g});
}

// ---- handles that live in a project ---------------------------------------------------

template <const char* Text>
PyResult<Ref> refuse(PyObject*, const Args&) {
    return raise(PyErr::type_error(Text));
}

constexpr const char kRefuseDoc[] =
    "__reduce__($self)\n--\n\n"
    "Refused: this object lives in its project; the error says what to pickle instead.";

constexpr char kGeoDataText[] =
    "cannot pickle 'GeoData' object: save the project with GeoData.save(path) and pass the path; "
    "GeoData.open(path) reads it back in the other process";
constexpr char kWellText[] =
    "cannot pickle 'Well' object: it is a view into its GeoData project; pass the saved project's path "
    "and the well id, or pickle the values you need (a log's to_numpy() arrays)";
constexpr char kSidetrackText[] =
    "cannot pickle 'Sidetrack' object: it is a view into its GeoData project; pass the saved project's path, "
    "the well id and the bore label, or pickle the values you need (a log's to_numpy() arrays)";
constexpr char kLogViewText[] =
    "cannot pickle 'LogView' object: it is a view into its GeoData project; pickle the arrays of its "
    "to_numpy() (md, values) instead";
constexpr char kIntervalText[] =
    "cannot pickle 'Interval' object: it is a view into its GeoData project; pickle its name, top_md and "
    "base_md, or the arrays of its logs (log(mnemonic).to_numpy())";
constexpr char kWellsViewText[] =
    "cannot pickle 'WellsView' object: it is a view into its GeoData project; pass the saved project's path "
    "and the well ids ([w.id for w in view.iter()]), or let voridez.field run the zone table or the crossings "
    "of a field's well folders on an executor";

// ---- frozen specs -------------------------------------------------------------------

/// A spec pickles as its `to_dict`, which its `from_dict` rebuilds: the
/// plain form both already promise to carry whole.
PyResult<Ref> reduce_spec(PyObject* self, const Args&) {
    return reduction(self, {call_method(self, "to_dict", py_tuple())}, "from_dict");
}

constexpr const char* kReduceSpecDoc =
    "__reduce__($self)\n--\n\n"
    "Pickle support: the spec's `to_dict`, rebuilt by `from_dict`.";

}  // namespace

void add_surface_pickle(ClassDef& def) { add_value_pickle<SurfaceTraits>(def); }
void add_structured_surface_pickle(ClassDef& def) { add_value_pickle<StructuredSurfaceTraits>(def); }
void add_tri_surface_pickle(ClassDef& def) { add_value_pickle<TriSurfaceTraits>(def); }
void add_point_set_pickle(ClassDef& def) { add_value_pickle<PointSetTraits>(def); }
void add_polygon_set_pickle(ClassDef& def) { add_value_pickle<PolygonSetTraits>(def); }

void add_grid_geometry_pickle(ClassDef& def) {
    def.method<&reduce_grid_geometry>(
           "__reduce__($self)\n--\n\n"
           "Pickle support: the constructor arguments, the display name and the edge.")
        .static_method<&grid_geometry_from_pickle>(
            "_from_pickle(xori, yori, xinc, yinc, ncol, nrow, rotation_deg, yflip, name=None, edge_version=None, "
            "edge=None)\n--\n\n"
            "Rebuild a geometry from its pickled state (`edge`: None, or a polygon-set\n"
            "payload of schema `edge_version`).");
}

void refuse_geodata_pickle(ClassDef& def) { def.method<&refuse<kGeoDataText>>(kRefuseDoc); }
void refuse_well_pickle(ClassDef& def) { def.method<&refuse<kWellText>>(kRefuseDoc); }
void refuse_sidetrack_pickle(ClassDef& def) { def.method<&refuse<kSidetrackText>>(kRefuseDoc); }
void refuse_log_view_pickle(ClassDef& def) { def.method<&refuse<kLogViewText>>(kRefuseDoc); }
void refuse_interval_pickle(ClassDef& def) { def.method<&refuse<kIntervalText>>(kRefuseDoc); }
void refuse_wells_view_pickle(ClassDef& def) { def.method<&refuse<kWellsViewText>>(kRefuseDoc); }

void add_net_settings_pickle(ClassDef& def) { def.method<&reduce_spec>(kReduceSpecDoc); }
void add_ingest_spec_pickle(ClassDef& def) { def.method<&reduce_spec>(kReduceSpecDoc); }

}  // namespace vz::py
