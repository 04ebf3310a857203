#include "core/log_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "foundation/format.hpp"

namespace vz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The samples of `md` in ascending order (stable: samples of one depth keep
/// their order); empty when `md` already ascends, which is the rule.
std::vector<std::size_t> ascending_order(std::span<const double> md) {
    if (std::is_sorted(md.begin(), md.end())) return {};
    std::vector<std::size_t> order(md.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return md[a] < md[b]; });
    return order;
}

/// The multiset union of two ascending runs: every depth as often as the
/// run that holds it more often.
std::vector<double> union_of(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    out.reserve(std::max(a.size(), b.size()));
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j])) {
            out.push_back(a[i++]);
        } else if (i == a.size() || b[j] < a[i]) {
            out.push_back(b[j++]);
        } else {
            const double d = a[i];
            std::size_t na = 0, nb = 0;
            while (i < a.size() && a[i] == d) ++i, ++na;
            while (j < b.size() && b[j] == d) ++j, ++nb;
            out.insert(out.end(), std::max(na, nb), d);
        }
    }
    return out;
}

}  // namespace

Result<std::vector<const Log*>> select_logs(const Sidetrack& bore, const std::optional<std::vector<std::string>>& names,
                                            std::string_view op, std::string_view where) {
    std::vector<const Log*> logs;
    if (!names) {
        for (const Log& log : bore.logs) logs.push_back(&log);
        return logs;
    }
    for (const std::string& name : *names) {
        const auto it = std::find_if(bore.logs.begin(), bore.logs.end(),
                                     [&](const Log& l) { return iequals_ascii(l.mnemonic, name); });
        if (it == bore.logs.end())
            return fail(Error::not_found(fmt::format("{}: {} has no log '{}'", op, where, name)));
        if (std::find(logs.begin(), logs.end(), &*it) != logs.end())
            return fail(Error::parse(fmt::format("{}: log '{}' is named twice", op, name)));
        logs.push_back(&*it);
    }
    return logs;
}

Result<LogTable> make_log_table(std::span<const Log* const> logs, std::string_view op) {
    LogTable table;
    // One pass over each log's depths: finite, ascending, and the first
    // log's (the curves of one file share its depth column).
    const auto samples = [&](std::size_t k) { return std::min(logs[k]->md.size(), logs[k]->values.size()); };
    std::vector<std::vector<std::size_t>> orders(logs.size());
    bool shared = true;
    for (std::size_t k = 0; k < logs.size(); ++k) {
        const Log& log = *logs[k];
        const std::size_t n = samples(k);
        const double* md = log.md.data();
        const double* first = logs[0]->md.data();
        bool ascending = true, same = n == samples(0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(md[i]))
                return fail(Error::out_of_range(fmt::format("{}: log '{}' has a measured depth that is not finite ({}, "
                                                            "sample {})",
                                                            op, log.mnemonic, num(md[i]), i)));
            ascending = ascending && (i == 0 || !(md[i] < md[i - 1]));
            same = same && md[i] == first[i];
        }
        shared = shared && ascending && same;
        if (!ascending) {
            orders[k] = ascending_order(std::span(log.md).first(n));
            table.reordered.push_back(k);
        }
    }
    if (shared) {
        // The rows are the depths every log holds: each log is a column as
        // it is stored.
        if (!logs.empty())
            table.md.assign(logs[0]->md.begin(), logs[0]->md.begin() + static_cast<std::ptrdiff_t>(samples(0)));
        for (std::size_t k = 0; k < logs.size(); ++k)
            table.columns.emplace_back(std::span<const double>(logs[k]->values).first(samples(k)));
        return table;
    }
    const auto sorted_md = [&](std::size_t k) {
        const Log& log = *logs[k];
        const std::size_t n = std::min(log.md.size(), log.values.size());
        std::vector<double> md(log.md.begin(), log.md.begin() + static_cast<std::ptrdiff_t>(n));
        if (!orders[k].empty())
            for (std::size_t i = 0; i < n; ++i) md[i] = log.md[orders[k][i]];
        return md;
    };
    // The rows: the union of the depths, logs that share them skipped.
    for (std::size_t k = 0; k < logs.size(); ++k) {
        if (k == 0) {
            table.md = sorted_md(0);
            continue;
        }
        const Log& log = *logs[k];
        if (orders[k].empty() && log.md.size() <= log.values.size() && log.md == table.md) continue;
        table.md = union_of(table.md, sorted_md(k));
    }
    // Each log's samples into its rows.
    table.columns.reserve(logs.size());
    table.placed_.reserve(logs.size());
    for (std::size_t k = 0; k < logs.size(); ++k) {
        const Log& log = *logs[k];
        const std::size_t n = std::min(log.md.size(), log.values.size());
        if (orders[k].empty() && n == table.md.size() &&
            std::equal(table.md.begin(), table.md.end(), log.md.begin())) {
            table.columns.emplace_back(std::span<const double>(log.values).first(n));
            continue;
        }
        std::vector<double> column(table.md.size(), kNaN);
        std::size_t row = 0;
        double previous = kNaN;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t s = orders[k].empty() ? i : orders[k][i];
            const double d = log.md[s];
            if (i > 0 && d == previous) {
                ++row;  // the next row of the same depth
            } else {
                while (table.md[row] < d) ++row;
            }
            column[row] = log.values[s];
            previous = d;
        }
        // The vector's memory stays where it is as the table moves.
        table.placed_.push_back(std::move(column));
        table.columns.emplace_back(table.placed_.back());
    }
    return table;
}

}  // namespace vz
