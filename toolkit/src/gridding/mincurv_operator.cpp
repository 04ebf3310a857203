#include "gridding/mincurv_operator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "gridding/bilinear.hpp"
#include "gridding/mincurv_frame.hpp"
#include "gridding/mincurv_iterative.hpp"
#include "gridding/mincurv_stencil.hpp"
#include "gridding/double_double.hpp"
#include "gridding/held_corners.hpp"
#include "gridding/mincurv_precise.hpp"
#include "gridding/sparse_lu.hpp"
#include "parallel/machine.hpp"
#include "parallel/team.hpp"

namespace vz::gridding {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// GMRES vectors kept between restarts on the iterative paths, at most
/// (allocated as the iterations reach them): a correction's solve takes some
/// 15 to 25 iterations.
constexpr std::size_t kRestart = 32;
/// Fewer would restart too often to converge reliably.
constexpr std::size_t kLeastRestart = 3;
/// Right-hand sides the multigrid path solves side by side hold their own
/// GMRES vectors: they go together only while all of the solve's vectors
/// stay within this many bytes per node (on a lattice of a million nodes,
/// two at a time with up to four corners held, within some 750 MB: a cycle
/// on two vectors costs little more than on one, its rounds of the threads
/// and its reading of the coarse equations shared).
constexpr double kLanesBytesPerNode = 1000.0;
/// Nodes of a chunk of the work over every node that the threads share.
constexpr std::size_t kNodeChunk = 16384;
/// Iterations of one GMRES solve, at most.
constexpr std::size_t kMaxIterations = 1000;
/// An iterative solve of a correction stops once its residual is this
/// fraction of the residual it corrects: each step of refinement then gains
/// about as many digits, whatever the solve.
constexpr double kInnerTolerance = 1e-9;
/// The step in three times the precision, whose correction is the rounding
/// of twice the precision, takes its iterative solves this much less
/// closely.
constexpr double kLooserInTriple = 1e4;
/// A step whose tight solve would carry the surface's bound far below the
/// tolerance takes its iterative solves less closely: by as much as leaves
/// the bound, as the contraction the tight steps showed carries it, this
/// factor below the tolerance, and by at most kMostLooser. The bound's
/// parts already count ten times what the contraction carries, and a loose
/// step lands well inside it; half the tolerance leaves room for the
/// rounding's own part.
constexpr double kLooseMargin = 2.0;
constexpr double kMostLooser = 1e6;
/// A surface is returned only when its largest equation residual is within
/// this fraction of the largest sum of |weight| x |value| of an equation.
constexpr double kBackwardError = 1e-13;
/// ... and when its error is bounded by this fraction of the range of the
/// anchor values (the promise is 1e-6; the bound is kept well inside it).
constexpr double kForwardError = 1e-9;
/// The multigrid cycle is built on the equations with this fraction of
/// their largest diagonal entry added to the diagonal: with few anchors the
/// restrictions of the equations themselves to coarse lattices are nearly
/// singular. GMRES on the true equations makes up for the difference.
constexpr double kPreconditionerShift = 1e-8;
/// A band elimination of more than about this many operations (n h^2) gives
/// way to the elimination of the inner nodes where the anchors are few: a
/// lattice of some 250 x 250 nodes and more.
constexpr double kFrameWork = 4e9;

/// Steps of refinement at most, for the solve in twice the precision.
constexpr int kMostSteps = 20;
/// A correction this small beside the largest value it corrects is at the
/// floor of the residuals' rounding (unknowns and residuals carry about 106
/// bits): the refinement has converged.
constexpr double kFloor = 0x1p-100;
/// Rounding of a residual summed in about twice the precision, beside the
/// sum of |weight| x |value| it is taken from, with a margin for the few
/// rows near a corner whose rounding the corner's condition weighs (its
/// weights there sum to about 5 and fade within some 8 nodes; farther, over
/// the whole lattice, they are many orders smaller): what a held corner's
/// residual can tell, at most.
constexpr double kResidualNoise = 0x1p-100;
constexpr std::uint64_t kNoiseReach = 8;
constexpr double kFarNoise = 0x1p-106 * 64.0;
/// The same, and the floor, with residuals in three times the precision:
/// a factor 2^-50 below (the triple keeps some 159 bits, its sums a few
/// less).
constexpr double kTripleNoise = 0x1p-50;

/// |x| of a quadruple value, as a double.
double magnitude(Quad x) { return static_cast<double>(x < 0 ? -x : x); }

/// Bytes the sparse factors take per entry, as measured: the values, their
/// row indices, and the slack the factorisation keeps as its storage grows.
constexpr double kSparseBytesPerEntry = 12.0;

/// Regions of at most this many nodes are not cut further.
constexpr std::uint64_t kLeafNodes = 64;

/// The elimination order of the free unknowns for the sparse factorisation,
/// and the number of entries its factors will hold, roughly.
struct Dissection {
    std::vector<std::uint32_t> order;
    double factor_entries = 0.0;
};

/// Nested dissection of the lattice. A region (a box of columns and rows) is
/// cut across its longer side by a separator two nodes wide, which no
/// equation reaches across: the stencil reaches two nodes along an axis and
/// one along a diagonal, and the extrapolation past an edge folds back
/// inside that reach. The two halves are ordered first, each in the same
/// way, then the separator; small regions row by row. Eliminating a block
/// (a separator or a small region) fills it densely against itself and
/// against the free nodes of the ring two nodes wide around its region,
/// which is what the estimate of the factors counts (in L and in U).
Dissection dissect(std::uint64_t ncol, std::uint64_t nrow, const std::vector<std::int32_t>& node_free,
                   std::uint64_t free_count) {
    Dissection d;
    d.order.reserve(free_count);
    const double free_share = static_cast<double>(free_count) / static_cast<double>(ncol * nrow);
    // Free nodes of the box [i0, i1) x [j0, j1), appended row by row.
    auto emit = [&](std::uint64_t i0, std::uint64_t i1, std::uint64_t j0, std::uint64_t j1) {
        const std::size_t before = d.order.size();
        for (std::uint64_t j = j0; j < j1; ++j)
            for (std::uint64_t i = i0; i < i1; ++i)
                if (const std::int32_t f = node_free[i + j * ncol]; f >= 0) d.order.push_back(static_cast<std::uint32_t>(f));
        return static_cast<double>(d.order.size() - before);
    };
    // Free nodes, roughly, on the ring two wide around the box.
    auto ring = [&](std::uint64_t i0, std::uint64_t i1, std::uint64_t j0, std::uint64_t j1) {
        const std::uint64_t a0 = i0 >= 2 ? i0 - 2 : 0, a1 = std::min(ncol, i1 + 2);
        const std::uint64_t b0 = j0 >= 2 ? j0 - 2 : 0, b1 = std::min(nrow, j1 + 2);
        return static_cast<double>((a1 - a0) * (b1 - b0) - (i1 - i0) * (j1 - j0)) * free_share;
    };
    auto fill = [](double block, double around) { return block * block + 2.0 * block * around; };
    auto cut = [&](auto&& self, std::uint64_t i0, std::uint64_t i1, std::uint64_t j0, std::uint64_t j1) -> void {
        const std::uint64_t w = i1 - i0, h = j1 - j0;
        if (w * h <= kLeafNodes) {
            d.factor_entries += fill(emit(i0, i1, j0, j1), ring(i0, i1, j0, j1));
            return;
        }
        double block = 0.0;
        if (w >= h) {
            const std::uint64_t m = i0 + (w - 2) / 2;
            self(self, i0, m, j0, j1);
            self(self, m + 2, i1, j0, j1);
            block = emit(m, m + 2, j0, j1);
        } else {
            const std::uint64_t m = j0 + (h - 2) / 2;
            self(self, i0, i1, j0, m);
            self(self, i0, i1, m + 2, j1);
            block = emit(i0, i1, m, m + 2);
        }
        d.factor_entries += fill(block, ring(i0, i1, j0, j1));
    };
    cut(cut, 0, ncol, 0, nrow);
    return d;
}

/// What each path would take, in seconds of an eight-core machine of its
/// day, roughly (as measured; only their order matters): the band's
/// elimination (about n h^2 products) and a pass over its factors per
/// right-hand side and step of refinement; the elimination of the inner
/// nodes (transforms of the lattice, a dense factorisation of its edges, and
/// per pinned node a column of the inner equations' inverse); multigrid
/// (some 50 cycles of GMRES for each right-hand side: the data and each
/// held corner).
struct PathCosts {
    double band = HUGE_VAL, frame = HUGE_VAL, multigrid = HUGE_VAL;
};
PathCosts path_costs(std::uint64_t ncol, std::uint64_t nrow, std::uint64_t n, std::uint64_t h, std::size_t anchors,
                     std::size_t held) {
    PathCosts c;
    const double nodes = static_cast<double>(ncol) * static_cast<double>(nrow);
    const double rhs = static_cast<double>(1 + held);
    const double entries = static_cast<double>(n) * static_cast<double>(2 * h + 1);
    c.band = 7e-11 * static_cast<double>(n) * static_cast<double>(h) * static_cast<double>(h) + 3.0 * rhs * 2e-10 * entries;
    const double edges = 2.0 * static_cast<double>(ncol + nrow) + static_cast<double>(anchors + held);
    const double k = static_cast<double>(anchors + held);
    c.frame = 9e-8 * nodes * std::log2(nodes) + 2.2e-11 * edges * edges * edges +
              (0.02 * k + 1.8e-4 * k * k) * nodes / 1e6 + 3.0 * rhs * 3e-8 * nodes;
    c.multigrid = rhs * 3.75 * nodes / 1e6;
    return c;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> snap_to_node(const Lattice& lattice, double x, double y) {
    const auto ij = xy_to_ij(lattice, x, y);
    if (!ij) return std::nullopt;
    const double t = std::round(ij->first), s = std::round(ij->second);
    if (t < 0.0 || s < 0.0) return std::nullopt;
    if (t >= static_cast<double>(lattice.ncol) || s >= static_cast<double>(lattice.nrow)) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(t), static_cast<std::uint64_t>(s)};
}

std::uint64_t band_budget_bytes() {
    const auto memory = parallel::physical_memory_bytes();
    return memory ? *memory / 4 : std::uint64_t{1} << 30;
}

std::uint64_t sparse_budget_bytes() { return 2 * band_budget_bytes(); }

MinCurvatureOperator::MinCurvatureOperator() = default;
MinCurvatureOperator::MinCurvatureOperator(MinCurvatureOperator&&) noexcept = default;
MinCurvatureOperator& MinCurvatureOperator::operator=(MinCurvatureOperator&&) noexcept = default;
MinCurvatureOperator::~MinCurvatureOperator() = default;

ToolsResult<MinCurvatureOperator> MinCurvatureOperator::factor(const Lattice& lattice,
                                                               std::span<const std::array<double, 2>> positions,
                                                               std::uint64_t budget_bytes, BeyondBudget beyond,
                                                               HoldCorners hold) {
    if (lattice.ncol <= 1 || lattice.nrow <= 1)
        return std::unexpected(ToolsError::invalid_geometry("MinCurvatureOperator::factor: lattice must be at least 2x2"));
    const std::uint64_t ncol = lattice.ncol, nrow = lattice.nrow;
    // Node, free and anchor indices are 32-bit, and so are the node indices
    // of the iterative solve's padded lattice; larger problems are refused
    // here (the driver then relaxes iteratively).
    if (ncol > std::numeric_limits<std::int32_t>::max() / nrow ||
        (ncol + 4) > std::numeric_limits<std::uint32_t>::max() / (nrow + 4) ||
        positions.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::factor: {} x {} nodes with {} samples exceed 32-bit indices", ncol,
                        nrow, positions.size())));
    const std::uint64_t nodes = ncol * nrow;

    MinCurvatureOperator op;
    op.lattice_ = lattice;
    op.restart_ = kRestart;
    op.sample_count_ = positions.size();
    op.node_anchor_.assign(nodes, -1);

    // Anchors in the order a sample first pins them; each keeps its samples.
    std::vector<std::int32_t> sample_anchor(positions.size(), -1);
    std::vector<std::uint32_t> anchor_count;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const auto node = snap_to_node(lattice, positions[k][0], positions[k][1]);
        if (!node) continue;
        const std::uint64_t id = node->first + node->second * ncol;
        if (op.node_anchor_[id] < 0) {
            op.node_anchor_[id] = static_cast<std::int32_t>(op.anchors_.size());
            op.anchors_.push_back(*node);
            anchor_count.push_back(0);
        }
        sample_anchor[k] = op.node_anchor_[id];
        ++anchor_count[static_cast<std::size_t>(op.node_anchor_[id])];
    }
    op.anchor_start_.assign(op.anchors_.size() + 1, 0);
    for (std::size_t a = 0; a < op.anchors_.size(); ++a) op.anchor_start_[a + 1] = op.anchor_start_[a] + anchor_count[a];
    op.anchor_samples_.resize(op.anchor_start_.back());
    {
        std::vector<std::uint32_t> fill(op.anchor_start_.begin(), op.anchor_start_.end() - 1);
        for (std::size_t k = 0; k < positions.size(); ++k)
            if (sample_anchor[k] >= 0)
                op.anchor_samples_[fill[static_cast<std::size_t>(sample_anchor[k])]++] = static_cast<std::uint32_t>(k);
    }

    // Free nodes, the shorter dimension varying fastest (columns when square).
    op.node_free_.assign(nodes, -1);
    op.free_.reserve(nodes - op.anchors_.size());
    auto visit = [&](std::uint64_t i, std::uint64_t j) {
        const std::uint64_t id = i + j * ncol;
        if (op.node_anchor_[id] >= 0) return;
        op.node_free_[id] = static_cast<std::int32_t>(op.free_.size());
        op.free_.emplace_back(i, j);
    };
    if (nrow < ncol) {
        for (std::uint64_t i = 0; i < ncol; ++i)
            for (std::uint64_t j = 0; j < nrow; ++j) visit(i, j);
    } else {
        for (std::uint64_t j = 0; j < nrow; ++j)
            for (std::uint64_t i = 0; i < ncol; ++i) visit(i, j);
    }
    if (op.free_.empty()) return op;
    // Without an anchor there is nothing to solve for; the driver relaxes the
    // inverse-distance surface.
    if (op.anchors_.empty()) return std::unexpected(ToolsError::invalid_argument(std::string(kSingularSystem)));
    // Fewer than four anchors never determine the bilinear functions that
    // satisfy every equation, nor do more that all lie on one curve a
    // bilinear function vanishes on: such a system is singular, whatever
    // rounding an elimination would show, and the system with a shifted
    // diagonal stands in for it, on every path (solved for the anchors'
    // departures from their mean, so one anchor gives its value everywhere).
    const bool singular = op.anchors_.size() < 4 || !determine_bilinear(op.anchors_);
    const auto inc = static_cast<std::int64_t>(ncol), inr = static_cast<std::int64_t>(nrow);
    if (singular) op.shift_ = 1e-8 * MinCurvatureEquations(inc, inr, op.node_anchor_, 0.0).largest_diagonal();

    // The corners no anchor lies near are held.
    op.node_held_ = op.node_anchor_;
    for (const auto& [ci, cj] : {std::pair{std::uint64_t{0}, std::uint64_t{0}}, std::pair{ncol - 1, std::uint64_t{0}},
                                 std::pair{std::uint64_t{0}, nrow - 1}, std::pair{ncol - 1, nrow - 1}}) {
        if (op.node_anchor_[ci + cj * ncol] >= 0) continue;
        bool near = false;
        const std::uint64_t reach = corner_reach(ncol, nrow);
        const std::uint64_t i0 = ci > reach ? ci - reach : 0, i1 = std::min(ncol - 1, ci + reach);
        const std::uint64_t j0 = cj > reach ? cj - reach : 0, j1 = std::min(nrow - 1, cj + reach);
        for (std::uint64_t j = j0; j <= j1 && !near; ++j)
            for (std::uint64_t i = i0; i <= i1 && !near; ++i) near = op.node_anchor_[i + j * ncol] >= 0;
        if (near && hold == HoldCorners::Far) continue;
        op.node_held_[ci + cj * ncol] = static_cast<std::int32_t>(op.anchors_.size() + op.corners_.size());
        op.corners_.emplace_back(ci, cj);
    }
    op.equations_ = std::make_unique<MinCurvatureEquations>(inc, inr, op.node_held_, op.shift_);

    // The half bandwidth first, so that a band beyond the memory budget is
    // refused before anything large is built.
    std::uint64_t h = 0;
    for (std::size_t r = 0; r < op.free_.size(); ++r) {
        const auto [i, j] = op.free_[r];
        if (op.node_held_[i + j * ncol] >= 0) continue;  // an identity row
        auto sink = [&](std::int64_t k, std::int64_t l, double) {
            const std::int32_t c = op.node_free_[static_cast<std::uint64_t>(k) + static_cast<std::uint64_t>(l) * ncol];
            if (c < 0) return;
            const auto cu = static_cast<std::uint64_t>(c);
            h = std::max(h, r > cu ? r - cu : cu - r);
        };
        for (const mincurv::StencilTerm& t : mincurv::kStencil)
            mincurv::add_term(static_cast<std::int64_t>(i) + t.dc, static_cast<std::int64_t>(j) + t.dr, t.w, inc, inr,
                              sink);
    }
    const std::uint64_t n = op.free_.size();
    const auto len = band_storage_len(n, h);
    const bool band_fits = len && *len <= budget_bytes / sizeof(double);
    if (!band_fits && beyond == BeyondBudget::Refuse)
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "MinCurvatureOperator::factor: band storage of {} x {} values exceeds the memory budget", n, 2 * h + 1)));

    // The path that costs least: the band where it fits, the elimination
    // of the inner nodes for few anchors on a large lattice (in memory of
    // the lattice's edges), multigrid beyond the band's budget. Where the
    // cheapest fails, the others follow.
    const std::size_t pinned = op.anchors_.size() + op.corners_.size();
    const PathCosts costs = path_costs(ncol, nrow, n, h, op.anchors_.size(), op.corners_.size());
    const bool band_cheaper = band_fits && costs.band <= costs.multigrid;
    const bool frame_cheaper = costs.frame < (band_fits ? std::min(costs.band, costs.multigrid) : costs.multigrid);
    if (MinCurvatureFrame::suits(ncol, nrow, pinned) &&
        (band_fits ? static_cast<double>(n) * static_cast<double>(h) * static_cast<double>(h) > kFrameWork
                   : beyond == BeyondBudget::Iterate) &&
        frame_cheaper && MinCurvatureFrame::bytes(ncol, nrow, pinned) <= sparse_budget_bytes()) {
        try {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> unknowns;
            unknowns.reserve(n);
            for (const auto& [i, j] : op.free_)
                if (op.node_held_[i + j * ncol] < 0) unknowns.emplace_back(i, j);
            parallel::Team team;
            if (auto frame = MinCurvatureFrame::build(team, ncol, nrow, op.node_held_, unknowns, op.shift_)) {
                op.path_ = SolvePath::Frame;
                op.frame_ = std::make_unique<MinCurvatureFrame>(std::move(*frame));
                return op;
            }
        } catch (const std::bad_alloc&) {
            // The paths below, within their own budgets.
        }
    }

    if (band_fits && (band_cheaper || beyond == BeyondBudget::Refuse)) {
        const FreeSystem sys = op.free_system();
        op.band_ = BandLu::assemble_and_factor(sys.entries, n, sys.half_bandwidth, 0.0);
        if (op.band_) return op;
        // A tiny pivot: the factors with the diagonal shifted precondition
        // GMRES on the system itself.
        op.band_ = BandLu::assemble_and_factor(sys.entries, n, sys.half_bandwidth, 1e-8 * sys.largest_diagonal);
        if (op.band_) {
            op.path_ = SolvePath::RefinedBand;
            return op;
        }
        // Not even the shifted band factors: the multigrid path below.
    }

    // The iterative path, within half the memory (by then the only large
    // allocation of the call): GMRES keeps `restart` vectors over the padded
    // lattice, the solve a few more, the multigrid levels and the tables
    // above some dozens of bytes per node; fewer vectors where memory is
    // short.
    const double padded = static_cast<double>((ncol + 4) * (nrow + 4));
    const double budget = static_cast<double>(sparse_budget_bytes());
    // Per right-hand side its unknowns as pairs; the residuals of those
    // solved together (one, where memory is short).
    const double solves = static_cast<double>(2 * (1 + op.corners_.size()) + 1);
    std::size_t restart = kRestart;
    // The edge strips wherever the memory holds them beside the fewest
    // GMRES vectors: they save far more iterations than longer restarts
    // would (100,000 picks onto 2,000 x 2,000 nodes within 1 GB take three
    // times as long without them); left out only where the solve would not
    // fit with them.
    double strips = MinCurvatureMultigrid::strip_bytes(inc, inr, MinCurvatureMultigrid::free_edges(*op.equations_));
    auto need = [&](std::size_t m) {
        return padded * (8.0 * (static_cast<double>(m + 6) + solves) + 100.0) + strips;
    };
    if (need(kLeastRestart) > budget) strips = 0.0;
    while (restart > kLeastRestart && need(restart) > budget) --restart;
    if (need(restart) > budget)
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "MinCurvatureOperator::factor: an iterative solve of {} x {} nodes exceeds the memory budget", ncol,
            nrow)));
    // Right-hand sides solved side by side, each with its own GMRES
    // vectors, as far as the memory holds them.
    std::size_t lanes = std::min<std::size_t>(1 + op.corners_.size(), MinCurvatureMultigrid::kMostLanes);
    auto need_lanes = [&](std::size_t k) {
        return need(restart) + padded * 8.0 * static_cast<double>((k - 1) * (restart + 5));
    };
    while (lanes > 1 && (need_lanes(lanes) > budget || need_lanes(lanes) > kLanesBytesPerNode * padded)) --lanes;
    op.path_ = SolvePath::Iterative;
    op.restart_ = restart;
    op.lanes_ = lanes;
    op.band_.reset();
    try {
        op.preconditioned_ = std::make_unique<MinCurvatureEquations>(
            inc, inr, op.node_held_, op.shift_ + kPreconditionerShift * op.equations_->largest_diagonal());
        parallel::Team team;
        auto mg = MinCurvatureMultigrid::build(*op.preconditioned_, team, strips > 0.0);
        if (!mg) throw std::bad_alloc();
        op.multigrid_ = std::make_unique<MinCurvatureMultigrid>(std::move(*mg));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "MinCurvatureOperator::factor: an iterative solve of {} x {} nodes exceeds the memory budget", ncol,
            nrow)));
    }
    return op;
}

