#include "gridding/mincurv/weight_choice.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <boost/math/distributions/students_t.hpp>

#include "gridding/mincurv/counting_sort.hpp"
#include "gridding/mincurv/far_off.hpp"
#include "gridding/mincurv/green.hpp"
#include "gridding/mincurv/plane.hpp"
#include "gridding/mincurv/tridiagonal.hpp"
#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGolden = 0.6180339887498949;

/// The bracket [a, b] about a least of `f` narrowed by `iterations` golden
/// sections, one new value of `f` each.
template <class F>
std::pair<double, double> golden_sections(F&& f, double a, double b, int iterations) {
    double m1 = b - kGolden * (b - a), m2 = a + kGolden * (b - a);
    double v1 = f(m1), v2 = f(m2);
    for (int it = 0; it < iterations; ++it) {
        if (v1 < v2)
            b = m2, m2 = m1, v2 = v1, m1 = b - kGolden * (b - a), v1 = f(m1);
        else
            a = m1, m1 = m2, v1 = v2, m2 = a + kGolden * (b - a), v2 = f(m2);
    }
    return {a, b};
}

/// Interleaves the bits of two 16-bit numbers.
std::uint32_t morton(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (int k = 0; k < 16; ++k) out |= ((a >> k) & 1u) << (2 * k) | ((b >> k) & 1u) << (2 * k + 1);
    return out;
}

}  // namespace

std::vector<std::size_t> at_every_scale(std::size_t n, std::size_t most) {
    std::vector<std::size_t> out;
    if (n <= most) {
        out.resize(n);
        for (std::size_t k = 0; k < n; ++k) out[k] = k;
        return out;
    }
    int levels = 0, bits = 0;  // L and B
    while ((std::size_t{1} << (levels + 1)) <= n) ++levels;
    while ((std::size_t{1} << (bits + 1)) <= most) ++bits;
    // The levels, spread evenly from 0 to L - 1 and rounded (distinct, as
    // L >= B); the first is 0, so the lowest bit takes a place's neighbour.
    std::vector<int> level(std::size_t(bits), 0);
    for (int b = 1; b < bits; ++b) level[std::size_t(b)] = (b * (levels - 1) + (bits - 1) / 2) / (bits - 1);
    out.reserve(most);
    const std::uint64_t over = std::uint64_t(n) - (std::uint64_t{1} << levels);  // n - 2^L, below 2^L
    for (std::size_t r = 0; r < most; ++r) {
        std::uint64_t offset = 0;  // even: its levels are all above the first
        for (int b = 1; b < bits; ++b)
            if ((r >> b) & 1u) offset |= std::uint64_t{1} << level[std::size_t(b)];
        // offset n / 2^L, floored, without overflow (offset, over < 2^31).
        // Offsets at least 2 apart stay at least 2 apart, so the places of
        // a pair are never another pair's; the last is at most n - 2.
        const std::uint64_t first = offset + ((offset * over) >> levels);
        out.push_back(std::size_t(first + (r & 1u)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

/// Which way the curve is laid over the points, so that the same points
/// mirrored or turned by quarter turns with their lattice (whose axes a
/// caller lays either way) are visited in the same order: along each axis
/// from the end they lie farther from on the mean (their mean beyond their
/// extent's middle) or, where both ends hold them alike to the sums'
/// rounding (a regular layout), from the end their values depart less
/// towards (their squared departures from their mean: the values given
/// here are the picks' departures from their plane, which leaves them no
/// slope); its first digit along the longer extent or, on extents alike,
/// along the axis their departures lean along more. Where the values tell
/// nothing either (a layout and values symmetric alike), the lattice's own
/// way is kept.
struct CurveFrame {
    bool flip_x = false, flip_y = false, swap = false;
};

/// `x0` to `x1`, `y0` to `y1`: the points' extent; `mean`: their values';
/// `rounding`: what each point's position carries from the world
/// coordinates it was made from.
CurveFrame curve_frame(std::span<const ChoicePoint> points, double x0, double x1, double y0, double y1, double mean,
                       double rounding) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    const double n = double(points.size());
    // Per axis, summed in the points' order: their offsets from the low
    // and the high end, and the values' squared departures from their mean
    // times the offsets' difference (and its terms' magnitudes).
    struct Axis {
        double low = 0, high = 0, lean = 0, lean_size = 0;
        void add(double a, double b, double d2) {
            low += a, high += b, lean += d2 * (a - b), lean_size += d2 * std::abs(a - b);
        }
    };
    Axis ax, ay;
    double d2_size = 0.0;
    for (const ChoicePoint& p : points) {
        const double d2 = (p.value - mean) * (p.value - mean);
        ax.add(p.x - x0, x1 - p.x, d2);
        ay.add(p.y - y0, y1 - p.y, d2);
        d2_size += d2;
    }
    // A sum's sign, or none where it lies within its rounding: each of n
    // terms rounded in the sum and in its own making (some n + 2 epsilons
    // of their magnitudes); the coordinates' own rounding, an epsilon or
    // two of the largest, in each offset; and the positions' `rounding`,
    // which the same points laid another way carry apart: an offset, the
    // difference of two positions, carries two of it, and the offsets'
    // difference (2 x - x0 - x1) four.
    const double far = std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)});
    const double per_point = eps * far + rounding;
    const auto sign = [](double sum, double bound) { return sum > bound ? 1 : sum < -bound ? -1 : 0; };
    const auto flip = [&](const Axis& s) {
        const int thick = sign(s.low - s.high, eps * (n + 2.0) * (s.low + s.high) + 4.0 * n * per_point);
        if (thick != 0) return thick < 0;
        return sign(s.lean, eps * (n + 2.0) * s.lean_size + 4.0 * per_point * d2_size) < 0;
    };
    CurveFrame f;
    f.flip_x = flip(ax), f.flip_y = flip(ay);
    const double ex = x1 - x0, ey = y1 - y0;
    const int longer = sign(ey - ex, 2.0 * eps * (ex + ey) + 4.0 * per_point);
    f.swap = longer != 0 ? longer > 0
                         : sign(std::abs(ay.lean) - std::abs(ax.lean),
                                eps * (n + 2.0) * (ax.lean_size + ay.lean_size) + 8.0 * per_point * d2_size) > 0;
    return f;
}

/// The indices of at most `most` (a power of two) of the points, taken at
/// every scale along a curve that visits them region by region (every
/// point, in order, where there are no more): see `at_every_scale`.
/// `rounding`: what each point's position carries (`curve_frame`).
std::vector<std::uint32_t> spread(std::span<const ChoicePoint> points, std::size_t most, double rounding,
                                  parallel::Team& team) {
    std::vector<std::uint32_t> out(std::min(points.size(), most));
    if (points.size() <= most) {
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = std::uint32_t(k);
        return out;
    }
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL, mean = 0.0;
    for (const ChoicePoint& p : points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        mean += p.value;
    }
    const auto [flip_x, flip_y, swap] = curve_frame(points, x0, x1, y0, y1, mean / double(points.size()), rounding);
    const double sx = x1 > x0 ? 65535.0 / (x1 - x0) : 0.0, sy = y1 > y0 ? 65535.0 / (y1 - y0) : 0.0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> key(points.size());
    team.for_each_chunk(points.size(), std::size_t{1} << 14, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const auto a = std::uint32_t((flip_x ? x1 - points[k].x : points[k].x - x0) * sx);
            const auto b = std::uint32_t((flip_y ? y1 - points[k].y : points[k].y - y0) * sy);
            key[k] = {swap ? morton(b, a) : morton(a, b), std::uint32_t(k)};
        }
    });
    // By the curve's place, then as given: its digits of 11 bits sorted
    // from the lowest, each stably (few enough keys for every thread to
    // count its share of the points).
    for (const int shift : {0, 11, 22})
        sort_by(key, std::size_t{1} << 11, [shift](const auto& q) { return std::size_t((q.first >> shift) & 0x7ffu); },
                team);
    const std::vector<std::size_t> ranks = at_every_scale(points.size(), most);
    for (std::size_t r = 0; r < ranks.size(); ++r) out[r] = key[ranks[r]].second;
    return out;
}

