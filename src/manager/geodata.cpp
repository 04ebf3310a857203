/*
 * Keeps a project's named elements in ordered maps, one per kind, with surfaces spread over three
 * maps that share one set of names. Element renames and deletions remove an entry without
 * disturbing the order of the others, and a renamed entry goes to the end of its map. Tags of
 * wells, point sets, polygon sets and surfaces live apart, keyed by name alone, so namesakes of
 * different kinds share a list; they are settled after the map has changed. The surface order is a
 * separate list that has to follow each surface added, renamed or deleted. Edits that touch tops
 * also refresh the stratigraphic order.
 */
#include "manager/geodata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "core/shell/mesh.hpp"
#include "core/shell/structured.hpp"
#include "expected_macros.hpp"
#include "foundation/format.hpp"
#include "manager/asset.hpp"
#include "manager/project_rules.hpp"

namespace vz {

namespace {

// The result points into the map itself, or is null when the name is absent. Treat it as stale
// once the map has been changed.
template <class V>
const V* find_in(const OrderedMap<std::string, V>& map, std::string_view name) {
    auto it = map.find(std::string(name));
    return it == map.end() ? nullptr : &it->second;
}

template <class V>
bool contains(const OrderedMap<std::string, V>& map, std::string_view name) {
    return map.find(std::string(name)) != map.end();
}

/// Removes `name` from `map` keeping the order of the others; the removed
/// value, or none when absent.
template <class V>
std::optional<V> take(OrderedMap<std::string, V>& map, std::string_view name) {
    auto it = map.find(std::string(name));
    if (it == map.end()) return std::nullopt;
    // The value has to be moved out before the erase below destroys its entry.
    std::optional<V> value(std::move(it.value()));
    map.erase(it);
    return value;
}

/// Inserts under a key known to be absent (appended at the end) and returns
/// the stored value.
template <class V>
V& append(OrderedMap<std::string, V>& map, std::string_view name, V value) {
    auto [it, inserted] = map.insert_or_assign(std::string(name), std::move(value));
    (void)inserted;
    return it.value();
}

/// Exact coordinate equality in which an absent coordinate (NaN) matches an
/// absent one: a node missing on both sides is the same missing node.
bool same_coord(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

using Ring = std::vector<std::array<double, 3>>;

// Compares in stored order: the same outline begun at another vertex, or run the other way round,
// counts as different. The sizes are compared first, which also keeps the indexing into b in
// range.
bool same_rings(const std::vector<Ring>& a, const std::vector<Ring>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) return false;
        for (std::size_t k = 0; k < a[r].size(); ++k)
            for (int c = 0; c < 3; ++c)
                if (!same_coord(a[r][k][c], b[r][k][c])) return false;
    }
    return true;
}

// The dimensions are compared before the values because a 2 by 3 and a 3 by 2 grid both hold six
// numbers and could agree value by value. Equal dimensions also keep vb[k] in range.
bool same_grid(const Grid2& a, const Grid2& b) {
    if (a.ncol() != b.ncol() || a.nrow() != b.nrow()) return false;
    auto va = a.values();
    auto vb = b.values();
    for (std::size_t k = 0; k < va.size(); ++k)
        if (!same_coord(va[k], vb[k])) return false;
    return true;
}

/// The regular lattice against a structured shell: same counts, every node
/// of the lattice (rows outer, columns inner) at the shell's node position,
/// and the lattice footprint equal to the shell's outline.
bool regular_matches_structured(const GridGeometry& geom, const StructuredShell& shell) {
    if (shell.ncol() != geom.ncol || shell.nrow() != geom.nrow) return false;
    for (std::uint64_t j = 0; j < geom.nrow; ++j)
        for (std::uint64_t i = 0; i < geom.ncol; ++i) {
            auto [x, y] = geom.node_xy(i, j);
            // Plain equality is used here, not same_coord: a shell node with a NaN coordinate
            // never equals a lattice node, so a shell with missing nodes does not match a regular
            // surface.
            if (!(x == shell.x()(i, j) && y == shell.y()(i, j))) return false;
        }
    return same_rings(PolygonSet::from_grid_geometry(geom).rings(), shell.edge().rings());
}

bool structured_matches_structured(const StructuredShell& a, const StructuredShell& b) {
    return a.ncol() == b.ncol() && a.nrow() == b.nrow() && same_grid(a.x(), b.x()) && same_grid(a.y(), b.y()) &&
           same_rings(a.edge().rings(), b.edge().rings());
}

/// The triangle mesh a surface of any kind presents: a triangulated
/// surface's own shell, the lossless triangulation of a regular lattice or
/// of a structured shell.
Result<std::shared_ptr<const MeshShell>> mesh_of(SurfaceRef surface) {
    // The two lattice kinds get a freshly built mesh, while a triangulated surface hands out the
    // shell it already shares. Two triangulated surfaces on one shell therefore yield equal
    // pointers, which check_replacement uses to skip the full comparison.
    if (auto* s = std::get_if<const Surface*>(&surface)) {
        VZ_ASSIGN_OR_RETURN(MeshShell mesh, MeshShell::from_grid_geometry((*s)->geom));
        return std::make_shared<const MeshShell>(std::move(mesh));
    }
    if (auto* s = std::get_if<const StructuredMeshSurface*>(&surface)) {
        VZ_ASSIGN_OR_RETURN(MeshShell mesh, (*s)->shell->to_mesh_shell());
        return std::make_shared<const MeshShell>(std::move(mesh));
    }
    return std::get<const TriSurface*>(surface)->shell;
}

// Nodes are compared by index and in their first two coordinates, so the same triangles over
// renumbered nodes count as a different mesh. Triangles, wireframe edges, outline and labels must
// agree as well. The node counts are compared first so that the loop stays in range for b.
bool same_mesh(const MeshShell& a, const MeshShell& b) {
    if (a.node_count() != b.node_count()) return false;
    for (std::size_t n = 0; n < a.node_count(); ++n)
        if (!same_coord(a.nodes()[n][0], b.nodes()[n][0]) || !same_coord(a.nodes()[n][1], b.nodes()[n][1]))
            return false;
    return a.triangles() == b.triangles() && a.wireframe_edges(std::nullopt) == b.wireframe_edges(std::nullopt) &&
           same_rings(a.edge().rings(), b.edge().rings()) && a.labels() == b.labels();
}

// The variant's index is the kind, so the enumerators of SurfaceKind must stand in the same order
// as the alternatives of SurfaceRef. Reordering either one alone would send check_replacement into
// the wrong branch.
SurfaceKind kind_of(SurfaceRef surface) { return static_cast<SurfaceKind>(surface.index()); }

}  // namespace

