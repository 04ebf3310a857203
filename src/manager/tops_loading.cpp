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

/// "12 tops and 1 contact", "1 top", "2 contacts": how every count of picks
/// a tops load tells is written, formation tops and fluid contacts each by
/// their kind.
std::string picks_text(std::uint64_t tops, std::uint64_t contacts) {
    const auto one = [](std::uint64_t n, std::string_view noun) {
        return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
    };
    if (tops > 0 && contacts > 0) return one(tops, "top") + " and " + one(contacts, "contact");
    if (tops > 0) return one(tops, "top");
    return one(contacts, "contact");
}

/// The verb after `picks_text`: its singular form for one pick, else plural.
std::string_view verb(std::uint64_t picks, std::string_view one, std::string_view many) {
    return picks == 1 ? one : many;
}

/// The bore of `well` a pick's bore text names: the main bore for an empty
/// text, else the bore whose label equals the text, else the first whose
/// label matches it ignoring ASCII letter case (as the names of tops
/// match); none when the well has no such bore. The main bore is named even
/// where a damaged well lacks it: the load makes it again.
std::optional<std::string> named_bore(const Well& well, std::string_view text) {
    if (text.empty() || well.bores.find(std::string(text)) != well.bores.end()) return std::string(text);
    for (const auto& [label, bore] : well.bores)
        if (iequals_ascii(label, text)) return label;
    return std::nullopt;
}

/// A pick on a bore that another pick of the same name and kind already
/// holds at another MD, for the warning that tells it.
struct Clash {
    std::string well;
    std::string bore;
    std::string name;
    bool contact = false;
    double held = 0.0;
    double file = 0.0;
};

/// What merging a file's picks of one kind into one bore's list did.
struct Merged {
    std::vector<DepthPick> picks;  // the bore's new list, unsorted
    std::uint64_t changed = 0;     // picks added or moved
    std::uint64_t held = 0;        // picks the bore holds already: same name, same md bits
    std::vector<std::pair<double, DepthPick>> clashes;  // (held md, file pick) not added
};

/// Merges `added` (a file's picks of one kind for one bore, in file order)
/// into `stored` (the bore's list), pick by pick. Names match ignoring ASCII
/// letter case. A pick whose name the list does not hold is added. A pick
/// the list holds at the same md bits (so a pick without a depth is held
/// once too) is held and not added. A pick whose name the list holds at
/// another md is, with `replace`, moved there: every pick of that name is
/// dropped for it (a list holding one name twice keeps one); without, it
/// clashes and is not added. A pick moved or added earlier in the same
/// file counts once. Picks are looked up by name in a hash map, so a large
/// file stays cheap.
Merged merge_picks(const std::vector<DepthPick>& stored, const std::vector<DepthPick>& added, bool replace) {
    Merged out;
    out.picks = stored;
    out.picks.reserve(stored.size() + added.size());
    std::vector<char> live(stored.size(), 1);
    std::vector<char> fresh(stored.size(), 0);  // added or moved by this merge
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < stored.size(); ++i) by_name[ascii_lower(stored[i].name)].push_back(i);
    for (const DepthPick& pick : added) {
        std::vector<std::size_t>& same = by_name[ascii_lower(pick.name)];
        const bool at_md = std::any_of(same.begin(), same.end(), [&](std::size_t i) {
            return total_order_key(out.picks[i].md) == total_order_key(pick.md);
        });
        if (at_md && (!replace || same.size() == 1)) {
            ++out.held;
            continue;
        }
        if (!same.empty() && !replace) {
            out.clashes.emplace_back(out.picks[same.front()].md, pick);
            continue;
        }
        bool counted = false;
        for (std::size_t i : same) {
            live[i] = 0;
            counted = counted || fresh[i];
        }
        same.assign(1, out.picks.size());
        out.picks.push_back(pick);
        live.push_back(1);
        fresh.push_back(1);
        if (!counted) ++out.changed;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < out.picks.size(); ++i) {
        if (!live[i]) continue;
        if (at != i) out.picks[at] = std::move(out.picks[i]);
        ++at;
    }
    out.picks.resize(at);
    return out;
}

