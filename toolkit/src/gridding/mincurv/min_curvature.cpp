#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gridding/grid.hpp"
#include "gridding/mincurv/weight_choice.hpp"
#include "gridding/mincurv/hierarchy.hpp"
#include "gridding/mincurv/operator.hpp"
#include "gridding/mincurv/picks.hpp"
#include "gridding/mincurv/unread.hpp"
#include "gridding/mincurv/upright.hpp"
#include "parallel/machine.hpp"
#include "parallel/team.hpp"

namespace vz::gridding {

namespace {

std::string extent(double lo0, double hi0, double lo1, double hi1) {
    return fmt::format("x {} to {} and y {} to {}", lo0, hi0, lo1, hi1);
}

/// The failure when no pick falls within reach: picks in another place or
/// unit than the lattice. Says where each lies rather than invent a surface.
ToolsError no_pick_falls(const Lattice& lattice, std::span<const Sample> picks) {
    const Box box = lattice_bbox(lattice);
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const auto& p : picks) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
        y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    }
    const std::string where = x0 <= x1 ? fmt::format("the picks span {}", extent(x0, x1, y0, y1))
                                       : std::string("no pick has a finite position");
    return ToolsError::invalid_argument(
        fmt::format("min_curvature: no pick falls on the {} x {} lattice, which spans {}; {}", lattice.ncol,
                    lattice.nrow, extent(box.xmin, box.xmax, box.ymin, box.ymax), where));
}

/// The solve's weight of a group, at most, over the plate's centre weight:
/// heavier weights meet the picks in fewer passes but slow the cycles that
/// solve each pass, and a line of heavy terms between two rows of nodes
/// stalls them (a cycle's coarser lattices, in floats, weigh such terms
/// four times more against the plate at each level); the result does not
/// depend on it.
constexpr double kInnerWeight = 1.0;

/// How many times heavier the groups weigh in the cycle from the second pass
/// on. Passes that go on past the first meet terms the plate resists, each
/// moving them by p / (p + w) of their miss (p the plate's stiffness
/// between them, w their weight in the cycle): dense exact picks take
/// tens of passes at the plate's centre weight. Their solves are short
/// by then, while the first solve and pass, where terms along lines
/// converge slowly under heavy weights, keep kInnerWeight
/// (docs/min_curvature.md, "Passes"); chosen, not derived.
constexpr double kPassWeight = 16.0;

/// The tolerance picks are met to (picks.hpp).
using mincurv::kTolerance;

/// A bound on the iterations, far above what any lattice has needed.
constexpr int kMostIterations = 1000;