// ---- construction, lookups, listings ------------------------------------

GeoData GeoData::make(LengthUnit unit) {
    GeoData project;
    project.unit = unit;
    return project;
}

const Well* GeoData::find_well(std::string_view id) const { return find_in(wells, id); }

Well* GeoData::find_well_mut(std::string_view id) {
    auto it = wells.find(std::string(id));
    return it == wells.end() ? nullptr : &it.value();
}

const PointSet* GeoData::find_point_set(std::string_view name) const { return find_in(point_sets, name); }
const PolygonSet* GeoData::find_polygon_set(std::string_view name) const { return find_in(polygon_sets, name); }
const Surface* GeoData::find_surface(std::string_view name) const { return find_in(surfaces, name); }
const StructuredMeshSurface* GeoData::find_structured_surface(std::string_view name) const {
    return find_in(structured_surfaces, name);
}
const TriSurface* GeoData::find_tri_surface(std::string_view name) const { return find_in(tri_surfaces, name); }

// The first map holding the name wins. The add and rename methods refuse a name held by any of the
// three maps, and the replace methods empty all three before storing, so through them a name sits
// in at most one.
std::optional<SurfaceRef> GeoData::lookup_surface(std::string_view name) const {
    if (const auto* s = find_surface(name)) return SurfaceRef(s);
    if (const auto* s = find_structured_surface(name)) return SurfaceRef(s);
    if (const auto* s = find_tri_surface(name)) return SurfaceRef(s);
    return std::nullopt;
}

std::optional<SurfaceKind> GeoData::surface_kind(std::string_view name) const {
    auto found = lookup_surface(name);
    if (!found) return std::nullopt;
    return kind_of(*found);
}

