#include "gridding/mincurv_operator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>

#include "gridding/bilinear.hpp"
#include "gridding/mincurv_frame.hpp"
#include "gridding/mincurv_iterative.hpp"
#include "gridding/mincurv_stencil.hpp"
#include "gridding/precise_band.hpp"
#include "gridding/sparse_lu.hpp"
#include "parallel/machine.hpp"
#include "parallel/team.hpp"

namespace vz::gridding {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();


/// GMRES vectors kept between restarts on the iterative paths, at most
/// (allocated as the iterations reach them).
constexpr std::size_t kRestart = 60;
/// Fewer would restart too often to converge reliably.
constexpr std::size_t kLeastRestart = 8;
/// Iterations of one GMRES run, at most.
constexpr std::size_t kMaxIterations = 1000;
/// The iterative paths go on until rounding stops the residual, which the
/// residual relative to the size of the right-hand sides never reaches; a
/// solve is done once its refinement settles and the surface's backward
/// error holds.
constexpr double kTolerance = 1e-16;
/// A lattice at most this many nodes across and this many times as long is
/// narrow: solved in extended precision (while the band is narrow enough).
constexpr std::uint64_t kNarrowAcross = 16;
constexpr std::uint64_t kNarrowRatio = 4;

/// Refinement steps on the band factors, at most, and the size of a
/// correction, beside the largest value of the surface, below which the
/// surface is taken as refined: the correction was its error, and what is
/// left is smaller again.
constexpr int kRefinements = 12;
constexpr double kRefined = 0x1p-40;
/// A surface is returned only when its largest equation residual is within
/// this fraction of the largest sum of |weight| x |value| of an equation.
constexpr double kBackwardError = 1e-13;
/// The multigrid cycle is built on the equations with this fraction of
/// their largest diagonal entry added to the diagonal: with few anchors the
/// restrictions of the equations themselves to coarse lattices are singular
/// to rounding, and their corrections beyond what rounding can carry. GMRES
/// on the true equations makes up for the difference.
constexpr double kPreconditionerShift = 1e-8;
/// A band elimination of more than about this many operations (n h^2) gives
/// way to the elimination of the inner nodes where the anchors are few: a
/// lattice of some 250 x 250 nodes and more.
constexpr double kFrameWork = 4e9;
/// GMRES vectors kept between restarts when the elimination preconditions.
constexpr std::size_t kFrameRestart = 16;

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
                                                               std::uint64_t budget_bytes, BeyondBudget beyond) {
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
    auto each_equation = [&](auto&& on_term) {
        for (std::size_t r = 0; r < op.free_.size(); ++r) {
            const auto [i, j] = op.free_[r];
            auto sink = [&](std::int64_t k, std::int64_t l, double w) {
                on_term(r, static_cast<std::uint64_t>(k) + static_cast<std::uint64_t>(l) * ncol, w);
            };
            for (const mincurv::StencilTerm& t : mincurv::kStencil)
                mincurv::add_term(static_cast<std::int64_t>(i) + t.dc, static_cast<std::int64_t>(j) + t.dr, t.w, inc,
                                  inr, sink);
        }
    };

    // The half bandwidth first, so that a band beyond the memory budget is
    // refused before anything large is built.
    std::uint64_t h = 0;
    each_equation([&](std::size_t r, std::uint64_t id, double) {
        const std::int32_t c = op.node_free_[id];
        if (c < 0) return;
        const std::uint64_t d = r > static_cast<std::uint64_t>(c) ? r - static_cast<std::uint64_t>(c)
                                                                   : static_cast<std::uint64_t>(c) - r;
        h = std::max(h, d);
    });
    const std::uint64_t n = op.free_.size();
    const auto len = band_storage_len(n, h);
    const bool band_fits = len && *len <= budget_bytes / sizeof(double);
    if (!band_fits && beyond == BeyondBudget::Refuse)
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "MinCurvatureOperator::factor: band storage of {} x {} values exceeds the memory budget", n, 2 * h + 1)));

    // The equations applied from the stencil (the frame and iterative paths),
    // with the shift of a system its anchors leave singular, and that shift.
    auto stencil_equations = [&]() {
        auto equations = std::make_unique<MinCurvatureEquations>(inc, inr, op.node_anchor_, 0.0);
        if (!singular) return std::pair{std::move(equations), 0.0};
        const double shift = 1e-8 * equations->largest_diagonal();
        return std::pair{std::make_unique<MinCurvatureEquations>(inc, inr, op.node_anchor_, shift), shift};
    };

    // Few anchors on a large lattice: the inner nodes eliminated through
    // their sine modes, in memory of the lattice's edges. Where that fails,
    // the band and iterative paths below as before.
    const double band_work = static_cast<double>(n) * static_cast<double>(h) * static_cast<double>(h);
    if (MinCurvatureFrame::suits(ncol, nrow, op.anchors_.size()) && !op.narrow() &&
        (band_fits ? band_work > kFrameWork : beyond == BeyondBudget::Iterate) &&
        MinCurvatureFrame::bytes(ncol, nrow, op.anchors_.size()) <= sparse_budget_bytes()) {
        try {
            auto [equations, shift] = stencil_equations();
            parallel::Team team;
            if (auto frame = MinCurvatureFrame::build(team, ncol, nrow, op.node_anchor_, op.free_, shift)) {
                op.path_ = SolvePath::Frame;
                op.shift_ = shift;
                op.equations_ = std::move(equations);
                op.frame_ = std::make_unique<MinCurvatureFrame>(std::move(*frame));
                return op;
            }
        } catch (const std::bad_alloc&) {
            // The paths below, within their own budgets.
        }
    }

    if (band_fits) {
        std::vector<SparseEntry> entries;
        entries.reserve(13 * n);
        op.coupling_start_.assign(n + 1, 0);
        double maxdiag = 0.0;
        std::vector<double> diag(n, 0.0);
        each_equation([&](std::size_t r, std::uint64_t id, double w) {
            const std::int32_t c = op.node_free_[id];
            if (c >= 0) {
                entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), w});
                if (static_cast<std::size_t>(c) == r) diag[r] += w;
            } else {
                op.couplings_.emplace_back(static_cast<std::uint32_t>(op.node_anchor_[id]), w);
            }
            op.coupling_start_[r + 1] = op.couplings_.size();
        });
        for (double d : diag) maxdiag = std::max(maxdiag, std::fabs(d));
        const double shift = 1e-8 * maxdiag;
        if (!singular) {
            op.band_ = BandLu::assemble_and_factor(entries, n, h, 0.0);
            if (op.band_) return op;
        }
        // The shifted system: the system itself when the anchors are
        // singular by geometry, else the preconditioner that brings GMRES
        // to the system itself in a few steps.
        op.band_ = BandLu::assemble_and_factor(entries, n, h, shift);
        if (op.band_) {
            if (singular) {
                op.shift_ = shift;
                return op;
            }
            op.path_ = SolvePath::RefinedBand;
            op.couplings_ = {};
            op.coupling_start_ = {};
            op.equations_ = std::make_unique<MinCurvatureEquations>(inc, inr, op.node_anchor_, 0.0);
            return op;
        }
        // Not even the shifted band factors: the multigrid path below.
        op.couplings_ = {};
        op.coupling_start_ = {};
    }

    // The iterative path, within half the memory (by then the only large
    // allocation of the call): GMRES keeps `restart` vectors over the padded
    // lattice, the solve a few more, the multigrid levels and the tables
    // above some dozens of bytes per node; fewer vectors where memory is
    // short.
    const double padded = static_cast<double>((ncol + 4) * (nrow + 4));
    const double budget = static_cast<double>(sparse_budget_bytes());
    std::size_t restart = kRestart;
    auto need = [&](std::size_t m) { return padded * (8.0 * static_cast<double>(m + 8) + 120.0); };
    while (restart > kLeastRestart && need(restart) > budget) --restart;
    if (need(restart) > budget)
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "MinCurvatureOperator::factor: an iterative solve of {} x {} nodes exceeds the memory budget", ncol,
            nrow)));
    op.path_ = SolvePath::Iterative;
    op.restart_ = restart;
    op.band_.reset();
    try {
        auto [equations, shift] = stencil_equations();
        op.shift_ = shift;
        op.preconditioned_ = std::make_unique<MinCurvatureEquations>(
            inc, inr, op.node_anchor_, op.shift_ + kPreconditionerShift * equations->largest_diagonal());
        parallel::Team team;
        auto mg = MinCurvatureMultigrid::build(*op.preconditioned_, team);
        if (!mg) throw std::bad_alloc();
        op.equations_ = std::move(equations);
        op.multigrid_ = std::make_unique<MinCurvatureMultigrid>(std::move(*mg));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "MinCurvatureOperator::factor: an iterative solve of {} x {} nodes exceeds the memory budget", ncol,
            nrow)));
    }
    return op;
}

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

