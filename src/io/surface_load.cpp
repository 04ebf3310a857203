#include "io/surface_load.hpp"

#include <fmt/format.h>

#include "expected_macros.hpp"
#include "foundation/memory.hpp"
#include "io/cps3.hpp"
#include "io/irap.hpp"
#include "io/irap_binary.hpp"
#include "io/text.hpp"
#include "io/zmap.hpp"

namespace vz::surface_load {

namespace {

// The reader and the import run through one guard: memory exhaustion in
// them is an error naming the loader and file. Their other failures name
// the loader `op` the caller called and the file (`in_file`), and so do the
// reader's warnings, which reach `warnings` only when the load succeeds.
template <class Read>
Result<Surface> finish(Read&& read, std::string_view op, const std::filesystem::path& path,
                       std::vector<std::string>* warnings) {
    const std::string entry = fmt::format("surface.{}(path={})", op, text::display_path(path));
    std::vector<std::string> notes;
    auto loaded = guard_memory(
        [&]() -> Result<Surface> {
            VZ_ASSIGN_OR_RETURN(SurfaceData data, in_file(read(warnings ? &notes : nullptr), op, path));
            VZ_ASSIGN_OR_RETURN(Surface surface, in_file(Surface::import(std::move(data)), op, path));
            surface.history = History::make(entry);
            return surface;
        },
        [&] { return memory_error(entry); });
    if (loaded && warnings)
        for (const auto& note : notes) warnings->push_back(in_file_message(op, path, note));
    return loaded;
}

}  // namespace

Result<Surface> load_irap_classic(const std::filesystem::path& path, std::vector<std::string>* warnings) {
    return finish([&](std::vector<std::string>* notes) { return irap::read_classic(path, notes); },
                  "load_irap_classic", path, warnings);
}

Result<Surface> load_cps3_grid(const std::filesystem::path& path, std::vector<std::string>* warnings) {
    return finish([&](std::vector<std::string>* notes) { return cps3::read_grid(path, notes); }, "load_cps3_grid",
                  path, warnings);
}

Result<Surface> load_irap_binary(const std::filesystem::path& path, std::vector<std::string>* warnings) {
    return finish([&](std::vector<std::string>* notes) { return irap::read_binary(path, notes); }, "load_irap_binary",
                  path, warnings);
}

Result<Surface> load_zmap(const std::filesystem::path& path, std::vector<std::string>* warnings) {
    return finish([&](std::vector<std::string>* notes) { return zmap::read_grid(path, notes); }, "load_zmap", path,
                  warnings);
}

}  // namespace vz::surface_load
