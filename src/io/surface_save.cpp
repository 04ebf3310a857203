#include "io/surface_save.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "foundation/memory.hpp"
#include "io/irap.hpp"
#include "io/irap_binary.hpp"
#include "io/zmap.hpp"

namespace vz::surface_save {

namespace {

/// The lattice of positive increments a file holds for `g` when an
/// increment is negative (the formats hold positive increments, and a reader
/// takes a negative one's magnitude: the grid would come back mirrored): the
/// same nodes at the same places. A negative yinc is a positive one with
/// `yflip` turned over; a negative xinc a positive one from the last column,
/// which becomes the origin, the columns then taken in reverse
/// (`columns_reversed`).
GridGeometry with_positive_increments(const GridGeometry& g) {
    GridGeometry h = g;
    if (g.yinc < 0) {
        h.yinc = -g.yinc;
        h.yflip = !g.yflip;
    }
    if (g.xinc < 0 && g.ncol != 0) std::tie(h.xori, h.yori) = g.node_xy(g.ncol - 1, 0);
    h.xinc = std::fabs(g.xinc);
    return h;
}

/// `values` with its columns in reverse order.
Grid2 columns_reversed(const Grid2& values) {
    const std::size_t nc = values.ncol(), nr = values.nrow();
    Grid2 reversed(nc, nr);
    for (std::size_t i = 0; i < nc; ++i)
        std::copy_n(values.values().begin() + static_cast<std::ptrdiff_t>((nc - 1 - i) * nr), nr,
                    reversed.data().begin() + static_cast<std::ptrdiff_t>(i * nr));
    return reversed;
}

/// Writes `surface` through `write`: as it stands when both increments are
/// positive or the values do not fit the lattice (the writer says so), else
/// as the lattice of positive increments that places the same nodes, its
/// values copied only where the columns run the other way.
template <class Write>
Result<void> write_positive(const Surface& surface, Write& write) {
    const GridGeometry& g = surface.geom;
    const Grid2& values = surface.values;
    if (!(g.xinc < 0 || g.yinc < 0) || values.ncol() != g.ncol || values.nrow() != g.nrow)
        return write(g, values);
    const GridGeometry h = with_positive_increments(g);
    if (g.xinc < 0 && g.ncol != 0) return write(h, columns_reversed(values));
    return write(h, values);
}

// A lattice that places no node anywhere is refused: no reader would take
// the file back. The whole file is built in memory before it is written:
// running out of memory there is an error naming the writer and the grid.
template <class Write>
Result<void> save(const Surface& surface, std::string_view op, Write&& write) {
    if (auto fault = lattice_fault(surface.geom))
        return fail(Error::unsupported(fmt::format("{}: {}; a grid file holds no such lattice", op, *fault)));
    return guard_memory(
        [&] { return write_positive(surface, write); },
        [&] {
            return memory_error(
                fmt::format("{}: the file of a grid of {} × {} nodes", op, surface.geom.ncol, surface.geom.nrow));
        });
}

}  // namespace

// IRAP classic text holds every double exactly (shortest round-trip
// numbers): nothing to tell.
Result<void> save_irap_classic(const Surface& surface, const std::filesystem::path& path,
                               std::vector<std::string>*) {
    return save(surface, "save_irap_classic",
                [&](const GridGeometry& g, const Grid2& v) { return irap::write_classic(path, g, v); });
}

Result<void> save_irap_binary(const Surface& surface, const std::filesystem::path& path,
                              std::vector<std::string>* notes) {
    return save(surface, "save_irap_binary",
                [&](const GridGeometry& g, const Grid2& v) { return irap::write_binary(path, g, v, notes); });
}

Result<void> save_zmap(const Surface& surface, const std::filesystem::path& path, std::vector<std::string>*) {
    return save(surface, "save_zmap", [&](const GridGeometry& g, const Grid2& v) { return zmap::write_grid(path, g, v); });
}

}  // namespace vz::surface_save