/// The points, weighed by the square roots of their weights, and their
/// drift's columns split off: Q' [T | e] by the drift's QR.
class Problem {
public:
    Problem(const std::vector<ChoicePoint>& pts, std::array<double, 2> cell, Spread::Kind spread)
        : n_(Eigen::Index(pts.size())), cell_(cell) {
        for (const ChoicePoint& p : pts) cx_ += p.x, cy_ += p.y;
        cx_ /= double(n_), cy_ /= double(n_);
        for (const ChoicePoint& p : pts) span_ = std::max({span_, std::abs(p.x - cx_), std::abs(p.y - cy_)});
        sw_.resize(n_), e_.resize(n_), known_.resize(n_);
        Eigen::MatrixXd T(n_, 3);
        for (Eigen::Index i = 0; i < n_; ++i) {
            const ChoicePoint& p = pts[std::size_t(i)];
            sw_[i] = std::sqrt(p.weight);
            e_[i] = sw_[i] * p.value;
            // The variance of the group's mean, scatter / count, weighed by
            // its count as every row is.
            known_[i] = p.scatter;
            scattered_ = scattered_ || p.scatter > 0.0;
            T(i, 0) = sw_[i];
            T(i, 1) = span_ > 0 ? sw_[i] * (p.x - cx_) / span_ : 0.0;
            T(i, 2) = span_ > 0 ? sw_[i] * (p.y - cy_) / span_ : 0.0;
        }
        // Points on one line leave the drift no slope across it: its column
        // would be the rounding of their positions. Whether they lie on one
        // is the one-line rule's answer (`spread`), which the picks' plane
        // and the open slope take too: the pivots' own test weighs the
        // constant column and the points' extent as well, and parts from
        // the rule for points within a few times its share of a line. Over
        // an area the drift takes every slope its pivots hold above their
        // rounding (a reduction over n rows, each step rounded to an
        // epsilon of the largest), judged afterwards by its covariance.
        qr_.setThreshold(kOneLineSpread);
        qr_.compute(T);
        rank_ = qr_.rank();
        if (spread != Spread::Area) {
            rank_ = std::min<Eigen::Index>(rank_, 2);
        } else if (rank_ < 3) {
            qr_.setThreshold(std::numeric_limits<double>::epsilon() * double(n_));
            rank_ = qr_.rank();
        }
        // The distances between the points and their logarithms, the same
        // at every length tried.
        dist_.resize(n_, n_), log_dist_.resize(n_, n_);
        for (Eigen::Index i = 0; i < n_; ++i)
            for (Eigen::Index j = i; j < n_; ++j) {
                const ChoicePoint& a = pts[std::size_t(i)];
                const ChoicePoint& b = pts[std::size_t(j)];
                const double r = std::hypot(a.x - b.x, a.y - b.y);
                dist_(i, j) = dist_(j, i) = r;
                log_dist_(i, j) = log_dist_(j, i) = r > 0.0 ? std::log(r) : 0.0;
            }
        qe_ = qr_.householderQ().transpose() * e_;
        // Each value carries the rounding it was made with: its picks' mean
        // (a sum of `weight` of them) less a plane, some four roundings more,
        // each of an epsilon of the largest value at most. The free part of
        // values that are their drift but for that rounding is no larger
        // than the rounding itself (a projection), however many points.
        double largest = 0.0;
        for (const ChoicePoint& p : pts) largest = std::max({largest, std::abs(p.level), std::abs(p.value)});
        const double unit = std::numeric_limits<double>::epsilon() * largest;
        double rounding = 0.0;
        for (Eigen::Index i = 0; i < n_; ++i) {
            const double r = sw_[i] * (4.0 + pts[std::size_t(i)].weight) * unit;
            rounding += r * r;
        }
        planar_ = qe_.tail(free()).squaredNorm() <= rounding;
    }
    Eigen::Index rank() const { return rank_; }
    /// Whether the values are their drift but for the rounding they carry:
    /// they then tell no noise and no length.
    bool planar() const { return planar_; }
    Eigen::Index free() const { return n_ - rank_; }
    double span() const { return span_; }
    /// Whether any point's picks scatter.
    bool scattered() const { return scattered_; }
    /// The points' scatter replaced: point i's is scatter[index[i]].
    void set_scatter(std::span<const double> scatter, std::span<const std::uint32_t> index) {
        scattered_ = false;
        for (Eigen::Index i = 0; i < n_; ++i) {
            known_[i] = scatter[index[std::size_t(i)]];
            scattered_ = scattered_ || known_[i] > 0.0;
        }
    }

    /// The kernel of length l on the free part, the points' own scatter
    /// added as noise in units of the plate's scale `rho` (none where rho
    /// is 0): its tridiagonal form and what the scores and the drift need,
    /// in that form's basis.
    struct Spectrum {
        Eigen::VectorXd d, sub, y;
        Eigen::MatrixXd own;  // some points' unit rows in that basis, a column each, where asked (`spectrum`)
        Eigen::MatrixXd c12;  // Q_M' Q2' K Q1
        Eigen::MatrixXd c11;  // Q1' K Q1
        double top = 0;
    };
    /// The matrices a spectrum is made in. Threads trying lengths at once
    /// each work in one made by the calling thread: memory a thread
    /// allocates stays in its own arena after it is freed, where nothing
    /// else reuses it while the solve's large arrays are built.
    struct Workspace {
        Eigen::MatrixXd QKQ;
        Tridiagonal tri;
        Workspace(Eigen::Index n) : QKQ(n, n) {}
    };
    Workspace workspace() const { return Workspace(n_); }

    /// The weighed kernels of these lengths, in their order, kept for the
    /// choice's later rounds (they try the same lengths with other noise):
    /// places made by the calling thread, then the columns of those not yet
    /// filled shared out on the team's threads (each column is filled on its
    /// own, so that the lengths tried at once need not each wait on one
    /// thread's whole kernel). They stand until the next call.
    std::vector<const Eigen::MatrixXd*> keep(std::span<const double> lengths, parallel::Team& team) const {
        for (const double l : lengths) {
            bool kept = false;
            for (const Kernel& k : kernels_) kept = kept || k.length == l;
            if (!kept) kernels_.push_back({l, Eigen::MatrixXd(n_, n_), false});
        }
        std::vector<Kernel*> unfilled;
        std::vector<const Eigen::MatrixXd*> out(lengths.size());
        for (Kernel& k : kernels_) {
            bool asked = false;
            for (std::size_t i = 0; i < lengths.size(); ++i)
                if (lengths[i] == k.length) out[i] = &k.K, asked = true;
            if (asked && !k.filled) unfilled.push_back(&k);
        }
        // Each column from the diagonal down, then from the diagonal up as
        // the mirror of its row: every column written by one thread alone.
        const std::size_t columns = std::size_t(n_);
        const auto each_column = [&](auto fill) {
            team.for_each_chunk(unfilled.size() * columns, 16, [&](std::size_t lo, std::size_t hi) {
                for (std::size_t c = lo; c < hi; ++c) fill(*unfilled[c / columns], Eigen::Index(c % columns));
            });
        };
        each_column([&](Kernel& k, Eigen::Index i) { lower_column(k.length, i, k.K); });
        each_column([&](Kernel& k, Eigen::Index j) {
            for (Eigen::Index i = 0; i < j; ++i) k.K(i, j) = k.K(j, i);
        });
        for (Kernel* k : unfilled) k->filled = true;
        return out;
    }
    /// The spectrum of a kernel `keep` gave; with the unit rows of the
    /// points `own` in its basis.
    Spectrum spectrum(const Eigen::MatrixXd& kernel, double rho, Workspace& ws,
                      std::span<const Eigen::Index> own = {}) const {
        // Q' K Q, the reflections applied in place to the kernel's copy.
        Eigen::MatrixXd& QKQ = ws.QKQ;
        QKQ = kernel;
        if (rho > 0.0)
            for (Eigen::Index i = 0; i < n_; ++i) QKQ(i, i) += known_[i] / rho;
        to_drift_basis(QKQ);
        const Eigen::Index m = free();
        Spectrum s;
        // The free part reduced in place; the values and the drift's columns
        // taken into its basis by the same reflections.
        ws.tri.reduce(QKQ.data() + rank_ * (n_ + 1), std::size_t(m), std::size_t(n_));
        s.d = Eigen::Map<const Eigen::VectorXd>(ws.tri.diagonal().data(), m);
        s.sub = Eigen::Map<const Eigen::VectorXd>(ws.tri.sub_diagonal().data(), m - 1);
        s.y = qe_.tail(m);
        ws.tri.apply_transpose(s.y.data(), std::size_t(m), 1);
        s.c12 = QKQ.bottomLeftCorner(m, rank_);
        ws.tri.apply_transpose(s.c12.data(), std::size_t(m), std::size_t(rank_));
        s.c11 = QKQ.topLeftCorner(rank_, rank_);
        s.own.resize(m, Eigen::Index(own.size()));
        for (std::size_t k = 0; k < own.size(); ++k) {
            const Eigen::VectorXd unit = qr_.householderQ().transpose() * Eigen::VectorXd::Unit(n_, own[k]);
            Eigen::VectorXd row = unit.tail(m);
            ws.tri.apply_transpose(row.data(), std::size_t(m), 1);
            s.own.col(Eigen::Index(k)) = row;
        }
        for (Eigen::Index i = 0; i < m; ++i)
            s.top = std::max(s.top, std::abs(s.d[i]) + (i > 0 ? std::abs(s.sub[i - 1]) : 0.0) +
                                        (i + 1 < m ? std::abs(s.sub[i]) : 0.0));
        return s;
    }

    /// A pivot of T + lambda not above this share of T's largest row sum
    /// (`top`) is rounding: T + lambda is then taken as not positive
    /// definite (no solution, no score).
    static constexpr double kPivotFloor = 1e-13;

    /// Solves (T + lambda I) x = b for the spectrum's tridiagonal T (x in
    /// place of b); false where a pivot is not above rounding.
    static bool solve(const Spectrum& s, double lambda, Eigen::Ref<Eigen::MatrixXd> b) {
        const Eigen::Index m = s.d.size();
        std::vector<double> piv(static_cast<std::size_t>(m)), low(static_cast<std::size_t>(m), 0.0);
        for (Eigen::Index i = 0; i < m; ++i) {
            double p = s.d[i] + lambda;
            if (i > 0) {
                low[std::size_t(i)] = s.sub[i - 1] / piv[std::size_t(i - 1)];
                p -= low[std::size_t(i)] * s.sub[i - 1];
            }
            if (!(p > kPivotFloor * s.top)) return false;
            piv[std::size_t(i)] = p;
        }
        for (Eigen::Index i = 1; i < m; ++i) b.row(i) -= low[std::size_t(i)] * b.row(i - 1);
        for (Eigen::Index i = 0; i < m; ++i) b.row(i) /= piv[std::size_t(i)];
        for (Eigen::Index i = m - 1; i-- > 0;) b.row(i) -= low[std::size_t(i + 1)] * b.row(i + 1);
        return true;
    }