// Covers every kind of element, not just one map. The tag helpers call it after an element has
// left its map, when a true answer means that a namesake of another kind remains.
bool GeoData::name_in_use(std::string_view name) const {
    return contains(wells, name) || contains(point_sets, name) || contains(polygon_sets, name) ||
           lookup_surface(name).has_value() || contains(model_sections, name) || contains(assets, name);
}

namespace {
template <class V>
std::vector<std::string> keys_of(const OrderedMap<std::string, V>& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}
}  // namespace

std::vector<std::string> GeoData::well_names() const { return keys_of(wells); }
std::vector<std::string> GeoData::model_section_names() const { return keys_of(model_sections); }
std::vector<std::string> GeoData::asset_names() const { return keys_of(assets); }

// Unknown names are skipped without a trace and repeated ones are kept, so the result need not
// line up with the input. With only well A present, the names A, X, A give two pointers to A.
std::vector<const Well*> GeoData::wells_by_name(std::span<const std::string> names) const {
    std::vector<const Well*> out;
    for (const auto& n : names)
        if (const Well* w = find_well(n)) out.push_back(w);
    return out;
}

// ---- setters -----------------------------------------------------------

Result<void> GeoData::set_display_name(std::optional<std::string> value) {
    // The check comes before the assignment, so a refused name leaves the current one in place.
    VZ_ASSIGN_OR_RETURN(auto checked, project::check_optional_name(std::move(value), "display name"));
    display_name = std::move(checked);
    return {};
}

Result<void> GeoData::set_crs(std::optional<std::string> value) {
    VZ_ASSIGN_OR_RETURN(auto checked, project::check_optional_name(std::move(value), "CRS"));
    crs = std::move(checked);
    return {};
}

void GeoData::set_owner(std::string value) { owner = std::move(value); }

void GeoData::set_tags(std::vector<std::string> values) { tags = std::move(values); }

// Replaces the whole list. An empty list is stored as an entry too, unlike in
// restore_element_tags, and no element has to bear the name.
void GeoData::set_element_tags(std::string_view name, std::vector<std::string> values) {
    element_tags.insert_or_assign(std::string(name), std::move(values));
}

void GeoData::set_curve_aliases(std::optional<AliasMap> map) { curve_aliases = std::move(map); }

// ---- renames -------------------------------------------------------------

void GeoData::rename_element_tags(std::string_view old_name, std::string_view new_name) {
    if (old_name == new_name) return;
    auto it = element_tags.find(std::string(old_name));
    if (it == element_tags.end()) return;
    // This relies on the caller having renamed the element already. Were it still under its old
    // name, it would be taken for its own namesake, and the tags would be copied and left behind
    // instead of moved.
    if (name_in_use(old_name)) {
        // A namesake of another kind still bears the old name: it keeps the
        // shared list, and the renamed element takes a copy.
        std::vector<std::string> copy = it->second;
        element_tags.insert_or_assign(std::string(new_name), std::move(copy));
        return;
    }
    std::vector<std::string> moved = std::move(it.value());
    element_tags.erase(it);
    // A list already kept under the new name is overwritten, not merged.
    element_tags.insert_or_assign(std::string(new_name), std::move(moved));
}

namespace {

/// Rename within one map: destination first, then the source.
template <class V>
Result<V*> rename_in(OrderedMap<std::string, V>& map, std::string_view kind_word, std::string_view old_name,
                     std::string_view new_name) {
    // The destination is tested before anything is taken out, since a value taken and then refused
    // would be lost. When the destination is taken and the source is missing as well, the caller
    // hears about the destination.
    if (contains(map, new_name))
        return fail(Error::parse(fmt::format("rename_{}: destination '{}' already exists", kind_word, new_name)));
    auto value = take(map, old_name);
    if (!value) return fail(Error::not_found(fmt::format("{} '{}'", kind_word, old_name)));
    return &append(map, new_name, std::move(*value));
}

}  // namespace