bool MinCurvatureOperator::holds_fewer_corners() const {
    const std::uint64_t ncol = lattice_.ncol, nrow = lattice_.nrow;
    std::size_t corners = 0;
    for (const std::uint64_t id : {std::uint64_t{0}, ncol - 1, (nrow - 1) * ncol, nrow * ncol - 1})
        corners += node_anchor_[id] < 0;
    return !free_.empty() && corners_.size() < corners;
}

// ---------------------------------------------------------------- held factors

/// The held system solved for many right-hand sides at once by one set of
/// factors: the operator's own (band, elimination, multigrid), or sparse
/// factors of the held system.
class MinCurvatureOperator::HeldFactors {
public:
    explicit HeldFactors(const MinCurvatureOperator& op, const SparseLu* sparse = nullptr) : op_(op), sparse_(sparse) {
        const LatticeLayout& layout = op.equations_->layout();
        // The multigrid path works on the padded layout alone.
        if (op.path_ == SolvePath::Iterative && !sparse) return;
        node_of_.resize(op.free_.size());
        for (std::size_t f = 0; f < op.free_.size(); ++f)
            node_of_[f] = layout.at(static_cast<std::int64_t>(op.free_[f].first),
                                    static_cast<std::int64_t>(op.free_[f].second));
        if (op.frame_ && !sparse)
            for (std::size_t f = 0; f < op.free_.size(); ++f)
                if (op.node_held_[op.free_[f].first + op.free_[f].second * op.lattice_.ncol] < 0)
                    unknown_of_.push_back(node_of_[f]);
    }

