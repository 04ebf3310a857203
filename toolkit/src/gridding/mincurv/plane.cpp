#include "gridding/mincurv/plane.hpp"

#include <cmath>
#include <cstddef>

namespace vz::gridding::mincurv {

namespace {

/// Positions lie on one line when the moment of their spread across its
/// principal direction is below this share of the moment along it.
constexpr long double kOneLine = static_cast<long double>(kOneLineSpread) * kOneLineSpread;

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

}  // namespace vz::gridding::mincurv
