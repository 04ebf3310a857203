/*
 * Refines the held system with its unknowns and residuals in 256 to 2048 bits, while the
 * corrections come from the caller's double-precision solver. The entry point climbs the
 * precisions, pricing each before running it. A run refines one column for the anchor data and one
 * per held corner, finds the corner values from the corners' own equations, and blends the columns
 * into one surface. Its result tells the climb to return, to give up, or to go on with more bits;
 * each run starts again from zero unknowns.
 */
#include "gridding/mincurv_precise.hpp"

#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "gridding/held_corners.hpp"
#include "gridding/mincurv_iterative.hpp"
#include "parallel/team.hpp"

namespace vz::gridding {

namespace {

// digit_base_2 makes Bits count binary digits, which the 2^-Bits error terms below depend on. With
// et_off each operation yields a plain number rather than an expression template.
template <unsigned Bits>
using Float = boost::multiprecision::number<
    boost::multiprecision::cpp_bin_float<Bits, boost::multiprecision::digit_base_2>, boost::multiprecision::et_off>;

/// The precisions tried, and the time one product-and-difference takes in
/// each, in nanoseconds on one core (as measured; the work estimate below).
constexpr unsigned kBits[] = {256, 512, 1024, 2048};
// Paired with kBits by index, so both arrays must change together.
constexpr double kOperationNs[] = {85.0, 175.0, 414.0, 1290.0};
/// The work allowed, in nanoseconds of one core: about a minute, some
/// seconds on a machine's cores.
constexpr double kMostWork = 6e10;
/// Nodes whose residuals one chunk of the team sums.
constexpr std::size_t kChunk = 1024;

/// Steps of refinement a precision takes: each gains some 30 bits.
constexpr unsigned steps_for(unsigned bits) { return bits / 24 + 6; }

// Without a solution, `stalled` ends the climb through the precisions, while an unstalled failure
// lets it go on, with `needed` (0 when unknown) as a hint of how far to jump.
struct Attempt {
    std::optional<PreciseHeldSolution> solution;
    std::string why;
    bool stalled = false;  // the double factors cannot carry the refinement
    unsigned needed = 0;   // bits that may do, where the rows could be measured
};

// By linearity the surface is x[0] + sum of c[k] x[1 + k]: column 0 carries the anchor data with
// the corners at 0, and column 1 + k has corner k at 1 and the anchors at 0. Refining the columns
// apart leaves only the few values c to be found at the end.
template <unsigned Bits>
Attempt attempt(parallel::Team& team, const PreciseHeldProblem& pb) {
    using T = Float<Bits>;
    const MinCurvatureEquations& eq = pb.equations;
    const LatticeLayout& layout = eq.layout();
    const std::int64_t stride = layout.stride();
    const std::size_t size = layout.size(), m = pb.corner_nodes.size(), count = 1 + m;
    Attempt out;

    // The unknowns with their equations.
    std::vector<std::size_t> unknowns;
    // Parallel to `unknowns`. It keeps addresses, so the references equation() returns must stay
    // valid throughout the run.
    std::vector<const std::array<double, 25>*> equation_of;
    for (std::int64_t j = 0; j < layout.nr; ++j)
        for (std::int64_t i = 0; i < layout.nc; ++i)
            if (eq.free()[layout.at(i, j)]) {
                unknowns.push_back(layout.at(i, j));
                equation_of.push_back(&eq.equation(i, j));
            }
    // Turns a padded index back into (i, j). The margin of two nodes on each side lets the 5 x 5
    // stencil reach past the lattice without leaving the array.
    auto equation_at = [&](std::size_t id) -> const std::array<double, 25>& {
        const auto s = static_cast<std::int64_t>(id);
        return eq.equation(s % stride - 2, s / stride - 2);
    };
    auto apply = [&](const std::array<double, 25>& e, const std::vector<T>& x, std::size_t id) {
        T sum = 0;
        for (int t = 0; t < 25; ++t) {
            const double w = e[static_cast<std::size_t>(t)];
            if (w == 0.0) continue;
            sum += T(w) * x[static_cast<std::size_t>(static_cast<std::int64_t>(id) + (t % 5 - 2) + (t / 5 - 2) * stride)];
        }
        return sum;
    };

    std::vector<std::vector<T>> x(count, std::vector<T>(size, T(0)));
    for (std::size_t a = 0; a < pb.anchor_nodes.size(); ++a) x[0][pb.anchor_nodes[a]] = T(pb.data[a]);
    for (std::size_t k = 0; k < m; ++k) x[1 + k][pb.corner_nodes[k]] = T(1);

    // Row k holds corner k's own equation applied to the columns: g from column 0, s from the
    // corner columns. The corner values c must make g + S c vanish.
    CornerSystem<T> sys, before;
    sys.m = before.m = m;
    auto take_corners = [&](CornerSystem<T>& into) {
        for (std::size_t k = 0; k < m; ++k) {
            const auto& e = equation_at(pb.corner_nodes[k]);
            into.g[k] = apply(e, x[0], pb.corner_nodes[k]);
            for (std::size_t c = 0; c < m; ++c) into.s[k][c] = apply(e, x[1 + c], pb.corner_nodes[k]);
        }
    };

    const double floor = std::ldexp(1.0, -static_cast<int>(Bits) + 8);
    std::vector<Refinement> steps(count);
    std::vector<std::size_t> active;
    std::vector<std::vector<double>> r;
    for (unsigned step = 0; step < steps_for(Bits); ++step) {
        active.clear();
        for (std::size_t c = 0; c < count; ++c)
            if (!steps[c].floored) active.push_back(c);
        if (active.empty()) break;
        r.assign(active.size(), std::vector<double>(size, 0.0));
        for (std::size_t q = 0; q < active.size(); ++q) {
            const std::vector<T>& xc = x[active[q]];
            std::vector<double>& rq = r[q];
            team.for_each_chunk(unknowns.size(), kChunk, [&](std::size_t a, std::size_t e) {
                // The pinned values sit in x itself, so the negated row sum is the whole residual.
                // Its cancellation happens in T, and only the small result is rounded to double.
                // Chunks write disjoint entries.
                for (std::size_t u = a; u < e; ++u)
                    rq[unknowns[u]] = static_cast<double>(-apply(*equation_of[u], xc, unknowns[u]));
            });
        }
        // `r` goes in as residuals and comes back as corrections, in the order of `active`.
        if (!pb.solve(team, r)) {
            out.why = "an iterative solve of its corrections did not converge";
            out.stalled = true;
            return out;
        }
        // Keeps the previous step's corner rows, whose last change later serves as an error
        // estimate. The first step has no meaningful predecessor, so it is compared with itself.
        before = sys;
        for (std::size_t q = 0; q < active.size(); ++q) {
            const std::size_t c = active[q];
            std::vector<T>& xc = x[c];
            double moved = 0.0, big = 0.0;
            for (const std::size_t u : unknowns) {
                const double d = r[q][u];
                if (d != 0.0) xc[u] += T(d);
                moved = std::max(moved, std::fabs(d));
            }
            // Includes the pinned nodes, so a correction is measured against the whole column's
            // size.
            for (std::size_t k = 0; k < size; ++k) big = std::max(big, std::fabs(static_cast<double>(xc[k])));
            const auto outcome = steps[c].record(moved, big, floor);
            if (outcome != Refinement::Outcome::Going) {
                out.why = Refinement::why(outcome);
                out.stalled = true;
                return out;
            }
        }
        take_corners(sys);
        if (step == 0) before = sys;
    }
    for (const Refinement& step : steps)
        if (!step.floored) {
            out.why = "its refinement did not converge";
            out.stalled = true;
            return out;
        }

    // The bounds of the solve in twice the precision, at this precision.
    std::vector<double> error(count);
    double spread = 0.0;
    for (std::size_t c = 0; c < count; ++c) {
        error[c] = steps[c].error(floor);
        spread = std::max(spread, steps[c].largest);
    }
    // Equals 2^(10 - Bits) times the largest column size, for instance 2^-246 of it at 256 bits.
    // It keeps the error estimates above zero even when the last step changed nothing.
    const double noise = std::ldexp(64.0, -static_cast<int>(Bits) + 4) * spread;
    for (std::size_t k = 0; k < m; ++k) {
        sys.g_error[k] = std::fabs(static_cast<double>(sys.g[k] - before.g[k])) + noise;
        for (std::size_t c = 0; c < m; ++c)
            sys.s_error[k][c] = std::fabs(static_cast<double>(sys.s[k][c] - before.s[k][c])) + noise;
    }
    const auto corners = solve_corners(sys, std::ldexp(1.0, 1 - static_cast<int>(Bits)));
    const double bound = corners ? surface_error(*corners, m, steps, error) : HUGE_VAL;
    // Written as a negation so that a NaN bound is refused too.
    if (!(bound <= pb.tolerance)) {
        out.why = fmt::format("its corners' equations, which the picks reach only weakly, are not resolved in {} bits",
                              Bits);
        // With 256 bits and a bound 2^300 times the tolerance this gives 256 + 300 + 32 = 588, so
        // the caller skips 512 and tries 1024.
        if (std::isfinite(bound)) out.needed = Bits + static_cast<unsigned>(std::ceil(std::log2(bound / pb.tolerance))) + 32;
        return out;
    }
    PreciseHeldSolution solution;
    solution.error = bound;
    solution.w.assign(size, 0.0);
    // The blend is summed in T and rounded once, since large columns may cancel.
    for (std::size_t k = 0; k < size; ++k) {
        T v = x[0][k];
        for (std::size_t c = 0; c < m; ++c) v += corners->c[c] * x[1 + c][k];
        solution.w[k] = static_cast<double>(v);
    }
    out.solution = std::move(solution);
    return out;
}

}  // namespace

std::expected<PreciseHeldSolution, std::string> solve_held_precisely(parallel::Team& team,
                                                                     const PreciseHeldProblem& problem) {
    std::size_t unknowns = 0;
    for (unsigned char f : problem.equations.free()) unknowns += f;
    // 13 is the number of stencil terms per row: the node and its 4 edge, 4 diagonal and 4
    // distance-2 neighbours.
    const double rows = static_cast<double>(unknowns) * static_cast<double>(1 + problem.corner_nodes.size()) * 13.0;
    std::string why;
    unsigned want = kBits[0];
    for (std::size_t level = 0; level < std::size(kBits); ++level) {
        if (kBits[level] < want) continue;
        // At 256 bits this is 16 steps of 85 ns, so the limit allows about 3.4 million unknowns
        // times columns.
        const double work = rows * steps_for(kBits[level]) * kOperationNs[level];
        if (work > kMostWork) {
            return std::unexpected(fmt::format("{}; {} bits would take more work than the solve allows",
                                               why.empty() ? "its corners' equations need more than twice the precision"
                                                           : why,
                                               kBits[level]));
        }
        Attempt a;
        switch (kBits[level]) {
            case 256: a = attempt<256>(team, problem); break;
            case 512: a = attempt<512>(team, problem); break;
            case 1024: a = attempt<1024>(team, problem); break;
            default: a = attempt<2048>(team, problem); break;
        }
        if (a.solution) return std::move(*a.solution);
        why = a.why;
        // More bits would reuse the same double-precision solver, so they could not help.
        if (a.stalled) return std::unexpected(why);
        // At least doubles, even when `needed` is 0 or smaller.
        want = std::max(2 * kBits[level], a.needed);
    }
    return std::unexpected(fmt::format("{}; they need about {} bits, more than the solve takes ({})", why, want,
                                       kBits[std::size(kBits) - 1]));
}

}  // namespace vz::gridding
