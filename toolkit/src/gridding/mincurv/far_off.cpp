#include "gridding/mincurv/far_off.hpp"

#include <algorithm>
#include <cmath>

#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

namespace {

/// The set `far_off` finds at one end: of least level where `side` is 1,
/// of greatest where it is -1.
FarOff far_off_at(std::span<const double> levels, std::size_t most, double side) {
    const std::size_t n = levels.size();
    if (n < 3) return {};
    const std::size_t reach = std::min(most, (n - 1) / 2);
    if (reach == 0) return {};
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const double l : levels) low = std::min(low, side * l), high = std::max(high, side * l);
    // Points spread over their order, some 16 for each the set may hold:
    // the least level with `reach` + 1 of them at or below it is at least
    // the whole order's (a sample's order statistics lie above the
    // whole's), near its sixteenth quantile. The sample sets only how often
    // the full order is taken below, never the set found.
    const std::size_t stride = std::max<std::size_t>(1, n / (16 * (reach + 1)));
    // With L the levels in order and G the greatest, a set of m holds
    // L[m - 1] < 2 L[m] - G <= 2 L[reach] - G: where the least level is
    // not below twice a bound on L[reach] less G, no set can be, and the
    // points need not be ordered (most picks).
    std::vector<double> sample;
    for (std::size_t k = 0; k < n; k += stride) sample.push_back(side * levels[k]);
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(reach), sample.end());
    if (!(low < 2.0 * sample[reach] - high)) return {};
    std::vector<std::uint32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = std::uint32_t(k);
    // Levels taken as `side` times themselves, so that the set lies at the
    // low end; ties kept in the order of the points.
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
    if (count == 0) return {};
    const double first = side * levels[order[0]], next = side * levels[order[1]];
    return {{order.begin(), order.begin() + std::ptrdiff_t(count)}, next - first > high - next};
}

}  // namespace

FarOff far_off(std::span<const double> levels, std::size_t most) {
    for (const double side : {1.0, -1.0}) {
        FarOff found = far_off_at(levels, most, side);
        if (found.set.empty()) continue;
        // Values far off the rest at the other end too (nulls of two kinds,
        // -999.25 and 1e6, in one file) lie within the spread the first
        // set's values widen: judged against the rest without them, as the
        // first set was against the rest with them.
        std::vector<char> member(levels.size(), 0);
        for (const std::uint32_t k : found.set) member[k] = 1;
        std::vector<double> rest;
        std::vector<std::uint32_t> index;
        for (std::size_t k = 0; k < levels.size(); ++k)
            if (!member[k]) rest.push_back(levels[k]), index.push_back(std::uint32_t(k));
        // Both sets together are fewer than the rest, and no more than `most`.
        const std::size_t first = found.set.size(), n = levels.size();
        const std::size_t room = n > 2 * first ? std::min(most - first, (n - 2 * first - 1) / 2) : 0;
        const FarOff other = far_off_at(rest, room, -side);
        for (const std::uint32_t k : other.set) found.set.push_back(index[k]);
        return found;
    }
    return {};
}

FarOff far_off(std::span<const ChoicePoint> all, std::size_t most) {
    std::vector<double> levels(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) levels[k] = all[k].level;
    return far_off(levels, most);
}