    /// Minus twice the restricted log-likelihood of the free part at
    /// smoothing lambda, the plate's scale profiled out:
    /// m ln(y' (T + lambda)^-1 y) + ln det(T + lambda); and that scale.
    static std::pair<double, double> score(const Spectrum& s, double lambda) {
        const double lambdas[1] = {lambda};
        std::pair<double, double> out[1];
        scores(s, lambdas, out);
        return out[0];
    }
    /// `score` at K smoothings at once: the same operations for each, their
    /// chains of pivots interleaved (each pivot waits on a division by the
    /// one before it).
    template <int K>
    static void scores(const Spectrum& s, const double (&lambda)[K], std::pair<double, double> (&out)[K]) {
        // One pass of the factorisation T + lambda = L D L': with z = L^-1 y,
        // y' (T + lambda)^-1 y = sum z_i^2 / D_i. The pivots' logarithms are
        // summed as logarithms of products of up to 16 pivots over `top`
        // (each between kPivotFloor and 1 + lambda / top, at most 1 + 10^4.125 in
        // the scan, so no product leaves a double's range).
        const Eigen::Index m = s.d.size();
        const double floor = kPivotFloor * s.top, inv_top = 1.0 / s.top;
        double logdet[K], q[K], inv_prev[K], z[K], product[K];
        bool failed[K];
        for (int k = 0; k < K; ++k) {
            logdet[k] = double(m) * std::log(s.top), q[k] = 0.0, inv_prev[k] = 0.0, z[k] = 0.0, product[k] = 1.0;
            failed[k] = false;
        }
        for (Eigen::Index i = 0; i < m; ++i) {
            const double d = s.d[i], y0 = s.y[i], sub = i > 0 ? s.sub[i - 1] : 0.0;
            bool all_failed = true;
            for (int k = 0; k < K; ++k) {
                double p = d + lambda[k], y = y0;
                if (i > 0) {
                    const double low = sub * inv_prev[k];
                    p -= low * sub;
                    y -= low * z[k];
                }
                // A pivot not above rounding: T + lambda not positive
                // definite. The lane's later values are not used.
                failed[k] = failed[k] || !(p > floor);
                all_failed = all_failed && failed[k];
                inv_prev[k] = 1.0 / p;
                z[k] = y;
                q[k] += z[k] * z[k] * inv_prev[k];
                product[k] *= p * inv_top;
                if ((i & 15) == 15) logdet[k] += std::log(product[k]), product[k] = 1.0;
            }
            if (all_failed) break;
        }
        for (int k = 0; k < K; ++k) {
            if (failed[k]) {
                out[k] = {HUGE_VAL, 0.0};
                continue;
            }
            logdet[k] += std::log(product[k]);
            out[k] = q[k] > 0.0 ? std::pair{double(m) * std::log(q[k]) + logdet[k], q[k] / double(m)}
                                : std::pair{-HUGE_VAL, 0.0};
        }
    }

    /// The drift at smoothing lambda (a, b, c about the points' centre,
    /// world units) and the variance of its slope (mean of the two).
    void drift(const Spectrum& s, double lambda, double rho, WeightChoice& out) const {
        const Eigen::Index m = s.d.size(), r = rank_;
        Eigen::MatrixXd rhs(m, 1 + r);
        rhs.col(0) = s.y;
        rhs.rightCols(r) = s.c12;
        if (!solve(s, lambda, rhs)) return;
        // Coefficients of the drift's columns: R^-1 (Q1' e - C12 a2).
        const Eigen::MatrixXd R = qr_.matrixR().topLeftCorner(r, r).triangularView<Eigen::Upper>();
        const Eigen::VectorXd b = R.triangularView<Eigen::Upper>().solve(
            Eigen::VectorXd(qe_.head(r) - s.c12.transpose() * rhs.col(0)));
        // Their covariance over the scale: R^-1 (C11 + lambda - C12 (T + lambda)^-1 C21) R^-T.
        Eigen::MatrixXd S = s.c11 - s.c12.transpose() * rhs.rightCols(r);
        S.diagonal().array() += lambda;
        const Eigen::MatrixXd Rinv = R.triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(r, r));
        const Eigen::MatrixXd cov = Rinv * S * Rinv.transpose();
        Eigen::VectorXd coef = Eigen::VectorXd::Zero(3);
        Eigen::MatrixXd full = Eigen::MatrixXd::Zero(3, 3);
        const auto& perm = qr_.colsPermutation().indices();
        for (Eigen::Index i = 0; i < r; ++i) {
            coef[perm[i]] = b[i];
            for (Eigen::Index j = 0; j < r; ++j) full(perm[i], perm[j]) = cov(i, j);
        }
        if (r == 2) {
            // Points on one line: the drifts that fit them alike differ by
            // a plane that is zero along the line (n, the columns' null
            // vector), and the one of least slope in the lattice's nodes is
            // taken (no slope across the line there, as the picks' own
            // plane), whichever column the pivoting left out.
            Eigen::Vector3d z;
            z.head(2) = -R.triangularView<Eigen::Upper>().solve(Eigen::Vector2d(qr_.matrixQR().block(0, 2, 2, 1)));
            z[2] = 1.0;
            Eigen::Vector3d n;
            for (Eigen::Index i = 0; i < 3; ++i) n[perm[i]] = z[i];
            const double hx2 = cell_[0] * cell_[0], hy2 = cell_[1] * cell_[1];
            const double across = n[1] * n[1] * hx2 + n[2] * n[2] * hy2;
            if (across > 0.0) {
                Eigen::Matrix3d A = Eigen::Matrix3d::Identity();
                A.col(1) -= n * (n[1] * hx2 / across);
                A.col(2) -= n * (n[2] * hy2 / across);
                coef = A * coef;
                full = A * full * A.transpose();
            }
        }
        out.cx = cx_, out.cy = cy_;
        out.a = coef[0];
        out.b = coef[1] / span_, out.c = coef[2] / span_;
        out.slope_variance = std::max(0.0, rho * 0.5 * (full(1, 1) + full(2, 2))) / (span_ * span_);
        out.slope_covariance = {rho * full(1, 1) / (span_ * span_), rho * full(1, 2) / (span_ * span_),
                                rho * full(2, 2) / (span_ * span_)};
    }

    /// Each point's deletion residual under a model (the kernel, smoothing
    /// `lambda`, the plate's scale `rho`): its weighed value less what the
    /// other points predict of it, that residual's variance under the model,
    /// and the residual over its standard error at the scale the other
    /// points give. The points of `together` (two or more) are deleted
    /// together: each one's residual is its value less what the points
    /// outside them predict, its variance and scale those points' (several
    /// nulls judged each with the others present would inflate the scale
    /// they are judged by, and hide one another). Empty where the model's
    /// matrix is not positive definite.
    struct Deletion {
        Eigen::VectorXd residual, variance, z;
    };
    Deletion deletion(const Eigen::MatrixXd& kernel, double lambda, double rho,
                      std::span<const Eigen::Index> together = {}) const {
        Eigen::MatrixXd A = kernel;
        to_drift_basis(A);
        const Eigen::Index m = free();
        Eigen::MatrixXd M = A.bottomRightCorner(m, m);
        M.diagonal().array() += lambda;
        const Eigen::LLT<Eigen::MatrixXd> llt(M);
        if (llt.info() != Eigen::Success) return {};
        // P = Q2 M^-1 Q2', the values' precision on the part the drift
        // cannot take: point i's deletion residual is (P e)_i / P_ii, of
        // variance 1 / P_ii.
        Eigen::MatrixXd Qt = Eigen::MatrixXd::Identity(n_, n_);
        qr_.householderQ().transpose().applyThisOnTheLeft(Qt);
        const Eigen::MatrixXd W = llt.matrixL().solve(Qt.bottomRows(m));
        const Eigen::VectorXd p = W.colwise().squaredNorm().transpose();
        const Eigen::VectorXd pe = W.transpose() * (W * e_);
        // Each point's residual over its standard error at the scale the
        // other points give (the scale profiled from all of them less the
        // point's own share, e' P e less (P e)_i^2 / P_ii, over one degree
        // of freedom fewer): a blunder's own residual would inflate the
        // scale it is judged by.
        const double quad = e_.dot(pe);
        Deletion out;
        out.residual = pe.cwiseQuotient(p);
        out.variance = p.cwiseInverse() * rho;
        out.z.resize(n_);
        for (Eigen::Index i = 0; i < n_; ++i) {
            const double others = (quad - pe[i] * pe[i] / p[i]) / double(m - 1);
            out.z[i] = others > 0.0 ? pe[i] / std::sqrt(others * p[i]) : HUGE_VAL;
        }
        // Deleted together: with S the set, the residuals are P_SS^-1 (P e)_S
        // of covariance P_SS^-1 rho, the other points' share of e' P e what
        // is left of it, over as many degrees of freedom fewer.
        const auto s = Eigen::Index(together.size());
        if (s >= 2 && s < m) {
            Eigen::MatrixXd pss(s, s);
            Eigen::VectorXd ps(s);
            for (Eigen::Index a = 0; a < s; ++a) {
                ps[a] = pe[together[std::size_t(a)]];
                for (Eigen::Index b = 0; b < s; ++b)
                    pss(a, b) = W.col(together[std::size_t(a)]).dot(W.col(together[std::size_t(b)]));
            }
            const Eigen::LLT<Eigen::MatrixXd> block(pss);
            if (block.info() != Eigen::Success) return {};
            const Eigen::VectorXd r = block.solve(ps);
            const Eigen::VectorXd v = block.solve(Eigen::MatrixXd::Identity(s, s)).diagonal();
            const double others = (quad - ps.dot(r)) / double(m - s);
            for (Eigen::Index a = 0; a < s; ++a) {
                const Eigen::Index i = together[std::size_t(a)];
                out.residual[i] = r[a];
                out.variance[i] = v[a] * rho;
                out.z[i] = others > 0.0 ? r[a] / std::sqrt(others * v[a]) : HUGE_VAL;
            }
        }
        return out;
    }
