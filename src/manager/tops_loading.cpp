// Formation tops and fluid contacts from files: tops files read into one
// list of picks, picks routed to wells and bores, and placed on the bores of
// the project (`GeoData::load_well_tops`, and the tops CSV files of a well
// folder).

#include "manager/tops_loading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algorithms/wells.hpp"
#include "expected_macros.hpp"
#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/csv.hpp"
#include "io/petrel_tops.hpp"
#include "io/text.hpp"
#include "manager/geodata.hpp"
#include "manager/loaders.hpp"

namespace vz {

namespace fs = std::filesystem;

using loaders::told_names;

// ---- reading and routing -------------------------------------------------------

namespace loaders {

namespace {

/// How many picks a warning shows before it counts the rest.
constexpr std::size_t kToldPicks = 5;

/// True when the file's first line names the columns of a tops CSV file.
bool csv_header(std::string_view bytes) {
    std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
    for (const char sep : {',', ';'}) {
        bool name = false, md = false;
        for (std::size_t start = 0; start <= line.size();) {
            std::size_t end = line.find(sep, start);
            if (end == std::string_view::npos) end = line.size();
            std::string field = ascii_lower(trim_unicode(line.substr(start, end - start)));
            if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
                field = field.substr(1, field.size() - 2);
            name = name || field == "name";
            md = md || field == "md";
            start = end + 1;
        }
        if (name && md) return true;
    }
    return false;
}

/// Keeps a pick unless its name or well is blank or its depth is no finite
/// number; such a pick is counted, the first few shown.
void keep_pick(TopsFile& file, TopsRow row) {
    if (row.name.empty() || (file.names_wells && row.well.empty()) || !std::isfinite(row.md)) {
        if (file.blank_shown.size() < kToldPicks) file.blank_shown.push_back({row.well, row.name, row.md});
        ++file.blank;
        return;
    }
    file.rows.push_back(std::move(row));
}

}  // namespace

Result<TopsFile> read_tops_file(const fs::path& path) {
    // The first line decides; a file that cannot be read is the reader's to
    // tell.
    const auto bytes = text::read_text_file(path, "tops file");
    if (bytes && csv_header(*bytes)) return read_tops_csv(path);
    VZ_ASSIGN_OR_RETURN(auto rows, petrel_tops::read_file(path));
    TopsFile out;
    out.petrel = true;
    for (auto& r : rows) {
        const bool top = iequals_ascii(r.kind, "Horizon"), contact = iequals_ascii(r.kind, "Other");
        if (!top && !contact) continue;
        keep_pick(out, {std::string(trim_unicode(r.well)), "", std::string(trim_unicode(r.surface)), contact, r.md});
    }
    return out;
}

Result<TopsFile> read_tops_csv(const fs::path& path) {
    VZ_ASSIGN_OR_RETURN(tops_csv::Table table, tops_csv::read_picks(path));
    return tops_from_table(std::move(table));
}

TopsFile tops_from_table(tops_csv::Table table) {
    TopsFile out;
    out.names_wells = table.has_well;
    for (auto& p : table.picks) {
        const std::string kind = ascii_lower(trim_unicode(p.kind));
        const bool top = kind.empty() || kind == "top" || kind == "horizon";
        const bool contact = kind == "contact" || kind == "other";
        if (!top && !contact) {
            std::string written(trim_unicode(p.kind));
            if (std::none_of(out.other_kind_names.begin(), out.other_kind_names.end(),
                             [&](const std::string& k) { return iequals_ascii(k, written); }))
                out.other_kind_names.push_back(std::move(written));
            ++out.other_kinds;
            continue;
        }
        keep_pick(out, {std::string(trim_unicode(p.well)), std::string(trim_unicode(p.bore)),
                        std::string(trim_unicode(p.name)), contact, p.md});
    }
    return out;
}

std::vector<std::string> left_out_notes(std::string_view where, const TopsFile& file) {
    std::vector<std::string> notes;
    const auto was = [](std::uint64_t n) { return n == 1 ? "was" : "were"; };
    if (file.blank > 0) {
        std::string shown;
        for (std::size_t k = 0; k < file.blank_shown.size(); ++k) {
            const auto& r = file.blank_shown[k];
            shown += fmt::format("{}well '{}', name '{}', MD {}", k ? "; " : "", r.well, r.name, num(r.md));
        }
        if (file.blank > file.blank_shown.size())
            shown += fmt::format(" and {} more", file.blank - file.blank_shown.size());
        notes.push_back(fmt::format("{}: {} pick{} with a blank name or well, or an MD that is no finite number, {} "
                                    "left out: {}",
                                    where, file.blank, file.blank == 1 ? "" : "s", was(file.blank), shown));
    }
    if (file.other_kinds > 0)
        notes.push_back(fmt::format("{}: {} pick{} of kind {} {} left out (a pick's kind is top or contact)", where,
                                    file.other_kinds, file.other_kinds == 1 ? "" : "s",
                                    told_names(file.other_kind_names, "kinds"), was(file.other_kinds)));
    return notes;
}

TopsRouter::TopsRouter(std::span<const std::string> well_ids) : ids_(well_ids.begin(), well_ids.end()) {
    by_key_.reserve(ids_.size());
    for (std::size_t k = 0; k < ids_.size(); ++k) by_key_.try_emplace(name_key(ids_[k]), k);
}

std::optional<PickTarget> TopsRouter::route(std::string_view well_text, std::string_view bore_cell) const {
    // The text's key itself, else its prefixes ending before a '_', longest
    // first: a lookup per '_' of the text, however many wells there are.
    const std::string key = name_key(well_text);
    std::optional<std::size_t> well;
    for (std::size_t end = key.size();;) {
        if (const auto it = by_key_.find(key.substr(0, end)); it != by_key_.end()) {
            well = it->second;
            break;
        }
        if (end == 0 || (end = key.rfind('_', end - 1)) == std::string::npos) break;
    }
    if (!well) return std::nullopt;
    const std::string_view cell = trim_unicode(bore_cell);
    return PickTarget{*well, cell.empty() ? tops_bore_label(ids_[*well], well_text) : std::string(cell)};
}

std::optional<std::string> named_bore(const Well& well, std::string_view text) {
    if (text.empty() || well.bores.find(std::string(text)) != well.bores.end()) return std::string(text);
    for (const auto& [label, bore] : well.bores)
        if (iequals_ascii(label, text)) return label;
    // "NF-3 main" names the main bore of a well whose main bore's files are
    // named after the well alone.
    if (iequals_ascii(text, "main")) return std::string();
    return std::nullopt;
}

}  // namespace loaders

// ---- placing picks on bores -------------------------------------------------------

namespace {

/// How many picks a warning shows before it counts the rest.
constexpr std::size_t kToldPicks = 5;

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

/// "main bore" or "bore 'st1'".
std::string bore_words(std::string_view label) {
    return label.empty() ? std::string("main bore") : fmt::format("bore '{}'", label);
}

/// True for the path a well load gives a bore that no survey places: two
/// stations straight down from the bore's head over the depths its logs
/// span (a survey saying exactly that says no more than the assumption).
bool assumed_vertical(const Sidetrack& bore) {
    const Trajectory* t = bore.active_trajectory();
    if (t == nullptr || t->stations().size() != 2) return false;
    const auto span = loaders::logs_md_range(bore.logs);
    if (!span || span->first != t->first_md() || span->second != t->last_md()) return false;
    return std::all_of(t->stations().begin(), t->stations().end(), [&](const Station& s) {
        return s.x == bore.head[0] && s.y == bore.head[1] && s.z == s.md - bore.kb && s.tangent &&
               s.tangent->north == 0.0 && s.tangent->east == 0.0 && s.tangent->down == 1.0;
    });
}

/// Picks of one kind the file shows for a warning, counted past the first
/// few: "well 'W' main bore, top 'A' MD 100{extra}; ...".
struct ShownPicks {
    std::uint64_t tops = 0;
    std::uint64_t contacts = 0;
    std::string shown;
    std::size_t listed = 0;