namespace {

/// Whether two points are neighbours (no other point within the circle on
/// the segment between them as diameter), over buckets of about one point
/// each for the points near a circle.
class Gabriel {
public:
    explicit Gabriel(std::span<const std::array<double, 2>> at) : at_(at) {
        const std::size_t n = at.size();
        double x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (const auto& [x, y] : at)
            x0_ = std::min(x0_, x), x1 = std::max(x1, x), y0_ = std::min(y0_, y), y1 = std::max(y1, y);
        const double w = x1 - x0_, h = y1 - y0_;
        side_ = w > 0.0 && h > 0.0 ? std::sqrt(w * h / double(n)) : std::max(w, h) / double(n);
        if (!(side_ > 0.0)) return;
        const auto cells = [&](double extent) { return std::min(n, std::size_t(extent / side_) + 1); };
        bx_ = cells(w), by_ = cells(h);
        first_.assign(bx_ * by_ + 1, 0);
        for (const auto& [x, y] : at) ++first_[row(y) * bx_ + column(x) + 1];
        for (std::size_t b = 0; b < bx_ * by_; ++b) first_[b + 1] += first_[b];
        in_.resize(n);
        std::vector<std::size_t> next(first_.begin(), first_.end() - 1);
        for (std::size_t k = 0; k < n; ++k) in_[next[row(at[k][1]) * bx_ + column(at[k][0])]++] = std::uint32_t(k);
    }
    /// Every point at one place: nothing lies between any two.
    bool one_place() const { return !(side_ > 0.0); }
    bool neighbours(std::uint32_t a, std::uint32_t b) const {
        if (one_place()) return true;
        const double cx = 0.5 * (at_[a][0] + at_[b][0]), cy = 0.5 * (at_[a][1] + at_[b][1]);
        const double dx = at_[a][0] - at_[b][0], dy = at_[a][1] - at_[b][1], r2 = 0.25 * (dx * dx + dy * dy);
        const auto inside = [&](std::size_t bucket) {
            for (std::size_t i = first_[bucket]; i < first_[bucket + 1]; ++i) {
                const std::uint32_t k = in_[i];
                const double ex = at_[k][0] - cx, ey = at_[k][1] - cy;
                if (k != a && k != b && ex * ex + ey * ey < r2) return true;
            }
            return false;
        };
        // The bucket of the centre first: most pairs far apart end there.
        if (inside(row(cy) * bx_ + column(cx))) return false;
        const double r = std::sqrt(r2);
        for (std::size_t j = row(cy - r), j1 = row(cy + r); j <= j1; ++j)
            for (std::size_t i = column(cx - r), i1 = column(cx + r); i <= i1; ++i)
                if (inside(j * bx_ + i)) return false;
        return true;
    }

private:
    std::size_t column(double x) const { return std::min(bx_ - 1, std::size_t(std::max(0.0, (x - x0_) / side_))); }
    std::size_t row(double y) const { return std::min(by_ - 1, std::size_t(std::max(0.0, (y - y0_) / side_))); }
    std::span<const std::array<double, 2>> at_;
    double x0_ = HUGE_VAL, y0_ = HUGE_VAL, side_ = 0.0;
    std::size_t bx_ = 0, by_ = 0;
    std::vector<std::size_t> first_;
    std::vector<std::uint32_t> in_;
};

}  // namespace

std::vector<std::uint32_t> alone(std::span<const std::array<double, 2>> at, std::span<const std::uint32_t> set,
                                 parallel::Team& team) {
    const Gabriel graph(at);
    if (graph.one_place()) return {set.begin(), set.end()};  // one place: nothing lies between
    std::vector<char> lone(set.size(), 1);
    team.for_each_chunk(set.size(), 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t s = lo; s < hi; ++s)
            for (std::size_t t = 0; lone[s] && t < set.size(); ++t)
                if (t != s && graph.neighbours(set[s], set[t])) lone[s] = 0;
    });
    std::vector<std::uint32_t> out;
    for (std::size_t s = 0; s < set.size(); ++s)
        if (lone[s]) out.push_back(set[s]);
    return out;
}

std::vector<std::vector<std::uint32_t>> together(std::span<const std::array<double, 2>> at,
                                                 std::span<const std::uint32_t> set, parallel::Team& team) {
    const Gabriel graph(at);
    // Each member's neighbours later in the set, on the team's threads;
    // then the parts joined in the set's order.
    std::vector<std::vector<std::uint32_t>> later(set.size());
    if (graph.one_place()) {
        for (std::size_t s = 0; s + 1 < set.size(); ++s) later[s].push_back(std::uint32_t(s + 1));
    } else {
        team.for_each_chunk(set.size(), 1, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t s = lo; s < hi; ++s)
                for (std::size_t t = s + 1; t < set.size(); ++t)
                    if (graph.neighbours(set[s], set[t])) later[s].push_back(std::uint32_t(t));
        });
    }
    std::vector<std::uint32_t> root(set.size());
    for (std::size_t s = 0; s < set.size(); ++s) root[s] = std::uint32_t(s);
    const auto find = [&](std::uint32_t s) {
        while (root[s] != s) s = root[s] = root[root[s]];
        return s;
    };
    for (std::size_t s = 0; s < set.size(); ++s)
        for (const std::uint32_t t : later[s]) {
            const std::uint32_t a = find(std::uint32_t(s)), b = find(t);
            if (a != b) root[std::max(a, b)] = std::min(a, b);
        }
    std::vector<std::vector<std::uint32_t>> parts;
    std::vector<std::size_t> part(set.size());
    for (std::size_t s = 0; s < set.size(); ++s) {
        const std::uint32_t r = find(std::uint32_t(s));
        if (r == s) part[s] = parts.size(), parts.emplace_back();
        parts[part[r]].push_back(set[s]);
    }
    return parts;
}

std::vector<std::uint32_t> alone(std::span<const ChoicePoint> all, std::span<const std::uint32_t> set,
                                 parallel::Team& team) {
    std::vector<std::array<double, 2>> at(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) at[k] = {all[k].x, all[k].y};
    return alone(at, set, team);
}

}  // namespace vz::gridding::mincurv
