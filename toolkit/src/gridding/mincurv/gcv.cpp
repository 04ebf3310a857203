#include "gridding/mincurv/gcv.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <Eigen/Dense>

namespace vz::gridding::mincurv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEulerGamma = 0.57721566490153286061;

/// ln r + K0(r / l) up to the constant ln(2 l) - gamma it tends to at 0.
double plate_green(double r, double l) {
    const double z = r / l;
    if (z < 1e-8) return std::log(2.0 * l) - kEulerGamma;
    return std::log(r) + std::cyl_bessel_k(0.0, z);
}

/// Interleaves the bits of two 16-bit numbers.
std::uint32_t morton(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (int k = 0; k < 16; ++k) out |= ((a >> k) & 1u) << (2 * k) | ((b >> k) & 1u) << (2 * k + 1);
    return out;
}

/// At most `most` of the points, spread evenly over the plane: every
/// (n / most)-th along a curve that visits them region by region.
std::vector<GcvPoint> spread(std::span<const GcvPoint> points, std::size_t most) {
    if (points.size() <= most) return {points.begin(), points.end()};
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const GcvPoint& p : points) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    const double sx = x1 > x0 ? 65535.0 / (x1 - x0) : 0.0, sy = y1 > y0 ? 65535.0 / (y1 - y0) : 0.0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> key(points.size());
    for (std::size_t k = 0; k < points.size(); ++k)
        key[k] = {morton(std::uint32_t((points[k].x - x0) * sx), std::uint32_t((points[k].y - y0) * sy)),
                  std::uint32_t(k)};
    std::sort(key.begin(), key.end());
    std::vector<GcvPoint> out(most);
    for (std::size_t i = 0; i < most; ++i) out[i] = points[key[i * points.size() / most].second];
    return out;
}

}  // namespace

