// A field's tops files read once, each pick routed to one of the field's
// wells by identifier before any project holds them (`route_tops`), and the
// column one project holding those picks infers (`field_column`): what a
// field computed batch by batch in projects of their own hands to each.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "algorithms/wells.hpp"
#include "expected_macros.hpp"
#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/text.hpp"
#include "manager/geodata.hpp"
#include "manager/tops_loading.hpp"

namespace vz::loaders {

namespace fs = std::filesystem;

Result<FieldTops> route_tops(std::span<const fs::path> paths, std::span<const std::string> well_ids) try {
    const TopsRouter router(well_ids);
    FieldTops out;
    for (std::size_t f = 0; f < paths.size(); ++f) {
        const fs::path& path = paths[f];
        VZ_ASSIGN_OR_RETURN(TopsFile file, in_file(read_tops_file(path), "route_tops", path));
        const std::string where = fmt::format("route_tops: '{}'", text::display_path(path));
        VZ_TRY(check_names_wells(file, where));
        for (auto& note : left_out_notes(where, file)) out.notes.push_back(std::move(note));
        for (RoutedRow& r : route_rows(std::move(file), router, where, out.notes))
            out.picks.push_back(
                {r.target.well, std::move(r.target.bore), std::move(r.row.name), r.row.contact, r.row.md, f});
    }
    for (auto& note : out.notes) note = escape_control(std::move(note));
    return out;
} catch (const std::bad_alloc&) {
    return fail(memory_error("route_tops"));
}

Result<FieldColumn> field_column(std::span<const FieldPick> picks, std::span<const std::string> well_ids) try {
    // The bores' tops as one project loading the files in turn holds them:
    // of one name on one bore (its label in any letter case) the first pick.
    struct Bore {
        std::size_t well = 0;
        std::string label;
        std::vector<DepthPick> tops;
        std::unordered_set<std::string> names;
    };
    std::vector<Bore> bores;
    std::map<std::pair<std::size_t, std::string>, std::size_t> by_key;
    std::vector<std::string> precedence;  // the names in the order first met
    std::unordered_set<std::string> seen;
    for (const FieldPick& p : picks) {
        if (p.contact || p.well >= well_ids.size() || !std::isfinite(p.md)) continue;
        const auto [at, fresh] = by_key.try_emplace({p.well, ascii_lower(p.bore)}, bores.size());
        if (fresh) bores.push_back({p.well, p.bore, {}, {}});
        Bore& bore = bores[at->second];
        std::string key = ascii_lower(p.name);
        if (!bore.names.insert(key).second) continue;
        bore.tops.push_back({p.name, p.md});
        if (seen.insert(std::move(key)).second) precedence.push_back(p.name);
    }
    // Wells in the field's order, a well's bores in the order first met.
    std::stable_sort(bores.begin(), bores.end(), [](const Bore& a, const Bore& b) { return a.well < b.well; });
    std::vector<wells::BorePicks> views;
    views.reserve(bores.size());
    for (const Bore& b : bores) views.push_back({well_ids[b.well], b.label, b.tops, true});
    VZ_ASSIGN_OR_RETURN(wells::StratColumn column, wells::infer_strat_order(views, {}, precedence));
    FieldColumn out;
    if (auto note = GeoData::strat_note("infer_strat_order", column, views)) out.note = escape_control(std::move(*note));
    out.order = std::move(column.order);
    return out;
} catch (const std::bad_alloc&) {
    return fail(memory_error("infer_strat_order"));
}

}  // namespace vz::loaders
