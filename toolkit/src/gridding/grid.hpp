#pragma once
/// Gridding of scattered samples onto a regular lattice: one entry point that
/// dispatches on the method, and the three kernels behind it (nearest sample,
/// inverse-distance weighting, minimum curvature).
///
/// Every kernel is a pure function: it keeps no state between calls, allocates
/// its own output and changes neither the samples nor the lattice. Results are
/// ncol x nrow arrays indexed [column i, row j] with NaN for a node that
/// received no value.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "gridding/lattice.hpp"
#include "parallel/fill_vector.hpp"
#include "tools_error.hpp"

namespace vz::gridding {

/// One scattered sample (x, y, z) in world units.
using Sample = std::array<double, 3>;

/// An ncol x nrow array of doubles stored column-outer, row-inner
/// (`values[i * nrow + j]`).
struct Array2 {
    std::uint64_t ncol = 0;
    std::uint64_t nrow = 0;
    FillVector<double> values;

    /// An array of the given shape holding `fill` everywhere.
    static Array2 filled(std::uint64_t ncol, std::uint64_t nrow, double fill) {
        return {ncol, nrow, FillVector<double>(static_cast<std::size_t>(ncol * nrow), fill)};
    }
    /// An array of the given shape whose values are left unset, for a
    /// caller that writes every one (often on the toolkit's threads, which
    /// then take the first touch of its pages too).
    static Array2 unset(std::uint64_t ncol, std::uint64_t nrow) {
        return {ncol, nrow, FillVector<double>(static_cast<std::size_t>(ncol * nrow))};
    }
    double& operator()(std::uint64_t i, std::uint64_t j) { return values[i * nrow + j]; }
    double operator()(std::uint64_t i, std::uint64_t j) const { return values[i * nrow + j]; }
};

/// Method codes accepted by `grid`: 0 nearest, 1 inverse distance, any other
/// value minimum curvature.
inline constexpr std::uint8_t kMethodNearest = 0;
inline constexpr std::uint8_t kMethodInverseDistance = 1;
inline constexpr std::uint8_t kMethodMinimumCurvature = 2;

/// Largest node count, and largest count along either axis, that `grid`
/// accepts (2^37 doubles, 1 TiB of output); larger lattices, or ones whose
/// ncol * nrow overflows, cannot be held.
inline constexpr std::uint64_t kMaxLatticeNodes = std::uint64_t{1} << 37;

/// How a call's samples stand: how many there are, how many have a
/// non-finite x or y (whatever their z), and how many have finite x and y
/// but a non-finite z. Each sample counts once, its position first.
struct SampleTally {
    std::size_t total = 0;
    std::size_t bad_position = 0;
    std::size_t bad_value = 0;
    /// Samples whose x, y and z are all finite.
    std::size_t usable() const { return total - bad_position - bad_value; }
};

/// Counts `samples` as `SampleTally` says.
SampleTally tally_samples(std::span<const Sample> samples);

/// The failure of operation `op` (the message's prefix) when no sample is
/// usable, EmptyInput in every case: "{op}: no points to grid" without
/// samples; otherwise it names what was not finite, with the counts:
/// "{op}: none of the {n} samples can be gridded: all have a non-finite
/// x or y" (or "... all have a non-finite value", or, for a mix,
/// "... {a} have a non-finite x or y, {b} a non-finite value"); a lone
/// sample reads "{op}: the one sample cannot be gridded: its x or y is not
/// finite" (or "its value is not finite").
ToolsError no_usable_samples(std::string_view op, const SampleTally& tally);

/// What minimum curvature tells of the picks it does not meet: the samples
/// its choice takes as blunders (values off what the others predict: a null
/// left in the data), how many and the range of their values; and, where
/// its passes stopped at their bound with picks still moving, the largest
/// move left over the picks' range (`short_of`, 0 where they met their
/// tolerance), that tolerance over the range (`met_to`) and that bound in
/// iterations; and, where the lattice cannot hold picks met exactly (a
/// surface through them all would bend between its nodes by far more than
/// they call for) and they are met within what its cells cannot read of the
/// surface instead, the largest miss of those picks over the range
/// (`unheld`, 0 where every one is met).
struct Blunders {
    std::size_t count = 0;
    double lo = 0, hi = 0;
    double short_of = 0, met_to = 0;
    int iterations = 0;
    double unheld = 0;
};

/// Grids `samples` onto `lattice` with the kernel selected by `method`.
/// Errors, checked before dispatch for every method: EmptyInput "grid: no
/// points to grid" when `samples` is empty; EmptyInput "grid: none of the
/// {n} samples can be gridded: ..." (`no_usable_samples`) when not one
/// sample has a finite x, y and z, whichever it was; InvalidArgument
/// "grid: lattice (ncol={}, nrow={}) is too large" beyond
/// `kMaxLatticeNodes` or when its arrays cannot be allocated. Then the
/// kernel's errors; its result is returned unchanged. The samples a kernel
/// leaves out are not told here; callers count them with `tally_samples`.
/// Where minimum curvature takes some as blunders, `blunders`, when given,
/// receives them (`min_curvature`).
ToolsResult<Array2> grid(std::span<const Sample> samples, const Lattice& lattice, std::uint8_t method,
                         Blunders* blunders = nullptr);

/// Every node takes the z of the planar-nearest sample, however far away.
/// Among samples at the same shortest distance the one first in input order
/// wins. Samples with a non-finite x or y take no part; a node whose world
/// position is not finite, or a call without usable samples, gives NaN.
/// Never fails.
Array2 nearest(std::span<const Sample> samples, const Lattice& lattice);

/// Inverse-square-distance weighting over every sample (no search radius).
/// A node that coincides exactly with a sample takes that sample's z (the
/// first such sample in input order). Samples with a non-finite x, y or z are
/// left out, so one bad sample cannot spoil the grid. No usable samples: all
/// NaN. Never fails.
Array2 inverse_distance(std::span<const Sample> samples, const Lattice& lattice);

/// The minimum-curvature surface through the samples: a thin plate under
/// tension, its picks taken where they lie and met as docs/min_curvature.md
/// states (the energy, how noisy picks are weighed, the solve and when it
/// stops). Samples beyond the lattice (by more than their positions' rounding)
/// shape it as on the smallest lattice of the same spacing and nodes that holds
/// them, which is solved and cut back; those farther out than `within_reach`
/// allows are left out (`beyond_reach` counts them). A lattice with fewer than
/// 2 columns or rows takes the inverse-distance surface with the nodes nearest
/// to samples set to their means. The same nodes described from another corner
/// (yflip, a negative increment, the rotation turned half a turn, or rows and
/// columns exchanged with it turned a quarter turn) give the same surface.
/// Samples with a non-finite x, y or z are left out. A lattice without nodes
/// gives an empty array. Errors: EmptyInput "min_curvature: ..." of
/// `no_usable_samples` when no sample has a finite x, y and z (saying whether
/// positions or values were not finite); InvalidArgument "min_curvature: no
/// pick falls on the {ncol} x {nrow} lattice, ..." (with the extents of the
/// lattice and of the picks) when no usable sample lies within reach (on a
/// lattice of one row or column: within half a node of a node); InvalidArgument
/// naming the lattice when its work needs more memory than the solve may use or
/// than there is, when its equations are beyond double precision (cells far
/// longer one way than the other), and when the solve does not converge.
/// `blunders`, when given, receives the samples the choice takes as
/// blunders: they weigh in the solve with noise of their own, next to
/// nothing (docs/min_curvature.md, "Blunders"); a count of 0 where none is;
/// and how far short of the tolerance the passes stopped, where they did
/// ("Stopping").
ToolsResult<Array2> min_curvature(std::span<const Sample> samples, const Lattice& lattice,
                                  Blunders* blunders = nullptr);

/// Whether minimum curvature takes a sample at fractional index (fi, fj) of
/// `lattice` (of at least 2 x 2 nodes): on the lattice, or beyond it by no
/// more than its own width (ncol - 1 columns) and height (nrow - 1 rows).
bool within_reach(const Lattice& lattice, double fi, double fj);

/// The samples with finite x, y and z that minimum curvature leaves out on
/// `lattice` for lying farther beyond it than `within_reach` allows; 0 on a
/// lattice of fewer than 2 columns or rows.
std::size_t beyond_reach(std::span<const Sample> samples, const Lattice& lattice);

/// True when x, y and z of the sample are all finite.
inline bool finite_sample(const Sample& s) {
    return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]);
}

}  // namespace vz::gridding