/// How many clashes a warning shows before it counts the rest.
constexpr std::size_t kToldClashes = 5;

}  // namespace

Result<std::uint64_t> GeoData::load_well_tops(const fs::path& path, std::vector<std::string>* warnings,
                                              bool replace) try {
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
    // The well and bore a pick's well text names: the stored well it names
    // (`pick_by_key`) and that well's bore named by the rest of the text
    // (`named_bore`); no bore when the well lacks it.
    const auto route =
        [&](std::string_view text) -> std::optional<std::pair<std::size_t, std::optional<std::string>>> {
        const auto target = pick_by_key(keys, loaders::name_key(text));
        if (!target) return std::nullopt;
        const auto it = wells.nth(*target);
        return std::pair{*target, named_bore(it->second, loaders::tops_bore_label(it->first, text))};
    };
    // The well texts that reach the given bores of well `w`, as a warning's
    // hint shows them: each bore's text is checked by routing it, so the
    // hint never names a text that would land elsewhere.
    const auto reaching_texts = [&](std::size_t w, const std::vector<std::string>& labels) {
        const std::string& id = wells.nth(w)->first;
        std::vector<std::string> texts;
        for (const auto& label : labels) {
            std::string text = label.empty() ? id : fmt::format("{} {}", id, label);
            const auto r = route(text);
            if (r && r->first == w && r->second && *r->second == label) texts.push_back(std::move(text));
        }
        return texts;
    };

    // Route every pick to the bore its well text names, staged per bore:
    // (well, bore label) -> the tops and contacts it gains, in file order. A
    // pick never lands on another bore than the one it names: a pick naming
    // a bore its well lacks is left out and told.
    struct Staged {
        std::vector<DepthPick> tops;
        std::vector<DepthPick> contacts;
    };
    std::vector<std::unordered_map<std::string, Staged>> staged(wells.size());
    // Picks of wells the project does not hold, and those wells' texts in
    // the order the file first names them; likewise picks of bores the
    // wells lack, with the wells they name.
    std::uint64_t unknown_well_tops = 0, unknown_well_contacts = 0;
    std::vector<std::string> unknown_wells;
    std::unordered_set<std::string_view> seen_unknown;
    std::uint64_t unknown_bore_tops = 0, unknown_bore_contacts = 0;
    std::vector<std::string> unknown_bores;
    std::unordered_set<std::string_view> seen_unknown_bores;
    std::vector<std::size_t> wells_lacking;  // the wells of `unknown_bores`, each once
    for (const auto& row : rows) {
        const bool horizon = iequals_ascii(row.kind, "Horizon");
        const bool contact = iequals_ascii(row.kind, "Other");
        if (!horizon && !contact) continue;
        const auto target = route(row.well);
        if (!target) {
            ++(contact ? unknown_well_contacts : unknown_well_tops);
            if (seen_unknown.insert(row.well).second) unknown_wells.push_back(row.well);
            continue;
        }
        if (!target->second) {
            ++(contact ? unknown_bore_contacts : unknown_bore_tops);
            if (seen_unknown_bores.insert(row.well).second) unknown_bores.push_back(row.well);
            if (std::find(wells_lacking.begin(), wells_lacking.end(), target->first) == wells_lacking.end())
                wells_lacking.push_back(target->first);
            continue;
        }
        Staged& to = staged[target->first][std::move(*target->second)];
        (contact ? to.contacts : to.tops).push_back({row.surface, row.md});
    }

    // Every bore's new tops and contacts are merged aside; the project
    // changes only once all of them exist, by swaps that cannot fail, so a
    // failure (memory) leaves every well as it was.
    for (std::size_t w = 0; w < staged.size(); ++w)
        if (staged[w].contains("")) wells.nth(w).value().sidetrack_entry("");  // a damaged well regains its main bore
    struct Commit {
        Sidetrack* bore;
        std::optional<std::vector<DepthPick>> tops;
        std::optional<std::vector<DepthPick>> contacts;
    };
    std::vector<Commit> commits;  // in bore order
    std::uint64_t count = 0, contacts_changed = 0;
    std::uint64_t held_tops = 0, held_contacts = 0;
    std::vector<Clash> clashes;
    std::uint64_t clash_tops = 0, clash_contacts = 0;
    for (std::size_t w = 0; w < wells.size(); ++w) {
        const std::string& id = wells.nth(w)->first;
        Well& well = wells.nth(w).value();
        for (auto b = well.bores.begin(); b != well.bores.end(); ++b) {
            const auto s = staged[w].find(b->first);
            if (s == staged[w].end()) continue;
            Sidetrack& bore = b.value();
            Commit c{&bore, std::nullopt, std::nullopt};
            const auto take = [&](const std::vector<DepthPick>& stored, const std::vector<DepthPick>& added,
                                  bool contact, std::uint64_t& changed, std::uint64_t& held, std::uint64_t& clashed,
                                  std::optional<std::vector<DepthPick>>& into) {
                if (added.empty()) return;
                Merged m = merge_picks(stored, added, replace);
                changed += m.changed;
                held += m.held;
                clashed += m.clashes.size();
                for (auto& [held_md, pick] : m.clashes)
                    clashes.push_back({id, b->first, std::move(pick.name), contact, held_md, pick.md});
                if (m.changed > 0) into = std::move(m.picks);
            };
            take(bore.tops, s->second.tops, false, count, held_tops, clash_tops, c.tops);
            take(bore.contacts, s->second.contacts, true, contacts_changed, held_contacts, clash_contacts,
                 c.contacts);
            if (c.tops) sort_picks(*c.tops, bore.strat_order);
            if (c.tops || c.contacts) commits.push_back(std::move(c));
        }
    }
    // The column reaches the project and every bore only when the load adds
    // or moves a top: a load that adds nothing (the same file again, or the
    // same tops in other letter case) leaves the order as it was.
    const bool new_column = count > 0;
    struct Reorder {
        Sidetrack* bore;
        std::vector<DepthPick> tops;
        std::vector<std::string> column;
    };
    std::vector<Reorder> reorders;
    if (new_column) {
        for (auto& c : commits)
            if (c.tops) sort_picks(*c.tops, column);
        // Every bore takes the column; its tops are sorted by it (the merged
        // ones already are).
        std::size_t next = 0;  // the commits come in bore order
        for (std::size_t w = 0; w < wells.size(); ++w) {
            Well& well = wells.nth(w).value();
            for (auto b = well.bores.begin(); b != well.bores.end(); ++b) {
                Sidetrack& bore = b.value();
                Commit* c = next < commits.size() && commits[next].bore == &bore ? &commits[next++] : nullptr;
                if (c && c->tops) {
                    reorders.push_back({&bore, std::move(*c->tops), column});
                    c->tops.reset();
                } else {
                    reorders.push_back({&bore, bore.tops, column});
                    sort_picks(reorders.back().tops, column);
                }
            }
        }
    }

    // What the caller is told, every count of picks written by
    // `picks_text`: picks that went nowhere, picks on a bore without a
    // trajectory beside bores with one, picks already held, picks that
    // clash with a held pick.
    std::vector<std::string> notes;
    const std::string shown = text::display_path(path);
    if (const std::uint64_t n = unknown_well_tops + unknown_well_contacts; n > 0)
        notes.push_back(fmt::format(
            "load_well_tops: '{}': {} {} no well of the project and {} not stored: {} (load the wells before their "
            "tops)",
            shown, picks_text(unknown_well_tops, unknown_well_contacts), verb(n, "names", "name"),
            verb(n, "was", "were"), told_names(unknown_wells, "wells")));
    if (const std::uint64_t n = unknown_bore_tops + unknown_bore_contacts; n > 0) {
        std::vector<std::string> existing;
        for (std::size_t w : wells_lacking) {
            std::vector<std::string> labels;
            for (const auto& [label, bore] : wells.nth(w)->second.bores) labels.push_back(label);
            for (auto& t : reaching_texts(w, labels)) existing.push_back(std::move(t));
        }
        std::vector<std::string> lacking;
        for (std::size_t w : wells_lacking) lacking.push_back(wells.nth(w)->first);
        notes.push_back(fmt::format(
            "load_well_tops: '{}': {} {} a bore its well lacks and {} not stored: {} (of well{} {}; a pick reaches a "
            "bore when its well text names it, as {} {})",
            shown, picks_text(unknown_bore_tops, unknown_bore_contacts), verb(n, "names", "name"),
            verb(n, "was", "were"), told_names(unknown_bores, "well texts"), lacking.size() == 1 ? "" : "s",
            told_names(lacking, "wells"), told_names(existing, "bores"), verb(existing.size(), "does", "do")));
    }
    for (std::size_t w = 0; w < staged.size(); ++w) {
        const auto it = wells.nth(w);
        std::vector<std::string> positioned;
        for (const auto& [label, bore] : it->second.bores)
            if (bore.has_trajectory()) positioned.push_back(label);
        if (positioned.empty()) continue;
        const std::vector<std::string> texts = reaching_texts(w, positioned);
        for (const auto& [label, bore] : it->second.bores) {
            const auto s = staged[w].find(label);
            if (s == staged[w].end() || bore.has_trajectory()) continue;
            const std::uint64_t tops = s->second.tops.size(), contacts = s->second.contacts.size();
            if (tops + contacts == 0) continue;
            notes.push_back(fmt::format(
                "load_well_tops: '{}': {} of well '{}' land{} on {}, which has no trajectory, while its bore{} {} {} "
                "one{}",
                shown, picks_text(tops, contacts), it->first, tops + contacts == 1 ? "s" : "",
                label.empty() ? std::string("its main bore") : fmt::format("its bore '{}'", label),
                positioned.size() == 1 ? "" : "s", told_names(positioned, "bores"),
                verb(positioned.size(), "has", "have"),
                texts.empty() ? std::string()
                              : fmt::format(" (a pick reaches a bore when its well text names it, as {} {})",
                                            told_names(texts, "bores"), verb(texts.size(), "does", "do"))));
        }
    }
    if (const std::uint64_t n = held_tops + held_contacts; n > 0)
        notes.push_back(fmt::format(
            "load_well_tops: '{}': {} {} already held by {} bore{} (the same name, MD and kind) and {} not added again",
            shown, picks_text(held_tops, held_contacts), verb(n, "is", "are"), verb(n, "its", "their"),
            n == 1 ? "" : "s", verb(n, "was", "were")));
    if (const std::uint64_t n = clash_tops + clash_contacts; n > 0) {
        std::string shown_clashes;
        for (std::size_t k = 0; k < std::min(clashes.size(), kToldClashes); ++k) {
            const Clash& c = clashes[k];
            shown_clashes += fmt::format(
                "{}well '{}' {}, {} '{}' {} -> {}", k ? "; " : "", c.well,
                c.bore.empty() ? std::string("main bore") : fmt::format("bore '{}'", c.bore),
                c.contact ? "contact" : "top", c.name, num(c.held), num(c.file));
        }
        if (clashes.size() > kToldClashes) shown_clashes += fmt::format(" and {} more", clashes.size() - kToldClashes);
        notes.push_back(fmt::format(
            "load_well_tops: '{}': {} {} a name {} bore{} already {} at another MD and {} not added: {} (held MD -> "
            "file MD; pass replace=True to move the held picks to the file's MDs)",
            shown, picks_text(clash_tops, clash_contacts), verb(n, "has", "have"), verb(n, "its", "their"),
            n == 1 ? "" : "s", verb(n, "holds", "hold"), verb(n, "was", "were"), shown_clashes));
    }

    for (Commit& c : commits) {
        if (c.tops) c.bore->tops.swap(*c.tops);
        if (c.contacts) c.bore->contacts.swap(*c.contacts);
    }
    for (Reorder& r : reorders) {
        r.bore->tops.swap(r.tops);
        r.bore->strat_order.swap(r.column);
    }
    if (new_column) strat_order = std::move(column);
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
