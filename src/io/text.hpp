#pragma once
/// Shared text handling of the exchange-file readers: whole-file reads,
/// byte-for-byte ISO-8859-1 decoding, line iteration, trimming and the one
/// number syntax every reader accepts.
///
/// Readers keep the file as raw bytes and interpret every byte as the
/// Latin-1 character of the same code; only the texts they hand out are
/// converted to UTF-8 (`decode_latin1`). White space of a Latin-1 byte is
/// the Unicode White_Space set restricted to U+0000..U+00FF: 0x09..0x0D,
/// 0x20, 0x85 and 0xA0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <system_error>

#include <fast_float/fast_float.h>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.hpp"

namespace vz::container {
class AtomicWrite;
}

namespace vz::text {

/// Sets `s` to `n` bytes without filling the new ones (the caller writes
/// every byte it uses). Exactly `n`: the standard library of GCC 12 hands
/// `resize_and_overwrite`'s operation the grown capacity rather than the
/// size asked for where it grows a short string, so an operation returning
/// the count it is handed leaves bytes nobody wrote at the end.
inline void resize_unset(std::string& s, std::size_t n) {
    s.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
}

/// Bytes to UTF-8 text, every byte becoming the character of the same code
/// (U+0000..U+00FF). Never fails.
std::string decode_latin1(std::string_view bytes);

/// Refuses a path the operating system cannot take whole: paths go to it as
/// NUL-terminated strings, so a NUL inside would quietly name another file.
/// `Io` "path contains a NUL character: '{}'" (the display form, NUL shown
/// as \0).
Result<void> check_path(const std::filesystem::path& path);

/// A file open for reading by offset. Opening refuses what a reader cannot
/// read to an end (a pipe, socket or device: `Io` "'{path}' is not a
/// regular file"); a directory opens, and its first read fails.
class InputFile {
public:
    /// Opens `path` for reading without blocking. `Io` naming the file on
    /// failure; `check_path`'s error for a path holding a NUL.
    static Result<InputFile> open(const std::filesystem::path& path);
    InputFile(InputFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();
    /// The size of the file when it was opened (0 for a directory).
    std::uint64_t size() const { return size_; }
    /// Reads up to `n` bytes at `offset` into `buf`: fewer only where the
    /// file ends. `Io` naming the file on failure.
    Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t n) const;

private:
    InputFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_;
    std::uint64_t size_ = 0;
};

/// Reads the whole file. `Io` "'<path>': <the operating system's error>" on
/// an open or read failure; `check_path`'s error for a path holding a NUL.
/// With `first_nul`, it receives the offset of the file's first NUL byte
/// (`std::string::npos` when there is none), looked for in each piece of the
/// file as it is read, while the piece is still in the cache.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t* first_nul = nullptr);

/// The line feeds of a file's bytes and where one byte (`mark`) occurs, noted
/// by `read_file` in granules of `kGranule` bytes while each piece was in the
/// cache: a reader that would pass over a large text again to count its
/// lines or find that byte asks the index, which looks only at the granules
/// at the ends of a stretch or holding the byte.
class TextIndex {
public:
    static constexpr std::size_t kGranule = std::size_t{1} << 14;

    explicit TextIndex(char mark) : mark_(mark) {}

    /// Filled by the read: `clear` forgets what was noted, `expect` makes
    /// room for the granules of `bytes` bytes (so that pieces in distinct
    /// granules may be noted at once), `note` notes a piece read at `offset`.
    void clear();
    void expect(std::size_t bytes);
    void note(std::string_view piece, std::size_t offset);

    /// Ties the index to the bytes read, once the read is over.
    void bind(std::string_view bytes);
    /// Whether `text` lies within the bytes the index is tied to, every one
    /// of them noted (a text decoded into storage of its own does not).
    bool covers(std::string_view text) const;
    /// The line feeds of `text` (`covers`).
    std::size_t line_feeds(std::string_view text) const;
    /// Where in `text` (`covers`) its first `mark` at or after `from` is;
    /// `std::string_view::npos` for none, as `find_byte`.
    std::size_t find_mark(std::string_view text, std::size_t from) const;

private:
    std::size_t prefix(std::size_t offset) const;

