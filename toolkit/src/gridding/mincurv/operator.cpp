#include "gridding/mincurv/operator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <tuple>

#include <fmt/format.h>

#include "gridding/mincurv/agreement.hpp"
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

namespace mincurv {

/// The cell of a lattice of at least 2 x 2 nodes that holds the fractional
/// node position (u, v) (the last cell along an axis for a position at or
/// past its end), and the bilinear weights of its corners (ci, cj), (ci +
/// 1, cj), (ci, cj + 1), (ci + 1, cj + 1), summing to 1.
struct PickCell {
    std::uint64_t ci = 0, cj = 0;
    std::array<double, 4> w{};
    PickCell() = default;
    PickCell(std::uint64_t ncol, std::uint64_t nrow, double u, double v)
        : ci(std::min<std::uint64_t>(std::uint64_t(std::max(0.0, std::floor(u))), ncol - 2)),
          cj(std::min<std::uint64_t>(std::uint64_t(std::max(0.0, std::floor(v))), nrow - 2)) {
        const double s = u - double(ci), t = v - double(cj);
        w = {(1.0 - s) * (1.0 - t), s * (1.0 - t), (1.0 - s) * t, s * t};
    }
    /// The padded indices of the four corners, in the order of `w`.
    std::array<std::size_t, 4> corners(const Padded& lay) const {
        const std::size_t c0 = lay.at(ci, cj);
        return {c0, c0 + lay.stride, c0 + 1, c0 + lay.stride + 1};
    }
};

/// The equations of one lattice: the picks it holds at nodes, the picks'
/// terms between nodes, the core of its tension, the operator and its
/// hierarchy (none when every node is held).
struct System {
    std::uint64_t ncol = 0, nrow = 0;
    /// Held nodes, and their picks: uses held_uses[held_start[h] ..
    /// held_start[h + 1]) (indices into the operator's samples), in input
    /// order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    std::vector<std::uint32_t> held_start, held_uses;
    /// Per use: whether it lies on its node (within `kOnNode`).
    std::vector<std::uint8_t> on_node;
    /// Picks between nodes: the use, its cell's first corner and the
    /// weights of the four corners (see `CellTerms`).
    struct Between : PickCell {
        std::uint32_t use;
        /// The picks the term stands for: its weight against one pick's.
        double weight = 1.0;
    };
    std::vector<Between> between;
    Core core;
    std::unique_ptr<EnergyOperator> op;
    std::unique_ptr<Multigrid> mg;
};

}  // namespace mincurv

using mincurv::System;

