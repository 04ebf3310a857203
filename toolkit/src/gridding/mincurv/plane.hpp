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
    long double xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0, n = 0;
    void add(long double x, long double y, long double z) {
        xx += x * x, xy += x * y, yy += y * y, xz += x * z, yz += y * z, zz += z * z, n += 1;
    }
    /// The offsets' principal axes: (c, s) the unit vector of the longer
    /// spread, `along` and `across` the sums of squares along it and
    /// across it.
    struct Principal {
        long double c = 1, s = 0, along = 0, across = 0;
    };
    Principal principal() const;
    /// The residual sum of squares of z about its least-squares slope on
    /// (x, y), and that slope's dimensions: 2, or 1 where the offsets lie on
    /// one line (as `spread_kind` tells, each offset carrying up to
    /// `rounding`; a slope along it only), 0 where they lie at one place.
    std::pair<long double, int> residual(long double rounding) const;
};

/// How positions spread: at one place, along one straight line, or over an
/// area (as `spread_kind` tells, each coordinate carrying up to `rounding`
/// once taken times its unit); along a line, the unit vector
/// across it (in the positions' own units). Each coordinate is taken times
/// (sx, sy): positions held in the lattice's nodes, told in world units.
struct Spread {
    enum Kind { Place, Line, Area } kind = Place;
    std::array<double, 2> across{};
};
Spread spread_of(std::span<const std::array<double, 2>> at, double rounding, double sx = 1.0, double sy = 1.0);

/// How n positions spread whose squared offsets from their mean sum to
/// `along` and `across` on their spread's principal axes (along >= across):
/// at one place where all of their spread is no more than their rounding
/// alone can make, on one line where their spread across is that or below
/// `kOneLineSpread` of their spread along, else over an area. Each
/// coordinate carries up to `rounding` (in the positions' units), each
/// position at most sqrt(2) rounding along any direction, so a mean square
/// of up to 2 rounding^2 may be rounding alone (positions far from the
/// origin, a metre or less apart, hold that much across a line whose picks
/// lie on it exactly, and picks given at one place may lie that far apart
/// once turned onto the lattice).
Spread::Kind spread_kind(long double along, long double across, long double n, long double rounding);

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
/// `spread_kind` tells, in the positions' own units or in world units:
/// each coordinate times `units`, the lattice's cells, and carrying up to
/// `rounding` there).
Plane fit_plane(std::span<const std::array<double, 2>> at, std::span<const double> values,
                std::array<double, 2> units, double rounding);

}  // namespace vz::gridding::mincurv
