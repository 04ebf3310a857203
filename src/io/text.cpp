#include "io/text.hpp"
#include "io/detect.hpp"
#include "container/container.hpp"
#include "parallel/parallel_for.hpp"
#include "utf8.hpp"

#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <cstdint>
#include <cstring>

namespace vz::text {

std::string decode_latin1(std::string_view bytes) {
    std::size_t high = 0;
    for (unsigned char c : bytes) high += c >= 0x80;
    if (high == 0) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + high);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

Result<void> check_path(const std::filesystem::path& path) {
    if (path.native().find('\0') == std::string::npos) return {};
    return fail(Error::io(fmt::format("path contains a NUL character: '{}'", display_path(path))));
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    VZ_TRY(check_path(path));
    // Opened without blocking, so that a named pipe with no writer cannot
    // hold the call; a pipe, socket or device is refused rather than read
    // (it may never end, like /dev/zero). A directory goes on to the read,
    // whose own error names it.
    InputFile f(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd_ < 0) return fail(Error::io_errno(errno, path));
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) return fail(Error::io_errno(errno, path));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return fail(Error::io(fmt::format("'{}' is not a regular file", display_path(path))));
    f.size_ = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return f;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, char* buf, std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t k = ::pread(fd_, buf + done, n - done, static_cast<off_t>(offset + done));
        if (k < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io_errno(errno, path_));
        }
        if (k == 0) break;
        done += static_cast<std::size_t>(k);
    }
    return done;
}

// Without SSE2, eight bytes at a time: a byte equal to '\n' is one whose
// xor with it is zero; the flags of those bytes are summed by one
// multiplication.
std::size_t count_line_feeds(std::string_view text) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0Aull;
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t n = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each match subtracts -1 from its byte's
    // counter; the counters are summed before any can overflow.
    const __m128i feed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i counts = _mm_setzero_si128();
        for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), feed));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t x = w ^ kFeeds;
        const std::uint64_t flags = (~(((x & kLow7) + kLow7) | x) & kHigh) >> 7;
        n += static_cast<std::size_t>((flags * 0x0101010101010101ull) >> 56);
    }
    return n + static_cast<std::size_t>(std::count(p, end, '\n'));
}

void TextIndex::clear() {
    feeds_.clear();
    marked_.clear();
    before_.clear();
    base_ = nullptr;
    size_ = 0;
}

void TextIndex::expect(std::size_t bytes) {
    const std::size_t granules = (bytes + kGranule - 1) / kGranule;
    if (feeds_.size() < granules) {
        feeds_.resize(granules, 0);
        marked_.resize(granules, 0);
    }
}

void TextIndex::note(std::string_view piece, std::size_t offset) {
    expect(offset + piece.size());
    // A piece may start or end inside a granule (a short read): each part
    // adds to its granule's count.
    for (std::size_t at = 0; at < piece.size();) {
        const std::size_t g = (offset + at) / kGranule;
        const std::size_t n = std::min(piece.size() - at, (g + 1) * kGranule - (offset + at));
        const std::string_view part = piece.substr(at, n);
        feeds_[g] += static_cast<std::uint32_t>(count_line_feeds(part));
        if (!marked_[g] && std::memchr(part.data(), mark_, part.size())) marked_[g] = 1;
        at += n;
    }
}

void TextIndex::bind(std::string_view bytes) {
    base_ = nullptr;
    size_ = 0;
    before_.clear();
    // Only bytes every granule of which was noted.
    if (feeds_.size() != (bytes.size() + kGranule - 1) / kGranule) return;
    base_ = bytes.data();
    size_ = bytes.size();
    before_.resize(feeds_.size() + 1);
    before_[0] = 0;
    for (std::size_t g = 0; g < feeds_.size(); ++g) before_[g + 1] = before_[g] + feeds_[g];
}