    char mark_;
    std::vector<std::uint32_t> feeds_;
    std::vector<std::uint8_t> marked_;
    std::vector<std::size_t> before_;  // line feeds before each granule
    const char* base_ = nullptr;
    std::size_t size_ = 0;
};

/// What `read_file` saw in the bytes while each piece of them was in the
/// cache.
struct ReadScan {
    /// The offset of the file's first NUL byte; `std::string::npos` for none.
    std::size_t first_nul = std::string::npos;
    /// Every byte is ASCII and none a carriage return: such bytes are their
    /// own UTF-8 text, their lines ending at line feeds alone (`Utf8Text`).
    bool plain = true;
    /// Filled when given: the bytes' line feeds and marks (`TextIndex`).
    TextIndex* index = nullptr;
};

/// The line feeds in `text`, sixteen (or eight) bytes at a time.
std::size_t count_line_feeds(std::string_view text);

/// `read_file`, noting what the bytes hold in `scan`. Files of a few MiB
/// and more are read on every core (`parallel::thread_count`), each thread
/// reading and looking through its pieces in place in the one buffer.
Result<std::string> read_file(const std::filesystem::path& path, ReadScan& scan);

/// True for the bytes some writers leave after the end of a text: NUL
/// (padding to a block) and Ctrl-Z (0x1A, the DOS end-of-file mark).
constexpr bool is_end_mark(char c) { return c == '\0' || c == '\x1A'; }

/// The length of the text in `bytes`: all of it, but for a final run of NUL
/// and Ctrl-Z bytes (ASCII white space between them belongs to the run) that
/// old writers leave after the text. White space before the run's first mark
/// stays with the text. `first_nul` is the offset of the first NUL in
/// `bytes` (`npos` when none): bytes holding a NUL before such a run are
/// UTF-16 text (or binary data, which the reader judges), whose run is one
/// of the code units U+0000 and U+001A with units of white space between
/// them. Every reader, format detection and the well folder's walk cut
/// files here, so that they all see the same text.
std::size_t text_end(std::string_view bytes, std::size_t first_nul);

/// `text_end` when the first NUL is not known yet.
inline std::size_t text_end(std::string_view bytes) { return text_end(bytes, bytes.find('\0')); }

/// `text_end` of a whole open file that holds no NUL byte before that end,
/// found from the file's end backwards without reading the rest: for
/// readers that take a large file in pieces (and check the pieces for NUL
/// bytes themselves). `Io` naming the file on a failed read.
Result<std::uint64_t> single_byte_text_end(const InputFile& file);

/// True when the file holds nothing but end marks and ASCII white space from
/// `offset` to its end (`Io` on a read failure). Format detection, which
/// reads only a file's head, asks it when the head ends inside such a run.
Result<bool> rest_is_end_marks(const std::filesystem::path& path, std::size_t offset);

/// True for bytes that open as an IRAP binary grid does: a Fortran record of
/// 32 bytes, its big-endian length (0, 0, 0, 32) then the id -996 as a
/// big-endian 32-bit integer.
bool irap_binary_head(std::string_view bytes);

/// `read_file` for a reader of text (`reader` names it in messages, as
/// "IRAP classic" or "points CSV"), cut at `text_end`. None of these
/// formats holds a NUL byte, so bytes holding one before that end are
/// binary, refused before any of it is read as numbers: `Format` "{reader}:
/// the file is an IRAP binary grid; load_irap_binary reads it"
/// (`irap_binary_head`); `Format` "{reader}: the file is UTF-16 text, which
/// this reader does not take" for UTF-16 text (`FormatKind::is_utf16_text`);
/// else `binary_refusal`.
Result<std::string> read_text_file(const std::filesystem::path& path, std::string_view reader);

/// The refusal of a text reader for binary bytes: `Format` "{reader}: the
/// file holds binary data (a NUL byte at offset {nul}), not {reader} text".
Error binary_refusal(std::string_view reader, std::size_t nul);

/// Writes `bytes` as the whole new content of `path` through a temporary
/// file beside it, flushed to disk and renamed over it
/// (`container::write_atomically`), so that a failed write leaves whatever
/// `path` held before. `Io` on any failure, naming the file; `check_path`'s
/// error for a path holding a NUL. The grid writers save through it.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

/// The same for a text made of `pieces`, written one after the other.
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::string> pieces);

