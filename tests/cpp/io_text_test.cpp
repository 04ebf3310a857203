#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/text.hpp"
#include "io_test_util.hpp"
#include "thread_count_util.hpp"

namespace vz {
namespace {

TEST(Text, DecodeLatin1KeepsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string u = text::decode_latin1(all);
    EXPECT_EQ(u.size(), 128u + 2 * 128u);
    EXPECT_EQ(u.substr(0, 128), all.substr(0, 128));
    EXPECT_EQ(u.substr(128, 2), "\xC2\x80");
    EXPECT_EQ(u.substr(u.size() - 2), "\xC3\xBF");
    EXPECT_EQ(text::decode_latin1("caf\xE9"), "caf\xC3\xA9");
}

// Decoded text: UTF-16 of either byte order with or without its mark, UTF-8
// without its mark, Latin-1 when the bytes are not UTF-8, and every lone
// carriage return a line feed, byte for byte; text that needs none of this
// is the bytes given.
TEST(Text, Utf8TextDecodesOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ascii", "a\nb\r\nc", "a\nb\r\nc"},
        {"utf-8", "caf\xC3\xA9\n", "caf\xC3\xA9\n"},
        {"utf-8 mark", "\xEF\xBB\xBF~V\n", "~V\n"},
        {"latin-1", "caf\xE9\n", "caf\xC3\xA9\n"},
        {"utf-16le mark", std::string("\xFF\xFE~\0V\0\xE9\0", 8), "~V\xC3\xA9"},
        {"utf-16be mark", std::string("\xFE\xFF\0~\0V", 6), "~V"},
        {"utf-16le", std::string("~\0V\0", 4), "~V"},
        {"utf-16be", std::string("\0~\0V", 4), "~V"},
        {"utf-16 surrogate pair and a lone one", std::string("\xFF\xFE\x3D\xD8\x00\xDE\x00\xD8", 8), "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"lone carriage returns", "a\rb\r\nc\r\rd\r", "a\nb\r\nc\n\nd\n"},
        {"latin-1 with carriage returns", "\xE9\r\xE9", "\xC3\xA9\n\xC3\xA9"},
    };
    for (const auto& c : cases) {
        const text::Utf8Text t(c.bytes);
        EXPECT_EQ(t.view(), c.text) << c.name;
    }
    const std::string plain = "a\nb\n";
    EXPECT_EQ(text::Utf8Text(plain).view().data(), plain.data()) << "no copy of text that needs none";
}

// Unicode white space in UTF-8 text: the ASCII set, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000; nothing else,
// a continuation byte 0x85 or 0xA0 of another character included.
TEST(Text, Utf8WhiteSpace) {
    const std::pair<std::string, std::size_t> cases[] = {
        {" ", 1},  {"\t", 1}, {"\r", 1}, {"\x0B", 1}, {"a", 0},
        {"\xC2\x85", 2}, {"\xC2\xA0", 2}, {"\xE1\x9A\x80", 3}, {"\xE2\x80\x80", 3}, {"\xE2\x80\x8A", 3},
        {"\xE2\x80\xA8", 3}, {"\xE2\x80\xA9", 3}, {"\xE2\x80\xAF", 3}, {"\xE2\x81\x9F", 3}, {"\xE3\x80\x80", 3},
        {"\xE2\x80\x8B", 0}, {"\xC3\xA0", 0}, {"\xA0", 0}, {"\x85", 0}, {"\xC2", 0}, {"\xE2\x80", 0},
    };
    for (const auto& [s, n] : cases) EXPECT_EQ(text::utf8_space(s.data(), s.data() + s.size()), n) << s;
    EXPECT_EQ(text::trim_utf8("\xC2\xA0 F\xC2\xA0\xE3\x80\x80"), "F");
    EXPECT_EQ(text::trim_utf8("\xC3\xA0"), "\xC3\xA0");  // a letter ending in 0xA0 stays
    EXPECT_EQ(text::split_ws_utf8("a\xC2\xA0" "b  \xE2\x80\x83" "c"), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(Text, ParseNumber) {
    struct Case {
        std::string token;
        std::optional<double> value;  // none: the error below
        text::NumberError error = text::NumberError::Invalid;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"1e5", 1e5},   {"+.5", 0.5},    {"5.", 5.0},     {"-2.5E-3", -2.5e-3}, {"INF", inf},
        {"-Infinity", -inf}, {"+inf", inf}, {"0.1", 0.1}, {"1e400", inf},
        {"", std::nullopt, text::NumberError::Empty},
        {"1,5", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
        {".", std::nullopt},   {"+", std::nullopt},  {"e5", std::nullopt}, {"1e", std::nullopt},
        {"nan(ind)", std::nullopt}, {"+-1", std::nullopt}, {"++1", std::nullopt}, {"infin", std::nullopt},
        {"1.2.3", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = text::parse_number(c.token);
        if (c.value) {
            ASSERT_TRUE(r) << c.token;
            EXPECT_EQ(*r, *c.value) << c.token;
        } else {
            ASSERT_FALSE(r) << c.token;
            EXPECT_EQ(r.error(), c.error) << c.token;
        }
    }
    for (const char* t : {"nan", "-NaN", "NAN", "+nan"}) {
        auto r = text::parse_number(t);
        ASSERT_TRUE(r) << t;
        EXPECT_TRUE(std::isnan(*r)) << t;
    }
    EXPECT_STREQ(text::number_error_text(text::NumberError::Empty), "cannot parse float from empty string");
    EXPECT_STREQ(text::number_error_text(text::NumberError::Invalid), "invalid float literal");
}

TEST(Text, LinesAndTrim) {
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
        std::vector<std::string_view> mixed;  // a lone carriage return ending a line too
    };
    const Case cases[] = {
        {"a\nb", {"a", "b"}, {"a", "b"}},
        {"a\nb\n", {"a", "b"}, {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
        {"a\rb", {"a\rb"}, {"a", "b"}},
        {"a\rb\r", {"a\rb\r"}, {"a", "b"}},
        {"a\r\rb\r\n\nc", {"a\r\rb", "", "c"}, {"a", "", "b", "", "c"}},
        {"", {}, {}},
        {"\n", {""}, {""}},
        {"\r", {"\r"}, {""}},
        {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::split_lines(c.text), c.lines) << c.text;
        std::vector<std::string_view> mixed;
        text::MixedLines lines(c.text);
        for (std::string_view line; lines.next(line);) mixed.push_back(line);
        EXPECT_EQ(mixed, c.mixed) << c.text;
    }

    EXPECT_EQ(text::trim("\xA0 x y\t\x85"), "x y");
    EXPECT_EQ(text::trim("\x0B\x0C"), "");
    EXPECT_EQ(text::lenient_numbers("1, 2,,x 3e1\t-"), (std::vector<double>{1, 2, 30}));
}

TEST(Text, ValidUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain ascii text, longer than one word", true},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true},
        {"caf\xE9", false},              // Latin-1 byte
        {"\xC3", false},                 // cut sequence
        {"\xC0\xAF", false},             // overlong
        {"\xED\xA0\x80", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
        {"abcdefgh\x80" "abcdefgh", false}, // stray continuation after a word
    };
    for (const auto& c : cases) EXPECT_EQ(text::valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, ReadFile) {
    testing::ScratchDir dir;
    std::string big(200000, 'x');
    big[12345] = '\0';
    auto r = text::read_file(dir.write("a.bin", big));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, big);
    auto head = text::read_head(dir.path("a.bin"), 100);
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, big.substr(0, 100));
    auto missing = text::read_file(dir.path("nope"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    // A failure names the file, so that a user can tell which one it was.
    EXPECT_EQ(missing.error().display(), "I/O error: '" + dir.path("nope").string() +
                                             "': No such file or directory (os error 2)");
    EXPECT_EQ(text::read_head(dir.path("nope"), 8).error(), missing.error());
    auto folder = text::read_file(dir.path(""));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), ErrorKind::Io);
    EXPECT_EQ(folder.error().message(), "'" + dir.path("").string() + "': Is a directory (os error 21)");
}

// A text reader's read refuses what no text of its format holds: a NUL byte
// before the end marks that old writers leave after the text, which it cuts.
TEST(Text, ReadTextFileRefusesBinaryContent) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: read as `text`
        std::string text;
    };
    const Case cases[] = {
        {"text", "1 2 3\n\xA0\xFF\n", nullptr, "1 2 3\n\xA0\xFF\n"},
        {"empty", "", nullptr, ""},
        {"padding", std::string("1 2 3\n\x1A\0\0\r\n\0", 11), nullptr, "1 2 3\n"},
        {"only padding", std::string("\0\0\x1A", 3), nullptr, ""},
        {"a NUL", std::string("1 2 3\n4 5 \0 6\n", 14), "R: the file holds binary data (a NUL byte at offset 10), not R text",
         ""},
        {"a NUL, then padding", std::string("1 2 3\n4 5 \0 6\n\0\0\x1A", 17),
         "R: the file holds binary data (a NUL byte at offset 10), not R text", ""},
        {"IRAP binary grid", std::string("\0\0\0\x20\xFF\xFF\xFC\x1C\0\0\0\x03", 12),
         "R: the file is an IRAP binary grid; load_irap_binary reads it", ""},
        {"another record length", std::string("\0\0\0\x24\xFF\xFF\xFC\x1C", 8),
         "R: the file holds binary data (a NUL byte at offset 0), not R text", ""},
        {"UTF-16", std::string("1\0 \0" "2\0\n\0", 8), "R: the file is UTF-16 text, which this reader does not take", ""},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = text::read_text_file(dir.write("f", c.bytes), "R");
        if (!c.error) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, c.text) << c.name;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), Error::format(c.error)) << c.name << ": " << r.error().display();
    }
}