namespace {

/// Every surface lies within this fraction of the range of the picks'
/// values of the exact solution of its equations.
constexpr double kForwardError = 1e-9;
/// Conjugate gradients reduce the first solve's preconditioned residual by
/// this (from the trend, a close start), which leaves an error of some
/// 1e-9 of the surface's range on the bench's dense layouts, so that one
/// correction, by `kCorrectionTolerance`, takes the bound well below
/// `kForwardError` (closer first solves cost more iterations than the
/// correction saves).
constexpr double kFirstTolerance = 1e-6;
constexpr double kCorrectionTolerance = 1e-4;
/// A pass of the picks' reads solves to this, from the surface before it:
/// it moves that surface by about the picks' misses, and what it leaves of
/// that move changes the misses it reads by some thousandths of
/// themselves, while they are judged at 0.5 % of the picks' range. The
/// pass kept is then solved to the bound. Passes at 1e-4 took twice the
/// iterations on rough surfaces for no better surface: on 40 layouts of
/// folds the errors against the folds agree to 3e-5 of themselves and the
/// picks' largest misses to 0.3 %.
constexpr double kPassTolerance = 1e-2;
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
/// The core of the trend's tension begins this many mean pick spacings
/// inside the picks' outermost positions.
constexpr double kCoreSpacings = 3.0;
/// The tension returns this share of the picks' extent beyond them.
constexpr double kFarShare = 0.5;
/// The trend lattice's most nodes along an axis of the lattice (more over
/// a larger lattice solved for picks beyond it, at the same spacing).
constexpr std::uint64_t kTrendNodes = 33;
/// Over a lattice grown for picks beyond it, the trend's cells span this
/// many mean spacings of the picks inside the lattice (within the bounds
/// `factor` states).
constexpr double kTrendSpacings = 1.25;
/// A strip: a lattice narrower than kTrendNodes and at least kStripLength
/// times as long as it is wide. It is too narrow to spread a level or a
/// slope that a few picks set on it, which the plate keeps undiminished
/// along it beyond the outermost picks, and a pick's departure from the
/// picks' plane fills its width, beside which a slope of the plane across
/// it that the picks' scatter alone sets leaves their range. So the
/// plane's slope across is settled (`settle_across`), and beyond the
/// outermost picks along it the trend's squared departure from the plane
/// at each node weighs kStripPull / W^2 (W its width in trend cells): it
/// returns to the plane some 3 W trend nodes beyond them. Between the picks
/// no pull acts: it would sag there, away from sparse picks of a smooth
/// horizon.
constexpr std::uint64_t kStripLength = 4;
constexpr double kStripPull = 1.0 / 32.0;
/// A strip's few picks may be a horizon the trend should pass through or
/// values with no relation along it (picks of unrelated wells in a
/// corridor), which a trend through each of them swings far beyond where
/// it steps between picks a few nodes apart, and the strip's width leaves
/// no other picks to calm it. So the weight of the trend's terms there is
/// the share of kStripShares that best foretells the picks left out: the
/// terms, ranked along the strip, fall in kStripFolds folds in turn, each
/// fold's departures are read on the trend of the others, and the share of
/// least summed squared miss (each term weighed by its picks; the larger
/// share where two tie) weighs every trend solved. A horizon keeps its
/// full weight; unrelated values are met by a trend near the plane, and
/// the surface still passes through each pick on the lattice.
constexpr std::array<double, 7> kStripShares{1.0, 0x1p-2, 0x1p-4, 0x1p-6, 0x1p-8, 0x1p-10, 0x1p-12};
constexpr std::uint32_t kStripFolds = 5;
/// Fewer terms than this keep the full weight: three picks give their
/// plane exactly, and a fold needs others to be read on.
constexpr std::size_t kStripLeastTerms = 4;
/// A pick within this share of a cell of a node lies on it.
constexpr double kOnNode = 1e-9;
/// A pick between nodes holds its nearest node at its value carried along
/// the trend, which a surface rougher than the trend's lattice can tell
/// misses: where the picks held at a node, read bilinearly, miss by more
/// than `kPickMiss` of the picks' range on average, their carried values
/// are corrected by that miss and the surface solved again, at most
/// `kMostPickPasses` times, while the largest miss falls by a fifth or
/// more. The passes cost nothing where the trend already carries the picks
/// well (smooth surfaces, and picks on nodes), and keep the surface's own
/// reads at the picks, not just the trend's, within the bound.
constexpr double kPickMiss = 5e-3;
constexpr int kMostPickPasses = 8;
/// Picks closer than `kCloseReach` of a cell to each other whose residuals
/// from the trend differ by more than `kDisagree` of the picks' range: the
/// lattice cannot resolve such a step, and is met by their mean instead.
constexpr double kCloseReach = 1.0;
constexpr double kDisagree = 0.15;
constexpr double kConflictShare = 1.0 / 256.0;
/// Within `kAnchorReach` nodes (along each axis) of a node whose picks
/// disagree, the surface's energy also takes `kAnchorWeight` (z - R)^2 at
/// each free node: the mean the picks are met by is a step of a node or
/// two, not a dip the plate and its tension carry for tens of nodes (the
/// tension alone lets a point held off the trend sink its surroundings
/// logarithmically). Three nodes hold the plate's rebound around the step;
/// the weight is the core's own diagonal, as firm as the plate at a node.
constexpr std::int64_t kAnchorReach = 3;
constexpr double kAnchorWeight = mincurv::kCentre;
/// The trend is solved by band factors and conjugate gradients alone.
constexpr mincurv::Coarsest kTrendStop{1e9, 1e9};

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

const std::vector<std::pair<std::uint64_t, std::uint64_t>>& MinCurvatureOperator::held() const { return surface_->held; }
std::uint64_t MinCurvatureOperator::between_count() const { return trend_->between.size(); }
std::pair<std::uint64_t, std::uint64_t> MinCurvatureOperator::trend_size() const { return {trend_->ncol, trend_->nrow}; }
std::uint64_t MinCurvatureOperator::free_count() const {
    return surface_->ncol * surface_->nrow - surface_->held.size();
}
std::size_t MinCurvatureOperator::levels() const { return surface_->mg ? surface_->mg->depth() : 0; }

namespace {

/// A pick at fractional index (u, v) of a lattice.
using Position = std::array<double, 2>;

/// The tension's reach along an axis of n nodes whose picks lie from lo to
/// hi (node units), `spacing` the picks' mean spacing. The core: from the
/// nearer of a third of the axis and three spacings inside the outermost
/// picks, at each end, and at least the middle two nodes (all three of
/// three). The far zones: more than half the picks' extent beyond them.
/// Worked out from each end alike, so that a mirrored lattice has the
/// mirrored reach. Returns (core from, core to, far below, far above).
std::array<std::size_t, 4> core_axis(std::size_t n, double lo, double hi, double spacing, double cap) {
    const double last = static_cast<double>(n - 1), third = last / 3.0;
    const auto inset = [&](double from_end) {
        return static_cast<std::size_t>(std::ceil(std::min(third, std::max(0.0, from_end) + kCoreSpacings * spacing)));
    };
    const std::size_t a = std::min(inset(lo), (n - 2) / 2);
    const std::size_t b = std::min(std::max(n - 1 - std::min(inset(last - hi), n - 1), (n + 1) / 2), n - 1);
    // Nodes below `below` and above `above` (none where they would be past
    // the ends) lie far beyond the picks.
    const double reach = std::min(kFarShare * (hi - lo), cap);
    const auto beyond = [&](double from_end) {
        return static_cast<std::size_t>(std::ceil(std::max(0.0, from_end - reach)));
    };
    const std::size_t below = beyond(lo), above_from_end = beyond(last - hi);
    const std::size_t above = above_from_end == 0 ? SIZE_MAX : n - 1 - above_from_end;
    return {a, b, below, above};
}

/// Adds w times the square of node (i, j)'s own value to `cells` (whose
/// index is assigned): a term of the corner (i, j) of a cell holding it.
void add_node_term(mincurv::CellTerms& cells, std::uint64_t i, std::uint64_t j, double w) {
    const std::uint64_t ci = std::min(i, cells.ncol - 1), cj = std::min(j, cells.nrow - 1);
    std::int32_t& e = cells.index[ci * cells.nrow + cj];
    if (e < 0) {
        e = static_cast<std::int32_t>(cells.m.size());
        cells.m.push_back({});
    }
    cells.m[static_cast<std::size_t>(e)][5 * ((i - ci) + 2 * (j - cj))] += w;
}

/// The system of an ncol x nrow lattice (at least 2 x 2) for picks at `at`
/// (its node units). The trend's (`whole` false): a pick on a node holds
/// it, the others are terms of their cells, the tension covers the picks'
/// core. The surface's (`whole` true): every pick holds its nearest node,
/// the tension covers the whole lattice. A strip's trend (`strip_across`
/// its short axis, 0 for i and 1 for j; -1 for no strip) takes the pull of
/// `kStripPull` too.
ToolsResult<std::unique_ptr<System>> build_system(parallel::Team& team, std::uint64_t ncol, std::uint64_t nrow,
                                                  std::span<const Position> at, std::span<const double> weight,
                                                  bool whole, mincurv::Coarsest stop,
                                                  std::array<double, 2> far_cap = {HUGE_VAL, HUGE_VAL},
                                                  int strip_across = -1) {
    auto sys = std::make_unique<System>();
    sys->ncol = ncol;
    sys->nrow = nrow;
    std::vector<std::int32_t> node_held(ncol * nrow, -1), use_held(at.size(), -1);
    std::vector<std::uint32_t> count;
    mincurv::CellTerms cells;
    cells.ncol = ncol - 1;
    cells.nrow = nrow - 1;
    if (!whole) cells.index.assign(cells.ncol * cells.nrow, -1);
    double umin = HUGE_VAL, umax = -HUGE_VAL, vmin = HUGE_VAL, vmax = -HUGE_VAL;
    sys->on_node.assign(at.size(), 0);
    for (std::size_t k = 0; k < at.size(); ++k) {
        const auto [u, v] = at[k];
        umin = std::min(umin, u), umax = std::max(umax, u);
        vmin = std::min(vmin, v), vmax = std::max(vmax, v);
        const double ri = std::clamp(std::round(u), 0.0, double(ncol - 1));
        const double rj = std::clamp(std::round(v), 0.0, double(nrow - 1));
        sys->on_node[k] = std::fabs(u - ri) <= kOnNode && std::fabs(v - rj) <= kOnNode;
        // A term that weighs less than one pick (a step finer than the
        // lattice) is a term even on a node: holding it would not weigh it.
        const bool light = !weight.empty() && weight[k] < 1.0;
        if (whole || (sys->on_node[k] && !light)) {
            const std::uint64_t id = std::uint64_t(ri) * nrow + std::uint64_t(rj);
            if (node_held[id] < 0) {
                node_held[id] = static_cast<std::int32_t>(sys->held.size());
                sys->held.push_back({std::uint64_t(ri), std::uint64_t(rj)});
                count.push_back(0);
            }
            use_held[k] = node_held[id];
            ++count[static_cast<std::size_t>(node_held[id])];
            continue;
        }
        System::Between b{mincurv::PickCell(ncol, nrow, u, v), static_cast<std::uint32_t>(k),
                          weight.empty() ? 1.0 : weight[k]};
        std::int32_t& e = cells.index[b.ci * cells.nrow + b.cj];
        if (e < 0) {
            e = static_cast<std::int32_t>(cells.m.size());
            cells.m.push_back({});
        }
        auto& m = cells.m[static_cast<std::size_t>(e)];
        // mu is a power of two: mu (w_k w_l) is the same number both ways.
        const double mu = mincurv::kPickWeight * b.weight;
        for (std::size_t q = 0; q < 4; ++q)
            for (std::size_t r = 0; r < 4; ++r) m[4 * q + r] += mu * (b.w[q] * b.w[r]);
        sys->between.push_back(b);
    }
    sys->held_start.assign(sys->held.size() + 1, 0);
    for (std::size_t h = 0; h < sys->held.size(); ++h) sys->held_start[h + 1] = sys->held_start[h] + count[h];
    sys->held_uses.resize(sys->held_start.back());
    std::vector<std::uint32_t> fill(sys->held_start.begin(), sys->held_start.end() - 1);
    for (std::size_t k = 0; k < at.size(); ++k)
        if (use_held[k] >= 0) sys->held_uses[fill[static_cast<std::size_t>(use_held[k])]++] = std::uint32_t(k);

    if (whole) {
        sys->core = {0, ncol - 1, 0, nrow - 1};
    } else {
        const double spacing = std::sqrt(double(ncol) * double(nrow) / double(at.size()));
        const auto [i0, i1, i_near, i_far] = core_axis(ncol, umin, umax, spacing, far_cap[0]);
        const auto [j0, j1, j_near, j_far] = core_axis(nrow, vmin, vmax, spacing, far_cap[1]);
        sys->core = {i0, i1, j0, j1, i_near, i_far, j_near, j_far};
    }
    // The trend's pull towards the picks' plane along a strip: kStripPull /
    // W^2 (W its width in cells) times its squared departure at every node
    // beyond the outermost picks along it.
    if (!whole && strip_across >= 0) {
        const double w = double(std::min(ncol, nrow) - 1), strip_pull = kStripPull / (w * w);
        const bool along_j = strip_across == 0;
        const double first = along_j ? vmin : umin, last = along_j ? vmax : umax;
        for (std::uint64_t i = 0; i < ncol; ++i)
            for (std::uint64_t j = 0; j < nrow; ++j) {
                const double along = double(along_j ? j : i);
                if (along < first || along > last) add_node_term(cells, i, j, strip_pull);
            }
    }
    if (sys->held.size() == ncol * nrow) return sys;
    std::vector<std::uint8_t> free(ncol * nrow);
    for (std::size_t id = 0; id < free.size(); ++id) free[id] = node_held[id] < 0;
    node_held = {};
    sys->op = std::make_unique<EnergyOperator>(ncol, nrow, free, sys->core, std::move(cells));
    free = {};
    auto mg = Multigrid::build(team, *sys->op, stop);
    if (!mg)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("min_curvature: the coarsest system of the {} x {} lattice cannot be factored", ncol, nrow)));
    sys->mg = std::make_unique<Multigrid>(std::move(*mg));
    return sys;
}

