#include "io/parallel_text.hpp"

#include <algorithm>
#include <cstring>

namespace vz::parallel_text {

namespace {

constexpr std::size_t kMinBlock = std::size_t{64} << 10;
constexpr std::size_t kMaxBlock = std::size_t{512} << 10;
constexpr std::size_t kBlocksPerThread = 4;

// Bytes read past a block's nominal end to find where it really ends: most
// lines and numbers end within them; a longer one is read on in steps of
// the same size.
constexpr std::size_t kLookAhead = 4096;

}  // namespace

std::size_t block_bytes(std::uint64_t length, std::size_t threads) {
    const std::uint64_t share = length / std::max<std::uint64_t>(1, threads * kBlocksPerThread);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, kMinBlock, kMaxBlock));
}

std::size_t cut_at(std::string_view text, std::size_t at, Separator separator) {
    if (at == 0) return 0;
    for (std::size_t p = at; p < text.size(); ++p)
        if (separator(text[p - 1])) return p;
    return text.size();
}

Result<Block> MemoryBlocks::read(std::size_t k, std::string& /*buffer*/) const {
    const std::size_t n = count();
    const std::size_t begin = cut_at(text_, k * block_, separator_);
    const std::size_t end = k + 1 >= n ? text_.size() : cut_at(text_, (k + 1) * block_, separator_);
    const std::size_t b = std::min(begin, end);
    return Block{text_.substr(b, end - b), base_ + b};
}

Result<Block> FileBlocks::read(std::size_t k, std::string& buffer) const {
    const std::size_t n = count();
    std::uint64_t length = end_ - begin_;
    const std::uint64_t nominal = static_cast<std::uint64_t>(k) * block_;
    const std::uint64_t next = k + 1 >= n ? length : static_cast<std::uint64_t>(k + 1) * block_;
    // The bytes [from, upto) of the span are in `buffer`: from the byte
    // before the nominal start (it tells whether a block starts there) to a
    // little past the next block's nominal start, and on as far as the last
    // line or token runs.
    const std::uint64_t from = nominal == 0 ? 0 : nominal - 1;
    std::uint64_t upto = from;
    const auto read_to = [&](std::uint64_t until) -> Result<void> {
        until = std::min(until, length);
        if (until <= upto) return {};
        const auto want = static_cast<std::size_t>(until - from);
        if (buffer.size() < want)
            text::resize_unset(buffer, want);
        VZ_ASSIGN_OR_RETURN(const std::size_t got, file_.read_at(begin_ + upto, buffer.data() + (upto - from),
                                                                 static_cast<std::size_t>(until - upto)));
        upto += got;
        // A file cut short since it was opened ends where its bytes end.
        if (upto < until) length = upto;
        return {};
    };
    VZ_TRY(read_to(next + kLookAhead));
    const auto at = [&](std::uint64_t offset) { return buffer[static_cast<std::size_t>(offset - from)]; };
    std::uint64_t stop = std::min(next, length);
    if (k + 1 < n) {
        for (;;) {
            while (stop < upto && !separator_(at(stop - 1))) ++stop;
            if (stop < upto || upto >= length) break;
            VZ_TRY(read_to(upto + kLookAhead));
        }
    }
    std::uint64_t start = std::min(nominal, stop);
    if (nominal != 0) {
        while (start < stop && !separator_(at(start - 1))) ++start;
    }
    const std::string_view text(buffer.data() + (start - from), static_cast<std::size_t>(stop - start));
    Block block{text, begin_ + start};
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        block.nul = block.offset + static_cast<std::uint64_t>(static_cast<const char*>(nul) - text.data());
    return block;
}

std::string join(std::span<const std::string> pieces) {
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (const auto& piece : pieces) text += piece;
    return text;
}

namespace detail {

OrderedWriter::OrderedWriter(const text::AtomicFile& file, std::size_t count, std::size_t slots)
    : file_(file), count_(count), buffers_(slots), ready_(std::make_unique<std::atomic<std::size_t>[]>(slots)) {}

std::size_t OrderedWriter::take() {
    if (written_.load(std::memory_order_acquire) == kStopped) return count_;
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    return k < count_ ? k : count_;
}

std::string* OrderedWriter::slot(std::size_t k) {
    const std::size_t slots = buffers_.size();
    for (;;) {
        const std::size_t w = written_.load(std::memory_order_acquire);
        if (w == kStopped) return nullptr;
        if (k < w + slots) break;
        written_.wait(w, std::memory_order_acquire);
    }
    std::string& buffer = buffers_[k % slots];
    buffer.clear();
    return &buffer;
}

bool OrderedWriter::next_ready(std::size_t w) const {
    return w != kStopped && w < count_ && ready_[w % buffers_.size()].load() == w + 1;
}

void OrderedWriter::made(std::size_t k) {
    ready_[k % buffers_.size()].store(k + 1);
    while (write_ready()) {
    }
}

bool OrderedWriter::write_ready() {
    if (writing_.exchange(true)) return false;
    std::size_t w = written_.load(std::memory_order_acquire);
    while (next_ready(w)) {
        const std::string& piece = buffers_[w % buffers_.size()];
        if (auto done = file_.write_at(offset_, piece); !done) {
            failure_ = std::move(done).error();
            stop();
            break;
        }
        offset_ += piece.size();
        // A stop meanwhile keeps the count stopped.
        if (!written_.compare_exchange_strong(w, w + 1, std::memory_order_acq_rel)) break;
        written_.notify_all();
        ++w;
    }
    writing_.store(false);
    // A piece made while this thread wrote found the writing taken and left
    // it to this thread: look again now that it is let go. (Either that
    // piece's thread sees it let go, or this look sees the piece made.)
    return next_ready(written_.load());
}

void OrderedWriter::stop() {
    written_.store(kStopped, std::memory_order_release);
    written_.notify_all();
}

Result<void> OrderedWriter::result() {
    if (failure_) return fail(std::move(*failure_));
    return {};
}

Flow::Flow(std::size_t count, std::size_t slots) : end_(count), slot_of_(count), parsed_(count, 0) {
    free_.reserve(slots);
    // Taken from the back: slot 0 first.
    for (std::size_t s = slots; s > 0; --s) free_.push_back(s - 1);
}

Flow::Task Flow::next() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (stopped_) return {.done = true};
        if (to_place_ < in_turn_) {
            const std::size_t k = to_place_++;
            return {.place = true, .item = k, .slot = slot_of_[k]};
        }
        if (to_place_ >= end_) return {.done = true};
        if (next_ < end_ && !free_.empty()) {
            const std::size_t k = next_++;
            slot_of_[k] = free_.back();
            free_.pop_back();
            return {.item = k, .slot = slot_of_[k]};
        }
        // Nothing to do until an item is parsed or placed elsewhere.
        ++waiting_;
        changed_.wait(hold);
        --waiting_;
    }
}

bool Flow::turn_ready(std::size_t& item, std::size_t& slot) const {
    if (stopped_ || in_turn_ >= end_ || !parsed_[in_turn_]) return false;
    item = in_turn_;
    slot = slot_of_[in_turn_];
    return true;
}

void Flow::took_turn(bool stop) {
    ++in_turn_;
    // No item after this one is ordered or placed; this one still is.
    if (stop) end_ = in_turn_;
}

void Flow::placed(std::size_t k) {
    std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(slot_of_[k]);
    wake();
}

void Flow::stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    wake();
}

void Flow::wake() {
    if (waiting_ > 0) changed_.notify_all();
}

}  // namespace detail

}  // namespace vz::parallel_text
