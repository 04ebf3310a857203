#pragma once
/// The least-squares plane of values at positions on a lattice: the trend
/// the minimum-curvature surface keeps, its departures from it solved apart.

#include <array>
#include <span>

namespace vz::gridding::mincurv {

/// Positions count as on one straight line when their spread across it is
/// below this share of their spread along it: a plane's slope across them
/// would be set by the rounding of their positions, not by the picks.
constexpr double kOneLineSpread = 1e-9;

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
/// least-squares line along it and no slope across it (on one line as
/// `kOneLineSpread` tells).
Plane fit_plane(std::span<const std::array<double, 2>> at, std::span<const double> values);

}  // namespace vz::gridding::mincurv