/// The surface's operator with anchors (see `anchored_operator`) and its
/// own hierarchy.
struct Anchored {
    std::unique_ptr<EnergyOperator> op;
    std::unique_ptr<Multigrid> mg;
};

/// What `solve_system` did.
struct SystemRun {
    int iterations = 0;
    double bound = HUGE_VAL;
    /// The square of the first solve's first preconditioned residual norm.
    double first = 0.0;
};

/// How far `solve_system` goes. By default the first solve closely, then
/// corrections until the bound is reached. `first_only`: the first solve
/// to `tolerance` alone, no bound (a pass whose misses are all that is
/// read). `from_correction`: `start` is a first solve already made, only
/// the corrections follow. `floor`: the first solve stops where the square
/// of its preconditioned residual norm falls to this, if that is larger
/// than its tolerance asks (a start near the solution then costs little).
struct SolveMode {
    double tolerance = kFirstTolerance;
    bool first_only = false;
    bool from_correction = false;
    double floor = 0.0;
};

/// Solves `sys` for the departures `d` of its picks (by use), with
/// `extra` added to the right-hand side at free nodes and `start` as the
/// first guess (padded, either may be null). Returns the departures at
/// every node (padded: held nodes their means, free nodes the solution),
/// refined until the bound on their error is at most `goal`. `anchored`,
/// when given, is the system's operator with anchors (the same free nodes)
/// and its hierarchy.
ToolsResult<std::vector<double>> solve_system(parallel::Team& team, const System& sys, std::span<const double> d,
                                              const double* extra, const double* start, double goal, SystemRun& run,
                                              SolveMode mode = {}, const Anchored* anchored = nullptr) {
    const Padded lay(sys.ncol, sys.nrow);
    std::vector<double> full(lay.size(), 0.0);
    for (std::size_t h = 0; h < sys.held.size(); ++h) {
        double sum = 0.0;
        for (std::uint32_t k = sys.held_start[h]; k < sys.held_start[h + 1]; ++k) sum += d[sys.held_uses[k]];
        full[lay.at(sys.held[h].first, sys.held[h].second)] =
            sum / static_cast<double>(sys.held_start[h + 1] - sys.held_start[h]);
    }
    if (!sys.op) {
        run.bound = 0.0;
        return full;
    }
    const EnergyOperator& op = anchored ? *anchored->op : *sys.op;
    const Multigrid& mg = anchored ? *anchored->mg : *sys.mg;
    const mincurv::Chunks& chunks = op.chunks();
    // The right-hand side: the picks' terms and `extra`.
    std::vector<double> b(lay.size(), 0.0);
    for (const System::Between& p : sys.between) {
        const auto corner = p.corners(lay);
        for (std::size_t q = 0; q < 4; ++q) b[corner[q]] += (mincurv::kPickWeight * p.weight * p.w[q]) * d[p.use];
    }
    if (extra)
        for (std::size_t n = 0; n < b.size(); ++n) b[n] += extra[n];
    if (start)
        mincurv::for_each_run(team, lay, chunks, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
            for (std::size_t n = lay.at(i, j0); n < lay.at(i, j1); ++n)
                if (op.free()[n]) full[n] = start[n];
        });
    // Solves from residuals in twice the precision: the first closely, then
    // corrections until the last, solved closely, bounds what is left.
    std::vector<double> r(lay.size(), 0.0), c(lay.size(), 0.0);
    std::vector<std::vector<double>> work(4, std::vector<double>(lay.size(), 0.0));
    const std::array<double*, 4> wp{work[0].data(), work[1].data(), work[2].data(), work[3].data()};
    for (int step = mode.from_correction ? 1 : 0; step <= kMostCorrections; ++step) {
        op.residual(team, b.data(), nullptr, full.data(), r.data(), nullptr);
        const double tolerance = step == 0 ? mode.tolerance : kCorrectionTolerance;
        auto cg = mincurv::conjugate_gradients(team, op, mg, r.data(), c.data(), tolerance, kMostIterations, wp,
                                               step == 0 ? mode.floor : 0.0);
        run.iterations += cg.iterations;
        if (step == 0) run.first = cg.first;
        if (!cg.converged) {
            if (step == 0)
                return std::unexpected(ToolsError::invalid_argument(fmt::format(
                    "min_curvature: the solve of the {} x {} lattice did not converge", sys.ncol, sys.nrow)));
            break;
        }
        const double change = mincurv::largest(team, lay, chunks, c.data());
        mincurv::for_each_run(team, lay, chunks, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
            for (std::size_t n = lay.at(i, j0); n < lay.at(i, j1); ++n) full[n] += c[n];
        });
        if (step == 0 && mode.first_only) return full;
        if (step == 0) continue;
        const double most = mincurv::largest(team, lay, chunks, full.data());
        run.bound = kCorrectionLeft * change + 4.0 * std::numeric_limits<double>::epsilon() * most;
        if (run.bound <= goal) break;
    }
    if (!(run.bound <= goal))
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "min_curvature: the solve of the {} x {} lattice did not reach its bound", sys.ncol, sys.nrow)));
    return full;
}