ToolsResult<Array2> MinCurvatureOperator::solve(std::span<const double> z) const {
    if (z.size() != sample_count_)
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("MinCurvatureOperator::solve: expected {} z-values, got {}", sample_count_, z.size())));
    std::vector<double> anchor_value(anchors_.size());
    for (std::size_t a = 0; a < anchors_.size(); ++a) {
        double sum = 0.0;
        for (std::uint32_t k = anchor_start_[a]; k < anchor_start_[a + 1]; ++k) sum += z[anchor_samples_[k]];
        anchor_value[a] = sum / static_cast<double>(anchor_start_[a + 1] - anchor_start_[a]);
    }
    const auto frame = free_.empty() ? std::nullopt : frame_of(anchor_value);
    if (!frame) return solve_values(anchor_value);
    Array2 out = Array2::filled(lattice_.ncol, lattice_.nrow, kNaN);
    for (std::size_t a = 0; a < anchors_.size(); ++a) out(anchors_[a].first, anchors_[a].second) = anchor_value[a];
    const double mean = std::ldexp(frame->mean, frame->scale);
    if (frame->flat) {
        for (const auto& [i, j] : free_) out(i, j) = mean;
        return out;
    }
    auto w = solve_values(frame->departures);
    if (!w) return std::unexpected(std::move(w.error()));
    for (const auto& [i, j] : free_)
        out(i, j) = std::ldexp(frame->mean + std::ldexp((*w)(i, j), frame->shift), frame->scale);
    return out;
}