TEST(Text, TextEndCutsTheMarksAfterTheText) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t end;
    };
    const Case cases[] = {
        {"plain", "a b\n", 4},
        {"empty", "", 0},
        {"ctrl-z", "a b\n\x1A", 4},
        {"white space before the mark stays", "a b \r\n\x1A\r\n", 6},
        {"nul padding", "a b\0\0\0"s, 3},
        {"marks and line ends", "a\n\x1A\r\n\0 \t\0\x1A"s, 2},
        {"marks only", "\0\x1A\0"s, 0},
        {"white space alone is text", "a b\n  \n", 7},
        {"a mark inside", "a\x1A b\n", 5},
        // Bytes with a NUL before the run are cut in code units, and judged
        // binary or UTF-16 by the reader.
        {"a NUL inside", "a\0bc\n\0\0"s, 6},
        {"utf-16 le", "a\0b\0\n\0\0\0\x1A\0\0\0"s, 6},
        {"utf-16 be, an odd NUL", "\0a\0b\0\n\0\0\0"s, 6},
        {"utf-16 without marks", "a\0b\0\n\0"s, 6},
        {"utf-16 with its mark", "\xFF\xFE" "a\0\n\0\0\0"s, 6},
        {"utf-16 with its mark, no marks after", "\xFF\xFE" "a\0\n\0"s, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(text::text_end(c.bytes), c.end) << c.name;
}

// The first NUL is found piece by piece as the file is read, wherever it
// lies against the pieces.
TEST(Text, ReadFileFindsTheFirstNul) {
    testing::ScratchDir dir;
    const std::size_t piece = std::size_t{1} << 18;
    for (std::size_t at : {std::size_t{0}, piece - 1, piece, piece + 7, 3 * piece - 1, std::string::npos}) {
        std::string bytes(3 * piece, 'x');
        if (at != std::string::npos) bytes[at] = '\0';
        bytes[3 * piece - 1 == at ? 0 : 3 * piece - 1] = 'y';
        std::size_t nul = 17;
        auto r = text::read_file(dir.write("f", bytes), &nul);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, bytes);
        EXPECT_EQ(nul, at);
    }
}