/// The values `v` (padded) of a lattice read bilinearly at the fractional
/// node position (u, t), within the lattice.
double bilinear(const Padded& lay, const std::vector<double>& v, double u, double t) {
    const mincurv::PickCell cell(lay.ncol, lay.nrow, u, t);
    const auto corner = cell.corners(lay);
    double sum = 0.0;
    for (std::size_t q = 0; q < 4; ++q) sum += cell.w[q] * v[corner[q]];
    return sum;
}

/// Cubic convolution (Catmull-Rom) on an axis of m nodes (at least 2) at
/// position t: the four nodes it weighs and their weights, the ends
/// extended linearly (the node beyond an end is 2 (end) - (next)). At a
/// node, that node alone.
struct Cubic {
    std::array<std::uint64_t, 4> node;
    std::array<double, 4> w;
    Cubic(std::uint64_t m, double t) {
        const std::uint64_t c = std::min<std::uint64_t>(std::uint64_t(std::max(0.0, std::floor(t))), m - 2);
        const double s = t - double(c), s2 = s * s, s3 = s2 * s;
        w = {0.5 * (-s3 + 2.0 * s2 - s), 0.5 * (3.0 * s3 - 5.0 * s2 + 2.0), 0.5 * (-3.0 * s3 + 4.0 * s2 + s),
             0.5 * (s3 - s2)};
        node = {c == 0 ? 0 : c - 1, c, c + 1, std::min(c + 2, m - 1)};
        if (c == 0) w[1] += 2.0 * w[0], w[2] -= w[0], w[0] = 0.0;
        if (c + 2 > m - 1) w[2] += 2.0 * w[3], w[1] -= w[3], w[3] = 0.0;
    }
};

/// The trend's position of node i of an axis of n nodes whose trend axis
/// has m: the same extent, i (m - 1) / (n - 1); i itself where m is n.
double trend_at(std::uint64_t m, std::uint64_t n, double i) {
    return m == n ? i : i * (double(m - 1) / double(n - 1));
}

/// Positions `at` on an ncol x nrow lattice, on its tcol x trow trend
/// lattice.
std::vector<Position> on_trend_lattice(std::span<const Position> at, std::uint64_t tcol, std::uint64_t trow,
                                       std::uint64_t ncol, std::uint64_t nrow) {
    std::vector<Position> out(at.size());
    for (std::size_t k = 0; k < at.size(); ++k) out[k] = {trend_at(tcol, ncol, at[k][0]), trend_at(trow, nrow, at[k][1])};
    return out;
}

/// The trend's departures `trend` (padded, trend lattice) at the trend
/// position (t, s).
double trend_value(const Padded& tlay, const std::vector<double>& trend, double t, double s) {
    const Cubic cx(tlay.ncol, t), cy(tlay.nrow, s);
    double sum = 0.0;
    for (int a = 0; a < 4; ++a) {
        if (cx.w[a] == 0.0) continue;
        double col = 0.0;
        for (int b = 0; b < 4; ++b) col += cy.w[b] * trend[tlay.at(cx.node[a], cy.node[b])];
        sum += cx.w[a] * col;
    }
    return sum;
}

/// The surface's operator with an anchor, `kAnchorWeight` on its own
/// value, at every free node within `kAnchorReach` of a held node flagged
/// in `near` (by held index); the anchored nodes (by id i * nrow + j) in
/// `nodes`. Null when no free node is that near.
std::unique_ptr<EnergyOperator> anchored_operator(const System& fine, const std::vector<std::uint8_t>& near,
                                                  std::vector<std::uint64_t>& nodes) {
    const Padded lay(fine.ncol, fine.nrow);
    const auto ncol = static_cast<std::int64_t>(fine.ncol), nrow = static_cast<std::int64_t>(fine.nrow);
    std::vector<std::uint8_t> anchor(fine.ncol * fine.nrow, 0), free(fine.ncol * fine.nrow, 0);
    for (std::uint32_t h = 0; h < fine.held.size(); ++h) {
        if (!near[h]) continue;
        const auto ci = static_cast<std::int64_t>(fine.held[h].first), cj = static_cast<std::int64_t>(fine.held[h].second);
        for (std::int64_t i = std::max<std::int64_t>(ci - kAnchorReach, 0); i <= std::min(ci + kAnchorReach, ncol - 1); ++i)
            for (std::int64_t j = std::max<std::int64_t>(cj - kAnchorReach, 0); j <= std::min(cj + kAnchorReach, nrow - 1);
                 ++j)
                anchor[std::size_t(i * nrow + j)] = 1;
    }
    nodes.clear();
    for (std::uint64_t i = 0; i < fine.ncol; ++i)
        for (std::uint64_t j = 0; j < fine.nrow; ++j) {
            const std::uint64_t id = i * fine.nrow + j;
            free[id] = fine.op->free()[lay.at(i, j)];
            if (free[id] && anchor[id]) nodes.push_back(id);
        }
    if (nodes.empty()) return nullptr;
    mincurv::CellTerms cells;
    cells.ncol = fine.ncol - 1;
    cells.nrow = fine.nrow - 1;
    cells.index.assign(cells.ncol * cells.nrow, -1);
    for (const std::uint64_t id : nodes) add_node_term(cells, id / fine.nrow, id % fine.nrow, kAnchorWeight);
    return std::make_unique<EnergyOperator>(fine.ncol, fine.nrow, free, fine.core, std::move(cells));
}

}  // namespace

