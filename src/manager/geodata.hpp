#pragma once
/// `GeoData`: the project. One value owning every element a script loads or
/// opens — wells, the three surface kinds (one shared namespace), point sets,
/// polygon sets, opaque model sections and provider assets — with the
/// project-level metadata saved into the container manifest and the one
/// length unit every element is taken to use.
///
/// Elements live in insertion-ordered name maps keyed by exact text. Inserting
/// a new key appends it; removing a key keeps the order of the others; a
/// rename moves the element to the end of its map. Names are unique per kind
/// only: a well, a point set, a polygon set, a surface and a model section may
/// share one name, and `element_tags` is keyed by the bare name, so such
/// namesakes share one tag list.
///
/// Every operation that can fail checks everything before it changes
/// anything: a failed call leaves the project as it was. Loaders only add
/// elements under free names; an element already stored under the name is
/// kept and returned.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "algorithms/intersections.hpp"
#include "algorithms/wells.hpp"
#include "core/mnemonics.hpp"
#include "core/points.hpp"
#include "core/polygons.hpp"
#include "core/structured_surface.hpp"
#include "core/surface.hpp"
#include "core/tri_surface.hpp"
#include "core/units.hpp"
#include "core/well.hpp"
#include "foundation/ordered_map.hpp"
#include "foundation/result.hpp"

namespace vz {

namespace loaders {
struct TopsFile;
}  // namespace loaders

/// An opaque model section: stored and returned byte for byte.
struct ModelSection {
    /// Export tags (they become the manifest entry's tags).
    std::vector<std::string> tags;
    /// The payload, never interpreted.
    std::vector<std::uint8_t> data;
    /// The caller's version of the payload; becomes the section's version.
    std::uint32_t version = 0;

    bool operator==(const ModelSection&) const = default;
};

/// A generic provider-owned asset under "@asset/<collection>/<name>".
struct AssetRecord {
    /// The asset type; equals the envelope's asset_type for assets added or
    /// replaced in memory and for frame-version-1 assets opened from a file.
    std::string kind;
    /// Canonical compact JSON envelope (empty for a legacy asset from a file).
    std::vector<std::uint8_t> envelope;
    /// Export tags.
    std::vector<std::string> tags;
    /// The asset payload (empty for a legacy asset from a file).
    std::vector<std::uint8_t> data;
    /// The encoded frame exactly as read from a file (written back unchanged
    /// by save); none for assets added or replaced in memory.
    std::optional<std::vector<std::uint8_t>> frame;
    /// Frame version: 1 for added and replaced assets, the section's version
    /// for opened ones.
    std::uint32_t version = 1;

    bool operator==(const AssetRecord&) const = default;
};

/// What `GeoData::asset` hands out: copies of the stored fields, the stored
/// frame left out.
struct AssetSnapshot {
    std::string kind;
    std::vector<std::uint8_t> envelope;
    std::uint32_t version = 0;
    std::vector<std::string> tags;
    std::vector<std::uint8_t> data;

    bool operator==(const AssetSnapshot&) const = default;
};

/// One formation top of a horizon across the project: the well's identifier,
/// the bore's label ("" for the main bore), md, and the position of the
/// bore's active trajectory at md as (easting, northing, elevation = -subsea
/// depth), none when the bore has no active trajectory reaching md.
struct WellTopRow {
    std::string well;
    std::string bore;
    double md = 0.0;
    std::optional<Xyz> position;

