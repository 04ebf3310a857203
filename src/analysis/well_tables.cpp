#include "analysis/well_tables.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "foundation/format.hpp"

namespace vz::well_tables {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Cell {
    std::string zone;
    std::string bore;
    double gross = kNaN;
    double net = kNaN;
    double logged = kNaN;
    std::vector<double> values;
};

struct Pool {
    std::vector<double> values;
    std::vector<double> weights;
};

/// The thickness a zone's samples stand for: gross, the zone's own; net and
/// logged, the spans of its net samples and of all with a value.
struct Thickness {
    double gross = kNaN;
    double net = kNaN;
    double logged = kNaN;

    /// Net over logged; 0 where no sample is net (NaN without the curve).
    double ntg() const { return net > 0.0 ? net / logged : (net == 0.0 ? 0.0 : kNaN); }
};

std::vector<double> cell_values(const Stats& s, const Thickness& t, std::span<const std::string> names) {
    std::vector<double> out;
    out.reserve(names.size());
    for (const auto& n : names) {
        if (n == "gross")
            out.push_back(t.gross);
        else if (n == "net")
            out.push_back(t.net);
        else if (n == "logged")
            out.push_back(t.logged);
        else if (n == "ntg")
            out.push_back(t.ntg());
        else
            out.push_back(stat_by_name(s, n));
    }
    return out;
}

/// The conditioning curves of one bore, looked up once.
struct Conditioning {
    const NetConditioning& spec;
    std::optional<LogView> phi;
    std::optional<LogView> sw;
    std::optional<LogView> vsh;

    Conditioning(const NetConditioning& s, const Sidetrack& bore) : spec(s) {
        phi = bore.log(s.phi);
        sw = bore.log(s.sw);
        if (s.vsh) vsh = bore.log(*s.vsh);
    }

    std::vector<std::uint8_t> flags(std::span<const double> mds) const {
        const std::vector<double> p = phi ? Log::resample(*phi, mds) : std::vector<double>(mds.size(), kNaN);
        const std::vector<double> w = sw ? Log::resample(*sw, mds) : std::vector<double>(mds.size(), kNaN);
        std::optional<std::vector<double>> v;
        if (vsh) v = Log::resample(*vsh, mds);
        return interpret::net_flags(p, w, v ? std::optional<std::span<const double>>(*v) : std::nullopt,
                                    spec.cutoffs);
    }
};

}  // namespace

double stat_by_name(const Stats& s, std::string_view name) {
    if (name == "mean") return s.mean;
    if (name == "sum") return s.sum;
    if (name == "count" || name == "samples") return static_cast<double>(s.count);
    if (name == "min") return s.min;
    if (name == "max") return s.max;
    if (name == "std") return s.std;
    if (name == "p10") return s.p10;
    if (name == "p50") return s.p50;
    if (name == "p90") return s.p90;
    return kNaN;
}

std::vector<std::string> order_by_column(std::span<const std::string> zones, std::span<const std::string> column) {
    std::unordered_map<std::string, std::size_t> rank;
    for (std::size_t k = 0; k < column.size(); ++k) rank.try_emplace(ascii_lower(column[k]), k);
    std::vector<std::pair<std::size_t, std::string>> ranked;
    ranked.reserve(zones.size());
    for (const auto& z : zones) {
        const auto it = rank.find(ascii_lower(z));
        ranked.emplace_back(it == rank.end() ? column.size() : it->second, z);
    }
    std::ranges::stable_sort(ranked, {}, &std::pair<std::size_t, std::string>::first);
    std::vector<std::string> out;
    out.reserve(ranked.size());
    for (auto& [r, z] : ranked) out.push_back(std::move(z));
    return out;
}

void order_table_by_column(ZoneTable& table, std::span<const std::string> column) {
    // A zone the column names is spelled as the column spells it.
    std::unordered_map<std::string, const std::string*> spelling;
    for (const auto& name : column) spelling.try_emplace(ascii_lower(name), &name);
    const auto respell = [&](std::vector<std::string>& zones) {
        for (auto& z : zones)
            if (const auto it = spelling.find(ascii_lower(z)); it != spelling.end()) z = *it->second;
    };
    respell(table.zone);
    if (table.zone_order) {
        respell(*table.zone_order);
        table.zone_order = order_by_column(*table.zone_order, column);
        return;
    }
    // Aggregate rows come in one contiguous block per zone.
    std::vector<std::string> zones;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // [begin, end) per zone, in that order
    for (std::size_t r = 0; r < table.zone.size(); ++r) {
        if (r == 0 || table.zone[r] != table.zone[r - 1]) {
            zones.push_back(table.zone[r]);
            blocks.emplace_back(r, r);
        }
        blocks.back().second = r + 1;
    }
    const std::vector<std::string> ordered = order_by_column(zones, column);
    std::vector<std::size_t> rows;
    rows.reserve(table.zone.size());
    std::vector<bool> used(blocks.size(), false);
    for (const auto& z : ordered)
        for (std::size_t b = 0; b < blocks.size(); ++b)
            if (!used[b] && zones[b] == z) {
                used[b] = true;
                for (std::size_t r = blocks[b].first; r < blocks[b].second; ++r) rows.push_back(r);
                break;
            }
    const auto permute = [&](auto& values) {
        std::remove_reference_t<decltype(values)> out;
        out.reserve(values.size());
        for (std::size_t r : rows) out.push_back(std::move(values[r]));
        values = std::move(out);
    };
    permute(table.zone);
    permute(table.bore);
    for (auto& column_values : table.stats) permute(column_values);
}

