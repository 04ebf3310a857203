#include "gridding/mincurv/picks.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <tuple>

#include "gridding/mincurv/cells.hpp"
#include "gridding/mincurv/counting_sort.hpp"
#include "gridding/mincurv/far_off.hpp"
#include "gridding/mincurv/weight_choice.hpp"
#include "parallel/fill_vector.hpp"
#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

namespace {

std::int64_t nearest(double u) { return std::int64_t(std::llround(u)); }

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

/// `p`'s picks less those at `out` (indices, ascending), each handed to
/// `take(k)` before the picks after it move down over it.
template <class Take>
void take_out(Picks& p, std::span<const std::uint32_t> out, Take take) {
    std::size_t kept = 0;
    for (std::size_t k = 0, s = 0; k < p.at.size(); ++k) {
        if (s < out.size() && out[s] == k) {
            take(k);
            ++s;
            continue;
        }
        p.at[kept] = p.at[k], p.values[kept] = p.values[k], ++kept;
    }
    p.at.resize(kept), p.values.resize(kept);
}

/// The groups whose first pick is nearest to each node of the last two
/// columns picks came from, in the order they were started. Picks come in
/// the order of their nodes and look back one column at the most, so two
/// columns of rows are all that is held, each row its first and last group
/// and each group the next of its node.
class Seeds {
public:
    explicit Seeds(std::size_t nrow) {
        for (Column& c : columns_) c.first.assign(nrow, kNone), c.last.assign(nrow, kNone), c.rows.reserve(nrow);
    }
    /// The first group at each node of column i, by row (kNone: none), or
    /// nothing where no group has started in it.
    const std::uint32_t* column(std::int64_t i) const {
        for (const Column& c : columns_)
            if (c.i == i) return c.first.data();
        return nullptr;
    }
    std::uint32_t next(std::uint32_t g) const { return next_[g]; }
    /// Room for `groups` groups, so that adding them allocates nothing (the
    /// columns' rows have theirs from the start).
    void reserve(std::size_t groups) { next_.reserve(groups); }
    /// Group g, the next after those added, starts at node (i, j), in a
    /// column no earlier than any before.
    void add(std::int64_t i, std::int64_t j, std::uint32_t g) {
        next_.push_back(kNone);
        Column& c = open(i);
        const auto r = std::size_t(j);
        if (c.first[r] == kNone) {
            c.first[r] = c.last[r] = g;
            c.rows.push_back(r);
        } else {
            next_[c.last[r]] = g;
            c.last[r] = g;
        }
    }

private:
    struct Column {
        std::int64_t i = std::numeric_limits<std::int64_t>::min();
        std::vector<std::uint32_t> first, last;
        std::vector<std::size_t> rows;  // the rows holding a group
    };
    /// Column i's rows, the older column's taken (and cleared) for it.
    Column& open(std::int64_t i) {
        for (Column& c : columns_)
            if (c.i == i) return c;
        Column& c = columns_[0].i < columns_[1].i ? columns_[0] : columns_[1];
        for (const std::size_t r : c.rows) c.first[r] = c.last[r] = kNone;
        c.rows.clear();
        c.i = i;
        return c;
    }
    Column columns_[2];
    std::vector<std::uint32_t> next_;
};

/// A pick's node and position (`decided`) beside its index, so that the
/// picks are passed in order without going back to them.
struct Keyed {
    std::uint32_t i, j, k;
    double u, v;
};

/// `p` less the picks `repeated` (indices, ascending), given again, and
/// `keyed`'s first `n` less those it marks so (by a column of kNone), the
/// rest of both renumbered as they move down; `p.copies` (its earlier
/// entries renumbered too) gains the new index of each pick `twins` names,
/// the one each dropped pick repeats. Returns how many of `keyed` are left.
std::size_t drop_repeated(Picks& p, FillVector<Keyed>& keyed, std::size_t n, std::span<const std::uint32_t> repeated,
                          std::span<const std::uint32_t> twins) {
    std::vector<std::uint32_t> index(n, kNone);
    for (std::size_t k = 0, r = 0; k < n; ++k)
        if (r < repeated.size() && repeated[r] == k)
            ++r;
        else
            index[k] = std::uint32_t(k - r);
    std::size_t left = 0;
    for (std::size_t m = 0; m < n; ++m)
        if (keyed[m].i != kNone) keyed[left] = keyed[m], keyed[left].k = index[keyed[m].k], ++left;
    for (std::uint32_t& c : p.copies) c = index[c];
    for (const std::uint32_t twin : twins) p.copies.push_back(index[twin]);
    std::sort(p.copies.begin(), p.copies.end());
    take_out(p, repeated, [](std::size_t) {});
    return left;
}

/// Groups: picks taken in order of their nearest node (within a node,
/// nearest their mean first, below); a pick joins the nearest group whose
/// first pick lies within one cell of it
/// along both axes (closer than `apart` nodes), else starts a group of its
/// own. A pick given again (alike in position and value) is dropped first:
/// returns the indices in `p` of those dropped, ascending. `beside` (which
/// must not touch the groups) runs on the picks left while they are taken
/// in order, which one thread does.
template <class Beside>
std::vector<std::uint32_t> group(Picks& p, double apart, parallel::Team& team, Beside beside) {
    std::size_t n = p.at.size();
    FillVector<Keyed> keyed(n);
    team.for_each_chunk(n, std::size_t{1} << 14, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const double u = decided(p.at[k][0]), v = decided(p.at[k][1]);
            keyed[k] = {std::uint32_t(nearest(u)), std::uint32_t(nearest(v)), std::uint32_t(k), u, v};
        }
    });
    // By node (column, then row): the rows sorted first, then the columns,
    // each stably. The picks lie on the lattice.
    sort_by(keyed, p.nrow, [](const Keyed& q) { return std::size_t(q.j); }, team);
    sort_by(keyed, p.ncol, [](const Keyed& q) { return std::size_t(q.i); }, team);
    // Then, within a node, nearest the mean of the node's picks first (two
    // picks, as near it as each other, by position alone), then by position
    // and value: the order the picks were given in plays no part in their
    // groups, and the pick that starts a node's group lies amid the node's
    // picks. Picks alike in position and value are the same pick given more
    // than once (a file read twice, a sidetrack's tops above its kick-off):
    // they tell nothing the first does not, and counted again they would
    // make their group look surer than its picks can (its mean's noise the
    // scatter over their count, the scatter's degrees of freedom grown),
    // and a single pick a group met to second order. The first given is
    // kept, the others dropped before the node's mean is taken.
    // Each node's run on its own, the runs that start in a share of the
    // picks on each thread: where each share's first run starts, and its
    // longest run, found first (reading only), so that the calling thread
    // makes each share's scratch and no share writes what another reads.
    const auto same_node = [&](std::size_t x, std::size_t y) {
        return keyed[x].i == keyed[y].i && keyed[x].j == keyed[y].j;
    };
    const std::size_t shares = team.shares(n);
    std::vector<std::size_t> starts(shares + 1, n), longest(shares, 0);
    team.for_each_share(n, [&](std::size_t share, std::size_t lo, std::size_t hi) {
        std::size_t a = lo;
        while (a > 0 && a < n && same_node(a, a - 1)) ++a;
        starts[share] = a;
        for (std::size_t b = a; a < hi; a = b) {
            for (b = a + 1; b < n && same_node(b, a);) ++b;
            longest[share] = std::max(longest[share], b - a);
        }
    });
    std::vector<std::vector<std::pair<double, Keyed>>> runs(shares);
    // Each pick dropped, with the index of the pick it repeats.
    std::vector<std::vector<std::pair<Keyed, std::uint32_t>>> dropped(shares);
    for (std::size_t k = 0; k < shares; ++k) runs[k].reserve(longest[k]);
    team.for_each_share(n, [&](std::size_t share, std::size_t, std::size_t) {
        std::vector<std::pair<double, Keyed>>& run = runs[share];
        std::vector<std::pair<Keyed, std::uint32_t>>& again = dropped[share];
        for (std::size_t a = starts[share], b = a; a < starts[share + 1]; a = b) {
            for (b = a + 1; b < n && same_node(b, a);) ++b;
            if (b - a == 1) continue;
            run.clear();
            for (std::size_t m = a; m < b; ++m) run.emplace_back(0.0, keyed[m]);
            // By position, value and index: a pick given again (alike as
            // given, to the last bit) beside its first. The mean below is
            // summed in this order, the positions', not as the picks were
            // given: two picks as near it as each other would otherwise be
            // parted by its rounding, and their order by the order given.
            const auto given = [&](const Keyed& q) {
                return std::tuple{q.u, q.v, p.values[q.k], p.at[q.k][0], p.at[q.k][1]};
            };
            std::sort(run.begin(), run.end(), [&](const auto& x, const auto& y) {
                return std::tuple_cat(given(x.second), std::tuple{x.second.k}) <
                       std::tuple_cat(given(y.second), std::tuple{y.second.k});
            });
            const std::size_t before = again.size();
            std::size_t kept = 1;
            for (std::size_t m = 1; m < run.size(); ++m) {
                const Keyed &q = run[m].second, &first = run[kept - 1].second;
                if (given(q) == given(first))
                    again.emplace_back(q, first.k);
                else
                    run[kept++] = run[m];
            }
            run.resize(kept);
            if (kept > 2) {
                double mu = 0.0, mv = 0.0;
                for (const auto& [d, q] : run) mu += q.u, mv += q.v;
                // The mean on the positions' grid, so that the squared
                // distances are exact and picks as near it as each other tie.
                mu = decided(mu / double(kept)), mv = decided(mv / double(kept));
                for (auto& [d, q] : run) d = (q.u - mu) * (q.u - mu) + (q.v - mv) * (q.v - mv);
            }
            std::sort(run.begin(), run.end(), [&](const auto& x, const auto& y) {
                return std::tuple{x.first, x.second.u, x.second.v, p.values[x.second.k], x.second.k} <
                       std::tuple{y.first, y.second.u, y.second.v, p.values[y.second.k], y.second.k};
            });
            for (std::size_t m = 0; m < kept; ++m) keyed[a + m] = run[m].second;
            // Those dropped after the node's own, marked by a column of kNone.
            for (std::size_t m = a + kept; m < b; ++m)
                keyed[m] = again[before + (m - a - kept)].first, keyed[m].i = kNone;
        }
    });
    std::vector<std::uint32_t> repeated, twins;
    for (const auto& again : dropped)
        for (const auto& [q, twin] : again) repeated.push_back(q.k), twins.push_back(twin);
    if (!repeated.empty()) {
        std::sort(repeated.begin(), repeated.end());
        n = drop_repeated(p, keyed, n, repeated, twins);
    }
    // The picks pass in order on one thread while `beside` runs on another,
    // in room the calling thread makes (what a thread allocates stays in
    // its own arena once freed).
    Seeds seeds(p.nrow);
    seeds.reserve(n);
    std::vector<std::uint32_t> of(n);  // each pick's group, in the picks' order here
    std::vector<std::array<double, 2>> seed_at;
    std::vector<std::uint32_t> sizes;
    seed_at.reserve(n), sizes.reserve(n);
    const auto take = [&] {
        for (std::size_t m = 0; m < n; ++m) {
            const Keyed& q = keyed[m];
            const double u = q.u, v = q.v;
            const std::int64_t ci = q.i, cj = q.j;
            std::uint32_t best = kNone;
            double best_d = HUGE_VAL;
            // Groups start at their first pick's node, and picks come in the
            // order of their nodes: no group has yet started at a node after
            // this pick's (the next column, or the next row of this one).
            for (std::int64_t di = -1; di <= 0; ++di) {
                const std::uint32_t* firsts = seeds.column(ci + di);
                if (!firsts) continue;
                for (std::int64_t dj = -1; dj <= (di < 0 ? 1 : 0); ++dj) {
                    if (cj + dj < 0 || cj + dj >= std::int64_t(p.nrow)) continue;
                    for (std::uint32_t g = firsts[cj + dj]; g != kNone; g = seeds.next(g)) {
                        const double du = u - seed_at[g][0], dv = v - seed_at[g][1];
                        if (std::abs(du) >= apart || std::abs(dv) >= apart) continue;
                        const double d = du * du + dv * dv;
                        if (d < best_d) best_d = d, best = g;
                    }
                }
            }
            if (best == kNone) {
                best = std::uint32_t(seed_at.size());
                seed_at.push_back({u, v});
                sizes.push_back(0);
                seeds.add(ci, cj, best);
            }
            of[m] = best;
            ++sizes[best];
        }
    };
    team.for_each_chunk(2, 1, [&](std::size_t c, std::size_t) { c == 0 ? take() : beside(); });
    // Each group's members from where the sizes before it end, in the
    // picks' order here; the groups written on the team's threads.
    const std::size_t groups = sizes.size();
    std::vector<std::uint32_t> next(groups);
    std::uint32_t first = 0;
    for (std::size_t g = 0; g < groups; ++g) next[g] = first, first += sizes[g];
    p.groups = FillVector<Group>(groups);
    team.for_each_chunk(groups, std::size_t{1} << 14, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t g = lo; g < hi; ++g) {
            p.groups[g] = Group{};
            p.groups[g].first = next[g], p.groups[g].count = sizes[g];
        }
    });
    p.members.assign(n, 0);
    for (std::size_t m = 0; m < n; ++m) p.members[next[of[m]]++] = keyed[m].k;
    return repeated;
}

