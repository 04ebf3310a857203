#pragma once
/// The words of the grid readers (IRAP classic and binary, CPS-3, ZMAP+) for
/// a file whose values do not match the node count of its header: too few is
/// an error, too many a warning, the same sentences for every format; their
/// refusal of a header no surface can stand on; and the grid writers' check
/// of a surface's values against its lattice.

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/grid_geometry.hpp"
#include "core/surface.hpp"
#include "foundation/error.hpp"
#include "foundation/format.hpp"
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

/// `Parse` "{reader}: {fault}" when no surface can stand on the lattice a
/// file's header gives (`lattice_fault`: a NaN or infinite origin,
/// increment or rotation, a zero increment), the fields named as the file
/// names them.
inline Result<void> check_lattice(std::string_view reader, const GridGeometry& g, const LatticeFieldNames& names) {
    if (auto fault = lattice_fault(g, names)) return fail(Error::parse(fmt::format("{}: {}", reader, *fault)));
    return {};
}

/// The spacing of `n` nodes spread evenly from `lo` to `hi`, for a header
/// that gives the extent of its nodes and no increment (its first node at
/// `lo`). `Parse` "{reader}: {field} {value} is not a finite number" for an
/// end that is not; "{reader}: {lo_name} {lo} exceeds {hi_name} {hi}" for
/// ends in the wrong order, which would give a negative spacing that no
/// writer keeps; "{reader}: {lo_name} and {hi_name} are both {v} across {n}
/// nodes: the nodes need a nonzero spacing". Needs n > 1.
inline Result<double> spread_step(std::string_view reader, std::string_view lo_name, double lo,
                                  std::string_view hi_name, double hi, std::uint64_t n) {
    for (const auto& [name, v] : {std::pair{lo_name, lo}, std::pair{hi_name, hi}})
        if (!std::isfinite(v))
            return fail(Error::parse(fmt::format("{}: {} {} is not a finite number", reader, name, num(v))));
    if (lo > hi)
        return fail(Error::parse(fmt::format("{}: {} {} exceeds {} {}", reader, lo_name, num(lo), hi_name, num(hi))));
    if (lo == hi)
        return fail(Error::parse(fmt::format("{}: {} and {} are both {} across {} nodes: the nodes need a nonzero spacing",
                                             reader, lo_name, hi_name, num(lo), n)));
    return (hi - lo) / static_cast<double>(n - 1);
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