bool TextIndex::covers(std::string_view text) const {
    if (!base_) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(text.data()), base = reinterpret_cast<std::uintptr_t>(base_);
    return at >= base && at - base <= size_ && text.size() <= size_ - (at - base);
}

std::size_t TextIndex::prefix(std::size_t offset) const {
    const std::size_t g = offset / kGranule;
    return before_[g] + count_line_feeds(std::string_view(base_ + g * kGranule, offset - g * kGranule));
}

std::size_t TextIndex::line_feeds(std::string_view text) const {
    const auto at = static_cast<std::size_t>(text.data() - base_);
    return prefix(at + text.size()) - prefix(at);
}

std::size_t TextIndex::find_mark(std::string_view text, std::size_t from) const {
    const auto start = static_cast<std::size_t>(text.data() - base_);
    const std::size_t end = start + text.size();
    for (std::size_t at = start + std::min(from, text.size()); at < end;) {
        const std::size_t g = at / kGranule;
        const std::size_t stop = std::min(end, (g + 1) * kGranule);
        if (marked_[g])
            if (const void* p = std::memchr(base_ + at, mark_, stop - at))
                return static_cast<std::size_t>(static_cast<const char*>(p) - text.data());
        at = stop;
    }
    return std::string_view::npos;
}

namespace {

// The length of the leading run of ASCII text without a carriage return,
// in whole blocks of 32 bytes: most data files are that to their end, and
// then need neither a closer look at their encoding nor at their line ends.
std::size_t plain_run(std::string_view t) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // The top bit of a byte is set for a byte above 0x7F and, after the
    // comparison, for a carriage return.
    const __m128i cr = _mm_set1_epi8('\r');
    for (; t.size() - i >= 32; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i + 16));
        const __m128i odd = _mm_or_si128(_mm_or_si128(a, _mm_cmpeq_epi8(a, cr)), _mm_or_si128(b, _mm_cmpeq_epi8(b, cr)));
        if (_mm_movemask_epi8(odd) != 0) break;
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (; t.size() - i >= 32; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, t.data() + i, 32);
        std::uint64_t odd = 0;
        for (const std::uint64_t v : w) {
            const std::uint64_t cr = v ^ (0x0D * kOnes);  // a zero byte where v holds '\r'
            odd |= v | ((cr - kOnes) & ~cr);
        }
        if (odd & kHigh) break;
    }
#endif
    return i;
}

// Whether every byte is ASCII and none a carriage return.
bool plain_bytes(std::string_view t) {
    std::size_t i = plain_run(t);
    if (i + 32 <= t.size()) return false;
    for (; i < t.size(); ++i)
        if (static_cast<unsigned char>(t[i]) >= 0x80 || t[i] == '\r') return false;
    return true;
}

// Reads at most `limit` bytes. With `scan`, each piece read is looked
// through for a NUL (and, when `scan->plain` starts true, for bytes that
// are not plain ASCII) while it is still in the cache, rather than the
// whole text once more after the read; pieces are then at most
// `kScanPiece`.
constexpr std::size_t kScanPiece = std::size_t{1} << 18;

// Files from this size on are read on every core (when the whole file is
// wanted): each thread reads its pieces into their place in one buffer and
// looks through them there. Below it, starting the threads costs more than
// they save.
constexpr std::uint64_t kParallelRead = std::uint64_t{1} << 22;

// Notes what piece `piece` (at `offset` of the file) holds into `scan`.
void scan_piece(std::string_view piece, std::size_t offset, ReadScan& scan) {
    if (scan.first_nul == std::string::npos)
        if (const void* p = std::memchr(piece.data(), '\0', piece.size()))
            scan.first_nul = offset + static_cast<std::size_t>(static_cast<const char*>(p) - piece.data());
    if (scan.plain) scan.plain = plain_bytes(piece);
    if (scan.index) scan.index->note(piece, offset);
}

