// The project's stratigraphic column: inferred from every top its bores hold
// whenever an operation changes them, and handed to every bore.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "expected_macros.hpp"
#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "manager/geodata.hpp"
#include "manager/loaders.hpp"

namespace vz {

namespace {

/// How many disagreeing pairs a warning lists before it counts the rest.
constexpr std::size_t kToldPairs = 5;

/// A bore as the warnings name it: its well, a space and its label; the
/// well alone for a main bore.
std::string bore_text(const wells::BorePicks& b) {
    return b.bore.empty() ? std::string(b.well) : fmt::format("{} {}", b.well, b.bore);
}

}  // namespace

// Lists the bores that hold tops, in the order the wells and their bores iterate. An operation can
// pass staged tops to infer a column before storing them: a staged list stands in for the bore's
// own, and the project is left as it is.
std::vector<wells::BorePicks> GeoData::column_bores(std::span<const StagedTops> staged,
                                                    std::span<const std::string> fresh) const {
    std::unordered_map<const Sidetrack*, const std::vector<DepthPick>*> instead;
    // Bores are matched by address, so `s.bore` must point at a bore inside `wells`; a copy of one
    // would never be found. When a bore is staged twice, the later list wins.
    for (const auto& s : staged) instead[s.bore] = s.tops;
    const std::unordered_set<std::string_view> fresh_wells(fresh.begin(), fresh.end());
    std::vector<wells::BorePicks> bores;
    for (const auto& [id, well] : wells)
        for (const auto& [label, bore] : well.bores) {
            const auto it = instead.find(&bore);
            const std::vector<DepthPick>& tops = it == instead.end() ? bore.tops : *it->second;
            // A bore whose staged list is empty drops out even if its stored tops are not.
            // Freshness goes by well, so every bore of a fresh well is marked.
            if (!tops.empty()) bores.push_back({id, label, tops, fresh_wells.contains(id)});
        }
    return bores;
}

// Builds the order in which ties are settled, turns the hints into names the bores hold, and
// leaves the ordering itself to `wells::infer_strat_order`. Nothing in the project changes.
Result<wells::StratColumn> GeoData::infer_column(std::span<const wells::BorePicks> bores,
                                                 std::span<const std::string> newcomers, bool strict_hints) const {
    // Ties go to the column as it stands, then to the operation's names.
    std::vector<std::string> precedence = strat_order;
    precedence.insert(precedence.end(), newcomers.begin(), newcomers.end());

    std::vector<StratHint> resolved;
    if (!strat_hints.empty()) {
        // The names a hint may designate: every name held, once whatever its
        // letter case, in the order ties go.
        std::unordered_set<std::string> held;
        for (const auto& b : bores)
            for (const auto& p : b.picks) held.insert(ascii_lower(p.name));
        std::vector<std::string> candidates;
        std::unordered_set<std::string> listed;
        const auto add = [&](const std::string& name) {
            std::string key = ascii_lower(name);
            // With precedence "Top A", "Top B" and picks "top b", "Top C", the candidates are "Top
            // B", "Top C": no bore holds "Top A", and the column's spelling of "Top B" comes
            // before the pick's. The key is moved only after the lookup that still needs it.
            if (held.contains(key) && listed.insert(std::move(key)).second) candidates.push_back(name);
        };
        for (const auto& name : precedence) add(name);
        for (const auto& b : bores)
            for (const auto& p : b.picks) add(p.name);
        for (const auto& hint : strat_hints) {
            auto above = StratHint::resolve_name(hint.above, candidates);
            // When `above` fails, `below` just copies that failure, so the second name is not
            // looked up and the error reported is the first one met.
            auto below = above ? StratHint::resolve_name(hint.below, candidates) : above;
            if (above && below) {
                resolved.push_back({std::move(*above), std::move(*below)});
                continue;
            }
            // Without strict hints, one that does not resolve is dropped and the others still
            // count.
            if (strict_hints) return fail(std::move(above ? below.error() : above.error()));
        }
    }
    return wells::infer_strat_order(bores, resolved, precedence);
}

void GeoData::set_column(std::vector<std::string> column) {
    // Every bore's copy of the column and its tops in that order are made
    // first, then swapped in: running out of memory half-way changes nothing.
    struct Sorted {
        Sidetrack* bore;
        std::vector<std::string> column;
        std::vector<DepthPick> tops;
    };
    std::vector<Sorted> sorted;
    for (auto w = wells.begin(); w != wells.end(); ++w)
        for (auto b = w.value().bores.begin(); b != w.value().bores.end(); ++b) {
            sorted.push_back({&b.value(), column, b->second.tops});
            sort_picks(sorted.back().tops, column);
        }
    // Swapping vectors allocates nothing, so no step from here on can run out of memory. The
    // pointers hold because `wells` gains and loses nothing in between.
    for (auto& s : sorted) {
        s.bore->strat_order.swap(s.column);
        s.bore->tops.swap(s.tops);
    }
    strat_order = std::move(column);
}

// Takes a column given outright instead of inferred. It may name tops no bore holds, but must name
// every top held, letter case aside, and no name twice: "Top A" with "top a" is refused. Both
// checks come before any change.
Result<void> GeoData::give_column(std::vector<std::string> column) try {
    std::unordered_set<std::string> named;
    for (const auto& name : column)
        if (!named.insert(ascii_lower(name)).second)
            return fail(Error::parse(fmt::format("strat_order: the column names '{}' twice", name)));
    std::vector<std::string> lacking;
    std::unordered_set<std::string> told;
    for (const auto& [id, well] : wells)
        for (const auto& [label, bore] : well.bores)
            for (const auto& top : bore.tops) {
                std::string key = ascii_lower(top.name);
                // Each missing name is listed once, in the spelling met first.
                if (!named.contains(key) && told.insert(std::move(key)).second) lacking.push_back(top.name);
            }
    if (!lacking.empty())
        return fail(Error::parse(fmt::format("strat_order: the column lacks tops the project holds: {}",
                                             loaders::told_names(lacking, "tops"))));
    set_column(std::move(column));
    return {};
} catch (const std::bad_alloc&) {
    return fail(memory_error("strat_order"));
}

Result<void> GeoData::refresh_strat_order(std::span<const std::string> fresh, std::string_view where,
                                          std::vector<std::string>* warnings) try {
    const std::vector<wells::BorePicks> bores = column_bores({}, fresh);
    // Hints are not strict here: one whose top has left the project must not fail the operation
    // that called for the refresh.
    VZ_ASSIGN_OR_RETURN(wells::StratColumn column, infer_column(bores, {}, false));
    // The note needs the same `bores` the inference had, since disagreements refer to bores by
    // their index in it.
    if (warnings)
        if (auto note = strat_note(where, column, bores)) warnings->push_back(escape_control(std::move(*note)));
    set_column(std::move(column.order));
    return {};
} catch (const std::bad_alloc&) {
    return fail(memory_error(fmt::format("{}: the stratigraphic column", where)));
}

// Only disagreements marked fresh are told; with none there is no note.
std::optional<std::string> GeoData::strat_note(std::string_view where, const wells::StratColumn& column,
                                               std::span<const wells::BorePicks> bores) {
    std::vector<const wells::StratDisagreement*> told;
    for (const auto& d : column.disagreements)
        if (d.fresh) told.push_back(&d);
    if (told.empty()) return std::nullopt;
    const auto side = [&](std::uint64_t count, const std::vector<std::size_t>& listed) {
        std::vector<std::string> names;
        for (std::size_t b : listed) names.push_back(bore_text(bores[b]));
        std::string text = loaders::told_names(names, "bores");
        // `count` can exceed the bores listed: 9 with 6 listed adds " and 3 more". The test also
        // keeps the unsigned subtraction from wrapping.
        if (count > listed.size()) text += fmt::format(" and {} more", count - listed.size());
        return text;
    };
    std::string pairs;
    for (std::size_t k = 0; k < std::min(told.size(), kToldPairs); ++k) {
        const auto& d = *told[k];
        std::string why;
        // The hint is tested first, so a tie that a hint settles is not put down to the earlier
        // order. A plain majority gets no reason.
        if (d.hinted)
            why = "; a hint decides it";
        else if (d.with_column == d.against)
            why = "; as many each way: the earlier order holds";
        // Two bores against one reads: 'A' above 'B' (2 bores: 'W1', 'W2 ST1'; 1 the other way:
        // 'W3').
        pairs += fmt::format("{}'{}' above '{}' ({} bore{}: {}; {} the other way: {}{})", k ? "; " : "", d.above,
                             d.below, d.with_column, d.with_column == 1 ? "" : "s", side(d.with_column, d.with_bores),
                             d.against, side(d.against, d.against_bores), why);
    }
    // Seven pairs list five, then "; and 2 more pairs"; the opening count still says 7.
    if (told.size() > kToldPairs) pairs += fmt::format("; and {} more pairs", told.size() - kToldPairs);
    return fmt::format("{}: bores disagree on the order of {} pair{} of tops; the column takes the order most bores "
                       "hold, or a hint's: {}",
                       where, told.size(), told.size() == 1 ? "" : "s", pairs);
}

}  // namespace vz