/// Group g's mean position, its mean departure from the picks' plane and
/// its scatter, its picks' positions and departures gathered in `at` and
/// `dep` (scratch, whose room is kept).
void take_about_plane(const Picks& p, Group& g, std::vector<std::array<double, 2>>& at, std::vector<double>& dep) {
    if (g.count == 1) {
        // A pick alone: its position and departure, summed from zero as
        // the picks of a group are (a negative zero becomes a positive one).
        const std::uint32_t k = p.members[g.first];
        g.u = 0.0 + p.at[k][0], g.v = 0.0 + p.at[k][1];
        g.value = 0.0 + (p.values[k] - p.plane.at(p.at[k][0], p.at[k][1]));
        return;
    }
    double su = 0, sv = 0, sz = 0;
    at.clear(), dep.clear();
    for (std::uint32_t m = g.first; m < g.first + g.count; ++m) {
        const std::uint32_t k = p.members[m];
        su += p.at[k][0], sv += p.at[k][1];
        dep.push_back(p.values[k] - p.plane.at(p.at[k][0], p.at[k][1]));
        at.push_back(p.at[k]);
        sz += dep.back();
    }
    g.u = su / g.count, g.v = sv / g.count, g.value = sz / g.count;
    if (g.count < 2) return;
    double suu = 0, suv = 0, svv = 0;
    for (const auto& q : at) {
        const double du = q[0] - g.u, dv = q[1] - g.v;
        suu += du * du, suv += du * dv, svv += dv * dv;
    }
    g.uu = suu / g.count, g.uv = suv / g.count, g.vv = svv / g.count;
    // Four picks or more that span a plane give their own slope (its
    // residuals have count - 3 degrees of freedom); fewer, or picks on
    // one line, are taken about their mean (count - 1). Picks on one line
    // leave the slope across it undetermined, and are told so as the fit
    // tells it, on the spread's principal axes (the determinant of the
    // moments above carries their rounding, some 1e-16 of their product,
    // far above the square of the share a line is told by).
    double rss_mean = 0;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double b = dep[k] - g.value;
        rss_mean += b * b;
    }
    g.planar = false;
    g.scatter = rss_mean / double(g.count - 1);
    if (g.count < 4) return;
    const Plane own = fit_plane(at, dep, p.cell, p.rounding);
    if (own.spread != Spread::Area) return;
    double rss_own = 0;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double a = dep[k] - own.at(at[k][0], at[k][1]);
        rss_own += a * a;
    }
    g.planar = true;
    g.scatter = rss_own / double(g.count - 3);
}

}  // namespace