    void add(std::string_view well, std::string_view label, const DepthPick& pick, bool contact,
             std::string_view extra = {}) {
        ++(contact ? contacts : tops);
        if (listed == kToldPicks) return;
        shown += fmt::format("{}well '{}' {}, {} '{}' MD {}{}", listed ? "; " : "", well, bore_words(label),
                             contact ? "contact" : "top", pick.name, num(pick.md), extra);
        ++listed;
    }
    std::uint64_t count() const { return tops + contacts; }
    std::string text() const {
        return count() > listed ? fmt::format("{} and {} more", shown, count() - listed) : shown;
    }
};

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

/// Merges `added` (a file's picks of one kind for one bore, in file order,
/// one per name) into `stored` (the bore's list), pick by pick. Names match
/// ignoring ASCII letter case. A pick whose name the list does not hold is
/// added. A pick the list holds at the same md bits (so a pick without a
/// depth is held once too) is held and not added. A pick whose name the
/// list holds at another md is, with `replace`, moved there under the held
/// spelling: every pick of that name is dropped for it (a list holding one
/// name twice keeps one); without, it clashes and is not added. Picks are
/// looked up by name in a hash map, so a large file stays cheap.
Merged merge_picks(const std::vector<DepthPick>& stored, const std::vector<DepthPick>& added, bool replace) {
    Merged out;
    out.picks = stored;
    out.picks.reserve(stored.size() + added.size());
    std::vector<char> live(stored.size(), 1);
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
        DepthPick moved{same.empty() ? pick.name : out.picks[same.front()].name, pick.md};
        for (std::size_t i : same) live[i] = 0;
        same.assign(1, out.picks.size());
        out.picks.push_back(std::move(moved));
        live.push_back(1);
        ++out.changed;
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

/// One spelling per name whatever its letter case: the spelling a project
/// holds, or the first a load brings.
class Spellings {
public:
    /// Learns `name` unless a spelling of it is known; returns the spelling.
    const std::string& take(const std::string& name) {
        return spelling_.try_emplace(ascii_lower(name), name).first->second;
    }

private:
    std::unordered_map<std::string, std::string> spelling_;
};

}  // namespace

Result<std::uint64_t> GeoData::place_picks(std::vector<RoutedPick> picks, const PickPlacing& how,
                                           std::vector<std::string>& notes) {
    // A name held in another letter case is that top (or contact): the pick
    // takes the held spelling, the column's first.
    Spellings top_names, contact_names;
    for (const auto& name : strat_order) top_names.take(name);
    for (const auto& [id, well] : wells)
        for (const auto& [label, bore] : well.bores) {
            for (const auto& t : bore.tops) top_names.take(t.name);
            for (const auto& c : bore.contacts) contact_names.take(c.name);
        }

    std::vector<std::string> ids;
    ids.reserve(wells.size());
    for (const auto& [id, well] : wells) ids.push_back(id);
    const loaders::TopsRouter router(ids);
    // The well texts that reach the given bores of well `w`, as a warning's
    // hint shows them: each bore's text is checked by routing it, so the
    // hint never names a text that would land elsewhere.
    const auto reaching_texts = [&](std::size_t w, const std::vector<std::string>& labels) {
        const std::string& id = ids[w];
        std::vector<std::string> texts;
        for (const auto& label : labels) {
            std::string text = label.empty() ? id : fmt::format("{} {}", id, label);
            const auto r = router.route(text);
            if (!r || r->well != w) continue;
            const auto bore = loaders::named_bore(wells.nth(w)->second, r->bore);
            if (bore && *bore == label) texts.push_back(std::move(text));
        }
        return texts;
    };

    // Every pick staged on the bore its texts name, in file order, one pick
    // of a name per bore and kind: a pick naming a bore its well lacks is
    // left out, as is a later pick of a name (told where its depth differs)
    // and a pick beyond its bore's trajectory.
    struct Staged {
        std::vector<DepthPick> tops;
        std::vector<DepthPick> contacts;
        std::unordered_map<std::string, double> first_md[2];  // by folded name: tops, contacts
    };
    std::vector<std::unordered_map<std::string, Staged>> staged(wells.size());
    std::uint64_t unknown_bore_tops = 0, unknown_bore_contacts = 0;
    std::vector<std::string> unknown_bores;
    std::unordered_set<std::string> seen_unknown_bores;
    std::vector<std::size_t> wells_lacking;  // the wells of `unknown_bores`, each once
    ShownPicks repeated, beyond;
    std::vector<std::string> newcomers;  // the load's top names, each once, in file order
    std::unordered_set<std::string> seen_newcomers;
    for (auto& routed : picks) {
        Well& well = wells.nth(routed.well).value();
        const std::string& id = ids[routed.well];
        DepthPick& pick = routed.pick;
        pick.name = (routed.contact ? contact_names : top_names).take(pick.name);
        const auto label = loaders::named_bore(well, routed.bore);
        if (!label) {
            ++(routed.contact ? unknown_bore_contacts : unknown_bore_tops);
            std::string text = routed.text.empty() ? fmt::format("{} {}", id, routed.bore) : routed.text;
            if (seen_unknown_bores.insert(text).second) unknown_bores.push_back(std::move(text));
            if (std::find(wells_lacking.begin(), wells_lacking.end(), routed.well) == wells_lacking.end())
                wells_lacking.push_back(routed.well);
            continue;
        }
        Staged& to = staged[routed.well][*label];
        auto [first, fresh] = to.first_md[routed.contact].try_emplace(ascii_lower(pick.name), pick.md);
        if (!fresh) {
            if (total_order_key(first->second) != total_order_key(pick.md))
                repeated.add(id, *label, pick, routed.contact, fmt::format(" ({} taken)", num(first->second)));
            continue;
        }
        const Sidetrack* bore = well.sidetrack(*label);
        const Trajectory* path = bore ? bore->active_trajectory() : nullptr;
        if (path && (pick.md < path->first_md() || pick.md > path->last_md())) {
            beyond.add(id, *label, pick, routed.contact,
                       fmt::format(" (trajectory {}..{}{})", num(path->first_md()), num(path->last_md()),
                                   assumed_vertical(*bore) ? ", assumed vertical" : ""));
            continue;
        }
        if (!routed.contact && seen_newcomers.insert(ascii_lower(pick.name)).second) newcomers.push_back(pick.name);
        (routed.contact ? to.contacts : to.tops).push_back(std::move(pick));
    }

    // Every bore's new tops and contacts are merged aside; the project
    // changes only once all of them and the column exist, by swaps that
    // cannot fail, so a failure (memory, a hint) leaves every well as it was.
    for (std::size_t w = 0; w < staged.size(); ++w)
        if (staged[w].contains("")) wells.nth(w).value().sidetrack_entry("");  // a damaged well regains its main bore
    struct Commit {
        Sidetrack* bore;
        std::optional<std::vector<DepthPick>> tops;
        std::optional<std::vector<DepthPick>> contacts;
    };
    std::vector<Commit> commits;  // in bore order
    std::vector<std::string> fresh;  // the wells whose tops change
    std::uint64_t count = 0, contacts_changed = 0;
    std::uint64_t held_tops = 0, held_contacts = 0;
    std::vector<Clash> clashes;
    std::uint64_t clash_tops = 0, clash_contacts = 0;
    ShownPicks kept;  // held tops a revision does not name
    for (std::size_t w = 0; w < wells.size(); ++w) {
        const std::string& id = ids[w];
        Well& well = wells.nth(w).value();
        bool tops_changed = false;
        for (auto b = well.bores.begin(); b != well.bores.end(); ++b) {
            const auto s = staged[w].find(b->first);
            if (s == staged[w].end()) continue;
            Sidetrack& bore = b.value();
            Commit c{&bore, std::nullopt, std::nullopt};
            const auto take = [&](const std::vector<DepthPick>& stored, const std::vector<DepthPick>& added,
                                  bool contact, std::uint64_t& changed, std::uint64_t& held, std::uint64_t& clashed,
                                  std::optional<std::vector<DepthPick>>& into) {
                if (added.empty()) return;
                Merged m = merge_picks(stored, added, how.replace);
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
            // A revision names the tops of a bore it has picks for; a held
            // top it leaves out is kept, and told.
            if (how.replace && !s->second.first_md[0].empty())
                for (const auto& t : bore.tops)
                    if (!s->second.first_md[0].contains(ascii_lower(t.name))) kept.add(id, b->first, t, false);
            tops_changed = tops_changed || c.tops.has_value();
            if (c.tops || c.contacts) commits.push_back(std::move(c));
        }
        if (tops_changed) fresh.push_back(id);
    }

    // The column follows the tops the project holds once the load is in; a
    // load that changes no top leaves it as it is.
    std::optional<wells::StratColumn> column;
    std::vector<wells::BorePicks> column_of;
    if (count > 0) {
        std::vector<StagedTops> instead;
        for (const auto& c : commits)
            if (c.tops) instead.push_back({c.bore, &*c.tops});
        column_of = column_bores(instead, fresh);
        VZ_ASSIGN_OR_RETURN(column, infer_column(column_of, newcomers, how.strict_hints));
    }

    // What the caller is told, every count of picks written by
    // `picks_text`.
    const std::string& where = how.where;
    if (const std::uint64_t n = unknown_bore_tops + unknown_bore_contacts; n > 0) {
        std::vector<std::string> existing;
        for (std::size_t w : wells_lacking) {
            std::vector<std::string> labels;
            for (const auto& [label, bore] : wells.nth(w)->second.bores) labels.push_back(label);
            for (auto& t : reaching_texts(w, labels)) existing.push_back(std::move(t));
        }
        std::vector<std::string> lacking;
        for (std::size_t w : wells_lacking) lacking.push_back(ids[w]);
        notes.push_back(fmt::format(
            "{}: {} {} a bore its well lacks and {} not stored: {} (of well{} {}; a pick reaches a bore when its "
            "well text names it, as {} {})",
            where, picks_text(unknown_bore_tops, unknown_bore_contacts), verb(n, "names", "name"),
            verb(n, "was", "were"), told_names(unknown_bores, "well texts"), lacking.size() == 1 ? "" : "s",
            told_names(lacking, "wells"), told_names(existing, "bores"), verb(existing.size(), "does", "do")));
    }
    if (const std::uint64_t n = repeated.count(); n > 0)
        notes.push_back(fmt::format("{}: {} {} a name {} bore already takes from this file at another MD, and the "
                                    "first of each name is taken: {}",
                                    where, picks_text(repeated.tops, repeated.contacts), verb(n, "repeats", "repeat"),
                                    verb(n, "its", "their"), repeated.text()));
    if (const std::uint64_t n = beyond.count(); n > 0)
        notes.push_back(fmt::format("{}: {} {} outside {} bore's trajectory and {} not stored, as add_top refuses "
                                    "{}: {}",
                                    where, picks_text(beyond.tops, beyond.contacts), verb(n, "lies", "lie"),
                                    verb(n, "its", "their"), verb(n, "was", "were"), verb(n, "it", "them"),
                                    beyond.text()));
    for (std::size_t w = 0; w < staged.size(); ++w) {
        const auto it = wells.nth(w);
        std::vector<std::string> positioned;
        bool all_assumed = true;
        for (const auto& [label, bore] : it->second.bores)
            if (bore.has_trajectory()) {
                positioned.push_back(label);
                all_assumed = all_assumed && assumed_vertical(bore);
            }
        if (positioned.empty()) continue;
        for (const auto& [label, bore] : it->second.bores) {
            const auto s = staged[w].find(label);
            if (s == staged[w].end() || bore.has_trajectory()) continue;
            const std::uint64_t tops = s->second.tops.size(), contacts = s->second.contacts.size();
            if (tops + contacts == 0) continue;
            const std::vector<std::string> texts = reaching_texts(w, positioned);
            const std::string others =
                positioned.size() == 1 && positioned.front().empty()
                    ? std::string("its main bore")
                    : fmt::format("its bore{} {}", positioned.size() == 1 ? "" : "s", told_names(positioned, "bores"));
            notes.push_back(fmt::format(
                "{}: {} of well '{}' land{} on {}, which has no trajectory, while {} {} {}{}", where,
                picks_text(tops, contacts), it->first, tops + contacts == 1 ? "s" : "",
                label.empty() ? std::string("its main bore") : fmt::format("its bore '{}'", label), others,
                verb(positioned.size(), "has", "have"),
                all_assumed ? "a path assumed vertical from the well head (no survey)" : "one",
                texts.empty() ? std::string()
                              : fmt::format(" (a pick reaches a bore when its well text names it, as {} {})",
                                            told_names(texts, "bores"), verb(texts.size(), "does", "do"))));
        }
    }
    if (const std::uint64_t n = held_tops + held_contacts; n > 0)
        notes.push_back(fmt::format(
            "{}: {} {} already held by {} bore{} (the same name, MD and kind) and {} not added again", where,
            picks_text(held_tops, held_contacts), verb(n, "is", "are"), verb(n, "its", "their"), n == 1 ? "" : "s",
            verb(n, "was", "were")));
    if (const std::uint64_t n = clash_tops + clash_contacts; n > 0) {
        std::string shown_clashes;
        for (std::size_t k = 0; k < std::min(clashes.size(), kToldPicks); ++k) {
            const Clash& c = clashes[k];
            shown_clashes += fmt::format("{}well '{}' {}, {} '{}' {} -> {}", k ? "; " : "", c.well,
                                         bore_words(c.bore), c.contact ? "contact" : "top", c.name, num(c.held),
                                         num(c.file));
        }
        if (clashes.size() > kToldPicks) shown_clashes += fmt::format(" and {} more", clashes.size() - kToldPicks);
        notes.push_back(fmt::format(
            "{}: {} {} a name {} bore{} already {} at another MD and {} not added: {} (held MD -> file MD; pass "
            "replace=True to move the held picks to the file's MDs)",
            where, picks_text(clash_tops, clash_contacts), verb(n, "has", "have"), verb(n, "its", "their"),
            n == 1 ? "" : "s", verb(n, "holds", "hold"), verb(n, "was", "were"), shown_clashes));
    }
    if (const std::uint64_t n = kept.count(); n > 0)
        notes.push_back(fmt::format("{}: {} held by the bores this file revises {} not in it and {} kept at {} MD "
                                    "(remove_top or delete_well_top removes a top): {}",
                                    where, picks_text(n, 0), verb(n, "is", "are"), verb(n, "was", "were"),
                                    verb(n, "its", "their"), kept.text()));
    if (column)
        if (auto note = strat_note(where, *column, column_of)) notes.push_back(std::move(*note));

    for (Commit& c : commits) {
        if (c.tops) c.bore->tops.swap(*c.tops);
        if (c.contacts) c.bore->contacts.swap(*c.contacts);
    }
    if (column) set_column(std::move(column->order));
    return count;
}

namespace loaders {

Result<void> check_names_wells(const TopsFile& file, std::string_view where) {
    if (file.names_wells) return {};
    return fail(Error::parse(fmt::format(
        "{}: a tops CSV file names each pick's well in a 'well' column (a well folder's tops CSV file of name and "
        "md loads with its well, through load_well)",
        where)));
}

std::vector<RoutedRow> route_rows(TopsFile file, const TopsRouter& router, std::string_view where,
                                  std::vector<std::string>& notes) {
    std::vector<RoutedRow> routed;
    routed.reserve(file.rows.size());
    std::uint64_t unknown_tops = 0, unknown_contacts = 0;
    std::vector<std::string> unknown_wells;
    std::unordered_set<std::string> seen_unknown;
    for (auto& row : file.rows) {
        auto target = router.route(row.well, row.bore);
        if (!target) {
            ++(row.contact ? unknown_contacts : unknown_tops);
            if (seen_unknown.insert(row.well).second) unknown_wells.push_back(row.well);
            continue;
        }
        routed.push_back({std::move(*target), std::move(row)});
    }
    if (const std::uint64_t n = unknown_tops + unknown_contacts; n > 0)
        notes.push_back(fmt::format(
            "{}: {} {} no well of the project and {} not stored: {} (load the wells before their tops)", where,
            picks_text(unknown_tops, unknown_contacts), verb(n, "names", "name"), verb(n, "was", "were"),
            told_names(unknown_wells, "wells")));
    return routed;
}

}  // namespace loaders

Result<std::uint64_t> GeoData::load_well_tops(const fs::path& path, std::vector<std::string>* warnings,
                                              bool replace) try {
    VZ_ASSIGN_OR_RETURN(loaders::TopsFile file, in_file(loaders::read_tops_file(path), "load_well_tops", path));
    const bool petrel_without_picks = file.petrel && file.rows.empty() && file.blank == 0;
    VZ_ASSIGN_OR_RETURN(const std::uint64_t count,
                        load_well_tops(std::move(file), fmt::format("load_well_tops: '{}'", text::display_path(path)),
                                       warnings, replace));
    // A file of another kind (a LAS file) reads as a Petrel file without
    // picks: say so instead of returning 0 silently.
    if (petrel_without_picks && warnings)
        warnings->push_back(escape_control(
            fmt::format("load_well_tops: '{}' holds no Horizon or Other picks", text::display_path(path))));
    return count;
} catch (const std::bad_alloc&) {
    return fail(memory_error(fmt::format("load_well_tops: {}", text::display_path(path))));
}

Result<std::uint64_t> GeoData::load_well_tops(loaders::TopsFile file, std::string_view where,
                                              std::vector<std::string>* warnings, bool replace) try {
    VZ_TRY(loaders::check_names_wells(file, where));
    // Each pick to the stored well its well text names; picks of wells the
    // project does not hold are told, with those wells' texts in the order
    // the file first names them.
    std::vector<std::string> ids;
    ids.reserve(wells.size());
    for (const auto& [id, well] : wells) ids.push_back(id);
    const loaders::TopsRouter router(ids);
    std::vector<std::string> notes = loaders::left_out_notes(where, file);
    std::vector<RoutedPick> routed;
    for (auto& [target, row] : loaders::route_rows(std::move(file), router, where, notes)) {
        std::string text = row.bore.empty() ? row.well : fmt::format("{} {}", row.well, row.bore);
        routed.push_back({target.well, std::move(target.bore), {std::move(row.name), row.md}, row.contact,
                          std::move(text)});
    }
    VZ_ASSIGN_OR_RETURN(const std::uint64_t count,
                        place_picks(std::move(routed), PickPlacing{std::string(where), replace, true}, notes));
    // The notes quote well texts from the file: each is one line of visible
    // characters, as every message is.
    if (warnings)
        for (auto& note : notes) warnings->push_back(escape_control(std::move(note)));
    return count;
} catch (const std::bad_alloc&) {
    return fail(memory_error(std::string(where)));
}

}  // namespace vz