Result<void> GeoData::rename_well(std::string_view old_id, std::string_view new_id) {
    // Without this shortcut rename_in would refuse the well's own name as an existing destination.
    // It also means that equal names succeed without a lookup, whether or not such a well exists.
    if (old_id == new_id) return {};
    VZ_ASSIGN_OR_RETURN(Well * well, rename_in(wells, "well", old_id, new_id));
    // The well carries its name besides the map key, and serialize_well writes that copy, so the
    // two have to change together.
    well->name = std::string(new_id);
    rename_element_tags(old_id, new_id);
    return {};
}

Result<void> GeoData::rename_points(std::string_view old_name, std::string_view new_name) {
    if (old_name == new_name) return {};
    VZ_TRY(rename_in(point_sets, "point set", old_name, new_name));
    rename_element_tags(old_name, new_name);
    return {};
}

Result<void> GeoData::rename_polygons(std::string_view old_name, std::string_view new_name) {
    if (old_name == new_name) return {};
    VZ_TRY(rename_in(polygon_sets, "polygon set", old_name, new_name));
    rename_element_tags(old_name, new_name);
    return {};
}

Result<void> GeoData::rename_surface(std::string_view old_name, std::string_view new_name) {
    if (old_name == new_name) return {};
    // The destination must be free in all three surface maps, not only in the one holding the
    // source, because lookup_surface treats them as one set of names.
    if (lookup_surface(new_name))
        return fail(Error::parse(fmt::format("rename_surface: destination '{}' already exists", new_name)));
    // Each take that finds nothing leaves its map unchanged and passes on to the next, so the
    // surface is put back into the map it came from and keeps its kind.
    if (auto v = take(surfaces, old_name)) {
        append(surfaces, new_name, std::move(*v));
    } else if (auto v2 = take(structured_surfaces, old_name)) {
        append(structured_surfaces, new_name, std::move(*v2));
    } else if (auto v3 = take(tri_surfaces, old_name)) {
        append(tri_surfaces, new_name, std::move(*v3));
    } else {
        return fail(Error::not_found(fmt::format("surface '{}'", old_name)));
    }
    // The entry moves to the end of its map, but its place in the surface order is overwritten
    // where it stands, so the order among all surfaces survives the rename.
    auto pos = std::find(surface_order.begin(), surface_order.end(), old_name);
    if (pos != surface_order.end()) *pos = std::string(new_name);
    rename_element_tags(old_name, new_name);
    return {};
}

// ---- deletions -----------------------------------------------------------

void GeoData::drop_orphan_tags(std::string_view name) {
    // Must run after the element has been taken out, or the element itself would keep its tags
    // alive. If a well and a point set are both named A, deleting the well leaves the shared list
    // to the point set.
    if (name_in_use(name)) return;
    auto it = element_tags.find(std::string(name));
    if (it != element_tags.end()) element_tags.erase(it);
}

bool GeoData::delete_well(std::string_view id) {
    // The tops have to be looked at before the well is taken out, because this pointer is of no
    // use afterwards. A well without tops cannot affect the column, so the refresh below is then
    // skipped.
    const Well* well = find_well(id);
    const bool had_tops = well && std::any_of(well->bores.begin(), well->bores.end(),
                                              [](const auto& b) { return !b.second.tops.empty(); });
    if (!take(wells, id)) return false;
    drop_orphan_tags(id);
    // The column follows the tops left; should it not fit in memory, it
    // stays as it was.
    if (had_tops) (void)refresh_strat_order({}, "delete_well");
    return true;
}

bool GeoData::delete_points(std::string_view name) {
    if (!take(point_sets, name)) return false;
    drop_orphan_tags(name);
    return true;
}

bool GeoData::delete_polygons(std::string_view name) {
    if (!take(polygon_sets, name)) return false;
    drop_orphan_tags(name);
    return true;
}

bool GeoData::delete_surface(std::string_view name) {
    // The chain stops at the first map that gives up the name, and false is returned only when
    // none of the three held it.
    if (!take(surfaces, name) && !take(structured_surfaces, name) && !take(tri_surfaces, name)) return false;
    std::erase(surface_order, std::string(name));
    drop_orphan_tags(name);
    return true;
}

// ---- replacement ----------------------------------------------------------