void set_plane(Picks& p, const Plane& plane, parallel::Team& team) {
    p.plane = plane;
    // Each group on its own: the team's threads take a share of the groups
    // each, in scratch the calling thread makes for the largest group (what
    // a thread allocates stays in its own arena once freed).
    std::uint32_t largest = 0;
    for (const Group& g : p.groups) largest = std::max(largest, g.count);
    struct Scratch {
        std::vector<std::array<double, 2>> at;
        std::vector<double> dep;
    };
    std::vector<Scratch> scratch(team.shares(p.groups.size()));
    for (Scratch& sc : scratch) sc.at.reserve(largest), sc.dep.reserve(largest);
    team.for_each_share(p.groups.size(), [&](std::size_t share, std::size_t lo, std::size_t hi) {
        Scratch& sc = scratch[share];
        for (std::size_t gi = lo; gi < hi; ++gi) take_about_plane(p, p.groups[gi], sc.at, sc.dep);
    });
}

void replane(Picks& p, const Plane& plane) {
    for (Group& g : p.groups) g.value += p.plane.at(g.u, g.v) - plane.at(g.u, g.v);
    p.plane = plane;
}

namespace {

/// The convex hull of points, counter-clockwise (Andrew's monotone chain).
std::vector<std::array<double, 2>> hull(std::span<const std::array<double, 2>> given, parallel::Team& team) {
    std::vector<std::array<double, 2>> pts;
    // Points well inside the octagon of the extreme points (along the axes
    // and the diagonals) are none of the hull's: they are left before the
    // sort. Points within 1e-9 of the squared scale of its sides (far above
    // the rounding of the test, some 1e-16 of it) are kept, and the chain
    // decides on them as it would with every point. Extremes and the test
    // are taken in chunks on the team's threads: each chunk's first extreme,
    // the chunks' in order, is the first of all.
    if (!given.empty()) {
        constexpr std::size_t kChunk = std::size_t{1} << 14;
        const std::size_t chunks = (given.size() + kChunk - 1) / kChunk;
        // Extreme along x, x + y, y, y - x, -x, -x - y, -y, x - y: round
        // the points counter-clockwise.
        struct Extremes {
            std::array<std::size_t, 8> at{};
            std::array<double, 8> best;
            double scale = 0.0;
        };
        std::vector<Extremes> part(chunks);
        team.for_each_chunk(given.size(), kChunk, [&](std::size_t lo, std::size_t hi) {
            Extremes& e = part[lo / kChunk];
            e.best.fill(-HUGE_VAL);
            for (std::size_t k = lo; k < hi; ++k) {
                const double x = given[k][0], y = given[k][1];
                const double a[8] = {x, x + y, y, y - x, -x, -x - y, -y, x - y};
                for (std::size_t d = 0; d < 8; ++d)
                    if (a[d] > e.best[d]) e.best[d] = a[d], e.at[d] = k;
                e.scale = std::max(e.scale, std::max(std::abs(x), std::abs(y)));
            }
        });
        Extremes all = part[0];
        for (std::size_t c = 1; c < chunks; ++c) {
            for (std::size_t d = 0; d < 8; ++d)
                if (part[c].best[d] > all.best[d]) all.best[d] = part[c].best[d], all.at[d] = part[c].at[d];
            all.scale = std::max(all.scale, part[c].scale);
        }
        const double eps = 1e-9 * all.scale * all.scale;
        std::array<std::array<double, 4>, 8> side;  // a's x, y and b - a of each side
        for (std::size_t d = 0; d < 8; ++d) {
            const auto& a = given[all.at[d]];
            const auto& b = given[all.at[(d + 1) % 8]];
            side[d] = {a[0], a[1], b[0] - a[0], b[1] - a[1]};
        }
        std::vector<std::uint8_t> outside(given.size());
        team.for_each_chunk(given.size(), kChunk, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                const auto& q = given[k];
                bool inside = true;
                for (const auto& e : side) inside = inside && e[2] * (q[1] - e[1]) - e[3] * (q[0] - e[0]) > eps;
                outside[k] = !inside;
            }
        });
        for (std::size_t k = 0; k < given.size(); ++k)
            if (outside[k]) pts.push_back(given[k]);
    }
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    const auto cross = [](const std::array<double, 2>& o, const std::array<double, 2>& a,
                          const std::array<double, 2>& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<std::array<double, 2>> h(2 * pts.size());
    std::size_t k = 0;
    for (const auto& q : pts) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], q) <= 0) --k;
        h[k++] = q;
    }
    for (std::size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    h.resize(k - 1);
    return h;
}

double area(const std::vector<std::array<double, 2>>& h) {
    double a = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const auto& p = h[i];
        const auto& q = h[(i + 1) % h.size()];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return 0.5 * std::abs(a);
}

/// Whether the groups' means plainly spread over an area: the determinant
/// of their moments (in world units) above a millionth of their trace
/// squared, far above the rounding of the moments in doubles (some 1e-16
/// of it) and far above the spread across a line `spread_of` tells apart
/// (`kOneLineSpread`, squared): where it says so, `spread_of` does too, at
/// a pass in doubles on the team's threads instead of three in long double.
bool plainly_an_area(const Picks& p, double hx, double hy, parallel::Team& team) {
    constexpr std::size_t kChunk = std::size_t{1} << 14;
    const std::size_t n = p.groups.size(), chunks = (n + kChunk - 1) / kChunk;
    if (n == 0) return false;
    struct Sums {
        double x = 0, y = 0, xx = 0, xy = 0, yy = 0;
    };
    std::vector<Sums> part(chunks);
    // About the first group's mean, so that the moments lose nothing to the
    // positions' offset from the origin.
    const double x0 = p.groups[0].u * hx, y0 = p.groups[0].v * hy;
    team.for_each_chunk(n, kChunk, [&](std::size_t lo, std::size_t hi) {
        Sums& s = part[lo / kChunk];
        for (std::size_t g = lo; g < hi; ++g) s.x += p.groups[g].u * hx - x0, s.y += p.groups[g].v * hy - y0;
    });
    Sums all;
    for (const Sums& s : part) all.x += s.x, all.y += s.y;
    const double mx = all.x / double(n), my = all.y / double(n);
    team.for_each_chunk(n, kChunk, [&](std::size_t lo, std::size_t hi) {
        Sums& s = part[lo / kChunk];
        for (std::size_t g = lo; g < hi; ++g) {
            const double x = p.groups[g].u * hx - x0 - mx, y = p.groups[g].v * hy - y0 - my;
            s.xx += x * x, s.xy += x * y, s.yy += y * y;
        }
    });
    for (const Sums& s : part) all.xx += s.xx, all.xy += s.xy, all.yy += s.yy;
    return all.xx * all.yy - all.xy * all.xy > 1e-6 * (all.xx + all.yy) * (all.xx + all.yy);
}

/// The groups' means in world units, written on the team's threads.
FillVector<std::array<double, 2>> group_points(const Picks& p, double hx, double hy, parallel::Team& team) {
    FillVector<std::array<double, 2>> pts(p.groups.size());
    team.for_each_chunk(pts.size(), std::size_t{1} << 14, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t g = lo; g < hi; ++g) pts[g] = {p.groups[g].u * hx, p.groups[g].v * hy};
    });
    return pts;
}

/// The lower envelope of one line's parabolas: the nodes whose parabolas
/// take part, where each takes over from the one before, and each one's
/// height over the line's start, f[q] + w2 q^2 (room for a line of n nodes).
struct Envelope {
    std::vector<std::size_t> node;
    std::vector<double> from, head;
    explicit Envelope(std::size_t n) : node(n), from(n + 1), head(n) {}
};

/// Most lines `edt_lines` takes at once.
constexpr std::size_t kLines = 8;