    /// How many right-hand sides a solve takes at once with profit: the
    /// band reads its factors once for several, multigrid cycles several
    /// side by side as far as its memory holds their GMRES vectors.
    std::size_t together() const {
        if (sparse_) return 1;
        if (op_.path_ == SolvePath::Band) return BandLu::kMostRightHandSides;
        if (op_.path_ == SolvePath::Iterative) return op_.lanes_;
        return 1;
    }

    /// Frees the Krylov vectors kept for the next solve, where the memory
    /// must serve something else first.
    void release() const { store_ = KrylovStore(); }

    /// Whether the solves are iterative, to a tolerance.
    bool iterates() const {
        return !sparse_ && (op_.path_ == SolvePath::Iterative || op_.path_ == SolvePath::RefinedBand);
    }

    /// Replaces each residual of `r` (padded layout; values at the held
    /// system's unknowns, 0 elsewhere) by the held system's solution for
    /// it, an iterative solve of r[q] `looser[q]` times less closely than it
    /// would alone (as closely where `looser` is empty). False when an
    /// iterative solve does not converge.
    bool solve(parallel::Team& team, std::span<std::vector<double>> r, std::span<const double> looser = {}) const {
        const std::size_t count = r.size();
        if (count == 0) return true;
        std::vector<double> loose(count, 1.0);
        std::copy_n(looser.begin(), std::min(count, looser.size()), loose.begin());
        const std::size_t n = node_of_.size();
        if (sparse_) {
            std::vector<double> rhs(n), x(n);
            for (std::vector<double>& v : r) {
                for (std::size_t f = 0; f < n; ++f) rhs[f] = v[node_of_[f]];
                sparse_->solve(rhs, x);
                for (std::size_t f = 0; f < n; ++f) v[node_of_[f]] = x[f];
            }
            return true;
        }
        switch (op_.path_) {
            case SolvePath::Band: {
                // All right-hand sides in one pass over the factors.
                for (std::size_t c0 = 0; c0 < count; c0 += BandLu::kMostRightHandSides) {
                    const std::size_t k = std::min(BandLu::kMostRightHandSides, count - c0);
                    std::vector<double> block(n * k);
                    for (std::size_t f = 0; f < n; ++f)
                        for (std::size_t c = 0; c < k; ++c) block[f * k + c] = r[c0 + c][node_of_[f]];
                    op_.band_->solve_many(team, block, k);
                    for (std::size_t f = 0; f < n; ++f)
                        for (std::size_t c = 0; c < k; ++c) r[c0 + c][node_of_[f]] = block[f * k + c];
                }
                return true;
            }
            case SolvePath::Frame: {
                const std::size_t u = unknown_of_.size();
                std::vector<double> rhs(u), x(u);
                for (std::vector<double>& v : r) {
                    for (std::size_t f = 0; f < u; ++f) rhs[f] = v[unknown_of_[f]];
                    op_.frame_->solve(team, rhs, x);
                    for (std::size_t f = 0; f < u; ++f) v[unknown_of_[f]] = x[f];
                }
                return true;
            }
            case SolvePath::RefinedBand: {
                std::vector<double> rhs(n), x(n);
                auto precondition = [&](const double* in, double* z) {
                    for (std::size_t f = 0; f < n; ++f) rhs[f] = in[node_of_[f]];
                    op_.band_->solve(team, rhs, x);
                    std::fill(z, z + op_.equations_->layout().size(), 0.0);
                    for (std::size_t f = 0; f < n; ++f) z[node_of_[f]] = x[f];
                };
                return iterate(team, r, precondition, loose);
            }
            case SolvePath::Iterative: return iterate_together(team, r, loose);
        }
        return false;
    }

private:
    /// GMRES on the held system for each right-hand side r[q], from 0, until
    /// its residual is `looser[q]` x `kInnerTolerance` of the right-hand
    /// side's.
    template <class Precondition>
    bool iterate(parallel::Team& team, std::span<std::vector<double>> r, Precondition& precondition,
                 std::span<const double> looser) const {
        const MinCurvatureEquations& eq = *op_.equations_;
        const std::size_t size = eq.layout().size();
        std::vector<double> x(size), ax(size);
        auto apply = [&](const double* in, double* out) { eq.apply(team, in, out); };
        for (std::size_t q = 0; q < r.size(); ++q) {
            std::vector<double>& b = r[q];
            const double norm = std::sqrt(dot(team, b, b));
            if (norm == 0.0) continue;
            std::fill(x.begin(), x.end(), 0.0);
            auto residual = [&](const double* in, double* out) {
                eq.apply(team, in, ax.data());
                for (std::size_t k = 0; k < size; ++k) out[k] = b[k] - ax[k];
            };
            const KrylovOutcome outcome =
                gmres(team, apply, precondition, residual, x, looser[q] * kInnerTolerance * norm, op_.restart_,
                      kMaxIterations, false);
            if (!(outcome.residual <= 1e3 * looser[q] * kInnerTolerance * norm)) return false;
            b.swap(x);
        }
        return true;
    }