/// Reads at most `limit` bytes from the start of the file (`Io` on failure,
/// `check_path`'s error included).
Result<std::string> read_head(const std::filesystem::path& path, std::size_t limit);

/// Latin-1 white space by byte: the number loops of the readers ask it for
/// every byte between values.
inline constexpr std::array<bool, 256> kLatin1Space = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
    return t;
}();

/// True for ASCII white space: tab to carriage return and the blank.
[[gnu::always_inline]] constexpr bool is_ascii_space(unsigned char c) { return c == ' ' || c - 0x09u <= 0x0Du - 0x09u; }
[[gnu::always_inline]] constexpr bool is_ascii_space(char c) { return is_ascii_space(static_cast<unsigned char>(c)); }

/// True for a Latin-1 byte that is Unicode White_Space.
constexpr bool is_space(unsigned char c) { return kLatin1Space[c]; }
constexpr bool is_space(char c) { return is_space(static_cast<unsigned char>(c)); }

/// `s` without Latin-1 white space at either end.
std::string_view trim(std::string_view s);

/// The length of the UTF-8 white-space character at `p` (before `end`): 1
/// for tab, line feed, vertical tab, form feed, carriage return and space;
/// 2 or 3 for U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
/// U+202F, U+205F and U+3000; 0 for anything else. The readers of decoded
/// text (`Utf8Text`) ask it between values, so ASCII bytes cost one lookup.
[[gnu::cold]] std::size_t utf8_space_multibyte(const char* p, const char* end);
inline constexpr std::array<unsigned char, 256> kUtf8SpaceLead = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0x09; c <= 0x0D; ++c) t[static_cast<std::size_t>(c)] = 1;
    t[0x20] = 1;
    // Lead bytes of the multi-byte white-space characters: looked at further.
    t[0xC2] = t[0xE1] = t[0xE2] = t[0xE3] = 2;
    return t;
}();
inline std::size_t utf8_space(const char* p, const char* end) {
    const unsigned char k = kUtf8SpaceLead[static_cast<unsigned char>(*p)];
    return k < 2 ? k : utf8_space_multibyte(p, end);
}

/// The length of the UTF-8 white-space character that ends just before `p`
/// (after `begin`), 0 when none does.
std::size_t utf8_space_before(const char* begin, const char* p);

/// `s` (UTF-8) without white space (`utf8_space`) at either end.
std::string_view trim_utf8(std::string_view s);

/// A new content of a file written atomically as by `write_file_atomically`,
/// in pieces placed at any offsets from any threads
/// (`container::AtomicWrite`): `open`, `write_at` the pieces, `commit`.
/// `Io` naming the file on any failure; dropped without `commit`, it leaves
/// the file as it was.
class AtomicFile {
public:
    static Result<AtomicFile> open(const std::filesystem::path& path);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();
    /// Writes `bytes` at `offset`; ranges that do not overlap may be written
    /// from several threads at once.
    Result<void> write_at(std::uint64_t offset, std::string_view bytes) const;
    /// Flushes the file to disk and moves it over the destination.
    Result<void> commit();

private:
    explicit AtomicFile(std::unique_ptr<container::AtomicWrite> file);
    std::unique_ptr<container::AtomicWrite> file_;
};

