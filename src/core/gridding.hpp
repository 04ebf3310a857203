#pragma once
/// The core's entry to the toolkit gridding kernels: scattered (x, y, z)
/// samples onto a `GridGeometry` lattice, as a `Grid2` indexed [column, row].

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/grid_geometry.hpp"
#include "core/gridding_method.hpp"
#include "foundation/grid2.hpp"
#include "foundation/result.hpp"

namespace vz::gridding {

/// Grids `samples` onto `geometry` with the kernel chosen by `method`
/// (nearest sample, inverse distance, minimum curvature). Nodes that receive
/// no value hold NaN. Errors: Tools (EmptyInput "grid: no points to grid")
/// when `samples` is empty.
///
/// The nearest and inverse-distance kernels give every node a value however
/// far the samples lie: samples in other coordinates than the lattice (a
/// CRS mix-up, feet against metres) make a flat surface that looks like a
/// result. When not one sample lies within the lattice, `warnings`, when
/// given, receives `outside_lattice_note`.
Result<Grid2> grid(std::span<const std::array<double, 3>> samples, const GridGeometry& geometry,
                   GriddingMethod method, std::vector<std::string>* warnings = nullptr);

/// The warning of `grid` by `method` (nearest or inverse distance) when no
/// sample with finite x and y lies within the lattice (its nodes' extent,
/// rotation followed): "{method} gridding: none of the {n} samples lies
/// within the lattice (x {} to {}, y {} to {}); they lie at x {} to {}, y
/// {} to {}, so every node takes its value from outside the lattice: are
/// the samples and the lattice in the same coordinates and unit?" (extents
/// as boxes, the lattice's over its corner nodes). None otherwise, and for
/// minimum curvature, a lattice without nodes or samples without finite
/// x and y.
std::optional<std::string> outside_lattice_note(std::span<const std::array<double, 3>> samples,
                                                const GridGeometry& geometry, GriddingMethod method);

}  // namespace vz::gridding