    /// The same on the multigrid path, the right-hand sides side by side in
    /// groups the memory holds, so that the cycle reads its lattices once for
    /// all of a group (each solve the same, bit for bit, as alone).
    bool iterate_together(parallel::Team& team, std::span<std::vector<double>> r,
                          std::span<const double> looser) const {
        const MinCurvatureEquations& eq = *op_.equations_;
        const std::size_t size = eq.layout().size();
        std::vector<std::size_t> systems;
        std::vector<double> tolerance;
        for (std::size_t c = 0; c < r.size(); ++c) {
            const double norm = std::sqrt(dot(team, r[c], r[c]));
            if (norm == 0.0) continue;
            systems.push_back(c);
            tolerance.push_back(looser[c] * kInnerTolerance * norm);
        }
        const std::size_t lanes = std::min(op_.lanes_, MinCurvatureMultigrid::kMostLanes);
        std::vector<std::vector<double>> x;
        std::vector<double> ax(size);
        for (std::size_t g0 = 0; g0 < systems.size(); g0 += lanes) {
            const std::size_t g = std::min(lanes, systems.size() - g0);
            x.assign(g, std::vector<double>(size, 0.0));
            std::vector<std::span<double>> xs(x.begin(), x.end());
            auto apply = [&](std::span<const std::size_t>, std::span<const double* const> in,
                             std::span<double* const> out) {
                for (std::size_t q = 0; q < in.size(); ++q) eq.apply(team, in[q], out[q]);
            };
            auto precondition = [&](std::span<const std::size_t>, std::span<const double* const> in,
                                    std::span<double* const> out) { op_.multigrid_->apply(team, in, out); };
            auto residual = [&](std::span<const std::size_t> which, std::span<const double* const> in,
                                std::span<double* const> out) {
                // One product vector serves the right-hand sides in turn.
                for (std::size_t q = 0; q < in.size(); ++q) {
                    const double* b = r[systems[g0 + which[q]]].data();
                    double* o = out[q];
                    eq.apply(team, in[q], ax.data());
                    team.for_each_chunk(size, kNodeChunk, [&](std::size_t a, std::size_t e) {
                        for (std::size_t k = a; k < e; ++k) o[k] = b[k] - ax[k];
                    });
                }
            };
            const auto outcomes = gmres_many(team, apply, precondition, residual, xs,
                                             std::span<const double>(tolerance).subspan(g0, g), op_.restart_,
                                             kMaxIterations, false, &store_);
            for (std::size_t q = 0; q < g; ++q) {
                if (!(outcomes[q].residual <= 1e3 * tolerance[g0 + q])) return false;
                r[systems[g0 + q]].swap(x[q]);
            }
        }
        return true;
    }

