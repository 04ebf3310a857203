#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>

#include "child_process.hpp"
#include "io/parallel_text.hpp"
#include "io/text.hpp"
#include "io_test_util.hpp"
#include "thread_count_util.hpp"

namespace vz {
namespace {

using parallel_text::Block;
using parallel_text::FileBlocks;
using parallel_text::MemoryBlocks;
using parallel_text::Next;

// Texts whose lines and tokens run across any cut: CR/LF pairs, runs of
// blanks and tabs, Latin-1 white space, a line longer than many blocks, an
// empty text and a text without any separator.
std::vector<std::string> texts() {
    std::mt19937_64 rng(20240611);
    const char* pieces[] = {"12.5", " ", "\t", "\r\n", "\n", "-0.000125", "\xA0", "9999900", "\n\n", "x", "1e-5"};
    std::string random;
    for (int k = 0; k < 400; ++k) random += pieces[rng() % std::size(pieces)];
    return {random, "1 2\r\n3 4\r\n5 6\r\n", std::string(300, '7') + "\n8\n", "", "no-separator-at-all",
            "\n\n\n", "a\nb"};
}

struct Cut {
    std::string text;
    std::uint64_t offset;
    bool operator==(const Cut&) const = default;
};

template <class Source>
std::vector<Cut> cuts_of(const Source& source) {
    std::vector<Cut> out;
    std::string buffer;
    for (std::size_t k = 0; k < source.count(); ++k) {
        auto b = source.read(k, buffer);
        EXPECT_TRUE(b);
        out.push_back({std::string(b->text), b->offset});
    }
    return out;
}

// Blocks hold the text byte for byte, each starting after a separator (or
// at the text's start), and a file read in blocks is cut exactly where the
// same bytes in memory are, whatever the block size.
TEST(ParallelText, BlocksStartAfterSeparatorsAndHoldTheTextWhole) {
    testing::ScratchDir dir;
    const std::string lead = "head\n";  // bytes before the span read
    const std::pair<parallel_text::Separator, const char*> rules[] = {{parallel_text::line_end, "lines"},
                                                                       {parallel_text::white_space, "white space"}};
    for (const auto& [sep, name] : rules) {
        for (const std::string& text : texts()) {
            const auto path = dir.write("t.txt", lead + text + "tail");
            auto file = text::InputFile::open(path);
            ASSERT_TRUE(file);
            for (std::size_t block = 1; block <= 41; block += (block < 12 ? 1 : 7)) {
                const MemoryBlocks memory(text, lead.size(), block, sep);
                const FileBlocks in_file(*file, lead.size(), lead.size() + text.size(), block, sep);
                const auto cuts = cuts_of(memory);
                EXPECT_EQ(cuts_of(in_file), cuts) << name << ", block " << block;
                std::string whole;
                std::uint64_t at = lead.size();
                for (const Cut& c : cuts) {
                    EXPECT_EQ(c.offset, at) << name << ", block " << block;
                    if (!c.text.empty() && c.offset > lead.size()) {
                        EXPECT_TRUE(sep(text[c.offset - lead.size() - 1])) << name << ", block " << block;
                    }
                    whole += c.text;
                    at += c.text.size();
                }
                EXPECT_EQ(whole, text) << name << ", block " << block;
            }
        }
    }
}

TEST(ParallelText, FileBlocksFindNulBytes) {
    testing::ScratchDir dir;
    const std::string text = std::string("1 2 3\n4 5") + '\0' + "6\n7 8 9\n";
    auto file = text::InputFile::open(dir.write("n.txt", text));
    ASSERT_TRUE(file);
    const FileBlocks blocks(*file, 0, text.size(), 4, parallel_text::line_end);
    std::string buffer;
    std::vector<std::uint64_t> nul;
    for (std::size_t k = 0; k < blocks.count(); ++k) nul.push_back(blocks.read(k, buffer)->nul);
    EXPECT_EQ(std::count(nul.begin(), nul.end(), std::uint64_t{9}), 1);
    EXPECT_EQ(std::count(nul.begin(), nul.end(), std::uint64_t(std::string::npos)), nul.size() - 1);
}

// The ordered step sees every block once, in block order, whatever the
// thread count; a stop ends the run at the block that says it; an exception
// of a parse reaches the caller.
TEST(ParallelText, RunTakesBlocksInOrder) {
    const std::string text(5000, ' ');
    const MemoryBlocks source(text, 0, 37, parallel_text::white_space);
    for (std::size_t threads : {1, 2, 3, 8, 33}) {
        testing::ScopedThreadCount scoped(threads);
        struct Worker {
            std::size_t parsed = 0, block = 0;
        };
        std::vector<std::size_t> order;
        std::vector<std::size_t> placed(source.count(), 0);
        parallel_text::run_in_order(
            source, [] { return Worker{}; },
            [](Worker& w, std::size_t k, Result<Block> b) {
                ASSERT_TRUE(b);
                w.block = k;
                w.parsed = b->text.size();
            },
            [&](Worker& w, std::size_t k) {
                EXPECT_EQ(w.block, k);
                order.push_back(k);
                return k == 100 ? Next::Stop : Next::Go;
            },
            [&](Worker& w, std::size_t k) { placed[k] += w.parsed; });
        std::vector<std::size_t> expected(101);
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        EXPECT_EQ(order, expected) << threads << " threads";
        for (std::size_t k = 0; k < placed.size(); ++k)
            EXPECT_EQ(placed[k], k <= 100 ? 37u : 0u) << threads << " threads, block " << k;

        std::atomic<int> ordered{0};
        EXPECT_THROW(parallel_text::run_in_order(
                         source, [] { return 0; },
                         [](int&, std::size_t k, Result<Block>) {
                             if (k == 7) throw std::runtime_error("parse failed");
                         },
                         [&](int&, std::size_t) {
                             ++ordered;
                             return Next::Go;
                         },
                         [](int&, std::size_t) {}),
                     std::runtime_error);
        EXPECT_LE(ordered.load(), 7) << threads << " threads";
    }
}

// An item whose work is held up (its thread set aside by the system) does
// not hold up the items after it: they are worked meanwhile, as many as the
// other workers hold (two a thread), never more, and every item still takes
// its ordered step in turn. (Held until the others are worked, or for a
// minute at most, which only a run that waited on the held item would take.)
TEST(ParallelText, AHeldItemDoesNotHoldUpTheItemsAfterIt) {
    for (std::size_t threads : {2, 3, 8}) {
        testing::ScopedThreadCount scoped(threads);
        const std::size_t count = 300, slots = 2 * threads;
        std::mutex lock;
        std::condition_variable changed;
        std::size_t worked = 0, in_flight = 0, most_in_flight = 0;
        bool others_worked = false;
        std::vector<std::size_t> order;
        parallel_text::run_ordered(
            count, [] { return std::size_t{0}; },
            [&](std::size_t& w, std::size_t k) {
                w = k;
                std::unique_lock<std::mutex> hold(lock);
                most_in_flight = std::max(most_in_flight, ++in_flight);
                if (k == 0) {
                    others_worked = changed.wait_for(hold, std::chrono::minutes(1),
                                                     [&] { return worked >= slots - 1; });
                } else {
                    ++worked;
                    changed.notify_all();
                }
            },
            [&](std::size_t& w, std::size_t k) {
                EXPECT_EQ(w, k);
                order.push_back(k);
                return Next::Go;
            },
            [&](std::size_t&, std::size_t) {
                const std::lock_guard<std::mutex> hold(lock);
                --in_flight;
            });
        EXPECT_TRUE(others_worked) << threads << " threads";
        EXPECT_LE(most_in_flight, slots) << threads << " threads";
        std::vector<std::size_t> expected(count);
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        EXPECT_EQ(order, expected) << threads << " threads";
    }
}

// A text written in pieces made at once is the pieces one after the other,
// whatever the threads and the pieces' sizes (empty ones, ones far larger
// than the others); a piece whose making fails leaves the file as it was.
TEST(ParallelText, WriteInOrderPlacesEveryPieceAfterThoseBefore) {
    testing::ScratchDir dir;
    const auto path = dir.path("t.txt");
    std::mt19937 rng(70);
    std::vector<std::string> pieces(300);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::size_t size = k % 17 == 0 ? 0 : k % 50 == 1 ? 200000 : rng() % 3000;
        pieces[k].assign(size, static_cast<char>('a' + k % 26));
        if (!pieces[k].empty()) pieces[k].front() = '\n';
    }
    const std::string whole = parallel_text::join(pieces);
    for (std::size_t threads : {1, 2, 3, 8, 33}) {
        testing::ScopedThreadCount scoped(threads);
        auto written = parallel_text::write_in_order(path, pieces.size(), [&](std::size_t k, std::string& out) {
            EXPECT_TRUE(out.empty());
            out = pieces[k];
        });
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_TRUE(*text::read_file(path) == whole) << threads << " threads";

        EXPECT_THROW((void)parallel_text::write_in_order(path, pieces.size(),
                                                         [&](std::size_t k, std::string& out) {
                                                             if (k == 150) throw std::runtime_error("no room");
                                                             out = "x";
                                                         }),
                     std::runtime_error);
        EXPECT_TRUE(*text::read_file(path) == whole) << threads << " threads";
    }
    auto nowhere = parallel_text::write_in_order(dir.path("no/such/dir/t.txt"), 3, [](std::size_t, std::string&) {});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind(), ErrorKind::Io);
}