private:
    /// Q' K Q in place, Q the drift's reflections: the drift's part first,
    /// the free part in the bottom-right corner.
    void to_drift_basis(Eigen::MatrixXd& k) const {
        const auto Q = qr_.householderQ();
        Q.transpose().applyThisOnTheLeft(k);
        Q.applyThisOnTheRight(k);
    }
    /// Column i of the weighed kernel of length l from the diagonal down,
    /// where the distances lie in a row.
    void lower_column(double l, Eigen::Index i, Eigen::MatrixXd& K) const {
        const double scale = -l * l / (2.0 * kPi), log_2l = std::log(2.0 * l);
        double* col = &K(i, i);
        plate_green_n(&dist_(i, i), &log_dist_(i, i), std::size_t(n_ - i), l, log_2l, col);
        for (Eigen::Index j = i; j < n_; ++j) K(j, i) = scale * K(j, i) * sw_[i] * sw_[j];
    }

    struct Kernel {
        double length;
        Eigen::MatrixXd K;
        bool filled;
    };
    mutable std::vector<Kernel> kernels_;
    Eigen::MatrixXd dist_, log_dist_;
    Eigen::Index n_;
    double cx_ = 0, cy_ = 0, span_ = 0;
    Eigen::VectorXd sw_, e_, qe_, known_;
    bool scattered_ = false, planar_ = false;
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr_;
    Eigen::Index rank_ = 0;
    std::array<double, 2> cell_;
};

/// One model's fit at one length: its score (minus twice the restricted
/// log-likelihood; infinite where it has no solution), smoothing and scale.
struct Fit {
    double score = HUGE_VAL, lambda = 0.0, rho = 0.0;
};

/// The two models at one length: the points met exactly (lambda = 0), and
/// smoothed by the lambda of least score, found on a scan of eight steps a
/// decade then refined.
struct Fits {
    Fit exact, smooth;
};

Fits fits_of(const Problem::Spectrum& s) {
    Fits out;
    if (!(s.top > 0.0)) return out;
    const auto [exact, rho0] = Problem::score(s, 0.0);
    out.exact = {exact, 0.0, rho0};
    const double lo = std::log10(s.top) - 13.0, hi = std::log10(s.top) + 4.0;
    double best_t = lo, best = HUGE_VAL;
    std::vector<double> ts;
    for (double t = lo; t <= hi; t += 0.125) ts.push_back(t);
    // Four smoothings of the scan at a time (the last group filled out with
    // its last), taken in the scan's order.
    for (std::size_t i = 0; i < ts.size(); i += 4) {
        double lambdas[4];
        std::pair<double, double> v[4];
        for (std::size_t k = 0; k < 4; ++k) lambdas[k] = std::pow(10.0, ts[std::min(i + k, ts.size() - 1)]);
        Problem::scores(s, lambdas, v);
        for (std::size_t k = 0; k < 4 && i + k < ts.size(); ++k)
            if (v[k].first < best) best = v[k].first, best_t = ts[i + k];
    }
    const auto [a, b] = golden_sections([&](double t) { return Problem::score(s, std::pow(10.0, t)).first; },
                                        std::max(lo, best_t - 0.125), best_t + 0.125, 30);
    const double lambda = std::pow(10.0, 0.5 * (a + b));
    const auto sc = Problem::score(s, lambda);
    out.smooth = {sc.first, lambda, sc.second};
    return out;
}

/// The score of the points met exactly but for one, whose own noise is the
/// one of greatest likelihood (the spectrum holding that point's unit row
/// q): with T the free part and d that noise over the plate's scale, T + d
/// q q' has y'(T + d q q')^-1 y = a - t b^2 and det = det T / (1 - t c),
/// where a = y'T^-1 y, b = q'T^-1 y, c = q'T^-1 q and t = d / (1 + d c),
/// so the score m ln(a - t b^2) - ln(1 - t c) + ln det T is least at t =
/// (m b^2 - c a) / ((m - 1) c b^2), or at no noise where that is not
/// positive; and that noise d = t / (1 - t c). `exact` is the exact
/// model's score at that length (its `Fits`). Infinite where T has no
/// solution.
struct OwnNoise {
    double score = HUGE_VAL, d = 0.0;
};
OwnNoise own_noise(const Problem::Spectrum& s, double exact, Eigen::Index point = 0) {
    const Eigen::Index m = s.d.size();
    if (m < 2 || s.own.rows() != m || point >= s.own.cols() || !std::isfinite(exact)) return {};
    const auto q = s.own.col(point);
    Eigen::MatrixXd rhs(m, 2);
    rhs.col(0) = s.y, rhs.col(1) = q;
    if (!Problem::solve(s, 0.0, rhs)) return {};
    const double a = s.y.dot(rhs.col(0)), b = q.dot(rhs.col(0)), c = q.dot(rhs.col(1));
    if (!(a > 0.0) || !(c > 0.0) || !(b != 0.0)) return {exact, 0.0};
    const double t = (double(m) * b * b - c * a) / (double(m - 1) * c * b * b);
    if (!(t > 0.0)) return {exact, 0.0};
    return {exact + double(m) * std::log1p(-t * b * b / a) - std::log1p(-t * c), t / (1.0 - t * c)};
}

/// The score of the points met exactly but for a set of them that share
/// one noise of their own, the one of greatest likelihood (the spectrum
/// holding their unit rows Q, a column each): with T the free part and d
/// that noise over the plate's scale, T + d Q Q' has y'(T + d Q Q')^-1 y =
/// a - b'(I / d + C)^-1 b and det = det T det(I + d C), where a = y'T^-1 y,
/// b = Q'T^-1 y and C = Q'T^-1 Q; on C's eigenvectors (values c_i, b's
/// parts e_i) the score less the exact model's is m ln(1 - sum e_i^2 /
/// (1 / d + c_i) / a) + sum ln(1 + d c_i), taken least over d (in ln d,
/// scanned over the span C's values set, then by golden sections). With one
/// point it is `own_noise`. `exact` as there; infinite where T has no
/// solution.
double shared_noise(const Problem::Spectrum& s, double exact) {
    const Eigen::Index m = s.d.size(), k = s.own.cols();
    if (m < 2 || k < 1 || s.own.rows() != m || !std::isfinite(exact)) return HUGE_VAL;
    Eigen::MatrixXd rhs(m, k + 1);
    rhs.col(0) = s.y, rhs.rightCols(k) = s.own;
    if (!Problem::solve(s, 0.0, rhs)) return HUGE_VAL;
    const double a = s.y.dot(rhs.col(0));
    if (!(a > 0.0)) return exact;
    const Eigen::VectorXd b = s.own.transpose() * rhs.col(0);
    const Eigen::MatrixXd C = s.own.transpose() * rhs.rightCols(k);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(0.5 * (C + C.transpose()));
    if (eig.info() != Eigen::Success) return exact;
    const Eigen::VectorXd c = eig.eigenvalues().cwiseMax(0.0), e = eig.eigenvectors().transpose() * b;
    const double top = c.maxCoeff();
    if (!(top > 0.0)) return exact;
    const auto score = [&](double log_d) {
        const double d = std::exp(log_d);
        double fit = 0.0, det = 0.0;
        for (Eigen::Index i = 0; i < k; ++i) fit += e[i] * e[i] * d / (1.0 + d * c[i]), det += std::log1p(d * c[i]);
        const double left = 1.0 - fit / a;
        return left > 0.0 ? double(m) * std::log(left) + det : HUGE_VAL;
    };
    // From a noise far below the least the set can show to far above the
    // most it needs: 1 / d from 1e6 times C's largest value down to 1e-6
    // times its least above the rounding.
    const double low = std::max(c.minCoeff(), top * 1e-12);
    const double lo = std::log(1e-6 / top), hi = std::log(1e6 / low);
    constexpr int kScan = 64;
    double best = 0.0, best_t = lo;  // d = 0: the exact model itself
    for (int i = 0; i <= kScan; ++i) {
        const double t = lo + (hi - lo) * double(i) / kScan, v = score(t);
        if (v < best) best = v, best_t = t;
    }
    if (!(best < 0.0)) return exact;
    const double step = (hi - lo) / kScan;
    const auto [x0, x1] = golden_sections(score, best_t - step, best_t + step, 60);
    return exact + std::min(best, score(0.5 * (x0 + x1)));
}

}  // namespace

