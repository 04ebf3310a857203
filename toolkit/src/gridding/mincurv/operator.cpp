#include "gridding/mincurv/operator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "gridding/mincurv/double_double.hpp"
#include "gridding/mincurv/energy.hpp"
#include "gridding/mincurv/multigrid.hpp"
#include "gridding/mincurv/plane.hpp"
#include "parallel/machine.hpp"
#include "parallel/team.hpp"

namespace vz::gridding {

using mincurv::EnergyOperator;
using mincurv::Multigrid;
using mincurv::Padded;

namespace {

/// Every surface lies within this fraction of the range of the anchor
/// values of the exact solution of its equations.
constexpr double kForwardError = 1e-9;
/// Conjugate gradients reduce the first solve's preconditioned residual by
/// this, which leaves an error of some 1e-8 of the surface's range; each
/// correction's by `kCorrectionTolerance`.
constexpr double kFirstTolerance = 1e-9;
constexpr double kCorrectionTolerance = 1e-4;
/// A correction solved to `kCorrectionTolerance` misses the error it
/// corrects by some 10 to 40 times that tolerance (measured against solves
/// a million times closer); the bound takes a hundred times.
constexpr double kCorrectionLeft = 100.0 * kCorrectionTolerance;
constexpr int kMostCorrections = 4;
constexpr int kMostIterations = 500;
/// Work vectors of the finest lattice a solve holds beside the hierarchy:
/// the departures, the right-hand side (two parts), the residual, the
/// correction and conjugate gradients' four.
constexpr double kSolveVectors = 9.0;

/// e with |v| 2^-e in [0.5, 1) for the largest |v| (no less than -1000 for
/// values below the normal range), or 0 for 0.
int unit_exponent(double largest) {
    if (!(largest > 0.0) || !std::isfinite(largest)) return 0;
    return std::max(std::ilogb(largest) + 1, -1000);
}

/// Multiplication by 2^e, exact but where the product itself overflows or
/// leaves the normal range: two factors, each a double however large e.
struct PowerOfTwo {
    double a, b;
    explicit PowerOfTwo(int e) : a(std::ldexp(1.0, e / 2)), b(std::ldexp(1.0, e - e / 2)) {}
    double operator()(double x) const { return x * a * b; }
};

std::string extent(double lo0, double hi0, double lo1, double hi1) {
    return fmt::format("x {} to {} and y {} to {}", lo0, hi0, lo1, hi1);
}

/// The failure when no pick pins a node: picks in another place or unit
/// than the lattice. Says where each lies rather than invent a surface.
/// `P` is any (x, y, ...) record.
template <class P>
ToolsError no_pick_falls(const Lattice& lattice, std::span<const P> picks) {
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

MinCurvatureOperator::MinCurvatureOperator() = default;
MinCurvatureOperator::MinCurvatureOperator(MinCurvatureOperator&&) noexcept = default;
MinCurvatureOperator& MinCurvatureOperator::operator=(MinCurvatureOperator&&) noexcept = default;
MinCurvatureOperator::~MinCurvatureOperator() = default;

std::size_t MinCurvatureOperator::levels() const { return mg_ ? mg_->depth() : 0; }

ToolsResult<MinCurvatureOperator> MinCurvatureOperator::factor(const Lattice& lattice,
                                                               std::span<const std::array<double, 2>> positions) {
    if (lattice.ncol <= 1 || lattice.nrow <= 1)
        return std::unexpected(ToolsError::invalid_geometry("MinCurvatureOperator::factor: lattice must be at least 2x2"));
    const std::uint64_t ncol = lattice.ncol, nrow = lattice.nrow;
    if (ncol > std::numeric_limits<std::int32_t>::max() / nrow ||
        positions.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::factor: {} x {} nodes with {} samples exceed 32-bit indices", ncol,
                        nrow, positions.size())));
    const double need = kSolveVectors * 8.0 * double(ncol + 4) * double(nrow + 4) + 8.0 * double(ncol * nrow) +
                        Multigrid::bytes(ncol, nrow);
    const double budget = static_cast<double>(solve_budget_bytes());
    if (need > budget)
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "min_curvature: the {} x {} lattice needs some {} MB to solve, more than the {} MB it may use", ncol,
            nrow, std::llround(need / 1e6), std::llround(budget / 1e6))));

    MinCurvatureOperator op;
    op.lattice_ = lattice;
    op.sample_count_ = positions.size();
    op.busy_ = std::make_unique<std::mutex>();

    // Anchors in the order a sample first pins them; each keeps its samples.
    std::vector<std::int32_t> node_anchor(ncol * nrow, -1);
    std::vector<std::int32_t> sample_anchor(positions.size(), -1);
    std::vector<std::uint32_t> count;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const auto node = snap_to_node(lattice, positions[k][0], positions[k][1]);
        if (!node) continue;
        const std::uint64_t id = node->first * nrow + node->second;
        if (node_anchor[id] < 0) {
            node_anchor[id] = static_cast<std::int32_t>(op.anchors_.size());
            op.anchors_.push_back(*node);
            count.push_back(0);
        }
        sample_anchor[k] = node_anchor[id];
        ++count[static_cast<std::size_t>(node_anchor[id])];
    }
    if (op.anchors_.empty()) return std::unexpected(no_pick_falls(lattice, positions));
    op.anchor_start_.assign(op.anchors_.size() + 1, 0);
    for (std::size_t a = 0; a < op.anchors_.size(); ++a) op.anchor_start_[a + 1] = op.anchor_start_[a] + count[a];
    op.anchor_samples_.resize(op.anchor_start_.back());
    std::vector<std::uint32_t> fill(op.anchor_start_.begin(), op.anchor_start_.end() - 1);
    for (std::size_t k = 0; k < positions.size(); ++k)
        if (sample_anchor[k] >= 0)
            op.anchor_samples_[fill[static_cast<std::size_t>(sample_anchor[k])]++] = static_cast<std::uint32_t>(k);
    if (op.anchors_.size() == ncol * nrow) return op;

    std::vector<std::uint8_t> free(ncol * nrow);
    for (std::size_t id = 0; id < free.size(); ++id) free[id] = node_anchor[id] < 0;
    node_anchor = {};
    sample_anchor = {};
    op.op_ = std::make_unique<EnergyOperator>(ncol, nrow, free);
    free = {};
    parallel::Team team;
    auto mg = Multigrid::build(team, *op.op_);
    if (!mg)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("min_curvature: the coarsest system of the {} x {} lattice cannot be factored", ncol, nrow)));
    op.mg_ = std::make_unique<Multigrid>(std::move(*mg));
    return op;
}

