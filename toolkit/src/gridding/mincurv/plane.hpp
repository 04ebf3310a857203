#pragma once
/// The least-squares plane of values at lattice nodes: the trend the
/// minimum-curvature surface keeps, its departures from it solved apart.

#include <cstdint>
#include <span>
#include <utility>

namespace vz::gridding::mincurv {

/// a + b (i - i0) + c (j - j0) of the lattice indices, held about a centre
/// so that evaluating it far from the origin loses nothing to cancellation.
struct Plane {
    double i0 = 0.0, j0 = 0.0;
    double a = 0.0, b = 0.0, c = 0.0;
    double at(double i, double j) const { return a + (b * (i - i0) + c * (j - j0)); }
};

/// The least-squares plane through finite values at nodes (column, row).
/// Of the planes that fit equally well, the one of least slope: values at
/// one node give their mean, values along one line of nodes give the
/// least-squares line along it and no slope across it. Nodes below 2^31
/// each way.
Plane fit_plane(std::span<const std::pair<std::uint64_t, std::uint64_t>> nodes, std::span<const double> values);

}  // namespace vz::gridding::mincurv
