#include "io/surface_save.hpp"

#include <fmt/format.h>

#include "foundation/memory.hpp"
#include "io/irap.hpp"
#include "io/irap_binary.hpp"
#include "io/zmap.hpp"

namespace vz::surface_save {

namespace {

// The whole file is built in memory before it is written: running out of
// memory there is an error naming the writer and the grid.
template <class Write>
Result<void> save(const Surface& surface, std::string_view op, Write&& write) {
    return guard_memory([&] { return write(surface.geom, surface.values); },
                        [&] {
                            return memory_error(fmt::format("{}: the file of a grid of {} × {} nodes", op,
                                                            surface.geom.ncol, surface.geom.nrow));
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
