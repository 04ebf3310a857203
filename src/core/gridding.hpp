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
#include "gridding/grid.hpp"

namespace vz::gridding {

/// Grids `samples` onto `geometry` with the kernel chosen by `method`
/// (nearest sample, inverse distance, minimum curvature). Nodes that receive
/// no value hold NaN. Errors: Tools, the toolkit's `gridding::grid` and its
/// kernels': EmptyInput "grid: no points to grid" when `samples` is empty,
/// EmptyInput "grid: none of the {n} samples can be gridded: ..." naming
/// whether their positions or their values (or both) were not finite when
/// not one sample has a finite x, y and z, and minimum curvature's
/// "min_curvature: no pick falls on the ... lattice ..." when no sample
/// lies within its reach of the lattice, whatever the lattice's shape.
///
/// `warnings`, when given, receives on success, in this order:
/// `left_out_note` when some samples have a non-finite x, y or z (the
/// kernels leave them out without a word), `outside_lattice_note` when
/// not one sample lies within the lattice (the nearest and inverse-distance
/// kernels give every node a value however far the samples lie, so samples
/// in other coordinates than the lattice, a CRS mix-up or feet against
/// metres, make a flat surface that looks like a result), and
/// `beyond_reach_note` when minimum curvature leaves samples out for lying
/// too far beyond the lattice, and `blunders_note` when it takes some as
/// blunders.
Result<Grid2> grid(std::span<const std::array<double, 3>> samples, const GridGeometry& geometry,
                   GriddingMethod method, std::vector<std::string>* warnings = nullptr);

/// The warning of `grid` by `method` when some samples, but not all, have a
/// non-finite x or y or a non-finite value: the counts of each out of all
/// samples, a sample counted once, its position first. Inverse distance and
/// minimum curvature leave both kinds out:
/// "{method} gridding: {k} of {n} samples were left out: {a} with a
/// non-finite x or y, {b} with a non-finite value", or, with one kind only,
/// "{method} gridding: {k} of {n} samples were left out for a non-finite
/// x or y" ("... for a non-finite value"; "1 of {n} samples was ...").
/// The nearest kernel leaves out samples it cannot place but gives a
/// sample's value, finite or not, to the nodes nearest to it: "nearest
/// gridding: {a} of {n} samples were left out for a non-finite x or y; {b}
/// have a non-finite value, which the nodes nearest to them take" (either
/// part alone: "nearest gridding: {b} of {n} samples have a non-finite
/// value, which ..."; "has" and "it" for one). {method} is "nearest",
/// "inverse-distance" or "minimum-curvature". None when every sample is
/// finite, or when none is usable (`grid` fails then).
std::optional<std::string> left_out_note(std::span<const std::array<double, 3>> samples, GriddingMethod method);

/// The warning of `grid` by `method` (nearest or inverse distance) when no
/// sample with finite x and y lies within the lattice (its nodes' extent,
/// rotation followed): "{method} gridding: none of the {n} samples lies
/// within the lattice (x {} to {}, y {} to {}); they lie at x {} to {}, y
/// {} to {}, so every node takes its value from outside the lattice: are
/// the samples and the lattice in the same coordinates and unit?" (extents
/// as boxes, the lattice's over its corner nodes). None otherwise, and for
/// minimum curvature, a lattice without nodes or samples without finite
/// x and y, and for a lattice of one row or column that passes through the
/// samples (their extent in its index units meets its own: samples on both
/// sides of it, along it).
std::optional<std::string> outside_lattice_note(std::span<const std::array<double, 3>> samples,
                                                const GridGeometry& geometry, GriddingMethod method);

/// The warning of `grid` by minimum curvature when it leaves samples out
/// for lying farther out than the lattice's own width or height (picks
/// nearer shape it as on a larger lattice that holds them; see the
/// toolkit's `within_reach`): "minimum-curvature gridding: {k} of {n}
/// samples were left out for lying farther out than the lattice's own
/// width or height" ("1 of {n} samples was ..."). None for the other
/// methods, a lattice of fewer than 2 columns or rows, or when every
/// sample is within reach.
std::optional<std::string> beyond_reach_note(std::span<const std::array<double, 3>> samples,
                                             const GridGeometry& geometry, GriddingMethod method);

/// The warning of `grid` by minimum curvature when the picks' choice takes
/// some samples as blunders (`Blunders` of the toolkit's `grid`): they weigh
/// in the surface with noise of their own, next to nothing:
/// "minimum-curvature gridding: {k} of {n} samples were taken as blunders
/// and weigh next to nothing ({lo} to {hi}): their values lie off what the
/// other samples predict, by more than they allow (a null left in the
/// data?)" ("1 of {n} samples was taken as a blunder and weighs ...: its
/// value lies ..."; one value where the range holds one). None when no
/// sample is.
std::optional<std::string> blunders_note(const Blunders& blunders, std::size_t n);

/// The warning of `grid` by minimum curvature when its passes stopped at
/// their bound with picks still moving (`Blunders::short_of`):
/// "minimum-curvature gridding: the picks may be missed by up to {x} of
/// their range, short of the {t} they are met to: the passes that meet
/// them stopped at {n} iterations", {t} the solve's tolerance over the
/// picks' range (`Blunders::met_to`, 1e-06). None when they met it.
std::optional<std::string> short_note(const Blunders& blunders);

/// The warning of `grid` by minimum curvature when the lattice cannot hold
/// every pick exactly and they are met within what its cells cannot read of
/// the surface (`Blunders::unheld`): "minimum-curvature gridding: the lattice
/// cannot hold every pick exactly (a surface through them all would bend
/// between its nodes by far more than they call for): they are met within
/// what its cells cannot read of the surface, missed by up to {x} of their
/// range". None when every pick is met.
std::optional<std::string> unheld_note(const Blunders& blunders);

}  // namespace vz::gridding