/// A slope o = (ox, oy) in k directions (1: along one, the covariance's
/// only one; 2: every one) seen with noise of covariance C (xx, xy, yy), kept
/// as far as it stands out: on C's axes, each part o_i (variance c_i) is
/// kept by t / (t + c_i), where t, the slope's own variance per direction,
/// is the one of greatest likelihood given the parts seen (each o_i of
/// variance t + c_i, t >= 0). With C the same every way (c), that is
/// 1 - k c / |o|^2, as the drift's slope is kept.
std::array<double, 2> shrunk(double ox, double oy, const std::array<double, 3>& C, int k) {
    const auto [cxx, cxy, cyy] = C;
    if (!(cxx + cyy > 0.0)) return {ox, oy};  // picks without noise: their plane
    // C's axes: the angle of its first, and its two variances.
    const double theta = 0.5 * std::atan2(2.0 * cxy, cxx - cyy);
    const double c1 = std::cos(theta), s1 = std::sin(theta);
    std::array<double, 2> c = {c1 * c1 * cxx + 2.0 * c1 * s1 * cxy + s1 * s1 * cyy,
                               s1 * s1 * cxx - 2.0 * c1 * s1 * cxy + c1 * c1 * cyy};
    std::array<double, 2> o = {c1 * ox + s1 * oy, c1 * oy - s1 * ox};
    if (k == 1) {
        // One direction open: C's first axis; nothing seen across it.
        c[1] = 0.0, o[1] = 0.0;
    }
    const double o2 = o[0] * o[0] + o[1] * o[1];
    if (!(o2 > 0.0)) return {0.0, 0.0};
    const auto parts = [&](auto&& f) {
        for (int i = 0; i < k; ++i) f(o[std::size_t(i)] * o[std::size_t(i)], std::max(0.0, c[std::size_t(i)]));
    };
    // Minus twice the log-likelihood of t, and its slope in t.
    const auto score = [&](double t) {
        double v = 0.0;
        parts([&](double oi2, double ci) { v += std::log(t + ci) + oi2 / (t + ci); });
        return v;
    };
    const auto slope = [&](double t) {
        double v = 0.0;
        parts([&](double oi2, double ci) { v += (t + ci - oi2) / ((t + ci) * (t + ci)); });
        return v;
    };
    // Beyond the largest part seen every term rises: the best t lies in
    // [0, o2], at 0 or where the slope turns from falling to rising. The
    // turns are bracketed on halvings of o2 down to some 1e-24 of it, and
    // bisected.
    double best_t = 0.0, best = (c[0] > 0.0 && (k == 1 || c[1] > 0.0)) ? score(0.0) : HUGE_VAL;
    double hi = o2, slope_hi = slope(hi);
    for (int j = 1; j <= 80; ++j) {
        const double lo = std::ldexp(o2, -j), slope_lo = slope(lo);
        if (slope_lo < 0.0 && slope_hi >= 0.0) {
            double a = lo, b = hi;
            for (int n = 0; n < 100 && b - a > 1e-15 * b; ++n) {
                const double m = 0.5 * (a + b);
                (slope(m) < 0.0 ? a : b) = m;
            }
            const double t = 0.5 * (a + b), v = score(t);
            if (v < best) best = v, best_t = t;
        }
        hi = lo, slope_hi = slope_lo;
    }
    std::array<double, 2> kept{};
    for (int i = 0; i < k; ++i) {
        const double ci = std::max(0.0, c[std::size_t(i)]);
        kept[std::size_t(i)] = best_t > 0.0 ? o[std::size_t(i)] * best_t / (best_t + ci) : 0.0;
    }
    return {c1 * kept[0] - s1 * kept[1], s1 * kept[0] + c1 * kept[1]};
}

/// The plane the surface returns to far from the picks: the drift the
/// picks choose with the plate (`WeightChoice`), its slope kept as far as
/// it stands out of its own uncertainty (`shrunk`, on the axes of its
/// covariance; along a line of groups, where the drift has a slope along
/// it only, max(0, 1 - 2 v / |s|^2) with v its variance per coordinate,
/// the same rule). Over an area or along a line, in two parts: the groups'
/// means' own plane (`own`), against their scatter about it, and the
/// drift's correction to it, against the drift's covariance, so that a
/// regional dip the means show is kept whole whatever the model makes of
/// the departures from it. Where the groups leave directions open
/// (`OpenSlope`), the slope there is weighed against the picks' own noise,
/// and the rest against the drift's (docs/min_curvature.md, "The drift").
/// A plane of picks (no departures, no variance) keeps all of its slope; a
/// slope that a few lines or clusters of picks suggest across a map they
/// leave mostly free is not carried over it.
mincurv::Plane regional_plane(const mincurv::Plane& ols, const mincurv::WeightChoice& c,
                              const mincurv::OpenSlope& open, const mincurv::GroupsPlane& own, double hx, double hy) {
    // The drift in world units about (cx, cy), added to the plane fitted
    // first (in node units about (i0, j0)).
    const double bx = ols.b / hx + c.b, by = ols.c / hy + c.c;
    const double level = ols.a + c.a + c.b * (ols.i0 * hx - c.cx) + c.c * (ols.j0 * hy - c.cy);
    const auto kept = [](double g2, double v) { return g2 > 0.0 ? std::max(0.0, 1.0 - 2.0 * v / g2) : 1.0; };
    // The slope in the open directions and in those the groups determine.
    double ox = 0.0, oy = 0.0;
    if (!open.told) {
        // Nothing tells the open part's noise: the slope weighed whole.
    } else if (open.open == 2) {
        ox = bx, oy = by;
    } else if (open.open == 1) {
        const double t = bx * open.direction[0] + by * open.direction[1];
        ox = t * open.direction[0], oy = t * open.direction[1];
    }
    double dx = bx - ox, dy = by - oy;
    if (open.open == 0) {
        // Groups over an area: the means' plane's slope and the drift's
        // correction to it, each weighed on its covariance's axes.
        const double lx = ols.b / hx + own.slope[0], ly = ols.c / hy + own.slope[1];
        const std::array<double, 2> lk = shrunk(lx, ly, own.covariance, 2);
        const std::array<double, 2> k = shrunk(dx - lx, dy - ly, c.slope_covariance, 2);
        dx = lk[0] + k[0], dy = lk[1] + k[1];
    } else if (open.open == 1 && own.dims == 1) {
        // Groups along one line (the drift's slope along it only): the
        // means' line's slope along it and the drift's correction to it,
        // each weighed in that one direction.
        double lx = ols.b / hx + own.slope[0], ly = ols.c / hy + own.slope[1];
        const double across = lx * open.direction[0] + ly * open.direction[1];
        lx -= across * open.direction[0], ly -= across * open.direction[1];
        const std::array<double, 2> lk = shrunk(lx, ly, own.covariance, 1);
        const double gx = dx - lx, gy = dy - ly, keep = kept(gx * gx + gy * gy, c.slope_variance);
        dx = lk[0] + gx * keep, dy = lk[1] + gy * keep;
    } else {
        // Groups with no model: the part they determine weighed whole.
        const double keep = kept(dx * dx + dy * dy, c.slope_variance);
        dx *= keep, dy *= keep;
    }
    if (open.told) {
        const std::array<double, 2> kept_open = shrunk(ox, oy, open.covariance, open.open);
        ox = kept_open[0], oy = kept_open[1];
    }
    mincurv::Plane out = ols;
    out.a = level;
    out.b = (dx + ox) * hx;
    out.c = (dy + oy) * hy;
    return out;
}