    bool operator==(const WellTopRow&) const = default;
};

/// Which LAS files of a well `GeoData::load_well` reads.
enum class WellLogs {
    /// Every LAS file the well's files route to a bore.
    All,
    /// Only those of bores that no survey places. A bore a survey places
    /// has that trajectory whatever its LAS files hold, so its files are not
    /// read (nor told of): the well keeps every bore, trajectory and top it
    /// would otherwise hold, which is all a crossing with a surface needs.
    /// A bore without a survey still reads its logs, which decide whether
    /// it is there at all and, for the main bore of a well without any
    /// survey, the depths of its vertical path.
    Unplaced,
};

/// The three kinds of surface sharing the project's surface namespace.
enum class SurfaceKind { Regular = 0, Structured = 1, Triangulated = 2 };

/// A read-only reference to a surface of any kind.
using SurfaceRef = std::variant<const Surface*, const StructuredMeshSurface*, const TriSurface*>;

/// Name -> export tags, in insertion order.
using ElementTags = OrderedMap<std::string, std::vector<std::string>>;

struct GeoData {
    /// Project title: absent, or non-empty without surrounding white space.
    std::optional<std::string> display_name;
    /// Free-text coordinate reference system label; same rule as the title.
    std::optional<std::string> crs;
    /// Regular grid surfaces.
    OrderedMap<std::string, Surface> surfaces;
    /// Curvilinear mesh surfaces.
    OrderedMap<std::string, StructuredMeshSurface> structured_surfaces;
    /// Triangulated surfaces.
    OrderedMap<std::string, TriSurface> tri_surfaces;
    /// Every surface name of the three maps, once, in the order the surfaces
    /// entered the project (the save order).
    std::vector<std::string> surface_order;
    /// Wells by identifier; a stored well's own `name` equals its key.
    OrderedMap<std::string, Well> wells;
    /// Scattered point sets.
    OrderedMap<std::string, PointSet> point_sets;
    /// Polygon sets.
    OrderedMap<std::string, PolygonSet> polygon_sets;
    /// The global stratigraphic column, shallow to deep.
    std::vector<std::string> strat_order;
    /// Soft ordering hints, oldest first, never de-duplicated.
    std::vector<StratHint> strat_hints;
    /// Owner recorded for the project; any text.
    std::optional<std::string> owner;
    /// Project-level tags in the order given.
    std::vector<std::string> tags;
    /// Export tags per element name, whatever the element's kind; may hold
    /// names no element bears yet.
    ElementTags element_tags;
    /// Opaque model sections.
    OrderedMap<std::string, ModelSection> model_sections;
    /// Provider assets keyed by their full "@asset/..." name.
    OrderedMap<std::string, AssetRecord> assets;
    /// The sticky raw-to-canonical curve alias map well loading applies (keys
    /// trimmed and ASCII-lower-cased by the caller); never saved.
    std::optional<AliasMap> curve_aliases;
    /// Creation time in whole Unix seconds; none in a new project.
    std::optional<std::uint64_t> created;
    /// The project length unit, fixed when the project is made.
    LengthUnit unit = LengthUnit::Metres;

    /// An empty project under `unit`: every map and list empty, no display
    /// name, CRS, owner, curve aliases or creation time.
    static GeoData make(LengthUnit unit);

    // ---- lookups (exact names; null when absent) --------------------------

    /// The well stored under exactly `id`, or null.
    const Well* find_well(std::string_view id) const;
    /// The well stored under exactly `id`, for changing, or null.
    Well* find_well_mut(std::string_view id);
    /// The point set stored under exactly `name`, or null.
    const PointSet* find_point_set(std::string_view name) const;
    /// The polygon set stored under exactly `name`, or null.
    const PolygonSet* find_polygon_set(std::string_view name) const;
    /// The regular surface of that name (the regular map only).
    const Surface* find_surface(std::string_view name) const;
    /// The structured mesh surface of that name (the structured map only).
    const StructuredMeshSurface* find_structured_surface(std::string_view name) const;
    /// The triangulated surface of that name (the triangulated map only).
    const TriSurface* find_tri_surface(std::string_view name) const;
    /// Same as `find_point_set`.
    const PointSet* point_set(std::string_view name) const { return find_point_set(name); }
    /// Same as `find_polygon_set`.
    const PolygonSet* polygon_set(std::string_view name) const { return find_polygon_set(name); }
    /// Same as `find_surface`.
    const Surface* regular_surface(std::string_view name) const { return find_surface(name); }
    /// Same as `find_structured_surface`.
    const StructuredMeshSurface* structured_surface(std::string_view name) const {
        return find_structured_surface(name);
    }
    /// The surface of that name in whichever map holds it: regular first,
    /// then structured, then triangulated; none when no map holds it.
    std::optional<SurfaceRef> lookup_surface(std::string_view name) const;
    /// The kind of the surface stored under `name`, in the order of
    /// `lookup_surface`.
    std::optional<SurfaceKind> surface_kind(std::string_view name) const;
    /// True when some element (well, point set, polygon set, surface of any
    /// kind, model section or asset) is stored under `name`.
    bool name_in_use(std::string_view name) const;

    // ---- listings (insertion order) ----------------------------------------