// A large file is read on every core, each piece looked through where it
// lies: the same bytes, the same first NUL and the same verdict on plain
// ASCII as one thread gives, wherever the marks lie against the pieces.
TEST(Text, ReadFileScansLargeFilesAlikeOnAnyThreads) {
    testing::ScratchDir dir;
    const std::size_t piece = std::size_t{1} << 18, size = 18 * piece + 1234;
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, char>> marks;
        std::size_t nul;
        bool plain;
    };
    const Case cases[] = {
        {"plain", {}, std::string::npos, true},
        {"a carriage return at the end", {{size - 1, '\r'}}, std::string::npos, false},
        {"a byte above 0x7F in a middle piece", {{9 * piece + 31, '\xE9'}}, std::string::npos, false},
        {"NULs in two pieces", {{17 * piece, '\0'}, {5 * piece - 1, '\0'}}, 5 * piece - 1, true},
        {"a NUL in the short last piece", {{size - 2, '\0'}}, size - 2, true},
    };
    for (const auto& c : cases) {
        std::string bytes(size, 'x');
        for (std::size_t k = 80; k < size; k += 81) bytes[k] = '\n';
        for (const auto& [at, byte] : c.marks) bytes[at] = byte;
        const auto path = dir.write("f", bytes);
        for (const std::size_t threads : {1, 2, 3, 8}) {
            testing::ScopedThreadCount scoped(threads);
            text::ReadScan scan;
            auto r = text::read_file(path, scan);
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, bytes) << c.name << " on " << threads;
            EXPECT_EQ(scan.first_nul, c.nul) << c.name << " on " << threads;
            EXPECT_EQ(scan.plain, c.plain) << c.name << " on " << threads;
        }
    }
}