/// Multiplication by 2^e, exact but where the product itself overflows or
/// leaves the normal range: two factors, each a double however large e.
struct PowerOfTwo {
    double a, b;
    explicit PowerOfTwo(int e) : a(std::ldexp(1.0, e / 2)), b(std::ldexp(1.0, e - e / 2)) {}
    double operator()(double x) const { return x * a * b; }
};

/// The tension 1 / l^2 of a choice's length (none for a length of 0).
double tension_of(const mincurv::WeightChoice& choice) {
    return choice.length > 0 ? 1.0 / (choice.length * choice.length) : 0.0;
}

/// The groups' terms for a choice: a group's weight is its count over its
/// variance, the picks' common noise (1 / mu; none where they are met
/// exactly) plus its own scatter (`scatter_of`) against the plate's scale.
/// The solve weighs a group at most kInnerWeight times the plate's centre,
/// whatever its count, where its cycles converge well, and passes reach the
/// weight wanted. Each group's term is its own, made on the team's threads.
template <class ScatterOf>
std::vector<mincurv::Term> group_terms(const mincurv::Picks& p, const mincurv::WeightChoice& choice, double hx,
                                       double hy, parallel::Team& team, ScatterOf scatter_of) {
    using namespace mincurv;
    const Coefficients k = Coefficients::of(hx, hy, hx * hy, tension_of(choice));
    const double inner_most = kInnerWeight * (6.0 * (k.cxx + k.cyy) + 4.0 * k.cxy + 2.0 * (k.tx + k.ty));
    std::vector<Term> terms(p.groups.size());
    team.for_each_chunk(terms.size(), std::size_t{1} << 14, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t gi = lo; gi < hi; ++gi) {
            const Group& g = p.groups[gi];
            const double variance =
                (choice.exact ? 0.0 : 1.0 / choice.mu) + (choice.scale > 0.0 ? scatter_of(g) / choice.scale : 0.0);
            const double want = variance > 0.0 ? double(g.count) / variance * hx * hy : HUGE_VAL;
            const double inner = std::min(want, inner_most);
            terms[gi] = {g.u, g.v, g.value, inner, std::isfinite(want) ? inner / want : 0.0};
        }
    });
    return terms;
}

/// Where each of the team's shares of the groups starts writing what it
/// keeps of them (`count(g)` items for group g), in the groups' order; the
/// last entry is the total.
template <class Count>
std::vector<std::size_t> share_starts(parallel::Team& team, const mincurv::Picks& p, Count count) {
    const std::size_t shares = team.shares(p.groups.size());
    std::vector<std::size_t> start(shares + 1, 0);
    team.for_each_share(p.groups.size(), [&](std::size_t share, std::size_t lo, std::size_t hi) {
        std::size_t n = 0;
        for (std::size_t gi = lo; gi < hi; ++gi) n += count(p.groups[gi]);
        start[share + 1] = n;
    });
    for (std::size_t k = 0; k < shares; ++k) start[k + 1] += start[k];
    return start;
}