// The first `size` bytes of `f` (its size when opened) into `buf`, read on
// every core in pieces of `kScanPiece`, each piece scanned as it is read.
// False (nothing failed) when the file turned out shorter: the caller then
// reads it again from the start on one thread.
Result<bool> read_in_parallel(const InputFile& f, std::size_t size, std::string& buf, ReadScan* scan) {
    const std::size_t pieces = (size + kScanPiece - 1) / kScanPiece;
    struct Piece {
        std::size_t got = 0;
        ReadScan scan;
        std::optional<Error> error;
    };
    std::vector<Piece> out(pieces);
    // The pieces fill whole granules of the index, each its own.
    static_assert(kScanPiece % TextIndex::kGranule == 0);
    if (scan && scan->index) scan->index->expect(size);
    parallel::for_each_chunk(pieces, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) {
            const std::size_t at = k * kScanPiece, want = std::min(kScanPiece, size - at);
            Piece& piece = out[k];
            auto got = f.read_at(at, buf.data() + at, want);
            if (!got) {
                piece.error = std::move(got).error();
                continue;
            }
            piece.got = *got;
            if (scan) {
                piece.scan.plain = scan->plain;
                piece.scan.index = scan->index;
                scan_piece(std::string_view(buf.data() + at, *got), at, piece.scan);
            }
        }
    });
    for (std::size_t k = 0; k < pieces; ++k) {
        if (out[k].error) return fail(std::move(*out[k].error));
        if (out[k].got < std::min(kScanPiece, size - k * kScanPiece)) return false;
    }
    if (scan)
        for (const Piece& piece : out) {
            if (scan->first_nul == std::string::npos) scan->first_nul = piece.scan.first_nul;
            scan->plain = scan->plain && piece.scan.plain;
        }
    return true;
}

Result<std::string> read_upto(const std::filesystem::path& path, std::size_t limit, ReadScan* scan = nullptr) {
    const bool want_plain = scan && scan->plain;
    const auto restart = [&] {
        if (!scan) return;
        *scan = ReadScan{std::string::npos, want_plain, scan->index};
        if (scan->index) scan->index->clear();
    };
    restart();
    VZ_ASSIGN_OR_RETURN(const InputFile f, InputFile::open(path));
    std::string buf;
    std::size_t used = 0;
    const auto grow = [&](std::size_t want) -> Result<void> {
        // Grow without zero-filling: the read overwrites the new room. A
        // file larger than the memory available is the system's "cannot
        // allocate memory", like any other failed read.
        try {
            resize_unset(buf, want);
        } catch (const std::bad_alloc&) {
            buf = std::string();
            return fail(Error::io_errno(ENOMEM, path));
        }
        return {};
    };
    if (f.size() >= kParallelRead && f.size() < limit && parallel::thread_count() > 1) {
        const auto size = static_cast<std::size_t>(f.size());
        VZ_TRY(grow(size + 1));
        VZ_ASSIGN_OR_RETURN(const bool whole, read_in_parallel(f, size, buf, scan));
        if (whole) {
            used = size;
        } else {
            restart();
        }
    }
    // The size is only a hint for the first allocation; the read runs to the
    // end of the file whatever the size said.
    std::size_t chunk = 1 << 16;
    if (f.size() > 0) chunk = static_cast<std::size_t>(std::min<std::uint64_t>(f.size() + 1, limit));
    while (used < limit) {
        if (buf.size() - used == 0) VZ_TRY(grow(std::min(limit, used + std::max<std::size_t>(chunk, buf.size()))));
        std::size_t room = buf.size() - used;
        if (scan) room = std::min(room, kScanPiece);
        VZ_ASSIGN_OR_RETURN(const std::size_t n, f.read_at(used, buf.data() + used, room));
        if (n == 0) break;
        if (scan) scan_piece(std::string_view(buf.data() + used, n), used, *scan);
        used += static_cast<std::size_t>(n);
    }
    buf.resize(used);
    return buf;
}

}  // namespace

