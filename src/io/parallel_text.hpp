#pragma once
/// Parsing one long text on every core: the text is cut into blocks at
/// separator bytes (line ends, or the white space between numbers), the
/// blocks are parsed at once, each on its own, and their results are taken
/// in text order.
///
/// Cuts. Block k nominally starts `block_bytes` × k bytes into the text; its
/// real start is the first position at or after that where the byte before
/// is a separator (a worker finds its first whole line, or whole number,
/// after its cut), and it ends where block k + 1 starts. Every block thus
/// holds whole lines (whole tokens), the blocks together hold the text byte
/// for byte, and a block may be empty (one line longer than a block). The
/// cuts depend on the text and the block size alone, never on the thread
/// count, and a text read from a file in blocks (`FileBlocks`) is cut where
/// the same text held in memory (`MemoryBlocks`) is.
///
/// Order. `run_in_order` parses the blocks on up to `parallel::thread_count()`
/// threads (VORIDEZ_NUM_THREADS rules, as for the gridding kernels), then
/// hands each block's result to one step called strictly in block order
/// (counts add up, the first failure in the text is the first one met
/// there), then lets the block place its result where that step said, again
/// at once with the other blocks. Results therefore never depend on the
/// thread count or on which thread parsed what.
///
/// Writers make their text the other way round: `write_in_order` formats its
/// pieces at once while one thread at a time writes those made in order;
/// `format_pieces` hands them back in order, for a text kept in memory.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "io/text.hpp"
#include "parallel/parallel_for.hpp"

