/*
 * Groups the terms that still move by more than the goal into separate regions and tells which
 * region a given term lies in. The constructor sorts the moving terms by grid square and joins
 * those whose reaches meet, so that `of` has just the neighbouring squares to search. The terms
 * are kept as a span, so their storage must outlive the object; `of` changes nothing, which lets
 * the team's chunks call it at once.
 */
#include "gridding/mincurv/pass_regions.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace vz::gridding::mincurv {

std::uint64_t PassRegions::key(double u, double v) const {
    // Clamps at both ends: a negative coordinate falls in square 0, one past the grid in the last
    // square.
    const auto square = [](double x, std::size_t n) {
        return std::min<std::size_t>(std::size_t(std::max(0.0, x) / kReach), n - 1);
    };
    return std::uint64_t(square(u, ncx_)) * ncy_ + square(v, ncy_);
}

template <class F>
void PassRegions::around(std::uint64_t at, std::int64_t squares, F f) const {
    const auto cx = std::int64_t(at / ncy_), cy = std::int64_t(at % ncy_);
    for (std::int64_t x = std::max<std::int64_t>(cx - squares, 0); x <= std::min<std::int64_t>(cx + squares, ncx_ - 1);
         ++x)
        for (std::int64_t y = std::max<std::int64_t>(cy - squares, 0);
             y <= std::min<std::int64_t>(cy + squares, ncy_ - 1); ++y) {
            const std::uint64_t square = std::uint64_t(x) * ncy_ + std::uint64_t(y);
            // Relies on moving_ being sorted by key. A square without moving terms gives an empty
            // range, and f is still called for it.
            const auto first = std::lower_bound(moving_.begin(), moving_.end(), square,
                                                [](const Moving& m, std::uint64_t key) { return m.key < key; });
            auto last = first;
            while (last != moving_.end() && last->key == square) ++last;
            f(square, first, last);
        }
}

PassRegions::PassRegions(std::span<const Term> terms, std::span<const double> moved, double goal, std::size_t ncol,
                         std::size_t nrow)
    : terms_(terms) {
    std::size_t many = 0;
    for (const double m : moved) many += std::abs(m) > goal;
    // Integer division: 40 terms allow 2 moving ones, fewer than 16 allow none. Returning here
    // leaves count_ and the grid's sizes at 0.
    if (many == 0 || many > terms.size() / 16) return;
    // Squares of kReach nodes a side (and one more, for terms a little
    // beyond the lattice's last node).
    ncx_ = std::size_t(double(ncol) / kReach) + 2, ncy_ = std::size_t(double(nrow) / kReach) + 2;
    moving_.reserve(many);
    for (std::size_t k = 0; k < moved.size(); ++k)
        if (std::abs(moved[k]) > goal) moving_.push_back({key(terms[k].u, terms[k].v), std::uint32_t(k), 0});
    std::sort(moving_.begin(), moving_.end(),
              [](const Moving& a, const Moving& b) { return std::tie(a.key, a.term) < std::tie(b.key, b.term); });
    // Moving terms whose reaches meet (within twice the reach of each
    // other along both axes, so within two squares) join one region.
    std::vector<std::uint32_t> parent(moving_.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](std::uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    // Terms at u = 7 and u = 23 are exactly 16 apart, in squares 0 and 2, and can still join.
    for (std::uint32_t a = 0; a < moving_.size(); ++a) {
        const Term& ta = terms[moving_[a].term];
        around(moving_[a].key, 2, [&](std::uint64_t, auto first, auto last) {
            for (auto b = first; b != last; ++b) {
                const Term& tb = terms[b->term];
                if (std::abs(ta.u - tb.u) <= 2.0 * kReach && std::abs(ta.v - tb.v) <= 2.0 * kReach)
                    parent[root(a)] = root(std::uint32_t(b - moving_.begin()));
            }
        });
    }
    // Regions numbered in the order of their first moving term's square.
    std::vector<std::uint32_t> number(moving_.size(), 0);
    for (std::uint32_t a = 0; a < moving_.size(); ++a) {
        // 0 marks a root not yet numbered, hence regions count from 1.
        std::uint32_t& n = number[root(a)];
        if (n == 0) n = std::uint32_t(++count_);
        moving_[a].region = n;
    }
    near_.assign(ncx_ * ncy_, false);
    for (const Moving& m : moving_) around(m.key, 1, [&](std::uint64_t square, auto, auto) { near_[square] = true; });
}

std::uint32_t PassRegions::of(std::size_t k) const {
    // Without regions ncy_ is 0 and near_ empty, so the lookups below would be invalid.
    if (count_ == 0) return 0;
    const Term& t = terms_[k];
    const std::uint64_t at = key(t.u, t.v);
    if (!near_[at]) return 0;
    // The first moving term within reach settles it: two such terms lie within twice kReach of
    // each other and so share a region.
    std::uint32_t region = 0;
    around(at, 1, [&](std::uint64_t, auto first, auto last) {
        for (auto m = first; m != last && region == 0; ++m) {
            const Term& a = terms_[m->term];
            if (std::abs(a.u - t.u) <= kReach && std::abs(a.v - t.v) <= kReach) region = m->region;
        }
    });
    return region;
}

}  // namespace vz::gridding::mincurv