std::vector<double> thickness_weights(std::span<const double> md) {
    const std::size_t n = md.size();
    if (n < 2) return std::vector<double>(n, kNaN);
    std::vector<double> w(n);
    w[0] = md[1] - md[0];
    w[n - 1] = md[n - 1] - md[n - 2];
    for (std::size_t k = 1; k + 1 < n; ++k) w[k] = (md[k + 1] - md[k - 1]) * 0.5;
    return w;
}

ZoneSamples zone_samples(std::span<const double> md, double top, double base, bool deepest) {
    const std::size_t n = md.size();
    const auto at = [&](double x) { return static_cast<std::size_t>(std::lower_bound(md.begin(), md.end(), x) - md.begin()); };
    const std::size_t first = at(top);
    std::size_t end = std::max(first, at(base));
    // The bore's deepest sample lies at the base of its deepest zone.
    if (deepest && end < n && md[end] == base) ++end;
    if (end > first) return {first, zone_weights(md, first, end - first, top, base)};
    // A zone of some thickness between two samples: the spans of the sample
    // above it and of the one below, half-way to their neighbours, reach
    // into it. A zone beyond the curve's ends holds none.
    if (!(base > top) || first == 0 || first == n) return {first, {}};
    const auto span_of = [&](std::size_t k) {
        const double upper = k == 0 ? -std::numeric_limits<double>::infinity() : (md[k - 1] + md[k]) * 0.5;
        const double lower = k + 1 == n ? std::numeric_limits<double>::infinity() : (md[k] + md[k + 1]) * 0.5;
        return std::max(std::min(lower, base) - std::max(upper, top), 0.0);
    };
    ZoneSamples out{first - 1, {span_of(first - 1), span_of(first)}};
    // Samples whose span does not reach the zone are none of its.
    while (!out.spans.empty() && out.spans.back() == 0.0) out.spans.pop_back();
    while (!out.spans.empty() && out.spans.front() == 0.0) {
        out.spans.erase(out.spans.begin());
        ++out.first;
    }
    return out;
}

std::vector<double> zone_weights(std::span<const double> curve_md, std::size_t first, std::size_t count,
                                 double top, double base) {
    const std::size_t n = curve_md.size();
    first = std::min(first, n);
    count = std::min(count, n - first);
    if (count == 0) return {};
    const auto md = curve_md.subspan(first, count);
    // Half the step from a curve's end sample to its only neighbour: the end
    // sample stands for that much beyond itself, as far as it does inward. A
    // curve of one sample stands for the whole zone.
    const double inf = std::numeric_limits<double>::infinity();
    const double head = n >= 2 ? (curve_md[1] - curve_md[0]) * 0.5 : inf;
    const double tail = n >= 2 ? (curve_md[n - 1] - curve_md[n - 2]) * 0.5 : inf;
    // Between two samples of the zone the span is split half-way; the first
    // and last reach the zone's top and base where the curve goes on beyond
    // them (the stretch up to a neighbour outside the zone lies in the zone
    // only as far as its top or base), and their own half step where the
    // curve ends inside the zone. So where the curve covers the zone the
    // weights add up to its thickness, and never to more.
    const double upper = first > 0 ? top : std::max(top, md.front() - head);
    const double lower = first + count < n ? base : std::min(base, md.back() + tail);
    std::vector<double> w(count);
    double from = upper;
    for (std::size_t k = 0; k < count; ++k) {
        const double to = k + 1 < count ? (md[k] + md[k + 1]) * 0.5 : lower;
        w[k] = std::max(to - from, 0.0);
        from = std::max(from, to);
    }
    return w;
}