/// Splits UTF-8 text at runs of white space (`utf8_space`); no empty pieces.
std::vector<std::string_view> split_ws_utf8(std::string_view s);

/// UTF-16 code units (`big_endian` or little-endian byte order) to UTF-8; an
/// unpaired surrogate becomes U+FFFD, an odd last byte is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

/// The text of a file, decoded once for a reader that takes text as it
/// arrives from many writers: UTF-16 of either byte order, by its
/// byte-order mark or, without one, by the zero byte of an ASCII first
/// character; UTF-8 (a byte-order mark dropped); Latin-1 when the bytes are
/// not valid UTF-8. Every line end becomes a line feed or a carriage return
/// with a line feed: a lone carriage return (old Macintosh files, files
/// that mix such ends with others) ends its line like a line feed, so
/// `Lines` sees every line. The text is the bytes given, untouched, when
/// they need none of this.
class Utf8Text {
public:
    /// `plain_ascii`: the caller knows every byte of `bytes` is ASCII and
    /// none a carriage return (`ReadScan::plain`), so they need no look.
    explicit Utf8Text(std::string_view bytes, bool plain_ascii = false);
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    /// The decoded text (valid while this object and the bytes given live).
    std::string_view view() const { return owned_ ? std::string_view(storage_) : bytes_; }

private:
    std::string_view bytes_;
    std::string storage_;
    bool owned_ = false;
};

/// Lines of a text, one at a time: a line ends at '\n', and a '\r' directly
/// before it goes with it; with `kLoneCarriageReturn` a '\r' alone ends a
/// line too (as `Utf8Text` takes it). Text after the last line end is the
/// last line; a final line end adds no empty line.
template <bool kLoneCarriageReturn>
class LineSplitter {
public:
    explicit LineSplitter(std::string_view text) : rest_(text), done_(text.empty()) {}
    /// The next line (untrimmed) in `line`; false at the end.
    [[gnu::always_inline]] bool next(std::string_view& line) {
        if (done_) return false;
        const std::size_t end = kLoneCarriageReturn ? rest_.find_first_of("\r\n") : rest_.find('\n');
        if (end == std::string_view::npos) {
            line = rest_;
            rest_.remove_prefix(rest_.size());
            done_ = true;
            return true;
        }
        line = rest_.substr(0, end);
        std::size_t after = end + 1;
        if constexpr (kLoneCarriageReturn) {
            if (rest_[end] == '\r' && after < rest_.size() && rest_[after] == '\n') ++after;
        } else if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        rest_.remove_prefix(after);
        if (rest_.empty()) done_ = true;
        return true;
    }
    /// The text after the lines returned so far (it starts a line).
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
    bool done_;
};

/// Lines of a text: a line ends at '\n', a '\r' directly before it goes with
/// it; a lone '\r' does not end a line.
using Lines = LineSplitter<false>;

/// Lines of a text whose lines may end as `Utf8Text` takes them: at a line
/// feed, a carriage return with a line feed, or a lone carriage return.
/// Format detection reads lines this way, so that a file the LAS reader
/// reads line by line is seen line by line.
using MixedLines = LineSplitter<true>;

/// The first position at or after `from` where `text` holds `c`
/// (`std::string_view::npos` for none), as `find`: a long text is searched
/// on every core (`parallel::thread_count`), a piece each at a time.
std::size_t find_byte(std::string_view text, char c, std::size_t from = 0);

/// Every line of a text, in order (see `Lines`).
std::vector<std::string_view> split_lines(std::string_view text);

/// Splits at runs of Latin-1 white space; no empty pieces.
std::vector<std::string_view> split_ws(std::string_view s);

/// The failure of `parse_unsigned` and `parse_signed`.
enum class IntError { Invalid, TooLarge, TooSmall };