WeightChoice choose_weight(std::span<const GcvPoint> all, double l) {
    WeightChoice choice;
    const std::vector<GcvPoint> pts = spread(all, kChoicePoints);
    const std::size_t n = pts.size();
    choice.points = n;
    if (n <= 3 || !(l > 0.0)) return choice;  // no scale: every point exact
    double mx = 0, my = 0;
    for (const GcvPoint& p : pts) mx += p.x, my += p.y;
    mx /= double(n), my /= double(n);
    double span = 0;
    for (const GcvPoint& p : pts) span = std::max({span, std::abs(p.x - mx), std::abs(p.y - my)});
    if (!(span > 0.0)) return choice;
    // Everything weighed by the square root of each point's weight, so that
    // the score is that of the weighted misfits.
    Eigen::VectorXd sw(n), e(n);
    Eigen::MatrixXd T(n, 3), K(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        sw[Eigen::Index(i)] = std::sqrt(pts[i].weight);
        e[Eigen::Index(i)] = sw[Eigen::Index(i)] * pts[i].value;
        T(Eigen::Index(i), 0) = sw[Eigen::Index(i)];
        T(Eigen::Index(i), 1) = sw[Eigen::Index(i)] * (pts[i].x - mx) / span;
        T(Eigen::Index(i), 2) = sw[Eigen::Index(i)] * (pts[i].y - my) / span;
    }
    const double scale = -l * l / (2.0 * kPi);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            const double r = std::hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y);
            const double g = scale * plate_green(r, l) * sw[Eigen::Index(i)] * sw[Eigen::Index(j)];
            K(Eigen::Index(i), Eigen::Index(j)) = g;
            K(Eigen::Index(j), Eigen::Index(i)) = g;
        }
    }
    // The part of the values the drift cannot take: the complement of the
    // drift's columns, where the kernel is positive definite.
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(T);
    const Eigen::Index rank = qr.rank();
    if (Eigen::Index(n) - rank < 2) return choice;
    const Eigen::MatrixXd Q = qr.householderQ();
    const Eigen::MatrixXd Q2 = Q.rightCols(Eigen::Index(n) - rank);
    const Eigen::MatrixXd M = Q2.transpose() * K * Q2;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(M);
    if (es.info() != Eigen::Success) return choice;
    const Eigen::VectorXd lam = es.eigenvalues().cwiseMax(0.0);
    const Eigen::VectorXd c = es.eigenvectors().transpose() * (Q2.transpose() * e);
    const double top = lam.maxCoeff();
    if (!(top > 0.0)) return choice;
    // Score of smoothing lambda = 1 / mu: n |misfits|^2 / (trace of I - H)^2,
    // each over lambda, which cancels.
    const auto score = [&](double lambda) {
        double rss = 0, tr = 0;
        for (Eigen::Index i = 0; i < lam.size(); ++i) {
            const double f = 1.0 / (lam[i] + lambda);
            rss += (c[i] * f) * (c[i] * f);
            tr += f;
        }
        return double(n) * rss / (tr * tr);
    };
    // Passing through every pick: lambda = 0, where every eigenvalue is
    // above rounding; else the least lambda that rounding leaves.
    const double floor = top * 1e-13;
    const bool can_pass = lam.minCoeff() > floor;
    const double exact = can_pass ? score(0.0) : HUGE_VAL;
    // A scan over lambda from rounding to well above the largest
    // eigenvalue, eight steps a decade, then a golden refinement of the
    // least.
    const double lo = std::log10(floor), hi = std::log10(top) + 4.0;
    double best_t = lo, best = score(std::pow(10.0, lo));
    for (double t = lo; t <= hi; t += 0.125) {
        const double v = score(std::pow(10.0, t));
        if (v < best) best = v, best_t = t;
    }
    // The energy of the surface per degree of freedom, at smoothing lambda.
    const auto energy = [&](double lambda) {
        double q = 0;
        for (Eigen::Index i = 0; i < lam.size(); ++i)
            if (lam[i] + lambda > 0) q += c[i] * c[i] / (lam[i] + lambda);
        return q / double(lam.size());
    };
    // The drift and its slope's variance at smoothing lambda: the bordered
    // system [K + lambda I, T; T', 0] [a; d] = [e; 0] gives the drift d, and
    // its inverse's lower corner -(T' (K + lambda I)^-1 T)^-1, which times
    // the scale is the drift's covariance.
    const auto drift = [&](double lambda) {
        const Eigen::Index m = Eigen::Index(n) + 3;
        Eigen::MatrixXd S = Eigen::MatrixXd::Zero(m, m);
        S.topLeftCorner(Eigen::Index(n), Eigen::Index(n)) = K;
        S.topLeftCorner(Eigen::Index(n), Eigen::Index(n)).diagonal().array() += lambda;
        S.topRightCorner(Eigen::Index(n), 3) = T;
        S.bottomLeftCorner(3, Eigen::Index(n)) = T.transpose();
        Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(m, 4);
        rhs.col(0).head(Eigen::Index(n)) = e;
        rhs.bottomRightCorner(3, 3) = Eigen::Matrix3d::Identity();
        const Eigen::MatrixXd sol = S.fullPivLu().solve(rhs);
        choice.cx = mx, choice.cy = my;
        choice.a = sol(Eigen::Index(n), 0);
        choice.b = sol(Eigen::Index(n) + 1, 0) / span;
        choice.c = sol(Eigen::Index(n) + 2, 0) / span;
        const double var = -0.5 * (sol(Eigen::Index(n) + 1, 2) + sol(Eigen::Index(n) + 2, 3));
        choice.slope_variance = std::max(0.0, choice.scale * var) / (span * span);
    };
    if (!(best < exact * (1.0 - 1e-9)) || best_t <= lo) {
        const double lambda = can_pass ? 0.0 : floor;
        choice.scale = energy(lambda);
        drift(lambda);
        return choice;
    }
    double a = best_t - 0.125, b = best_t + 0.125;
    constexpr double kGolden = 0.6180339887498949;
    double m1 = b - kGolden * (b - a), m2 = a + kGolden * (b - a);
    double v1 = score(std::pow(10.0, m1)), v2 = score(std::pow(10.0, m2));
    for (int it = 0; it < 40; ++it) {
        if (v1 < v2) {
            b = m2, m2 = m1, v2 = v1, m1 = b - kGolden * (b - a), v1 = score(std::pow(10.0, m1));
        } else {
            a = m1, m1 = m2, v1 = v2, m2 = a + kGolden * (b - a), v2 = score(std::pow(10.0, m2));
        }
    }
    choice.exact = false;
    const double lambda = std::pow(10.0, 0.5 * (a + b));
    choice.mu = 1.0 / lambda;
    choice.scale = energy(lambda);
    drift(lambda);
    return choice;
}

}  // namespace vz::gridding::mincurv