    /// Well identifiers in map order.
    std::vector<std::string> well_names() const;
    /// Model section names in map order.
    std::vector<std::string> model_section_names() const;
    /// Asset names (with their "@asset/" prefix) in map order.
    std::vector<std::string> asset_names() const;
    /// The wells stored under each name of `names`, in list order; names
    /// without a well are skipped, repeated names yield the well again.
    std::vector<const Well*> wells_by_name(std::span<const std::string> names) const;

    // ---- setters ------------------------------------------------------------

    /// Absent clears the title; a text must be non-empty and equal to itself
    /// trimmed of Unicode white space, else `Parse` "project display name must
    /// be null or a non-empty, trimmed string" (title unchanged). Stored as
    /// given.
    Result<void> set_display_name(std::optional<std::string> value);
    /// As `set_display_name`, with the label "CRS" in the message.
    Result<void> set_crs(std::optional<std::string> value);
    /// Replaces the owner; no check.
    void set_owner(std::string value);
    /// Replaces the project tags whole, unchanged.
    void set_tags(std::vector<std::string> values);
    /// Stores `values` under `name` in `element_tags`: in place when the name
    /// has an entry, else appended. No check; the name need not be borne.
    void set_element_tags(std::string_view name, std::vector<std::string> values);
    /// Replaces the sticky alias map whole; none clears it.
    void set_curve_aliases(std::optional<AliasMap> map);

    // ---- renames, deletions, replacement ------------------------------------

    /// Moves the well `old_id` to `new_id` at the end of the map and renames
    /// the well itself. Same text: success, no change. `Parse` "rename_well:
    /// destination '{}' already exists"; `NotFound` "well '{}'". Export tags
    /// follow (`rename_element_tags`).
    Result<void> rename_well(std::string_view old_id, std::string_view new_id);
    /// As `rename_well` for point sets (kind word "point set").
    Result<void> rename_points(std::string_view old_name, std::string_view new_name);
    /// As `rename_well` for polygon sets (kind word "polygon set").
    Result<void> rename_polygons(std::string_view old_name, std::string_view new_name);
    /// Renames a surface of any kind within its own map (moved to its end);
    /// its `surface_order` entry is renamed in place. `Parse` "rename_surface:
    /// destination '{}' already exists" when any surface map holds the new
    /// name (tested first); `NotFound` "surface '{}'".
    Result<void> rename_surface(std::string_view old_name, std::string_view new_name);
    /// Moves the export tags of `old_name` to `new_name` (replacing in place
    /// or appending). Nothing happens for equal names or when `old_name` has
    /// no tags. While another element still bears `old_name`, its tags stay
    /// there too (copied rather than moved) so that element keeps them.
    void rename_element_tags(std::string_view old_name, std::string_view new_name);

    /// Removes the well; false (nothing changed) when absent. The name's
    /// export tags go once no element bears the name any more. A well that
    /// held tops takes its picks out of the column (`refresh_strat_order`).
    bool delete_well(std::string_view id);
    /// As `delete_well` for point sets.
    bool delete_points(std::string_view name);
    /// As `delete_well` for polygon sets.
    bool delete_polygons(std::string_view name);
    /// Removes the surface from the first map holding it and every equal
    /// `surface_order` entry; tags as `delete_well`.
    bool delete_surface(std::string_view name);

    /// Checks that `value` has exactly the geometry and topology of the
    /// surface stored under `name` (values, lanes, metadata and history are
    /// never compared). `NotFound` "surface '{}'"; `GeometryMismatch`
    /// "replace_surface('{}'): replacement geometry/topology differs from the
    /// stored surface"; a conversion failure while comparing meshes is
    /// returned as it is.
    Result<void> check_replacement(std::string_view name, SurfaceRef value) const;
    /// Removes `name` from all three surface maps (order of the rest kept);
    /// `surface_order` and `element_tags` are left alone.
    void remove_surface_everywhere(std::string_view name);
    /// `check_replacement`, then the value is stored under the name at the
    /// end of the regular map (whatever kind held the name before); the
    /// surface keeps its save position and its tags.
    Result<const Surface*> replace_surface(std::string_view name, Surface value);
    /// As `replace_surface`, stored into the structured map.
    Result<const StructuredMeshSurface*> replace_structured_surface(std::string_view name,
                                                                   StructuredMeshSurface value);
    /// As `replace_surface`, stored into the triangulated map.
    Result<const TriSurface*> replace_tri_surface(std::string_view name, TriSurface value);