bool irap_binary_head(std::string_view bytes) {
    return bytes.starts_with(std::string_view("\0\0\0\x20\xFF\xFF\xFC\x1C", 8));
}

namespace {

// The start of a final run of end marks (white space between them) in
// single-byte text; the size when the bytes end otherwise.
std::size_t end_mark_run(std::string_view bytes) {
    std::size_t run = bytes.size();
    for (std::size_t k = bytes.size(); k > 0; --k) {
        const char c = bytes[k - 1];
        if (is_end_mark(c)) {
            run = k - 1;
        } else if (!is_ascii_space(c)) {
            break;
        }
    }
    return run;
}

// The same in UTF-16 text of either byte order: code units U+0000 and
// U+001A, with units of ASCII white space between them. A last odd byte of
// the run is a NUL or Ctrl-Z of the padding.
std::size_t end_mark_run_utf16(std::string_view bytes) {
    std::size_t k = bytes.size(), run = bytes.size();
    if (k % 2 == 1) {
        if (!is_end_mark(bytes[k - 1])) return run;
        run = --k;
    }
    for (; k >= 2; k -= 2) {
        const char a = bytes[k - 2], b = bytes[k - 1];
        const char other = a == '\0' ? b : b == '\0' ? a : 'x';  // the unit's byte beside its zero byte
        if (is_end_mark(other)) {
            run = k - 2;
        } else if (!is_ascii_space(other)) {
            break;
        }
    }
    return run;
}

}  // namespace

std::size_t text_end(std::string_view bytes, std::size_t first_nul) {
    if (first_nul == std::string_view::npos) return end_mark_run(bytes);
    // UTF-16 text, by its byte-order mark or by a NUL before the run that
    // the bytes would end in as single-byte text (or binary data), ends in
    // code units.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return end_mark_run_utf16(bytes);
    const std::size_t run = end_mark_run(bytes);
    return first_nul >= run ? run : end_mark_run_utf16(bytes);
}

Result<std::uint64_t> single_byte_text_end(const InputFile& file) {
    // As `end_mark_run`, a piece at a time from the end.
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    std::string piece(kPiece, '\0');
    std::uint64_t end = file.size(), run = end;
    while (end > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end, kPiece));
        VZ_ASSIGN_OR_RETURN(const std::size_t got, file.read_at(end - n, piece.data(), n));
        for (std::size_t k = std::min(got, n); k > 0; --k) {
            const char c = piece[k - 1];
            if (is_end_mark(c)) {
                run = end - n + k - 1;
            } else if (!is_ascii_space(c)) {
                return run;
            }
        }
        end -= n;
    }
    return run;
}

Result<bool> rest_is_end_marks(const std::filesystem::path& path, std::size_t offset) {
    VZ_ASSIGN_OR_RETURN(const InputFile f, InputFile::open(path));
    std::string buf(std::size_t{1} << 16, '\0');
    std::uint64_t at = offset;
    while (true) {
        VZ_ASSIGN_OR_RETURN(const std::size_t n, f.read_at(at, buf.data(), buf.size()));
        if (n == 0) return true;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = buf[k];
            if (!is_end_mark(c) && !is_ascii_space(c)) return false;
        }
        at += n;
    }
}

Error binary_refusal(std::string_view reader, std::size_t nul) {
    return Error::format(fmt::format("{}: the file holds binary data (a NUL byte at offset {}), not {} text", reader,
                                     nul, reader));
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::string_view reader) {
    std::size_t nul = std::string::npos;
    VZ_ASSIGN_OR_RETURN(std::string bytes, read_file(path, &nul));
    const std::size_t end = text_end(bytes, nul);
    if (nul == std::string::npos || nul >= end) {
        bytes.resize(end);
        return bytes;
    }
    if (irap_binary_head(bytes))
        return fail(Error::format(
            fmt::format("{}: the file is an IRAP binary grid; load_irap_binary reads it", reader)));
    if (FormatKind::is_utf16_text(bytes))
        return fail(Error::format(fmt::format("{}: the file is UTF-16 text, which this reader does not take", reader)));
    return fail(binary_refusal(reader, nul));
}