    const MinCurvatureOperator& op_;
    const SparseLu* sparse_;
    // The Krylov vectors of one solve, kept for the next.
    mutable KrylovStore store_;
    std::vector<std::size_t> node_of_;     // free index -> padded node
    std::vector<std::size_t> unknown_of_;  // the elimination's unknowns -> padded node
};

namespace {

/// The anchor values as a mean and departures from it, both held at a power
/// of two: value a = ldexp(mean + ldexp(departure a, shift), scale). Every
/// equation holds for a constant and is linear, so the surface of the values
/// is the mean plus the surface of the departures: adding a constant to
/// every value adds it to the surface, values that are all equal give that
/// value everywhere, and the solves work on numbers near 1 whatever the size
/// of the values (no norm overflows or underflows).
struct AnchorFrame {
    int scale = 0, shift = 0;
    double mean = 0.0;
    std::vector<double> departures;
    bool flat = false;  // every departure is 0
};

/// Absent when a value is not finite: such a value spreads through the
/// surface as it stands.
std::optional<AnchorFrame> frame_of(std::span<const double> values) {
    AnchorFrame f;
    double largest = 0.0;
    for (double v : values) {
        if (!std::isfinite(v)) return std::nullopt;
        largest = std::max(largest, std::fabs(v));
    }
    f.departures.resize(values.size());
    if (largest == 0.0) {
        f.flat = true;
        return f;
    }
    std::frexp(largest, &f.scale);
    // The mean of the scaled values about the first, which is exact when all
    // are equal.
    const double first = std::ldexp(values[0], -f.scale);
    double sum = 0.0;
    for (double v : values) sum += std::ldexp(v, -f.scale) - first;
    f.mean = first + sum / static_cast<double>(values.size());
    double spread = 0.0;
    for (std::size_t a = 0; a < values.size(); ++a) {
        f.departures[a] = std::ldexp(values[a], -f.scale) - f.mean;
        spread = std::max(spread, std::fabs(f.departures[a]));
    }
    if (spread == 0.0) {
        f.flat = true;
        return f;
    }
    std::frexp(spread, &f.shift);
    for (double& d : f.departures) d = std::ldexp(d, -f.shift);
    return f;
}

}  // namespace

// ---------------------------------------------------------------- solving

ToolsResult<Array2> MinCurvatureOperator::solve(std::span<const double> z) const {
    auto solved = solve_bounded(z);
    if (!solved) return std::unexpected(std::move(solved.error()));
    return std::move(solved->surface);
}