/// Meeting the points exactly is given up only where their likelihood
/// rejects it at 95 %: no smoothing lies on the edge of the weights, where
/// twice the log-likelihood ratio is half chi-square of no degree of
/// freedom and half of one, whose 95 % quantile is this (chi-square of one
/// degree of freedom's 90 % quantile).
constexpr double kExactTest = 2.705543454095404;

/// The smoothed model's parameters: the plate's scale, the tension's length
/// and the noise's weight. On as many free values or fewer no degree of
/// freedom is left beyond them to judge it by: such points are met exactly
/// (the exact model has one parameter fewer).
constexpr Eigen::Index kSmoothedParameters = 3;

bool judges(std::size_t points, Spread::Kind spread) {
    const std::size_t drift = spread == Spread::Area ? 3 : spread == Spread::Line ? 2 : 1;
    return points > drift + std::size_t(kSmoothedParameters);
}

namespace {

/// One length tried: its spectrum (a few vectors, from which the drift of
/// the length chosen is taken) and the two models' fits.
struct Trial {
    double log_l;
    Problem::Spectrum spectrum;
    Fits fits;
};

/// Lengths tried at once (their logarithms), their kernels kept and filled
/// first on all the team's threads (`Problem::keep`), then each length by
/// one thread in a workspace the calling thread makes (kept in `spaces`):
/// the trials do not depend on how they are shared. Each spectrum holds
/// the unit rows of the points `own`.
std::vector<Trial> try_lengths(parallel::Team& team, const Problem& problem, double rho,
                               const std::vector<double>& log_ls, std::vector<Problem::Workspace>& spaces,
                               std::span<const Eigen::Index> own = {}) {
    std::vector<double> lengths(log_ls.size());
    std::transform(log_ls.begin(), log_ls.end(), lengths.begin(), [](double v) { return std::exp(v); });
    const std::vector<const Eigen::MatrixXd*> kernels = problem.keep(lengths, team);
    while (spaces.size() < team.shares(log_ls.size())) spaces.push_back(problem.workspace());
    std::vector<Trial> out(log_ls.size());
    std::atomic<bool> short_of_memory{false};
    team.for_each_share(log_ls.size(), [&](std::size_t share, std::size_t lo, std::size_t hi) {
        try {
            for (std::size_t k = lo; k < hi; ++k) {
                out[k] = {log_ls[k], problem.spectrum(*kernels[k], rho, spaces[share], own), {}};
                out[k].fits = fits_of(out[k].spectrum);
            }
        } catch (const std::bad_alloc&) {
            short_of_memory = true;
        }
    });
    if (short_of_memory) throw std::bad_alloc();
    return out;
}

/// The shortest tension's length searched, half the gap: a shorter one acts
/// between no two points. Points too few for a model take it too: it is the
/// length a model takes where its likelihood rejects none.
double shortest_length(double gap) { return 0.5 * gap; }

/// The tension's lengths searched, by octaves (their logarithms): from the
/// shortest to 16 times the points' extent (a longer one no longer acts over
/// them).
std::vector<double> octaves_of(const Problem& problem, double gap) {
    const double lo_l = std::log(shortest_length(gap)), hi_l = std::max(lo_l, std::log(16.0 * problem.span()));
    std::vector<double> octaves;
    for (double log_l = lo_l; log_l <= hi_l + 1e-9; log_l += std::log(2.0)) octaves.push_back(log_l);
    return octaves;
}

/// The slope's uncertainty taken as under the largest scale the points do
/// not reject: a scale read from a few points' departures may fall far
/// below the plate's own.
void widen_to_largest_scale(const Problem& problem, WeightChoice& choice) {
    const double r = largest_noise_ratio(double(problem.free()));
    choice.slope_variance *= r;
    for (double& v : choice.slope_covariance) v *= r;
}

/// The choice for points whose own scatter weighs against a plate of scale
/// `rho` (none where rho is 0).
WeightChoice choose_at(parallel::Team& team, const Problem& problem, double gap, double rho) {
    WeightChoice choice;
    choice.modelled = true;
    std::vector<Problem::Workspace> spaces;
    const auto try_at_once = [&](const std::vector<double>& log_ls) {
        return try_lengths(team, problem, rho, log_ls, spaces);
    };
    // Points that are their drift to rounding: read as noise, their
    // rounding would take the scale of the plate, and every group the
    // choice does not read (a step, a bump) would weigh next to nothing
    // against it. They are met exactly at the shortest length, as points
    // too few for a model, and the scale is the rounding's: a group whose
    // own picks disagree by more (a blunder, a step within a cell) weighs
    // next to nothing in the solve, one that agrees is met.
    if (problem.planar()) {
        const Trial t = try_at_once({std::log(shortest_length(gap))}).front();
        choice.length = shortest_length(gap);
        choice.scale = t.fits.exact.rho;
        // The drift as the exact model gives it, its slope as uncertain as
        // the rounding leaves it (a plane's own rounding is not carried).
        problem.drift(t.spectrum, 0.0, t.fits.exact.rho, choice);
        widen_to_largest_scale(problem, choice);
        return choice;
    }
    // The octaves, shared among the threads.
    const std::vector<Trial> trials = try_at_once(octaves_of(problem, gap));
    using Model = Fit Fits::*;
    const auto least = [&](Model model) {
        std::size_t k = 0;
        for (std::size_t i = 1; i < trials.size(); ++i)
            if ((trials[i].fits.*model).score < (trials[k].fits.*model).score) k = i;
        return k;
    };
    const std::size_t k_exact = least(&Fits::exact), k_smooth = least(&Fits::smooth);
    // Points that would be met exactly only with the shortest length they
    // can tell apart vary, at the spacing they are sampled, as unrelated
    // values do: smoothed. Both that and the likelihood's test judge the
    // smoothed model, which needs a free value beyond its parameters.
    const bool judged = problem.free() > kSmoothedParameters;
    const bool met = std::isfinite(trials[k_exact].fits.exact.score) &&
                     (!judged || (k_exact > 0 && !(trials[k_smooth].fits.smooth.score <
                                                   trials[k_exact].fits.exact.score - kExactTest)));
    const Model model = met ? &Fits::exact : &Fits::smooth;
    const auto score = [&](const Trial& t) { return (t.fits.*model).score; };
    // Where the picks leave the length uncertain, the tensest length they
    // do not reject: the lower end of its 95 % likelihood interval (a score
    // within the chi-square quantile of one degree of freedom of the best),
    // bracketed to an eighth of an octave and taken where the score crosses
    // the bound, linearly in ln l: a length on the bracket's steps would
    // jump by a step where the picks move the crossing a little.
    const double bound = score(trials[met ? k_exact : k_smooth]) + kChiSquare95;
    std::size_t first = 0;
    while (score(trials[first]) > bound) ++first;
    Trial chosen = trials[first];
    // Where threads are free, the bisection's next levels are tried at once
    // (every midpoint it can reach in them, computed as the bisection itself
    // computes them) and the bisection walks down what they gave: the same
    // lengths, tried the same way, whatever the number of threads.
    if (first > 0) {
        double a = trials[first - 1].log_l, b = chosen.log_l, above = score(trials[first - 1]);
        for (int left = 3; left > 0;) {
            int depth = 1;
            while (depth < left && (std::size_t{1} << (depth + 1)) - 1 <= team.size()) ++depth;
            // The midpoints of those levels as a tree: node k's bracket
            // halves into node 2k (its lower half) and 2k + 1 (its upper).
            const std::size_t nodes = (std::size_t{1} << depth) - 1;
            std::vector<double> lo(nodes + 1), hi(nodes + 1), mid(nodes + 1);
            lo[1] = a, hi[1] = b;
            for (std::size_t k = 1; k <= nodes; ++k) {
                mid[k] = 0.5 * (lo[k] + hi[k]);
                if (2 * k + 1 <= nodes) lo[2 * k] = lo[k], hi[2 * k] = lo[2 * k + 1] = mid[k], hi[2 * k + 1] = hi[k];
            }
            const std::vector<Trial> tried = try_at_once(std::vector<double>(mid.begin() + 1, mid.end()));
            for (std::size_t k = 1; k <= nodes;) {
                const Trial& t = tried[k - 1];
                if (score(t) > bound)
                    a = t.log_l, above = score(t), k = 2 * k + 1;
                else
                    b = t.log_l, chosen = t, k = 2 * k;
            }
            left -= depth;
        }
        const double within = score(chosen);
        if (std::isfinite(above))
            chosen = try_at_once({a + (above - bound) / (above - within) * (b - a)}).front();
    }
    const Fit& fit = chosen.fits.*model;
    choice.length = std::exp(chosen.log_l);
    choice.exact = met || !(fit.lambda > 0.0);
    choice.mu = choice.exact ? 0.0 : 1.0 / fit.lambda;
    choice.scale = fit.rho;
    problem.drift(chosen.spectrum, fit.lambda, fit.rho, choice);
    // The slope is as uncertain as at any length the picks do not reject:
    // a longer tension correlates the picks' departures over more of the
    // map and leaves the slope less determined, and a length the picks
    // leave open must not make the slope look surer than they can tell.
    for (const Trial& t : trials) {
        if (!(score(t) <= bound)) continue;
        WeightChoice at;
        problem.drift(t.spectrum, (t.fits.*model).lambda, (t.fits.*model).rho, at);
        if (at.slope_variance > choice.slope_variance)
            choice.slope_variance = at.slope_variance, choice.slope_covariance = at.slope_covariance;
    }
    // And as uncertain as under the largest scale the points do not reject.
    widen_to_largest_scale(problem, choice);
    return choice;
}

/// The points of least and greatest `of` among all (by their index; the
/// first of each where several share it), and the next least and next
/// greatest: the spread of all the others is the spread of all unless a
/// point sets it.
struct Extremes {
    std::uint32_t lo = 0, hi = 0;
    double least = 0, greatest = 0, next_least = 0, next_greatest = 0;
    static Extremes of(std::span<const ChoicePoint> pts, double ChoicePoint::*member) {
        Extremes e;
        if (pts.empty()) return e;
        for (std::size_t k = 1; k < pts.size(); ++k) {
            if (pts[k].*member < pts[e.lo].*member) e.lo = std::uint32_t(k);
            if (pts[k].*member > pts[e.hi].*member) e.hi = std::uint32_t(k);
        }
        e.least = pts[e.lo].*member, e.greatest = pts[e.hi].*member;
        e.next_least = HUGE_VAL, e.next_greatest = -HUGE_VAL;
        for (std::size_t k = 0; k < pts.size(); ++k) {
            if (k != e.lo) e.next_least = std::min(e.next_least, pts[k].*member);
            if (k != e.hi) e.next_greatest = std::max(e.next_greatest, pts[k].*member);
        }
        return e;
    }
    /// The spread of all the points but point `k`.
    double without(std::uint32_t k) const {
        return (k == hi ? next_greatest : greatest) - (k == lo ? next_least : least);
    }
};

}  // namespace

