/// Zones of a bore, derived from its tops on every request, and per-zone
/// statistics of one curve.

#include <limits>

#include "core/well.hpp"
#include "foundation/format.hpp"

namespace vz {

namespace {

/// The base of the deepest zone: the md of the last station of the active
/// trajectory; on a bore without one (a sidetrack whose survey was not
/// loaded), the deepest md its logs reach, so that its zones still hold
/// their samples by MD; NaN when it has neither.
double end_md(const Sidetrack& bore) {
    if (const Trajectory* t = bore.active_trajectory()) return t->last_md();
    double end = std::numeric_limits<double>::quiet_NaN();
    for (const Log& log : bore.logs) {
        if (log.md.empty()) continue;
        // A NaN depth is passed over; the first number replaces NaN.
        const double last = log.md.back();
        if (last == last && !(last <= end)) end = last;
    }
    return end;
}

/// The zone of top i: its base is the next top in md order, or `end`.
Zone zone_at(const Sidetrack& bore, std::size_t i, double end) {
    const bool deepest = i + 1 == bore.tops.size();
    return Zone{bore.tops[i].name, std::span<const Log>(bore.logs), bore.tops[i].md, deepest ? end : bore.tops[i + 1].md,
                deepest};
}

}  // namespace

std::optional<LogView> Zone::log(std::string_view mnemonic) const {
    for (const Log& l : logs)
        if (iequals_ascii(l.mnemonic, mnemonic)) return Log::clip(l, top_md, base_md);
    return std::nullopt;
}

std::vector<Zone> Sidetrack::zones() const {
    const double end = end_md(*this);
    std::vector<Zone> out;
    out.reserve(tops.size());
    for (std::size_t i = 0; i < tops.size(); ++i) out.push_back(zone_at(*this, i, end));
    return out;
}

std::optional<Zone> Sidetrack::zone_of_top(std::string_view name) const {
    for (std::size_t i = 0; i < tops.size(); ++i)
        if (iequals_ascii(tops[i].name, name)) return zone_at(*this, i, end_md(*this));
    return std::nullopt;
}

std::vector<std::pair<std::string, Stats>> Sidetrack::zone_stats(std::string_view mnemonic) const {
    std::vector<std::pair<std::string, Stats>> out;
    for (Zone& z : zones()) {
        if (auto view = z.log(mnemonic)) out.emplace_back(std::move(z.name), view->stats());
    }
    return out;
}

}  // namespace vz
