/*
 * Turns an in-memory project into the sections and metadata record of one container file and back,
 * and copies chosen sections between files without decoding them. Saving checks names first,
 * encodes the elements into a list of sections and hands that list to the container writer in one
 * call at the end. Opening applies the metadata rules, refuses repeated names, then decodes
 * section by section into a local project that is returned only on success. Surface order travels
 * as the position of the sections in the file. Split and export share one copy routine and differ
 * in the predicate they pass.
 */
#include "manager/project.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "container/container.hpp"
#include "expected_macros.hpp"
#include "foundation/memory.hpp"
#include "io/text.hpp"
#include "manager/asset.hpp"
#include "manager/element.hpp"
#include "manager/project_rules.hpp"

namespace vz::project {

namespace {

using container::Json;

// An absent text becomes a default-built Json rather than a dropped key, so the record keeps the
// same set of keys whatever the project holds.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

Json text_array(const std::vector<std::string>& items) {
    Json::Array a;
    a.reserve(items.size());
    for (const auto& s : items) a.emplace_back(s);
    return Json(std::move(a));
}

// ---- reading the metadata record ----------------------------------------------

/// "owner": a string as stored; anything else is no owner.
std::optional<std::string> meta_owner(const Json& app) {
    const Json* v = app.find("owner");
    if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
    return *v->as_string();
}

/// An array whose every item is a string; anything else is an empty list.
std::vector<std::string> meta_text_list(const Json& app, std::string_view key) {
    std::vector<std::string> out;
    const Json* v = app.find(key);
    if (v == nullptr || v->as_array() == nullptr) return out;
    for (const Json& item : *v->as_array()) {
        // One bad item discards the whole list, including what was already collected: ["a", 3]
        // gives an empty list, not ["a"]. Callers cannot tell this from a missing key.
        if (item.as_string() == nullptr) return {};
        out.push_back(*item.as_string());
    }
    return out;
}

/// A non-negative JSON integer; anything else is none.
std::optional<std::uint64_t> meta_time(const Json& app, std::string_view key) {
    const Json* v = app.find(key);
    return v == nullptr ? std::nullopt : v->as_u64();
}

/// An array of [above, below] string pairs; anything else is an empty list.
std::vector<StratHint> meta_hints(const Json& app) {
    std::vector<StratHint> out;
    const Json* v = app.find("strat_hints");
    if (v == nullptr || v->as_array() == nullptr) return out;
    for (const Json& item : *v->as_array()) {
        const Json::Array* pair = item.as_array();
        // The size test must come before the two index accesses. As with the text lists, one
        // malformed pair empties the result: [["A","B"],["C"]] yields no hints at all.
        if (pair == nullptr || pair->size() != 2 || (*pair)[0].as_string() == nullptr ||
            (*pair)[1].as_string() == nullptr) {
            return {};
        }
        out.push_back(StratHint{*(*pair)[0].as_string(), *(*pair)[1].as_string()});
    }
    return out;
}

// ---- save ---------------------------------------------------------------------------

/// One element about to be written: its kind word for messages and its name.
struct Planned {
    // The kind word is a string literal and the name is borrowed from the project, so a Planned
    // must not outlive the project being checked.
    const char* what;
    const std::string* name;
};

/// A file keeps one section per name and open refuses a second one, so two
/// elements of different kinds under one name are refused before anything is
/// encoded. Only the surfaces the surface order lists are written; a listed
/// name that no map holds is reported when the surfaces are encoded.
Result<void> check_unique_names(const GeoData& p) {
    std::vector<Planned> planned;
    planned.reserve(p.surface_order.size() + p.wells.size() + p.point_sets.size() + p.polygon_sets.size() +
                    p.model_sections.size() + p.assets.size());
    // A name held by two surface maps would keep only one of the surfaces.
    for (const std::string& name : p.surface_order) {
        // These are three separate tests, not an else chain, so a name held by two surface maps is
        // planned twice and caught below. A name listed twice in the surface order is caught the
        // same way, reported as used by "a surface and a surface".
        if (p.surfaces.contains(name)) planned.push_back({"surface", &name});
        if (p.structured_surfaces.contains(name)) planned.push_back({"structured mesh surface", &name});
        if (p.tri_surfaces.contains(name)) planned.push_back({"triangulated surface", &name});
    }
    for (const auto& [name, w] : p.wells) planned.push_back({"well", &name});
    for (const auto& [name, s] : p.point_sets) planned.push_back({"point set", &name});
    for (const auto& [name, s] : p.polygon_sets) planned.push_back({"polygon set", &name});
    for (const auto& [name, s] : p.model_sections) planned.push_back({"model section", &name});
    for (const auto& [name, s] : p.assets) planned.push_back({"asset", &name});
    // Keys are views of the borrowed names, and the value remembers the first kind seen, which
    // lets the message name both sides of the clash.
    std::unordered_map<std::string_view, const char*> seen;
    seen.reserve(planned.size());
    for (const Planned& e : planned) {
        auto [it, inserted] = seen.emplace(*e.name, e.what);
        if (!inserted) {
            return fail(Error::parse(fmt::format(
                "project element name '{}' is used by a {} and a {}; a project file holds one section per name, "
                "rename one of them before saving",
                *e.name, it->second, e.what)));
        }
    }
    return {};
}

// Keeps the asset namespace apart from the other elements. Assets are left out here because they
// are meant to carry the prefix; save passes their names to asset::validate_name instead. The
// surface maps are walked directly, so a surface missing from the surface order is checked too.
Result<void> check_reserved_prefix(const GeoData& p) {
    auto check = [](const std::string& name) -> Result<void> {
        if (name.size() >= asset::kNamePrefix.size() && name.starts_with(asset::kNamePrefix)) {
            return fail(Error::parse(
                fmt::format("project element name '{}' uses reserved prefix '{}'", name, asset::kNamePrefix)));
        }
        return {};
    };
    for (const auto& [name, e] : p.surfaces) VZ_TRY(check(name));
    for (const auto& [name, e] : p.structured_surfaces) VZ_TRY(check(name));
    for (const auto& [name, e] : p.tri_surfaces) VZ_TRY(check(name));
    for (const auto& [name, e] : p.wells) VZ_TRY(check(name));
    for (const auto& [name, e] : p.point_sets) VZ_TRY(check(name));
    for (const auto& [name, e] : p.polygon_sets) VZ_TRY(check(name));
    for (const auto& [name, e] : p.model_sections) VZ_TRY(check(name));
    return {};
}

Result<container::Section> encode_surface_ref(const SurfaceRef& ref) {
    // The case numbers are positions in the SurfaceRef variant, so they and the std::get indices
    // must follow its alternatives if those are reordered or extended. A fourth alternative would
    // land in the default branch, where std::get<2> throws.
    switch (ref.index()) {
        case 0: return element::encode_surface(*std::get<0>(ref));
        case 1: return element::encode_structured_mesh(*std::get<1>(ref));
        default: return element::encode_tri_surface(*std::get<2>(ref));
    }
}

// ---- open ---------------------------------------------------------------------------

/// The collection segment of "@asset/<collection>/...", "unknown" when the
/// name has none.
std::string asset_collection(std::string_view name) {
    // For "@asset/maps/top" the rest is "maps/top", the slash is at 4 and the result is "maps".
    // "@asset/top" has no slash and "@asset//top" has it at 0, so both give "unknown".
    if (!name.starts_with(asset::kNamePrefix)) return "unknown";
    std::string_view rest = name.substr(asset::kNamePrefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return "unknown";
    return std::string(rest.substr(0, slash));
}

Result<AssetRecord> open_asset(const container::Section& section) {
    VZ_TRY(asset::validate_name(section.name));
    AssetRecord rec;
    rec.tags = section.tags;
    rec.version = section.version;
    if (section.version == asset::kFrameVersion) {
        VZ_ASSIGN_OR_RETURN(auto parts, asset::decode_frame(section.data));
        // The envelope has to be parsed before the next line moves its bytes out of parts.
        VZ_ASSIGN_OR_RETURN(rec.kind, asset::parse_envelope(parts.first));
        rec.envelope = std::move(parts.first);
        rec.data = std::move(parts.second);
    } else {
        // A legacy asset: kept whole and written back byte for byte.
        rec.kind = asset_collection(section.name);
    }
    // The stored bytes are kept even when the frame was decoded. While frame is set, save writes
    // it and ignores envelope and data, so a change to those two reaches the file only if frame is
    // reset as well.
    rec.frame = section.data;
    return rec;
}

/// Stores a decoded element section under its name, restoring its tags.
template <class T>
void store(GeoData& p, OrderedMap<std::string, T>& map, container::Section& section, T value) {
    // Tags of these elements live in the project's shared element_tags table, keyed by name, not
    // in the element itself; stamp_element_section reads them back from there on save. They are
    // moved out, so section.tags must not be used afterwards, while section.name stays intact for
    // the insert.
    project::restore_element_tags(p, section.name, std::move(section.tags));
    map.insert_or_assign(section.name, std::move(value));
}

bool is_surface_kind(std::string_view kind) {
    return kind == element::kSurfaceKind || kind == element::kStructuredMeshKind || kind == element::kTriSurfaceKind;
}

Result<void> open_section(GeoData& p, const container::Container& c, const container::Entry& entry) {
    const std::string& kind = entry.kind;
    const bool element_kind = kind == element::kWellKind || kind == element::kPointsKind ||
                              kind == element::kPolygonsKind || is_surface_kind(kind);
    // Returning success here, before the payload is read, lets a file with additional kinds still
    // open. Such sections do not enter the project, so a later save of it does not write them.
    if (!element_kind && kind != "model" && kind != "asset") return {};  // unknown kinds are not read
    if (is_surface_kind(kind)) {
        // Surfaces of the three kinds share one list of names, surface_order, so a name may sit in
        // only one of the maps. Each test leaves out the map of the entry's own kind: for a
        // triangulated surface only the other two are searched.
        const bool elsewhere = (kind != element::kSurfaceKind && p.surfaces.contains(entry.name)) ||
                               (kind != element::kStructuredMeshKind && p.structured_surfaces.contains(entry.name)) ||
                               (kind != element::kTriSurfaceKind && p.tri_surfaces.contains(entry.name));
        if (elsewhere) {
            return fail(Error::parse(
                fmt::format(".zedod contains duplicate surface name '{}' across surface kinds", entry.name)));
        }
    }
    VZ_ASSIGN_OR_RETURN(container::Section section, container::read_entry(c, entry));
    const std::uint32_t version = entry.version;
    if (kind == element::kWellKind) {
        VZ_ASSIGN_OR_RETURN(Well w, element::decode_well(version, section.data));
        store(p, p.wells, section, std::move(w));
    } else if (kind == element::kPointsKind) {
        VZ_ASSIGN_OR_RETURN(PointSet s, element::decode_points(version, section.data));
        store(p, p.point_sets, section, std::move(s));
    } else if (kind == element::kPolygonsKind) {
        VZ_ASSIGN_OR_RETURN(PolygonSet s, element::decode_polygons(version, section.data));
        store(p, p.polygon_sets, section, std::move(s));
    } else if (kind == element::kSurfaceKind) {
        VZ_ASSIGN_OR_RETURN(Surface s, element::decode_surface(version, section.data));
        // Appending in file order is what restores the surface order, since save writes surfaces
        // in that order. The three surface branches must each do this, or the surface would be in
        // its map yet be left out of the next save.
        p.surface_order.push_back(section.name);
        store(p, p.surfaces, section, std::move(s));
    } else if (kind == element::kStructuredMeshKind) {
        VZ_ASSIGN_OR_RETURN(StructuredMeshSurface s, element::decode_structured_mesh(version, section.data));
        p.surface_order.push_back(section.name);
        store(p, p.structured_surfaces, section, std::move(s));
    } else if (kind == element::kTriSurfaceKind) {
        VZ_ASSIGN_OR_RETURN(TriSurface s, element::decode_tri_surface(version, section.data));
        p.surface_order.push_back(section.name);
        store(p, p.tri_surfaces, section, std::move(s));
    } else if (kind == "model") {
        // The payload stays undecoded together with its own version, and save writes both back as
        // they are. Tags are held in the record instead of element_tags. The name is not moved
        // because the next line needs it.
        ModelSection m{std::move(section.tags), std::move(section.data), version};
        p.model_sections.insert_or_assign(section.name, std::move(m));
    } else {
        // Only "asset" can arrive here, because the filter at the top returned for unlisted kinds.
        // A kind added to that filter needs its own branch above, or it would be opened as an
        // asset.
        VZ_ASSIGN_OR_RETURN(AssetRecord a, open_asset(section));
        p.assets.insert_or_assign(section.name, std::move(a));
    }
    return {};
}

// ---- split and export -------------------------------------------------------------

/// The operation `op` (split, export): the sections of `src` that `keep`
/// selects copied into `dst`. A failure to read the source names it; the
/// writer's failures name the destination already.
template <class Keep>
ToolsResult<void> copy_selected(std::string_view op, const std::filesystem::path& src,
                                const std::filesystem::path& dst, Keep&& keep) {
    // Wraps reader failures with the operation and source path. It is not applied to the result of
    // write_copied, whose errors already name the destination.
    const auto source_failure = [&](ToolsError e) { return std::unexpected(in_file(std::move(e), op, src)); };
    auto c = container::open(src);
    if (!c) return source_failure(std::move(c).error());
    // Every selected payload is held in memory before the writer is called, so a read failure
    // returns without reaching the destination. When nothing is selected the writer is still
    // called, with an empty list.
    std::vector<container::StoredSection> kept;
    for (const container::Entry& entry : c->header.sections) {
        if (!keep(entry)) continue;
        // Each entry's own bytes, so a source with two sections of one name
        // copies both faithfully.
        auto bytes = container::read_entry_payload(*c, entry);
        if (!bytes) return source_failure(std::move(bytes).error());
        kept.push_back(container::StoredSection{entry, std::move(*bytes)});
    }
    return container::write_copied(dst, c->header.app, c->element_schema_version, kept);
}

}  // namespace

// ---- metadata record ------------------------------------------------------------------

std::string_view unit_name(LengthUnit unit) { return unit == LengthUnit::Feet ? "Feet" : "Metres"; }

// The time is a parameter, so one clock reading serves both stamps. With now = 1000, a project
// without a creation time records created 1000 and modified 1000; one created at 500 records 500
// and 1000.
ProjectMeta ProjectMeta::from_project(const GeoData& project, std::uint64_t now) {
    ProjectMeta m;
    m.created = project.created.value_or(now);
    m.crs = project.crs;
    m.display_name = project.display_name;
    m.modified = now;
    m.owner = project.owner;
    m.strat_hints = project.strat_hints;
    m.strat_order = project.strat_order;
    m.tags = project.tags;
    m.unit = project.unit;
    return m;
}

Json ProjectMeta::to_json() const {
    Json::Array hints;
    hints.reserve(strat_hints.size());
    // The pair order, above first, is what meta_hints relies on when it reads positions 0 and 1
    // back; both places must change together.
    for (const StratHint& h : strat_hints) hints.emplace_back(Json::Array{Json(h.above), Json(h.below)});
    return Json::object({
        {"created", Json(created)},
        {"crs", optional_text(crs)},
        {"display_name", optional_text(display_name)},
        {"modified", Json(modified)},
        {"owner", optional_text(owner)},
        {"strat_hints", Json(std::move(hints))},
        {"strat_order", text_array(strat_order)},
        {"tags", text_array(tags)},
        {"unit", Json(unit_name(unit))},
        {"voridez_version", Json(kWriterVersion)},
    });
}

// ---- save ---------------------------------------------------------------------------

container::Section stamp_element_section(container::Section section, const GeoData& project, std::string_view name) {
    // The name is set first because the tag lookup below uses it as its key. Name or tags already
    // present on the section are overwritten.
    section.name = std::string(name);
    auto it = project.element_tags.find(section.name);
    section.tags = it == project.element_tags.end() ? std::vector<std::string>{} : it->second;
    return section;
}

// The function try block covers the whole body, so running out of memory while encoding comes back
// as an error instead of an exception. The handler can use path because it is a parameter; the
// local section list has already been destroyed by then.
Result<void> save(const GeoData& p, const std::filesystem::path& path) try {
    // The four checks run before any encoding, so a bad name is reported without the cost of
    // serialising the elements.
    VZ_TRY(check_optional_name(p.display_name, "display name"));
    VZ_TRY(check_optional_name(p.crs, "CRS"));
    VZ_TRY(check_reserved_prefix(p));
    VZ_TRY(check_unique_names(p));

    std::vector<container::Section> sections;
    sections.reserve(p.surface_order.size() + p.wells.size() + p.point_sets.size() + p.polygon_sets.size() +
                     p.model_sections.size() + p.assets.size());
    // Each listed surface is looked up and encoded in turn, so a missing name
    // is reported where the order reaches it.
    for (const std::string& name : p.surface_order) {
        auto ref = p.lookup_surface(name);
        if (!ref) return fail(Error::not_found(fmt::format("surface order references missing surface '{}'", name)));
        VZ_ASSIGN_OR_RETURN(auto s, encode_surface_ref(*ref));
        sections.push_back(stamp_element_section(std::move(s), p, name));
    }
    for (const auto& [name, w] : p.wells) {
        VZ_ASSIGN_OR_RETURN(auto bytes, element::serialize_well(w));
        // The well serialiser returns bare bytes, unlike the other encoders, so the section is
        // built here. Name and tags are left empty for stamp_element_section to fill.
        container::Section s{std::string(element::kWellKind), {}, {}, std::move(bytes), element::kWellPayloadVersion};
        sections.push_back(stamp_element_section(std::move(s), p, name));
    }
    for (const auto& [name, ps] : p.point_sets) {
        VZ_ASSIGN_OR_RETURN(auto s, element::encode_points(ps));
        sections.push_back(stamp_element_section(std::move(s), p, name));
    }
    for (const auto& [name, ps] : p.polygon_sets) {
        VZ_ASSIGN_OR_RETURN(auto s, element::encode_polygons(ps));
        sections.push_back(stamp_element_section(std::move(s), p, name));
    }
    for (const auto& [name, m] : p.model_sections) {
        // Not stamped: model sections and assets carry their tags in their own records, so
        // element_tags is not consulted for them.
        sections.push_back(container::Section{"model", name, m.tags, m.data, m.version});
    }
    for (const auto& [name, a] : p.assets) {
        VZ_TRY(asset::validate_name(name));
        std::vector<std::uint8_t> frame;
        // A kept frame takes precedence, which preserves the bytes of an asset that was opened
        // from a file. Only an asset without one is encoded from its envelope and data.
        if (a.frame) {
            frame = *a.frame;
        } else {
            VZ_ASSIGN_OR_RETURN(frame, asset::encode_frame(a.envelope, a.data));
        }
        sections.push_back(container::Section{"asset", name, a.tags, std::move(frame), a.version});
    }

    const ProjectMeta meta = ProjectMeta::from_project(p, now_unix_seconds());
    VZ_TRY(container::save(path, meta.to_json(), kElementSchemaVersion, sections));
    return {};
} catch (const std::bad_alloc&) {
    return fail(memory_error(fmt::format("save: the sections of the project for {}", text::display_path(path))));
}

// ---- open ---------------------------------------------------------------------------

namespace {

Result<GeoData> read_project(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(container::Container c, container::open(path));
    VZ_TRY(check_element_schema(c.element_schema_version));
    const Json app = c.header.app;
    VZ_ASSIGN_OR_RETURN(LengthUnit unit, meta_unit(app));
    // The unit is resolved before the other metadata because the project cannot be made without
    // it; a missing or wrong unit therefore fails the open.
    GeoData p = GeoData::make(unit);
    VZ_ASSIGN_OR_RETURN(auto display_name, meta_optional_string(app, "display_name", "display name"));
    VZ_TRY(p.set_display_name(std::move(display_name)));
    VZ_ASSIGN_OR_RETURN(auto crs, meta_optional_string(app, "crs", "CRS"));
    VZ_TRY(p.set_crs(std::move(crs)));
    // From here on the fields are lenient: a value of the wrong type turns into an absent or empty
    // one, whereas unit, display name and CRS stop the open with an error.
    p.owner = meta_owner(app);
    p.tags = meta_text_list(app, "tags");
    p.created = meta_time(app, "created");
    p.strat_hints = meta_hints(app);
    p.strat_order = meta_text_list(app, "strat_order");

    // Finished before the first payload is read, and it covers sections of unknown kinds too. The
    // views point into the header's entries, so these must stay unchanged while the set is in use.
    std::unordered_set<std::string_view> names;
    names.reserve(c.header.sections.size());
    for (const container::Entry& e : c.header.sections) {
        if (!names.insert(e.name).second) {
            return fail(Error::parse(fmt::format(".zedod contains duplicate physical section name '{}'", e.name)));
        }
    }
    for (const container::Entry& e : c.header.sections) VZ_TRY(open_section(p, c, e));
    return p;
}

Result<ManifestSummary> read_summary(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(container::Container c, container::open(path));
    const Json& app = c.header.app;
    ManifestSummary s;
    VZ_ASSIGN_OR_RETURN(s.display_name, meta_optional_string(app, "display_name", "display name"));
    VZ_ASSIGN_OR_RETURN(s.crs, meta_optional_string(app, "crs", "CRS"));
    s.owner = meta_owner(app);
    s.tags = meta_text_list(app, "tags");
    s.created = meta_time(app, "created");
    s.modified = meta_time(app, "modified");
    // Uses the text form, not meta_unit, so a file whose unit is "Yards" can still be summarised
    // although open refuses it.
    VZ_ASSIGN_OR_RETURN(s.unit, meta_unit_string(app));
    s.elements.reserve(c.header.sections.size());
    for (const container::Entry& e : c.header.sections) s.elements.emplace_back(e.kind, e.name);
    return s;
}

}  // namespace

Result<GeoData> open(const std::filesystem::path& path) try {
    return in_file(read_project(path), "open", path);
} catch (const std::bad_alloc&) {
    return fail(memory_error(fmt::format("open: the project in {}", text::display_path(path))));
}

// ---- inspect ------------------------------------------------------------------------

Result<ManifestSummary> inspect(const std::filesystem::path& path) {
    return in_file(read_summary(path), "inspect", path);
}

// ---- split and export -------------------------------------------------------------

bool split_selects(std::span<const std::string> names, const container::Entry& entry) {
    // The full name is tried for entries of every kind first; the short form below is for assets
    // alone. Given "maps/top", both a well of that name and the asset "@asset/maps/top" are
    // selected. A requested name that matches nothing raises no error.
    for (const std::string& n : names) {
        if (entry.name == n) return true;
    }
    if (entry.kind != "asset" || !entry.name.starts_with(asset::kNamePrefix)) return false;
    const std::string_view rest = std::string_view(entry.name).substr(asset::kNamePrefix.size());
    for (const std::string& n : names) {
        if (rest == n) return true;
    }
    return false;
}

// One shared tag is enough: an entry tagged "a" and "b" is kept for the request "b", "c". An entry
// without tags, or an empty request, selects nothing.
bool export_selects(std::span<const std::string> tags, const container::Entry& entry) {
    for (const std::string& have : entry.tags) {
        for (const std::string& want : tags) {
            if (have == want) return true;
        }
    }
    return false;
}

ToolsResult<void> split(const std::filesystem::path& src, const std::filesystem::path& dst,
                        std::span<const std::string> names) {
    // Capturing by reference is sound because the predicate is used only during this call.
    return copy_selected("split", src, dst, [&](const container::Entry& e) { return split_selects(names, e); });
}

ToolsResult<void> export_tagged(const std::filesystem::path& src, const std::filesystem::path& dst,
                                std::span<const std::string> tags) {
    return copy_selected("export", src, dst, [&](const container::Entry& e) { return export_selects(tags, e); });
}

}  // namespace vz::project
