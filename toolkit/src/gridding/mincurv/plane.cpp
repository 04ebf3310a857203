#include "gridding/mincurv/plane.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace vz::gridding::mincurv {

namespace {

/// Positions lie on one line when the moment of their spread across its
/// principal direction is below this share of the moment along it.
constexpr long double kOneLine = static_cast<long double>(kOneLineSpread) * kOneLineSpread;

/// Positions about their mean, on their spread's principal axes: the first
/// position, the mean's offset from it, and the axes' angle (e1 the longer
/// spread, e2 the shorter), all in long double. `one_place` where every
/// position is the same.
struct Axes {
    long double u0 = 0, v0 = 0, mu = 0, mv = 0, c1 = 1, s1 = 0;
    /// The positions' units: each coordinate times these (exact where 1).
    long double sx = 1, sy = 1;
    bool one_place = true;
    /// Position k on the axes, about the mean.
    std::pair<long double, long double> on_axes(const std::array<double, 2>& at) const {
        const long double u = (at[0] * sx - u0) - mu, v = (at[1] * sy - v0) - mv;
        return {u * c1 + v * s1, v * c1 - u * s1};
    }
};

/// The positions' axes, each coordinate taken times (sx, sy); the values'
/// mean too when `values` is given.
Axes axes_of(std::span<const std::array<double, 2>> at, std::span<const double> values, long double* mean_value,
             long double sx = 1, long double sy = 1) {
    Axes x;
    x.sx = sx, x.sy = sy;
    const std::size_t n = at.size();
    if (n == 0) return x;
    // Offsets from the first position, summed in long double.
    x.u0 = at[0][0] * sx, x.v0 = at[0][1] * sy;
    long double su = 0, sv = 0, sz = 0;
    for (std::size_t k = 0; k < n; ++k) {
        su += at[k][0] * sx - x.u0;
        sv += at[k][1] * sy - x.v0;
        if (mean_value) sz += values[k];
    }
    x.mu = su / n, x.mv = sv / n;
    if (mean_value) *mean_value = sz / n;
    long double suu = 0, suv = 0, svv = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double u = (at[k][0] * sx - x.u0) - x.mu, v = (at[k][1] * sy - x.v0) - x.mv;
        suu += u * u;
        suv += u * v;
        svv += v * v;
    }
    x.one_place = !(suu + svv > 0);
    if (x.one_place) return x;
    const long double theta = 0.5L * std::atan2(2 * suv, suu - svv);
    x.c1 = std::cos(theta), x.s1 = std::sin(theta);
    return x;
}

}  // namespace

Spread::Kind spread_kind(long double along, long double across, long double n, long double rounding) {
    const long double alone = 2 * n * rounding * rounding;
    if (!(along > alone)) return Spread::Place;
    return !(across > kOneLine * along) || !(across > alone) ? Spread::Line : Spread::Area;
}

Plane fit_plane(std::span<const std::array<double, 2>> at, std::span<const double> values,
                std::array<double, 2> units, double rounding) {
    Plane p;
    const std::size_t n = at.size();
    if (n == 0) return p;
    long double mz = 0;
    const Axes x = axes_of(at, values, &mz);
    p.i0 = static_cast<double>(x.u0 + x.mu);
    p.j0 = static_cast<double>(x.v0 + x.mv);
    p.a = static_cast<double>(mz);
    if (x.one_place) return p;
    // The fit along the spread's principal axes, where the normal equations
    // are nearly diagonal: picks close to a line lose nothing to
    // cancellation.
    long double saa = 0, sab = 0, sbb = 0, saz = 0, sbz = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto [a, b] = x.on_axes(at[k]);
        const long double z = values[k] - mz;
        saa += a * a;
        sab += a * b;
        sbb += b * b;
        saz += a * z;
        sbz += b * z;
    }
    long double g1 = 0, g2 = 0;
    // In world units, where the positions' rounding is told: on square cells
    // the world's moments are the nodes' times the cell squared; on cells
    // longer one way the nodes stretch the spread across a line by their
    // aspect, and positions on one line in world units (on axes of their
    // own) are on one here too.
    const long double cell2 = static_cast<long double>(units[0]) * units[0];
    const Spread::Kind world = units[0] == units[1]
                                   ? spread_kind(saa * cell2, sbb * cell2, static_cast<long double>(n), rounding)
                                   : spread_of(at, rounding, units[0], units[1]).kind;
    // Positions at one place to within their rounding give their mean.
    if (world == Spread::Place) return p;
    p.spread = !(sbb > kOneLine * saa) || world == Spread::Line ? Spread::Line : Spread::Area;
    if (p.spread == Spread::Line) {
        // One line: the slope along it, none across.
        g1 = saz / saa;
    } else {
        const long double det = saa * sbb - sab * sab;
        g1 = (sbb * saz - sab * sbz) / det;
        g2 = (saa * sbz - sab * saz) / det;
    }
    p.b = static_cast<double>(g1 * x.c1 - g2 * x.s1);
    p.c = static_cast<double>(g1 * x.s1 + g2 * x.c1);
    return p;
}

Moments::Principal Moments::principal() const {
    Principal out;
    const long double theta = 0.5L * std::atan2(2 * xy, xx - yy);
    out.c = std::cos(theta), out.s = std::sin(theta);
    out.along = out.c * out.c * xx + 2 * out.c * out.s * xy + out.s * out.s * yy;
    out.across = out.s * out.s * xx - 2 * out.c * out.s * xy + out.c * out.c * yy;
    return out;
}

std::pair<long double, int> Moments::residual(long double rounding) const {
    if (!(xx + yy > 0)) return {zz, 0};
    // On the offsets' principal axes (a the longer spread, b the shorter).
    const auto [c, s, aa, bb] = principal();
    const Spread::Kind extent = spread_kind(aa, bb, n, rounding);
    if (extent == Spread::Place) return {zz, 0};
    const long double az = c * xz + s * yz, bz = c * yz - s * xz;
    const bool line = extent == Spread::Line;
    return {std::max(0.0L, zz - az * az / aa - (line ? 0.0L : bz * bz / bb)), line ? 1 : 2};
}

Spread spread_of(std::span<const std::array<double, 2>> at, double rounding, double sx, double sy) {
    Spread s;
    const Axes x = axes_of(at, {}, nullptr, sx, sy);
    if (x.one_place) return s;
    long double saa = 0, sbb = 0;
    for (const auto& a : at) {
        const auto [p, q] = x.on_axes(a);
        saa += p * p;
        sbb += q * q;
    }
    s.kind = spread_kind(saa, sbb, static_cast<long double>(at.size()), rounding);
    if (s.kind != Spread::Line) return s;
    s.across = {static_cast<double>(-x.s1), static_cast<double>(x.c1)};
    return s;
}

}  // namespace vz::gridding::mincurv
