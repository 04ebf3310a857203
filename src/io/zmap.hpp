#pragma once
/// ZMAP+ grids: ASCII exchange grids written by RMS, Petrel and most mapping
/// tools. Optional '!' comment lines, then a header of comma-separated
/// lines:
///
///     @<name> HEADER, GRID, <values per line>
///     <field width>, <null value>, <null text>, <decimals>, <start column>
///     <nrow>, <ncol>, <xmin>, <xmax>, <ymin>, <ymax>
///     0, <dx>, <dy>                      (or 0, 0, 0)
///     @
///
/// (a line may end in a comma; the name may be blank), then the values a
/// column at a time from xmin to xmax, each column from ymax down to ymin,
/// each column starting on a new line. Lines starting with '+' or '!' among
/// the values are skipped. The format holds no rotation.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/grid_geometry.hpp"
#include "core/surface.hpp"
#include "foundation/grid2.hpp"
#include "foundation/result.hpp"

namespace vz::zmap {

/// The null value the writer puts for undefined nodes.
inline constexpr std::string_view kNullText = "-99999.0";

/// True for the first line of a ZMAP+ grid header: it starts with '@', and
/// its first two comma-separated fields end with "HEADER" and are "GRID"
/// (ASCII letters in any case, blanks around them). Format detection knows
/// a ZMAP+ grid by it.
bool is_grid_header(std::string_view line);

/// Reads a ZMAP+ grid: unrotated and unflipped, node (0, 0) at (xmin,
/// ymin), increments (xmax − xmin) / (ncol − 1) and (ymax − ymin) / (nrow −
/// 1) (the header's dx, dy, else 1, for a lattice of one column or row).
/// An extent that gives no lattice is refused (`grid_values::spread_step`,
/// `grid_values::check_lattice`): "ZMAP+: xmin {} exceeds xmax {}", "ZMAP+:
/// ymin and ymax are both {} across {} nodes: …", "ZMAP+: {field} {value}
/// is not a finite number", "ZMAP+: {xinc|yinc} is 0: …".
/// Values equal to the header's null value as numbers (within 1e-9 of it,
/// relatively; the null text when the null value is blank) are NaN,
/// whatever text they are written in ("-99999.0000", "0.1000000E+31").
/// Values beyond the last node are ignored (and so is text that is no
/// number among them, as after an IRAP classic grid's values), and
/// `warnings`, when given,
/// receives "ZMAP+: {found} grid values for {n} nodes ({ncol} columns ×
/// {nrow} rows); the first {n} are read and the rest ignored". `Io`;
/// `Format` for binary content (`text::read_text_file`); `Parse` "ZMAP+: no
/// grid header ('@<name> HEADER, GRID, <values per line>') before '{line}'",
/// "ZMAP+: missing header line {n} ({fields})", "ZMAP+: header line {n}
/// '{line}' has {k} fields, expected {m} ({fields})", "ZMAP+: bad {field}
/// '{token}': {reason}", "ZMAP+: no null value in '{line}'", "ZMAP+:
/// expected '@' to end the header, got '{line}'", "ZMAP+: zero node count
/// (ncol={}, nrow={})", "ZMAP+: grid (ncol={}, nrow={}) is too large",
/// "ZMAP+: bad grid value '{}': {}", and for a file cut short "ZMAP+:
/// missing grid value: {n} expected ({ncol} columns × {nrow} rows), {found}
/// found". Values are read on every core, a large file in blocks of lines
/// rather than whole (`block_bytes` their size, 0 for one chosen from the
/// file's size and the thread count); the grid, the warnings and the errors
/// are the same whatever the block size and the thread count.
Result<SurfaceData> read_grid(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr,
                              std::size_t block_bytes = 0);

/// The text of a ZMAP+ file for a lattice and its values (shape (ncol,
/// nrow)), as the writer puts it: a blank name, 5 values a line, each value
/// in 10 significant digits ("1.234567890E+03", enough to give back any
/// float32 exactly) right-aligned in fields of 18 characters, undefined
/// nodes (NaN, infinities) as `kNullText`; the extent and the increments
/// of the fourth line in the shortest form that reads back exactly. A
/// lattice whose rows run down (`yflip`) is written from its own ymin, so
/// that it reads back as the same nodes with rows running up.
/// `GeometryMismatch` "save_zmap: values shape [c, r] != grid (ncol={},
/// nrow={})"; `Unsupported` "save_zmap: ZMAP+ holds no rotation; the
/// surface is rotated {} degrees" and "save_zmap: the grid has no nodes
/// (ncol={}, nrow={}); a ZMAP+ grid holds one at least"; `OutOfRange` for a
/// lattice too large to hold.
Result<std::string> grid_text(const GridGeometry& geom, const Grid2& values);

/// Writes `grid_text` to `path` atomically (`parallel_text::write_in_order`:
/// its pieces made on every core and written as they are made): a refused or
/// failed write leaves the file as it was. `Io` when the file
/// cannot be written.
Result<void> write_grid(const std::filesystem::path& path, const GridGeometry& geom, const Grid2& values);

}  // namespace vz::zmap