// A write that fails part of the way (files of at most 64 KiB in the child,
// the signal such a write raises ignored) ends the call with the file's error
// at any thread count, the threads that wait for a buffer woken rather than
// left waiting, and the file as it was.
TEST(ParallelText, WriteInOrderStopsAtAFailedWrite) {
    testing::ScratchDir dir;
    const auto path = dir.path("t.txt");
    ASSERT_TRUE(text::write_file_atomically(path, "before"));
    const std::string report = testing::run_in_child(
        []() -> std::string {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{64 << 10, 64 << 10};
            return ::setrlimit(RLIMIT_FSIZE, &rl) == 0 ? "" : "setrlimit failed";
        },
        [&]() -> std::string {
            for (std::size_t threads : {1, 2, 3, 8, 33}) {
                testing::ScopedThreadCount scoped(threads);
                std::atomic<std::size_t> made{0};
                auto written = parallel_text::write_in_order(path, 2000, [&](std::size_t k, std::string& out) {
                    ++made;
                    out.assign(1000, static_cast<char>('a' + k % 26));
                });
                if (written) return std::to_string(threads) + " threads: the write succeeded";
                if (written.error().display() != "I/O error: '" + path.string() + "': File too large (os error 27)")
                    return written.error().display();
                // The pieces after the failure are not made: at most the
                // buffers of every thread beyond those that fit.
                if (made.load() > 65 + parallel_text::detail::kPiecesPerThread * threads)
                    return std::to_string(made.load()) + " pieces made";
            }
            return "";
        });
    EXPECT_EQ(report, "");
    EXPECT_EQ(*text::read_file(path), "before");
}

}  // namespace
}  // namespace vz