ToolsResult<Array2> MinCurvatureOperator::solve_values(std::vector<double> anchor_value) const {
    Array2 out = Array2::filled(lattice_.ncol, lattice_.nrow, kNaN);
    for (std::size_t a = 0; a < anchors_.size(); ++a) out(anchors_[a].first, anchors_[a].second) = anchor_value[a];
    if (free_.empty()) return out;
    // A narrow lattice is solved in extended precision from the start: its
    // conditioning can grow so far beyond double precision that refinement
    // in it sees nothing wrong.
    if (narrow())
        if (auto x = precise_solve(anchor_value)) {
            for (std::size_t f = 0; f < free_.size(); ++f) out(free_[f].first, free_[f].second) = (*x)[f];
            return out;
        }
    if (path_ == SolvePath::Frame) {
        // Refinement from a surface of zeros: its first step is the
        // elimination's solution.
        for (const auto& [i, j] : free_) out(i, j) = 0.0;
        return solve_iteratively(std::move(anchor_value), std::move(out), true);
    }
    if (path_ != SolvePath::Band) return solve_iteratively(std::move(anchor_value), std::move(out), false);
    const std::size_t n = free_.size();
    // Per-solve scratch: concurrent solves of one operator never share it.
    std::vector<double> rhs(n), x(n);
    for (std::size_t r = 0; r < n; ++r) {
        double sum = 0.0;
        for (std::uint64_t t = coupling_start_[r]; t < coupling_start_[r + 1]; ++t)
            sum += couplings_[t].second * anchor_value[couplings_[t].first];
        rhs[r] = 0.0 - sum;
    }
    {
        // The team's solve gives the same result on any number of threads.
        parallel::Team team;
        band_->solve(team, rhs, x);
    }
    for (std::size_t r = 0; r < n; ++r) out(free_[r].first, free_[r].second) = x[r];
    // Elimination without pivoting can lose the solution of a system that
    // is ill-conditioned (few anchors far from the lattice's corners) while
    // meeting no tiny pivot, and a small residual does not show it: the
    // surface is refined on the same factors until the corrections vanish
    // beside it, and by GMRES where they do not.
    return solve_iteratively(std::move(anchor_value), std::move(out), true);
}

