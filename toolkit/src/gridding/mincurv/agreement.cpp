/*
 * Finds picks whose values disagree too steeply for their distance, with one slope test used in
 * two ways. join_disagreeing compares nearby picks of different held nodes and gathers those nodes
 * into groups through a union-find. stepping_nodes looks only among the picks of a single held
 * node and flags it. A pick's index is the same in the position, residual and value spans, so
 * these must run parallel.
 */
#include "gridding/mincurv/agreement.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace vz::gridding::mincurv {

namespace {

/// Union-find whose root is the smallest member, so that the groups do not
/// depend on the order of the joins.
struct Joins {
    std::vector<std::uint32_t> parent;
    explicit Joins(std::uint32_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    // Each pass points a at its grandparent, which shortens the path for later lookups without
    // changing any root.
    std::uint32_t root(std::uint32_t a) {
        while (parent[a] != a) a = parent[a] = parent[parent[a]];
        return a;
    }
    bool join(std::uint32_t a, std::uint32_t b) {
        a = root(a), b = root(b);
        if (a == b) return false;
        // The smaller root becomes the parent, so a parent is never larger than its child; the
        // numbering of groups below relies on this.
        if (b < a) std::swap(a, b);
        parent[b] = a;
        return true;
    }
};

/// Whether picks a and b step by more than `rise`: their residuals, and
/// their values.
bool steps(std::span<const double> residual, std::span<const double> value, std::uint32_t a, std::uint32_t b,
           double rise) {
    // Both comparisons are strict, so equal picks at distance 0 do not step, while any difference
    // in both does.
    return std::fabs(residual[a] - residual[b]) > rise && std::fabs(value[a] - value[b]) > rise;
}

}  // namespace

HeldGroups join_disagreeing(std::uint64_t ncol, std::uint64_t nrow, std::span<const std::array<double, 2>> at,
                            std::span<const std::uint32_t> held_of, std::uint32_t held_count,
                            std::span<const double> residual, std::span<const double> value, double reach,
                            double threshold) {
    HeldGroups out;
    Joins joins(held_count);
    // The picks sorted by the square of side `reach` that holds them: the
    // picks within reach of one lie in its square or the eight around it.
    const double side = std::max(reach, 1e-300);
    const auto cells_along = [&](std::uint64_t n) {
        // The extra one gives the last position, n - 1, a square: n = 11 and side 4 give
        // floor(2.5) + 1 = 3. n must be at least 1.
        return static_cast<std::int64_t>(std::floor(double(n - 1) / side)) + 1;
    };
    const std::int64_t ci = cells_along(ncol), cj = cells_along(nrow);
    const auto cell = [&](double u, std::int64_t n) {
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(u / side)), 0, n - 1);
    };
    std::vector<std::pair<std::int64_t, std::uint32_t>> keyed(at.size());
    for (std::size_t k = 0; k < at.size(); ++k)
        keyed[k] = {cell(at[k][0], ci) * cj + cell(at[k][1], cj), static_cast<std::uint32_t>(k)};
    std::sort(keyed.begin(), keyed.end());
    const double reach2 = reach * reach;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const std::int64_t a = cell(at[k][0], ci), b = cell(at[k][1], cj);
        for (std::int64_t x = std::max<std::int64_t>(a - 1, 0); x <= std::min(a + 1, ci - 1); ++x)
            for (std::int64_t y = std::max<std::int64_t>(b - 1, 0); y <= std::min(b + 1, cj - 1); ++y) {
                const std::int64_t key = x * cj + y;
                // Pick 0 is the smallest second member, so the search lands on the first pick of
                // the square.
                auto it = std::lower_bound(keyed.begin(), keyed.end(), std::pair{key, std::uint32_t{0}});
                for (; it != keyed.end() && it->first == key; ++it) {
                    const std::uint32_t m = it->second;
                    // Taking only m > k tests each pair once.
                    if (m <= k || held_of[m] == held_of[k]) continue;
                    const double du = at[m][0] - at[k][0], dv = at[m][1] - at[k][1];
                    if (du * du + dv * dv >= reach2) continue;
                    // The allowed rise grows with distance: a threshold of 2 at distance 0.5
                    // allows 1.
                    if (!steps(residual, value, k, m, threshold * std::sqrt(du * du + dv * dv))) continue;
                    joins.join(held_of[m], held_of[k]);
                }
            }
    }
    out.of.resize(held_count);
    std::vector<std::uint32_t> id(held_count, UINT32_MAX);
    // Ascending h meets a group's root before its other nodes. With 1 and 3 joined out of four, of
    // becomes 0, 1, 2, 1 and count 3.
    for (std::uint32_t h = 0; h < held_count; ++h) {
        const std::uint32_t r = joins.root(h);
        if (id[r] == UINT32_MAX) id[r] = out.count++;
        else out.joined = true;
        out.of[h] = id[r];
    }
    return out;
}

std::vector<std::uint8_t> stepping_nodes(std::span<const std::array<double, 2>> at,
                                         std::span<const std::uint32_t> start, std::span<const std::uint32_t> uses,
                                         std::span<const double> residual, std::span<const double> value,
                                         double threshold) {
    // start holds one entry more than there are held nodes, so it must not be empty.
    std::vector<std::uint8_t> out(start.size() - 1, 0);
    for (std::size_t h = 0; h + 1 < start.size(); ++h) {
        const std::uint32_t b = start[h], e = start[h + 1];
        if (e - b < 2) continue;
        std::uint32_t lo = uses[b], hi = lo;
        for (std::uint32_t k = b + 1; k < e; ++k) {
            const std::uint32_t use = uses[k];
            if (residual[use] < residual[lo]) lo = use;
            if (residual[use] > residual[hi]) hi = use;
        }
        const double du = at[hi][0] - at[lo][0], dv = at[hi][1] - at[lo][1];
        // With all residuals equal, lo and hi stay the same pick and the result is 0.
        out[h] = steps(residual, value, lo, hi, threshold * std::sqrt(du * du + dv * dv));
    }
    return out;
}

}  // namespace vz::gridding::mincurv
