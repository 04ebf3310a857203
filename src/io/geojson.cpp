/*
 * Reads GeoJSON into points with numeric attribute columns, or into polygons with holes. Both
 * readers parse the text into a whole document, then hand callbacks to the same two walkers: one
 * splits the document into features, the other splits a geometry into positions, lines and
 * polygons. The walkers check structure as they go and return the first failure as a string, to
 * which each reader adds its own prefix. Results gathered before a failure are dropped with the
 * reader's local variables. Each public function wraps its reader so that running out of memory
 * also becomes an error result.
 */
#include "io/geojson.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "foundation/memory.hpp"
#include "io/text.hpp"

namespace vz::geojson {

namespace {

using json = nlohmann::json;

// The DOM builder, keeping the parser's message instead of throwing it.
class DomParser : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    // The false turns off exceptions in the base builder: a syntax error then sets its error flag
    // and stops the parse.
    explicit DomParser(json& root) : json_sax_dom_parser<json>(root, false) {}
    template <class Exception>
    bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
        message = ex.what();
        return json_sax_dom_parser<json>::parse_error(pos, token, ex);
    }
    std::string message;
};

std::expected<json, std::string> parse_document(const std::string& text) {
    json root;
    DomParser sax(root);
    // The true asks for strict parsing, so text left after the document is an error; the false
    // makes comments errors too.
    bool ok = json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
    if (!ok || sax.is_errored()) return std::unexpected(sax.message.empty() ? "invalid JSON" : sax.message);
    return root;
}

using Position = std::array<double, 3>;
using Fail = std::unexpected<std::string>;

// [1, 2] gives (1, 2, 0), and [1, 2, 3, 4] gives (1, 2, 3). Ordinates past the third are dropped
// but must still be numbers, so [1, 2, 3, "a"] fails.
std::expected<Position, std::string> position(const json& p) {
    if (!p.is_array()) return Fail("a position must be an array of numbers");
    if (p.size() < 2) return Fail(fmt::format("a position needs at least two ordinates, got {}", p.size()));
    Position out{0, 0, 0};
    for (std::size_t k = 0; k < p.size(); ++k) {
        if (!p[k].is_number()) return Fail("a position must be an array of numbers");
        if (k < 3) out[k] = p[k].get<double>();
    }
    return out;
}

std::expected<std::vector<Position>, std::string> positions(const json& a) {
    if (!a.is_array()) return Fail("expected an array of positions");
    std::vector<Position> out;
    out.reserve(a.size());
    for (const auto& p : a) {
        auto pos = position(p);
        if (!pos) return Fail(pos.error());
        out.push_back(*pos);
    }
    return out;
}

// Visits a geometry: `on_point` gets every position in document order,
// `on_line` every LineString and line of a MultiLineString, `on_polygon` the
// rings of every Polygon and polygon of a MultiPolygon (exterior first).
template <class OnPoint, class OnLine, class OnPolygon>
std::expected<void, std::string> walk_geometry(const json& g, OnPoint&& on_point, OnLine&& on_line,
                                               OnPolygon&& on_polygon, int depth = 0) {
    // Bounds the recursion, and with it the stack a file can use. The outermost geometry has depth
    // 0, so a point inside 64 nested collections is still read and one inside 65 fails.
    if (depth > 64) return Fail("geometry collections nested too deeply");
    if (!g.is_object()) return Fail("a geometry must be an object");
    auto t = g.find("type");
    if (t == g.end() || !t->is_string()) return Fail("a geometry needs a \"type\" string");
    const std::string& type = t->get_ref<const std::string&>();
    if (type == "GeometryCollection") {
        auto gs = g.find("geometries");
        if (gs == g.end() || !gs->is_array()) return Fail("a GeometryCollection needs a \"geometries\" array");
        for (const auto& m : *gs) {
            // The callbacks are passed on as lvalues, not forwarded, because each member of the
            // collection uses them again. What they received before a failing member is not
            // undone.
            auto r = walk_geometry(m, on_point, on_line, on_polygon, depth + 1);
            if (!r) return r;
        }
        return {};
    }
    // Tested before the coordinates are looked up, so that an unknown type is reported as such and
    // not as missing coordinates. It also lets the last branch below take MultiPolygon without a
    // test.
    if (type != "Point" && type != "MultiPoint" && type != "LineString" && type != "MultiLineString" &&
        type != "Polygon" && type != "MultiPolygon")
        return Fail(fmt::format("unknown geometry type '{}'", type));
    auto c = g.find("coordinates");
    if (c == g.end()) return Fail(fmt::format("a {} needs \"coordinates\"", type));
    auto malformed = [&] { return Fail(fmt::format("malformed {} coordinates", type)); };
    // The positions of every line of `a`, in order.
    auto lines = [&](const json& a) -> std::expected<std::vector<std::vector<Position>>, std::string> {
        if (!a.is_array()) return malformed();
        std::vector<std::vector<Position>> out;
        out.reserve(a.size());
        for (const auto& item : a) {
            auto ps = positions(item);
            if (!ps) return Fail(ps.error());
            // Positions must be reported before the line is moved into the result. A line that
            // fails to parse reports none of its own, though earlier lines already have.
            for (const auto& p : *ps) on_point(p);
            out.push_back(std::move(*ps));
        }
        return out;
    };
    if (type == "Point") {
        auto p = position(*c);
        if (!p) return Fail(p.error());
        on_point(*p);
        return {};
    }
    if (type == "MultiPoint") {
        auto ps = positions(*c);
        if (!ps) return Fail(ps.error());
        for (const auto& p : *ps) on_point(p);
        return {};
    }
    if (type == "LineString") {
        auto ps = positions(*c);
        if (!ps) return Fail(ps.error());
        for (const auto& p : *ps) on_point(p);
        // Empty lines are passed on too; leaving them out is up to the callback.
        on_line(*ps);
        return {};
    }
    if (type == "MultiLineString") {
        auto ls = lines(*c);
        if (!ls) return Fail(ls.error());
        for (const auto& l : *ls) on_line(l);
        return {};
    }
    if (type == "Polygon") {
        auto rings = lines(*c);
        if (!rings) return Fail(rings.error());
        on_polygon(*rings);
        return {};
    }
    // MultiPolygon
    if (!c->is_array()) return malformed();
    for (const auto& polygon : *c) {
        if (!polygon.is_array()) return malformed();
        auto rings = lines(polygon);
        if (!rings) return Fail(rings.error());
        on_polygon(*rings);
    }
    return {};
}