struct WeightChooser::State {
    /// The points the choice is made on, by their index among all.
    std::vector<std::uint32_t> chosen;
    double gap;
    parallel::Team& team;
    std::optional<Problem> problem;
    /// Those points, and the lattice's cell, for a choice made again
    /// without some of them.
    std::vector<ChoicePoint> pts;
    std::array<double, 2> cell{};
    /// The points the first round found blunders, by their index among all.
    std::vector<Blunder> blunders;
    /// How all the points spread (the one-line rule's answer for them).
    Spread::Kind spread;
    /// Those of `pts` whose levels lie beyond all the other points' (all,
    /// not only those the choice reads) by more than their whole spread,
    /// if some do (`far_off`).
    std::vector<Eigen::Index> far_off;
    /// All the points' values' extremes: the spread of the others of any
    /// but those far off the rest.
    Extremes values;
    /// The spread of the levels of the points not far off the rest: the
    /// others' spread of each of those that are, where two or more are (as
    /// picked: their departures from the picks' plane are from a plane the
    /// values far off the rest tilt).
    double rest_spread = 0.0;
    /// How many points there are in all, and the two of least and greatest
    /// level, which the choice reads for their values among all of them.
    std::size_t all = 0;
    std::uint32_t least = 0, greatest = 0;
    /// Where the choice reads a sample, each of those two, by its place in
    /// `pts`, with the point nearest it among all where the sample lacks
    /// it: a place read for its own value comes without the neighbour each
    /// sampled place comes with, and is judged with it (`drop_blunders`).
    std::vector<std::pair<Eigen::Index, ChoicePoint>> nearest{};
};

namespace {

/// The choice's problem on these points, or none where they leave the plate
/// no free part or span no extent (too few for a model: every point met).
std::optional<Problem> model_of(const std::vector<ChoicePoint>& pts, std::array<double, 2> cell,
                                Spread::Kind spread) {
    std::optional<Problem> out;
    if (pts.size() <= 3) return out;
    out.emplace(pts, cell, spread);
    if (out->free() < 2 || !(out->span() > 0.0)) out.reset();
    return out;
}

/// The points the choice reads: `spread`'s, the two of least and greatest
/// level, and those far off the rest, where they are not among them. A
/// value far off the rest (a null left among the picks) is the one the
/// blunders' test is for; a sample along the curve would read it on some
/// layouts and not on others, and one not read is met where it lies. A set
/// of them is read whole: a member is told from the raised side of a step
/// by the others of the set around it.
std::vector<std::uint32_t> choice_points(std::span<const ChoicePoint> all, const Extremes& levels,
                                         std::span<const std::uint32_t> far, double rounding, parallel::Team& team) {
    std::vector<std::uint32_t> out = spread(all, kChoicePoints, rounding, team);
    if (out.size() == all.size()) return out;
    const auto add = [&](std::uint32_t k) {
        if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    };
    add(levels.lo), add(levels.hi);
    for (const std::uint32_t k : far) add(k);
    return out;
}

/// The point of `all` nearest point `k` other than itself (the first of
/// those equally near).
std::uint32_t nearest_other(std::span<const ChoicePoint> all, std::uint32_t k) {
    std::uint32_t best = k == 0 ? 1 : 0;
    double least = HUGE_VAL;
    for (std::size_t q = 0; q < all.size(); ++q) {
        if (q == k) continue;
        const double dx = all[q].x - all[k].x, dy = all[q].y - all[k].y, d = dx * dx + dy * dy;
        if (d < least) least = d, best = std::uint32_t(q);
    }
    return best;
}

}  // namespace

WeightChooser::WeightChooser(std::span<const ChoicePoint> all, double gap, parallel::Team& team,
                             std::array<double, 2> cell, std::optional<Spread::Kind> told, double rounding) {
    const Extremes levels = Extremes::of(all, &ChoicePoint::level);
    // Far off all the rest, not only the rest the choice reads: a value
    // beyond the sample's others alone may be one of many at its level (the
    // raised side of a step), and the choice reads it as the one extreme.
    // Sets no larger than the choice's sample are sought: a larger one is
    // as much of the picks as the rest.
    const FarOff found = far_off(all, kChoicePoints);
    const std::vector<std::uint32_t>& set = found.set;
    // Of them, only those alone among the rest can be blunders: a set whose
    // members lie together is as much a feature of the horizon as the rest.
    // One beyond all the others by more than their spread by itself, those
    // of its set too, is judged wherever it lies.
    std::vector<std::uint32_t> far = set.size() > 1 ? alone(all, set, team) : set;
    if (found.extreme && std::find(far.begin(), far.end(), set.front()) == far.end())
        far.insert(far.begin(), set.front());
    s_.reset(new State{choice_points(all, levels, far, rounding, team), gap, team, std::nullopt, {}, cell, {},
                       Spread::Area, {}, Extremes::of(all, &ChoicePoint::value)});
    s_->all = all.size(), s_->least = levels.lo, s_->greatest = levels.hi;
    if (far.size() > 1) {
        std::vector<bool> member(all.size(), false);
        for (const std::uint32_t k : set) member[k] = true;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (std::size_t k = 0; k < all.size(); ++k)
            if (!member[k]) lo = std::min(lo, all[k].level), hi = std::max(hi, all[k].level);
        s_->rest_spread = hi - lo;
    }
    if (s_->chosen.size() <= 3 || !(gap > 0.0)) return;  // no scale: every point met
    if (told) {
        s_->spread = *told;
    } else {
        std::vector<std::array<double, 2>> at;
        at.reserve(all.size());
        for (const ChoicePoint& p : all) at.push_back({p.x, p.y});
        s_->spread = spread_of(at, rounding).kind;
    }
    std::vector<ChoicePoint>& pts = s_->pts;
    pts.reserve(s_->chosen.size());
    for (const std::uint32_t k : s_->chosen) pts.push_back(all[k]);
    s_->problem = model_of(pts, cell, s_->spread);
    const auto place = [&](std::uint32_t k) {
        return Eigen::Index(std::find(s_->chosen.begin(), s_->chosen.end(), k) - s_->chosen.begin());
    };
    for (const std::uint32_t k : far) s_->far_off.push_back(place(k));
    if (all.size() <= kChoicePoints) return;
    for (const std::uint32_t k : {levels.lo, levels.hi}) {
        if (std::find(far.begin(), far.end(), k) != far.end()) continue;  // judged with its set
        const std::uint32_t q = nearest_other(all, k);
        if (std::find(s_->chosen.begin(), s_->chosen.end(), q) == s_->chosen.end())
            s_->nearest.emplace_back(place(k), all[q]);
    }
}

WeightChooser::~WeightChooser() = default;

