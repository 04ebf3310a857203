#include "gridding/mincurv/pass_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "gridding/mincurv/pass_regions.hpp"
#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

namespace {

constexpr std::size_t kPairs = PassSteps::kDepth * (PassSteps::kDepth + 1) / 2;
constexpr std::size_t tri(std::size_t a, std::size_t b) { return a * (a + 1) / 2 + b; }  // b <= a
/// The least squares' normal equations: the changes' products with each
/// other (the lower triangle, row by row) and with what they are fitted to.
using Sums = std::array<double, kPairs + PassSteps::kDepth>;
using Combination = std::array<double, PassSteps::kDepth>;

/// A target's part of the normal equations: the products of its first
/// `count` changes `c` with each other and with `rhs`, what they are fitted to.
void add(Sums& s, const Combination& c, std::size_t count, double rhs) {
    for (std::size_t a = 0; a < count; ++a) {
        for (std::size_t b = 0; b <= a; ++b) s[tri(a, b)] += c[a] * c[b];
        s[kPairs + a] += c[a] * rhs;
    }
}

/// The least squares' solution for the `kept` changes, newest first, from
/// Cholesky factors of their products. A change whose part independent of
/// the newer ones lies within the rounding of its floats (twice their unit
/// roundoff of its length) tells nothing more: it and the older ones are
/// dropped. Returns how many are used.
std::size_t fit(const Sums& sum, std::size_t kept, Combination& coef) {
    constexpr double u = 0.5 * std::numeric_limits<float>::epsilon();
    std::array<double, kPairs> l{};
    std::size_t used = 0;
    for (bool independent = true; independent && used < kept;) {
        const std::size_t a = used;
        for (std::size_t b = 0; b <= a && independent; ++b) {
            double v = sum[tri(a, b)];
            for (std::size_t i = 0; i < b; ++i) v -= l[tri(a, i)] * l[tri(b, i)];
            if (b < a)
                l[tri(a, b)] = v / l[tri(b, b)];
            else if (v > 4.0 * u * u * sum[tri(a, a)])
                l[tri(a, a)] = std::sqrt(v);
            else
                independent = false;
        }
        if (independent) ++used;
    }
    coef = {};
    for (std::size_t a = 0; a < used; ++a) {
        double v = sum[kPairs + a];
        for (std::size_t b = 0; b < a; ++b) v -= l[tri(a, b)] * coef[b];
        coef[a] = v / l[tri(a, a)];
    }
    for (std::size_t a = used; a-- > 0;) {
        double v = coef[a];
        for (std::size_t b = a + 1; b < used; ++b) v -= l[tri(b, a)] * coef[b];
        coef[a] = v / l[tri(a, a)];
    }
    return used;
}

}  // namespace

void PassSteps::take(parallel::Team& team, std::vector<double>& moved, const PassRegions* regions) {
    const std::size_t n = moved.size();
    if (last_moved_.empty()) {
        // The first pass: the plain step.
        last_moved_.assign(moved.begin(), moved.end());
        last_step_ = last_moved_;
        return;
    }
    if (dm_.empty()) dm_.resize(kDepth), dg_.resize(kDepth);
    newest_ = kept_ == 0 ? 0 : (newest_ + 1) % kDepth;
    kept_ = std::min(kept_ + 1, kDepth);
    dm_[newest_].resize(n), dg_[newest_].resize(n);
    // The changes kept, newest first.
    std::array<std::size_t, kDepth> slot{};
    for (std::size_t j = 0; j < kept_; ++j) slot[j] = (newest_ + kDepth - j) % kDepth;
    constexpr std::size_t chunk = std::size_t{1} << 12;
    std::vector<Sums> part((n + chunk - 1) / chunk);
    team.for_each_chunk(n, chunk, [&](std::size_t lo, std::size_t hi) {
        Sums s{};
        float* dm = dm_[slot[0]].data();
        float* dg = dg_[slot[0]].data();
        for (std::size_t k = lo; k < hi; ++k) {
            const double change = moved[k] - double(last_moved_[k]);
            dm[k] = float(change);
            dg[k] = float(double(last_step_[k]) + change);
            // The products of the changes as kept (in floats).
            Combination c{};
            for (std::size_t a = 0; a < kept_; ++a) c[a] = double(dm_[slot[a]][k]);
            add(s, c, kept_, moved[k]);
        }
        part[lo / chunk] = s;
    });
    Sums sum{};
    for (const Sums& s : part)
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += s[i];
    Combination coef{};
    const std::size_t used = fit(sum, kept_, coef);
    kept_ = used;
    // Within each region, the combination fitted once more on what the
    // whole map's leaves of m there (each chunk's sums region by region,
    // added in the chunks' order).
    std::vector<Combination> local;
    std::vector<std::size_t> local_used;
    if (regions != nullptr && regions->count() > 0 && used > 0) {
        using Part = std::vector<std::pair<std::uint32_t, Sums>>;
        std::vector<Part> parts((n + chunk - 1) / chunk);
        team.for_each_chunk(n, chunk, [&](std::size_t lo, std::size_t hi) {
            Part& own = parts[lo / chunk];
            std::size_t at = 0;  // the last region's place in `own`: the next target's most often
            for (std::size_t k = lo; k < hi; ++k) {
                const std::uint32_t r = regions->of(k);
                if (r == 0) continue;
                if (at >= own.size() || own[at].first != r) {
                    at = std::size_t(std::find_if(own.begin(), own.end(), [&](const auto& q) { return q.first == r; }) -
                                     own.begin());
                    if (at == own.size()) own.push_back({r, Sums{}});
                }
                Combination c{};
                double left = moved[k];
                for (std::size_t a = 0; a < used; ++a) c[a] = double(dm_[slot[a]][k]), left -= coef[a] * c[a];
                add(own[at].second, c, used, left);
            }
        });
        std::vector<Sums> by_region(regions->count(), Sums{});
        for (const Part& own : parts)
            for (const auto& [r, s] : own)
                for (std::size_t i = 0; i < s.size(); ++i) by_region[r - 1][i] += s[i];
        local.resize(regions->count()), local_used.resize(regions->count());
        for (std::size_t r = 0; r < by_region.size(); ++r) local_used[r] = fit(by_region[r], used, local[r]);
    }
    team.for_each_chunk(n, chunk, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            double step = moved[k];
            for (std::size_t a = 0; a < used; ++a) step -= coef[a] * double(dg_[slot[a]][k]);
            if (!local.empty())
                if (const std::uint32_t r = regions->of(k); r != 0)
                    for (std::size_t a = 0; a < local_used[r - 1]; ++a)
                        step -= local[r - 1][a] * double(dg_[slot[a]][k]);
            last_moved_[k] = float(moved[k]);
            moved[k] = step;
            last_step_[k] = float(step);
        }
    });
}

}  // namespace vz::gridding::mincurv
