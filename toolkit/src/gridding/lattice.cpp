/*
 * Converts between lattice indices and world positions, in both directions. The forward functions
 * all go through one set of affine coefficients, so whole and fractional nodes agree exactly; the
 * inverse subtracts the origin, turns back by the rotation, undoes the flip and divides by the
 * increments.
 */
#include "gridding/lattice.hpp"

#include <cmath>
#include <limits>

namespace vz::gridding {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
}

NodeTransform node_transform(const Lattice& g) {
    const double r = g.rotation_deg * kDegToRad;
    const double dy = g.yflip ? -g.yinc : g.yinc;
    const double c = std::cos(r), s = std::sin(r);
    return {g.xori, g.yori, c * g.xinc, s * dy, s * g.xinc, c * dy};
}

std::pair<double, double> node_xy_f(const Lattice& g, double fi, double fj) { return node_transform(g).at(fi, fj); }

std::pair<double, double> node_xy(const Lattice& g, std::uint64_t i, std::uint64_t j) {
    return node_xy_f(g, static_cast<double>(i), static_cast<double>(j));
}

IndexTransform::IndexTransform(const Lattice& g)
    : usable_(g.xinc != 0.0 && g.yinc != 0.0),
      xori_(g.xori),
      yori_(g.yori),
      c_(0.0),
      s_(0.0),
      xinc_(g.xinc),
      yinc_(g.yinc),
      yflip_(g.yflip) {
    // One non-finite field makes every lookup absent; the cosine and sine then stay 0 and are not
    // read.
    for (double v : {g.xori, g.yori, g.xinc, g.yinc, g.rotation_deg}) usable_ = usable_ && std::isfinite(v);
    if (!usable_) return;
    const double r = g.rotation_deg * kDegToRad;
    c_ = std::cos(r), s_ = std::sin(r);
}

std::optional<std::pair<double, double>> IndexTransform::at(double x, double y) const {
    if (!usable_ || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    const double ex = x - xori_, ey = y - yori_;
    // The transposed rotation undoes the forward one: at 90 degrees, origin 0 and xinc 2, node (1,
    // 0) lies at about (0, 2), giving u = 2 and fi = 1.
    const double u = ex * c_ + ey * s_;
    double v = ey * c_ - ex * s_;
    if (yflip_) v = -v;
    const double fi = u / xinc_, fj = v / yinc_;
    // Finite inputs can still overflow here, as when dividing by a tiny increment.
    if (!std::isfinite(fi) || !std::isfinite(fj)) return std::nullopt;
    return std::pair{fi, fj};
}

std::optional<std::pair<double, double>> xy_to_ij(const Lattice& g, double x, double y) {
    return IndexTransform(g).at(x, y);
}

Box lattice_bbox(const Lattice& g) {
    // An empty axis counts as index 0, since the unsigned subtraction would wrap.
    const std::uint64_t a = g.ncol == 0 ? 0 : g.ncol - 1;
    const std::uint64_t b = g.nrow == 0 ? 0 : g.nrow - 1;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // An axis whose corners are all NaN keeps these inverted infinite limits.
    Box box{inf, inf, -inf, -inf};
    const std::pair<std::uint64_t, std::uint64_t> corners[4] = {{0, 0}, {a, 0}, {0, b}, {a, b}};
    for (auto [i, j] : corners) {
        auto [x, y] = node_xy(g, i, j);
        if (!std::isnan(x)) {
            box.xmin = std::fmin(box.xmin, x);
            box.xmax = std::fmax(box.xmax, x);
        }
        if (!std::isnan(y)) {
            box.ymin = std::fmin(box.ymin, y);
            box.ymax = std::fmax(box.ymax, y);
        }
    }
    return box;
}

}  // namespace vz::gridding