ToolsResult<HeldSolution> MinCurvatureOperator::solve_bounded(std::span<const double> z) const {
    if (z.size() != sample_count_)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::solve: expected {} z-values, got {}", sample_count_, z.size())));
    std::vector<double> anchor_value(anchors_.size());
    for (std::size_t a = 0; a < anchors_.size(); ++a) {
        double sum = 0.0;
        for (std::uint32_t k = anchor_start_[a]; k < anchor_start_[a + 1]; ++k) sum += z[anchor_samples_[k]];
        anchor_value[a] = sum / static_cast<double>(anchor_start_[a + 1] - anchor_start_[a]);
    }
    HeldSolution out;
    out.surface = Array2::filled(lattice_.ncol, lattice_.nrow, kNaN);
    for (std::size_t a = 0; a < anchors_.size(); ++a) out.surface(anchors_[a].first, anchors_[a].second) = anchor_value[a];
    if (free_.empty()) return out;
    // A value that is not finite spreads over the whole surface.
    const auto frame = frame_of(anchor_value);
    if (!frame) return out;
    const double mean = std::ldexp(frame->mean, frame->scale);
    if (frame->flat) {
        for (const auto& [i, j] : free_) out.surface(i, j) = mean;
        return out;
    }
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (double d : frame->departures) lo = std::min(lo, d), hi = std::max(hi, d);
    auto w = solve_values(frame->departures, hi - lo);
    if (!w) return std::unexpected(std::move(w.error()));
    for (const auto& [i, j] : free_)
        out.surface(i, j) = std::ldexp(frame->mean + std::ldexp(w->surface(i, j), frame->shift), frame->scale);
    out.error = std::ldexp(w->error, frame->shift + frame->scale);
    return out;
}

/// The surface of the departures in twice the precision over the padded
/// layout, with the bound on its error; `why` says why there is none.
struct MinCurvatureOperator::Condensed {
    std::vector<double> w;
    double error = HUGE_VAL;
    std::string why;
    bool stalled = false;  // the factors could not carry the refinement
    bool ok() const { return why.empty(); }
};

ToolsResult<HeldSolution> MinCurvatureOperator::solve_values(std::span<const double> value, double range) const {
    // The least-squares bilinear function of the values satisfies every
    // equation: the rest is solved for. A shifted system keeps the values
    // as they are (departures from their mean).
    const Bilinear p = shift_ == 0.0 ? fit_bilinear(anchors_, value, true) : Bilinear{};
    std::vector<double> data(anchors_.size());
    for (std::size_t a = 0; a < anchors_.size(); ++a)
        data[a] = value[a] - p.at(static_cast<double>(anchors_[a].first), static_cast<double>(anchors_[a].second));

    Condensed c = condense(data, HeldFactors(*this), range);
    // Factors that cannot carry the refinement give way to the pivoted
    // sparse factors, where the memory holds them.
    if (!c.ok() && c.stalled)
        if (auto lu = sparse_factors()) c = condense(data, HeldFactors(*this, &*lu), range);
    // Corners the anchors reach too weakly for twice the precision: the
    // same in more bits.
    if (!c.ok() && !c.stalled) c = condense_precisely(data, range);
    if (!c.ok()) return std::unexpected(unsolvable(c.why));

    HeldSolution out;
    out.surface = Array2::filled(lattice_.ncol, lattice_.nrow, kNaN);
    const LatticeLayout& layout = equations_->layout();
    std::vector<double> v(layout.size(), 0.0);
    for (std::size_t a = 0; a < anchors_.size(); ++a) {
        const auto [i, j] = anchors_[a];
        out.surface(i, j) = value[a];
        v[layout.at(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j))] = value[a];
    }
    for (const auto& [i, j] : free_) {
        const std::size_t id = layout.at(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
        const double z = p.at(static_cast<double>(i), static_cast<double>(j)) + c.w[id];
        out.surface(i, j) = z;
        v[id] = z;
    }
    out.error = c.error;
    // The surface solves its equations: a last check on all of the above.
    parallel::Team team;
    const MinCurvatureEquations system(layout.nc, layout.nr, node_anchor_, shift_);
    if (!(system.backward_error(team, v.data()) <= kBackwardError))
        return std::unexpected(unsolvable("its surface does not solve the equations to a backward error of 1e-13"));
    return out;
}