    // ---- computed elements --------------------------------------------------

    /// Stores a surface made in memory (computed, converted, gridded) under a
    /// free name: appended to the map of its kind and to `surface_order`, as
    /// a loaded surface would be, its history kept as it is. A name any
    /// surface map holds is refused with `Parse` "add_surface: surface '{}'
    /// already exists; replace_surface writes a changed surface back under
    /// it"; a name an element of another kind bears (well, point set, polygon
    /// set, model section, asset) with `Parse` "add_surface: name '{}' is
    /// already used by a {kind}; a project file holds one element per name",
    /// since save could not write both. A refusal leaves the project as it
    /// was.
    Result<const Surface*> add_surface(std::string_view name, Surface value);
    /// As `add_surface`, into the structured map.
    Result<const StructuredMeshSurface*> add_structured_surface(std::string_view name, StructuredMeshSurface value);
    /// As `add_surface`, into the triangulated map.
    Result<const TriSurface*> add_tri_surface(std::string_view name, TriSurface value);
    /// Stores a point set under a free name at the end of the map, history
    /// kept. `Parse` "add_points: point set '{}' already exists;
    /// delete_points or rename_points frees the name"; a name another kind
    /// bears as `add_surface` ("add_points: name '{}' is already used by a
    /// {kind}; ...").
    Result<const PointSet*> add_points(std::string_view name, PointSet value);
    /// As `add_points` for polygon sets ("add_polygons: polygon set '{}'
    /// already exists; delete_polygons or rename_polygons frees the name").
    Result<const PolygonSet*> add_polygons(std::string_view name, PolygonSet value);

    // ---- formation tops and stratigraphic hints -----------------------------

    /// Distinct top names over every well, bore and top in order, compared
    /// ASCII case-insensitively, each spelled and placed as first met.
    std::vector<std::string> well_top_names() const;
    /// One row per top whose name matches `name` ASCII case-insensitively,
    /// wells, bores and tops in order.
    std::vector<WellTopRow> well_top_set(std::string_view name) const;
    /// Removes every top matching `name` (ASCII case-insensitive, not
    /// trimmed) from every bore; returns how many went. The column is
    /// inferred again when any went (`refresh_strat_order`).
    std::uint64_t delete_well_top(std::string_view name);
    /// Writes a horizon from crossings: the trimmed name (`Parse` "well-top
    /// name cannot be empty"), every hit validated in order (`Parse` "project
    /// well-top assignment needs hit.well identity" / "... hit.bore
    /// identity", `Parse` "well-top assignment has multiple hits for {}/{};
    /// select one crossing per bore", `NotFound` "intersection well '{}' in
    /// this project", `NotFound` "intersection bore '{}' on well '{}'", and
    /// `Sidetrack::check_intersection`'s errors); then every earlier pick of
    /// the name anywhere goes and each hit's bore gets (name, md), and the
    /// column is inferred again (`refresh_strat_order`). Any failure leaves
    /// every top as it was; an empty hit list removes the horizon.
    Result<void> _apply_top(std::string_view name, std::span<const SurfaceIntersection> hits);
    /// Parses "A < B" / "B > A" (`StratHint::parse`) and appends the hint;
    /// its `Parse` errors leave the hints unchanged.
    Result<void> strat_hint(std::string_view spec);
    /// Appends (above, below) as given, without any check.
    void push_strat_hint(std::string above, std::string below);
    /// Appends copies of `pairs` in order.
    void extend_strat_hints(std::span<const StratHint> pairs);

    // ---- the stratigraphic column (manager/geodata_column.cpp) --------------