namespace {

/// The bound a point's deletion residual, over its standard error at the
/// scale the other points give, passes with probability 5 % / n under the
/// model: beyond it, one of n points is no sample of the model at 95 % for
/// all of them together. That ratio is Student's t of `dof` degrees of
/// freedom, the free values the scale is read from with the point's own
/// left out: among few points the scale is itself uncertain, and beyond the
/// normal's bound, as if it were known, ordinary residuals lie far more
/// often (of 300 layouts of 6 to 30 values without a relation, 24 had one
/// told a blunder at the normal's bound, 9 at t's; for 7 values over an
/// area the normal's is 2.7, t's 6.6). Without a degree of freedom nothing
/// is beyond it.
double blunder_bound(std::size_t n, double dof) {
    if (!(dof >= 1.0)) return HUGE_VAL;
    const boost::math::students_t_distribution<double> t(dof);
    return boost::math::quantile(boost::math::complement(t, 0.025 / double(n)));
}

/// The normal's bound at the same level, `Phi^-1(1 - 0.025 / n)`: its
/// square bounds twice the log-likelihood gained by one parameter more
/// (chi-square of one degree of freedom) at 95 % for n points together.
double normal_bound(std::size_t n) {
    const double share = 0.05 / double(n);
    double lo = 0.0, hi = 1.0;
    while (std::erfc(hi / std::sqrt(2.0)) > share) lo = hi, hi *= 2.0;
    for (int k = 0; k < 64; ++k) {
        const double mid = 0.5 * (lo + hi);
        (std::erfc(mid / std::sqrt(2.0)) > share ? lo : hi) = mid;
    }
    return hi;
}

}  // namespace

/// The choice made again without the blunders among the points: a point
/// whose deletion residual under `choice`'s model, over its standard error
/// at the scale the other points give, lies beyond the bound all points
/// pass together at 95 % (Student's t), and off what the others predict of
/// it by more than all their departures from the plane differ (beyond the
/// bound alone lie as often a horizon's own short features), or, where none
/// is, the farthest beyond the normal's bound where noise of its own makes
/// the points likelier than one noise of all of them, none of the others
/// lying beyond that bound under that model, and the others, chosen again
/// without it, are met exactly. Each weighs in the solve with noise of its
/// own, its residual's excess over its variance under the model
/// (`blunders`). `choice` and the points are left where none is found.
void WeightChooser::drop_blunders(WeightChoice& choice, std::span<const Eigen::Index> off) {
    const double length = choice.length;
    const Eigen::MatrixXd& kernel = *s_->problem->keep(std::span<const double>(&length, 1), s_->team).front();
    const double lambda = choice.exact ? 0.0 : 1.0 / choice.mu;
    Problem::Deletion del = s_->problem->deletion(kernel, lambda, choice.scale, s_->far_off);
    // No residual to judge where the model's matrix is not positive
    // definite at the length chosen (rounding, on points along a line close
    // beside one another): nothing is found, and the choice stands.
    if (del.z.size() == 0) return;
    // Each ratio's degrees of freedom: the free values less the point's own,
    // or less its set's where a set is deleted together.
    const auto free = double(s_->problem->free()), together = double(s_->far_off.size());
    std::vector<double> dof(std::size_t(del.z.size()), free - 1.0);
    if (together >= 2.0 && together < free)
        for (const Eigen::Index i : s_->far_off) dof[std::size_t(i)] = free - together;
    // The least and the greatest level, read among the sample for their own
    // values, are judged with the point nearest each beside the sample, as
    // every sampled place is judged with its neighbour: against the sample
    // alone a deletion residual is the model's prediction from points that
    // may lie across the map (a pick at a lattice's corner, the least level
    // of a steep plane, was told a blunder where its neighbour a cell away
    // predicts it to its noise). The choice itself stays the sample's.
    for (const auto& [i, neighbour] : s_->nearest) {
        if (del.z.size() == 0) break;
        std::vector<ChoicePoint> pts = s_->pts;
        pts.push_back(neighbour);
        const std::optional<Problem> with = model_of(pts, s_->cell, s_->spread);
        if (!with) continue;
        const Problem::Deletion judged =
            with->deletion(*with->keep(std::span<const double>(&length, 1), s_->team).front(), lambda, choice.scale);
        if (judged.z.size() == 0) continue;
        del.residual[i] = judged.residual[i], del.variance[i] = judged.variance[i], del.z[i] = judged.z[i];
        dof[std::size_t(i)] = double(with->free()) - 1.0;
    }
    std::vector<Blunder> found;
    std::vector<std::uint32_t> kept;
    std::vector<ChoicePoint> rest;
    const Eigen::Index n = del.z.size();
    // The spread of all the other points, those the choice does not read
    // too: a point beyond the sample's others alone may lie amid the rest.
    // Of a point far off the rest, the spread of the rest: the others of its
    // set would hide one another (several nulls).
    std::vector<bool> far(std::size_t(n), false);
    if (s_->far_off.size() > 1)
        for (const Eigen::Index i : s_->far_off) far[std::size_t(i)] = true;
    const auto others_spread = [&](Eigen::Index i) {
        return far[std::size_t(i)] ? s_->rest_spread : s_->values.without(s_->chosen[std::size_t(i)]);
    };
    std::vector<bool> blunder(std::size_t(n), false);
    bool any = false;
    Eigen::Index farthest = -1;  // beyond the bound, the farthest there
    // A residual's square beyond its variance: its noise in the solve. Of
    // values deleted together, at the scale the points outside them give,
    // as their z is (r^2 / z^2 the variance there): the choice's own scale is
    // the one their spikes set where the first round meets them, within
    // which some nulls lay and were never judged.
    const auto excess_of = [&](Eigen::Index i) {
        const double r2 = del.residual[i] * del.residual[i], z = del.z[i];
        if (far[std::size_t(i)] && std::isfinite(z) && z != 0.0) return r2 * (1.0 - 1.0 / (z * z));
        return r2 - del.variance[i];
    };
    // A point read for its value among all the points (the least or the
    // greatest level, a value far off the rest) is the most extreme of all
    // of them, not of the sample: it passes the bound all of them pass
    // together, as the most extreme of that many noisy values would.
    const std::size_t all = std::max(s_->all, s_->chosen.size());
    std::vector<bool> by_value(std::size_t(n), false);
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::uint32_t k = s_->chosen[std::size_t(i)];
        by_value[std::size_t(i)] = k == s_->least || k == s_->greatest;
    }
    for (const Eigen::Index i : s_->far_off) by_value[std::size_t(i)] = true;
    // The farthest is sought beyond the normal's bound: it is no more than
    // the candidate the likelihoods below judge, and its residual is read
    // under the one noise its own step inflates (one pick stepped across a
    // fault among 20 exact picks lay within t's bound and smoothed them all).
    const double normal = normal_bound(s_->chosen.size()), normal_of_all = normal_bound(all);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double excess = excess_of(i), z = std::abs(del.z[i]);
        if (!(excess > 0.0 && z > (by_value[std::size_t(i)] ? normal_of_all : normal))) continue;
        if (farthest < 0 || z > std::abs(del.z[farthest])) farthest = i;
        const double d = dof[std::size_t(i)];
        const double beyond = blunder_bound(by_value[std::size_t(i)] ? all : s_->chosen.size(), d);
        // The residual, weighed as the rows are, in the values' units.
        const double off = std::abs(del.residual[i]) / std::sqrt(s_->pts[std::size_t(i)].weight);
        if (z > beyond && off > others_spread(i)) blunder[std::size_t(i)] = any = true;
    }
    // Among points met exactly, a value the others' surface misses by more
    // than their spread may be the horizon's own short feature that they do
    // not foretell (a few picks of a wave, one at its trough): there the
    // blunder must be a value far off the rest, beyond all the others' by
    // more than their spread, and its own noise must make the points
    // likelier than all met exactly by more than the bound squared (the
    // likelihood ratio of that one parameter more). A null left among exact
    // picks does both by orders of magnitude; met, it would set every
    // pick's length, the short one a spike needs. Each of a set far off the
    // rest is judged with the others of the set met: the raised side of a
    // step, its members foretelling one another, is met; nulls apart are
    // each missed by the others and left.
    if (choice.exact) {
        std::vector<Eigen::Index> candidates;
        for (const Eigen::Index i : off)
            if (blunder[std::size_t(i)]) candidates.push_back(i);
        std::fill(blunder.begin(), blunder.end(), false);
        // Judged again without those found, until no more is: several nulls
        // met exactly each take a share of the misfit, and the likelihood
        // one of them gains alone is the smaller the more there are.
        std::optional<Problem> without;
        std::vector<bool> gone(std::size_t(n), false);
        // Of `set` (by index among all, at places `at` in `problem`, which
        // holds the points not `gone`), those the rest of `problem` misses
        // (below).
        const auto rest_misses = [&](const Problem& problem, const std::vector<Eigen::Index>& set,
                                     const std::vector<Eigen::Index>& at) {
            std::vector<Eigen::Index> out;
            std::vector<bool> in_set(std::size_t(n), false);
            for (const Eigen::Index i : set) in_set[std::size_t(i)] = true;
            std::vector<ChoicePoint> others;
            for (Eigen::Index i = 0; i < n; ++i)
                if (!gone[std::size_t(i)] && !in_set[std::size_t(i)]) others.push_back(s_->pts[std::size_t(i)]);
            const std::optional<Problem> rest = model_of(others, s_->cell, s_->spread);
            if (!rest) return out;
            // A rest too few to judge noise by meets every point at the
            // scale of its rounding: it tells nothing of how far off a pick is.
            if (!judges(others.size(), s_->spread)) return out;
            const WeightChoice own = choose_at(s_->team, *rest, s_->gap, 0.0);
            const double l = own.length;
            const Eigen::MatrixXd& kernel = *problem.keep(std::span<const double>(&l, 1), s_->team).front();
            const Problem::Deletion d = problem.deletion(kernel, own.exact ? 0.0 : 1.0 / own.mu, own.scale, at);
            if (d.z.size() == 0) return out;
            const double bound = blunder_bound(all, double(problem.free()) - double(set.size()));
            for (std::size_t c = 0; c < set.size(); ++c)
                if (std::abs(d.z[at[c]]) > bound) out.push_back(set[c]);
            return out;
        };
        for (bool later = false; !candidates.empty(); later = true) {
            // The points not yet found, and where the candidates lie among them.
            const Problem* problem = &*s_->problem;
            std::vector<Eigen::Index> at = candidates;
            if (later) {
                std::vector<ChoicePoint> remaining;
                std::vector<Eigen::Index> place(std::size_t(n), -1);
                for (Eigen::Index i = 0; i < n; ++i) {
                    if (gone[std::size_t(i)]) continue;
                    place[std::size_t(i)] = Eigen::Index(remaining.size());
                    remaining.push_back(s_->pts[std::size_t(i)]);
                }
                without = model_of(remaining, s_->cell, s_->spread);
                if (!without) break;
                problem = &*without;
                for (Eigen::Index& i : at) i = place[std::size_t(i)];
            }
            std::vector<Problem::Workspace> spaces;
            const std::vector<Trial> trials =
                try_lengths(s_->team, *problem, 0.0, octaves_of(*problem, s_->gap), spaces, at);
            double exact = HUGE_VAL;
            std::vector<double> own(candidates.size(), HUGE_VAL);
            for (const Trial& t : trials) {
                exact = std::min(exact, t.fits.exact.score);
                for (std::size_t c = 0; c < candidates.size(); ++c)
                    own[c] = std::min(own[c], own_noise(t.spectrum, t.fits.exact.score, Eigen::Index(c)).score);
            }
            std::vector<Eigen::Index> left;
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                const bool found = exact - own[c] > normal * normal;
                blunder[std::size_t(candidates[c])] = gone[std::size_t(candidates[c])] = found;
                if (!found) left.push_back(candidates[c]);
            }
            if (left.size() == candidates.size()) {
                // None alone: the set left may still hide its members, each
                // met at the short length and the scale the others' spikes
                // set (of 61 nulls among 300,000 exact picks, 43 were met
                // so). Given one noise of their own together, they are left
                // where it makes the points likelier by more than the bound
                // once for each of them (each pays what it would alone):
                // values far off the rest, each alone among it, that
                // together the exact model cannot hold (43 nulls gained
                // some 2,500 where 43 bounds come to 614).
                // That noise may only stand for a model the exact one
                // fits poorly (four of ten picks of a wave along a strip
                // three nodes wide gained 49 where four bounds come to 32);
                // so each is left only where the rest, chosen on its own,
                // leaves free values to judge noise by and misses it beyond
                // the bound all the points pass together, at the rest's own
                // length, weight and scale (the set deleted together): a
                // null's spike lies thousands of the rest's deviations off,
                // a pick of the horizon a few.
                if (candidates.size() > 1) {
                    double shared = HUGE_VAL;
                    for (const Trial& t : trials)
                        shared = std::min(shared, shared_noise(t.spectrum, t.fits.exact.score));
                    if (exact - shared > double(candidates.size()) * normal * normal)
                        for (const Eigen::Index c : rest_misses(*problem, candidates, at))
                            blunder[std::size_t(c)] = gone[std::size_t(c)] = true;
                }
                break;
            }
            candidates = std::move(left);
        }
    }
    // Within the others' spread, the farthest beyond the bound is a blunder
    // where the points are likelier met exactly with it alone given noise of
    // its own than all smoothed by one noise: both add one variance to the
    // exact model, and the noise the likelihood then finds is that point's,
    // not the points' (as one pick stepped across a fault makes it). That
    // model must hold of the others: under it none of them lies beyond the
    // bound (a horizon's own steps along a line put points on both sides
    // beyond it, where a stepped pick's neighbours come back within it),
    // and chosen again without it they are met exactly.
    bool alone = false;
    if (!any && farthest >= 0 && !choice.exact) {
        std::vector<Problem::Workspace> spaces;
        const std::vector<Trial> trials =
            try_lengths(s_->team, *s_->problem, 0.0, octaves_of(*s_->problem, s_->gap), spaces,
                        std::span<const Eigen::Index>(&farthest, 1));
        double common = HUGE_VAL;
        OwnNoise own;
        double own_length = 0.0;
        for (const Trial& t : trials) {
            common = std::min(common, t.fits.smooth.score);
            const OwnNoise o = own_noise(t.spectrum, t.fits.exact.score);
            if (o.score < own.score) own = o, own_length = std::exp(t.log_l);
        }
        // The point given noise of its own is the likeliest of the n the
        // picks could have made it: with one blunder as likely at any of
        // them, its model's likelihood is shared among the n, ln n in the
        // log-likelihood (2 ln n in the score) against the one noise of all.
        if (own.score + 2.0 * std::log(double(n)) < common) {
            Eigen::MatrixXd kernel_own =
                *s_->problem->keep(std::span<const double>(&own_length, 1), s_->team).front();
            kernel_own(farthest, farthest) += own.d;
            const Problem::Deletion under = s_->problem->deletion(kernel_own, 0.0, choice.scale);
            alone = under.z.size() == n;
            for (Eigen::Index i = 0; alone && i < n; ++i) alone = i == farthest || !(std::abs(under.z[i]) > normal);
            blunder[std::size_t(farthest)] = alone;
        }
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        if (blunder[std::size_t(i)]) {
            found.push_back({s_->chosen[std::size_t(i)], excess_of(i)});
        } else {
            kept.push_back(s_->chosen[std::size_t(i)]);
            rest.push_back(s_->pts[std::size_t(i)]);
        }
    }
    if (found.empty()) return;
    std::optional<Problem> problem = model_of(rest, s_->cell, s_->spread);
    if (!problem) return;
    WeightChoice without = choose_at(s_->team, *problem, s_->gap, 0.0);
    if (alone && !without.exact) return;
    choice = without;
    s_->problem = std::move(problem);
    s_->chosen = std::move(kept);
    s_->pts = std::move(rest);
    s_->blunders = std::move(found);
}

