#pragma once
/// The least-squares plane of values at positions on a lattice: the trend
/// the minimum-curvature surface keeps, its departures from it solved apart.

#include <array>
#include <span>

namespace vz::gridding::mincurv {

/// a + b (i - i0) + c (j - j0) of the lattice's fractional indices, held
/// about a centre so that evaluating it far from the origin loses nothing
/// to cancellation.
struct Plane {
    double i0 = 0.0, j0 = 0.0;
    double a = 0.0, b = 0.0, c = 0.0;
    double at(double i, double j) const { return a + (b * (i - i0) + c * (j - j0)); }
};

/// The least-squares plane through finite values at positions (i, j). Of
/// the planes that fit equally well, the one of least slope: values at one
/// position give their mean, values along one straight line give the
/// least-squares line along it and no slope across it. Positions count as
/// on one line when their spread across it is below some 1e-9 of their
/// spread along it.
Plane fit_plane(std::span<const std::array<double, 2>> at, std::span<const double> values);

/// `p`, the least-squares plane of the values at positions (i, j) along a
/// strip whose short axis is `across` (0 for i, 1 for j), with its slope
/// across the strip kept only as far as it stands out of the picks'
/// scatter. Picks a few nodes apart across a strip set that slope mostly by
/// the scatter of their values, and across a narrow strip a slope of
/// scatter is no smaller than the values' range: shrunk by max(0, 1 - 4
/// s^2 / g^2), g the slope and s its standard error from the fit's
/// residuals, it is gone where it lies within two standard errors of none
/// and whole where the picks lie on a plane (no residuals); the slope along
/// the strip is then the least-squares slope beside it. `p` itself with
/// three picks or fewer (no scatter to tell), or positions on one line.
Plane settle_across(const Plane& p, std::span<const std::array<double, 2>> at, std::span<const double> values,
                    int across);

}  // namespace vz::gridding::mincurv
