/*
 * Turns point sets and polygon sets into payload bytes and back, and holds the record readers and
 * checks these share with other element code. Encoding runs from a record closure through
 * payload::encode to a Section, or through payload::encode_into straight to a sink. Decoding
 * checks the schema version first, then reads the fields in sequence and refuses attribute columns
 * whose length differs from the number of points or polygons. The payload is read by position, so
 * the reading order here has to match the writing order.
 */
#include "manager/element.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/shell/lane_rules.hpp"
#include "expected_macros.hpp"
#include "manager/element_records.hpp"

namespace vz::element {

namespace records {

// The order of these reads is the stored layout, not a matter of style: swapping two f64 fields
// would still decode, but with the values exchanged. The values themselves are not checked here.
Result<GridGeometry> read_geometry(payload::Reader& r) {
    GridGeometry g;
    VZ_ASSIGN_OR_RETURN(g.xori, r.f64());
    VZ_ASSIGN_OR_RETURN(g.yori, r.f64());
    VZ_ASSIGN_OR_RETURN(g.xinc, r.f64());
    VZ_ASSIGN_OR_RETURN(g.yinc, r.f64());
    VZ_ASSIGN_OR_RETURN(g.ncol, r.u64());
    VZ_ASSIGN_OR_RETURN(g.nrow, r.u64());
    VZ_ASSIGN_OR_RETURN(g.rotation_deg, r.f64());
    VZ_ASSIGN_OR_RETURN(g.yflip, r.boolean());
    return g;
}

Result<std::optional<std::string>> read_optional_text(payload::Reader& r) {
    return r.option([](payload::Reader& rr) { return rr.text(); });
}

Result<AttributeMetadata> read_metadata(payload::Reader& r) {
    AttributeMetadata m;
    VZ_ASSIGN_OR_RETURN(m.id, r.text());
    VZ_ASSIGN_OR_RETURN(m.label, r.text());
    VZ_ASSIGN_OR_RETURN(auto kind, r.variant(2));
    // The cast checks nothing itself, and it makes the enumerators' numeric values part of the
    // stored format, so renumbering AttributeKind would change the meaning of existing payloads.
    m.kind = static_cast<AttributeKind>(kind);
    VZ_ASSIGN_OR_RETURN(m.units, read_optional_text(r));
    // Absence is stored at two levels: the whole code table may be missing, and within a table
    // each code may lack its label, its colour or both.
    VZ_ASSIGN_OR_RETURN(m.codes, r.option([](payload::Reader& rr) {
        return rr.map([](payload::Reader& r3) -> Result<CodeRecord> {
            CodeRecord c;
            VZ_ASSIGN_OR_RETURN(c.label, read_optional_text(r3));
            VZ_ASSIGN_OR_RETURN(c.color, read_optional_text(r3));
            return c;
        });
    }));
    return m;
}

namespace {

// Reads the points as stored, without testing that the ring is closed or has a minimum length. It
// serves for the exterior and, passed as the element reader, for each interior.
Result<std::vector<Coord>> read_ring(payload::Reader& r) {
    return r.list([](payload::Reader& rr) -> Result<Coord> {
        Coord c;
        VZ_ASSIGN_OR_RETURN(c.x, rr.f64());
        VZ_ASSIGN_OR_RETURN(c.y, rr.f64());
        return c;
    });
}

}  // namespace

Result<PolygonSet> read_polygon_set(payload::Reader& r) {
    PolygonSet set;
    VZ_ASSIGN_OR_RETURN(set.polygons, r.list([](payload::Reader& rr) -> Result<Polygon> {
        Polygon p;
        VZ_ASSIGN_OR_RETURN(p.exterior, read_ring(rr));
        VZ_ASSIGN_OR_RETURN(p.interiors, rr.list(read_ring));
        return p;
    }));
    VZ_ASSIGN_OR_RETURN(set.attributes, r.map([](payload::Reader& rr) { return rr.f64_list(); }));
    VZ_ASSIGN_OR_RETURN(auto history, r.text_list());
    set.history = History(std::move(history));
    // Every polygon-set operation indexes a column by polygon number.
    for (const auto& [name, column] : set.attributes) {
        // With 3 polygons, a column of 2 values is refused as having 2 rows, expected 3; a set
        // without polygons accepts only empty columns.
        if (column.size() != set.polygons.size()) {
            return fail(payload::deserialize_error(fmt::format("polygon attribute '{}' has {} rows, expected {}",
                                                               name, column.size(), set.polygons.size())));
        }
    }
    return set;
}

// Version 0 is refused along with anything above newest, so the caller sets the upper limit. Here
// the kind is quoted in the message, unlike in check_version_plain, which also fixes the range at
// 1 to 2.
Result<void> check_version_quoted(std::string_view kind, std::uint32_t version, std::uint32_t newest) {
    if (version >= 1 && version <= newest) return {};
    return fail(Error::parse(fmt::format("unsupported '{}' element schema v{}", kind, version)));
}

Result<void> check_version_plain(std::string_view kind, std::uint32_t version) {
    if (version == 1 || version == 2) return {};
    return fail(Error::parse(fmt::format("unsupported {} element schema v{}", kind, version)));
}

Result<void> check_categorical(const AttributeMetadata& m, std::span<const double> values) {
    // The kind is tested first, so values of other kinds are accepted without being scanned.
    if (m.kind == AttributeKind::Categorical && !lane_rules::whole_or_nonfinite(values)) {
        return fail(lane_rules::categorical_error(m.id));
    }
    return {};
}

// Changes m in place: canonicalize runs before the checks, so validation and the comparison with
// name see the canonical form, and the caller keeps that form. Since it comes first, m may have
// changed even when an error is returned.
Result<void> check_lane_metadata(std::string_view name, AttributeMetadata& m, std::span<const double> values) {
    m.canonicalize();
    VZ_TRY(m.validate());
    if (m.id != name) return fail(lane_rules::id_mismatch_error(m.id, name));
    return check_categorical(m, values);
}

// Kind and name both receive the kind text, and the version is always kPayloadVersion, so raising
// that constant affects every section built here. The data is moved in, not copied.
container::Section make_section(std::string_view kind, std::vector<std::uint8_t> data) {
    container::Section s;
    s.kind = std::string(kind);
    s.name = std::string(kind);
    s.data = std::move(data);
    s.version = kPayloadVersion;
    return s;
}

}  // namespace records

// ---- point sets -------------------------------------------------------------

namespace {

/// The "points" record, for either encoder.
auto points_record(const PointSet& points) {
    // The closure holds a reference, so the point set must outlive it; the callers below use it
    // within the same expression. Points, attributes, then history is the order decode_points
    // reads back.
    return [&points](auto& out) {
        out.f64_triples(points.points);
        payload::map(out, points.attributes, [](auto& o, const std::vector<double>& column) { o.f64_list(column); });
        out.text_list(points.history.entries());
    };
}

// Captures by reference like points_record. The layout written by put_polygon_set has to agree
// with read_polygon_set, which decode_polygons uses.
auto polygons_record(const PolygonSet& polygons) {
    return [&polygons](auto& out) { records::put_polygon_set(out, polygons); };
}

}  // namespace

Result<Bytes> serialize_points(const PointSet& points) { return payload::encode(points_record(points)); }

// Uses the same record closure as serialize_points, so a change to the layout reaches both paths
// at once.
Result<void> serialize_points_into(const PointSet& points, const Sink& sink) {
    return payload::encode_into(points_record(points), sink);
}

Result<Section> encode_points(const PointSet& points) {
    VZ_ASSIGN_OR_RETURN(auto bytes, serialize_points(points));
    return records::make_section(kPointsKind, std::move(bytes));
}

Result<PointSet> decode_points(std::uint32_t version, std::span<const std::uint8_t> data) {
    // Runs before any byte is read, so an unsupported version is reported as such and not as a
    // damaged payload.
    VZ_TRY(records::check_version_quoted(kPointsKind, version));
    return payload::decode(data, [](payload::Reader& r) -> Result<PointSet> {
        PointSet set;
        VZ_ASSIGN_OR_RETURN(set.points, r.f64_triples());
        VZ_ASSIGN_OR_RETURN(set.attributes, r.map([](payload::Reader& rr) { return rr.f64_list(); }));
        VZ_ASSIGN_OR_RETURN(auto history, r.text_list());
        set.history = History(std::move(history));
        // Columns are indexed by point number everywhere else.
        for (const auto& [name, column] : set.attributes) {
            // The check sits inside the decoding callback, so a set with mismatched columns is
            // never returned: 100 points with a 99-value column fail here.
            if (column.size() != set.points.size()) {
                return fail(payload::deserialize_error(fmt::format("point attribute '{}' has {} rows, expected {}",
                                                                   name, column.size(), set.points.size())));
            }
        }
        return set;
    });
}

// ---- polygon sets -----------------------------------------------------------

Result<Bytes> serialize_polygons(const PolygonSet& polygons) { return payload::encode(polygons_record(polygons)); }

Result<void> serialize_polygons_into(const PolygonSet& polygons, const Sink& sink) {
    return payload::encode_into(polygons_record(polygons), sink);
}

Result<Section> encode_polygons(const PolygonSet& polygons) {
    VZ_ASSIGN_OR_RETURN(auto bytes, serialize_polygons(polygons));
    return records::make_section(kPolygonsKind, std::move(bytes));
}

// Column lengths are already checked in read_polygon_set, so only the version needs testing here.
Result<PolygonSet> decode_polygons(std::uint32_t version, std::span<const std::uint8_t> data) {
    VZ_TRY(records::check_version_quoted(kPolygonsKind, version));
    return payload::decode(data, [](payload::Reader& r) { return records::read_polygon_set(r); });
}

}  // namespace vz::element