Result<void> GeoData::check_replacement(std::string_view name, SurfaceRef value) const {
    // Compares geometry and topology alone; whatever else the new surface holds is not looked at.
    // Pairs of regular and structured surfaces are compared node by node as lattices, and a pair
    // with a triangulated surface on either side is compared as meshes.
    auto stored = lookup_surface(name);
    if (!stored) return fail(Error::not_found(fmt::format("surface '{}'", name)));
    const SurfaceKind a = kind_of(*stored);
    const SurfaceKind b = kind_of(value);
    bool same = false;
    if (a == SurfaceKind::Regular && b == SurfaceKind::Regular) {
        same = std::get<const Surface*>(*stored)->geom == std::get<const Surface*>(value)->geom;
    } else if (a == SurfaceKind::Regular && b == SurfaceKind::Structured) {
        same = regular_matches_structured(std::get<const Surface*>(*stored)->geom,
                                          *std::get<const StructuredMeshSurface*>(value)->shell);
    } else if (a == SurfaceKind::Structured && b == SurfaceKind::Regular) {
        // The same test as above with the roles swapped, since regular_matches_structured takes
        // the lattice first.
        same = regular_matches_structured(std::get<const Surface*>(value)->geom,
                                          *std::get<const StructuredMeshSurface*>(*stored)->shell);
    } else if (a == SurfaceKind::Structured && b == SurfaceKind::Structured) {
        const auto& sa = std::get<const StructuredMeshSurface*>(*stored)->shell;
        const auto& sb = std::get<const StructuredMeshSurface*>(value)->shell;
        // Surfaces sharing one shell match at once. Besides being quicker, the pointer test spares
        // the walk over every node.
        same = sa == sb || structured_matches_structured(*sa, *sb);
    } else {
        // Reached when at least one side is triangulated. A stored regular surface and a
        // triangulated replacement, for example, match only if the triangulation built from the
        // lattice has the same nodes in the same order as the replacement's shell.
        VZ_ASSIGN_OR_RETURN(auto ma, mesh_of(*stored));
        VZ_ASSIGN_OR_RETURN(auto mb, mesh_of(value));
        same = ma == mb || same_mesh(*ma, *mb);
    }
    if (!same)
        return fail(Error::geometry_mismatch(
            fmt::format("replace_surface('{}'): replacement geometry/topology differs from the stored surface", name)));
    return {};
}

void GeoData::remove_surface_everywhere(std::string_view name) {
    // A replacement may be of another kind than the stored surface, so all three maps are cleared.
    // The surface order and the tags are left alone on purpose: the callers store a surface under
    // the same name right afterwards.
    take(surfaces, name);
    take(structured_surfaces, name);
    take(tri_surfaces, name);
}

Result<const Surface*> GeoData::replace_surface(std::string_view name, Surface value) {
    // The check borrows the parameter and finishes before the removal, so a refused replacement
    // leaves the stored surface untouched. The removal then has to come before the append, which
    // counts on the name being absent.
    VZ_TRY(check_replacement(name, SurfaceRef(&value)));
    remove_surface_everywhere(name);
    return &append(surfaces, name, std::move(value));
}

Result<const StructuredMeshSurface*> GeoData::replace_structured_surface(std::string_view name,
                                                                         StructuredMeshSurface value) {
    // Follows the steps of replace_surface but stores into the structured map, so a regular
    // surface can come back as a structured one and lookup_surface reports the new kind from then
    // on.
    VZ_TRY(check_replacement(name, SurfaceRef(&value)));
    remove_surface_everywhere(name);
    return &append(structured_surfaces, name, std::move(value));
}

Result<const TriSurface*> GeoData::replace_tri_surface(std::string_view name, TriSurface value) {
    VZ_TRY(check_replacement(name, SurfaceRef(&value)));
    remove_surface_everywhere(name);
    return &append(tri_surfaces, name, std::move(value));
}

// ---- computed elements ------------------------------------------------------