// The index a read notes gives, for any stretch of the bytes read, the line
// feeds and the first mark that a pass over the stretch gives: stretches
// that start and end inside granules, on their edges or at the file's ends,
// marks on granules' first and last bytes, in a file read on every core and
// in one read on one thread.
TEST(Text, ReadFileIndexAgreesWithAPassOverTheText) {
    testing::ScratchDir dir;
    constexpr std::size_t g = text::TextIndex::kGranule;
    for (const std::size_t size : {std::size_t{5} * g + 3, (std::size_t{1} << 22) + 7 * g + 11}) {
        std::string bytes(size, 'x');
        std::uint64_t state = 12345;
        const auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
        for (std::size_t k = 0; k < size / 60; ++k) bytes[next() % size] = '\n';
        for (const std::size_t at : {std::size_t{0}, g - 1, g, 3 * g, size - 1}) bytes[at] = '~';
        for (const std::size_t at : {g + 1, 2 * g - 1, 2 * g}) bytes[at] = '\n';
        const auto path = dir.write("f", bytes);
        std::vector<std::size_t> edges{0, 1, g - 1, g, g + 1, 2 * g, 3 * g, size - 1, size};
        for (int k = 0; k < 40; ++k) edges.push_back(next() % (size + 1));
        for (const std::size_t threads : {1, 2, 3, 8}) {
            testing::ScopedThreadCount scoped(threads);
            text::TextIndex index('~');
            text::ReadScan scan;
            scan.index = &index;
            auto r = text::read_file(path, scan);
            ASSERT_TRUE(r);
            ASSERT_EQ(*r, bytes);
            index.bind(*r);
            const std::string_view all(*r);
            EXPECT_FALSE(index.covers(std::string_view(bytes)));  // other storage
            for (const std::size_t b : edges)
                for (const std::size_t e : edges) {
                    if (e < b) continue;
                    const std::string_view part = all.substr(b, e - b);
                    ASSERT_TRUE(index.covers(part));
                    const auto what = fmt::format("[{}, {}) of {} on {}", b, e, size, threads);
                    EXPECT_EQ(index.line_feeds(part), static_cast<std::size_t>(std::ranges::count(part, '\n'))) << what;
                    for (const std::size_t from : {std::size_t{0}, (e - b) / 2, e - b})
                        EXPECT_EQ(index.find_mark(part, from), part.find('~', from)) << what << " from " << from;
                }
        }
    }
}