namespace {

// The toolkit words its file failures as the core does; they stay I/O
// errors of the core.
Error core_io_error(const ToolsError& e) { return Error::io(e.message()); }

Result<void> write_pieces_atomically(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
    VZ_TRY(check_path(path));
    std::vector<std::span<const unsigned char>> spans;
    spans.reserve(pieces.size());
    for (const std::string_view piece : pieces)
        spans.emplace_back(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    auto written = container::write_atomically(path, spans);
    if (!written) return fail(core_io_error(written.error()));
    return {};
}

}  // namespace

AtomicFile::AtomicFile(std::unique_ptr<container::AtomicWrite> file) : file_(std::move(file)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;
AtomicFile::~AtomicFile() = default;

Result<AtomicFile> AtomicFile::open(const std::filesystem::path& path) {
    VZ_TRY(check_path(path));
    auto file = container::AtomicWrite::open(path);
    if (!file) return fail(core_io_error(file.error()));
    return AtomicFile(std::make_unique<container::AtomicWrite>(std::move(*file)));
}

Result<void> AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) const {
    auto written =
        file_->write_at(offset, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    if (!written) return fail(core_io_error(written.error()));
    return {};
}

Result<void> AtomicFile::commit() {
    auto done = file_->commit();
    if (!done) return fail(core_io_error(done.error()));
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::string_view one[] = {bytes};
    return write_pieces_atomically(path, one);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::string> pieces) {
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    return write_pieces_atomically(path, views);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t* first_nul) {
    if (!first_nul) return read_upto(path, static_cast<std::size_t>(-1) / 2);
    ReadScan scan{std::string::npos, false};
    auto bytes = read_upto(path, static_cast<std::size_t>(-1) / 2, &scan);
    *first_nul = scan.first_nul;
    return bytes;
}

Result<std::string> read_file(const std::filesystem::path& path, ReadScan& scan) {
    scan.plain = true;
    return read_upto(path, static_cast<std::size_t>(-1) / 2, &scan);
}

Result<std::string> read_head(const std::filesystem::path& path, std::size_t limit) { return read_upto(path, limit); }

const char* int_error_text(IntError e) {
    switch (e) {
        case IntError::Invalid: return "invalid digit found in string";
        case IntError::TooLarge: return "number too large to fit in target type";
        case IntError::TooSmall: return "number too small to fit in target type";
    }
    return "";
}

std::expected<std::uint64_t, IntError> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::unexpected(IntError::Invalid);
    for (char c : s)
        if (c < '0' || c > '9') return std::unexpected(IntError::Invalid);
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) return std::unexpected(IntError::TooLarge);
    return v;
}

