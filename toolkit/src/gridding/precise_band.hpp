#pragma once
/// A band system solved in more than double precision: LU with partial
/// pivoting in binary floating point of 40, 80, 160 and then 320 decimal
/// digits, each solution checked by a step of refinement at its own
/// precision, the next precision taken while that step still moves it.
///
/// For minimum-curvature systems of narrow lattices (a few nodes across, a
/// long way along), whose conditioning grows exponentially with their
/// length: the exact solution there can lie dozens of digits below what any
/// solve in double precision can see, while the band is so narrow that an
/// elimination in many digits costs little. The extended arithmetic is seen
/// by the source file alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gridding/band_lu.hpp"

namespace vz::gridding {

/// Largest n x h^2 (n rows, half bandwidth h) a precise band solve takes on.
inline constexpr double kPreciseBandWork = 2e7;

/// Solves A x = rhs for the n x n matrix of `entries` (contributions to one
/// entry add up; every |row - col| at most h), in up to 320 digits: the
/// solution rounded to double once a refinement step at the precision used
/// moves it by less than 1e-24 of its largest value. Absent when n x h^2
/// exceeds `kPreciseBandWork`, the matrix is singular at every precision, or
/// no precision settles.
std::optional<std::vector<double>> solve_band_precisely(std::span<const SparseEntry> entries, std::size_t n,
                                                        std::size_t h, std::span<const double> rhs);

}  // namespace vz::gridding