namespace vz::parallel_text {

/// A separator rule: a block may start right after a byte for which it holds.
using Separator = bool (*)(char);

/// Blocks of lines: a block starts after a line feed (so a carriage return
/// before it stays with its line).
inline bool line_end(char c) { return c == '\n'; }

/// Blocks of white-space separated tokens: a block starts after any Latin-1
/// white-space byte.
inline bool white_space(char c) { return text::is_space(c); }

/// The block size a text of `length` bytes is cut into on `threads` threads:
/// some four blocks a thread, so that a slow block does not hold the others
/// back, each between 64 KiB (parsing it outweighs handing it out) and
/// 512 KiB (its text and its values stay in the core's own cache).
std::size_t block_bytes(std::uint64_t length, std::size_t threads);

/// How many blocks a text of `length` bytes makes in blocks of `block`
/// bytes: none for an empty text.
inline std::size_t block_count(std::uint64_t length, std::size_t block) {
    return length == 0 ? 0 : static_cast<std::size_t>((length - 1) / block + 1);
}

/// The start of a block whose nominal start is `at` in `text` (the text of
/// a whole span, `at` within it): the first position at or after `at` whose
/// previous byte is a separator, else the text's end. Position 0 is a start.
std::size_t cut_at(std::string_view text, std::size_t at, Separator separator);

/// One block's text and where it starts, as an offset from the start of the
/// whole file (or text); `nul` is the offset of its first NUL byte
/// (`std::string::npos` for none) where the source looks for one.
struct Block {
    std::string_view text;
    std::uint64_t offset = 0;
    std::uint64_t nul = std::string::npos;
};

/// The blocks of a text held in memory (`text` spanning offsets [`base`,
/// `base` + size) of its file). Reading a block copies nothing: `read`
/// hands out a view of the text.
class MemoryBlocks {
public:
    MemoryBlocks(std::string_view text, std::uint64_t base, std::size_t block, Separator separator)
        : text_(text), base_(base), block_(block), separator_(separator) {}
    std::size_t count() const { return block_count(text_.size(), block_); }
    /// Block `k` (`buffer` is not used).
    Result<Block> read(std::size_t k, std::string& buffer) const;

private:
    std::string_view text_;
    std::uint64_t base_;
    std::size_t block_;
    Separator separator_;
};

/// The blocks of the bytes [begin, end) of an open file, each read when it is
/// parsed (the whole text is never in memory at once): a reader of a text
/// much larger than what it makes of it keeps to the size of its result.
/// `read` also looks for a NUL byte in the block while it is in the cache.
class FileBlocks {
public:
    FileBlocks(const text::InputFile& file, std::uint64_t begin, std::uint64_t end, std::size_t block,
               Separator separator)
        : file_(file), begin_(begin), end_(end), block_(block), separator_(separator) {}
    std::size_t count() const { return block_count(end_ - begin_, block_); }
    /// Block `k`, read into `buffer` (grown as needed; the view points into
    /// it). `Io` naming the file when a read fails.
    Result<Block> read(std::size_t k, std::string& buffer) const;

private:
    const text::InputFile& file_;
    std::uint64_t begin_, end_;
    std::size_t block_;
    Separator separator_;
};

/// What the ordered step tells the runner.
enum class Next { Go, Stop };

namespace detail {

/// The hand-out of `run_ordered`: items are parsed in ascending order into
/// a few places of state (slots), take their ordered step as soon as every
/// item before them has (whichever thread parsed the last of them takes it
/// for all that are ready), and are then placed by any thread. No thread
/// waits for another to reach a point: a thread the system sets aside while
/// it holds an item keeps only that item's slot, and the others go on
/// parsing the next items into theirs. They wait only when every slot holds
/// an item not yet in turn, which bounds the memory a run takes.
class Flow {
public:
    Flow(std::size_t count, std::size_t slots);
    /// What a thread does next: place `item` (its ordered step taken), or
    /// parse it into `slot`; `done` when nothing is left (or after a stop).
    struct Task {
        bool done = false, place = false;
        std::size_t item = 0, slot = 0;
    };
    /// The next task, placing before parsing; waits while there is none
    /// now but one may come.
    Task next();
    /// Item `k` is parsed into its slot: `order(item, slot)` is called,
    /// under the flow's lock, for every item whose turn this brings, in
    /// turn; `Next::Stop` ends the run after the item that says it.
    template <class Order>
    void parsed(std::size_t k, Order&& order);
    /// Item `k` is placed: its slot is free again.
    void placed(std::size_t k);
    /// Ends the run at once: no item is handed out or ordered any more.
    void stop();

private:
    // The next item in turn and its slot, when it is parsed.
    bool turn_ready(std::size_t& item, std::size_t& slot) const;
    // The item in turn has taken its step; `stop` when it said so.
    void took_turn(bool stop);
    void wake();

    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t end_;  // the items to place: all, or up to the one that stopped
    std::size_t next_ = 0, in_turn_ = 0, to_place_ = 0, waiting_ = 0;
    bool stopped_ = false;
    std::vector<std::size_t> free_;      // slots free
    std::vector<std::size_t> slot_of_;   // each item's slot, once handed out
    std::vector<unsigned char> parsed_;  // each item's parse done
};

template <class Order>
void Flow::parsed(std::size_t k, Order&& order) {
    std::lock_guard<std::mutex> hold(lock_);
    parsed_[k] = 1;
    std::size_t item = 0, slot = 0;
    while (turn_ready(item, slot)) took_turn(order(item, slot) == Next::Stop);
    wake();
}

}  // namespace detail

/// Works through `count` items on every core, each in its turn: for item k,
/// on any thread:
/// 1. `work(worker, k)`, in a `Worker` that `make_worker()` made (two a
///    thread, each holding one item at a time from its work to its place);
/// 2. `in_order(worker, k)`, after `in_order` of every item before k and
///    before any item after it: the place to add counts up, find the first
///    failure and say `Next::Stop` when no later item matters;
/// 3. `place(worker, k)`, at once with the other items.
/// `in_order` and `place` must not throw; an exception from `make_worker` or
/// `work` (an allocation failure) stops the run and is rethrown here once
/// every thread has ended. After a stop no item is worked, ordered or placed
/// any more (the item that said it is still placed).
template <class MakeWorker, class Work, class InOrder, class Place>
void run_ordered(std::size_t count, MakeWorker&& make_worker, Work&& work, InOrder&& in_order, Place&& place) {
    if (count == 0) return;
    using Worker = decltype(make_worker());
    const std::size_t threads = std::min(parallel::thread_count(), count);
    // Two a thread: one for the item a thread parses while its last one
    // waits for its turn.
    const std::size_t slots = std::min(count, 2 * threads);
    std::vector<std::optional<Worker>> workers(slots);
    detail::Flow flow(count, slots);
    parallel::for_each_chunk(threads, 1, [&](std::size_t, std::size_t) {
        try {
            for (;;) {
                const detail::Flow::Task task = flow.next();
                if (task.done) return;
                std::optional<Worker>& w = workers[task.slot];
                if (task.place) {
                    place(*w, task.item);
                    flow.placed(task.item);
                    continue;
                }
                if (!w) w.emplace(make_worker());
                work(*w, task.item);
                flow.parsed(task.item, [&](std::size_t k, std::size_t s) { return in_order(*workers[s], k); });
            }
        } catch (...) {
            flow.stop();
            throw;
        }
    });
}

/// Parses the blocks of `source` (`MemoryBlocks`, `FileBlocks`) on every
/// core, as `run_ordered` works through items: `parse(worker, k, block)`
/// gets block k's text as read by the source (a failed read reaches `parse`
/// as the error, for it to keep), then `in_order(worker, k)` and
/// `place(worker, k)` follow in their turns.
template <class Source, class MakeWorker, class Parse, class InOrder, class Place>
void run_in_order(const Source& source, MakeWorker&& make_worker, Parse&& parse, InOrder&& in_order,
                  Place&& place) {
    using Worker = decltype(make_worker());
    struct Reader {
        Worker worker;
        std::string buffer;
    };
    run_ordered(
        source.count(), [&] { return Reader{make_worker(), {}}; },
        [&](Reader& r, std::size_t k) { parse(r.worker, k, source.read(k, r.buffer)); },
        [&](Reader& r, std::size_t k) { return in_order(r.worker, k); },
        [&](Reader& r, std::size_t k) { place(r.worker, k); });
}

namespace detail {

/// The buffers `write_in_order` keeps a thread: one for the piece it makes
/// while its last ones wait for their turn in the file, and room for the
/// pieces the other threads make while the thread whose piece is next is
/// set aside by the system (with two a thread, a busy machine kept threads
/// waiting for a buffer some 5 to 40 % of their time).
inline constexpr std::size_t kPiecesPerThread = 4;

/// The file side of `write_in_order`: pieces made on any thread wait in a
/// ring of `slots` buffers until the pieces before them are in the file, and
/// one thread at a time writes them in order (the thread that finds the
/// writing free when it has made a piece), while the others go on making
/// pieces. Writes to one file from several threads would only queue for it
/// in the kernel.
class OrderedWriter {
public:
    OrderedWriter(const text::AtomicFile& file, std::size_t count, std::size_t slots);
    /// The next piece to make, or `count` when there is none (or a stop).
    std::size_t take();
    /// The buffer of piece `k` (empty), once the piece that used it before
    /// is in the file; nullptr after a stop.
    std::string* slot(std::size_t k);
    /// Piece `k` is made: it is written, with the pieces after it that are
    /// made, unless another thread is writing (which then writes it).
    void made(std::size_t k);
    /// Stops the pieces not yet made (the making of one failed).
    void stop();
    /// After every thread has ended: the first failed write's error, else
    /// nothing (every piece in the file).
    Result<void> result();

private:
    // Writes the pieces that are next in order and made, if no other thread
    // is writing; false when another thread is.
    bool write_ready();
    bool next_ready(std::size_t w) const;