namespace {

/// The kind of element bearing `name`, in words, or null when none does.
const char* holder_of(const GeoData& p, std::string_view name) {
    // Only the first holder in this order is named, should several kinds bear the name. Null means
    // that the name is free in the whole project.
    if (contains(p.wells, name)) return "well";
    if (contains(p.point_sets, name)) return "point set";
    if (contains(p.polygon_sets, name)) return "polygon set";
    if (auto kind = p.surface_kind(name)) {
        switch (*kind) {
            case SurfaceKind::Regular: return "surface";
            case SurfaceKind::Structured: return "structured mesh surface";
            case SurfaceKind::Triangulated: return "triangulated surface";
        }
    }
    if (contains(p.model_sections, name)) return "model section";
    if (contains(p.assets, name)) return "asset";
    return nullptr;
}

/// A project file holds one section per name, so an added element may not
/// share its name with an element of another kind either (save would refuse
/// the pair).
Result<void> check_other_kinds(const GeoData& p, std::string_view op, std::string_view name) {
    if (const char* holder = holder_of(p, name))
        return fail(Error::parse(fmt::format(
            "{}: name '{}' is already used by a {}; a project file holds one element per name", op, name, holder)));
    return {};
}

/// Appends `value` under a name no element bears yet; `kind_word` and
/// `plural` word the refusal of a name its own map holds ("add_{plural}:
/// {kind_word} '{}' already exists; delete_{plural} or rename_{plural} frees
/// the name").
template <class V>
Result<const V*> add_new(GeoData& project, OrderedMap<std::string, V>& map, std::string_view kind_word,
                         std::string_view plural, std::string_view name, V value) {
    // The element's own map is asked first because its refusal can name the methods that free the
    // name, such as delete_points. Left to check_other_kinds, the same clash would get only the
    // general message.
    if (contains(map, name))
        return fail(Error::parse(fmt::format("add_{}: {} '{}' already exists; delete_{} or rename_{} frees the name",
                                             plural, kind_word, name, plural, plural)));
    VZ_TRY(check_other_kinds(project, fmt::format("add_{}", plural), name));
    return &append(map, name, std::move(value));
}

/// Appends a surface to `map`, one of the project's three surface maps, and
/// its name to the save order, when no element bears the name.
template <class V>
Result<const V*> add_any_surface(GeoData& project, OrderedMap<std::string, V>& map, std::string_view name,
                                 V value) {
    // A clash with any of the three surface kinds is caught here, so the message can point to
    // replace_surface. What check_other_kinds can still find is a holder that is not a surface.
    if (project.lookup_surface(name))
        return fail(Error::parse(fmt::format(
            "add_surface: surface '{}' already exists; replace_surface writes a changed surface back under it",
            name)));
    VZ_TRY(check_other_kinds(project, "add_surface", name));
    const V* stored = &append(map, name, std::move(value));
    // Only reached once the surface is stored, so a refused addition leaves no stray name in the
    // order.
    project.surface_order.emplace_back(name);
    return stored;
}

}  // namespace

Result<const Surface*> GeoData::add_surface(std::string_view name, Surface value) {
    return add_any_surface(*this, surfaces, name, std::move(value));
}

Result<const StructuredMeshSurface*> GeoData::add_structured_surface(std::string_view name,
                                                                     StructuredMeshSurface value) {
    return add_any_surface(*this, structured_surfaces, name, std::move(value));
}

Result<const TriSurface*> GeoData::add_tri_surface(std::string_view name, TriSurface value) {
    return add_any_surface(*this, tri_surfaces, name, std::move(value));
}

Result<const PointSet*> GeoData::add_points(std::string_view name, PointSet value) {
    return add_new(*this, point_sets, "point set", "points", name, std::move(value));
}

Result<const PolygonSet*> GeoData::add_polygons(std::string_view name, PolygonSet value) {
    return add_new(*this, polygon_sets, "polygon set", "polygons", name, std::move(value));
}

// ---- formation tops and hints ----------------------------------------------

std::vector<std::string> GeoData::well_top_names() const {
    // Names differing only in ASCII letter case are one top, listed in the spelling met first. If
    // the first bore has Alpha and a later one ALPHA, the result holds Alpha alone, in the place
    // where it was first met.
    std::vector<std::string> names;
    std::set<std::string> seen;  // ASCII-lower-cased names already taken
    for (const auto& [id, well] : wells)
        for (const auto& [label, bore] : well.bores)
            for (const auto& top : bore.tops)
                if (seen.insert(ascii_lower(top.name)).second) names.push_back(top.name);
    return names;
}

