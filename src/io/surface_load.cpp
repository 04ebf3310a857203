#include "io/surface_load.hpp"

#include <fmt/format.h>

#include "expected_macros.hpp"
#include "foundation/memory.hpp"
#include "io/cps3.hpp"
#include "io/irap.hpp"
#include "io/text.hpp"

namespace vz::surface_load {

namespace {

// The reader and the import run through one guard: memory exhaustion in
// them is an error naming the loader and file. Their other failures name
// the loader `op` the caller called and the file (`in_file`).
template <class Read>
Result<Surface> finish(Read&& read, std::string_view op, const std::filesystem::path& path) {
    const std::string entry = fmt::format("surface.{}(path={})", op, text::display_path(path));
    return guard_memory(
        [&]() -> Result<Surface> {
            VZ_ASSIGN_OR_RETURN(SurfaceData data, in_file(read(), op, path));
            VZ_ASSIGN_OR_RETURN(Surface surface, in_file(Surface::import(std::move(data)), op, path));
            surface.history = History::make(entry);
            return surface;
        },
        [&] { return memory_error(entry); });
}

}  // namespace

Result<Surface> load_irap_classic(const std::filesystem::path& path) {
    return finish([&] { return irap::read_classic(path); }, "load_irap_classic", path);
}

Result<Surface> load_cps3_grid(const std::filesystem::path& path) {
    return finish([&] { return cps3::read_grid(path); }, "load_cps3_grid", path);
}

}  // namespace vz::surface_load