/// The terms read to second order (docs/min_curvature.md, "Groups"): every
/// group of several picks, by its spread, and each pick alone joined to
/// them (`alone`, as `alone_joined_to_groups` finds them).
mincurv::SecondOrder second_order(const mincurv::Picks& p, std::vector<bool> alone, parallel::Team& team) {
    mincurv::SecondOrder second;
    // Counted, then written, in shares of the groups on the team's threads:
    // in the groups' order.
    const std::vector<std::size_t> start =
        share_starts(team, p, [](const mincurv::Group& g) { return std::size_t(g.count > 1); });
    second.spreads.resize(start.back());
    team.for_each_share(p.groups.size(), [&](std::size_t share, std::size_t lo, std::size_t hi) {
        std::size_t at = start[share];
        for (std::size_t gi = lo; gi < hi; ++gi) {
            const mincurv::Group& g = p.groups[gi];
            if (g.count > 1) second.spreads[at++] = {std::uint32_t(gi), float(g.uu), float(g.uv), float(g.vv)};
        }
    });
    second.alone = std::move(alone);
    return second;
}

/// The picks told apart by whether they are left as blunders, before any
/// group was made (`Picks::left_far`) or by the choice (`blunders` by
/// group, in order): the range of those the surface meets, the tolerance's
/// (a blunder is left with noise of its own, not met, and a null among the
/// picks would otherwise make the tolerance some thousands of times the
/// others' own; docs/min_curvature.md, "Stopping"), and how many are left
/// and the range of their values as given.
struct Met {
    double range = 0;
    Blunders left;
};
Met met_and_left(const mincurv::Picks& p, std::span<const mincurv::Blunder> blunders) {
    Met out{p.range, {}};
    double left_lo = HUGE_VAL, left_hi = -HUGE_VAL;
    for (const double v : p.left_far) ++out.left.count, left_lo = std::min(left_lo, v), left_hi = std::max(left_hi, v);
    // The picks' range is that of those kept; the groups the choice left
    // are read apart.
    if (!blunders.empty()) {
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        std::size_t next = 0;
        for (std::size_t g = 0; g < p.groups.size(); ++g) {
            const bool left = next < blunders.size() && blunders[next].point == g;
            if (left) ++next;
            const mincurv::Group& group = p.groups[g];
            if (left) out.left.count += group.count;
            for (std::uint32_t m = group.first; m < group.first + group.count; ++m) {
                const double v = p.values[p.members[m]];
                if (left) {
                    // Its copies given again are left with it, and told.
                    const auto [from, to] = std::equal_range(p.copies.begin(), p.copies.end(), p.members[m]);
                    out.left.count += std::size_t(to - from);
                    left_lo = std::min(left_lo, v), left_hi = std::max(left_hi, v);
                } else {
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
            }
        }
        out.range = hi > lo ? hi - lo : 0.0;
    }
    if (out.left.count == 0 && p.beyond_count == 0) return out;
    // The values are held over a power of two: exactly undone. Those left
    // for their rounding alone were never scaled.
    if (out.left.count > 0)
        out.left.lo = std::ldexp(left_lo, p.exponent), out.left.hi = std::ldexp(left_hi, p.exponent);
    else
        out.left.lo = HUGE_VAL, out.left.hi = -HUGE_VAL;
    out.left.count += p.beyond_count;
    out.left.lo = std::min(out.left.lo, p.beyond_lo), out.left.hi = std::max(out.left.hi, p.beyond_hi);
    return out;
}

/// The level the surface keeps where the terms weigh so little against the
/// plate that it cannot leave that level by more than `tolerance` anywhere;
/// none otherwise (docs/min_curvature.md, "Light weights"). The lattice's energy
/// is zero for a level alone, so at the solution it holds no more than the
/// terms' misfit from their weighted mean level `c`, S = sum w (d - c)^2; the
/// tension's part alone bounds the nodes' spread about their mean by
/// S / lambda1 in sum of squares (lambda1 the least of its eigenvalues above
/// zero, that of the slowest cosine along either axis), and the surface's
/// weighted mean at the terms is `c` itself, so no node lies farther from
/// `c` than 2 sqrt(S / lambda1).
std::optional<double> level_within(std::span<const mincurv::Term> terms, const mincurv::Coefficients& k,
                                   std::size_t ncol, std::size_t nrow, double tolerance) {
    if (!(k.tx > 0.0 && k.ty > 0.0) || ncol < 2 || nrow < 2) return std::nullopt;
    double sum_w = 0.0, sum_wd = 0.0;
    for (const mincurv::Term& t : terms) {
        if (!(t.ratio > 0.0)) return std::nullopt;  // a term met exactly
        sum_w += t.weight / t.ratio, sum_wd += t.weight / t.ratio * t.value;
    }
    if (!(sum_w > 0.0)) return std::nullopt;
    const double level = sum_wd / sum_w;
    double misfit = 0.0;
    for (const mincurv::Term& t : terms) misfit += t.weight / t.ratio * (t.value - level) * (t.value - level);
    const auto slowest = [](std::size_t n) {
        const double s = std::sin(std::numbers::pi / (2.0 * double(n)));
        return 4.0 * s * s;
    };
    const double lambda1 = std::min(k.tx * slowest(ncol), k.ty * slowest(nrow));
    if (2.0 * std::sqrt(misfit / lambda1) <= tolerance) return level;
    return std::nullopt;
}

/// Each group's scatter, those whose picks hold no plane of their own taken
/// about the slope of a first surface of the choice's first round, the
/// solve's start alone, on which they are met at their means
/// (docs/min_curvature.md, "Groups"). `p` is left about the first round's plane,
/// its picks released (only such groups' offsets are kept while the first
/// surface is made), and `h` holds the lattices that made it, for the
/// solve to take again. Where that surface cannot be made (its lattices
/// beyond double precision), the scatter stays about the mean and `h` empty.
/// The `blunders` (by group, in order) weigh on it with their own noise.
std::vector<double> scatter_about_surface(parallel::Team& team, mincurv::Picks& p,
                                          const mincurv::WeightChoice& first, const mincurv::Plane& fitted,
                                          const mincurv::OpenSlope& open, const mincurv::GroupsPlane& own,
                                          std::span<const mincurv::Blunder> blunders, double hx, double hy,
                                          std::optional<mincurv::Hierarchy>& h) {
    using namespace mincurv;
    set_plane(p, regional_plane(fitted, first, open, own, hx, hy), team);
    // Each such group's picks as offsets from its mean position and value.
    struct Offset {
        double du, dv, dz;
        std::uint32_t group;
    };
    // Counted, then written, in shares of the groups on the team's threads.
    const auto about_mean = [](const Group& g) { return g.count > 1 && !g.planar; };
    const std::vector<std::size_t> start =
        share_starts(team, p, [&](const Group& g) { return about_mean(g) ? std::size_t(g.count) : 0; });
    std::vector<Offset> offsets(start.back());
    team.for_each_share(p.groups.size(), [&](std::size_t share, std::size_t lo, std::size_t hi) {
        std::size_t at = start[share];
        for (std::size_t gi = lo; gi < hi; ++gi) {
            const Group& g = p.groups[gi];
            if (!about_mean(g)) continue;
            for (std::uint32_t m = g.first; m < g.first + g.count; ++m) {
                const std::uint32_t k = p.members[m];
                const double dep = p.values[k] - p.plane.at(p.at[k][0], p.at[k][1]);
                offsets[at++] = {p.at[k][0] - g.u, p.at[k][1] - g.v, dep - g.value, std::uint32_t(gi)};
            }
        }
    });
    std::vector<std::array<double, 2>>().swap(p.at);
    std::vector<double>().swap(p.values);
    std::vector<std::uint32_t>().swap(p.members);
    std::vector<double> out(p.groups.size(), 0.0);
    for (std::size_t gi = 0; gi < p.groups.size(); ++gi) out[gi] = p.groups[gi].scatter;
    // Blunders (by group, in order) weigh with their own noise on the first
    // surface too, which they would otherwise bend about them.
    const auto excess_of = [&](const Group& g) {
        const auto gi = std::uint32_t(&g - p.groups.data());
        const auto at = std::lower_bound(blunders.begin(), blunders.end(), gi,
                                         [](const Blunder& b, std::uint32_t k) { return b.point < k; });
        return at != blunders.end() && at->point == gi ? at->excess : 0.0;
    };
    h = Hierarchy::build(
        team, p.ncol, p.nrow, hx, hy, tension_of(first),
        group_terms(p, first, hx, hy, team, [&](const Group& g) { return (g.planar ? g.scatter : 0.0) + excess_of(g); }));
    if (!h) return out;
    h->start(team);
    const std::span<const double> x = h->solution();
    // Offsets come group by group, in the groups' order: each share's
    // groups from where it wrote them.
    team.for_each_share(p.groups.size(), [&](std::size_t share, std::size_t, std::size_t) {
        const std::size_t last = start[share + 1];
        for (std::size_t begin = start[share], end = begin; begin < last; begin = end) {
            const std::uint32_t gi = offsets[begin].group;
            while (end < last && offsets[end].group == gi) ++end;
            const Group& g = p.groups[gi];
            // The surface's slope (its departure from the plane's, node
            // units) in the cell holding the group's mean.
            const auto [su, sv] = slope(h->finest(), x, g.u, g.v);
            double rss = 0.0;
            for (std::size_t k = begin; k < end; ++k) {
                const double r = offsets[k].dz - (su * offsets[k].du + sv * offsets[k].dv);
                rss += r * r;
            }
            out[gi] = rss / double(g.count - 1);
        }
    });
    return out;
}

}  // namespace

