#pragma once
/// The words of the grid readers (IRAP classic and binary, CPS-3, ZMAP+) for
/// a file whose values do not match the node count of its header: too few is
/// an error, too many a warning, the same sentences for every format; and
/// the grid writers' check of a surface's values against its lattice.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/grid_geometry.hpp"
#include "foundation/error.hpp"
#include "foundation/grid2.hpp"
#include "foundation/result.hpp"

namespace vz::grid_values {

/// `GeometryMismatch` "{op}: values shape [c, r] != grid (ncol={}, nrow={})"
/// when a writer's values do not have the lattice's shape (ncol, nrow).
inline Result<void> check_shape(std::string_view op, const GridGeometry& g, const Grid2& values) {
    if (values.ncol() == g.ncol && values.nrow() == g.nrow) return {};
    return fail(Error::geometry_mismatch(fmt::format("{}: values shape [{}, {}] != grid (ncol={}, nrow={})", op,
                                                     values.ncol(), values.nrow(), g.ncol, g.nrow)));
}

/// `Parse` "{reader}: missing grid value: {ncol × nrow} expected ({ncol}
/// columns × {nrow} rows), {found} found", for a file whose values run out
/// after `found`. The caller has checked that ncol × nrow does not overflow.
inline Error missing(std::string_view reader, std::uint64_t ncol, std::uint64_t nrow, std::uint64_t found) {
    return Error::parse(fmt::format("{}: missing grid value: {} expected ({} columns × {} rows), {} found", reader,
                                    ncol * nrow, ncol, nrow, found));
}

/// "{reader}: {found} grid values for {ncol × nrow} nodes ({ncol} columns ×
/// {nrow} rows); the first {ncol × nrow} are read and the rest ignored", the
/// warning of a file holding more values than its header has nodes.
inline std::string surplus(std::string_view reader, std::uint64_t ncol, std::uint64_t nrow, std::uint64_t found) {
    const std::uint64_t count = ncol * nrow;
    return fmt::format("{}: {} grid values for {} nodes ({} columns × {} rows); the first {} are read and the rest ignored",
                       reader, found, count, ncol, nrow, count);
}

}  // namespace vz::grid_values
