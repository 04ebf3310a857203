#include "gridding/mincurv/plane.hpp"

#include <cmath>
#include <algorithm>
#include <cstddef>

namespace vz::gridding::mincurv {

namespace {

/// Positions lie on one line when the moment of their spread across its
/// principal direction is below this share of the moment along it (their
/// spread across below some 1e-9 of their spread along).
constexpr long double kOneLine = 1e-18L;

}  // namespace

Plane fit_plane(std::span<const std::array<double, 2>> at, std::span<const double> values) {
    Plane p;
    const std::size_t n = at.size();
    if (n == 0) return p;
    // Offsets from the first position, summed in long double.
    const long double u0 = at[0][0], v0 = at[0][1];
    long double su = 0, sv = 0, sz = 0;
    for (std::size_t k = 0; k < n; ++k) {
        su += at[k][0] - u0;
        sv += at[k][1] - v0;
        sz += values[k];
    }
    const long double mu = su / n, mv = sv / n, mz = sz / n;
    p.i0 = static_cast<double>(u0 + mu);
    p.j0 = static_cast<double>(v0 + mv);
    p.a = static_cast<double>(mz);

    long double suu = 0, suv = 0, svv = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double u = (at[k][0] - u0) - mu, v = (at[k][1] - v0) - mv;
        suu += u * u;
        suv += u * v;
        svv += v * v;
    }
    if (!(suu + svv > 0)) return p;  // one position
    // The fit along the spread's principal axes (e1 the longer, e2 the
    // shorter), where the normal equations are nearly diagonal: picks
    // close to a line lose nothing to cancellation.
    const long double theta = 0.5L * std::atan2(2 * suv, suu - svv);
    const long double c1 = std::cos(theta), s1 = std::sin(theta);
    long double saa = 0, sab = 0, sbb = 0, saz = 0, sbz = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double u = (at[k][0] - u0) - mu, v = (at[k][1] - v0) - mv, z = values[k] - mz;
        const long double a = u * c1 + v * s1, b = v * c1 - u * s1;
        saa += a * a;
        sab += a * b;
        sbb += b * b;
        saz += a * z;
        sbz += b * z;
    }
    long double g1 = 0, g2 = 0;
    if (sbb <= kOneLine * saa) {
        // One line: the slope along it, none across.
        g1 = saz / saa;
    } else {
        const long double det = saa * sbb - sab * sab;
        g1 = (sbb * saz - sab * sbz) / det;
        g2 = (saa * sbz - sab * saz) / det;
    }
    p.b = static_cast<double>(g1 * c1 - g2 * s1);
    p.c = static_cast<double>(g1 * s1 + g2 * c1);
    return p;
}

Plane settle_across(const Plane& p, std::span<const std::array<double, 2>> at, std::span<const double> values,
                    int across) {
    const std::size_t n = at.size();
    if (n <= 3) return p;
    // Offsets from the plane's centre (the positions' mean): along the
    // strip and across it, summed in long double.
    const int along = 1 - across;
    const double centre[2] = {p.i0, p.j0};
    const auto offset = [&](std::size_t k, int axis) -> long double { return at[k][axis] - centre[axis]; };
    long double saa = 0, sag = 0, sgg = 0, saz = 0, sgz = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double a = offset(k, along), g = offset(k, across), z = values[k] - p.a;
        saa += a * a;
        sag += a * g;
        sgg += g * g;
        saz += a * z;
        sgz += g * z;
    }
    const long double det = saa * sgg - sag * sag;
    if (!(det > kOneLine * saa * sgg)) return p;
    const long double slope_along = (sgg * saz - sag * sgz) / det, slope_across = (saa * sgz - sag * saz) / det;
    long double rss = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double r = (values[k] - p.a) - slope_along * offset(k, along) - slope_across * offset(k, across);
        rss += r * r;
    }
    // The slope across's variance: the residuals' variance (three
    // parameters fitted) times its diagonal of the inverse normal matrix.
    const long double variance = rss / static_cast<long double>(n - 3) * saa / det;
    const long double square = slope_across * slope_across;
    const long double keep = square > 0 ? std::max<long double>(0, 1 - 4 * variance / square) : 0;
    if (keep >= 1) return p;
    const long double kept = slope_across * keep;
    const long double refit = (saz - sag * kept) / saa;
    Plane out = p;
    (along == 0 ? out.b : out.c) = static_cast<double>(refit);
    (across == 0 ? out.b : out.c) = static_cast<double>(kept);
    return out;
}

}  // namespace vz::gridding::mincurv
