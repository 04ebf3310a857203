#pragma once
/// The values of a text grid (IRAP classic, ZMAP+) read on every core: the
/// white-space separated numbers after the header, cut into blocks
/// (`parallel_text`), each block parsed by the fast loop into a buffer of
/// its own and then placed into the grid where the blocks before it end.
///
/// The rules are those of a reader taking the numbers one by one: the first
/// `count` numbers are the grid's values; a token that is no number among
/// them fails the read (the first such token in the text is the one named);
/// numbers after them are counted (the surplus a reader warns of) and other
/// tokens there are passed over. With `comment_lines`, a token that is no
/// number and starts with '+' or '!' passes over the rest of its line
/// instead (ZMAP+ comment lines among the values), and blocks are cut at
/// line ends so that a block never starts inside such a line.

#include <cstdint>
#include <filesystem>
#include <vector>
#include <optional>
#include <string>

#include "parallel/fill_vector.hpp"
#include "core/surface.hpp"
#include "foundation/error.hpp"
#include "io/parallel_text.hpp"
#include "io/text.hpp"

namespace vz::grid_text {

/// What reading the values found.
struct Outcome {
    /// Numbers in the text before the first bad token among the grid's
    /// values, all of them when there is none (values and surplus together).
    std::uint64_t numbers = 0;
    /// The first token among the grid's values that is no number.
    std::optional<std::string> bad;
    /// The offset of a NUL byte the source found (the bytes are binary).
    std::uint64_t nul = std::string::npos;
    /// A failed read of the file.
    std::optional<Error> io;
    /// True when nothing went wrong: no bad token, NUL or read failure.
    bool clean() const { return !bad && nul == std::string::npos && !io; }
};

/// How the values are read.
struct Rules {
    std::uint64_t count = 0;       ///< the grid's node count
    bool store = true;             ///< false: only count and check (no place)
    bool count_surplus = false;    ///< count the numbers after the grid's values
    bool comment_lines = false;    ///< '+' and '!' tokens pass over their line
};

namespace detail {

/// One block in hand: its numbers in text order, how many there are before
/// its first bad token, that token, and the numbers after it.
struct Worker {
    FillVector<double> values;
    std::uint64_t numbers = 0, after = 0;
    std::uint64_t start = 0, place = 0;  // set by the ordered step
    bool bad = false;
    std::string token;
    std::uint64_t nul = std::string::npos;
    std::optional<Error> io;
};

/// Parses one block into `w` by `rules`.
void parse_block(Worker& w, Result<parallel_text::Block> block, const Rules& rules);

}  // namespace detail

/// Reads the values of `source` (`parallel_text::MemoryBlocks` or
/// `FileBlocks`) by `rules`; `place(values, first, n)` receives each block's
/// grid values (numbers first … first + n − 1 of the text, all below
/// `count`), at once with other blocks, never the same number twice. After
/// a read that is not `clean()` the values placed are partial. An
/// allocation failure is thrown.
template <class Source, class Place>
Outcome read_values(const Source& source, const Rules& rules, Place&& place) {
    Outcome out;
    parallel_text::run_in_order(
        source, [] { return detail::Worker{}; },
        [&](detail::Worker& w, std::size_t, Result<parallel_text::Block> block) {
            detail::parse_block(w, std::move(block), rules);
        },
        [&](detail::Worker& w, std::size_t) {
            w.place = 0;
            if (w.io) {
                out.io = std::move(w.io);
                return parallel_text::Next::Stop;
            }
            if (w.nul != std::string::npos) {
                out.nul = w.nul;
                return parallel_text::Next::Stop;
            }
            w.start = out.numbers;
            if (w.bad && out.numbers + w.numbers < rules.count) {
                out.numbers += w.numbers;
                out.bad = std::move(w.token);
                return parallel_text::Next::Stop;
            }
            out.numbers += w.numbers + w.after;
            if (rules.store && w.start < rules.count) w.place = std::min(w.numbers, rules.count - w.start);
            return parallel_text::Next::Go;
        },
        [&](detail::Worker& w, std::size_t) {
            if (w.place > 0) place(w.values.data(), w.start, static_cast<std::size_t>(w.place));
        });
    return out;
}

/// The start of a large file read in blocks: where its text ends
/// (`text::single_byte_text_end`) and its first bytes (64 KiB at most),
/// which hold the header.
struct Head {
    std::string text;
    std::uint64_t end = 0;
};

/// `Head` of `file`; none when a read fails or the head holds a NUL byte
/// (the file is read whole then, for the words of the failure).
std::optional<Head> read_head(const text::InputFile& file);

/// A text grid file read by a reader's two ways: a file of more than two
/// blocks by `in_blocks(file, head, warnings, block)`, which reads it in
/// blocks and gives the grid, or none when anything is amiss; a smaller
/// file, or one `in_blocks` gave up on, by `whole(path, warnings, block)`,
/// which reads it whole and says what is amiss. `warnings` receives those of
/// the way that gave the grid only. `Io` when the file cannot be opened.
template <class InBlocks, class Whole>
Result<SurfaceData> read_file(const std::filesystem::path& path, std::vector<std::string>* warnings,
                              std::size_t block, InBlocks&& in_blocks, Whole&& whole) {
    {
        VZ_ASSIGN_OR_RETURN(const text::InputFile file, text::InputFile::open(path));
        const std::size_t b = block != 0 ? block : parallel_text::block_bytes(file.size(), parallel::thread_count());
        // A file of one or two blocks is read whole: nothing to gain.
        if (file.size() > 2 * static_cast<std::uint64_t>(b)) {
            if (auto head = read_head(file)) {
                std::vector<std::string> notes;
                if (auto grid = in_blocks(file, *head, warnings ? &notes : nullptr, b)) {
                    if (warnings) warnings->insert(warnings->end(), notes.begin(), notes.end());
                    return std::move(*grid);
                }
            }
        }
    }
    return whole(path, warnings, block);
}

}  // namespace vz::grid_text