ToolsResult<Array2> MinCurvatureOperator::solve(std::span<const double> z) const {
    VZ_ASSIGN_OR_RETURN(MinCurvatureSolution s, solve_bounded(z));
    return std::move(s.surface);
}

ToolsResult<MinCurvatureSolution> MinCurvatureOperator::solve_bounded(std::span<const double> z) const {
    if (z.size() != sample_count_)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::solve: expected {} z-values, got {}", sample_count_, z.size())));
    const std::uint64_t ncol = lattice_.ncol, nrow = lattice_.nrow;
    const std::size_t count = anchors_.size();
    MinCurvatureSolution out;
    out.surface = Array2::filled(ncol, nrow, std::numeric_limits<double>::quiet_NaN());

    // Anchor values: the mean of their samples, summed in input order.
    std::vector<double> value(count);
    double big = 0.0;
    bool finite = true;
    for (std::size_t a = 0; a < count; ++a) {
        double sum = 0.0;
        for (std::uint32_t k = anchor_start_[a]; k < anchor_start_[a + 1]; ++k) sum += z[anchor_samples_[k]];
        value[a] = sum / static_cast<double>(anchor_start_[a + 1] - anchor_start_[a]);
        finite = finite && std::isfinite(value[a]);
        big = std::max(big, std::fabs(value[a]));
        out.surface(anchors_[a].first, anchors_[a].second) = value[a];
    }
    // A value that is not finite spreads over every free node.
    if (!finite || !op_) return out;

    // Values of order one: scaled by a power of two, less the first anchor's
    // value, less their plane. Their departures from the plane, scaled
    // again, are what the equations solve for.
    const int es = unit_exponent(big);
    const PowerOfTwo down(-es), up(es);
    const double ref = down(value[0]);
    std::vector<double> w(count);
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::size_t a = 0; a < count; ++a) {
        const double v = down(value[a]);
        w[a] = v - ref;
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    const mincurv::Plane plane = mincurv::fit_plane(anchors_, w);
    std::vector<double> dep(count);
    double dmax = 0.0;
    for (std::size_t a = 0; a < count; ++a) {
        dep[a] = w[a] - plane.at(double(anchors_[a].first), double(anchors_[a].second));
        dmax = std::max(dmax, std::fabs(dep[a]));
    }
    const int et = unit_exponent(dmax);
    const PowerOfTwo into(-et), back(et);
    const double range = hi - lo;

    std::lock_guard lock(*busy_);
    const Padded& lay = op_->layout();
    const std::size_t size = lay.size();
    std::vector<double> u(size, 0.0);
    parallel::Team team;
    if (dmax > 0.0) {
        // The right-hand side: the free nodes' equations' terms on anchors,
        // to twice the precision.
        std::vector<double> held(size, 0.0);
        for (std::size_t a = 0; a < count; ++a)
            held[lay.at(anchors_[a].first, anchors_[a].second)] = into(dep[a]);
        std::vector<double> b_hi(size, 0.0), b_lo(size, 0.0);
        op_->residual(team, nullptr, nullptr, held.data(), b_hi.data(), b_lo.data());
        held = {};

        std::vector<double> r(size, 0.0), d(size, 0.0);
        std::vector<std::vector<double>> work(4, std::vector<double>(size, 0.0));
        const std::array<double*, 4> wp{work[0].data(), work[1].data(), work[2].data(), work[3].data()};
        const mincurv::Chunks& chunks = op_->chunks();
        // The first solve, then corrections from residuals in twice the
        // precision: the last correction, solved closely, bounds what is left.
        auto first = mincurv::conjugate_gradients(team, *op_, *mg_, b_hi.data(), u.data(), kFirstTolerance,
                                                  kMostIterations, wp);
        out.iterations = first.iterations;
        if (!first.converged)
            return std::unexpected(ToolsError::invalid_argument(fmt::format(
                "min_curvature: the solve of the {} x {} lattice did not converge", ncol, nrow)));
        // Bound, in the solve's units: the part of the last correction
        // left, and the rounding of the departures as doubles.
        const double goal = into(kForwardError * range);
        double bound = HUGE_VAL;
        for (int step = 0; step < kMostCorrections; ++step) {
            op_->residual(team, b_hi.data(), b_lo.data(), u.data(), r.data(), nullptr);
            auto run = mincurv::conjugate_gradients(team, *op_, *mg_, r.data(), d.data(), kCorrectionTolerance,
                                                    kMostIterations, wp);
            out.iterations += run.iterations;
            if (!run.converged) break;
            const double change = mincurv::largest(team, lay, chunks, d.data());
            mincurv::for_each_run(team, lay, chunks, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
                for (std::size_t n = lay.at(i, j0); n < lay.at(i, j1); ++n) u[n] += d[n];
            });
            const double umax = mincurv::largest(team, lay, chunks, u.data());
            bound = kCorrectionLeft * change + 4.0 * std::numeric_limits<double>::epsilon() * umax;
            if (bound <= goal) break;
        }
        if (!(bound <= goal))
            return std::unexpected(ToolsError::invalid_argument(fmt::format(
                "min_curvature: the solve of the {} x {} lattice did not reach its bound", ncol, nrow)));
        out.error = up(back(bound));
    }

    // The surface: the plane, the departures solved, the first anchor's
    // value, scaled back.
    mincurv::for_each_run(team, lay, op_->chunks(), [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t n = lay.at(i, j);
            if (!op_->free()[n]) continue;
            out.surface.values[i * nrow + j] = up(ref + (plane.at(double(i), double(j)) + back(u[n])));
        }
    });
    return out;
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

}  // namespace vz::gridding