// A search of a long text on every core finds what `find` finds: the first
// place, across pieces, at their edges, or none.
TEST(Text, FindByteFindsTheFirstPlaceOnAnyThreads) {
    const std::size_t piece = std::size_t{1} << 20, size = 5 * piece + 17;
    for (const std::vector<std::size_t>& places : std::vector<std::vector<std::size_t>>{
             {}, {0}, {size - 1}, {piece - 1, 3 * piece}, {4 * piece + 3, 2 * piece}, {piece, piece + 1}}) {
        std::string text(size, 'x');
        for (const std::size_t at : places) text[at] = '~';
        for (const std::size_t threads : {1, 2, 3, 8}) {
            testing::ScopedThreadCount scoped(threads);
            for (const std::size_t from : {std::size_t{0}, std::size_t{1}, piece, 3 * piece + 1, size, size + 5})
                EXPECT_EQ(text::find_byte(text, '~', from), std::string_view(text).find('~', from))
                    << places.size() << " places, from " << from << " on " << threads;
        }
    }
}

// Detection reads a file's head only: the rest of a run that starts in it
// is looked at on disk.
TEST(Text, RestIsEndMarks) {
    using namespace std::string_literals;
    testing::ScratchDir dir;
    EXPECT_TRUE(*text::rest_is_end_marks(dir.write("a", "text\0\0\x1A\r\n"s), 4));
    EXPECT_TRUE(*text::rest_is_end_marks(dir.write("b", "text"), 4));
    EXPECT_FALSE(*text::rest_is_end_marks(dir.write("c", "text\0\0x"s), 4));
    EXPECT_EQ(text::rest_is_end_marks(dir.path("none"), 0).error().kind(), ErrorKind::Io);
}

// Named pipes and devices are refused at once instead of blocking on a pipe
// without a writer or reading a device that never ends.
TEST(Text, SpecialFilesAreRefusedWithoutBlocking) {
    testing::ScratchDir dir;
    const auto fifo = dir.path("pipe.las");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& p : {fifo, std::filesystem::path("/dev/zero")}) {
        for (auto r : {text::read_file(p), text::read_head(p, 64)}) {
            ASSERT_FALSE(r) << p;
            EXPECT_EQ(r.error().display(), fmt::format("I/O error: '{}' is not a regular file", p.string()));
        }
    }
}

// A NUL cuts the path short at the operating system, so a path whose prefix
// names an existing file must still be refused, never read as that file.
TEST(Text, PathWithNulIsRefused) {
    testing::ScratchDir dir;
    const auto real = dir.write("a.txt", "content");
    const std::string base = real.string();
    using namespace std::string_literals;
    struct Case {
        std::string suffix;  // appended to the existing file's path
        std::string shown;   // how the message writes it
    };
    const Case cases[] = {{"\0"s, "\\0"}, {"\0.las"s, "\\0.las"}, {"\0/../a.txt"s, "\\0/../a.txt"}};
    for (const auto& c : cases) {
        const std::filesystem::path p(base + c.suffix);
        const std::string message = "path contains a NUL character: '" + base + c.shown + "'";
        auto whole = text::read_file(p);
        ASSERT_FALSE(whole) << c.shown;
        EXPECT_EQ(whole.error().kind(), ErrorKind::Io);
        EXPECT_EQ(whole.error().message(), message);
        EXPECT_EQ(whole.error().display(), "I/O error: " + message);
        auto head = text::read_head(p, 4);
        ASSERT_FALSE(head) << c.shown;
        EXPECT_EQ(head.error().message(), message);
    }
    EXPECT_TRUE(text::check_path(real));
}

}  // namespace
}  // namespace vz