MinCurvatureOperator::FreeSystem MinCurvatureOperator::free_system(std::span<const double> anchor_value) const {
    const std::uint64_t ncol = lattice_.ncol;
    const auto inc = static_cast<std::int64_t>(ncol), inr = static_cast<std::int64_t>(lattice_.nrow);
    const std::size_t n = free_.size();
    FreeSystem sys;
    sys.entries.reserve(13 * n);
    if (!anchor_value.empty()) sys.rhs.assign(n, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        const auto [i, j] = free_[r];
        double diag = 0.0;
        auto sink = [&](std::int64_t k, std::int64_t l, double w) {
            const std::uint64_t id = static_cast<std::uint64_t>(k) + static_cast<std::uint64_t>(l) * ncol;
            const std::int32_t c = node_free_[id];
            if (c < 0) {
                if (!anchor_value.empty()) sys.rhs[r] -= w * anchor_value[static_cast<std::size_t>(node_anchor_[id])];
                return;
            }
            const auto col = static_cast<std::size_t>(c);
            sys.entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), w});
            if (col == r) diag += w;
            sys.half_bandwidth = std::max(sys.half_bandwidth, r > col ? r - col : col - r);
        };
        for (const mincurv::StencilTerm& t : mincurv::kStencil)
            mincurv::add_term(static_cast<std::int64_t>(i) + t.dc, static_cast<std::int64_t>(j) + t.dr, t.w, inc, inr,
                              sink);
        sys.largest_diagonal = std::max(sys.largest_diagonal, std::fabs(diag));
    }
    return sys;
}

std::optional<std::vector<double>> MinCurvatureOperator::precise_solve(std::span<const double> anchor_value) const {
    try {
        FreeSystem sys = free_system(anchor_value);
        if (shift_ != 0.0)
            for (std::size_t r = 0; r < free_.size(); ++r)
                sys.entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r), shift_});
        return solve_band_precisely(sys.entries, free_.size(), sys.half_bandwidth, sys.rhs);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool MinCurvatureOperator::narrow() const {
    const std::uint64_t across = std::min(lattice_.ncol, lattice_.nrow), along = std::max(lattice_.ncol, lattice_.nrow);
    return across <= kNarrowAcross && along >= kNarrowRatio * across;
}

std::uint64_t MinCurvatureOperator::sparse_bytes() const {
    const Dissection d = dissect(lattice_.ncol, lattice_.nrow, node_free_, free_.size());
    return static_cast<std::uint64_t>(d.factor_entries * kSparseBytesPerEntry);
}