ToolsResult<MinCurvatureOperator> MinCurvatureOperator::factor(const Lattice& lattice,
                                                               std::span<const std::array<double, 2>> positions) {
    if (lattice.ncol <= 1 || lattice.nrow <= 1)
        return std::unexpected(ToolsError::invalid_geometry("MinCurvatureOperator::factor: lattice must be at least 2x2"));
    if (positions.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::factor: {} samples exceed 32-bit indices", positions.size())));

    MinCurvatureOperator op;
    op.lattice_ = lattice;
    op.sample_count_ = positions.size();
    op.busy_ = std::make_unique<std::mutex>();

    // The picks within reach, at their fractional indices, and their extent.
    std::vector<Position> at;
    double umin = HUGE_VAL, umax = -HUGE_VAL, vmin = HUGE_VAL, vmax = -HUGE_VAL;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const auto ij = xy_to_ij(lattice, positions[k][0], positions[k][1]);
        if (!ij || !within_reach(lattice, ij->first, ij->second)) {
            ++op.left_out_;
            continue;
        }
        const auto [u, v] = *ij;
        op.samples_.push_back(static_cast<std::uint32_t>(k));
        at.push_back({u, v});
        umin = std::min(umin, u), umax = std::max(umax, u);
        vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    }
    if (at.empty()) return std::unexpected(no_pick_falls(lattice, positions));

    // The lattice solved: the smallest of the same spacing and nodes that
    // holds the lattice and the picks.
    const auto lo_i = static_cast<std::int64_t>(std::min(0.0, std::floor(umin)));
    const auto lo_j = static_cast<std::int64_t>(std::min(0.0, std::floor(vmin)));
    const auto hi_i = static_cast<std::int64_t>(std::max(double(lattice.ncol - 1), std::ceil(umax)));
    const auto hi_j = static_cast<std::int64_t>(std::max(double(lattice.nrow - 1), std::ceil(vmax)));
    const std::uint64_t ncol = std::uint64_t(hi_i - lo_i + 1), nrow = std::uint64_t(hi_j - lo_j + 1);
    if (ncol > std::uint64_t(std::numeric_limits<std::int32_t>::max()) / nrow)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::factor: {} x {} nodes with {} samples exceed 32-bit indices", ncol,
                        nrow, positions.size())));
    // A strip (see `kStripPull`): its plane's slope across is settled, the
    // trend is pulled back to the plane beyond the outermost picks, and its
    // terms' weight is chosen by the picks (`kStripShares`).
    const bool strip = std::min(ncol, nrow) < kTrendNodes && std::max(ncol, nrow) >= kStripLength * std::min(ncol, nrow);
    // The trend's lattice: over the lattice solved, with at most kTrendNodes
    // nodes each way over the lattice itself, so that picks beyond it never
    // coarsen the trend of what the picks inside resolve.
    // Along a lattice narrower than kTrendNodes, not a strip, the other axis
    // takes as many more nodes as the band factors' work allows
    // (kTrendNodes squared in all over the lattice), so that the trend's
    // cells are no longer along it than its width lets its tension act
    // across them. A strip keeps kTrendNodes along: over cells that long
    // sparse picks of a horizon bend the trend smoothly between them, and
    // the weight of its terms (`kStripShares`), not the cells, keeps
    // unrelated picks from swinging it.
    const auto trend_nodes = [&](std::uint64_t solved, std::uint64_t own, std::uint64_t other) {
        const std::uint64_t across = std::min(other, kTrendNodes);
        const std::uint64_t per = (strip ? kTrendNodes : std::max(kTrendNodes, kTrendNodes * kTrendNodes / across)) - 1;
        return std::min(solved, (per * (solved - 1) + own - 2) / (own - 1) + 1);
    };
    // Where picks beyond grow the lattice, the trend's cells span about the
    // mean spacing of the picks inside it (kTrendSpacings of it), between
    // the spacing it has over the lattice alone and that of kTrendNodes over
    // the lattice solved: a pick beyond never coarsens what the picks inside
    // resolve, and sparse picks, inside and beyond, keep a trend as smooth
    // as their spacing allows. A lattice that holds every pick keeps its own.
    std::size_t inside = 0;
    for (const Position& p : at)
        inside += p[0] >= 0.0 && p[0] <= double(lattice.ncol - 1) && p[1] >= 0.0 && p[1] <= double(lattice.nrow - 1);
    const double spacing = kTrendSpacings * std::sqrt(double(lattice.ncol) * double(lattice.nrow) /
                                                      double(std::max<std::size_t>(inside, 1)));
    const auto follow = [&](std::uint64_t solved, std::uint64_t own, std::uint64_t other, std::uint64_t other_solved) {
        const std::uint64_t finest = trend_nodes(solved, own, other), coarsest = trend_nodes(solved, solved, other_solved);
        const double want = std::round(double(solved - 1) / spacing) + 1.0;
        return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::min(want, double(finest))), coarsest, finest);
    };
    const std::uint64_t tcol = follow(ncol, lattice.ncol, lattice.nrow, nrow),
                        trow = follow(nrow, lattice.nrow, lattice.ncol, ncol);
    const double cells = double(ncol - 1) * double(nrow - 1);
    const double need = kSolveVectors * 8.0 * double(ncol + 4) * double(nrow + 4) + 8.0 * double(ncol * nrow) +
                        6.0 * double(ncol + 4) * double(nrow + 4) + 4.0 * cells +
                        2.0 * (8.0 * 16.0 + 64.0 + 16.0) * double(at.size()) + Multigrid::bytes(ncol, nrow) +
                        2.0 * 16.0 * 8.0 * double(tcol * trow) * double(2 * std::min(tcol, trow) + 2) +
                        // Picks that disagree: the anchored operator and its hierarchy.
                        Multigrid::bytes(ncol, nrow) + 5.0 * double(ncol + 4) * double(nrow + 4) + 4.0 * cells;
    const double budget = static_cast<double>(solve_budget_bytes());
    if (need > budget)
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "min_curvature: the {} x {} lattice needs some {} MB to solve, more than the {} MB it may use", ncol,
            nrow, std::llround(need / 1e6), std::llround(budget / 1e6))));
    op.offset_i_ = std::uint64_t(-lo_i);
    op.offset_j_ = std::uint64_t(-lo_j);
    for (Position& p : at) p[0] -= double(lo_i), p[1] -= double(lo_j);

    parallel::Team team;
    VZ_ASSIGN_OR_RETURN(op.surface_, build_system(team, ncol, nrow, at, {}, true, mincurv::Coarsest{}));

    // The trend's terms: the picks nearest one node of the lattice solved,
    // at their centroid, weighed by their count. Picks closer than the
    // lattice resolves are one pick to the trend, so that picks that
    // disagree there cannot bend it between them.
    const System& fine = *op.surface_;
    std::vector<Position> on_trend(fine.held.size());
    std::vector<double> weight(fine.held.size());
    for (std::size_t h = 0; h < fine.held.size(); ++h) {
        double u = 0.0, v = 0.0;
        const std::uint32_t n = fine.held_start[h + 1] - fine.held_start[h];
        for (std::uint32_t k = fine.held_start[h]; k < fine.held_start[h + 1]; ++k)
            u += at[fine.held_uses[k]][0], v += at[fine.held_uses[k]][1];
        if (n > 1) u /= double(n), v /= double(n);
        on_trend[h] = {trend_at(tcol, ncol, u), trend_at(trow, nrow, v)};
        weight[h] = double(n);
    }
    // Along a strip narrower than the picks' reach, a slope is carried no
    // farther beyond them than the strip is wide (in the trend's units).
    op.far_cap_ = {double(nrow - 1) * trend_at(tcol, ncol, 1.0), double(ncol - 1) * trend_at(trow, nrow, 1.0)};
    if (strip) op.strip_across_ = ncol < nrow ? 0 : 1;
    VZ_ASSIGN_OR_RETURN(op.trend_, build_system(team, tcol, trow, on_trend, weight, false, kTrendStop, op.far_cap_,
                                                op.strip_across_));
    // Where picks agree, each is a term where it lies: picks sharing a node
    // still tell the trend its slope between them.
    if (fine.held.size() < at.size()) {
        VZ_ASSIGN_OR_RETURN(op.trend_of_picks_,
                            build_system(team, tcol, trow, on_trend_lattice(at, tcol, trow, ncol, nrow), {}, false,
                                         kTrendStop, op.far_cap_, op.strip_across_));
    }
    op.trend_at_ = std::move(on_trend);
    op.trend_count_ = std::move(weight);
    op.at_ = std::move(at);
    return op;
}