std::vector<WellTopRow> GeoData::well_top_set(std::string_view name) const {
    std::vector<WellTopRow> rows;
    for (const auto& [id, well] : wells)
        for (const auto& [label, bore] : well.bores) {
            // Null when the bore has no active trajectory. Its tops are still listed, with their
            // depth but without a position.
            const Trajectory* active = bore.active_trajectory();
            for (const auto& top : bore.tops) {
                if (!iequals_ascii(top.name, name)) continue;
                std::optional<Xyz> position;
                if (active) {
                    // The third component changes sign on the way out: 1500 from the trajectory is
                    // reported as -1500. A depth the trajectory cannot place leaves the position
                    // empty.
                    if (auto p = active->position_at_md(top.md)) position = Xyz{(*p)[0], (*p)[1], -(*p)[2]};
                }
                rows.push_back({id, label, top.md, position});
            }
        }
    return rows;
}

namespace {

/// Removes every top matching `name` from every bore; how many went.
std::uint64_t erase_tops_named(OrderedMap<std::string, Well>& wells, std::string_view name) {
    std::uint64_t removed = 0;
    for (auto it = wells.begin(); it != wells.end(); ++it)
        for (auto b = it.value().bores.begin(); b != it.value().bores.end(); ++b)
            removed += std::erase_if(b.value().tops, [&](const DepthPick& t) { return iequals_ascii(t.name, name); });
    return removed;
}

}  // namespace

std::uint64_t GeoData::delete_well_top(std::string_view name) {
    const std::uint64_t removed = erase_tops_named(wells, name);
    // A name that matched nothing changed no tops, so the column is left alone. The result of the
    // refresh is discarded: the removal stands either way.
    if (removed > 0) (void)refresh_strat_order({}, "delete_well_top");
    return removed;
}

Result<void> GeoData::_apply_top(std::string_view name, std::span<const SurfaceIntersection> hits) {
    // Works in two passes, first checking every hit and only then changing the project, so an
    // error in the last hit leaves all tops as they were. The name is trimmed first, and one made
    // of blanks alone is refused.
    const std::string top(trim_unicode(name));
    if (top.empty()) return fail(Error::parse("well-top name cannot be empty"));
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& hit : hits) {
        if (!hit.well) return fail(Error::parse("project well-top assignment needs hit.well identity"));
        if (!hit.bore) return fail(Error::parse("project well-top assignment needs hit.bore identity"));
        // A well and bore pair may appear once only, since each hit becomes that bore's single
        // pick for this top.
        if (!seen.emplace(*hit.well, *hit.bore).second)
            return fail(Error::parse(fmt::format(
                "well-top assignment has multiple hits for {}/{}; select one crossing per bore", *hit.well, *hit.bore)));
        const Well* well = find_well(*hit.well);
        if (!well) return fail(Error::not_found(fmt::format("intersection well '{}' in this project", *hit.well)));
        const Sidetrack* bore = well->bore(*hit.bore);
        if (!bore)
            return fail(Error::not_found(fmt::format("intersection bore '{}' on well '{}'", *hit.bore, *hit.well)));
        VZ_TRY(bore->check_intersection(hit));
    }
    // The hits are the complete new set: the top goes from every bore of the project, not just
    // from those hit. If A, B and C have it and the hits name A and B, C loses it; with no hits it
    // is simply deleted.
    const std::uint64_t removed = erase_tops_named(wells, top);
    // The well pointer is used without a null test because the first pass has found each of these
    // wells and nothing has removed one since.
    for (const auto& hit : hits) find_well_mut(*hit.well)->sidetrack_entry(*hit.bore).add_tops({{top, hit.md}});
    if (removed > 0 || !hits.empty()) (void)refresh_strat_order({}, "_apply_top");
    return {};
}

Result<void> GeoData::strat_hint(std::string_view spec) {
    // The hints are parsed into a local list, so a spec that fails adds none of its pairs.
    std::vector<StratHint> parsed;
    VZ_TRY(StratHint::parse(spec, parsed));
    strat_hints.insert(strat_hints.end(), parsed.begin(), parsed.end());
    return {};
}

