// Structured mesh and triangulated surface payloads ("structured_mesh" and
// "tri_surface" sections). Both carry their own copy of their shell, which is
// rebuilt through its validating constructor while the payload is read.

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "expected_macros.hpp"
#include "manager/element.hpp"
#include "manager/element_records.hpp"

namespace vz::element {

namespace {

// ---- shells -------------------------------------------------------------------

template <class Out>
void put_structured_shell(Out& out, const StructuredShell& shell) {
    // The encoding is positional, so this order is the format: `read_structured_shell` has to read
    // the same fields in the same sequence, and a swap on one side alone would misread everything
    // after it.
    out.u64(shell.ncol());
    out.u64(shell.nrow());
    out.grid(shell.x());
    out.grid(shell.y());
    payload::option(out, shell.nominal(), [](auto& o, const GridGeometry& g) { records::put_geometry(o, g); });
    records::put_polygon_set(out, shell.edge());
}

// Each list is a count followed by fixed-size entries: 16 bytes per node (two f64), 12 per
// triangle and 8 per wireframe edge. `read_mesh_shell` mirrors the sequence field by field, so the
// two must change together.
template <class Out>
void put_mesh_shell(Out& out, const MeshShell& shell) {
    out.count(shell.nodes().size());
    for (const NodeXY& n : shell.nodes()) {
        out.f64(n[0]);
        out.f64(n[1]);
    }
    out.count(shell.triangles().size());
    for (const MeshTriangle& t : shell.triangles()) {
        out.u32(t[0]);
        out.u32(t[1]);
        out.u32(t[2]);
    }
    out.count(shell.wireframe().size());
    for (const MeshEdge& e : shell.wireframe()) {
        out.u32(e[0]);
        out.u32(e[1]);
    }
    records::put_polygon_set(out, shell.edge());
    // Every entry carries its own presence marker, so a node without a label still takes a place
    // in the list and the labels stay aligned with the nodes by position.
    payload::list(out, shell.labels(), [](auto& o, const std::optional<NodeLabel>& label) {
        payload::option(o, label, [](auto& oo, const NodeLabel& l) {
            oo.u32(l.block);
            oo.i32(l.i);
            oo.i32(l.j);
        });
    });
}

/// The shell record read and rebuilt; a rebuild failure reads as an
/// unreadable payload.
Result<SharedStructuredShell> read_structured_shell(payload::Reader& r) {
    VZ_ASSIGN_OR_RETURN(auto ncol, r.u64());
    VZ_ASSIGN_OR_RETURN(auto nrow, r.u64());
    VZ_ASSIGN_OR_RETURN(Grid2 x, r.grid());
    VZ_ASSIGN_OR_RETURN(Grid2 y, r.grid());
    VZ_ASSIGN_OR_RETURN(auto nominal, r.option(records::read_geometry));
    VZ_ASSIGN_OR_RETURN(PolygonSet edge, records::read_polygon_set(r));
    // The argument order differs from the stored order: the outline is read last but passed first,
    // and the two sizes are read first but passed last.
    auto shell = StructuredShell::from_payload(std::move(edge), nominal, std::move(x), std::move(y), ncol, nrow);
    if (!shell) return fail(payload::deserialize_error(shell.error()));
    return std::make_shared<const StructuredShell>(std::move(*shell));
}

/// `MeshShell::make` over a stored shell record; an empty label list stands
/// for one absent label per node.
Result<MeshShell> mesh_shell_from_data(std::vector<NodeXY> nodes, std::vector<MeshTriangle> triangles,
                                       std::vector<MeshEdge> wireframe, PolygonSet edge,
                                       std::vector<std::optional<NodeLabel>> labels) {
    // This has to come before `nodes` is moved from, because the fill takes its length from it:
    // with 3 nodes and no stored labels, `labels` becomes three empty optionals. A non-empty list
    // is passed on as it is, whatever its length.
    if (labels.empty()) labels.assign(nodes.size(), std::nullopt);
    return MeshShell::make(std::move(nodes), std::move(triangles), std::move(wireframe), std::move(edge),
                           std::move(labels));
}

// Reads the lists in the order `put_mesh_shell` writes them. Triangle and edge indices are taken
// as plain numbers here; they meet the nodes they refer to when `mesh_shell_from_data` hands
// everything to `MeshShell::make`.
Result<SharedMeshShell> read_mesh_shell(payload::Reader& r) {
    VZ_ASSIGN_OR_RETURN(auto nodes, r.list([](payload::Reader& rr) -> Result<NodeXY> {
        NodeXY n{};
        VZ_ASSIGN_OR_RETURN(n[0], rr.f64());
        VZ_ASSIGN_OR_RETURN(n[1], rr.f64());
        return n;
    }));
    VZ_ASSIGN_OR_RETURN(auto triangles, r.list([](payload::Reader& rr) -> Result<MeshTriangle> {
        MeshTriangle t{};
        VZ_ASSIGN_OR_RETURN(t[0], rr.u32());
        VZ_ASSIGN_OR_RETURN(t[1], rr.u32());
        VZ_ASSIGN_OR_RETURN(t[2], rr.u32());
        return t;
    }));
    VZ_ASSIGN_OR_RETURN(auto wireframe, r.list([](payload::Reader& rr) -> Result<MeshEdge> {
        MeshEdge e{};
        VZ_ASSIGN_OR_RETURN(e[0], rr.u32());
        VZ_ASSIGN_OR_RETURN(e[1], rr.u32());
        return e;
    }));
    VZ_ASSIGN_OR_RETURN(PolygonSet edge, records::read_polygon_set(r));
    // Two levels of reading: the list yields one optional per node, and the inner reader runs for
    // a label that is present. The block is unsigned while i and j are signed, matching the
    // writer's u32, i32, i32.
    VZ_ASSIGN_OR_RETURN(auto labels, r.list([](payload::Reader& rr) {
        return rr.option([](payload::Reader& r3) -> Result<NodeLabel> {
            NodeLabel l;
            VZ_ASSIGN_OR_RETURN(l.block, r3.u32());
            VZ_ASSIGN_OR_RETURN(l.i, r3.i32());
            VZ_ASSIGN_OR_RETURN(l.j, r3.i32());
            return l;
        });
    }));
    auto shell = mesh_shell_from_data(std::move(nodes), std::move(triangles), std::move(wireframe), std::move(edge),
                                      std::move(labels));
    if (!shell) return fail(payload::deserialize_error(shell.error()));
    return std::make_shared<const MeshShell>(std::move(*shell));
}

// These overloads let `rebuild` pass either kind of values to `check_categorical` as one span
// type. The span borrows, so the grid or vector must outlive its use.
std::span<const double> values_of(const Grid2& g) { return g.values(); }
std::span<const double> values_of(const std::vector<double>& v) { return v; }

// ---- the surface records ------------------------------------------------------

/// One decoded surface record: shell, primary values, optional primary
/// metadata, lanes (metadata absent in version 1), history.
template <class Shell, class Values>
struct Record {
    // A shared pointer in both instantiations, null until `read_record` fills it.
    Shell shell;
    Values values;
    // Empty for a version 1 payload, and also for a version 2 payload stored without primary
    // metadata.
    std::optional<AttributeMetadata> primary_metadata;
    // Each entry is (name, (metadata, values)), kept in the order the payload lists the lanes,
    // which is the order `rebuild` adds them to the surface.
    std::vector<std::pair<std::string, std::pair<std::optional<AttributeMetadata>, Values>>> lanes;
    std::vector<std::string> history;
};

/// Reads shell, values, (version 2: primary metadata), lanes and history.
template <class Shell, class Values, class ReadShell, class ReadValues>
Result<Record<Shell, Values>> read_record(payload::Reader& r, std::uint32_t version, ReadShell read_shell,
                                          ReadValues read_values) {
    Record<Shell, Values> rec;
    VZ_ASSIGN_OR_RETURN(rec.shell, read_shell(r));
    VZ_ASSIGN_OR_RETURN(rec.values, read_values(r));
    // In version 1 the lanes follow the values directly. Reading an optional there would consume
    // the start of the lane map and shift everything after it.
    if (version == 2) {
        VZ_ASSIGN_OR_RETURN(rec.primary_metadata, r.option(records::read_metadata));
    }
    using Lane = std::pair<std::optional<AttributeMetadata>, Values>;
    VZ_ASSIGN_OR_RETURN(auto lanes, r.map([&](payload::Reader& rr) -> Result<Lane> {
        Lane lane;
        if (version == 2) {
            // A lane's metadata is stored without a presence marker, unlike the primary's, so each
            // version 2 lane leaves here with `first` set. `rebuild` relies on that when it
            // dereferences it.
            VZ_ASSIGN_OR_RETURN(lane.first, records::read_metadata(rr));
        }
        VZ_ASSIGN_OR_RETURN(lane.second, read_values(rr));
        return lane;
    }));
    rec.lanes.reserve(lanes.size());
    // Flattens the map in iteration order. The name is copied, while metadata and values are moved
    // out through `it.value()` so that large arrays are not duplicated.
    for (auto it = lanes.begin(); it != lanes.end(); ++it) rec.lanes.emplace_back(it->first, std::move(it.value()));
    VZ_ASSIGN_OR_RETURN(rec.history, r.text_list());
    return rec;
}

/// Rebuilds a surface through the model's constructors: version 1 with
/// `from_shell` and `set_attr` (errors unchanged), version 2 with
/// canonicalised metadata, `from_shell`, the primary metadata checks and
/// `set_attr_with_metadata` (errors wrapped as unreadable payloads). The
/// stored history replaces the constructors' entries.
template <class Surf, class Shell, class Values>
Result<Surf> rebuild(std::uint32_t version, Record<Shell, Values> rec) {
    if (version == 1) {
        VZ_ASSIGN_OR_RETURN(Surf s, Surf::from_shell(std::move(rec.shell), std::move(rec.values)));
        for (auto& [name, lane] : rec.lanes) VZ_TRY(s.set_attr(name, std::move(lane.second)));
        // Set after the last `set_attr`, so that the stored entries replace whatever building the
        // surface recorded.
        s.history = History(std::move(rec.history));
        return s;
    }
    // The steps sit in a lambda so that the early returns of the macros leave `build` and not
    // `rebuild`. Every failure of the version 2 path then reaches the single place below that
    // wraps it.
    auto build = [&]() -> Result<Surf> {
        if (rec.primary_metadata) rec.primary_metadata->canonicalize();
        for (auto& [name, lane] : rec.lanes) lane.first->canonicalize();
        VZ_ASSIGN_OR_RETURN(Surf s, Surf::from_shell(std::move(rec.shell), std::move(rec.values)));
        // The primary metadata is assigned straight to the field, so its rules are applied here by
        // hand. The values are read from `s` because `rec.values` has already been moved into it.
        // For a categorical primary, 2.0 and NaN pass while 2.5 is refused.
        if (rec.primary_metadata) {
            VZ_TRY(rec.primary_metadata->validate());
            VZ_TRY(records::check_categorical(*rec.primary_metadata, values_of(s.values)));
            s.primary_metadata = std::move(rec.primary_metadata);
        }
        for (auto& [name, lane] : rec.lanes) {
            VZ_TRY(s.set_attr_with_metadata(name, std::move(lane.second), std::move(*lane.first)));
        }
        s.history = History(std::move(rec.history));
        return s;
    };
    auto s = build();
    if (!s) return fail(payload::deserialize_error(s.error()));
    return s;
}

// Metadata comes before the grid in each lane, the order in which the lane reader in `read_record`
// expects them.
template <class Out, class M>
void put_grid_lanes(Out& out, const M& lanes) {
    payload::map(out, lanes, [](auto& o, const auto& lane) {
        records::put_metadata(o, lane.metadata);
        o.grid(lane.values);
    });
}

/// The version-2 records of the two mesh surfaces, for either encoder (the
/// caller has checked that the surface has its shell).
auto structured_record(const StructuredMeshSurface& s) {
    // The returned callable holds a reference to the surface, not a copy, so it must be used while
    // the surface lives. `out` is generic because the same body serves both the size pass and the
    // write pass; both must produce the same sequence.
    return [&s](auto& out) {
        put_structured_shell(out, *s.shell);
        out.grid(s.values);
        payload::option(out, s.primary_metadata, [](auto& o, const AttributeMetadata& m) { records::put_metadata(o, m); });
        put_grid_lanes(out, s.attributes);
        out.text_list(s.history.entries());
    };
}

// Same sequence as `structured_record`, but values are flat lists of doubles instead of grids, so
// the lanes are written here and not through `put_grid_lanes`, which calls `grid`.
auto tri_record(const TriSurface& s) {
    return [&s](auto& out) {
        put_mesh_shell(out, *s.shell);
        out.f64_list(s.values);
        payload::option(out, s.primary_metadata, [](auto& o, const AttributeMetadata& m) { records::put_metadata(o, m); });
        payload::map(out, s.attributes, [](auto& o, const TriLane& lane) {
            records::put_metadata(o, lane.metadata);
            o.f64_list(lane.values);
        });
        out.text_list(s.history.entries());
    };
}

// Takes a bool instead of the pointer, so one function serves both shell types. The detail text
// reads, for example, "structured mesh surface has no shell".
Result<void> check_shell(bool present, std::string_view what) {
    if (!present) return fail(payload::serialize_error(fmt::format("{} has no shell", what)));
    return {};
}

}  // namespace

// ---- structured mesh surfaces ---------------------------------------------------

Result<Bytes> serialize_structured_mesh(const StructuredMeshSurface& s) {
    // Has to precede the encoding, since the record dereferences `s.shell` without looking.
    VZ_TRY(check_shell(s.shell != nullptr, "structured mesh surface"));
    return payload::encode(structured_record(s));
}

Result<void> serialize_structured_mesh_into(const StructuredMeshSurface& s, const Sink& sink) {
    // Checked before `encode_into` is called, so a surface without a shell fails before the sink
    // is involved.
    VZ_TRY(check_shell(s.shell != nullptr, "structured mesh surface"));
    return payload::encode_into(structured_record(s), sink);
}

Result<Section> encode_structured_mesh(const StructuredMeshSurface& surface) {
    VZ_ASSIGN_OR_RETURN(auto bytes, serialize_structured_mesh(surface));
    return records::make_section(kStructuredMeshKind, std::move(bytes));
}

Result<StructuredMeshSurface> decode_structured_mesh(std::uint32_t version, std::span<const std::uint8_t> data) {
    // This gate must stay first. `read_record` treats any version but 2 as the old layout, while
    // `rebuild` treats any version but 1 as the new one; a 3 let through would be read without
    // lane metadata and then have that missing metadata dereferenced.
    VZ_TRY(records::check_version_plain(kStructuredMeshKind, version));
    // Shell and values types are spelled out because they appear only in the result and cannot be
    // deduced. Reading finishes before `rebuild` starts, so no surface is built from a record that
    // failed partway.
    VZ_ASSIGN_OR_RETURN(auto rec, payload::decode(data, [&](payload::Reader& r) {
                            return read_record<SharedStructuredShell, Grid2>(
                                r, version, read_structured_shell, [](payload::Reader& rr) { return rr.grid(); });
                        }));
    return rebuild<StructuredMeshSurface>(version, std::move(rec));
}

// ---- triangulated surfaces ------------------------------------------------------

Result<Bytes> serialize_tri_surface(const TriSurface& s) {
    VZ_TRY(check_shell(s.shell != nullptr, "triangulated surface"));
    return payload::encode(tri_record(s));
}

Result<void> serialize_tri_surface_into(const TriSurface& s, const Sink& sink) {
    VZ_TRY(check_shell(s.shell != nullptr, "triangulated surface"));
    return payload::encode_into(tri_record(s), sink);
}

Result<Section> encode_tri_surface(const TriSurface& surface) {
    VZ_ASSIGN_OR_RETURN(auto bytes, serialize_tri_surface(surface));
    return records::make_section(kTriSurfaceKind, std::move(bytes));
}

Result<TriSurface> decode_tri_surface(std::uint32_t version, std::span<const std::uint8_t> data) {
    VZ_TRY(records::check_version_plain(kTriSurfaceKind, version));
    // The same two steps as for structured meshes, with `f64_list` reading both the primary values
    // and each lane. Such a list carries a length but no lattice shape.
    VZ_ASSIGN_OR_RETURN(auto rec, payload::decode(data, [&](payload::Reader& r) {
                            return read_record<SharedMeshShell, std::vector<double>>(
                                r, version, read_mesh_shell, [](payload::Reader& rr) { return rr.f64_list(); });
                        }));
    return rebuild<TriSurface>(version, std::move(rec));
}

}  // namespace vz::element