    /// A bore's tops as an operation stages them, standing in for its own.
    struct StagedTops {
        const Sidetrack* bore = nullptr;
        const std::vector<DepthPick>* tops = nullptr;
    };
    /// Every bore holding tops, wells and bores in order, as the column is
    /// inferred from them: `staged` lists stand in for the tops of the bores
    /// they name, and the bores of the wells in `fresh` are marked so
    /// (`wells::BorePicks::fresh`). The views live as long as the project
    /// and the staged lists stay unchanged.
    std::vector<wells::BorePicks> column_bores(std::span<const StagedTops> staged,
                                               std::span<const std::string> fresh) const;
    /// The column of `bores` (`wells::infer_strat_order`): ties go to the
    /// current `strat_order`, then to `newcomers` (the names an operation
    /// brings, in its order). The project's hints are resolved against the
    /// names held (`StratHint::resolve_name`, the column's names first): with
    /// `strict_hints` a hint that names no held top, or several, is that
    /// error; without, it is skipped. Fails with those resolution errors and
    /// the inference's memory error.
    Result<wells::StratColumn> infer_column(std::span<const wells::BorePicks> bores,
                                            std::span<const std::string> newcomers, bool strict_hints) const;
    /// Makes `column` the project's `strat_order` and every bore's (each
    /// bore's tops sorted by it). Never fails.
    void set_column(std::vector<std::string> column);
    /// `set_column` of a column given from outside (a field's, inferred once
    /// from all its picks), which later loads and top edits infer again as
    /// ever. Names match ASCII case-insensitively: a column naming a top
    /// twice, or lacking a top the project holds, is `Parse`
    /// ("strat_order: the column names 'A' twice", "strat_order: the column
    /// lacks tops the project holds: 'X', ...") and changes nothing.
    Result<void> give_column(std::vector<std::string> column);
    /// The column inferred again from the tops the project holds
    /// (`infer_column`, hints that resolve to nothing skipped), given to the
    /// project and every bore: the step after an operation that changed the
    /// tops of the wells in `fresh` (added, moved or removed them). On
    /// success `warnings`, when given, receives `strat_note(where, ...)`
    /// where the fresh wells' bores disagree. A memory failure leaves the
    /// column as it was and is returned.
    Result<void> refresh_strat_order(std::span<const std::string> fresh, std::string_view where,
                                     std::vector<std::string>* warnings = nullptr);
    /// The warning that tells the pairs of tops `column` found the fresh
    /// bores disagreeing on, none when there are none: "{where}: bores
    /// disagree on the order of {n} pair(s) of tops; the column takes the
    /// order most bores hold, or a hint's: '{above}' above '{below}' ({k} bore(s):
    /// {bores}; {m} the other way: {bores}[; a hint decides it | ; as many
    /// each way: the earlier order holds]); ...", the first pairs listed and
    /// the rest counted, each bore named by its well and label ("NF-3 st1",
    /// the well alone for a main bore). `bores` are the bores the column was
    /// inferred from, in the same order.
    static std::optional<std::string> strat_note(std::string_view where, const wells::StratColumn& column,
                                                 std::span<const wells::BorePicks> bores);

    // ---- model sections and assets ------------------------------------------

    /// Stores a model section: in place when the name exists (position kept),
    /// else appended. Never fails.
    void put_model_section(std::string_view name, std::vector<std::string> section_tags, std::uint32_t version,
                           std::vector<std::uint8_t> data);
    /// (version, copy of the data) of the section, or none.
    std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> model_section(std::string_view name) const;
    /// Adds an asset: `asset::validate_name`, then `asset::validate_frame`,
    /// then `Parse` "asset '{}' already exists"; appended without a stored
    /// frame.
    Result<void> add_asset(std::string_view name, std::string kind, std::vector<std::uint8_t> envelope,
                           std::vector<std::string> asset_tags, std::uint32_t version,
                           std::vector<std::uint8_t> data);
    /// Replaces an asset in place: `asset::validate_name`, then `NotFound`
    /// "asset '{}'", then `asset::validate_frame`; a stored frame is dropped.
    Result<void> replace_asset(std::string_view name, std::string kind, std::vector<std::uint8_t> envelope,
                               std::vector<std::string> asset_tags, std::uint32_t version,
                               std::vector<std::uint8_t> data);
    /// Moves an asset (stored frame included) to the end under `new_name`:
    /// both names validated (old first); same text: no change; `Parse` "asset
    /// '{}' already exists" (new); `NotFound` "asset '{}'" (old).
    /// `element_tags` is not touched.
    Result<void> rename_asset(std::string_view old_name, std::string_view new_name);
    /// Order-preserving removal; false when absent. The name is not
    /// validated.
    bool delete_asset(std::string_view name);
    /// Copies of the stored fields (the stored frame left out), or none.
    std::optional<AssetSnapshot> asset(std::string_view name) const;

    // ---- loaders (defined in manager/loaders.cpp) ----------------------------