void GeoData::push_strat_hint(std::string above, std::string below) {
    strat_hints.push_back({std::move(above), std::move(below)});
}

void GeoData::extend_strat_hints(std::span<const StratHint> pairs) {
    strat_hints.insert(strat_hints.end(), pairs.begin(), pairs.end());
}

// ---- model sections and assets -----------------------------------------------

void GeoData::put_model_section(std::string_view name, std::vector<std::string> section_tags, std::uint32_t version,
                                std::vector<std::uint8_t> data) {
    // An existing section of this name is replaced whole, tags and version included, where
    // add_asset would refuse the name.
    model_sections.insert_or_assign(std::string(name), ModelSection{std::move(section_tags), std::move(data), version});
}

std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> GeoData::model_section(
    std::string_view name) const {
    const ModelSection* s = find_in(model_sections, name);
    if (!s) return std::nullopt;
    // The data is copied, so the result stays valid when the section is later replaced. The tags
    // are not part of it.
    return std::make_pair(s->version, s->data);
}

Result<void> GeoData::add_asset(std::string_view name, std::string kind, std::vector<std::uint8_t> envelope,
                                std::vector<std::string> asset_tags, std::uint32_t version,
                                std::vector<std::uint8_t> data) {
    // All checks come before the record is built, because building it moves the kind and envelope
    // away. An existing name is refused; replace_asset is the way to overwrite.
    VZ_TRY(asset::validate_name(name));
    VZ_TRY(asset::validate_frame(kind, envelope, version));
    if (contains(assets, name)) return fail(Error::parse(fmt::format("asset '{}' already exists", name)));
    append(assets, name,
           AssetRecord{std::move(kind), std::move(envelope), std::move(asset_tags), std::move(data), std::nullopt,
                       version});
    return {};
}

Result<void> GeoData::replace_asset(std::string_view name, std::string kind, std::vector<std::uint8_t> envelope,
                                    std::vector<std::string> asset_tags, std::uint32_t version,
                                    std::vector<std::uint8_t> data) {
    VZ_TRY(asset::validate_name(name));
    auto it = assets.find(std::string(name));
    if (it == assets.end()) return fail(Error::not_found(fmt::format("asset '{}'", name)));
    VZ_TRY(asset::validate_frame(kind, envelope, version));
    // Assigned in place, so the asset keeps its position in the map. Nothing of the old record
    // survives, and its tags are replaced along with the data.
    it.value() = AssetRecord{std::move(kind),  std::move(envelope), std::move(asset_tags),
                             std::move(data),  std::nullopt,        version};
    return {};
}

Result<void> GeoData::rename_asset(std::string_view old_name, std::string_view new_name) {
    // Both names are validated before the equality shortcut, so an invalid name is an error even
    // when nothing would change.
    VZ_TRY(asset::validate_name(old_name));
    VZ_TRY(asset::validate_name(new_name));
    if (old_name == new_name) return {};
    if (contains(assets, new_name)) return fail(Error::parse(fmt::format("asset '{}' already exists", new_name)));
    auto record = take(assets, old_name);
    if (!record) return fail(Error::not_found(fmt::format("asset '{}'", old_name)));
    // The tags belong to the asset's record and move with it, so unlike the other renames this one
    // leaves element_tags alone.
    append(assets, new_name, std::move(*record));
    return {};
}

bool GeoData::delete_asset(std::string_view name) { return take(assets, name).has_value(); }

std::optional<AssetSnapshot> GeoData::asset(std::string_view name) const {
    const AssetRecord* r = find_in(assets, name);
    if (!r) return std::nullopt;
    return AssetSnapshot{r->kind, r->envelope, r->version, r->tags, r->data};
}

namespace project {

// An empty list adds no entry, which keeps untagged elements out of element_tags. It does not
// clear an entry that is already there.
void restore_element_tags(GeoData& project, std::string_view name, std::vector<std::string> tags) {
    if (tags.empty()) return;
    project.element_tags.insert_or_assign(std::string(name), std::move(tags));
}

}  // namespace project

}  // namespace vz