/// Squared distance transforms along `lines` lines (at most kLines) of n
/// nodes whose neighbours lie sqrt(w2) apart, line r into d[r]: at each
/// node the least of f(r, q) + w2 (p - q)^2 over the nodes q, f(r, q) line
/// r's value at q (infinite where the node holds nothing), each line in
/// its envelope. The lines are taken node by node together: each line's
/// envelope is a chain of divisions, each waiting on the one before, and
/// the lines' chains, independent, overlap; each line's arithmetic is its
/// own, alone or beside others.
template <class F>
void edt_lines(F f, double* const* d, std::size_t lines, std::size_t n, double w2, Envelope* e) {
    const double w2x2 = 2.0 * w2;
    std::size_t first[kLines], k[kLines];
    bool open[kLines];
    for (std::size_t r = 0; r < lines; ++r) {
        first[r] = n;
        for (std::size_t q = 0; q < n; ++q)
            if (std::isfinite(f(r, q))) {
                first[r] = q;
                break;
            }
        open[r] = first[r] < n;
        k[r] = 0;
        if (!open[r]) continue;
        e[r].node[0] = first[r];
        e[r].from[0] = -HUGE_VAL;
        e[r].from[1] = HUGE_VAL;
        e[r].head[0] = f(r, first[r]) + w2 * double(first[r]) * double(first[r]);
    }
    for (std::size_t q = 0; q < n; ++q)
        for (std::size_t r = 0; r < lines; ++r) {
            if (!open[r] || q <= first[r] || !std::isfinite(f(r, q))) continue;
            std::size_t* v = e[r].node.data();
            double* z = e[r].from.data();
            double* head = e[r].head.data();
            std::size_t kr = k[r];
            const double hq = f(r, q) + w2 * double(q) * double(q);
            for (;;) {
                const double s = (hq - head[kr]) / (w2x2 * (double(q) - double(v[kr])));
                if (s <= z[kr] && kr > 0) {
                    --kr;
                    continue;
                }
                ++kr;
                v[kr] = q;
                z[kr] = s;
                z[kr + 1] = HUGE_VAL;
                head[kr] = hq;
                break;
            }
            k[r] = kr;
        }
    for (std::size_t r = 0; r < lines; ++r) {
        double* out = d[r];
        if (!open[r]) {
            for (std::size_t q = 0; q < n; ++q) out[q] = HUGE_VAL;
            continue;
        }
        const std::size_t* v = e[r].node.data();
        const double* z = e[r].from.data();
        std::size_t kr = 0;
        for (std::size_t q = 0; q < n; ++q) {
            while (z[kr + 1] < double(q)) ++kr;
            const double dq = double(q) - double(v[kr]);
            out[q] = w2 * dq * dq + f(r, v[kr]);
        }
    }
}

/// The picks far off the rest (values beyond all the others' by more than
/// their whole spread, `far_off`: the values the choice judges as blunders),
/// taken by the parts they make together (`together`), of the parts each
/// of whose picks has a pick of the rest closer than `apart` nodes along
/// both axes: by index, ascending. Such a part is a feature no wider than a
/// cell, which the lattice cannot hold apart from the rest beside it; one
/// with a pick a cell and more from all of the rest (a raised patch) is the
/// horizon's.
std::vector<std::uint32_t> far_off_beside_picks(const Picks& p, double apart, parallel::Team& team) {
    const FarOff found = far_off(p.values, kChoicePoints);
    if (found.set.empty()) return {};
    std::vector<std::vector<std::uint32_t>> parts{found.set};
    if (found.set.size() > 1) {
        std::vector<std::array<double, 2>> world(p.at.size());
        for (std::size_t k = 0; k < p.at.size(); ++k) world[k] = {p.at[k][0] * p.cell[0], p.at[k][1] * p.cell[1]};
        parts = together(world, found.set, team);
    }
    std::vector<std::uint32_t> set = found.set;
    std::sort(set.begin(), set.end());
    const auto place = [&](std::uint32_t k) {
        return std::size_t(std::lower_bound(set.begin(), set.end(), k) - set.begin());
    };
    // Each member at its nearest node, by its place in `set`; a pick within
    // `apart` of one lies within a node of its nearest node along both axes.
    // Positions as the groups take them (`decided`).
    const auto grid_at = [&](std::size_t k) { return std::array{decided(p.at[k][0]), decided(p.at[k][1])}; };
    std::vector<std::pair<std::array<std::int64_t, 2>, std::size_t>> at;
    for (std::size_t s = 0; s < set.size(); ++s) {
        const auto [u, v] = grid_at(set[s]);
        at.push_back({{nearest(u), nearest(v)}, s});
    }
    std::sort(at.begin(), at.end());
    std::vector<char> beside(set.size(), 0);
    team.for_each_chunk(p.at.size(), std::size_t{1} << 14, [&](std::size_t lo, std::size_t hi) {
        std::vector<char> seen(set.size(), 0);
        for (std::size_t m = lo; m < hi; ++m) {
            const auto [um, vm] = grid_at(m);
            const std::int64_t i = nearest(um), j = nearest(vm);
            for (std::int64_t di = -1; di <= 1; ++di) {
                const std::pair from{std::array{i + di, j - 1}, std::size_t{0}};
                for (auto it = std::lower_bound(at.begin(), at.end(), from);
                     it != at.end() && it->first[0] == i + di && it->first[1] <= j + 1; ++it) {
                    const std::uint32_t k = set[it->second];
                    const auto [uk, vk] = grid_at(k);
                    if (std::abs(um - uk) < apart && std::abs(vm - vk) < apart &&
                        !std::binary_search(set.begin(), set.end(), std::uint32_t(m)))
                        seen[it->second] = 1;
                }
            }
        }
        // Only ever set: the order the chunks come in cannot matter.
        for (std::size_t s = 0; s < set.size(); ++s)
            if (seen[s]) std::atomic_ref<char>(beside[s]).store(1, std::memory_order_relaxed);
    });
    std::vector<std::uint32_t> out;
    for (const auto& part : parts)
        if (std::all_of(part.begin(), part.end(), [&](std::uint32_t k) { return beside[place(k)] != 0; }))
            out.insert(out.end(), part.begin(), part.end());
    std::sort(out.begin(), out.end());
    return out;
}

