#pragma once
// The text grid readers read a large file in blocks on every core: a file
// read at any block size and thread count must give what it gives read
// whole on one thread.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/surface.hpp"
#include "foundation/result.hpp"
#include "thread_count_util.hpp"

namespace vz::testing {

/// Reads `path` by `read(path, warnings, block_bytes)` whole on one thread,
/// then in blocks of each of `blocks` bytes (by default 1 to 64: cuts inside
/// numbers, lines and CR/LF pairs) on 1, 2, 3 and 8 threads, expecting the
/// same grid (bit for bit) and warnings, or the same error, every time.
/// Returns the first read and its warnings, for the caller's own checks.
template <class Read>
std::pair<Result<SurfaceData>, std::vector<std::string>> read_in_blocks_as_whole(
    const std::filesystem::path& path, const std::string& name, Read&& read,
    std::initializer_list<std::size_t> blocks = {1, 2, 3, 5, 8, 13, 21, 64}) {
    std::vector<std::string> reference_warnings;
    auto reference = [&] {
        ScopedThreadCount one(1);
        return read(path, &reference_warnings, 0);
    }();
    for (std::size_t threads : {1, 2, 3, 8}) {
        ScopedThreadCount scoped(threads);
        for (std::size_t block : blocks) {
            std::vector<std::string> warnings;
            auto r = read(path, &warnings, block);
            const std::string where = fmt::format("{}: {} threads, blocks of {}", name, threads, block);
            EXPECT_EQ(r.has_value(), reference.has_value()) << where;
            if (!r || !reference) {
                if (!r && !reference) {
                    EXPECT_EQ(r.error(), reference.error()) << where;
                }
                continue;
            }
            EXPECT_EQ(bits(r->values.data()), bits(reference->values.data())) << where;
            EXPECT_EQ(r->geom, reference->geom) << where;
            EXPECT_EQ(warnings, reference_warnings) << where;
        }
    }
    return {std::move(reference), std::move(reference_warnings)};
}

}  // namespace vz::testing
