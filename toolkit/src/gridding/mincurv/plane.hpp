#pragma once
/// The least-squares plane of values at positions on a lattice: the trend
/// the minimum-curvature surface keeps, its departures from it solved apart.

#include <array>
#include <span>
#include <utility>

namespace vz::gridding::mincurv {

/// Positions count as on one straight line when their spread across it is
/// below this share of their spread along it: a plane's slope across them
/// would be set by the rounding of their positions, not by the picks.
constexpr double kOneLineSpread = 1e-9;

/// Sums of the products of offsets (x, y) and values z about their means,
/// in long double.
struct Moments {
    long double xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
    void add(long double x, long double y, long double z) {
        xx += x * x, xy += x * y, yy += y * y, xz += x * z, yz += y * z, zz += z * z;
    }
    /// The residual sum of squares of z about its least-squares slope on
    /// (x, y), and that slope's dimensions: 2, or 1 where the offsets lie on
    /// one line (as `kOneLineSpread` tells; a slope along it only), 0 where
    /// they do not spread.
    std::pair<long double, int> residual() const;
};

/// How positions spread: at one place, along one straight line (as
/// `kOneLineSpread` tells), or over an area; along a line, the unit vector
/// across it (in the positions' own units). Each coordinate is taken times
/// (sx, sy): positions held in the lattice's nodes, told in world units.
struct Spread {
    enum Kind { Place, Line, Area } kind = Place;
    std::array<double, 2> across{};
};
Spread spread_of(std::span<const std::array<double, 2>> at, double sx = 1.0, double sy = 1.0);

/// a + b (i - i0) + c (j - j0) of the lattice's fractional indices, held
/// about a centre so that evaluating it far from the origin loses nothing
/// to cancellation; `spread` how the positions it was fitted to spread,
/// which sets how many of its slopes they determine.
struct Plane {
    double i0 = 0.0, j0 = 0.0;
    double a = 0.0, b = 0.0, c = 0.0;
    Spread::Kind spread = Spread::Place;
    double at(double i, double j) const { return a + (b * (i - i0) + c * (j - j0)); }
};

/// The least-squares plane through finite values at positions (i, j). Of
/// the planes that fit equally well, the one of least slope: values at one
/// position give their mean, values along one straight line give the
/// least-squares line along it and no slope across it (on one line as
/// `kOneLineSpread` tells, in the positions' own units or in world units:
/// each coordinate times `units`, the lattice's cells).
Plane fit_plane(std::span<const std::array<double, 2>> at, std::span<const double> values,
                std::array<double, 2> units = {1.0, 1.0});

}  // namespace vz::gridding::mincurv