/// The picks lying so far off the rest that their own rounding, half an
/// epsilon of their distance from the rest, exceeds the tolerance the rest
/// are met to (`kTolerance` of the larger of the rest's spread and their
/// magnitude): any sum that holds such a value rounds the rest by more
/// than they are met to, so that their plane, their departures from it and
/// the choice that judges the value are the rounding's. Such a value lies
/// beyond the rest by more than some 9e9 times their spread or magnitude
/// (a null of 1e30 among depths of some 2,000 m lies 5e26 times beyond
/// them), at either end and however many there are, and is no
/// sample of the surface the rest describe. They are left before anything
/// is summed, and told with the blunders; they are fewer than the rest
/// (else the rest are the ones that read as nulls, and nothing is left).
/// By index, ascending.
///
/// Found without an order of the values: their distances from a value
/// amid the rest (the median of a sample of them) fall, by their binary
/// exponents, above and below an empty run of exponents; such a value lies
/// beyond the rest only where such a run parts it from them (its distance
/// is over 9e9 times the farthest of the rest's), and each is then told
/// by the rule itself against the rest below the run.
std::vector<std::uint32_t> beyond_precision(std::span<const double> values, parallel::Team& team) {
    const std::size_t n = values.size();
    if (n < 3) return {};
    const double half_epsilon = 0.5 * std::numeric_limits<double>::epsilon();
    // A value amid the rest: the median of some 1,000 values spread over
    // the picks (a set fewer than the rest seldom holds it; where it does,
    // its part is the rest's, and the rule finds none or fewer).
    const std::size_t stride = std::max<std::size_t>(1, n / 1024);
    std::vector<double> sample;
    for (std::size_t k = 0; k < n; k += stride) sample.push_back(values[k]);
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(sample.size() / 2), sample.end());
    const double centre = sample[sample.size() / 2];
    // The distances' binary exponents, counted (none for the values at
    // the centre itself).
    constexpr int kLeast = std::numeric_limits<double>::min_exponent - std::numeric_limits<double>::digits - 1;
    constexpr int kMost = std::numeric_limits<double>::max_exponent + 1;
    const std::size_t bins = std::size_t(kMost - kLeast + 1);
    const auto bin = [&](double v) {
        const double d = std::abs(v - centre);
        return d > 0.0 ? std::size_t((std::isfinite(d) ? std::ilogb(d) : kMost) - kLeast) : std::size_t{0};
    };
    // Counted in shares on the team's threads, summed: counts are exact.
    std::vector<std::vector<std::size_t>> part(team.shares(n), std::vector<std::size_t>(bins, 0));
    team.for_each_share(n, [&](std::size_t share, std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) ++part[share][bin(values[k])];
    });
    std::vector<std::size_t> count(bins, 0);
    for (const auto& c : part)
        for (std::size_t b = 0; b < bins; ++b) count[b] += c[b];
    // Runs of empty exponents long enough to part such values from the
    // rest (their distances over 9e9 times the rest's farthest, 33
    // exponents, leave 32 empty between; one fewer asked, for the centre's
    // offset from the rest's middle: the rule itself decides), with fewer
    // above them than below, from the highest: each parts a rest below it,
    // against which the values above it are told.
    const int run = int(std::floor(std::log2(kTolerance / half_epsilon))) - 2;
    std::vector<std::size_t> splits;
    std::size_t above = 0;
    int empty = 0;
    for (std::size_t b = count.size(); b-- > 1;) {
        if (count[b] != 0) {
            if (empty >= run && above > 0 && above < n - above) splits.push_back(b + 1);
            empty = 0, above += count[b];
        } else {
            ++empty;
        }
    }
    // The rest all at the centre itself.
    if (empty >= run && above > 0 && above < n - above) splits.push_back(1);
    std::vector<char> left(n, 0);
    for (const std::size_t split : splits) {
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (const double v : values)
            if (bin(v) < split) lo = std::min(lo, v), hi = std::max(hi, v);
        // The rest's spread or their magnitude, the larger: a value's
        // rounding below the tolerance of their level is no more than
        // their own values bring to any sum (a step from rest values
        // alike to their rounding is no null), and where the rest are all
        // zero none is left (the same values scaled are the same problem).
        const double scale = std::max({hi - lo, std::abs(lo), std::abs(hi)});
        if (!(scale > 0.0)) continue;
        const double mid = 0.5 * lo + 0.5 * hi;
        for (std::size_t k = 0; k < n; ++k)
            if (bin(values[k]) >= split && half_epsilon * std::abs(values[k] - mid) > kTolerance * scale) left[k] = 1;
    }
    std::vector<std::uint32_t> out;
    for (std::size_t k = 0; k < n; ++k)
        if (left[k]) out.push_back(std::uint32_t(k));
    return out;
}

/// `p`'s picks less those `beyond_precision` finds, their count and the
/// range of their values (as given) kept for the warning.
void leave_beyond_precision(Picks& p, parallel::Team& team) {
    take_out(p, beyond_precision(p.values, team), [&](std::size_t k) {
        ++p.beyond_count;
        p.beyond_lo = std::min(p.beyond_lo, p.values[k]), p.beyond_hi = std::max(p.beyond_hi, p.values[k]);
    });
}

}  // namespace

double position_rounding(double far) { return 4.0 * std::numeric_limits<double>::epsilon() * far; }

int written_decimals(double x, int from) {
    // 10^d is exact in a double for d up to 22; x * 10^d rounds twice
    // (x's reading, the product), each by half an epsilon of it, so a whole
    // multiple of 10^-d comes within an epsilon of a whole number (two
    // taken). From 2^52 on every double is whole: no finer step is told.
    if (from > kMostDecimals) return from;
    double scale = 1.0;
    for (int d = 0; d < from; ++d) scale *= 10.0;
    for (int d = from; d <= kMostDecimals; ++d, scale *= 10.0) {
        const double s = std::abs(x) * scale;
        if (s >= 0x1p52) break;
        if (std::abs(s - std::nearbyint(s)) <= 2.0 * std::numeric_limits<double>::epsilon() * s) return d;
    }
    return kMostDecimals + 1;
}

double written_rounding(int decimals, double rotation_deg, double cell) {
    if (decimals > kMostDecimals) return 0.0;
    const double turn = rotation_deg * (std::numbers::pi / 180.0);
    const double r = 0.5 * std::pow(10.0, -decimals) * (std::abs(std::cos(turn)) + std::abs(std::sin(turn)));
    return r < 0.25 * cell ? r : 0.0;
}

double cell_apart(double rounding, double cell) { return 1.0 - 2.0 * rounding / cell; }

