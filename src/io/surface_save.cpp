#include "io/surface_save.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "foundation/memory.hpp"
#include "io/irap.hpp"
#include "io/irap_binary.hpp"
#include "io/zmap.hpp"

namespace vz::surface_save {

namespace {

/// The lattice and values a file holds for `surface` when an increment is
/// negative (the formats hold positive increments, and a reader takes a
/// negative one's magnitude: the grid would come back mirrored): the same
/// nodes at the same places. A negative yinc is a positive one with `yflip`
/// turned over; a negative xinc a positive one from the last column, which
/// becomes the origin, the columns taken in reverse. None when both are
/// positive or the values do not fit the lattice (the writer says so): the
/// surface is written as it stands.
std::optional<std::pair<GridGeometry, Grid2>> with_positive_increments(const Surface& surface) {
    const GridGeometry& g = surface.geom;
    const Grid2& values = surface.values;
    if (!(g.xinc < 0 || g.yinc < 0) || values.ncol() != g.ncol || values.nrow() != g.nrow) return std::nullopt;
    GridGeometry h = g;
    if (g.yinc < 0) {
        h.yinc = -g.yinc;
        h.yflip = !g.yflip;
    }
    if (g.xinc >= 0 || g.ncol == 0) {
        h.xinc = std::fabs(g.xinc);
        return std::pair{h, values};
    }
    std::tie(h.xori, h.yori) = g.node_xy(g.ncol - 1, 0);
    h.xinc = -g.xinc;
    const std::size_t nc = values.ncol(), nr = values.nrow();
    Grid2 reversed(nc, nr);
    for (std::size_t i = 0; i < nc; ++i)
        std::copy_n(values.data().begin() + static_cast<std::ptrdiff_t>((nc - 1 - i) * nr), nr,
                    reversed.data().begin() + static_cast<std::ptrdiff_t>(i * nr));
    return std::pair{h, std::move(reversed)};
}

// A lattice that places no node anywhere is refused: no reader would take
// the file back. The whole file is built in memory before it is written:
// running out of memory there is an error naming the writer and the grid.
template <class Write>
Result<void> save(const Surface& surface, std::string_view op, Write&& write) {
    if (auto fault = lattice_fault(surface.geom))
        return fail(Error::unsupported(fmt::format("{}: {}; a grid file holds no such lattice", op, *fault)));
    return guard_memory(
        [&]() -> Result<void> {
            if (auto positive = with_positive_increments(surface)) return write(positive->first, positive->second);
            return write(surface.geom, surface.values);
        },
        [&] {
            return memory_error(
                fmt::format("{}: the file of a grid of {} × {} nodes", op, surface.geom.ncol, surface.geom.nrow));
        });
}

}  // namespace

Result<void> save_irap_classic(const Surface& surface, const std::filesystem::path& path) {
    return save(surface, "save_irap_classic",
                [&](const GridGeometry& g, const Grid2& v) { return irap::write_classic(path, g, v); });
}

Result<void> save_irap_binary(const Surface& surface, const std::filesystem::path& path) {
    return save(surface, "save_irap_binary",
                [&](const GridGeometry& g, const Grid2& v) { return irap::write_binary(path, g, v); });
}

Result<void> save_zmap(const Surface& surface, const std::filesystem::path& path) {
    return save(surface, "save_zmap", [&](const GridGeometry& g, const Grid2& v) { return zmap::write_grid(path, g, v); });
}

}  // namespace vz::surface_save
