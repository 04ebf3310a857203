#pragma once
/// CPS-3 ASCII exchange files: the grid reader (FS header keywords, then the
/// values) and the lines reader (polylines introduced by "->" markers). Both
/// skip tokens that are not numbers without a message.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/surface.hpp"
#include "foundation/result.hpp"
#include "io/point_columns.hpp"

namespace vz::cps3 {

/// Reads a CPS-3 grid: unrotated and unflipped, node (0, 0) at (xmin, ymin)
/// of FSLIMI, spaced by FSXINC. The header's FS/FF keyword lines come first;
/// the values follow the first line that begins with "->", or, in a file
/// without such a line, begin at the first line that is not a keyword line,
/// a '#' comment or empty. The values run a column at a time from xmin to
/// xmax, each column from ymax down to ymin (value k is node
/// (k div nrow, nrow - 1 - k mod nrow)), as grid writers put them; values
/// with |v| >= 1e29 or within 1e-9·|null| of the FSASCI null (default 1e30)
/// are NaN. Values beyond nrow × ncol are ignored, and `warnings`, when
/// given, receives "CPS-3 grid: {found} grid values for {n} nodes ({ncol}
/// columns × {nrow} rows); the first {n} are read and the rest ignored".
/// `Io`; `Format` for binary content (`text::read_text_file`); `Parse`
/// "CPS-3 grid: missing FSNROW",
/// "CPS-3 grid: missing FSLIMI", "CPS-3 grid: zero node count",
/// "CPS-3 grid: nrow*ncol overflows", and "CPS-3 grid: missing grid value:
/// {n} expected ({ncol} columns × {nrow} rows), {found} found" for a file
/// with fewer values than nodes. Limits that span no lattice (without a
/// positive FSXINC step: "CPS-3 grid: xmin {} exceeds xmax {}", "… are both
/// {} across {} nodes: …") and a lattice no surface can stand on ("CPS-3
/// grid: {field} {value} is not a finite number", "… is 0: …") are refused.
Result<SurfaceData> read_grid(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr);

/// Reads a CPS-3 lines file into polylines of (x, y, z); only `Io` fails.
Result<PolygonRings> read_lines(const std::filesystem::path& path);

/// The numbers of a header line after its keyword.
std::vector<double> header_numbers(std::string_view line);

/// Appends the numbers of a data line to `values`.
void push_values(std::string_view line, std::vector<double>& values);

/// The numbers of a lines-file line.
std::vector<double> line_numbers(std::string_view line);

}  // namespace vz::cps3