Picks gather(std::span<const Sample> samples, const Lattice& lattice, parallel::Team& team) {
    Picks p;
    // The samples in fixed chunks on the team's threads: first what each
    // chunk keeps and its extremes, then each chunk's picks written at its
    // place, in the samples' order. Extremes and counts are exact, so the
    // picks are the same whichever thread takes a chunk.
    constexpr std::size_t kChunk = std::size_t{1} << 12;
    const std::size_t chunks = (samples.size() + kChunk - 1) / kChunk;
    struct Tally {
        std::size_t kept = 0, left_out = 0;
        double umin = HUGE_VAL, umax = -HUGE_VAL, vmin = HUGE_VAL, vmax = -HUGE_VAL;
        double lo = HUGE_VAL, hi = -HUGE_VAL;  // the values' extremes, scaled
        double far = 0.0;                      // the largest coordinate
        int decimals = 0;                      // the decimals the coordinates need (`written_decimals`)
        double largest = 0.0;                  // the largest value kept, unscaled
    };
    std::vector<Tally> tally(chunks);
    // A sample's fractional node where it lies within reach.
    const IndexTransform to_ij(lattice);
    const auto place = [&](const Sample& s) -> std::optional<std::pair<double, double>> {
        if (!finite_sample(s)) return std::nullopt;
        auto ij = to_ij.at(s[0], s[1]);
        if (!ij || !within_reach(lattice, ij->first, ij->second)) return std::nullopt;
        return ij;
    };
    team.for_each_chunk(samples.size(), kChunk, [&](std::size_t lo, std::size_t hi) {
        Tally& t = tally[lo / kChunk];
        for (std::size_t k = lo; k < hi; ++k) {
            const Sample& s = samples[k];
            const auto ij = place(s);
            if (!ij) {
                if (finite_sample(s)) ++t.left_out;
                continue;
            }
            ++t.kept;
            t.umin = std::min(t.umin, ij->first), t.umax = std::max(t.umax, ij->first);
            t.vmin = std::min(t.vmin, ij->second), t.vmax = std::max(t.vmax, ij->second);
            t.far = std::max({t.far, std::abs(s[0]), std::abs(s[1])});
            t.decimals = written_decimals(s[1], written_decimals(s[0], t.decimals));
        }
    });
    Tally all;
    for (const Tally& t : tally) {
        all.kept += t.kept, all.left_out += t.left_out;
        all.umin = std::min(all.umin, t.umin), all.umax = std::max(all.umax, t.umax);
        all.vmin = std::min(all.vmin, t.vmin), all.vmax = std::max(all.vmax, t.vmax);
        all.far = std::max(all.far, t.far);
        all.decimals = std::max(all.decimals, t.decimals);
    }
    p.left_out = all.left_out;
    if (all.kept == 0) return p;
    const double far = std::max({all.far, std::abs(lattice.xori), std::abs(lattice.yori)});
    p.cell = {std::abs(lattice.xinc), std::abs(lattice.yinc)};
    // Coordinates written to a few decimals carry that rounding, far above
    // the doubles' own: picks on the nodes of a lattice turned, written so,
    // lie a cell apart to within it.
    p.rounding = std::max(position_rounding(far),
                          written_rounding(all.decimals, lattice.rotation_deg, std::min(p.cell[0], p.cell[1])));
    // A pick beyond the lattice's edge by no more than its position's
    // rounding lies on the edge: the lattice grows only for picks truly
    // beyond it, not by how the last node's position rounds (picks on the
    // edge nodes of cells such as 33.3 m, or mirrored onto them).
    const double last_u = double(lattice.ncol - 1), last_v = double(lattice.nrow - 1);
    const double tol_u = p.rounding / std::abs(lattice.xinc), tol_v = p.rounding / std::abs(lattice.yinc);
    const auto onto = [](double f, double last, double tol) {
        return f < 0.0 && f >= -tol ? 0.0 : f > last && f <= last + tol ? last : f;
    };
    const double umin = onto(all.umin, last_u, tol_u), umax = onto(all.umax, last_u, tol_u);
    const double vmin = onto(all.vmin, last_v, tol_v), vmax = onto(all.vmax, last_v, tol_v);
    const auto lo_i = std::int64_t(std::min(0.0, std::floor(umin)));
    const auto lo_j = std::int64_t(std::min(0.0, std::floor(vmin)));
    const auto hi_i = std::int64_t(std::max(double(lattice.ncol - 1), std::ceil(umax)));
    const auto hi_j = std::int64_t(std::max(double(lattice.nrow - 1), std::ceil(vmax)));
    p.ncol = std::uint64_t(hi_i - lo_i + 1);
    p.nrow = std::uint64_t(hi_j - lo_j + 1);
    p.offset_i = std::uint64_t(-lo_i);
    p.offset_j = std::uint64_t(-lo_j);
    p.at.resize(all.kept);
    p.values.resize(all.kept);
    std::vector<std::size_t> first(chunks + 1, 0);
    for (std::size_t c = 0; c < chunks; ++c) first[c + 1] = first[c] + tally[c].kept;
    team.for_each_chunk(samples.size(), kChunk, [&](std::size_t lo, std::size_t hi) {
        std::size_t m = first[lo / kChunk];
        for (std::size_t k = lo; k < hi; ++k) {
            const auto ij = place(samples[k]);
            if (!ij) continue;
            p.at[m] = {onto(ij->first, last_u, tol_u) - double(lo_i), onto(ij->second, last_v, tol_v) - double(lo_j)};
            p.values[m++] = samples[k][2];
        }
    });
    leave_beyond_precision(p, team);
    // Scaled over a power of two near the largest value left.
    team.for_each_chunk(p.values.size(), kChunk, [&](std::size_t lo, std::size_t hi) {
        Tally& t = tally[lo / kChunk];
        for (std::size_t k = lo; k < hi; ++k) t.largest = std::max(t.largest, std::abs(p.values[k]));
    });
    for (const Tally& t : tally) all.largest = std::max(all.largest, t.largest);
    p.exponent = all.largest > 0.0 ? std::ilogb(all.largest) : 0;
    team.for_each_chunk(p.values.size(), kChunk, [&](std::size_t lo, std::size_t hi) {
        Tally& t = tally[lo / kChunk];
        for (std::size_t k = lo; k < hi; ++k) {
            const double v = std::ldexp(p.values[k], -p.exponent);
            p.values[k] = v;
            t.lo = std::min(t.lo, v), t.hi = std::max(t.hi, v);
        }
    });
    for (const Tally& t : tally) all.lo = std::min(all.lo, t.lo), all.hi = std::max(all.hi, t.hi);
    p.range = all.hi - all.lo;
    Plane fitted;
    // Picks on the nodes of a lattice turned, or of cells such as 33.3 m,
    // lie a cell apart only to within their coordinates' rounding, and
    // would otherwise fall into groups or not by it.
    const std::array units = p.cell;
    const double apart = cell_apart(p.rounding, std::min(units[0], units[1]));
    // A value far off the rest beside other picks, within a cell, is left
    // as a blunder: taken into their group it made the group's mean
    // neither a null nor a pick, the group, its scatter the null's, weighed
    // next to nothing unjudged, or was left with the picks beside it; and
    // the picks beside it say what the surface is there. Among groups too
    // few for the choice to judge any, every pick is met, and it is kept.
    const std::vector<std::uint32_t> beside = far_off_beside_picks(p, apart, team);
    std::vector<std::array<double, 2>> beside_at;  // their places, to put them back
    take_out(p, beside, [&](std::size_t k) {
        beside_at.push_back(p.at[k]);
        p.left_far.push_back(p.values[k]);
    });
    // The one-line rule read in world units, as the groups' tests read it:
    // picks on one line there could otherwise take a slope across it that
    // nothing after would judge.
    const std::vector<std::uint32_t> repeated =
        group(p, apart, team, [&] { fitted = fit_plane(p.at, p.values, units, p.rounding); });
    set_plane(p, fitted, team);
    if (!beside.empty()) {
        if (judges(p.groups.size(), groups_spread(p, units[0], units[1], team).kind)) {
            const auto [lo, hi] = std::minmax_element(p.values.begin(), p.values.end());
            p.range = *hi - *lo;
        } else {
            // Put back where they were, the picks in their order (those
            // given again, dropped by the groups, left out).
            std::vector<std::array<double, 2>> at;
            std::vector<double> values;
            at.reserve(p.at.size() + beside.size()), values.reserve(p.at.size() + beside.size());
            const std::size_t given = p.at.size() + repeated.size() + beside.size();
            // k among the picks before those beside were taken out, a among
            // those after, c among those left (moved to `place[c]`).
            std::vector<std::uint32_t> place(p.at.size());
            for (std::size_t k = 0, a = 0, c = 0, s = 0, r = 0; k < given; ++k) {
                if (s < beside.size() && beside[s] == k) {
                    at.push_back(beside_at[s]), values.push_back(p.left_far[s]), ++s;
                } else {
                    if (r < repeated.size() && repeated[r] == a)
                        ++r;
                    else
                        place[c] = std::uint32_t(at.size()), at.push_back(p.at[c]), values.push_back(p.values[c]), ++c;
                    ++a;
                }
            }
            p.at = std::move(at), p.values = std::move(values);
            for (std::uint32_t& c : p.copies) c = place[c];
            p.left_far.clear();
            group(p, apart, team, [&] { fitted = fit_plane(p.at, p.values, units, p.rounding); });
            set_plane(p, fitted, team);
        }
    }
    return p;
}

Spread groups_spread(const Picks& p, double hx, double hy, parallel::Team& team) {
    // Groups that plainly span an area are told so in one pass; the rest by
    // the one-line rule itself.
    if (plainly_an_area(p, hx, hy, team)) return {Spread::Area, {}};
    return spread_of(group_points(p, hx, hy, team), p.rounding);
}