ZoneTable zone_table(std::span<const BoreRow> bores, std::string_view curve, std::span<const std::string> stat_names,
                     const std::optional<std::vector<std::string>>& zone_filter, bool include_empty, bool aggregate,
                     bool weighted, const std::optional<NetConditioning>& net) {
    std::optional<std::unordered_set<std::string>> filter;
    if (zone_filter) {
        filter.emplace();
        for (const auto& z : *zone_filter) filter->insert(ascii_lower(z));
    }

    std::vector<Cell> cells;
    std::vector<std::string> zone_order;
    // Zones by their ASCII-lowered name: a zone is one whatever the letter
    // case its bores spell it in, under the spelling first met.
    std::unordered_map<std::string, std::string> spelled;
    std::unordered_map<std::string, Pool> pools;

    for (const auto& row : bores) {
        // A bore without a trajectory still holds its logs by MD.
        if (row.bore == nullptr || (row.bore->trajectories.empty() && row.bore->logs.empty())) continue;
        const Sidetrack& bore = *row.bore;
        std::optional<Conditioning> cond;
        if (net) cond.emplace(*net, bore);
        const std::optional<LogView> whole = bore.log(curve);

        for (const Zone& zone : bore.zones()) {
            std::string key = ascii_lower(zone.name);
            if (filter && !filter->contains(key)) continue;
            const auto [named, first_met] = spelled.try_emplace(key, zone.name);
            if (first_met) zone_order.push_back(zone.name);
            const std::string& name = named->second;
            Thickness thickness{zone.base_md - zone.top_md};
            if (!whole) {
                if (include_empty) {
                    std::vector<double> values;
                    for (const auto& n : stat_names) values.push_back(n == "gross" ? thickness.gross : kNaN);
                    cells.push_back(Cell{name, row.label, thickness.gross, kNaN, kNaN, std::move(values)});
                }
                continue;
            }
            // Every sample weighs the span it represents among all the zone's
            // samples; net conditioning then drops samples, never widens the
            // spans of those it keeps over the ones it removed.
            const auto curve_md = whole->md();
            const auto curve_values = whole->values();
            const ZoneSamples samples = zone_samples(curve_md.first(std::min(curve_md.size(), curve_values.size())),
                                                     zone.top_md, zone.base_md, zone.deepest);
            const auto mds = curve_md.subspan(samples.first, samples.spans.size());
            const auto vals = curve_values.subspan(samples.first, samples.spans.size());
            std::vector<std::uint8_t> flags;
            if (cond) flags = cond->flags(mds);
            std::vector<double> kept_values;
            std::vector<double> weights;
            thickness.net = thickness.logged = 0.0;
            for (std::size_t k = 0; k < vals.size(); ++k) {
                const bool defined = !std::isnan(vals[k]);
                if (defined) thickness.logged += samples.spans[k];
                if (cond && flags[k] != 1) continue;
                if (defined) thickness.net += samples.spans[k];
                kept_values.push_back(vals[k]);
                weights.push_back(samples.spans[k]);
            }
            const Stats stats = weighted ? Stats::from_weighted(kept_values, weights) : Stats::from_values(kept_values);
            Pool& pool = pools[key];
            pool.values.insert(pool.values.end(), kept_values.begin(), kept_values.end());
            pool.weights.insert(pool.weights.end(), weights.begin(), weights.end());
            if (include_empty || stats.count > 0)
                cells.push_back(Cell{name, row.label, thickness.gross, thickness.net, thickness.logged,
                                     cell_values(stats, thickness, stat_names)});
        }
    }

    ZoneTable table;
    table.stats.resize(stat_names.size());
    const auto emit = [&](const std::string& zone, const std::string& bore, const std::vector<double>& values) {
        table.zone.push_back(zone);
        table.bore.push_back(bore);
        for (std::size_t s = 0; s < values.size(); ++s) table.stats[s].push_back(values[s]);
    };

    if (!aggregate) {
        for (const auto& c : cells) emit(c.zone, c.bore, c.values);
        std::vector<std::string> order;
        for (const auto& z : zone_order)
            if (std::find(table.zone.begin(), table.zone.end(), z) != table.zone.end()) order.push_back(z);
        table.zone_order = std::move(order);
        return table;
    }

    static const Pool kEmptyPool;
    for (const auto& z : zone_order) {
        const auto it = pools.find(ascii_lower(z));
        const Pool& pool = it == pools.end() ? kEmptyPool : it->second;
        const Stats pooled = weighted ? Stats::from_weighted(pool.values, pool.weights) : Stats::from_values(pool.values);
        std::vector<const Cell*> zone_cells;
        for (const auto& c : cells)
            if (c.zone == z) zone_cells.push_back(&c);
        if (!(pooled.count > 0 || include_empty || !zone_cells.empty())) continue;
        // The thicknesses of the zone's cells: gross, net and logged as their
        // means (cells without the curve have none of net and logged), net to
        // gross as their sums.
        const auto mean_of = [&](double Cell::*field) {
            double sum = 0.0;
            std::size_t count = 0;
            for (const Cell* c : zone_cells)
                if (!std::isnan(c->*field)) {
                    sum += c->*field;
                    ++count;
                }
            return count ? sum / static_cast<double>(count) : kNaN;
        };
        Thickness all{mean_of(&Cell::gross), mean_of(&Cell::net), mean_of(&Cell::logged)};
        double net = 0.0, logged = 0.0;
        bool any = false;
        for (const Cell* c : zone_cells)
            if (!std::isnan(c->net)) {
                net += c->net;
                logged += c->logged;
                any = true;
            }
        std::vector<double> values = cell_values(pooled, all, stat_names);
        for (std::size_t s = 0; s < stat_names.size(); ++s)
            if (stat_names[s] == "ntg") values[s] = any ? Thickness{kNaN, net, logged}.ntg() : kNaN;
        emit(z, "all", values);
        for (const Cell* c : zone_cells) emit(c->zone, c->bore, c->values);
    }
    return table;
}

}  // namespace vz::well_tables