// Calls `on_feature(geometry or null, properties or null)` per feature of
// the document; a bare geometry is a feature without properties.
template <class OnFeature>
std::expected<void, std::string> walk_document(const json& doc, OnFeature&& on_feature) {
    // Stands in for a missing geometry or property object. It has to be an object with a lasting
    // address, since the callbacks take references.
    static const json kNull;
    if (!doc.is_object()) return Fail("the document must be a GeoJSON object");
    auto t = doc.find("type");
    if (t == doc.end() || !t->is_string()) return Fail("the document needs a \"type\" string");
    const std::string& type = t->get_ref<const std::string&>();
    auto feature = [&](const json& f) -> std::expected<void, std::string> {
        if (!f.is_object()) return Fail("a feature must be an object");
        auto ft = f.find("type");
        if (ft == f.end() || !ft->is_string() || ft->get_ref<const std::string&>() != "Feature")
            return Fail("a feature needs \"type\": \"Feature\"");
        auto g = f.find("geometry");
        auto p = f.find("properties");
        // Both branches are constant lvalues, so the reference binds to the document's own value
        // and no subtree is copied.
        const json& geom = g == f.end() ? kNull : *g;
        const json& props = p == f.end() ? kNull : *p;
        if (!props.is_null() && !props.is_object()) return Fail("feature properties must be an object or null");
        return on_feature(geom, props);
    };
    if (type == "FeatureCollection") {
        auto fs = doc.find("features");
        if (fs == doc.end() || !fs->is_array()) return Fail("a FeatureCollection needs a \"features\" array");
        for (const auto& f : *fs) {
            auto r = feature(f);
            if (!r) return r;
        }
        return {};
    }
    if (type == "Feature") return feature(doc);
    // Whatever is neither a collection nor a feature is taken for a geometry; a wrong type name is
    // then refused by the geometry walk.
    return on_feature(doc, kNull);
}

}  // namespace