std::expected<std::int64_t, IntError> parse_signed(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::unexpected(IntError::Invalid);
    for (char c : s)
        if (c < '0' || c > '9') return std::unexpected(IntError::Invalid);
    std::uint64_t mag = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
    constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (r.ec == std::errc::result_out_of_range || mag > kMaxPos + (neg ? 1 : 0))
        return std::unexpected(neg ? IntError::TooSmall : IntError::TooLarge);
    return neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::size_t utf8_space_multibyte(const char* p, const char* end) {
    const auto at = [&](std::size_t k) -> int { return p + k < end ? static_cast<unsigned char>(p[k]) : -1; };
    const int c0 = at(0), c1 = at(1);
    if (c0 == 0xC2) return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
    const int c2 = at(2);
    switch (c0) {
        case 0xE1: return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
        case 0xE2:
            if (c1 == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
                return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
            return c1 == 0x81 && c2 == 0x9F ? 3 : 0;  // U+205F
        case 0xE3: return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
        default: return 0;
    }
}

std::size_t utf8_space_before(const char* begin, const char* p) {
    if (p == begin) return 0;
    const auto c = static_cast<unsigned char>(p[-1]);
    if (c < 0x80) return kUtf8SpaceLead[c];
    for (std::size_t n : {2, 3})
        if (static_cast<std::size_t>(p - begin) >= n && utf8_space(p - n, p) == n) return n;
    return 0;
}

std::string_view trim_utf8(std::string_view s) {
    const char* b = s.data();
    const char* e = b + s.size();
    while (b != e) {
        const std::size_t n = utf8_space(b, e);
        if (n == 0) break;
        b += n;
    }
    while (e != b) {
        const std::size_t n = utf8_space_before(b, e);
        if (n == 0) break;
        e -= n;
    }
    return std::string_view(b, static_cast<std::size_t>(e - b));
}

std::vector<std::string_view> split_ws_utf8(std::string_view s) {
    std::vector<std::string_view> out;
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p != end) {
        if (const std::size_t n = utf8_space(p, end)) {
            p += n;
            continue;
        }
        const char* b = p;
        while (p != end && utf8_space(p, end) == 0) ++p;
        out.emplace_back(b, static_cast<std::size_t>(p - b));
    }
    return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto hi = static_cast<unsigned char>(bytes[i]), lo = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (char32_t(hi) << 8 | lo) : (char32_t(lo) << 8 | hi);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v < 0xE000) {
                utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        utf8::append(out, (u >= 0xD800 && u < 0xE000) ? char32_t{0xFFFD} : u);
    }
    return out;
}

namespace {

// Whether every byte is ASCII, 32 at a time: such text is valid UTF-8
// without a closer look.
bool ascii(std::string_view t) {
    const char* p = t.data();
    const char* const end = p + t.size();
    for (; end - p >= 32; p += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p, 32);
        if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) return false;
    }
    for (; p != end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

// The first carriage return at or after `from` that no line feed follows;
// the text's size when there is none.
std::size_t lone_carriage_return(std::string_view t, std::size_t from) {
    while (from < t.size()) {
        const void* p = std::memchr(t.data() + from, '\r', t.size() - from);
        if (!p) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(p) - t.data());
        if (at + 1 == t.size() || t[at + 1] != '\n') return at;
        from = at + 2;
    }
    return t.size();
}

}  // namespace

Utf8Text::Utf8Text(std::string_view bytes, bool plain_ascii) : bytes_(bytes) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2) {
        std::optional<bool> big_endian;
        std::size_t mark = 0;
        if (b(0) == 0xFF && b(1) == 0xFE) big_endian = false, mark = 2;
        else if (b(0) == 0xFE && b(1) == 0xFF) big_endian = true, mark = 2;
        else if (b(0) == 0 && b(1) != 0) big_endian = true;
        else if (b(0) != 0 && b(1) == 0) big_endian = false;
        if (big_endian) storage_ = utf16_to_utf8(bytes.substr(mark), *big_endian), owned_ = true;
    }
    std::size_t plain = 0;
    if (!owned_) {
        if (bytes_.size() >= 3 && bytes_.substr(0, 3) == "\xEF\xBB\xBF") bytes_.remove_prefix(3);
        if (plain_ascii) return;
        plain = plain_run(bytes_);
        if (plain == bytes_.size()) return;
        if (!ascii(bytes_.substr(plain)) && !valid_utf8(bytes_)) storage_ = decode_latin1(bytes_), owned_ = true, plain = 0;
    }
    // A carriage return not followed by a line feed ends its line: it
    // becomes one, byte for byte, so line numbers stay those of the file.
    std::size_t cr = lone_carriage_return(view(), plain);
    if (cr == view().size()) return;
    if (!owned_) storage_ = std::string(bytes_), owned_ = true;
    for (; cr < storage_.size(); cr = lone_carriage_return(storage_, cr + 1)) storage_[cr] = '\n';
}

