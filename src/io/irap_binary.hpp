#pragma once
/// IRAP binary grids (the `.gri` files of RMS and xtgeo): big-endian Fortran
/// records, each framed by its byte count as a 4-byte integer before and
/// after it. Record 1 (32 bytes): -996, nrow, then float32 xmin, xmax, ymin,
/// ymax, xinc, yinc; record 2 (16 bytes): ncol, float32 rotation (degrees,
/// counter-clockwise) and the float32 rotation origin; record 3: seven
/// integers, unused; then the node values as float32, row by row from row 0
/// (ymin), the column index fastest, in records of any length (the writers
/// put one row in each). Undefined nodes are 1.0e30.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/grid_geometry.hpp"
#include "core/surface.hpp"
#include "foundation/grid2.hpp"
#include "foundation/result.hpp"

namespace vz::irap {

/// Bytes of the header records (three records, 76 bytes of data).
inline constexpr std::uint64_t kBinaryHeaderBytes = 100;

/// Reads an IRAP binary grid. The lattice is the file's float32 geometry
/// widened to double: origin (xmin, ymin) of record 1, |xinc|, |yinc|, the
/// rotation of record 2, and `yflip` when yinc is negative; the rotation
/// origin and xmax, ymax are not used. Values of magnitude 1e30 or more
/// (the format's undefined value; infinities and NaN too) and 9999900 (the
/// IRAP classic one) are NaN. The header's counts are checked against the
/// file's size before anything is allocated. Values in records after the
/// last node are ignored, and `warnings`, when given, receives "IRAP
/// binary: {found} grid values for {n} nodes ({ncol} columns × {nrow} rows);
/// the first {n} are read and the rest ignored" (other bytes after the last
/// record are ignored without a word). `Io`; `Parse` "IRAP binary: the file
/// ends inside its header ({n} bytes)", "IRAP binary: header record {r} is
/// framed by {a} and {b} bytes, expected {n}", "IRAP binary: expected id
/// -996, got {}", "IRAP binary: zero node count (ncol={}, nrow={})",
/// "IRAP binary: negative node count (ncol={}, nrow={})", "IRAP binary: grid
/// (ncol={}, nrow={}) is too large", "IRAP binary: record {r} at byte {o}
/// is framed by {a} and {b} bytes" (a length mark that disagrees with its
/// record, or that is negative or no whole number of values), and for a
/// file cut short "IRAP binary: missing grid value: {n} expected ({ncol}
/// columns × {nrow} rows), {found} found". A header no surface can stand
/// on is refused (`grid_values::check_lattice`: "IRAP binary: {xmin|ymin|
/// xinc|yinc|rotation} {value} is not a finite number", "IRAP binary:
/// {xinc|yinc} is 0: …"), and so is a file of exactly nrow records of one
/// length that is not its column count: "IRAP binary: the header gives
/// {ncol} columns, but the file holds its {nrow} rows as records of {k}
/// values".
Result<SurfaceData> read_binary(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

/// The bytes of an IRAP binary file for a lattice and its values (shape
/// (ncol, nrow)), as the writer puts them: the geometry as float32 (xmax =
/// xori + (ncol − 1)·xinc and ymax = yori + (nrow − 1)·yinc, the rotation
/// origin = (xori, yori), yinc negative when `yflip` is set), then one
/// record a row; NaN, infinities and values of magnitude 1e30 or more are
/// written 1.0e30, the others rounded to float32. `GeometryMismatch`
/// "save_irap_binary: values shape [c, r] != grid (ncol={}, nrow={})";
/// `Unsupported` "save_irap_binary: the grid has no nodes (ncol={},
/// nrow={}); an IRAP binary grid holds one at least"; `OutOfRange`
/// "save_irap_binary: grid (ncol={}, nrow={}) is too large for IRAP binary"
/// (a count or a row's byte count beyond a 32-bit integer) and
/// "save_irap_binary: {field} {value} does not fit in a float32" for a
/// non-finite geometry number or one beyond float32's range. What the
/// reader refuses of the header's float32 numbers is refused here too:
/// `Unsupported` "save_irap_binary: {fault} as the file's 32-bit numbers
/// hold it; load_irap_binary would refuse the file" (an increment below
/// float32's smallest number is 0 there). `notes`, when given, receives
/// "save_irap_binary: the file's 32-bit header cannot hold this lattice
/// exactly: its nodes move by up to {} (in the lattice's units)" when the
/// float32 numbers place a node anywhere else than `geom` does.
Result<std::string> binary_bytes(const GridGeometry& geom, const Grid2& values,
                                 std::vector<std::string>* notes = nullptr);

/// Writes `binary_bytes` to `path` atomically (`text::write_file_atomically`):
/// a refused or failed write leaves the file as it was. `Io` when the file
/// cannot be written.
Result<void> write_binary(const std::filesystem::path& path, const GridGeometry& geom, const Grid2& values,
                          std::vector<std::string>* notes = nullptr);

}  // namespace vz::irap