namespace {

/// The trend's departures, solved on its lattice (padded), resampled onto
/// the lattice solved by cubic convolution along each axis in turn, and
/// read at the picks.
class ResampledTrend {
public:
    ResampledTrend(const System& trend, const System& fine, const mincurv::Chunks& chunks,
                   std::span<const Position> at)
        : tlay_(trend.ncol, trend.nrow), lay_(fine.ncol, fine.nrow), chunks_(chunks), at_(at),
          values_(lay_.size(), 0.0) {
        for (std::uint64_t i = 0; i < fine.ncol; ++i) cx_.emplace_back(tlay_.ncol, trend_at(tlay_.ncol, fine.ncol, double(i)));
        for (std::uint64_t j = 0; j < fine.nrow; ++j) cy_.emplace_back(tlay_.nrow, trend_at(tlay_.nrow, fine.nrow, double(j)));
    }
    /// Takes the trend's departures `tr` and resamples them.
    void take(parallel::Team& team, std::vector<double> tr) {
        tr_ = std::move(tr);
        std::vector<double> along(tlay_.ncol * lay_.nrow);
        for (std::uint64_t c = 0; c < tlay_.ncol; ++c)
            for (std::uint64_t j = 0; j < lay_.nrow; ++j) {
                double v = 0.0;
                for (int q = 0; q < 4; ++q) v += cy_[j].w[q] * tr_[tlay_.at(c, cy_[j].node[q])];
                along[c * lay_.nrow + j] = v;
            }
        mincurv::for_each_run(team, lay_, chunks_, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
            for (std::size_t j = j0; j < j1; ++j) {
                double v = 0.0;
                for (int q = 0; q < 4; ++q) v += cx_[i].w[q] * along[cx_[i].node[q] * lay_.nrow + j];
                values_[lay_.at(i, j)] = v;
            }
        });
    }
    /// The trend read at pick `use` (on the trend lattice itself).
    double at_pick(std::uint32_t use) const {
        return trend_value(tlay_, tr_, trend_at(tlay_.ncol, lay_.ncol, at_[use][0]),
                           trend_at(tlay_.nrow, lay_.nrow, at_[use][1]));
    }
    /// The trend on the lattice solved (padded).
    const std::vector<double>& values() const { return values_; }
    /// Frees the trend lattice's departures once no pick is read on them.
    void release() { tr_ = {}; }

private:
    Padded tlay_, lay_;
    const mincurv::Chunks& chunks_;
    std::span<const Position> at_;
    std::vector<Cubic> cx_, cy_;
    std::vector<double> tr_, values_;
};

/// Picks closer than a cell that disagree (`kDisagree`), found from their
/// residuals from the first trend and their values.
struct Disagreement {
    /// Each pick's held node.
    std::vector<std::uint32_t> held_of;
    mincurv::HeldGroups groups;
    /// Per group: its picks and its nodes.
    std::vector<std::uint32_t> group_uses, group_nodes;
    /// Per held node: its own picks step, or it is one of a group of
    /// several nodes.
    std::vector<std::uint8_t> conflict;
    bool any = false;
    bool grouped(std::uint32_t h) const { return group_nodes[groups.of[h]] > 1; }
};

Disagreement find_disagreement(const System& fine, std::span<const Position> at, std::span<const double> residual,
                               std::span<const double> value, double rise) {
    Disagreement out;
    out.held_of.resize(residual.size());
    for (std::uint32_t h = 0; h < fine.held.size(); ++h)
        for (std::uint32_t k = fine.held_start[h]; k < fine.held_start[h + 1]; ++k) out.held_of[fine.held_uses[k]] = h;
    out.groups = mincurv::join_disagreeing(fine.ncol, fine.nrow, at, out.held_of,
                                           static_cast<std::uint32_t>(fine.held.size()), residual, value, kCloseReach,
                                           rise);
    out.group_uses.assign(out.groups.count, 0);
    out.group_nodes.assign(out.groups.count, 0);
    for (std::uint32_t h = 0; h < fine.held.size(); ++h) {
        out.group_uses[out.groups.of[h]] += fine.held_start[h + 1] - fine.held_start[h];
        ++out.group_nodes[out.groups.of[h]];
    }
    out.conflict = mincurv::stepping_nodes(at, fine.held_start, fine.held_uses, residual, value, rise);
    out.any = out.groups.joined;
    for (std::uint32_t h = 0; h < fine.held.size(); ++h) {
        if (out.grouped(h)) out.conflict[h] = 1;
        out.any = out.any || out.conflict[h];
    }
    return out;
}

/// The right-hand side the trend adds to the surface's equations (padded):
/// the tension on the departures from it, 0.25 (L_x + L_y) of the trend,
/// every first difference inside, and at each anchored node (by id i *
/// nrow + j) `kAnchorWeight` times the trend.
std::vector<double> trend_pull(parallel::Team& team, const Padded& lay, const mincurv::Chunks& chunks,
                               const std::vector<double>& trend, const std::vector<std::uint64_t>& anchors) {
    std::vector<double> pull(lay.size(), 0.0);
    const std::size_t s = lay.stride;
    mincurv::for_each_run(team, lay, chunks, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t n = lay.at(i, j);
            double v = 0.0;
            if (i > 0) v += trend[n] - trend[n - s];
            if (i + 1 < lay.ncol) v += trend[n] - trend[n + s];
            if (j > 0) v += trend[n] - trend[n - 1];
            if (j + 1 < lay.nrow) v += trend[n] - trend[n + 1];
            pull[n] = 0.25 * v;
        }
    });
    for (const std::uint64_t id : anchors) {
        const std::size_t n = lay.at(id / lay.nrow, id % lay.nrow);
        pull[n] += kAnchorWeight * trend[n];
    }
    return pull;
}

/// The surface's departures (padded) for the picks' departures `d` at
/// `at`, each carried to its node as `carried`, from the trend `start`:
/// solved once closely; then, while the picks of some group miss on
/// average by more than `allowed`, each of them is carried by that miss
/// and the surface solved again from the last one. The pass whose largest
/// miss is least is kept; the passes stop when a pass does not cut it by a
/// fifth (picks that disagree near one node can be met no better). The
/// carried values kept are solved to `goal` from where they stand.
ToolsResult<std::vector<double>> solve_with_passes(parallel::Team& team, const System& fine,
                                                   std::span<const double> d, std::span<const Position> at,
                                                   const Disagreement& dis, std::vector<double> carried,
                                                   const std::vector<double>& pull, const std::vector<double>& start,
                                                   double goal, double allowed, const Anchored* with,
                                                   SystemRun& run) {
    const Padded lay(fine.ncol, fine.nrow);
    const mincurv::HeldGroups& groups = dis.groups;
    // The first solve closely; its corrections wait until no pass follows,
    // as passes move it again.
    VZ_ASSIGN_OR_RETURN(std::vector<double> zd, solve_system(team, fine, carried, pull.data(), start.data(), goal, run,
                                                             {kFirstTolerance, true}, with));
    const double floor = kFirstTolerance * kFirstTolerance * run.first;
    std::vector<double> miss(groups.count, 0.0);
    const auto largest_miss = [&](const std::vector<double>& surface) {
        std::fill(miss.begin(), miss.end(), 0.0);
        for (std::uint32_t use = 0; use < d.size(); ++use)
            miss[groups.of[dis.held_of[use]]] += d[use] - bilinear(lay, surface, at[use][0], at[use][1]);
        double most = 0.0;
        for (std::uint32_t g = 0; g < groups.count; ++g) {
            miss[g] /= double(dis.group_uses[g]);
            most = std::max(most, std::fabs(miss[g]));
        }
        return most;
    };
    double most = largest_miss(zd);
    // The passes solve only as closely as their misses need; the carried
    // values of the pass kept are then solved to the bound from it, down
    // to the first solve's own residual.
    std::vector<double> kept;
    // Anchored steps move their picks' reads by much of the step, so those
    // passes are solved to the bound: the carried values they leave are
    // those of the equations' own surface.
    const SolveMode pass_mode = with ? SolveMode{kFirstTolerance, true} : SolveMode{kPassTolerance, true};
    for (int pass = 0; pass < kMostPickPasses && most > allowed; ++pass) {
        std::vector<double> next_carried(carried);
        for (std::uint32_t use = 0; use < d.size(); ++use) next_carried[use] += miss[groups.of[dis.held_of[use]]];
        SystemRun again;
        VZ_ASSIGN_OR_RETURN(std::vector<double> next, solve_system(team, fine, next_carried, pull.data(), zd.data(),
                                                                   goal, again, pass_mode, with));
        run.iterations += again.iterations;
        const double next_most = largest_miss(next);
        if (!(next_most < most)) break;
        zd = std::move(next);
        carried = std::move(next_carried);
        kept = zd;
        const bool falls = next_most <= 0.8 * most;
        most = next_most;
        if (!falls) break;
    }
    SystemRun last;
    const SolveMode last_mode =
        kept.empty() ? SolveMode{kFirstTolerance, false, true} : SolveMode{kFirstTolerance, false, false, floor};
    VZ_ASSIGN_OR_RETURN(zd, solve_system(team, fine, carried, pull.data(), zd.data(), goal, last, last_mode, with));
    run.iterations += last.iterations;
    run.bound = last.bound;
    return zd;
}