namespace {

/// The size of the attribute table being built, for the message when it
/// does not fit in memory (no points: no table yet).
struct TableSize {
    std::size_t points = 0;
    std::size_t columns = 0;
};

// Works in two passes: the walk collects points and sparse properties, then a full table is laid
// out from the final counts. Column numbers are given out during the walk, but no column is
// allocated until it ends.
Result<PointColumns> read_points_unguarded(const std::filesystem::path& path, TableSize& table) {
    VZ_ASSIGN_OR_RETURN(std::string text, text::read_text_file(path, "GeoJSON points"));
    auto doc = parse_document(text);
    // The document holds its own copies, so the file's text is let go before more memory is
    // needed.
    text = std::string();
    if (!doc) return fail(Error::parse(fmt::format("GeoJSON points: {}", doc.error())));

    // Each accepted feature keeps its numeric properties as (column, value)
    // pairs: memory follows the properties the file holds, and the table is
    // laid out once its size is known.
    struct Accepted {
        Position point;
        std::vector<std::pair<std::size_t, double>> props;
    };
    std::vector<Accepted> accepted;
    OrderedMap<std::string, std::size_t> columns;  // name -> column, first met first
    auto r = walk_document(*doc, [&](const json& geom, const json& props) -> std::expected<void, std::string> {
        // Each position overwrites the one before, so the line [[0, 0], [1, 2]] yields the point
        // (1, 2, 0). In a collection, the last member with a position decides.
        std::optional<Position> pending;
        std::vector<std::pair<std::size_t, double>> current;
        if (props.is_object()) {
            // The default object keeps its names in ascending byte order.
            for (auto it = props.begin(); it != props.end(); ++it) {
                // Strings, nulls, arrays and objects are passed over before a column is looked up,
                // so a name that only ever has such values creates no column.
                const json& v = it.value();
                double x;
                if (v.is_boolean()) {
                    x = v.get<bool>() ? 1.0 : 0.0;
                } else if (v.is_number()) {
                    x = v.get<double>();
                } else {
                    continue;
                }
                // The size is taken before the insertion, so a new name gets the next free number
                // and a known one keeps its own. With {"a": 1} followed by {"a": 3, "b": 2}, "a"
                // is 0 and "b" is 1. This runs before the geometry is walked, so a feature without
                // a point can still add a column.
                auto [col, fresh] = columns.try_emplace(it.key(), columns.size());
                (void)fresh;
                current.emplace_back(col->second, x);
            }
        }
        if (!geom.is_null()) {
            auto w = walk_geometry(
                geom, [&](const Position& p) { pending = p; }, [](const std::vector<Position>&) {},
                [](const std::vector<std::vector<Position>>&) {});
            if (!w) return w;
        }
        // A null geometry or one without positions adds no row, and its property values are
        // dropped with it.
        if (pending) accepted.push_back(Accepted{*pending, std::move(current)});
        return {};
    });
    if (!r) return fail(Error::parse(fmt::format("GeoJSON points: {}", r.error())));
    // Points, values and names were copied out during the walk, so the document can go before the
    // table is allocated.
    doc = json();

    // points × columns values, NaN where a feature lacks a property: every
    // column is allocated before any is filled.
    table = {accepted.size(), columns.size()};
    std::vector<std::vector<double>> values(columns.size());
    for (auto& column : values) column.assign(accepted.size(), std::numeric_limits<double>::quiet_NaN());
    PointColumns out;
    out.points.reserve(accepted.size());
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        out.points.push_back(accepted[i].point);
        // Row i belongs to point i in every column, which keeps the attributes aligned with the
        // points.
        for (const auto& [col, x] : accepted[i].props) values[col][i] = x;
    }
    accepted = {};
    // Each name has a column number of its own, so no column is moved from twice.
    for (const auto& [name, col] : columns) out.attributes.insert({name, std::move(values[col])});
    return out;
}

}  // namespace

Result<PointColumns> read_points(const std::filesystem::path& path) {
    // Declared outside the guarded call so that the counts outlive a failed read. While they are
    // zero, the failure came before the table or there was no table to fill, and the message names
    // the file instead.
    TableSize table;
    return guard_memory([&] { return read_points_unguarded(path, table); },
                        [&] {
                            if (table.points > 0 && table.columns > 0)
                                return memory_error(fmt::format("GeoJSON points: an attribute table of {} points × {} columns",
                                                                table.points, table.columns));
                            return memory_error(fmt::format("GeoJSON points: {}", text::display_path(path)));
                        });
}

namespace {

// Heights are replaced by 0 while the number and order of positions stay as read: no closing point
// is added or removed.
std::vector<std::array<double, 3>> planar_ring(const std::vector<Position>& line) {
    std::vector<std::array<double, 3>> ring;
    ring.reserve(line.size());
    for (const auto& p : line) ring.push_back({p[0], p[1], 0.0});
    return ring;
}

Result<PolygonsWithHoles> read_polygons_unguarded(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string text, text::read_text_file(path, "GeoJSON polygons"));
    auto doc = parse_document(text);
    if (!doc) return fail(Error::parse(fmt::format("GeoJSON polygons: {}", doc.error())));
    PolygonsWithHoles polygons;
    auto r = walk_document(*doc, [&](const json& geom, const json&) -> std::expected<void, std::string> {
        // A feature without a geometry is valid and adds nothing.
        if (geom.is_null()) return {};
        return walk_geometry(
            geom, [](const Position&) {},
            [&](const std::vector<Position>& line) {
                // An empty line would become a polygon with an empty exterior, so it is left out;
                // empty rings inside a polygon are kept because their place tells exterior from
                // hole.
                if (line.empty()) return;
                polygons.push_back(PolygonRings{planar_ring(line)});
            },
            [&](const std::vector<std::vector<Position>>& rings) {
                // Rings are handed on as read, empty ones included, so that
                // the first stays the exterior and the rest its holes.
                PolygonRings polygon;
                polygon.reserve(rings.size());
                for (const auto& ring : rings) polygon.push_back(planar_ring(ring));
                polygons.push_back(std::move(polygon));
            });
    });
    if (!r) return fail(Error::parse(fmt::format("GeoJSON polygons: {}", r.error())));
    return polygons;
}

}  // namespace

// No table size is tracked here, so the memory message names the file in each case.
Result<PolygonsWithHoles> read_polygons(const std::filesystem::path& path) {
    return guard_memory([&] { return read_polygons_unguarded(path); },
                        [&] { return memory_error(fmt::format("GeoJSON polygons: {}", text::display_path(path))); });
}

}  // namespace vz::geojson
