#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algorithms/wells.hpp"
#include "expected_macros.hpp"
#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/petrel_tops.hpp"
#include "io/text.hpp"
#include "manager/geodata.hpp"
#include "manager/loaders.hpp"

namespace vz {

namespace fs = std::filesystem;

using loaders::pick_by_key;
using loaders::told_names;

// ---- well tops ---------------------------------------------------------------

namespace {

/// FNV-1a of a name with its ASCII letters lower-cased: equal for names
/// that match as names of picks do.
std::uint64_t pick_name_hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        h *= 1099511628211ull;
    }
    return h;
}

/// Drops from `added` (picks of one kind for one bore, in file order) every
/// pick that `stored` (the bore's list) or an earlier pick of `added`
/// already holds: the same name up to ASCII letter case and the same md
/// bits (so a pick without a depth is held once too). Returns how many were
/// dropped. Sorting keys rather than hashing picks keeps a large file cheap.
std::size_t drop_held(const std::vector<DepthPick>& stored, std::vector<DepthPick>& added) {
    if (added.empty()) return 0;
    struct Key {
        std::int64_t md;
        std::uint64_t name;
        std::size_t index;  // into `stored`, then into `added` after stored.size()
    };
    const std::size_t first_added = stored.size();
    const auto pick = [&](std::size_t index) -> const DepthPick& {
        return index < first_added ? stored[index] : added[index - first_added];
    };
    std::vector<Key> keys;
    keys.reserve(stored.size() + added.size());
    for (std::size_t i = 0; i < stored.size() + added.size(); ++i)
        keys.push_back({total_order_key(pick(i).md), pick_name_hash(pick(i).name), i});
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return std::tie(a.md, a.name, a.index) < std::tie(b.md, b.name, b.index);
    });
    // Within a run of equal keys (nearly always one pick), a pick of `added`
    // is held when a pick before it in the run that is kept bears its name.
    std::vector<char> dropped(added.size(), 0);
    std::size_t count = 0;
    for (std::size_t b = 0, e = 0; b < keys.size(); b = e) {
        e = b + 1;
        while (e < keys.size() && keys[e].md == keys[b].md && keys[e].name == keys[b].name) ++e;
        for (std::size_t i = b + 1; i < e; ++i) {
            if (keys[i].index < first_added) continue;
            for (std::size_t j = b; j < i; ++j) {
                const std::size_t k = keys[j].index;
                if (k >= first_added && dropped[k - first_added]) continue;
                if (iequals_ascii(pick(k).name, pick(keys[i].index).name)) {
                    dropped[keys[i].index - first_added] = 1;
                    ++count;
                    break;
                }
            }
        }
    }
    if (count == 0) return 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (dropped[i]) continue;
        if (at != i) added[at] = std::move(added[i]);
        ++at;
    }
    added.resize(at);
    return count;
}

}  // namespace