/// The share of `kStripShares` that a strip's trend gives its terms (at
/// `at` on the trend lattice of `ncol` x `nrow` nodes, of `count` picks
/// and departures `value`): the one whose trend, solved without each fold
/// of the terms in turn, misses the fold's departures least.
ToolsResult<double> strip_share(parallel::Team& team, std::uint64_t ncol, std::uint64_t nrow,
                                std::span<const Position> at, std::span<const double> count,
                                std::span<const double> value, std::array<double, 2> far_cap, int across,
                                double goal) {
    const std::size_t n = at.size();
    if (n < kStripLeastTerms) return kStripShares[0];
    // Folds in turn along the strip.
    std::vector<std::uint32_t> order(n), fold(n);
    for (std::uint32_t k = 0; k < n; ++k) order[k] = k;
    const int along = 1 - across;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return at[a][along] < at[b][along]; });
    for (std::uint32_t r = 0; r < n; ++r) fold[order[r]] = r % kStripFolds;
    const Padded tlay(ncol, nrow);
    std::array<double, kStripShares.size()> miss{};
    std::vector<Position> kept_at;
    std::vector<double> kept_count, kept_value, weight;
    for (std::uint32_t f = 0; f < kStripFolds; ++f) {
        kept_at.clear(), kept_count.clear(), kept_value.clear();
        for (std::size_t k = 0; k < n; ++k)
            if (fold[k] != f) kept_at.push_back(at[k]), kept_count.push_back(count[k]), kept_value.push_back(value[k]);
        if (kept_at.size() == n) continue;
        for (std::size_t s = 0; s < kStripShares.size(); ++s) {
            weight = kept_count;
            for (double& w : weight) w *= kStripShares[s];
            VZ_ASSIGN_OR_RETURN(std::unique_ptr<System> sys, build_system(team, ncol, nrow, kept_at, weight, false,
                                                                          kTrendStop, far_cap, across));
            SystemRun run;
            VZ_ASSIGN_OR_RETURN(std::vector<double> tr,
                                solve_system(team, *sys, kept_value, nullptr, nullptr, goal, run));
            for (std::size_t k = 0; k < n; ++k)
                if (fold[k] == f) {
                    const double e = trend_value(tlay, tr, at[k][0], at[k][1]) - value[k];
                    miss[s] += count[k] * e * e;
                }
        }
    }
    // The least miss; the larger share where two tie.
    return kStripShares[std::size_t(std::min_element(miss.begin(), miss.end()) - miss.begin())];
}

}  // namespace

ToolsResult<Array2> MinCurvatureOperator::solve(std::span<const double> z) const {
    VZ_ASSIGN_OR_RETURN(MinCurvatureSolution s, solve_bounded(z));
    return std::move(s.surface);
}

