#include "gridding/mincurv/far_off.hpp"

#include <algorithm>
#include <cmath>

#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

FarOff far_off(std::span<const double> levels, std::size_t most) {
    const std::size_t n = levels.size();
    if (n < 3) return {};
    const std::size_t reach = std::min(most, (n - 1) / 2);
    double least = HUGE_VAL, greatest = -HUGE_VAL;
    for (const double l : levels) least = std::min(least, l), greatest = std::max(greatest, l);
    // Points spread over their order, some 16 for each the set may hold:
    // the least level with `reach` + 1 of them at or below it is at least
    // the whole order's (a sample's order statistics lie above the
    // whole's), near its sixteenth quantile. The sample sets only how often
    // the full order is taken below, never the set found.
    const std::size_t stride = std::max<std::size_t>(1, n / (16 * (reach + 1)));
    std::vector<double> sample;
    std::vector<std::uint32_t> order;
    for (const double side : {1.0, -1.0}) {
        // With L the levels in order and G the greatest, a set of m holds
        // L[m - 1] < 2 L[m] - G <= 2 L[reach] - G: where the least level is
        // not below twice a bound on L[reach] less G, no set can be, and
        // the points need not be ordered (most picks).
        sample.clear();
        for (std::size_t k = 0; k < n; k += stride) sample.push_back(side * levels[k]);
        std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(reach), sample.end());
        const double low = side > 0.0 ? least : -greatest, high = side > 0.0 ? greatest : -least;
        if (!(low < 2.0 * sample[reach] - high)) continue;
        order.resize(n);
        for (std::size_t k = 0; k < n; ++k) order[k] = std::uint32_t(k);
        // Levels taken as `side` times themselves, so that the set lies at
        // the low end; ties kept in the order of the points.
        const auto lower = [&](std::uint32_t a, std::uint32_t b) {
            const double la = side * levels[a], lb = side * levels[b];
            return la < lb || (la == lb && a < b);
        };
        std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(reach + 1), order.end(), lower);
        std::size_t count = 0;
        for (std::size_t m = 1; m <= reach; ++m) {
            const double next = side * levels[order[m]];
            if (next - side * levels[order[m - 1]] > high - next) count = m;
        }
        if (count > 0) {
            const double first = side * levels[order[0]], next = side * levels[order[1]];
            return {{order.begin(), order.begin() + std::ptrdiff_t(count)}, next - first > high - next};
        }
    }
    return {};
}

FarOff far_off(std::span<const ChoicePoint> all, std::size_t most) {
    std::vector<double> levels(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) levels[k] = all[k].level;
    return far_off(levels, most);
}

std::vector<std::uint32_t> alone(std::span<const std::array<double, 2>> at, std::span<const std::uint32_t> set,
                                 parallel::Team& team) {
    const std::size_t n = at.size();
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const auto& [x, y] : at) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    // Buckets of about one point each, for the points near a circle.
    const double w = x1 - x0, h = y1 - y0;
    const double side = w > 0.0 && h > 0.0 ? std::sqrt(w * h / double(n)) : std::max(w, h) / double(n);
    if (!(side > 0.0)) return {set.begin(), set.end()};  // one place: nothing lies between
    const auto cells = [&](double extent) { return std::min(n, std::size_t(extent / side) + 1); };
    const std::size_t bx = cells(w), by = cells(h);
    const auto column = [&](double x) { return std::min(bx - 1, std::size_t(std::max(0.0, (x - x0) / side))); };
    const auto row = [&](double y) { return std::min(by - 1, std::size_t(std::max(0.0, (y - y0) / side))); };
    std::vector<std::size_t> first(bx * by + 1, 0);
    for (const auto& [x, y] : at) ++first[row(y) * bx + column(x) + 1];
    for (std::size_t b = 0; b < bx * by; ++b) first[b + 1] += first[b];
    std::vector<std::uint32_t> in(n);
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        for (std::size_t k = 0; k < n; ++k) in[next[row(at[k][1]) * bx + column(at[k][0])]++] = std::uint32_t(k);
    }
    const auto neighbours = [&](std::uint32_t a, std::uint32_t b) {
        const double cx = 0.5 * (at[a][0] + at[b][0]), cy = 0.5 * (at[a][1] + at[b][1]);
        const double dx = at[a][0] - at[b][0], dy = at[a][1] - at[b][1], r2 = 0.25 * (dx * dx + dy * dy);
        const auto inside = [&](std::size_t bucket) {
            for (std::size_t i = first[bucket]; i < first[bucket + 1]; ++i) {
                const std::uint32_t k = in[i];
                const double ex = at[k][0] - cx, ey = at[k][1] - cy;
                if (k != a && k != b && ex * ex + ey * ey < r2) return true;
            }
            return false;
        };
        // The bucket of the centre first: most pairs far apart end there.
        if (inside(row(cy) * bx + column(cx))) return false;
        const double r = std::sqrt(r2);
        for (std::size_t j = row(cy - r), j1 = row(cy + r); j <= j1; ++j)
            for (std::size_t i = column(cx - r), i1 = column(cx + r); i <= i1; ++i)
                if (inside(j * bx + i)) return false;
        return true;
    };
    std::vector<char> lone(set.size(), 1);
    team.for_each_chunk(set.size(), 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t s = lo; s < hi; ++s)
            for (std::size_t t = 0; lone[s] && t < set.size(); ++t)
                if (t != s && neighbours(set[s], set[t])) lone[s] = 0;
    });
    std::vector<std::uint32_t> out;
    for (std::size_t s = 0; s < set.size(); ++s)
        if (lone[s]) out.push_back(set[s]);
    return out;
}

std::vector<std::uint32_t> alone(std::span<const ChoicePoint> all, std::span<const std::uint32_t> set,
                                 parallel::Team& team) {
    std::vector<std::array<double, 2>> at(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) at[k] = {all[k].x, all[k].y};
    return alone(at, set, team);
}

}  // namespace vz::gridding::mincurv