    /// Loads one well directory (walked recursively, sorted by path) or one
    /// file into a `Well` under `id` (see manager/loaders.hpp for the rules).
    /// A new identifier is appended; an identifier already stored keeps its
    /// well and that well is returned, `warnings` first receiving
    /// `loaders::kept_note`. The repeats of a mnemonic within one
    /// LAS file are numbered ("RES", "RES:2", ...) after alias resolution.
    /// Errors: a path that does not exist (`Io`), listing and detection `Io`,
    /// tops CSV, wellpath and trajectory-builder errors, each naming its file
    /// ("load_well: '{path}': ...", `in_file`); a single file that cannot be
    /// read (its error, kind kept, naming the file) or gives no
    /// log, survey or top (`Format` when it is no well file at all, else
    /// `Parse`); nothing is stored on failure. In a directory, LAS files that
    /// fail are skipped and CRS side files that fail are passed over. On
    /// success `warnings`, when given, receives one text per skipped LAS
    /// file (naming it and the reason) and one about the directory when it
    /// holds no LAS, survey or tops CSV file of the well, or no LAS file of
    /// it while the selection by name left LAS files out (named, the first
    /// ten, the rest counted), or files named as well files that hold
    /// binary data (named so). Of several LAS files of one bore, the file
    /// named after the well (or the well and the bore's label) keeps the
    /// plain curve names, and the others are numbered after it
    /// (`loaders::number_repeats_across_files`). `logs` says which LAS
    /// files are read (`WellLogs`).
    Result<const Well*> load_well(std::string_view id, std::array<double, 2> head, double kb,
                                  const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr,
                                  WellLogs logs = WellLogs::All);
    /// `load_well` with `aliases` in force instead of the sticky alias map;
    /// the sticky map is put back afterwards, whatever the result.
    Result<const Well*> load_well_with_aliases(std::string_view id, std::array<double, 2> head, double kb,
                                               const std::filesystem::path& path, std::optional<AliasMap> aliases,
                                               std::vector<std::string>* warnings = nullptr,
                                               WellLogs logs = WellLogs::All);
    /// Reads a tops file, a Petrel well-tops export or a tops CSV file with a
    /// well column (`loaders::read_tops_file`), and places each pick on the
    /// stored well and bore its texts name (`loaders::TopsRouter`,
    /// `loaders::named_bore`): formation tops, and fluid contacts from Other
    /// rows and contact kinds. A pick never lands on another bore than the
    /// one it names; a pick naming a well the project lacks, or a bore its
    /// well lacks, is left out. Names match ignoring ASCII letter case, and a
    /// name the project holds in another letter case takes the held spelling
    /// (the column's first; a load that brings both spellings first keeps
    /// the first in file order). Of one name on one bore a file gives the
    /// first pick; a pick outside its bore's trajectory (its first to last
    /// station md) is left out, as `Sidetrack::add_top` refuses it; a bore
    /// without a trajectory takes any depth. A pick its bore holds already
    /// (same name, md bits and kind), from an earlier load or earlier in the
    /// file, is not added again. A pick whose name its bore holds at another
    /// md (a revised file) is not added unless `replace`, which moves the
    /// bore's picks of that name and kind to the file's md under the held
    /// spelling (one pick where the bore held the name twice). Returns the
    /// number of tops added or moved; contacts are not counted in it. When
    /// the load adds or moves a top, the column is inferred again from every
    /// top the project then holds (`infer_column`, the load's new names
    /// taking ties after the current column) and reaches the project and
    /// every bore; otherwise the column stays as it was. Reader and
    /// hint-resolution errors leave the project unchanged, as does a tops CSV
    /// file without a well column (`Parse`). On success `warnings`, when
    /// given, receives one text each, naming the file, every count of picks
    /// written as tops and contacts by their kinds: picks left out for a
    /// blank name or well or a depth that is no finite number (the first
    /// few), and CSV picks of other kinds; the picks of wells the project
    /// does not hold (and the well texts, the first ten, the rest counted);
    /// the picks naming bores their wells lack (and those wells, and the
    /// texts that reach the bores they have); the later picks of a name on
    /// one bore at another md; the picks outside their bore's trajectory
    /// (the first few, with the range); per well, the picks that land on a
    /// bore without a trajectory while other bores have one (a path assumed
    /// vertical said so); the picks already held; the picks not added for a
    /// name held at another md (the first few, held md -> file md); with
    /// `replace`, the held tops of the bores the file has tops for that it
    /// does not name, which stay (the first few); the pairs of tops the
    /// bores the load changed disagree on (`strat_note`); no Horizon or
    /// Other pick in a Petrel file at all.
    Result<std::uint64_t> load_well_tops(const std::filesystem::path& path,
                                         std::vector<std::string>* warnings = nullptr, bool replace = false);
    /// `load_well_tops` of picks read already (a file's, or rows of a frame
    /// as `loaders::tops_from_table` takes them), each warning starting with
    /// `where`.
    Result<std::uint64_t> load_well_tops(loaders::TopsFile file, std::string_view where,
                                         std::vector<std::string>* warnings = nullptr, bool replace = false);
    /// A regular surface (CPS-3 or IRAP classic grid) under `name`. The
    /// readers' errors name the reader and the file; a refusal of the file,
    /// or any failure on an empty one, names "load_surface" and the file
    /// ("load_surface: '{path}' is empty"). A file of another format is
    /// refused naming that format in words ("... is a LAS file, not a
    /// supported surface format"), a file holding binary data saying so with
    /// the formats the loader reads (`Format`). The other loaders below do
    /// the same under their own names.
    /// A name already taken keeps its element, which is returned; `warnings`,
    /// when given, then receives `loaders::kept_note` (so do the other
    /// loaders, `load_well` included). A grid file with more values than
    /// nodes reads, and `warnings` first receives the reader's word on it,
    /// naming the reader and the file.
    Result<const Surface*> load_surface(std::string_view name, const std::filesystem::path& path,
                                        std::vector<std::string>* warnings = nullptr);
    /// A structured mesh surface (EarthVision grid) under `name`.
    Result<const StructuredMeshSurface*> load_structured_surface(std::string_view name,
                                                                 const std::filesystem::path& path,
                                                                 std::vector<std::string>* warnings = nullptr);
    /// A point set (IRAP points, EarthVision grid, GeoJSON or CSV) under
    /// `name`.
    Result<const PointSet*> load_points(std::string_view name, const std::filesystem::path& path,
                                        std::vector<std::string>* warnings = nullptr);
    /// IRAP points with column and row numbers from an EarthVision export.
    Result<const PointSet*> load_points_with_topology(std::string_view name, const std::filesystem::path& path,
                                                      const std::filesystem::path& topology_path,
                                                      std::vector<std::string>* warnings = nullptr);
    /// A polygon set (shapefile, CPS-3 lines, IRAP polygons or GeoJSON)
    /// under `name`. A file that gives no polygon still loads, as an empty
    /// set; `warnings`, when given, then receives
    /// `loaders::no_polygon_note("load_polygons", path)`.
    Result<const PolygonSet*> load_polygons(std::string_view name, const std::filesystem::path& path,
                                            std::vector<std::string>* warnings = nullptr);

private:
    /// A pick a load routed to a stored well (its index in `wells`), with
    /// the bore text its texts name and those texts as the file writes them
    /// (for warnings).
    struct RoutedPick {
        std::size_t well = 0;
        std::string bore;
        DepthPick pick;
        bool contact = false;
        std::string text;
    };
    /// How a load places its picks: the head of its warnings ("load_well_tops:
    /// '{path}'"), `replace`, and whether a hint that resolves to no held top
    /// fails the load (`infer_column`).
    struct PickPlacing {
        std::string where;
        bool replace = false;
        bool strict_hints = true;
    };

    /// Drops the export tags of `name` when no element bears it any more.
    void drop_orphan_tags(std::string_view name);
    /// Places routed picks on their bores (manager/tops_loading.cpp): see
    /// `load_well_tops`. Returns the number of tops added or moved; `notes`
    /// receives what the load tells. Fails, changing nothing, with
    /// `infer_column`'s errors.
    Result<std::uint64_t> place_picks(std::vector<RoutedPick> picks, const PickPlacing& how,
                                      std::vector<std::string>& notes);
};

namespace project {

/// Stores non-empty `tags` under `name` in the project's `element_tags`
/// (replacing an existing entry in place, else appending); an empty list
/// stores nothing. Used when a project file is opened.
void restore_element_tags(GeoData& project, std::string_view name, std::vector<std::string> tags);

}  // namespace project

}  // namespace vz