/// "invalid digit found in string", "number too large to fit in target
/// type", "number too small to fit in target type": the words users see in
/// messages naming a bad count.
const char* int_error_text(IntError e);

/// A token of decimal digits, with an optional '+', to an unsigned 64-bit
/// integer (no white space, sign '-', point or exponent).
std::expected<std::uint64_t, IntError> parse_unsigned(std::string_view s);

/// A token of decimal digits with an optional sign to a signed 64-bit
/// integer.
std::expected<std::int64_t, IntError> parse_signed(std::string_view s);

/// The failure of `parse_number`.
enum class NumberError { Empty, Invalid };

/// "cannot parse float from empty string" / "invalid float literal".
const char* number_error_text(NumberError e);

/// True when the token follows the decimal syntax of `parse_number`.
bool is_number_syntax(std::string_view token);

/// `parse_number` for the tokens its fast path leaves (a leading '+',
/// non-numbers, empty tokens).
std::expected<double, NumberError> parse_number_slow(std::string_view token);

/// A token to a double, rounded to nearest: optional sign, digits with an
/// optional point and fraction (".5", "5." but not "."), optional exponent;
/// or "inf", "infinity", "nan" in any case with optional sign. No white
/// space, separators, decimal comma or hexadecimal.
inline std::expected<double, NumberError> parse_number(std::string_view token) {
    if (!token.empty()) {
        // Fast path: the parser consumed the whole token and the token is not
        // one of the forms it accepts beyond this syntax ("nan(...)").
        double v = 0.0;
        const char* last = token.data() + token.size();
        auto r = fast_float::from_chars(token.data(), last, v);
        if (r.ptr == last && r.ec == std::errc() && token.back() != ')') return v;
    }
    return parse_number_slow(token);
}

/// The fast loop of the grid readers over a text of numbers: from `p`,
/// takes at most `max` white-space separated tokens (Latin-1 white space)
/// that the number parser reads whole, handing each value to `put`, and
/// sets `taken` to how many it took. It stops at the end of the text, after
/// `max` values, or before the first token it does not take, which the
/// caller reads by the full rules (`parse_number`) or reports. Returns
/// where it stopped (white space before a token not taken is skipped).
template <class Put>
[[gnu::always_inline]] inline const char* take_numbers(const char* p, const char* end, std::size_t max,
                                                       std::size_t& taken, Put&& put) {
    std::size_t k = 0;
    for (; k < max; ++k) {
        while (p != end && kLatin1Space[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) break;
        double v = 0.0;
        const auto r = fast_float::from_chars(p, end, v);
        // Whole tokens only, and not the "nan(...)" form the parser allows.
        if (r.ec != std::errc() || (r.ptr != end && !kLatin1Space[static_cast<unsigned char>(*r.ptr)]) ||
            r.ptr[-1] == ')')
            break;
        p = r.ptr;
        put(v);
    }
    taken = k;
    return p;
}

/// The numbers of a line: pieces between white space and ',' (empty pieces
/// dropped) that parse; the others are skipped.
std::vector<double> lenient_numbers(std::string_view line);

/// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
/// values beyond U+10FFFF).
bool valid_utf8(std::string_view s);

/// ASCII upper-cased copy (other bytes unchanged).
std::string upper(std::string_view s);

/// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);

/// True when `hay` contains `needle`, ASCII letters compared without case.
bool icontains(std::string_view hay, std::string_view needle);

/// True when `s` starts with `prefix`, ASCII letters compared without case.
bool istarts_with(std::string_view s, std::string_view prefix);

/// A path in its display form, as given by the caller (a NUL shown as \0).
std::string display_path(const std::filesystem::path& path);

/// The text of an I/O failure on `path` without the quoted path in front,
/// for messages that name the file in a wording of their own ("cannot open
/// '{}': {}"); other texts are returned whole.
std::string io_reason(const Error& e, const std::filesystem::path& path);

}  // namespace vz::text