namespace {

/// The covariance (xx, xy, yy) of the least-squares slope of offsets whose
/// moments are `all`, under noise of variance `noise` each: the noise over
/// their moments; on one line (`dims` 1), along it only, the noise over
/// their moment along it.
std::array<long double, 3> slope_covariance(const Moments& all, long double noise, int dims) {
    if (dims == 1) {
        const Moments::Principal line = all.principal();
        const long double v = noise / line.along;
        return {v * line.c * line.c, v * line.c * line.s, v * line.s * line.s};
    }
    const long double det = all.xx * all.yy - all.xy * all.xy;
    return {noise * all.yy / det, -noise * all.xy / det, noise * all.xx / det};
}

std::array<double, 3> to_double(const std::array<long double, 3>& c) {
    return {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
}

}  // namespace

OpenSlope open_slope(const Picks& p, double hx, double hy, bool modelled, const Spread& spread) {
    OpenSlope out;
    if (modelled) {
        if (spread.kind == Spread::Area) return out;
        out.open = spread.kind == Spread::Line ? 1 : 2;
        out.direction = spread.across;
    } else {
        out.open = 2;
    }
    // Every pick's offset from their mean.
    long double cx = 0, cy = 0, cz = 0;
    for (std::size_t k = 0; k < p.at.size(); ++k) cx += p.at[k][0] * hx, cy += p.at[k][1] * hy, cz += p.values[k];
    cx /= p.at.size(), cy /= p.at.size(), cz /= p.at.size();
    Moments all;
    for (std::size_t k = 0; k < p.at.size(); ++k)
        all.add(p.at[k][0] * hx - cx, p.at[k][1] * hy - cy, p.values[k] - cz);
    // The noise. With a model of the groups, their departures are the
    // plate's, and the noise is what the picks show within their groups:
    // their residuals about one slope fitted within every group. Without a
    // model, or where the picks within their groups leave no residual, the
    // picks are their plane and noise: the plane's residuals, which count
    // the plate's own variation between the groups as noise, so that the
    // slope is kept only as far as it stands out of the picks' whole
    // scatter about it (a slope across a line of single picks, set by
    // their offsets from the line where their values vary along it, would
    // otherwise stand unjudged).
    const auto [rss_all, dims_all] = all.residual(p.rounding);
    long double rss = 0;
    std::size_t dof = 0;
    if (modelled) {
        Moments within;
        std::size_t picks = 0, groups = 0;
        for (const Group& g : p.groups) {
            if (g.count < 2) continue;
            long double mx = 0, my = 0, mz = 0;
            for (std::uint32_t m = g.first; m < g.first + g.count; ++m) {
                const std::uint32_t k = p.members[m];
                mx += p.at[k][0] * hx, my += p.at[k][1] * hy, mz += p.values[k];
            }
            mx /= g.count, my /= g.count, mz /= g.count;
            for (std::uint32_t m = g.first; m < g.first + g.count; ++m) {
                const std::uint32_t k = p.members[m];
                within.add(p.at[k][0] * hx - mx, p.at[k][1] * hy - my, p.values[k] - mz);
            }
            picks += g.count, ++groups;
        }
        const auto [r, dims] = within.residual(p.rounding);
        if (picks > groups + dims) rss = r, dof = picks - groups - dims;
    }
    if (dof == 0 && p.at.size() > std::size_t(1 + dims_all)) rss = rss_all, dof = p.at.size() - 1 - dims_all;
    // Without residuals nothing tells the noise. Picks on one line tell
    // nothing across it, where their plane takes none (`fit_plane`): with a
    // model of the groups the slope along it is weighed as the groups give
    // it; with none, it is the one direction open.
    if (dof == 0 || dims_all == 0 || (dims_all == 1 && modelled)) return out;
    // As large as the residuals do not reject: a variance read from a few
    // picks' residuals may fall far below the noise's own.
    const long double noise = rss / static_cast<long double>(dof) * largest_noise_ratio(double(dof));
    if (dims_all == 1) {
        // The slope along the picks' line under that noise: the noise over
        // their positions' moment along it.
        const Moments::Principal line = all.principal();
        out.open = 1;
        out.direction = {static_cast<double>(line.c), static_cast<double>(line.s)};
        out.told = true;
        out.covariance = to_double(slope_covariance(all, noise, 1));
        return out;
    }
    // The picks' plane's slope under that noise: the noise times the inverse
    // of their positions' moments.
    auto [cxx, cxy, cyy] = slope_covariance(all, noise, 2);
    if (out.open == 1) {
        // The open direction's share: e' C e along e.
        const long double ex = out.direction[0], ey = out.direction[1];
        const long double v = ex * ex * cxx + 2 * ex * ey * cxy + ey * ey * cyy;
        cxx = v * ex * ex, cxy = v * ex * ey, cyy = v * ey * ey;
    }
    out.told = true;
    out.covariance = to_double({cxx, cxy, cyy});
    return out;
}

GroupsPlane groups_plane(const Picks& p, std::span<const std::uint32_t> blunders, double hx, double hy) {
    std::vector<std::uint8_t> left(p.groups.size(), 0);
    for (const std::uint32_t b : blunders) left[b] = 1;
    long double cx = 0, cy = 0, cz = 0;
    std::size_t m = 0;
    for (std::size_t k = 0; k < p.groups.size(); ++k) {
        if (left[k]) continue;
        const Group& g = p.groups[k];
        cx += g.u * hx, cy += g.v * hy, cz += g.value, ++m;
    }
    GroupsPlane out;
    if (m <= 3) return out;
    cx /= m, cy /= m, cz /= m;
    Moments all;
    for (std::size_t k = 0; k < p.groups.size(); ++k) {
        if (left[k]) continue;
        const Group& g = p.groups[k];
        all.add(g.u * hx - cx, g.v * hy - cy, g.value - cz);
    }
    const auto [rss, dims] = all.residual(p.rounding);
    if (dims == 0 || m <= std::size_t(1 + dims)) return out;
    // As large as the residuals do not reject, as the open slope's noise.
    const std::size_t dof = m - 1 - std::size_t(dims);
    const long double noise = rss / static_cast<long double>(dof) * largest_noise_ratio(double(dof));
    out.covariance = to_double(slope_covariance(all, noise, dims));
    out.dims = dims;
    if (dims == 1) {
        // Along the means' line only: its slope there.
        const Moments::Principal line = all.principal();
        const long double along = (line.c * all.xz + line.s * all.yz) / line.along;
        out.slope = {static_cast<double>(along * line.c), static_cast<double>(along * line.s)};
        return out;
    }
    const long double det = all.xx * all.yy - all.xy * all.xy;
    out.slope = {static_cast<double>((all.yy * all.xz - all.xy * all.yz) / det),
                 static_cast<double>((all.xx * all.yz - all.xy * all.xz) / det)};
    return out;
}

double gap_length(const Picks& p, double hx, double hy, Spread::Kind spread, parallel::Team& team) {
    const std::size_t nc = p.ncol, nr = p.nrow;
    // Squared distances to the nearest group's node: along columns, then
    // along rows (each line on its own, so lines go to the team's threads
    // in any order), then their roots, each row's in place. The groups'
    // nodes are marked a byte each, the distances held once: the passes
    // are bound by memory.
    // Filled on the team's threads, which then take the pages' first touch.
    FillVector<std::uint8_t> seed(nc * nr);
    FillVector<double> g(nc * nr);
    team.for_each_chunk(nc * nr, std::size_t{1} << 16,
                        [&](std::size_t lo, std::size_t hi) { std::fill(seed.data() + lo, seed.data() + hi, 0); });
    // The groups' nodes marked on the team's threads: two groups may share
    // a node, and both mark it alike.
    team.for_each_chunk(p.groups.size(), std::size_t{1} << 12, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const Group& q = p.groups[k];
            // A group midway between two nodes (a line of picks through
            // the cells' centres) at the same one about any origin.
            const auto i = std::size_t(std::clamp<std::int64_t>(nearest(decided(q.u)), 0, std::int64_t(nc) - 1));
            const auto j = std::size_t(std::clamp<std::int64_t>(nearest(decided(q.v)), 0, std::int64_t(nr) - 1));
            std::atomic_ref<std::uint8_t>(seed[i * nr + j]).store(1, std::memory_order_relaxed);
        }
    });
    // A share of the lines for each thread, with scratch the calling thread
    // makes (what a thread allocates stays in its own arena once freed).
    struct Scratch {
        std::vector<Envelope> envelopes;
        std::vector<double> line, out;
    };
    const std::size_t row_blocks = (nr + kLines - 1) / kLines;
    std::vector<Scratch> scratch;
    for (std::size_t k = std::max(team.shares(nc), team.shares(row_blocks)); k > 0; --k)
        scratch.push_back({std::vector<Envelope>(kLines, Envelope(std::max(nc, nr))), std::vector<double>(nc * kLines),
                           std::vector<double>(nc * kLines)});
    // The columns one at a time: their seeds are sparse, and their
    // envelopes short.
    team.for_each_share(nc, [&](std::size_t share, std::size_t lo, std::size_t hi) {
        Scratch& sc = scratch[share];
        for (std::size_t i = lo; i < hi; ++i) {
            double* out = &g[i * nr];
            const std::uint8_t* marks = &seed[i * nr];
            edt_lines([marks](std::size_t, std::size_t q) { return marks[q] ? 0.0 : HUGE_VAL; }, &out, 1, nr, hy * hy,
                      sc.envelopes.data());
        }
    });
    // Rows a block at a time, so that each column's part of the block is
    // read and written back in one piece: a row's roots take the place of
    // its distances along the columns, which no other row reads. Lines
    // without a finite value stay infinite: seeds of nothing.
    team.for_each_share(row_blocks, [&](std::size_t share, std::size_t lo, std::size_t hi) {
        Scratch& sc = scratch[share];
        const double* line = sc.line.data();
        for (std::size_t b = lo; b < hi; ++b) {
            const std::size_t j0 = b * kLines, j1 = std::min(nr, j0 + kLines);
            for (std::size_t i = 0; i < nc; ++i)
                for (std::size_t j = j0; j < j1; ++j) sc.line[(j - j0) * nc + i] = g[i * nr + j];
            double* out[kLines];
            for (std::size_t r = 0; r < j1 - j0; ++r) out[r] = &sc.out[r * nc];
            edt_lines([line, nc](std::size_t r, std::size_t q) { return line[r * nc + q]; }, out, j1 - j0, nc, hx * hx,
                      sc.envelopes.data());
            for (std::size_t i = 0; i < nc; ++i)
                for (std::size_t j = j0; j < j1; ++j) g[i * nr + j] = std::sqrt(sc.out[(j - j0) * nc + i]);
        }
    });
    // The nodes inside the hull: column by column, the hull's span of y.
    // Groups on one line span no area, whatever the hull's rounding leaves it.
    const auto h = spread == Spread::Area ? hull(group_points(p, hx, hy, team), team)
                                          : std::vector<std::array<double, 2>>{};
    double sum = 0;
    std::size_t count = 0;
    if (h.size() >= 3 && area(h) > 0) {
        // Nodes on the hull to within the positions' rounding (a node's and
        // a group's) are on it: groups along a column or row of nodes, as
        // lines laid on the lattice are, leave the nodes of their hull's
        // edge inside it whichever way their positions round. An edge whose
        // ends lie within that of one column runs along it.
        const double on = 2.0 * p.rounding;
        for (std::size_t i = 0; i < nc; ++i) {
            const double x = double(i) * hx;
            double ylo = HUGE_VAL, yhi = -HUGE_VAL;
            for (std::size_t e = 0; e < h.size(); ++e) {
                const auto& a = h[e];
                const auto& b = h[(e + 1) % h.size()];
                const double x0 = std::min(a[0], b[0]), x1 = std::max(a[0], b[0]);
                if (x < x0 - on || x > x1 + on) continue;
                if (x1 - x0 <= on) {
                    ylo = std::min({ylo, a[1], b[1]}), yhi = std::max({yhi, a[1], b[1]});
                    continue;
                }
                const double y = a[1] + (b[1] - a[1]) * (std::clamp(x, x0, x1) - a[0]) / (b[0] - a[0]);
                ylo = std::min(ylo, y), yhi = std::max(yhi, y);
            }
            if (!(ylo <= yhi)) continue;
            const auto j0 = std::size_t(std::max(0.0, std::ceil((ylo - on) / hy)));
            const auto j1 = std::size_t(std::min(double(nr - 1), std::floor((yhi + on) / hy)));
            for (std::size_t j = j0; j <= j1 && j < nr; ++j) sum += g[i * nr + j], ++count;
        }
    }
    if (count == 0) {
        for (const double d : g) sum += d;
        count = g.size();
    }
    // Groups lie about a cell apart at the least, so the tension acts
    // between neighbours no nearer than the cell's shorter side, however
    // many nodes hold a group (picks on every node inside a hull, or along
    // a line whose hull holds only its own nodes, leave no distance at all).
    return std::max(sum / double(count), std::min(hx, hy));
}