std::uint64_t solve_budget_bytes() {
    const auto memory = parallel::physical_memory_bytes();
    return memory ? *memory / 2 : std::uint64_t{1} << 31;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> snap_to_node(const Lattice& lattice, double x, double y) {
    const auto ij = xy_to_ij(lattice, x, y);
    if (!ij) return std::nullopt;
    const double t = std::round(ij->first), s = std::round(ij->second);
    if (t < 0.0 || s < 0.0) return std::nullopt;
    if (t >= static_cast<double>(lattice.ncol) || s >= static_cast<double>(lattice.nrow)) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(t), static_cast<std::uint64_t>(s)};
}

ToolsResult<Array2> min_curvature_line(std::span<const Sample> samples, const Lattice& lattice) {
    const std::uint64_t ncol = lattice.ncol, nrow = lattice.nrow;
    std::vector<double> sum(ncol * nrow, 0.0);
    std::vector<std::uint32_t> count(ncol * nrow, 0);
    bool pinned = false;
    for (const Sample& s : samples) {
        const auto node = snap_to_node(lattice, s[0], s[1]);
        if (!node) continue;
        const std::uint64_t id = node->first * nrow + node->second;
        sum[id] += s[2];
        ++count[id];
        pinned = true;
    }
    // Inverse distance would fill the line from picks however far away: as
    // on a larger lattice, picks that all miss it are an error, not a surface.
    if (!pinned) return std::unexpected(no_pick_falls(lattice, samples));
    Array2 out = inverse_distance(samples, lattice);
    for (std::uint64_t id = 0; id < ncol * nrow; ++id)
        if (count[id] > 0) out.values[id] = sum[id] / static_cast<double>(count[id]);
    return out;
}