std::optional<SparseLu> MinCurvatureOperator::sparse_factors() const {
    const std::uint64_t ncol = lattice_.ncol, nrow = lattice_.nrow;
    const std::size_t n = free_.size();
    Dissection d = dissect(ncol, nrow, node_free_, n);
    if (d.factor_entries * kSparseBytesPerEntry > static_cast<double>(sparse_budget_bytes()) ||
        d.factor_entries > static_cast<double>(std::numeric_limits<std::int32_t>::max() / 2))
        return std::nullopt;
    try {
        const FreeSystem sys = free_system({});
        if (shift_ == 0.0)
            if (auto lu = SparseLu::factor(sys.entries, n, 0.0, d.order)) return lu;
        return SparseLu::factor(sys.entries, n, shift_ != 0.0 ? shift_ : 1e-8 * sys.largest_diagonal, d.order);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

ToolsResult<Array2> MinCurvatureOperator::solve_iteratively(std::vector<double> anchor_value, Array2 out,
                                                            bool from_band) const {
    std::optional<MinCurvatureEquations> band_equations;
    if (!equations_)
        band_equations.emplace(static_cast<std::int64_t>(lattice_.ncol), static_cast<std::int64_t>(lattice_.nrow),
                               node_anchor_, shift_);
    const MinCurvatureEquations& eq = equations_ ? *equations_ : *band_equations;
    const LatticeLayout& layout = eq.layout();
    const std::size_t size = layout.size();
    parallel::Team team;
    auto apply = [&](const double* x, double* y) { eq.apply(team, x, y); };
    auto at = [&](std::uint64_t i, std::uint64_t j) {
        return layout.at(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
    };

    // The surface is the bilinear function p that fits the anchors best (a
    // constant for a shifted system, whose anchors do not determine one)
    // plus the solution w of the same equations with the anchors' departures
    // from p as their values: p satisfies every equation exactly, and w is
    // smaller, so the solve loses less to rounding. The shift, where there is
    // one, acts on p as well.
    const Bilinear p = fit_bilinear(anchors_, anchor_value, shift_ == 0.0);
    double mean = 0.0;
    for (double v : anchor_value) mean += v;
    mean /= static_cast<double>(anchor_value.size());
    // The departures of the anchors from p; the unknowns of the free nodes
    // (w, 0 at anchors) join them where a residual is taken.
    std::vector<double> departures(size, 0.0), w(size, 0.0), v(size, 0.0), r(size, 0.0);
    for (std::size_t a = 0; a < anchors_.size(); ++a) {
        const auto [i, j] = anchors_[a];
        departures[at(i, j)] = anchor_value[a] - p.at(static_cast<double>(i), static_cast<double>(j));
    }
    std::vector<double> base;
    if (shift_ != 0.0) {
        base.assign(size, 0.0);
        for (const auto& [i, j] : free_) base[at(i, j)] = p.at(static_cast<double>(i), static_cast<double>(j));
    }
    // Residuals are summed as if in twice the precision: the system can be
    // so ill-conditioned (its anchors far from the lattice's corners) that
    // residuals rounded in plain precision would decide the surface.
    auto residual = [&](const double* x, double* out_r) {
        for (std::size_t k = 0; k < size; ++k) v[k] = departures[k] + x[k];  // one of the two is 0
        eq.residual(team, v.data(), base.empty() ? nullptr : base.data(), out_r);
    };
    // The scale of the residual: the right-hand sides the anchors' spread
    // about their mean gives, offsets and trends aside; or the right-hand
    // sides of this solve, where larger.
    residual(w.data(), r.data());
    const double rhs = std::sqrt(dot(team, r, r));
    std::fill(v.begin(), v.end(), 0.0);
    for (std::size_t a = 0; a < anchors_.size(); ++a) v[at(anchors_[a].first, anchors_[a].second)] = anchor_value[a] - mean;
    apply(v.data(), r.data());
    const double scale = std::max(std::sqrt(dot(team, r, r)), rhs);
    const double tolerance = kTolerance * scale;
    if (from_band) {
        // Iterative refinement of the band's surface on its own factors: the
        // residual of the whole surface, taken as if in twice the precision,
        // gives a correction, until the corrections vanish beside the surface
        // (its error has then gone with them) or stop shrinking (the factors
        // cannot carry this system; GMRES takes over below).
        const std::size_t n = free_.size();
        std::vector<double> rf(n), d(n);
        std::fill(v.begin(), v.end(), 0.0);
        for (std::uint64_t i = 0; i < lattice_.ncol; ++i)
            for (std::uint64_t j = 0; j < lattice_.nrow; ++j) v[at(i, j)] = out(i, j);
        double largest = 0.0;
        for (const auto& [i, j] : free_) largest = std::max(largest, std::fabs(out(i, j)));
        for (std::size_t a = 0; a < anchors_.size(); ++a) largest = std::max(largest, std::fabs(anchor_value[a]));
        double previous = HUGE_VAL;
        bool refined = false;
        for (int step = 0; step < kRefinements; ++step) {
            eq.residual(team, v.data(), nullptr, r.data());
            for (std::size_t f = 0; f < n; ++f) rf[f] = r[at(free_[f].first, free_[f].second)];
            if (frame_)
                frame_->solve(team, rf, d);
            else
                band_->solve(team, rf, d);
            double change = 0.0;
            for (std::size_t f = 0; f < n; ++f) {
                double& value = v[at(free_[f].first, free_[f].second)];
                value += d[f];
                change = std::max(change, std::fabs(d[f]));
                // The elimination's refinement starts from zeros: the
                // surface's size is known once it is solved.
                if (frame_) largest = std::max(largest, std::fabs(value));
            }
            refined = change <= kRefined * largest;
            // GMRES converges faster than refinement that gains less than
            // a factor of 10 a step on the elimination (whose steps cost two
            // solves of the lattice each).
            if (refined || !(change <= (frame_ ? 0.1 : 0.5) * previous)) break;
            previous = change;
        }
        for (const auto& [i, j] : free_) out(i, j) = v[at(i, j)];
        if (refined && eq.backward_error(team, v.data()) <= kBackwardError) return out;
        for (const auto& [i, j] : free_) w[at(i, j)] = out(i, j) - p.at(static_cast<double>(i), static_cast<double>(j));
    }

    // The band factors and the elimination solve on the team; the sparse
    // factors on one thread.
    auto solve_with = [&](const auto& factors, std::span<const double> in, std::span<double> x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(factors)>, BandLu> ||
                      std::is_same_v<std::decay_t<decltype(factors)>, MinCurvatureFrame>)
            factors.solve(team, in, x);
        else
            factors.solve(in, x);
    };
    // GMRES preconditioned by factors in free-node order (band, elimination
    // or sparse), in cycles of `restart` for at most `iterations` in all.
    auto with_factors = [&](const auto& factors, std::size_t restart, std::size_t iterations) {
        const std::size_t n = free_.size();
        std::vector<std::size_t> node_of(n);
        for (std::size_t f = 0; f < n; ++f) node_of[f] = at(free_[f].first, free_[f].second);
        std::vector<double> rhs_f(n), x(n);
        auto precondition = [&](const double* in, double* z) {
            for (std::size_t f = 0; f < n; ++f) rhs_f[f] = in[node_of[f]];
            solve_with(factors, rhs_f, x);
            std::fill(z, z + size, 0.0);
            for (std::size_t f = 0; f < n; ++f) z[node_of[f]] = x[f];
        };
        return gmres(team, apply, precondition, residual, w, tolerance, restart, iterations);
    };
    // A surface is returned only when it solves its equations, and a solve
    // counts as done only when its refinement has settled: the backward error
    // of the whole surface (anchors included) and the last correction decide,
    // as they do for the band's refined surface.
    auto backward_error = [&]() {
        std::fill(v.begin(), v.end(), 0.0);
        for (std::size_t a = 0; a < anchors_.size(); ++a) v[at(anchors_[a].first, anchors_[a].second)] = anchor_value[a];
        for (const auto& [i, j] : free_)
            v[at(i, j)] = p.at(static_cast<double>(i), static_cast<double>(j)) + w[at(i, j)];
        return eq.backward_error(team, v.data());
    };
    KrylovOutcome outcome;
    outcome.residual = HUGE_VAL;
    auto done = [&]() { return outcome.settled && backward_error() <= kBackwardError; };
    if (frame_) {
        // The elimination is close to exact: short GMRES cycles, each ending
        // in a residual taken afresh (a step of refinement), one call each so
        // that their updates can be followed. While each update is a quarter
        // of the last or less they converge (on a system double precision
        // resolves they shrink far faster); once they do not, the system is
        // conditioned beyond what double precision resolves (few anchors far
        // from parts of a large lattice): no solve tells its surface more
        // closely, and one that solves the equations to the backward error
        // stands (the multigrid and sparse solves would stop at another such
        // surface, at many times the cost).
        std::vector<double> before(size);
        double last_update = HUGE_VAL;
        for (std::size_t used = 0; used < kMaxIterations;) {
            std::copy(w.begin(), w.end(), before.begin());
            outcome = with_factors(*frame_, kFrameRestart, kFrameRestart);
            used += std::max<std::size_t>(outcome.iterations, 1);
            if (outcome.settled) break;
            double update = 0.0;
            for (std::size_t k = 0; k < size; ++k) update = std::max(update, std::fabs(w[k] - before[k]));
            const bool shrinking = update <= 0.25 * last_update;
            last_update = update;
            if (outcome.unstable || !shrinking) {
                if (backward_error() <= kBackwardError) outcome.settled = true;
                break;
            }
        }
    }
    if (band_) outcome = with_factors(*band_, restart_, kMaxIterations);
    // The multigrid cycle: on the iterative path, or when the band factors
    // left GMRES short of the system's solution.
    if (path_ == SolvePath::Iterative || !done()) {
        std::optional<MinCurvatureEquations> shifted;
        std::optional<MinCurvatureMultigrid> local;
        const MinCurvatureMultigrid* mg = multigrid_.get();
        if (!mg) {
            shifted.emplace(layout.nc, layout.nr, node_anchor_, shift_ + kPreconditionerShift * eq.largest_diagonal());
            local = MinCurvatureMultigrid::build(*shifted, team);
            mg = local ? &*local : nullptr;
        }
        if (mg) {
            auto precondition = [&](const double* in, double* z) { mg->apply(team, in, z); };
            outcome = gmres(team, apply, precondition, residual, w, tolerance, restart_, kMaxIterations);
        }
    }
    // Few anchors far apart leave the system nearly singular in a few smooth
    // directions, which a multigrid cycle resolves slowly and factors of the
    // shifted system not at all. Where GMRES stops short and the memory holds
    // them, the sparse factors of the system (pivoted) precondition GMRES as
    // the band factors do.
    if (!done())
        if (auto lu = sparse_factors()) outcome = with_factors(*lu, restart_, kMaxIterations);
    // Any other system whose band is narrow enough is eliminated in as many
    // digits as it needs (a narrow lattice has been tried already).
    if (!narrow() && !done())
        if (auto x = precise_solve(anchor_value)) {
            for (std::size_t f = 0; f < free_.size(); ++f) {
                const auto [i, j] = free_[f];
                w[at(i, j)] = (*x)[f] - p.at(static_cast<double>(i), static_cast<double>(j));
            }
            outcome.settled = true;
        }
    if (!(backward_error() <= kBackwardError))
        return std::unexpected(ToolsError::invalid_argument(fmt::format(
            "min_curvature: the equations of the {} x {} lattice could not be solved to a backward error of 1e-13 "
            "within {} MB of memory; a direct solve of them needs about {} MB",
            lattice_.ncol, lattice_.nrow, sparse_budget_bytes() / 1000000, sparse_bytes() / 1000000)));
    for (const auto& [i, j] : free_) out(i, j) = p.at(static_cast<double>(i), static_cast<double>(j)) + w[at(i, j)];
    return out;
}

}  // namespace vz::gridding