std::vector<bool> alone_joined_to_groups(const Picks& p, parallel::Team& team) {
    // Every pick alone in a cell is joined or none is (their readings take
    // the same nodes), so the walk goes from cell to cell: from the cells
    // of the groups of several to the cells of picks alone whose readings
    // share a node with theirs, and on from each such cell, until none more
    // join. Which cells join does not depend on the order they are found in.
    const std::size_t ncell = p.ncol - 1, nrow_cell = p.nrow - 1;
    const std::size_t groups = p.groups.size();
    const auto cell_of = [&](const Group& g) {
        const Place c = decided_place(g.u, g.v, p.ncol, p.nrow);
        return c.i * nrow_cell + c.j;
    };
    // What each cell holds, a byte a cell: picks alone, groups of several
    // (marked on the team's threads); then, on the walk, whether its picks
    // alone have joined and whether the cells around it have been looked at.
    constexpr std::uint8_t kAlone = 1, kSeveral = 2, kJoined = 4, kLooked = 8;
    FillVector<std::uint8_t> cell(ncell * nrow_cell);
    team.for_each_chunk(cell.size(), std::size_t{1} << 16,
                        [&](std::size_t lo, std::size_t hi) { std::fill(cell.data() + lo, cell.data() + hi, 0); });
    std::atomic<std::uint8_t> held{0};
    team.for_each_chunk(groups, std::size_t{1} << 12, [&](std::size_t lo, std::size_t hi) {
        std::uint8_t chunk = 0;
        for (std::size_t gi = lo; gi < hi; ++gi) {
            const std::uint8_t kind = p.groups[gi].count == 1 ? kAlone : kSeveral;
            std::atomic_ref<std::uint8_t>(cell[cell_of(p.groups[gi])]).fetch_or(kind, std::memory_order_relaxed);
            chunk |= kind;
        }
        held.fetch_or(chunk, std::memory_order_relaxed);
    });
    if (held.load() != (kAlone | kSeveral)) return {};
    // The cells whose picks alone have joined, in the order joined: those
    // around which to look next.
    std::vector<std::size_t> next;
    // Joins the picks alone of every cell whose readings share a node with
    // that of a term read to second order in cell c: cells within one cell
    // of c along one axis and two along the other.
    const auto look_around = [&](std::size_t c) {
        if (cell[c] & kLooked) return;
        cell[c] |= kLooked;
        const std::size_t ci = c / nrow_cell, cj = c % nrow_cell;
        const std::size_t i0 = ci - std::min<std::size_t>(ci, 2), i1 = std::min(ci + 2, ncell - 1);
        const std::size_t j0 = cj - std::min<std::size_t>(cj, 2), j1 = std::min(cj + 2, nrow_cell - 1);
        for (std::size_t i = i0; i <= i1; ++i)
            for (std::size_t j = j0; j <= j1; ++j) {
                const std::size_t e = i * nrow_cell + j;
                const bool far_i = i + 2 == ci || i == ci + 2, far_j = j + 2 == cj || j == cj + 2;
                if ((far_i && far_j) || (cell[e] & (kAlone | kJoined)) != kAlone) continue;
                cell[e] |= kJoined;
                next.push_back(e);
            }
    };
    // The cells of groups of several, eight cells at a time where none holds one.
    constexpr std::uint64_t kSeveralInEight = 0x0101010101010101ull * kSeveral;
    for (std::size_t c = 0; c < cell.size();) {
        if (std::uint64_t eight; c + 8 <= cell.size() && (std::memcpy(&eight, &cell[c], 8), !(eight & kSeveralInEight))) {
            c += 8;
            continue;
        }
        if (cell[c] & kSeveral) look_around(c);
        ++c;
    }
    for (std::size_t k = 0; k < next.size(); ++k) look_around(next[k]);
    // Each pick alone by its cell. A vector of bits is written in words:
    // the chunks, a multiple of any word's bits, write words of their own.
    std::vector<bool> alone(groups, false);
    team.for_each_chunk(groups, std::size_t{1} << 12, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t gi = lo; gi < hi; ++gi)
            if (p.groups[gi].count == 1 && (cell[cell_of(p.groups[gi])] & kJoined)) alone[gi] = true;
    });
    return alone;
}

}  // namespace vz::gridding::mincurv