MinCurvatureOperator::Condensed MinCurvatureOperator::condense(std::span<const double> data,
                                                               const HeldFactors& factors, double range) const {
    const MinCurvatureEquations& eq = *equations_;
    const LatticeLayout& layout = eq.layout();
    const std::size_t size = layout.size(), m = corners_.size(), count = 1 + m;
    const std::int64_t stride = layout.stride();
    auto at = [&](std::uint64_t i, std::uint64_t j) {
        return layout.at(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
    };
    auto neighbour = [&](std::size_t id, int t) {
        return static_cast<std::size_t>(static_cast<std::int64_t>(id) + (t % 5 - 2) + (t / 5 - 2) * stride);
    };
    parallel::Team team;
    Condensed out;
    // Right-hand side 0: the departures at the anchors, the held corners at
    // 0; right-hand side 1 + k: held corner k at 1, every other pinned node
    // at 0. Each value is kept as a pair (hi, lo), and in the second phase
    // below as a triple (hi, lo, lo2).
    std::vector<std::vector<double>> hi(count, std::vector<double>(size, 0.0)), lo = hi, lo2;
    // Residuals, then corrections, of the right-hand sides the factors take
    // at once.
    std::vector<std::vector<double>> work(std::min(count, factors.together()), std::vector<double>(size));
    for (std::size_t a = 0; a < anchors_.size(); ++a) hi[0][at(anchors_[a].first, anchors_[a].second)] = data[a];
    for (std::size_t k = 0; k < m; ++k) hi[1 + k][at(corners_[k].first, corners_[k].second)] = 1.0;
    bool triple = false;

    // The held corners' own equations at right-hand side c, summed to the
    // precision of the phase: column c of the corners' system.
    CornerSystem<Quad> sys, before;
    sys.m = before.m = m;
    auto corner_residuals = [&](std::size_t c) {
        std::array<Quad, kMostHeldCorners> res{};
        for (std::size_t k = 0; k < m; ++k) {
            const auto [i, j] = corners_[k];
            const auto& e = eq.equation(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
            const std::size_t id = at(i, j);
            TripleSum sum;
            for (int t = 0; t < 25; ++t) {
                const double w = e[static_cast<std::size_t>(t)];
                if (w == 0.0) continue;
                const std::size_t q = neighbour(id, t);
                sum.add_product(w, hi[c][q]);
                sum.add_product(w, lo[c][q]);
                if (triple) sum.add(w * lo2[c][q]);
            }
            double h = 0.0, l = 0.0, l2 = 0.0;
            sum.triple(h, l, l2);
            res[k] = static_cast<Quad>(h) + (static_cast<Quad>(l) + static_cast<Quad>(l2));
        }
        return res;
    };
    auto take_corners = [&](CornerSystem<Quad>& into) {
        const auto g = corner_residuals(0);
        for (std::size_t k = 0; k < m; ++k) into.g[k] = g[k];
        for (std::size_t c = 0; c < m; ++c) {
            const auto col = corner_residuals(1 + c);
            for (std::size_t k = 0; k < m; ++k) into.s[k][c] = col[k];
        }
    };
    // The rounding held corner k's residual at right-hand side c can carry:
    // that of the residuals of the nodes near the corner, and far less of
    // all the others.
    auto noise = [&](std::size_t k, std::size_t c, double spread) {
        const auto [ci, cj] = corners_[k];
        const std::uint64_t ncol = lattice_.ncol, nrow = lattice_.nrow;
        const std::uint64_t i0 = ci > kNoiseReach ? ci - kNoiseReach : 0, i1 = std::min(ncol - 1, ci + kNoiseReach);
        const std::uint64_t j0 = cj > kNoiseReach ? cj - kNoiseReach : 0, j1 = std::min(nrow - 1, cj + kNoiseReach);
        double big = 0.0;
        for (std::uint64_t j = j0; j <= j1; ++j)
            for (std::uint64_t i = i0; i <= i1; ++i) {
                const auto& e = eq.equation(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
                const std::size_t id = at(i, j);
                double sum = 0.0;
                for (int t = 0; t < 25; ++t)
                    if (const double w = e[static_cast<std::size_t>(t)]; w != 0.0)
                        sum += std::fabs(w * hi[c][neighbour(id, t)]);
                big = std::max(big, sum);
            }
        const double scale = triple ? kTripleNoise : 1.0;
        return scale * (kResidualNoise * big + kFarNoise * spread);
    };

    // Refinement: the residual of each right-hand side's unknowns to about
    // twice the precision, corrected by the factors. A right-hand side's
    // error after a step is bounded by its correction times the contraction
    // its steps have shown (the largest ratio of successive corrections,
    // the first being the solve's own error beside the solution), and an
    // entry of the corners' system by its last change times the same and by
    // the rounding of the residuals; the steps go on until those bounds
    // carried through the corners' system are within the tolerance, or the
    // corrections reach the floor of the precision. Where the corners'
    // equations need more, the residuals are summed to three times the
    // precision and the steps go on to that floor. A correction that no
    // longer shrinks well above the floor means the factors cannot carry
    // the system.
    const double tolerance = kForwardError * range;
    std::vector<Refinement> steps(count);
    std::vector<std::size_t> active;
    std::optional<CornerValues<Quad>> corners;
    double bound = HUGE_VAL;
    bool beneath = false;  // the corners' equations lie beneath the rounding of three times the precision
    // How much less closely the iterative solves take each right-hand side's
    // corrections in the step.
    std::vector<double> looser(count, 1.0);
    // The bound of the surface as it stands; with `rounding_only`, the part
    // of it the rounding of the phase leaves, however far the steps go on.
    auto take_bound = [&](bool rounding_only) {
        const double floor = triple ? kFloor * kTripleNoise : kFloor;
        double spread = 0.0;
        // Per right-hand side, its values' bound, and what of its last
        // change its steps would still bring: the column of the corners'
        // system it gives (g for the data, column k of S for held corner k)
        // follows its own refinement.
        std::vector<double> error(count), carried(count, 0.0);
        for (std::size_t c = 0; c < count; ++c) {
            error[c] = rounding_only ? floor * steps[c].largest : steps[c].error(floor, looser[c]);
            const double rho = std::min(steps[c].contraction * looser[c], Refinement::kSlowest);
            if (!rounding_only) carried[c] = 10.0 * rho / (1.0 - rho);
            spread = std::max(spread, steps[c].largest);
        }
        for (std::size_t k = 0; k < m; ++k) {
            sys.g_error[k] = carried[0] * magnitude(sys.g[k] - before.g[k]) + noise(k, 0, spread);
            for (std::size_t c = 0; c < m; ++c)
                sys.s_error[k][c] =
                    carried[1 + c] * magnitude(sys.s[k][c] - before.s[k][c]) + noise(k, 1 + c, spread);
        }
        corners = solve_corners(sys, 0x1p-112);
        return corners ? surface_error(*corners, m, steps, error) : HUGE_VAL;
    };
    for (int step = 0; step < kMostSteps; ++step) {
        active.clear();
        for (std::size_t c = 0; c < count; ++c)
            if (!steps[c].floored) active.push_back(c);
        if (active.empty()) {
            // Every right-hand side at the floor of twice the precision, and
            // the bound not met: the next phase, once.
            if (triple || m == 0) break;
            bound = take_bound(false);
            if (bound <= tolerance) break;
            triple = true;
            // The step in three times the precision corrects the rounding of
            // twice the precision: an iterative solve need not bring its
            // correction much closer than that step's own contraction
            // carries it below the tolerance.
            if (factors.iterates()) looser.assign(count, kLooserInTriple);
            // The third part of every value in the memory the Krylov vectors
            // held: the budget counts one or the other.
            factors.release();
            lo2.assign(count, std::vector<double>(size, 0.0));
            for (std::size_t c = 0; c < count; ++c) {
                steps[c].restart();
                active.push_back(c);
            }
        }
        // The last steps need not gain as many digits as the first: a step
        // after a tight one whose bound is within reach of the tolerance is
        // taken only as closely as the tolerance asks, each right-hand side
        // by its own contraction: the bound's part it carries shrinks with
        // its corrections, so that taking each part by its contraction and
        // the step's looseness shrinks the whole bound alike. A loose step
        // that fell short is followed by a tight one.
        if (!triple && factors.iterates()) {
            bool after_tight = true;
            for (const std::size_t c : active) after_tight = after_tight && looser[c] == 1.0;
            for (const std::size_t c : active) {
                const double rho = steps[c].contraction;
                looser[c] = 1.0;
                if (after_tight && step >= 2 && rho > 0.0 && std::isfinite(bound))
                    looser[c] = std::clamp(tolerance / (kLooseMargin * bound * rho), 1.0, kMostLooser);
            }
        }
        before = sys;
        const double floor = triple ? kFloor * kTripleNoise : kFloor;
        for (std::size_t g0 = 0; g0 < active.size(); g0 += work.size()) {
            const std::size_t g = std::min(work.size(), active.size() - g0);
            for (std::size_t q = 0; q < g; ++q) {
                const std::size_t c = active[g0 + q];
                if (triple) {
                    const double* const v[3] = {hi[c].data(), lo[c].data(), lo2[c].data()};
                    eq.residual_triple(team, v, work[q].data());
                } else {
                    eq.residual(team, hi[c].data(), nullptr, work[q].data(), lo[c].data());
                }
            }
            std::vector<double> group_looser(g);
            for (std::size_t q = 0; q < g; ++q) group_looser[q] = looser[active[g0 + q]];
            if (!factors.solve(team, std::span(work).first(g), group_looser)) {
                out.why = "an iterative solve of its corrections did not converge";
                out.stalled = true;
                return out;
            }
            for (std::size_t q = 0; q < g; ++q) {
                const std::size_t c = active[g0 + q];
                const std::vector<double>& d = work[q];
                // Each node on its own; the largest values of the chunks, then
                // of those (a maximum is exact, whatever the order).
                const std::size_t chunks = (size + kNodeChunk - 1) / kNodeChunk;
                std::vector<std::array<double, 2>> largest(chunks, {0.0, 0.0});
                team.for_each_chunk(chunks, 1, [&](std::size_t c0, std::size_t c1) {
                    for (std::size_t u = c0; u < c1; ++u) {
                        double big = 0.0, moved = 0.0;
                        for (std::size_t k = u * kNodeChunk; k < std::min(size, (u + 1) * kNodeChunk); ++k) {
                            if (d[k] != 0.0) {
                                if (triple)
                                    add_to_triple(hi[c][k], lo[c][k], lo2[c][k], d[k]);
                                else
                                    add_to_pair(hi[c][k], lo[c][k], d[k]);
                                moved = std::max(moved, std::fabs(d[k]));
                            }
                            big = std::max(big, std::fabs(hi[c][k]));
                        }
                        largest[u] = {big, moved};
                    }
                });
                double big = 0.0, moved = 0.0;
                for (const auto& [b, m] : largest) {
                    big = std::max(big, b);
                    moved = std::max(moved, m);
                }
                const auto outcome = steps[c].record(moved, big, floor, !triple && looser[c] == 1.0);
                if (outcome != Refinement::Outcome::Going) {
                    out.why = Refinement::why(outcome);
                    out.stalled = true;
                    return out;
                }
            }
        }
        take_corners(sys);
        if (step == 0) continue;
        bound = take_bound(false);
        if (bound <= tolerance) break;
        // Where the rounding of the phase alone exceeds the tolerance, its
        // floor need not be reached: the next phase at once, or, after the
        // last, the failure that hands the solve to more bits.
        if (m > 0 && take_bound(true) > 0.5 * tolerance) {
            if (triple) {
                beneath = true;
                break;
            }
            for (Refinement& step : steps) step.floored = true;
        }
    }
    if (!(bound <= tolerance)) {
        if (!corners) {
            out.why = "the equations of its held corners are singular to rounding";
        } else {
            bool floor = true;
            for (const Refinement& step : steps) floor = floor && step.floored;
            if (!floor && !beneath) {
                out.why = "its refinement did not converge";
                out.stalled = true;
                return out;
            }
            out.why = fmt::format("its corners' equations, which the picks reach only weakly, are resolved only to "
                                  "{:.1e} of the range of the picks",
                                  bound / range);
        }
        return out;
    }
    out.error = bound;
    out.w.assign(size, 0.0);
    team.for_each_chunk(size, kNodeChunk, [&](std::size_t a, std::size_t e) {
        for (std::size_t k = a; k < e; ++k) {
            auto value = [&](std::size_t c) {
                Quad v = static_cast<Quad>(hi[c][k]) + static_cast<Quad>(lo[c][k]);
                if (triple) v += static_cast<Quad>(lo2[c][k]);
                return v;
            };
            Quad v = value(0);
            for (std::size_t c = 0; c < m; ++c) v += corners->c[c] * value(1 + c);
            out.w[k] = static_cast<double>(v);
        }
    });
    return out;
}

ToolsError MinCurvatureOperator::unsolvable(std::string_view why) const {
    return ToolsError::invalid_argument(fmt::format("min_curvature: the {} x {} lattice with {} picked nodes cannot be "
                                                    "solved exactly: {}",
                                                    lattice_.ncol, lattice_.nrow, anchors_.size(), why));
}

MinCurvatureOperator::FreeSystem MinCurvatureOperator::free_system() const {
    const std::uint64_t ncol = lattice_.ncol;
    const auto inc = static_cast<std::int64_t>(ncol), inr = static_cast<std::int64_t>(lattice_.nrow);
    const std::size_t n = free_.size();
    FreeSystem sys;
    sys.entries.reserve(13 * n);
    for (std::size_t r = 0; r < n; ++r) {
        const auto [i, j] = free_[r];
        const std::int32_t held = node_held_[i + j * ncol];
        const bool corner = held >= 0;
        const auto k = static_cast<std::uint32_t>(held - static_cast<std::int32_t>(anchors_.size()));
        double diag = 0.0;
        auto sink = [&](std::int64_t kc, std::int64_t lc, double w) {
            const std::uint64_t id = static_cast<std::uint64_t>(kc) + static_cast<std::uint64_t>(lc) * ncol;
            const std::int32_t c = node_free_[id];
            if (c < 0) {
                const auto a = static_cast<std::uint32_t>(node_anchor_[id]);
                (corner ? sys.corner_couplings : sys.couplings)
                    .push_back({corner ? k : static_cast<std::uint32_t>(r), a, w});
                return;
            }
            const auto col = static_cast<std::size_t>(c);
            if (col == r) diag += w;
            if (corner) {
                sys.corner_rows.push_back({k, static_cast<std::uint32_t>(c), w});
                return;
            }
            sys.entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), w});
            sys.half_bandwidth = std::max(sys.half_bandwidth, r > col ? r - col : col - r);
        };
        for (const mincurv::StencilTerm& t : mincurv::kStencil)
            mincurv::add_term(static_cast<std::int64_t>(i) + t.dc, static_cast<std::int64_t>(j) + t.dr, t.w, inc, inr,
                              sink);
        sys.largest_diagonal = std::max(sys.largest_diagonal, std::fabs(diag));
        if (corner) {
            if (shift_ != 0.0) sys.corner_rows.push_back({k, static_cast<std::uint32_t>(r), shift_});
            sys.entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r), 1.0});
        } else if (shift_ != 0.0) {
            sys.entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r), shift_});
        }
    }
    return sys;
}