std::size_t find_byte(std::string_view text, char c, std::size_t from) {
    // Pieces of 1 MiB: searching one outweighs handing it to a thread.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    if (from >= text.size()) return std::string_view::npos;
    const std::size_t length = text.size() - from;
    if (length < 2 * kPiece || parallel::thread_count() == 1) return text.find(c, from);
    // Pieces are handed out in order; a piece past one that found the byte
    // is not searched.
    std::atomic<std::size_t> found{std::string_view::npos};
    parallel::for_each_chunk((length + kPiece - 1) / kPiece, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) {
            const std::size_t at = from + k * kPiece;
            if (at >= found.load(std::memory_order_relaxed)) return;
            const std::size_t n = std::min(kPiece, text.size() - at);
            if (const void* p = std::memchr(text.data() + at, c, n)) {
                const auto hit = static_cast<std::size_t>(static_cast<const char*>(p) - text.data());
                std::size_t seen = found.load(std::memory_order_relaxed);
                while (hit < seen && !found.compare_exchange_weak(seen, hit, std::memory_order_relaxed)) {
                }
                return;
            }
        }
    });
    return found.load();
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) out.push_back(line);
    return out;
}

std::vector<std::string_view> split_ws(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && is_space(s[i])) ++i;
        std::size_t b = i;
        while (i < n && !is_space(s[i])) ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

const char* number_error_text(NumberError e) {
    return e == NumberError::Empty ? "cannot parse float from empty string" : "invalid float literal";
}

bool is_number_syntax(std::string_view s) {
    std::size_t p = 0, n = s.size();
    if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
    std::string_view rest = s.substr(p);
    if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) return true;
    std::size_t digits = 0;
    while (p < n && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
    if (p < n && s[p] == '.') {
        ++p;
        while (p < n && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < n && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
        std::size_t exp = 0;
        while (p < n && s[p] >= '0' && s[p] <= '9') ++p, ++exp;
        if (exp == 0) return false;
    }
    return p == n;
}

std::expected<double, NumberError> parse_number_slow(std::string_view token) {
    if (token.empty()) return std::unexpected(NumberError::Empty);
    const char* first = token.data();
    const char* last = first + token.size();
    double v = 0.0;
    if (!is_number_syntax(token)) return std::unexpected(NumberError::Invalid);
    if (*first == '+') ++first;
    auto r = fast_float::from_chars(first, last, v);
    if (r.ptr != last) return std::unexpected(NumberError::Invalid);
    return v;  // out-of-range magnitudes come back rounded (inf or 0)
}

std::vector<double> lenient_numbers(std::string_view line) {
    std::vector<double> out;
    std::size_t i = 0, n = line.size();
    auto sep = [](char c) { return c == ',' || is_space(c); };
    while (i < n) {
        while (i < n && sep(line[i])) ++i;
        std::size_t b = i;
        while (i < n && !sep(line[i])) ++i;
        if (i > b) {
            if (auto v = parse_number(line.substr(b, i - b))) out.push_back(*v);
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) { return utf8::is_valid(s); }

namespace {
constexpr char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = up(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool icontains(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return true;
    if (hay.size() < needle.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (iequals(hay.substr(i, needle.size()), needle)) return true;
    return false;
}

std::string display_path(const std::filesystem::path& path) { return vz::display_path(path); }

std::string io_reason(const Error& e, const std::filesystem::path& path) {
    const std::string& m = e.message();
    // Appended piece by piece: GCC 12 at -O3 takes a concatenation here for
    // an overlapping copy (-Wrestrict).
    std::string named = "'";
    named += display_path(path);
    named += "': ";
    if (e.kind() == ErrorKind::Io && m.starts_with(named)) return m.substr(named.size());
    return m;
}

}  // namespace vz::text