WeightChoice WeightChooser::first() {
    WeightChoice choice;
    choice.length = shortest_length(s_->gap);
    if (s_->problem) {
        choice = choose_at(s_->team, *s_->problem, s_->gap, 0.0);
        // A value far off the rest would be read as the noise of every
        // point, or met, its spike setting every pick's length: where the
        // points are smoothed, or one is far off the rest of points met
        // exactly (its own noise a third parameter beside the exact
        // model's two, judged as the smoothed model is, where a free value
        // is left beyond them), the choice is made again without such
        // blunders (docs/min_curvature.md, "Blunders").
        const std::span<const Eigen::Index> off = choice.exact && s_->problem->free() > kSmoothedParameters
                                                      ? std::span<const Eigen::Index>(s_->far_off)
                                                      : std::span<const Eigen::Index>();
        if (!choice.exact || !off.empty()) drop_blunders(choice, off);
    }
    choice.points = s_->chosen.size();
    return choice;
}

std::span<const Blunder> WeightChooser::blunders() const { return s_->blunders; }

WeightChoice WeightChooser::again(std::span<const double> scatter, const WeightChoice& first) {
    // Points that are their drift to rounding have nothing more to choose:
    // the solve weighs each group's scatter against the rounding's scale.
    if (!s_->problem || !(first.scale > 0.0) || s_->problem->planar()) return first;
    s_->problem->set_scatter(scatter, s_->chosen);
    if (!s_->problem->scattered()) return first;
    // The points' own scatter is noise of known variance, but known in the
    // values' units while the likelihood weighs noise against the plate's
    // scale, which the choice itself estimates: the choice is made again
    // with the scatter weighed against the scale the points give without
    // it. Made again with its own result, the scale could only shrink
    // where the scatter explains the values, towards a plate of no weight;
    // one round keeps the scatter's weight that of the values' own scale.
    // The solve weighs the scatter against that same scale.
    const double rho = first.scale;
    WeightChoice choice = choose_at(s_->team, *s_->problem, s_->gap, rho);
    choice.scale = rho;
    choice.points = s_->chosen.size();
    return choice;
}

double largest_noise_ratio(double dof) {
    if (!(dof > 0.0)) return HUGE_VAL;
    // dof (ln r + 1/r - 1) rises with r beyond 1: bisected in ln r, from
    // r = 1 up to a bound doubled until it lies beyond.
    const auto excess = [dof](double log_r) { return dof * (log_r + std::exp(-log_r) - 1.0) - kChiSquare95; };
    double lo = 0.0, hi = 1.0;
    while (excess(hi) < 0.0) lo = hi, hi *= 2.0;
    for (int k = 0; k < 64; ++k) {
        const double mid = 0.5 * (lo + hi);
        (excess(mid) < 0.0 ? lo : hi) = mid;
    }
    return std::exp(hi);
}

WeightChoice choose_weight(std::span<const ChoicePoint> all, double gap, parallel::Team& team,
                           std::array<double, 2> cell, std::optional<Spread::Kind> spread) {
    WeightChooser chooser(all, gap, team, cell, spread);
    std::vector<double> scatter(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) scatter[k] = all[k].scatter;
    return chooser.again(scatter, chooser.first());
}

}  // namespace vz::gridding::mincurv