ToolsResult<MinCurvatureSolution> MinCurvatureOperator::solve_bounded(std::span<const double> z) const {
    if (z.size() != sample_count_)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::solve: expected {} z-values, got {}", sample_count_, z.size())));
    const std::uint64_t ncol = lattice_.ncol, nrow = lattice_.nrow;
    const System& fine = *surface_;
    const Padded lay(fine.ncol, fine.nrow);
    MinCurvatureSolution out;
    out.surface = Array2::filled(ncol, nrow, std::numeric_limits<double>::quiet_NaN());
    // Node (i, j) of the lattice solved, if the lattice has it.
    const auto put = [&](std::uint64_t i, std::uint64_t j, double v) {
        if (i < offset_i_ || j < offset_j_ || i - offset_i_ >= ncol || j - offset_j_ >= nrow) return;
        out.surface(i - offset_i_, j - offset_j_) = v;
    };

    // A node held by picks on it alone takes their mean z exactly, summed
    // in input order.
    std::vector<std::uint8_t> exact(fine.held.size(), 1);
    for (std::size_t h = 0; h < fine.held.size(); ++h) {
        double sum = 0.0;
        for (std::uint32_t k = fine.held_start[h]; k < fine.held_start[h + 1]; ++k) {
            sum += z[samples_[fine.held_uses[k]]];
            exact[h] = exact[h] && fine.on_node[fine.held_uses[k]];
        }
        if (exact[h]) put(fine.held[h].first, fine.held[h].second, sum / double(fine.held_start[h + 1] - fine.held_start[h]));
    }
    double big = 0.0;
    bool finite = true;
    for (const std::uint32_t k : samples_) {
        finite = finite && std::isfinite(z[k]);
        big = std::max(big, std::fabs(z[k]));
    }
    // A value that is not finite spreads over every other node.
    if (!finite) return out;

    // Values of order one: scaled by a power of two, less the first pick's
    // value, less their plane. Their departures from the plane, scaled
    // again, are what the equations solve for.
    const int es = unit_exponent(big);
    const PowerOfTwo down(-es), up(es);
    const double ref = down(z[samples_[0]]);
    std::vector<double> d(samples_.size());
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::size_t k = 0; k < samples_.size(); ++k) {
        const double v = down(z[samples_[k]]);
        d[k] = v - ref;
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    // The values themselves, as the departures are scaled, for telling
    // picks that step.
    std::vector<double> value(d);
    mincurv::Plane plane = mincurv::fit_plane(at_, d);
    if (strip_across_ >= 0) plane = mincurv::settle_across(plane, at_, d, strip_across_);
    double dmax = 0.0;
    for (std::size_t k = 0; k < d.size(); ++k) {
        d[k] -= plane.at(at_[k][0], at_[k][1]);
        dmax = std::max(dmax, std::fabs(d[k]));
    }
    const int et = unit_exponent(dmax);
    const PowerOfTwo into(-et), back(et);
    for (double& v : d) v = into(v);
    for (double& v : value) v = into(v);
    const double goal = into(kForwardError * (hi - lo));

    std::lock_guard lock(*busy_);
    parallel::Team team;
    std::vector<double> zd(lay.size(), 0.0);
    if (dmax > 0.0) {
        SystemRun trend_run, surface_run;
        // The trend's terms: the mean of the picks nearest each node.
        const auto term_values = [&] {
            std::vector<double> v(fine.held.size());
            for (std::size_t h = 0; h < fine.held.size(); ++h) {
                double sum = 0.0;
                for (std::uint32_t k = fine.held_start[h]; k < fine.held_start[h + 1]; ++k) sum += d[fine.held_uses[k]];
                v[h] = sum / double(fine.held_start[h + 1] - fine.held_start[h]);
            }
            return v;
        };
        // The trend, on its lattice, resampled onto the lattice solved and
        // read at the picks.
        const mincurv::Chunks chunks(lay);
        ResampledTrend trend(*trend_, fine, chunks, at_);
        // On a strip the terms weigh the share of their picks that best
        // foretells the picks left out (`kStripShares`): the trend's
        // systems are built again for a share below one.
        const std::vector<double> first_terms = term_values();
        double share = 1.0;
        if (strip_across_ >= 0) {
            VZ_ASSIGN_OR_RETURN(share, strip_share(team, trend_->ncol, trend_->nrow, trend_at_, trend_count_,
                                                   first_terms, far_cap_, strip_across_, goal));
        }
        const auto shared_trend = [&](std::span<const Position> terms, std::vector<double> weight) {
            for (double& w : weight) w *= share;
            return build_system(team, trend_->ncol, trend_->nrow, terms, weight, false, kTrendStop, far_cap_,
                                strip_across_);
        };
        {
            std::unique_ptr<System> own;
            if (share < 1.0) {
                VZ_ASSIGN_OR_RETURN(own, shared_trend(trend_at_, trend_count_));
            }
            VZ_ASSIGN_OR_RETURN(std::vector<double> tr, solve_system(team, own ? *own : *trend_, first_terms,
                                                                     nullptr, nullptr, goal, trend_run));
            trend.take(team, std::move(tr));
        }
        // Picks closer than a cell that disagree, their residuals from the
        // trend apart by more than kDisagree of the range, are met
        // together: each takes the trend at it plus the mean residual of
        // its group, the trend is solved again for those values, and their
        // nodes move as one in the passes.
        std::vector<double> at_pick(d.size()), residual(d.size());
        for (std::uint32_t use = 0; use < d.size(); ++use) {
            at_pick[use] = trend.at_pick(use);
            residual[use] = d[use] - at_pick[use];
        }
        const Disagreement dis = find_disagreement(fine, at_, residual, value, into(kDisagree * (hi - lo)));
        if (dis.any) {
            // A node whose own picks disagree, or one of a group, is a step
            // finer than the trend's lattice: its term weighs kConflictShare
            // of its picks in the trend solved again, so that the trend
            // carries what the picks around it agree on and the step stays
            // on the lattice, where the surface's tension keeps it local.
            std::vector<double> mean(dis.groups.count, 0.0);
            for (std::uint32_t use = 0; use < d.size(); ++use) mean[dis.groups.of[dis.held_of[use]]] += residual[use];
            for (std::uint32_t g = 0; g < dis.groups.count; ++g) mean[g] /= double(dis.group_uses[g]);
            for (std::uint32_t use = 0; use < d.size(); ++use)
                if (dis.grouped(dis.held_of[use])) d[use] = at_pick[use] + mean[dis.groups.of[dis.held_of[use]]];
            for (std::uint32_t h = 0; h < fine.held.size(); ++h)
                if (dis.grouped(h)) exact[h] = 0;
            std::vector<double> weight(trend_count_);
            for (std::uint32_t h = 0; h < fine.held.size(); ++h)
                if (dis.conflict[h]) weight[h] *= kConflictShare;
            VZ_ASSIGN_OR_RETURN(std::unique_ptr<System> calm, shared_trend(trend_at_, std::move(weight)));
            SystemRun again;
            VZ_ASSIGN_OR_RETURN(std::vector<double> tr,
                                solve_system(team, *calm, term_values(), nullptr, nullptr, goal, again));
            trend_run.iterations += again.iterations;
            trend_run.bound = std::max(trend_run.bound, again.bound);
            trend.take(team, std::move(tr));
        } else if (trend_of_picks_) {
            // The picks agree: the trend of every pick where it lies.
            std::unique_ptr<System> own;
            if (share < 1.0) {
                VZ_ASSIGN_OR_RETURN(own, shared_trend(on_trend_lattice(at_, trend_->ncol, trend_->nrow, fine.ncol,
                                                                       fine.nrow),
                                                      std::vector<double>(at_.size(), 1.0)));
            }
            SystemRun again;
            VZ_ASSIGN_OR_RETURN(std::vector<double> tr, solve_system(team, own ? *own : *trend_of_picks_, d, nullptr,
                                                                     nullptr, goal, again));
            trend_run.iterations += again.iterations;
            trend_run.bound = again.bound;
            trend.take(team, std::move(tr));
        }
        // Each pick carried to its node along the trend: its departure plus
        // the trend's rise from the pick to the node (none for a pick on
        // its node).
        std::vector<double> carried(d);
        for (std::uint32_t h = 0; h < fine.held.size(); ++h) {
            const auto [i, j] = fine.held[h];
            for (std::uint32_t k = fine.held_start[h]; k < fine.held_start[h + 1]; ++k) {
                const std::uint32_t use = fine.held_uses[k];
                if (fine.on_node[use] && !dis.grouped(h)) continue;
                carried[use] += trend.values()[lay.at(i, j)] - trend.at_pick(use);
            }
        }
        trend.release();
        if (fine.op) {
            // Around picks that disagree the surface is anchored to the
            // trend, so that the step by which they are met stays where
            // they lie.
            std::vector<std::uint64_t> anchors;
            std::optional<Anchored> anchored;
            if (dis.any) {
                if (auto aop = anchored_operator(fine, dis.conflict, anchors)) {
                    auto amg = Multigrid::build(team, *aop, mincurv::Coarsest{});
                    if (!amg)
                        return std::unexpected(ToolsError::invalid_argument(fmt::format(
                            "min_curvature: the coarsest system of the {} x {} lattice cannot be factored", fine.ncol,
                            fine.nrow)));
                    anchored = Anchored{std::move(aop), std::make_unique<Multigrid>(std::move(*amg))};
                }
            }
            const std::vector<double> pull = trend_pull(team, lay, chunks, trend.values(), anchors);
            VZ_ASSIGN_OR_RETURN(zd, solve_with_passes(team, fine, d, at_, dis, std::move(carried), pull,
                                                      trend.values(), goal, into(kPickMiss * (hi - lo)),
                                                      anchored ? &*anchored : nullptr, surface_run));
        } else {
            VZ_ASSIGN_OR_RETURN(zd, solve_system(team, fine, carried, nullptr, nullptr, goal, surface_run));
        }
        out.iterations = trend_run.iterations + surface_run.iterations;
        out.error = up(back(std::max(trend_run.bound, surface_run.bound)));
    } else if (!fine.op) {
        // Every node held, the picks a plane: the plane.
        std::fill(zd.begin(), zd.end(), 0.0);
    }

    // The surface: the plane, the departures solved, the first pick's
    // value, scaled back; only the lattice's own nodes, held ones but those
    // of picks on them alone.
    std::vector<std::uint8_t> skip(lay.size(), 0);
    for (std::size_t h = 0; h < fine.held.size(); ++h)
        if (exact[h]) skip[lay.at(fine.held[h].first, fine.held[h].second)] = 1;
    for (std::uint64_t i = offset_i_; i < offset_i_ + ncol; ++i)
        for (std::uint64_t j = offset_j_; j < offset_j_ + nrow; ++j) {
            const std::size_t n = lay.at(i, j);
            if (skip[n]) continue;
            out.surface.values[(i - offset_i_) * nrow + (j - offset_j_)] =
                up(ref + (plane.at(double(i), double(j)) + back(zd[n])));
        }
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
