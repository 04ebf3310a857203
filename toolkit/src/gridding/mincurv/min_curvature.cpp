#include <algorithm>
#include <cstdlib>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gridding/grid.hpp"
#include "gridding/mincurv/gcv.hpp"
#include "gridding/mincurv/hierarchy.hpp"
#include "gridding/mincurv/operator.hpp"
#include "gridding/mincurv/picks.hpp"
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

/// Multiplication by 2^e, exact but where the product itself overflows or
/// leaves the normal range: two factors, each a double however large e.
struct PowerOfTwo {
    double a, b;
    explicit PowerOfTwo(int e) : a(std::ldexp(1.0, e / 2)), b(std::ldexp(1.0, e - e / 2)) {}
    double operator()(double x) const { return x * a * b; }
};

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

ToolsResult<Array2> min_curvature(std::span<const Sample> samples, const Lattice& lattice) {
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
        Picks p = gather(samples, lattice);
        if (p.at.empty()) return std::unexpected(no_pick_falls(lattice, samples));
        const double need = Hierarchy::bytes(p.ncol, p.nrow, p.groups.size()) + 8.0 * double(lattice.ncol * lattice.nrow);
        const double budget = static_cast<double>(solve_budget_bytes());
        if (need > budget)
            return std::unexpected(ToolsError::invalid_argument(fmt::format(
                "min_curvature: the {} x {} lattice needs some {} MB to solve, more than the {} MB it may use",
                p.ncol, p.nrow, std::llround(need / 1e6), std::llround(budget / 1e6))));
        const double hx = std::abs(lattice.xinc), hy = std::abs(lattice.yinc);
        const double ell = gap_length(p, hx, hy);
        const double inv_l2 = ell > 0 ? 1.0 / (ell * ell) : 0.0;
        // Departures scaled by a power of two near their largest, exactly.
        double largest = 0.0;
        for (const Group& g : p.groups) largest = std::max(largest, std::abs(g.value));
        const int e = largest > 0 ? std::ilogb(largest) : 0;
        const PowerOfTwo down(-e), up(e);
        const Coefficients k = Coefficients::of(hx, hy, hx * hy, inv_l2);
        const double centre = 6.0 * (k.cxx + k.cyy) + 4.0 * k.cxy;
        // The weight of the picks' misfits, chosen by the picks; the solve's
        // own weight, at which its cycles converge well, is at most mu0, and
        // passes reach the weight chosen (or the picks exactly).
        std::vector<GcvPoint> points;
        points.reserve(p.groups.size());
        for (const Group& g : p.groups) points.push_back({g.u * hx, g.v * hy, g.value, double(g.count)});
        const WeightChoice choice = choose_weight(points, ell);
        const double mu0 = (std::getenv("VZ_MC_MU") ? std::atof(std::getenv("VZ_MC_MU")) : 10.0) * centre;
        // A group's weight is its count over its variance: the picks'
        // common noise (1 / mu, none where they are met exactly) plus its
        // own scatter, against the plate's scale.
        std::vector<Term> terms;
        terms.reserve(p.groups.size());
        for (const Group& g : p.groups) {
            const double variance = (choice.exact ? 0.0 : 1.0 / choice.mu) +
                                    (choice.scale > 0.0 ? g.scatter / choice.scale : 0.0);
            const double want = variance > 0.0 ? double(g.count) / variance * hx * hy : HUGE_VAL;
            const double inner = std::min(want, mu0 * double(g.count));
            terms.push_back({g.u, g.v, down(g.value), inner, std::isfinite(want) ? inner / want : 0.0});
        }
        auto h = Hierarchy::build(p.ncol, p.nrow, hx, hy, inv_l2, terms);
        if (!h)
            return std::unexpected(ToolsError::invalid_argument("min_curvature: the system cannot be factored"));
        parallel::Team team;
        const double scale = p.range > 0 ? down(p.range) : 1.0;
        SolveGoal goal;
        goal.step = 1e-8 * scale;
        goal.misfit = 1e-7 * scale;
        goal.most_iterations = 500;
        const SolveRun run = h->solve(team, goal);
        if (std::getenv("VZ_MC_DEBUG")) fmt::print(stderr, "mc: {}x{} levels {} groups {} ell {} exact {} mu {} scale {} iterations {} passes {} step {} misfit {}\n", p.ncol, p.nrow, h->depth(), p.groups.size(), ell, choice.exact, choice.mu, choice.scale, run.iterations, run.passes, run.step, run.misfit);
        Array2 out = Array2::filled(lattice.ncol, lattice.nrow, 0.0);
        const Level& F = h->finest();
        for (std::uint64_t i = 0; i < lattice.ncol; ++i)
            for (std::uint64_t j = 0; j < lattice.nrow; ++j) {
                const std::uint64_t si = i + p.offset_i, sj = j + p.offset_j;
                out(i, j) = p.plane.at(double(si), double(sj)) + up(h->solution()[F.lay.at(si, sj)]);
            }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("min_curvature: the work of the {} x {} lattice does not fit in memory", lattice.ncol,
                        lattice.nrow)));
    }
}

}  // namespace vz::gridding