Result<std::uint64_t> GeoData::load_well_tops(const fs::path& path, std::vector<std::string>* warnings) try {
    VZ_ASSIGN_OR_RETURN(auto rows, in_file(petrel_tops::read_file(path), "load_well_tops", path));
    // A file of another kind (a LAS file, a CSV of another layout) reads as
    // a tops file without picks: say so instead of returning 0 silently.
    const bool picks = std::any_of(rows.begin(), rows.end(), [](const auto& r) {
        return iequals_ascii(r.kind, "Horizon") || iequals_ascii(r.kind, "Other");
    });

    // Horizon picks grouped by the row's well text as written.
    OrderedMap<std::string, std::vector<DepthPick>> groups;
    std::vector<std::string> surface_names;
    std::unordered_set<std::string_view> seen_surfaces;
    for (const auto& row : rows) {
        if (!iequals_ascii(row.kind, "Horizon")) continue;
        groups[row.well].push_back({row.surface, row.md});
        if (seen_surfaces.insert(row.surface).second) surface_names.push_back(row.surface);
    }

    std::vector<StratHint> resolved;
    resolved.reserve(strat_hints.size());
    for (const auto& hint : strat_hints) {
        VZ_ASSIGN_OR_RETURN(std::string above, StratHint::resolve_name(hint.above, surface_names));
        VZ_ASSIGN_OR_RETURN(std::string below, StratHint::resolve_name(hint.below, surface_names));
        resolved.push_back({std::move(above), std::move(below)});
    }

    std::vector<std::vector<DepthPick>> per_well;
    per_well.reserve(groups.size());
    for (const auto& [well_text, picks] : groups) per_well.push_back(picks);
    VZ_ASSIGN_OR_RETURN(std::vector<std::string> column, wells::infer_strat_order(per_well, resolved));

    std::vector<std::string> keys;
    keys.reserve(wells.size());
    for (const auto& [id, well] : wells) keys.push_back(loaders::name_key(id));

    // Route every pick to its bore, staged per bore: (well, bore label) ->
    // the tops and contacts it gains, in file order. A bore the well lacks
    // sends its picks to the main bore. A pick the bore already holds (same
    // name, md and kind), from an earlier load or earlier in this file, is
    // not added again: loading a file twice would otherwise leave every zone
    // between a top and its own copy, of thickness 0.
    struct Staged {
        std::vector<DepthPick> tops;
        std::vector<DepthPick> contacts;
    };
    std::vector<std::unordered_map<std::string, Staged>> staged(wells.size());
    std::uint64_t count = 0;
    std::uint64_t held = 0;
    // Picks of wells the project does not hold, and those wells' texts in
    // the order the file first names them.
    std::uint64_t not_stored = 0;
    std::vector<std::string> unknown_wells;
    std::unordered_set<std::string_view> seen_unknown;
    for (const auto& row : rows) {
        const bool horizon = iequals_ascii(row.kind, "Horizon");
        const bool contact = iequals_ascii(row.kind, "Other");
        if (!horizon && !contact) continue;
        const auto target = pick_by_key(keys, loaders::name_key(row.well));
        if (!target) {
            ++not_stored;
            if (seen_unknown.insert(row.well).second) unknown_wells.push_back(row.well);
            continue;
        }
        auto it = wells.nth(*target);
        std::string label = loaders::tops_bore_label(it->first, row.well);
        if (!it->second.sidetrack(label)) label.clear();
        Staged& to = staged[*target][label];
        if (contact) {
            to.contacts.push_back({row.surface, row.md});
        } else {
            to.tops.push_back({row.surface, row.md});
            ++count;
        }
    }
    const std::vector<DepthPick> none;  // what a well without its main bore holds there
    for (std::size_t w = 0; w < staged.size(); ++w) {
        for (auto& [label, to] : staged[w]) {
            const Sidetrack* bore = wells.nth(w)->second.sidetrack(label);
            const std::size_t tops_held = drop_held(bore ? bore->tops : none, to.tops);
            count -= tops_held;
            held += tops_held + drop_held(bore ? bore->contacts : none, to.contacts);
        }
    }

    // What the caller is told: picks that went nowhere, picks on a bore
    // without a trajectory (no position, no zone there) beside bores with
    // one, picks already held.
    std::vector<std::string> notes;
    const std::string shown = text::display_path(path);
    if (not_stored > 0)
        notes.push_back(fmt::format(
            "load_well_tops: '{}': {} pick{} name{} no well of the project and {} not stored: {} (load the wells "
            "before their tops)",
            shown, not_stored, not_stored == 1 ? "" : "s", not_stored == 1 ? "s" : "", not_stored == 1 ? "was" : "were",
            told_names(unknown_wells, "wells")));
    for (std::size_t w = 0; w < staged.size(); ++w) {
        const auto it = wells.nth(w);
        std::vector<std::string> positioned;
        for (const auto& [label, bore] : it->second.bores)
            if (bore.has_trajectory()) positioned.push_back(label);
        if (positioned.empty()) continue;
        for (const auto& [label, bore] : it->second.bores) {
            const auto s = staged[w].find(label);
            if (s == staged[w].end() || bore.has_trajectory()) continue;
            const std::size_t n = s->second.tops.size() + s->second.contacts.size();
            if (n == 0) continue;
            notes.push_back(fmt::format(
                "load_well_tops: '{}': {} pick{} of well '{}' land{} on {}, which has no trajectory, while its "
                "bore{} {} {} one (a pick reaches a bore when its well text names it, as '{}{}{}' does)",
                shown, n, n == 1 ? "" : "s", it->first, n == 1 ? "s" : "",
                label.empty() ? std::string("its main bore") : fmt::format("its bore '{}'", label),
                positioned.size() == 1 ? "" : "s", told_names(positioned, "bores"),
                positioned.size() == 1 ? "has" : "have", it->first, positioned.front().empty() ? "" : " ",
                positioned.front()));
        }
    }
    if (held > 0)
        notes.push_back(fmt::format(
            "load_well_tops: '{}': {} pick{} {} already held by {} bore{} (the same name, MD and kind) and {} not "
            "added again",
            shown, held, held == 1 ? "" : "s", held == 1 ? "is" : "are", held == 1 ? "its" : "their",
            held == 1 ? "" : "s", held == 1 ? "was" : "were"));

    // Every bore's new tops, contacts and column are built aside; the project
    // changes only once all of them exist, by swaps that cannot fail, so a
    // failure (memory) leaves every well as it was. Appending a batch and
    // sorting once gives the order one sort per pick would give (the sorts
    // are stable); then the new column orders them.
    for (std::size_t w = 0; w < staged.size(); ++w)
        if (staged[w].contains("")) wells.nth(w).value().sidetrack_entry("");  // a damaged well regains its main bore
    struct Commit {
        Sidetrack* bore;
        std::vector<DepthPick> tops;
        std::optional<std::vector<DepthPick>> contacts;
        std::vector<std::string> column;
    };
    std::vector<Commit> commits;
    for (std::size_t w = 0; w < wells.size(); ++w) {
        Well& well = wells.nth(w).value();
        for (auto b = well.bores.begin(); b != well.bores.end(); ++b) {
            Sidetrack& bore = b.value();
            Commit c{&bore, bore.tops, std::nullopt, column};
            if (auto s = staged[w].find(b->first); s != staged[w].end()) {
                const auto& tops = s->second.tops;
                const auto& contacts = s->second.contacts;
                c.tops.insert(c.tops.end(), tops.begin(), tops.end());
                sort_picks(c.tops, bore.strat_order);
                if (!contacts.empty()) {
                    c.contacts = bore.contacts;
                    c.contacts->insert(c.contacts->end(), contacts.begin(), contacts.end());
                }
            }
            sort_picks(c.tops, column);
            commits.push_back(std::move(c));
        }
    }
    for (Commit& c : commits) {
        c.bore->tops.swap(c.tops);
        if (c.contacts) c.bore->contacts.swap(*c.contacts);
        c.bore->strat_order.swap(c.column);
    }
    strat_order = std::move(column);
    if (!picks) notes.push_back(fmt::format("load_well_tops: '{}' holds no Horizon or Other picks", shown));
    // The notes quote well texts from the file: each is one line of visible
    // characters, as every message is.
    if (warnings)
        for (auto& note : notes) warnings->push_back(escape_control(std::move(note)));
    return count;
} catch (const std::bad_alloc&) {
    return fail(memory_error(fmt::format("load_well_tops: {}", text::display_path(path))));
}

}  // namespace vz