std::optional<SparseLu> MinCurvatureOperator::sparse_factors() const {
    const std::uint64_t ncol = lattice_.ncol, nrow = lattice_.nrow;
    const std::size_t n = free_.size();
    Dissection d = dissect(ncol, nrow, node_free_, n);
    if (d.factor_entries * kSparseBytesPerEntry > static_cast<double>(sparse_budget_bytes()) ||
        d.factor_entries > static_cast<double>(std::numeric_limits<std::int32_t>::max() / 2))
        return std::nullopt;
    try {
        const FreeSystem sys = free_system();
        return SparseLu::factor(sys.entries, n, 0.0, d.order);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

MinCurvatureOperator::Condensed MinCurvatureOperator::condense_precisely(std::span<const double> data,
                                                                       double range) const {
    const LatticeLayout& layout = equations_->layout();
    std::vector<std::size_t> anchor_nodes(anchors_.size()), corner_nodes(corners_.size());
    for (std::size_t a = 0; a < anchors_.size(); ++a)
        anchor_nodes[a] = layout.at(static_cast<std::int64_t>(anchors_[a].first),
                                    static_cast<std::int64_t>(anchors_[a].second));
    for (std::size_t k = 0; k < corners_.size(); ++k)
        corner_nodes[k] = layout.at(static_cast<std::int64_t>(corners_[k].first),
                                    static_cast<std::int64_t>(corners_[k].second));
    const HeldFactors factors(*this);
    PreciseHeldProblem problem{*equations_, anchor_nodes, data, corner_nodes,
                               [&](parallel::Team& team, std::span<std::vector<double>> r) {
                                   return factors.solve(team, r);
                               },
                               kForwardError * range};
    parallel::Team team;
    Condensed out;
    auto solved = solve_held_precisely(team, problem);
    if (!solved) {
        out.why = solved.error();
        return out;
    }
    out.w = std::move(solved->w);
    out.error = solved->error;
    return out;
}

}  // namespace vz::gridding