namespace {

/// The surface on `u.lattice`, failures told of `asked` (the same nodes,
/// as the caller described them); the picks left as blunders in `told`.
ToolsResult<Array2> min_curvature_upright(std::span<const Sample> samples, const mincurv::Upright& u,
                                          const Lattice& asked, Blunders* told) {
    const Lattice& lattice = u.lattice;
    // A lattice's counts and cells as the caller described it.
    const auto as_asked = [&](std::uint64_t ncol, std::uint64_t nrow) {
        return u.swap ? std::pair{nrow, ncol} : std::pair{ncol, nrow};
    };
    const double asked_hx = std::abs(asked.xinc), asked_hy = std::abs(asked.yinc);
    // A sample with a non-finite coordinate or value would spread NaN over the
    // whole surface; such samples are left out, and without any other the
    // failure says which the samples lacked.
    if (const SampleTally tally = tally_samples(samples); tally.usable() == 0)
        return std::unexpected(no_usable_samples("min_curvature", tally));
    if (lattice.ncol == 0 || lattice.nrow == 0)
        return Array2::filled(lattice.ncol, lattice.nrow, std::numeric_limits<double>::quiet_NaN());
    if (lattice.ncol < 2 || lattice.nrow < 2) {
        std::vector<Sample> usable;
        for (const Sample& s : samples)
            if (finite_sample(s)) usable.push_back(s);
        return min_curvature_line(usable, lattice);
    }
    try {
        using namespace mincurv;
        parallel::Team team;
        Picks p = gather(samples, lattice, team);
        if (p.at.empty()) return std::unexpected(no_pick_falls(asked, samples));
        const double hx = std::abs(lattice.xinc), hy = std::abs(lattice.yinc);
        const double need =
            Hierarchy::bytes(p.ncol, p.nrow, hx, hy, p.groups.size()) + 8.0 * double(lattice.ncol * lattice.nrow);
        const double budget = static_cast<double>(solve_budget_bytes());
        if (need > budget) {
            const auto [ncol, nrow] = as_asked(p.ncol, p.nrow);
            return std::unexpected(ToolsError::invalid_argument(fmt::format(
                "min_curvature: the {} x {} lattice needs some {} MB to solve, more than the {} MB it may use", ncol,
                nrow, std::llround(need / 1e6), std::llround(budget / 1e6))));
        }
        // Found before any lattice is made, so that the walk's marks (a byte
        // a cell) are never held beside one.
        std::vector<bool> alone = alone_joined_to_groups(p, team);
        const auto beyond_precision = [&] {
            return ToolsError::invalid_argument(
                fmt::format("min_curvature: the equations of the {} x {} lattice of {:g} x {:g} cells are beyond double "
                            "precision",
                            asked.ncol, asked.nrow, asked_hx, asked_hy));
        };
        // How the groups spread, told once by the one-line rule for the gap,
        // the choice's drift and the open slope alike.
        const Spread spread = groups_spread(p, hx, hy, team);
        // The tension's length, the misfits' weight and the regional plane,
        // chosen by the picks: a first round without the groups' scatter,
        // then again with it where groups scatter.
        std::optional<WeightChooser> chooser;
        {
            std::vector<ChoicePoint> points;
            points.reserve(p.groups.size());
            for (const Group& g : p.groups)
                points.push_back({g.u * hx, g.v * hy, g.value, double(g.count), g.scatter, g.value + p.plane.at(g.u, g.v)});
            chooser.emplace(points, gap_length(p, hx, hy, spread.kind, team), team, std::array{hx, hy}, spread.kind,
                            p.rounding);
        }
        const WeightChoice first = chooser->first();
        // The picks the choice found blunders, with noise of their own, by group.
        std::vector<Blunder> blunders(chooser->blunders().begin(), chooser->blunders().end());
        std::sort(blunders.begin(), blunders.end(), [](const Blunder& a, const Blunder& b) { return a.point < b.point; });
        // Read while the picks are held (the groups' scatter may release them).
        const Met met = met_and_left(p, blunders);
        if (told) *told = met.left;
        const Plane fitted = p.plane;
        // What the picks within groups tell of the slope the groups leave
        // open (nothing where they span an area), while the picks are held.
        const OpenSlope open = open_slope(p, hx, hy, first.modelled, spread);
        std::vector<std::uint32_t> left_groups;
        for (const Blunder& b : blunders) left_groups.push_back(b.point);
        const GroupsPlane own = groups_plane(p, left_groups, hx, hy);
        bool unplanar = false;
        for (const Group& g : p.groups) unplanar = unplanar || (g.count > 1 && !g.planar);
        std::vector<double> scatter;
        std::optional<Hierarchy> h;
        if (unplanar) {
            // Groups whose picks hold no plane of their own scatter about
            // the surface's slope where they lie (the picks are released).
            // The choice keeps its kernels for its second round meanwhile.
            scatter = scatter_about_surface(team, p, first, fitted, open, own, blunders, hx, hy, h);
        } else {
            scatter.reserve(p.groups.size());
            for (const Group& g : p.groups) scatter.push_back(g.scatter);
        }
        for (const Blunder& b : blunders) scatter[b.point] += b.excess;
        for (std::size_t g = 0; g < p.groups.size(); ++g) p.groups[g].scatter = scatter[g];
        const WeightChoice choice = chooser->again(scatter, first);
        std::vector<double>().swap(scatter);
        if (unplanar)
            replane(p, regional_plane(fitted, choice, open, own, hx, hy));
        else
            set_plane(p, regional_plane(fitted, choice, open, own, hx, hy), team);
        chooser.reset();
        // The choice's memory, freed while the first surface's lattices are
        // held, goes back before the terms are made (the allocator keeps it
        // unless told).
        if (h.has_value()) parallel::return_free_memory();
        const double inv_l2 = tension_of(choice);
        const PowerOfTwo up(p.exponent);
        const double range = met.range > 0 ? met.range : 1.0;
        // The surface on the lattice: the plane and, where the plate was
        // solved, its departures from it (else one level above it).
        const auto surface = [&](const double* departures, const Layout* lay, double level) {
            Array2 out = Array2::unset(lattice.ncol, lattice.nrow);
            team.for_each_chunk(lattice.ncol, 16, [&](std::size_t lo, std::size_t hi) {
                for (std::uint64_t i = lo; i < hi; ++i)
                    for (std::uint64_t j = 0; j < lattice.nrow; ++j) {
                        const std::uint64_t si = i + p.offset_i, sj = j + p.offset_j;
                        const double d = departures ? departures[lay->at(si, sj)] : level;
                        out(i, j) = up(p.plane.at(double(si), double(sj)) + d);
                    }
            });
            return out;
        };
        std::vector<Term> terms = group_terms(p, choice, hx, hy, team, [](const Group& g) { return g.scatter; });
        SecondOrder second = second_order(p, std::move(alone), team);
        // Weights so light against the plate that the surface cannot leave
        // one level by more than the tolerance: that level, unsolved.
        const Coefficients plate = Coefficients::of(hx, hy, hx * hy, inv_l2);
        if (const std::optional<double> level = level_within(terms, plate, p.ncol, p.nrow, kTolerance * range)) {
            h.reset();
            return surface(nullptr, nullptr, *level);
        }
        // The terms carry what the solve needs of the picks.
        std::vector<std::array<double, 2>>().swap(p.at);
        std::vector<double>().swap(p.values);
        FillVector<Group>().swap(p.groups);
        std::vector<std::uint32_t>().swap(p.members);
        const bool retuned = h.has_value();
        // The groups and the choice were freed while the first surface's
        // lattices were held: the allocator keeps such memory unless told.
        if (retuned) {
            parallel::return_free_memory();
            // The first surface's lattices, taken again for the choice's tension and weights.
            if (!h->retune(team, inv_l2, std::move(terms), std::move(second)))
                return std::unexpected(beyond_precision());
        } else {
            h = Hierarchy::build(team, p.ncol, p.nrow, hx, hy, inv_l2, std::move(terms), std::move(second));
            if (!h) return std::unexpected(beyond_precision());
        }
        SolveGoal goal;
        goal.step = goal.misfit = kTolerance * range;
        goal.most_iterations = kMostIterations;
        goal.pass_weight = kPassWeight;
        // The first surface, where one was made, is a start as good as
        // full multigrid's for a system so near its own.
        goal.from_held = retuned;
        // The bound is far above what a solve needs: one that ends there
        // with steps beyond the picks' tolerance has a system its rounding
        // cannot carry (cells far longer one way than the other under light
        // weights), and its surface is not the solution.
        // Picks met exactly that the lattice cannot hold are met within what
        // its cells cannot read of the surface instead: judged as the passes
        // go, and on the surface they reach.
        WithinReading reading(*h, hx, hy, choice.length);
        goal.asks = [&] { return reading.asks(); };
        goal.stops = [&](const AtPass& at) { return reading.stops(at); };
        SolveRun run = h->solve(team, goal);
        const std::optional<double> unheld = reading.judge(team, goal, run);
        if (!run.converged && run.step > kTolerance * range)
            return std::unexpected(ToolsError::invalid_argument(fmt::format(
                "min_curvature: the solve did not converge in {} iterations on the {} x {} lattice of {:g} x {:g} cells",
                run.iterations, asked.ncol, asked.nrow, asked_hx, asked_hy)));
        // Passes stopped at their bound with picks still moving: the surface
        // is the solution for the targets they reached, and says how far.
        if (told && !run.converged && run.misfit > goal.misfit)
            told->short_of = run.misfit / range, told->met_to = kTolerance, told->iterations = goal.most_iterations;
        if (told && unheld) told->unheld = *unheld / range;
        // The lattices' work is released before the result is made, so the
        // two are never held at once.
        const Layout lay = h->finest().lay;
        const FillVector<double> solution = std::move(*h).take_solution();
        h.reset();
        return surface(solution.data(), &lay, 0.0);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("min_curvature: the work of the {} x {} lattice does not fit in memory", asked.ncol,
                        asked.nrow)));
    }
}

}  // namespace

ToolsResult<Array2> min_curvature(std::span<const Sample> samples, const Lattice& lattice, Blunders* blunders) {
    if (blunders) *blunders = {};
    const mincurv::Upright u = mincurv::upright(lattice);
    ToolsResult<Array2> out = min_curvature_upright(samples, u, lattice, blunders);
    if (!out) return out;
    return mincurv::turn_back(std::move(*out), u);
}

}  // namespace vz::gridding
