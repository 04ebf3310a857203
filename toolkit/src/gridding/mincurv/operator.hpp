#pragma once
/// The minimum-curvature kernel's pieces that other code calls beside
/// `gridding::min_curvature` (docs/min_curvature.md states the method).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "gridding/grid.hpp"
#include "tools_error.hpp"

namespace vz::gridding {

/// Bytes a minimum-curvature solve may hold: half the machine's physical
/// memory (2 GiB where it cannot be read).
std::uint64_t solve_budget_bytes();

/// The node nearest world point (x, y) on `lattice`: fractional indices
/// rounded half away from zero; absent off the lattice or for a lattice
/// that cannot place the point.
std::optional<std::pair<std::uint64_t, std::uint64_t>> snap_to_node(const Lattice& lattice, double x, double y);

/// A lattice of one row or column: inverse distance over the samples, the
/// nodes nearest to samples set to their means. InvalidArgument "min_curvature:
/// no pick falls on the ..." when no sample is nearest to one of its nodes.
ToolsResult<Array2> min_curvature_line(std::span<const Sample> samples, const Lattice& lattice);

}  // namespace vz::gridding