    static constexpr std::size_t kStopped = static_cast<std::size_t>(-1);
    const text::AtomicFile& file_;
    std::size_t count_;
    std::vector<std::string> buffers_;
    // ready_[k % slots] is k + 1 once piece k is made.
    std::unique_ptr<std::atomic<std::size_t>[]> ready_;
    alignas(64) std::atomic<std::size_t> next_{0};
    // The pieces in the file, in order (kStopped after a stop).
    alignas(64) std::atomic<std::size_t> written_{0};
    alignas(64) std::atomic<bool> writing_{false};
    std::uint64_t offset_ = 0;
    std::optional<Error> failure_;
};

}  // namespace detail

/// Writes a text of `count` pieces as the whole new content of `path`,
/// atomically (`text::AtomicFile`), the pieces made at once on every core:
/// `format(k, out)` writes piece k into `out` (empty when it is called) on
/// any thread, while the pieces made so far are written in order by one
/// thread at a time (`detail::OrderedWriter`), a few pieces a thread kept
/// at most, so the whole text is never held in memory. The bytes are those
/// of the pieces one after the other whatever the threads. `Io` naming the
/// file on a failure (the first piece's to fail); an exception from
/// `format` is rethrown once every thread has ended. The file is left as
/// it was on any failure.
template <class Format>
Result<void> write_in_order(const std::filesystem::path& path, std::size_t count, Format&& format) {
    VZ_ASSIGN_OR_RETURN(text::AtomicFile file, text::AtomicFile::open(path));
    const std::size_t threads = std::min(parallel::thread_count(), count);
    detail::OrderedWriter writer(file, count, detail::kPiecesPerThread * std::max<std::size_t>(threads, 1));
    parallel::for_each_chunk(threads, 1, [&](std::size_t, std::size_t) {
        try {
            for (std::size_t k; (k = writer.take()) < count;) {
                std::string* out = writer.slot(k);
                if (out == nullptr) return;
                format(k, *out);
                writer.made(k);
            }
        } catch (...) {
            writer.stop();
            throw;
        }
    });
    VZ_TRY(writer.result());
    return file.commit();
}

/// The pieces of a text made at once, for writers: `format(k, out)` writes
/// piece k of `count` into `out` (empty when it is called) on any thread;
/// the pieces come back in order, to be written one after the other. An
/// exception from `format` (an allocation failure) is rethrown here once
/// every thread has ended.
template <class Format>
std::vector<std::string> format_pieces(std::size_t count, Format&& format) {
    std::vector<std::string> pieces(count);
    parallel::for_each_chunk(count, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) format(k, pieces[k]);
    });
    return pieces;
}

/// The pieces one after the other, as one text.
std::string join(std::span<const std::string> pieces);

}  // namespace vz::parallel_text
