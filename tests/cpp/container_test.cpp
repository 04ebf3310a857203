/*
 * Builds container files, saves them, reads them back and damages them, and checks both the bytes
 * on disk and the exact error texts. A container is a 12-byte prefix (three magic bytes, a format
 * byte, a little-endian schema number and a manifest length), then a JSON manifest, then payloads
 * back to back whose offsets count from the end of the manifest. The tests go from the inside out:
 * JSON text, manifest, whole files, merging, then random damage. Helpers assemble prefixes,
 * manifests and zstd frames by hand, so the readers also meet input that the writers would not
 * produce. Tests that touch files work in a temporary directory of their own, and those that need
 * process limits or a dying process run in a forked child.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>
#include <zstd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "container/container.hpp"
#include "container/json.hpp"
#include "container/manifest.hpp"
#include "child_process.hpp"

namespace vz::container {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

/// A fresh directory per test, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the six X characters inside the buffer it is given, so the template must be
    // a writable string, and the final name is read back from that same string after the call.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vz_container_XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        path_ = tmpl;
    }
    // The error_code overloads keep a failed cleanup from throwing out of the destructor, which
    // would end the test process. The owner's permission bits are added first, because a directory
    // without write permission cannot be emptied.
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    fs::path operator/(std::string_view name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Truncates an existing file, so a loop that reuses one path leaves no tail of a longer earlier
// case behind. The stream is flushed and closed on return, which lets the caller open the file
// straight away.
void write_file(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened reads as an empty vector, so a comparison with non-empty earlier
// content fails instead of passing unnoticed.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lowest byte first, the order the prefix uses: 1000 is 0x3E8 and becomes E8 03 00 00.
void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

/// A container file assembled by hand: prefix, manifest text, payload bytes.
Bytes raw_container(std::string_view manifest, const Bytes& payload = {}, std::uint32_t schema = 2,
                    std::uint8_t format = 1) {
    // The length field is taken from the manifest text, so it is correct by construction, and the
    // payload starts at byte 12 + manifest.size(). A case that needs a wrong length has to build
    // its prefix itself, as the truncated header cases do.
    Bytes b = {'K', 'I', 'O', format};
    put_u32(b, schema);
    put_u32(b, static_cast<std::uint32_t>(manifest.size()));
    b.insert(b.end(), manifest.begin(), manifest.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// ZSTD_compressBound gives the worst-case size, so the output buffer cannot be too small even for
// data that does not shrink; the buffer is then cut to the length really written.
Bytes zstd_frame(const Bytes& data) {
    Bytes out(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// The entries go in verbatim, so the caller supplies the commas between them; an empty string
// gives an empty section list.
std::string manifest_with(std::string_view entries) {
    return std::string(R"({"format_version":1,"app":null,"sections":[)") + std::string(entries) + "]}";
}

// Nothing is escaped, so kind and name must be free of quotes and backslashes. Tags and version
// are left out, which makes the manifest reader fill in its defaults. Offset and size are written
// as given, however impossible, which is how the out-of-bounds entries are made.
std::string entry_json(std::string_view kind, std::string_view name, std::uint64_t offset, std::uint64_t size) {
    return std::string(R"({"kind":")") + std::string(kind) + R"(","name":")" + std::string(name) +
           R"(","offset":)" + std::to_string(offset) + R"(,"size":)" + std::to_string(size) + "}";
}

// The payload comes in as a string_view: a literal ends at its first NUL, while a std::string
// passes its full length, zero bytes included.
Section section(std::string kind, std::string name, std::string_view data, std::vector<std::string> tags = {},
                std::uint32_t version = 2) {
    return Section{std::move(kind), std::move(name), std::move(tags), bytes_of(data), version};
}

std::string error_text(const ToolsError& e) { return e.display(); }

// ================================================================= JSON text

TEST(JsonWriter, FloatForms) {
    // The table pins where the notation changes. Plain decimals run from 1e-5 up to just below
    // 1e16, and the values outside that range use an exponent: 1e15 is written in full with ".0",
    // 1e16 is not. A whole number in plain notation keeps ".0" so that it reads back as a float
    // and not as an integer. NaN and the infinities have no JSON form and become null.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {12.34, "12.34"},
        {0.001234, "0.001234"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {2.5e-8, "2.5e-8"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e21, "1e21"},
        {1234567890123456.8, "1234567890123456.8"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {kNaN, "null"},
        {kInf, "null"},
        {-kInf, "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_float(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
}

// Takes random 64-bit patterns as doubles, so the samples spread over the whole exponent range
// instead of clustering near ordinary magnitudes. The fixed seed makes a failure repeatable.
TEST(JsonWriter, FloatsReadBackToTheSameBits) {
    std::mt19937_64 rng(7);
    for (int k = 0; k < 20000; ++k) {
        double d = std::bit_cast<double>(rng());
        // A pattern whose exponent bits are all ones, one in 2048 on average, is NaN or infinite.
        // It would be written as null and could not come back as a number.
        if (!std::isfinite(d)) continue;
        const std::string text = to_json_text(Json(d));
        auto back = parse_json(text);
        ASSERT_TRUE(back) << text;
        ASSERT_TRUE(back->as_double()) << text;
        // Comparing the bits instead of the values also tells -0.0 from 0.0, which compare equal
        // as doubles.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->as_double()), std::bit_cast<std::uint64_t>(d)) << text;
    }
}

TEST(JsonWriter, StringEscapes) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"a\tb\"c\xC3\xA9", "\"a\\tb\\\"c\xC3\xA9\""},
        {std::string("\x01", 1), "\"\\u0001\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\x1f\x7f/", "\"\\u001f\x7f/\""},
        {"\b\f\n\r\\", "\"\\b\\f\\n\\r\\\\\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json_text(Json(c.in)), c.out);
}

TEST(JsonWriter, CompactWithKeysInByteOrder) {
    // Keys are set out of order to show that the writer sorts them by byte value: "Z" (0x5A) comes
    // before "a" (0x61), "a" before its extension "ab", and the accented key last because its
    // first byte is 0xC3.
    Json app = Json::object();
    app.set("b", Json(1));
    app.set("ab", Json(-3));
    // This is 2^64 - 1, the largest unsigned 64-bit value. Passing through a double would round it
    // to 2^64, so the exact digits in the expected text show that it stays an integer.
    app.set("a", Json(18446744073709551615ULL));
    app.set("\xC3\xA9", Json(true));
    app.set("Z", Json(nullptr));
    Json arr = Json::array();
    arr.push_back(Json(1.5));
    arr.push_back(Json("x"));
    arr.push_back(Json::object());
    app.set("list", arr);
    app.set("b", Json(false));  // replaces in place
    EXPECT_EQ(to_json_text(app),
              R"({"Z":null,"a":18446744073709551615,"ab":-3,"b":false,"list":[1.5,"x",{}],)"
              "\"\xC3\xA9\":true}");
}

// ================================================================= JSON reading

TEST(JsonReader, ValuesAndTheirCanonicalText) {
    // A repeated key keeps its last value. "-0" turns into a float because an integer cannot hold
    // the sign of zero, and an integer just past the 64-bit range on either side turns into the
    // nearest double. The escape pair d83d de00 joins into one character: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8.
    const struct {
        const char* in;
        const char* canonical;
    } cases[] = {
        {R"( {"b" : 1, "a":2 ,"b":3} )", R"({"a":2,"b":3})"},
        {"-0", "-0.0"},
        {"0", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e18"},
        {"1.0", "1.0"},
        {"1E2", "100.0"},
        {"2.5e-8", "2.5e-8"},
        {R"("\u00e9\ud83d\ude00\/")", "\"\xC3\xA9\xF0\x9F\x98\x80/\""},
        {"[true,false,null,[],{}]", "[true,false,null,[],{}]"},
        {"\t\r\n[ 1 ,\n 2 ]\n", "[1,2]"},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.in);
        ASSERT_TRUE(v) << c.in << ": " << v.error().display();
        EXPECT_EQ(to_json_text(*v), c.canonical) << c.in;
    }
}

// A number remembers how it was written: "5.0" is not offered as an unsigned integer although its
// value is whole, and "-5" is available as signed but not as unsigned. The manifest reader's
// distinction between u32, u64 and floating point values rests on this kind of difference.
TEST(JsonReader, IntegerNature) {
    auto pos = parse_json("5");
    auto neg = parse_json("-5");
    auto flt = parse_json("5.0");
    ASSERT_TRUE(pos && neg && flt);
    EXPECT_EQ(pos->as_u64(), 5u);
    EXPECT_FALSE(neg->as_u64());
    EXPECT_EQ(neg->as_i64(), -5);
    EXPECT_FALSE(flt->as_u64());
    EXPECT_TRUE(flt->as_double());
}

TEST(JsonReader, ErrorsWithPositions) {
    const struct {
        std::string in;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,\n  x]", "expected value at line 2 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.in);
        ASSERT_FALSE(v) << c.in;
        EXPECT_EQ(v.error().display(), c.error) << c.in;
    }
}

// The 128th opening bracket is the one refused, hence column 128 in the message, while 127 levels
// still parse. The exact limit matters because the manifest shares it, with its own outer object
// taking one of the levels.
TEST(JsonReader, NestingLimitIs127) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json(nested(127)));
    auto deep = parse_json(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");
    // A deeply nested document far past the limit fails the same way
    // instead of exhausting the stack.
    EXPECT_FALSE(parse_json(nested(100000)));
}

// ================================================================= manifest

Header sample_header() {
    // The metadata keys are set in non-alphabetical order so that the written text shows the
    // sorting. The second entry has a quote in its name, no tags and version 0, which covers
    // escaping and lets a variant leave both defaulted members out. Its offset of 10 follows
    // directly on the first entry's size of 10.
    Header h;
    h.app = Json::object();
    h.app.set("unit", Json("Metres"));
    h.app.set("created", Json(1700000000));
    h.sections.push_back(Entry{"well", "W1", {"a", "b"}, 2, 0, 10});
    h.sections.push_back(Entry{"surface", "S\"1", {}, 0, 10, 5});
    return h;
}

TEST(Manifest, WrittenTextIsExact) {
    // Entry members come in a fixed order, unlike the sorted metadata keys, and tags and version
    // are written even when they equal the reader's defaults. A change in this text changes the
    // bytes of saved files.
    EXPECT_EQ(write_manifest(sample_header()),
              R"({"format_version":1,"app":{"created":1700000000,"unit":"Metres"},"sections":[)"
              R"({"kind":"well","name":"W1","tags":["a","b"],"version":2,"offset":0,"size":10},)"
              R"({"kind":"surface","name":"S\"1","tags":[],"version":0,"offset":10,"size":5}]})");
    // A default header has format version 1 and null metadata, and both members still appear in
    // the text.
    EXPECT_EQ(write_manifest(Header{}), R"({"format_version":1,"app":null,"sections":[]})");
}

TEST(Manifest, ReadsAnyOrderUnknownKeysArraysAndDefaults) {
    // The variants describe one and the same header. In the second, the surface entry lacks tags
    // and version and must come out with an empty list and 0. In the array form the position
    // decides the meaning, so an entry there lists kind, name, tags, version, offset and size in
    // that order.
    const Header expected = sample_header();
    const char* variants[] = {
        // Canonical.
        R"({"format_version":1,"app":{"created":1700000000,"unit":"Metres"},"sections":[)"
        R"({"kind":"well","name":"W1","tags":["a","b"],"version":2,"offset":0,"size":10},)"
        R"({"kind":"surface","name":"S\"1","tags":[],"version":0,"offset":10,"size":5}]})",
        // Reordered members, unknown keys with any values, defaults omitted,
        // whitespace, a trailing line feed.
        "{ \"sections\" : [ {\"size\":10,\"offset\":0,\"x\":{\"deep\":[1,{}]},\"version\":2,"
        "\"tags\":[\"a\",\"b\"],\"name\":\"W1\",\"kind\":\"well\"},\n"
        "{\"name\":\"S\\\"1\",\"kind\":\"surface\",\"offset\":10,\"size\":5}],"
        " \"extra\": null, \"app\": {\"unit\":\"Metres\",\"created\":1700000000}, \"format_version\": 1 }\n",
        // Array forms.
        R"([1,{"unit":"Metres","created":1700000000},[["well","W1",["a","b"],2,0,10],)"
        R"(["surface","S\"1",[],0,10,5]]])",
    };
    for (const char* text : variants) {
        auto h = parse_manifest(text);
        ASSERT_TRUE(h) << text << "\n" << h.error().display();
        // Comparing whole headers also covers the tags, versions, offsets and metadata, not just
        // the section names.
        EXPECT_EQ(*h, expected) << text;
    }
    // A missing "app" reads as null. The manifest reader also takes a format version of 7 as it
    // stands; checking the number is not part of parsing.
    auto bare = parse_manifest(R"({"format_version":7,"sections":[]})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->app.is_null());
    EXPECT_EQ(bare->format_version, 7u);
}

TEST(Manifest, ReadErrors) {
    // The position shows at which moment a rule is applied. A missing field is noticed at the
    // closing brace, column 20 of the first text; a repeated field at the colon after the second
    // key, column 37; a wrong value at its last byte. The array forms allow no omissions, so an
    // entry with five elements is refused although the object form could leave out its version.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"format_version":1})", "missing field `sections` at line 1 column 20"},
        {R"({"sections":[]})", "missing field `format_version` at line 1 column 15"},
        {R"({"format_version":1,"sections":[{"kind":"a","name":"b","offset":0}]})",
         "missing field `size` at line 1 column 66"},
        {R"({"format_version":1,"format_version":1,"sections":[]})",
         "duplicate field `format_version` at line 1 column 37"},
        {R"({"format_version":1,"sections":[{"kind":"a","kind":"b"}]})", "duplicate field `kind` at line 1 column 51"},
        {R"({"format_version":-1,"sections":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"format_version":1.5,"sections":[]})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 19"},
        {R"({"format_version":4294967296,"sections":[]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {R"({"format_version":1,"sections":[{"kind":1,"name":"b","offset":0,"size":0}]})",
         "invalid type: integer `1`, expected a string at line 1 column 41"},
        {R"({"format_version":1,"sections":[{"kind":"a","name":"b","tags":"t","offset":0,"size":0}]})",
         "invalid type: string \"t\", expected a sequence at line 1 column 63"},
        {R"({"format_version":1,"sections":[{"kind":"a","name":"b","offset":-1,"size":0}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 65"},
        {R"({"format_version":1,"sections":{}})", "invalid type: map, expected a sequence at line 1 column 32"},
        {R"({"format_version":1,"sections":[5]})", "invalid type: integer `5`, expected struct Entry at line 1 column 33"},
        {R"("manifest")", "invalid type: string \"manifest\", expected struct Header at line 1 column 1"},
        {R"([1,null])", "invalid length 2, expected struct Header with 3 elements at line 1 column 8"},
        {R"([1,null,[["k","n",[],0,0]]])",
         "invalid length 5, expected struct Entry with 6 elements at line 1 column 25"},
        {R"({"format_version":1,"sections":[]}x)", "trailing characters at line 1 column 35"},
        {R"({"format_version":1,"sections":[]} )" "\n" "x", "trailing characters at line 2 column 1"},
        {R"({"format_version":1,"app":)" + std::string(127, '[') + std::string(127, ']') + R"(,"sections":[]})",
         "recursion limit exceeded at line 1 column 153"},
    };
    // In the recursion case the text before the nested value takes 26 columns and the outer object
    // takes one level. The 127th inner bracket is therefore level 128, at column 26 + 127 = 153.
    for (const auto& c : cases) {
        auto h = parse_manifest(c.text);
        ASSERT_FALSE(h) << c.text;
        EXPECT_EQ(h.error().kind(), ToolsErrorKind::Parse);
        EXPECT_EQ(h.error().message(), c.error) << c.text;
    }
    // 126 levels inside "app" plus the manifest object make 127: accepted.
    auto deepest = parse_manifest(R"({"format_version":1,"app":)" + std::string(126, '[') + std::string(126, ']') +
                                  R"(,"sections":[]})");
    EXPECT_TRUE(deepest) << deepest.error().display();
}

// ================================================================= container files

TEST(ContainerFile, SaveAndReadBack) {
    // The main round trip: saves four sections, checks the file byte by byte against the parsed
    // header, then reads the sections back decoded and raw.
    TempDir dir;
    const fs::path path = dir / "survey.zedod";
    std::string big(200000, '\0');
    // The pattern drifts slowly instead of being constant, so a shifted or swapped piece would
    // show. At 200000 bytes the section is larger than the 128 KiB limit of one zstd block, so its
    // frame needs several blocks.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + i / 97) & 0xFF);
    // "W1" occurs twice under different kinds, and one section is empty. Both are legal to write,
    // and the checks below depend on their positions in this list.
    const std::vector<Section> sections = {
        section("well", "W1", "well bytes", {"t1", "t2"}),
        section("surface", "Top", big, {}, 2),
        section("model", "empty", "", {}, 7),
        section("points", "W1", "same name, other kind"),
    };
    Json app = Json::object();
    app.set("unit", Json("Feet"));
    ASSERT_TRUE(save(path, app, 2, sections));
    // The save writes a temporary file beside the destination and renames it, so nothing may be
    // left under the temporary name after a success.
    EXPECT_FALSE(fs::exists(dir / "survey.zedod.tmp"));

    auto c = open(path);
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->element_schema_version, 2u);
    EXPECT_EQ(c->header.format_version, 1u);
    EXPECT_EQ(c->header.app, app);
    ASSERT_EQ(c->header.sections.size(), sections.size());

    // Payloads back to back from offset 0; the file ends after the last.
    const Bytes file = read_file(path);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{'K', 'I', 'O', 1, 2, 0, 0, 0}));
    // The top byte is widened to unsigned before the shift by 24. As a plain int, a byte of 128 or
    // more would be shifted into the sign bit.
    const std::uint32_t n = file[8] | (file[9] << 8) | (file[10] << 16) | (static_cast<std::uint32_t>(file[11]) << 24);
    EXPECT_EQ(c->data_start, 12u + n);
    // Writing the parsed header again must give the very text in the file, so the reader loses
    // nothing and the writer has one form per header.
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 12 + n), write_manifest(c->header));
    // Runs along as the sum of the sizes so far, so each entry has to start exactly where the one
    // before it ended. At the end it equals the length of the payload area.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Entry& e = c->header.sections[i];
        EXPECT_EQ(e.kind, sections[i].kind);
        EXPECT_EQ(e.name, sections[i].name);
        EXPECT_EQ(e.tags, sections[i].tags);
        EXPECT_EQ(e.version, sections[i].version);
        EXPECT_EQ(e.offset, next);
        EXPECT_GT(e.size, 0u);  // an empty section still has a frame
        next += e.size;
    }
    EXPECT_EQ(file.size(), c->data_start + next);

    // The first entry with a name serves both reads by that name.
    for (std::size_t i = 0; i < 3; ++i) {
        // The loop covers the first three sections and leaves out the fourth, named "W1" like the
        // first: a read by that name returns the well, not the points.
        auto s = read_section(*c, sections[i].name);
        ASSERT_TRUE(s) << s.error().display();
        EXPECT_EQ(*s, sections[i]);
    }
    auto raw = read_section_raw(*c, "Top");
    ASSERT_TRUE(raw);
    // The raw read must equal the slice of the file that starts at data_start plus the entry's
    // offset, which shows that offsets count from the end of the manifest and not from the start
    // of the file.
    const Entry& top = c->header.sections[1];
    EXPECT_EQ(*raw, Bytes(file.begin() + static_cast<std::ptrdiff_t>(c->data_start + top.offset),
                          file.begin() + static_cast<std::ptrdiff_t>(c->data_start + top.offset + top.size)));
    // One zstd frame without checksum.
    EXPECT_EQ((*raw)[4] & 0x04, 0);
    // The first frame is as long as the whole payload, so no second frame and no stray bytes
    // follow it.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(raw->data(), raw->size()), raw->size());
    auto missing = read_section(*c, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "not found: section 'nope'");
    auto missing_raw = read_section_raw(*c, "nope");
    ASSERT_FALSE(missing_raw);
    EXPECT_EQ(missing_raw.error().kind(), ToolsErrorKind::NotFound);
}

TEST(ContainerFile, EmptySectionListIsPrefixAndManifestOnly) {
    TempDir dir;
    const fs::path path = dir / "empty.zedod";
    ASSERT_TRUE(save(path, Json(), 2, {}));
    const std::string manifest = R"({"format_version":1,"app":null,"sections":[]})";
    // With no sections the file ends right after the manifest. The helper's default schema 2 and
    // format 1 match what the save was given and what it writes.
    EXPECT_EQ(read_file(path), raw_container(manifest));
    auto c = open(path);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->header.sections.empty());
}

// The entries hold wrong offsets and sizes on purpose: write works them out again from the data.
// The payloads are not zstd frames, which shows that write stores the bytes as given and leaves
// compression to its callers.
TEST(ContainerFile, WriteAssignsOffsetsAndSizesWhateverTheEntriesHeld) {
    TempDir dir;
    const fs::path path = dir / "x.zedod";
    std::vector<StoredSection> list;
    list.push_back({Entry{"k", "a", {}, 1, 999, 1}, bytes_of("abc")});
    // An empty payload with the same kind and name as the entry before it. It is kept as an entry
    // of its own and takes no room, so this section and the next both start at offset 3.
    list.push_back({Entry{"k", "a", {}, 1, 5, 77}, bytes_of("")});
    list.push_back({Entry{"k", "b", {"t"}, 3, 0, 0}, bytes_of("defgh")});
    ASSERT_TRUE(write(path, Json(), 9, std::move(list)));
    auto c = open(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->element_schema_version, 9u);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> placed = {{0, 3}, {3, 0}, {3, 5}};
    ASSERT_EQ(c->header.sections.size(), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(c->header.sections[i].offset, placed[i].first);
        EXPECT_EQ(c->header.sections[i].size, placed[i].second);
    }
    // The payload bytes add up to 3 + 0 + 5 = 8.
    EXPECT_EQ(read_file(path).size(), c->data_start + 8);
}

TEST(ContainerFile, OpenErrorsInOrder) {
    TempDir dir;
    // The order of the checks is what these files test. The wrong magic comes with format byte 9
    // and is still reported as bad magic, and the newer format is reported from four bytes alone,
    // before the missing lengths are noticed. Fewer than four bytes is a parse error, while a file
    // that ends inside the two lengths is an I/O error naming the path.
    const struct {
        const char* name;
        Bytes file;
        ToolsErrorKind kind;
        const char* message;
    } cases[] = {
        {"empty", {}, ToolsErrorKind::Parse, "not a .zedod file (truncated header)"},
        {"three bytes", {'K', 'I', 'O'}, ToolsErrorKind::Parse, "not a .zedod file (truncated header)"},
        {"bad magic before version", {'K', 'I', 'X', 9, 0, 0, 0, 0, 0, 0, 0, 0}, ToolsErrorKind::Parse,
         "not a .zedod file (bad magic)"},
        {"newer format", {'K', 'I', 'O', 2}, ToolsErrorKind::Parse,
         "unsupported .zedod format version 2 (this build reads ≤ 1) — re-save with a newer writer"},
        {"prefix only", {'K', 'I', 'O', 1}, ToolsErrorKind::Io, "'{path}': failed to fill whole buffer"},
        {"half the lengths", {'K', 'I', 'O', 1, 2, 0, 0, 0, 5}, ToolsErrorKind::Io,
         "'{path}': failed to fill whole buffer"},
        {"empty manifest", raw_container(""), ToolsErrorKind::Parse, "EOF while parsing a value at line 1 column 0"},
        {"manifest trailing text", raw_container(R"({"format_version":1,"sections":[]}!)"), ToolsErrorKind::Parse,
         "trailing characters at line 1 column 35"},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / "case.zedod";
        write_file(p, c.file);
        auto r = open(p);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        std::string want = c.message;
        // "{path}" stands for the file opened.
        if (const auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, p.string());
        EXPECT_EQ(r.error().message(), want) << c.name;
    }
    // A manifest length of 1000 in a file of 200 bytes (and the largest
    // length the field can hold) is refused without reading or reserving it.
    for (std::uint32_t len : {1000u, 0xFFFFFFFFu}) {
        // Only the prefix is meaningful; the file is then padded to 200 bytes. Less the 12 bytes
        // of prefix, that leaves the 188 bytes the message reports as found.
        Bytes b = {'K', 'I', 'O', 1, 2, 0, 0, 0};
        put_u32(b, len);
        b.resize(200, '{');
        write_file(dir / "long.zedod", b);
        auto r = open(dir / "long.zedod");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), fmt::format("parse error: .zedod header truncated: {} bytes expected, 188 found",
                                                   len));
    }
    auto missing = open(dir / "absent.zedod");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "I/O error: '" + (dir / "absent.zedod").string() + "': No such file or directory (os error 2)");
    // Format version 0 reads like 1, and the manifest line feed is accepted.
    write_file(dir / "v0.zedod", raw_container("{\"format_version\":1,\"sections\":[]}\n", {}, 5, 0));
    auto v0 = open(dir / "v0.zedod");
    ASSERT_TRUE(v0) << v0.error().display();
    EXPECT_EQ(v0->element_schema_version, 5u);
    // The manifest text is 34 characters long, and its line feed counts towards the length field
    // as well, which makes 35.
    EXPECT_EQ(v0->data_start, 12u + 35u);
}

TEST(ContainerFile, EveryTruncationFailsAtItsStage) {
    // Cutting a valid file at each length meets the failures in file order:
    // the 4-byte prefix, the two lengths, the manifest, then the payloads.
    TempDir dir;
    const fs::path good = dir / "good.zedod";
    ASSERT_TRUE(save(good, Json(), 2, std::vector<Section>{section("well", "A", "aaaa"), section("points", "B", "bb")}));
    const Bytes original = read_file(good);
    auto full = open(good);
    ASSERT_TRUE(full);
    const std::uint64_t data_start = full->data_start;
    // The entries are copied from the intact file because the cut files may not open at all, and
    // the expected bounds must come from the original.
    const Entry a = full->header.sections[0];
    const Entry b = full->header.sections[1];
    const fs::path p = dir / "cut.zedod";
    // Goes through the lengths from 0 up to one byte short of the complete file, so each boundary
    // between two stages is met from both sides.
    for (std::size_t len = 0; len < original.size(); ++len) {
        write_file(p, Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(len)));
        auto c = open(p);
        if (len < 4) {
            ASSERT_FALSE(c);
            EXPECT_EQ(c.error().message(), "not a .zedod file (truncated header)") << len;
        } else if (len < 12) {
            ASSERT_FALSE(c);
            EXPECT_EQ(c.error().display(), "I/O error: '" + p.string() + "': failed to fill whole buffer") << len;
        } else if (len < data_start) {
            ASSERT_FALSE(c);
            // The manifest stage reports its counts without the 12 bytes of prefix, on both sides
            // of the message.
            EXPECT_EQ(c.error().message(), fmt::format(".zedod header truncated: {} bytes expected, {} found",
                                                       data_start - 12, len - 12))
                << len;
        } else {
            ASSERT_TRUE(c) << len;
            // Opening succeeds once the manifest is complete, however much of the payload is gone.
            // The first section stays readable while the second is already cut, so the damage is
            // reported per section.
            for (const Entry* e : {&a, &b}) {
                auto s = read_section(*c, e->name);
                if (len >= data_start + e->offset + e->size) {
                    EXPECT_TRUE(s) << len;
                } else {
                    ASSERT_FALSE(s);
                    const std::uint64_t start = data_start + e->offset;
                    // The count found is what remains after the section's own start. A file that
                    // ends before that start reports 0, and the condition keeps the unsigned
                    // subtraction from wrapping to a huge number.
                    EXPECT_EQ(s.error().message(),
                              fmt::format("section '{}' truncated: {} bytes expected, {} found", e->name, e->size,
                                          len > start ? len - start : 0))
                        << len;
                }
            }
        }
    }
}

TEST(ContainerFile, SectionReadErrors) {
    TempDir dir;
    const Bytes f1 = zstd_frame(bytes_of("first "));
    const Bytes f2 = zstd_frame(bytes_of("second"));
    // A skippable frame: its magic number 0x184D2A50 with the lowest byte first, a little-endian
    // length of 3 and three bytes of content that a decoder has to pass over without output.
    Bytes skippable = {0x50, 0x2A, 0x4D, 0x18};
    put_u32(skippable, 3);
    skippable.insert(skippable.end(), {9, 9, 9});
    // The pieces are laid end to end, and the running size is noted after each one, so that the
    // entries below can point at exact ranges of them.
    Bytes payload;  // [two frames][skippable + frame][truncated frame][garbage]
    payload.insert(payload.end(), f1.begin(), f1.end());
    payload.insert(payload.end(), f2.begin(), f2.end());
    const std::uint64_t two = payload.size();
    payload.insert(payload.end(), skippable.begin(), skippable.end());
    payload.insert(payload.end(), f1.begin(), f1.end());
    const std::uint64_t skip_end = payload.size();
    // Leaves off the last two bytes of the frame, so the range is inside the file but the frame in
    // it is incomplete.
    payload.insert(payload.end(), f2.begin(), f2.end() - 2);
    const std::uint64_t cut_end = payload.size();
    const Bytes garbage = bytes_of("not a zstd frame at all");
    payload.insert(payload.end(), garbage.begin(), garbage.end());

    // The last kinds of entry point outside the payload in different ways: "beyond" starts two
    // bytes before the end and asks for 10, "huge" asks for 2^62 bytes, and "wrap" starts at 2^64
    // - 4 with size 8, so adding the two overflows to 4 and would look like a valid end. The
    // second entry named "two" is hidden behind the first when reading by name.
    const std::string entries =
        entry_json("x", "two", 0, two) + "," + entry_json("x", "skip", two, skip_end - two) + "," +
        entry_json("x", "cut", skip_end, cut_end - skip_end) + "," +
        entry_json("x", "garbage", cut_end, garbage.size()) + "," + entry_json("x", "empty", 0, 0) + "," +
        entry_json("x", "beyond", payload.size() - 2, 10) + "," +
        entry_json("x", "huge", 0, std::uint64_t{1} << 62) + "," +
        entry_json("x", "wrap", std::numeric_limits<std::uint64_t>::max() - 3, 8) + "," +
        entry_json("surface", "two", 0, 1);
    const fs::path p = dir / "s.zedod";
    write_file(p, raw_container(manifest_with(entries), payload));
    auto c = open(p);  // nothing is decoded on open
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_EQ(c->header.sections.size(), 9u);

    auto two_frames = read_section(*c, "two");
    ASSERT_TRUE(two_frames);
    // Two frames in one section decode to their contents joined together, so a section is not
    // limited to a single frame.
    EXPECT_EQ(two_frames->data, bytes_of("first second"));
    EXPECT_EQ(two_frames->kind, "x");  // the earlier of the two entries named "two"
    auto skipped = read_section(*c, "skip");
    ASSERT_TRUE(skipped);
    // The skippable frame adds nothing to the output; the text comes from the ordinary frame after
    // it.
    EXPECT_EQ(skipped->data, bytes_of("first "));
    auto empty_raw = read_section_raw(*c, "empty");
    ASSERT_TRUE(empty_raw);
    EXPECT_TRUE(empty_raw->empty());

    // 4611686018427387904 is 2^62. The count found is the full payload size, since this entry
    // starts at offset 0.
    const std::string huge = fmt::format(
        "parse error: section 'huge' truncated: 4611686018427387904 bytes expected, {} found", payload.size());
    // A raw read checks just that the range lies in the file and hands over its bytes, so broken
    // frames pass it and fail on decoding. An out-of-bounds range fails both reads with the same
    // text. An entry of size 0 holds no frame at all and counts as corrupt when decoded, unlike an
    // empty section, which is stored as a frame.
    const struct {
        const char* name;
        const char* decoded;
        const char* raw;  // nullptr: the raw read succeeds
    } cases[] = {
        {"cut", "parse error: section 'cut' corrupt", nullptr},
        {"garbage", "parse error: section 'garbage' corrupt", nullptr},
        {"empty", "parse error: section 'empty' corrupt", nullptr},
        {"beyond", "parse error: section 'beyond' truncated: 10 bytes expected, 2 found",
         "parse error: section 'beyond' truncated: 10 bytes expected, 2 found"},
        {"huge", huge.c_str(), huge.c_str()},
        {"wrap", "parse error: section 'wrap' truncated", "parse error: section 'wrap' truncated"},
    };
    for (const auto& k : cases) {
        auto s = read_section(*c, k.name);
        ASSERT_FALSE(s) << k.name;
        EXPECT_EQ(error_text(s.error()), k.decoded);
        auto raw = read_section_raw(*c, k.name);
        if (k.raw == nullptr) {
            EXPECT_TRUE(raw) << k.name;
        } else {
            ASSERT_FALSE(raw) << k.name;
            EXPECT_EQ(error_text(raw.error()), k.raw);
        }
    }
}

/// Byte length of a zstd frame header (magic included).
std::size_t frame_header_size(const Bytes& frame) {
    // The descriptor byte follows the four magic bytes. Bit 5 marks a single-segment frame, which
    // has no window byte; the low two bits choose the length of the dictionary number and the top
    // two the length of the content size. With size code 0 that length is one byte for a single
    // segment and none otherwise. A single-segment frame with both codes 0 gives 5 + 0 + 0 + 1 =
    // 6.
    const std::uint8_t d = frame[4];
    const bool single_segment = (d & 0x20) != 0;
    const std::size_t dict_sizes[] = {0, 1, 2, 4};
    const std::size_t fcs_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    return 5 + (single_segment ? 0 : 1) + dict_sizes[d & 3] + fcs_sizes[d >> 6];
}

TEST(ContainerFile, DecompressionDoesNotTrustTheStatedSize) {
    // A frame header claiming far more content than the frame holds must
    // fail as corrupt, not reserve the claimed size.
    const Bytes frame = zstd_frame(bytes_of("tiny"));
    // Makes sure that the frame used as raw material states its true size, before its header is
    // swapped for a false one.
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), 4u);
    // Descriptor: 8-byte content size, window descriptor present (2 MiB).
    Bytes forged = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x58};
    // The size field is little-endian, so the value 4 in byte 6 stands for 4 * 2^48 = 2^50 bytes.
    for (int i = 0; i < 8; ++i) forged.push_back(i == 6 ? 0x04 : 0x00);
    // The blocks of the real frame follow the forged header unchanged, so they still decode to
    // four bytes; the stated size is what does not fit.
    forged.insert(forged.end(), frame.begin() + static_cast<std::ptrdiff_t>(frame_header_size(frame)), frame.end());
    EXPECT_EQ(ZSTD_getFrameContentSize(forged.data(), forged.size()), std::uint64_t{1} << 50);
    EXPECT_FALSE(decompress_frames(forged));
    // The untouched frame still decodes, so the failure above comes from the header and not from
    // the blocks.
    EXPECT_EQ(decompress_frames(frame), bytes_of("tiny"));
}

/// A zstd frame of `size` bytes of `value` made of run-length blocks of
/// `block` bytes each (4 bytes of payload per block): with `stated` its
/// header states the content size `claim` (the size itself unless told),
/// without it the header holds only a 128 KiB window.
Bytes run_length_frame(std::uint64_t size, std::uint8_t value, bool stated, std::uint64_t claim = ~std::uint64_t{0},
                       std::uint32_t block = 1u << 17) {
    // Writes the frame format directly, which allows a false content size and an output of
    // gigabytes without ever holding that output in memory.
    Bytes f = {0x28, 0xB5, 0x2F, 0xFD};
    if (stated) {
        f.push_back(0xE0);  // 8-byte content size, single segment
        // The largest 64-bit value serves as the mark for "not given"; another claim is written as
        // it is, even when it contradicts the blocks that follow.
        if (claim == ~std::uint64_t{0}) claim = size;
        for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(claim >> (8 * i)));
    } else {
        f.push_back(0x00);
        f.push_back(7 << 3);  // window of 2^(10 + 7) bytes
    }
    std::uint64_t left = size;
    // The loop runs at least once, so a size of 0 still yields the final block that a frame needs.
    do {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, block));
        left -= n;
        // A block header is 24 bits, little-endian: the size above bit 3, the type in bits 1 and 2
        // (1 is run-length) and the last-block flag in bit 0. A full block of 131072 bytes that is
        // not the last gives 0x100002, stored as 02 00 10. For a run-length block the size is the
        // length after expansion, and a single value byte follows.
        const std::uint32_t header = (n << 3) | (1u << 1) | (left == 0 ? 1u : 0u);
        for (int i = 0; i < 3; ++i) f.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
        f.push_back(value);
    } while (left > 0);
    return f;
}

// Decompression allocates the output once, at the size the frames state or
// (when they do not) at the size a first pass counts; a frame that produces
// more or less than it states is corrupt.
TEST(ContainerFile, DecompressionAllocatesTheOutputOnce) {
    // A million is no multiple of the block size: seven blocks of 131072 bytes make 917504, and an
    // eighth of 82496 completes it, so a shorter last block is covered too.
    const std::uint64_t n = 1000000;
    const Bytes expected(n, 7);
    EXPECT_EQ(decompress_frames(run_length_frame(n, 7, true)), expected);
    EXPECT_EQ(decompress_frames(run_length_frame(n, 7, false)), expected);
    // A frame without a stated size is followed by one with it, so the total cannot be taken from
    // the headers alone; the joined output must still be 2,000,000 bytes.
    Bytes two = run_length_frame(n, 7, false);
    const Bytes stated = run_length_frame(n, 7, true);
    two.insert(two.end(), stated.begin(), stated.end());
    EXPECT_EQ(decompress_frames(two), Bytes(2 * n, 7));
    EXPECT_FALSE(decompress_frames(run_length_frame(n, 7, true, n - 1)));  // produces more than it states
    EXPECT_FALSE(decompress_frames(run_length_frame(n, 7, true, n + 1)));  // produces less
    // The byte removed is the value byte of the last run-length block, so the block header
    // promises something the input no longer has.
    Bytes cut = run_length_frame(n, 7, false);
    cut.pop_back();
    EXPECT_FALSE(decompress_frames(cut));  // ends inside its last block
}

// A 100 KB section that decompresses to 3 GiB of zeros: under an address
// space of 1 GiB its read fails naming the size, never by an escaped
// allocation failure; sections of 256 MiB read within 400 MiB, with their
// size stated or not (once the output would have been grown step by step,
// copying as it went, and the decoder kept a window as large as the output).
TEST(ContainerFile, SectionMemoryFollowsItsSize) {
    VZ_SKIP_WITHOUT_ADDRESS_LIMIT();
    TempDir dir;
    const fs::path p = dir / "zeros.zedod";
    const std::uint64_t huge = std::uint64_t{3} << 30, big = std::uint64_t{256} << 20;
    std::vector<StoredSection> sections;
    sections.push_back(StoredSection{Entry{"well", "huge", {}, 2, 0, 0}, run_length_frame(huge, 0, true)});
    sections.push_back(StoredSection{Entry{"well", "big", {}, 2, 0, 0}, run_length_frame(big, 0, true)});
    sections.push_back(StoredSection{Entry{"well", "unsized", {}, 2, 0, 0}, run_length_frame(big, 0, false)});
    // 3 GiB in blocks of 128 KiB makes 24576 blocks of 4 bytes, 98304 in all, plus a header of 13
    // bytes. The entry asks for a huge output from a very small file.
    EXPECT_LT(sections[0].data.size(), 100000u);
    ASSERT_TRUE(write(p, Json(), 2, std::move(sections)));

    const std::string huge_report =
        vz::testing::run_with_memory_budget(std::size_t{1} << 30, [&]() -> std::string {
            // The body returns a text where a test would normally assert: a failure recorded
            // inside the forked child would be lost with it, while the text travels back through
            // the pipe and is compared in the parent.
            auto c = open(p);
            if (!c) return c.error().display();
            auto s = read_section(*c, "huge");
            if (s) return "read 3 GiB within 1 GiB";
            // 3221225472 is 3 * 2^30. The failure is an I/O error and not "corrupt", so a caller
            // can tell a valid section that is too large from a damaged one.
            const std::string want = "I/O error: section 'huge' of 3221225472 bytes does not fit in memory";
            return s.error().display() == want ? "" : s.error().display();
        });
    EXPECT_EQ(huge_report, "");
    // Of the 400 MiB, the 256 MiB output leaves 144 MiB for the rest. A second buffer of the
    // output's size would not fit, so this also fails if the output is copied while it grows.
    for (const char* name : {"big", "unsized"}) {
        const std::string report =
            vz::testing::run_with_memory_budget(std::size_t{400} << 20, [&]() -> std::string {
                auto c = open(p);
                if (!c) return c.error().display();
                auto s = read_section(*c, name);
                if (!s) return s.error().display();
                if (s->data.size() != big) return "wrong size";
                // Samples one byte in 4096, which is enough to notice wrong regions without
                // walking through all 256 MiB one byte at a time.
                for (std::size_t k = 0; k < s->data.size(); k += 4096)
                    if (s->data[k] != 0) return "wrong content";
                return "";
            });
        EXPECT_EQ(report, "") << name;
    }
}

TEST(ContainerFile, TemporaryPathBesideTheDestination) {
    // The temporary name is the stem, a dot, the extension without its own dot, and ".tmp". An
    // empty extension therefore leaves two dots in a row, as in "survey..tmp". A leading dot does
    // not start an extension, so ".zedod" is all stem and "/x/.a.b" has the extension "b". Since
    // the file stays in the destination's folder, the final rename does not cross file systems.
    const struct {
        const char* dest;
        const char* tmp;
    } cases[] = {
        {"survey.zedod", "survey.zedod.tmp"}, {"dir/survey.zedod", "dir/survey.zedod.tmp"},
        {"survey", "survey..tmp"},            {".zedod", ".zedod..tmp"},
        {"survey.", "survey..tmp"},           {"a.b.c", "a.b.c.tmp"},
        {"/x/.a.b", "/x/.a.b.tmp"},
        // An extension that is not UTF-8 counts as empty; UTF-8 text is kept.
        {"survey.\xff", "survey..tmp"},      {"survey.z\xc3\xa9" "d", "survey.z\xc3\xa9" "d.tmp"},
        {"survey.\xc3", "survey..tmp"},
    };
    for (const auto& c : cases) {
        auto t = temp_path_for(c.dest);
        ASSERT_TRUE(t) << c.dest;
        EXPECT_EQ(t->string(), c.tmp);
    }
    // None of these paths ends in a usable file name, so there is nothing to derive a temporary
    // name from, and the result is an I/O error instead of a path.
    for (const char* bad : {"", "/", "dir/", ".", "dir/.."}) {
        auto t = temp_path_for(bad);
        ASSERT_FALSE(t) << bad;
        EXPECT_EQ(t.error().kind(), ToolsErrorKind::Io);
    }
}

// A manifest that is not UTF-8 would be written but refused by every reader,
// so the writer refuses it before creating anything.
TEST(ContainerFile, TextThatIsNotUtf8IsRefusedBeforeWriting) {
    TempDir dir;
    const fs::path dest = dir / "u.zedod";
    // The broken texts differ in kind: 0xFF and 0xFE cannot occur in UTF-8, 0xC3 is a lead byte
    // without its continuation, 0x80 is a continuation without a lead, and ED A0 80 encodes a
    // surrogate, which UTF-8 excludes. Section numbers in the message count from 0, so the first
    // case, whose second section is bad, reports section 1.
    const struct {
        const char* name;
        std::vector<Section> sections;
        Json app;
        const char* error;
    } cases[] = {
        {"kind", {section("well", "W", "a"), section("we\xffll", "X", "b")}, Json(),
         "invalid argument: section 1 has a kind, name or tag that is not valid UTF-8 text"},
        {"name", {section("well", "W\xc3", "a")}, Json(),
         "invalid argument: section 0 has a kind, name or tag that is not valid UTF-8 text"},
        {"tag", {section("well", "W", "a", {"ok", "\xed\xa0\x80"})}, Json(),
         "invalid argument: section 0 has a kind, name or tag that is not valid UTF-8 text"},
        {"metadata value", {section("well", "W", "a")}, Json::object({{"owner", Json("\xfe")}}),
         "invalid argument: the manifest metadata holds text that is not valid UTF-8"},
        {"metadata key", {}, Json::object({{"\x80", Json(1)}}),
         "invalid argument: the manifest metadata holds text that is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = save(dest, c.app, 2, c.sections);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(error_text(r.error()), c.error) << c.name;
        // Both names are checked: the text has to be refused before the temporary file is created,
        // not merely before the rename.
        EXPECT_FALSE(fs::exists(dest)) << c.name;
        EXPECT_FALSE(fs::exists(dir / "u.zedod.tmp")) << c.name;
    }
    // Non-ASCII text that is UTF-8 is written and read back unchanged.
    const std::vector<Section> fine = {section("well", "Br\xc3\xb8nn", "a", {"\xe2\x82\xac"})};
    ASSERT_TRUE(save(dest, Json::object({{"owner", Json("\xc3\xa6")}}), 2, fine));
    auto c = open(dest);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->header.sections.at(0).name, "Br\xc3\xb8nn");
    EXPECT_EQ(c->header.sections.at(0).tags, std::vector<std::string>{"\xe2\x82\xac"});
    EXPECT_EQ(*c->header.app.find("owner")->as_string(), "\xc3\xa6");
}

TEST(ContainerFile, PathWithNulIsRefusedNotCutShort) {
    // The system would end the path at the NUL and open or overwrite
    // "p.zedod" itself.
    TempDir dir;
    const fs::path dest = dir / "p.zedod";
    const std::vector<Section> first = {section("well", "W", "old")};
    ASSERT_TRUE(save(dest, Json(), 2, first));
    const Bytes before = read_file(dest);
    // The explicit length of 2 keeps the NUL and the "x" after it; built from the plain literal,
    // the suffix would be empty and the path would simply be the good one.
    const fs::path nul = fs::path(dest.native() + std::string("\0x", 2));
    // The message shows the NUL as a backslash and a zero, so the reader of the error sees where
    // the path would have been cut.
    const std::string shown = "I/O error: path contains a NUL character: '" + dest.native() + "\\0x'";

    auto opened = open(nul);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), shown);
    auto saved = save(nul, Json(), 2, std::vector<Section>{section("well", "W", "new")});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), shown);
    // The destination still has its old bytes, so the refused save did not reach the file whose
    // name is the part before the NUL.
    EXPECT_EQ(read_file(dest), before);
}

TEST(ContainerFile, ManifestLengthMustFitItsField) {
    // Checks the largest value a 32-bit field can hold and the next one, 2^32. The check takes a
    // plain number, so the limit can be tested without building a manifest of 4 GiB.
    EXPECT_EQ(manifest_length_field(0xFFFFFFFFull), 0xFFFFFFFFu);
    auto too_long = manifest_length_field(0x100000000ull);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().display(),
              "invalid argument: .zedod manifest of 4294967296 bytes exceeds the 4294967295-byte limit");
}

TEST(ContainerFile, FailedWritesLeaveTheDestinationUntouched) {
    TempDir dir;
    const fs::path dest = dir / "p.zedod";
    const std::vector<Section> first = {section("well", "W", "old")};
    ASSERT_TRUE(save(dest, Json(), 2, first));
    const Bytes before = read_file(dest);
    // The new content differs from the first save, so an unnoticed overwrite would show in the
    // comparisons with the earlier bytes.
    const std::vector<Section> second = {section("well", "W", "new content")};

    // The temporary file cannot be created (its name is taken by a
    // directory): Io, nothing written.
    fs::create_directory(dir / "p.zedod.tmp");
    auto blocked = save(dest, Json(), 2, second);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), ToolsErrorKind::Io);
    EXPECT_EQ(read_file(dest), before);
    // The directory has to go before the next step, which puts an ordinary file under the same
    // temporary name.
    fs::remove(dir / "p.zedod.tmp");

    // A leftover temporary file is overwritten and renamed away.
    write_file(dir / "p.zedod.tmp", bytes_of("leftover garbage"));
    // The leftover is not treated as a sign of a running save, because no process holds a lock on
    // it.
    ASSERT_TRUE(save(dest, Json(), 2, second));
    EXPECT_FALSE(fs::exists(dir / "p.zedod.tmp"));
    auto c = open(dest);
    ASSERT_TRUE(c);
    EXPECT_EQ(read_section(*c, "W")->data, bytes_of("new content"));

    // The rename fails (the destination is a non-empty directory): the
    // complete temporary file stays and reads as a container.
    const fs::path dir_dest = dir / "d.zedod";
    fs::create_directory(dir_dest);
    // The file inside makes the directory non-empty, so the rename cannot replace it.
    write_file(dir_dest / "keep", bytes_of("k"));
    auto renamed = save(dir_dest, Json(), 2, first);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind(), ToolsErrorKind::Io);
    EXPECT_TRUE(fs::is_directory(dir_dest));
    // The failure comes after the data was written, so the temporary file is a finished container
    // and the user's data can still be recovered from it.
    auto left = open(dir / "d.zedod.tmp");
    ASSERT_TRUE(left) << left.error().display();
    EXPECT_EQ(read_section(*left, "W")->data, bytes_of("old"));

    // A destination in a missing directory: Io at creation, nothing made.
    auto nodir = save(dir / "missing" / "x.zedod", Json(), 2, first);
    ASSERT_FALSE(nodir);
    // The error names the destination the caller gave, not the temporary file.
    EXPECT_EQ(nodir.error().display(),
              "I/O error: '" + (dir / "missing" / "x.zedod").string() + "': No such file or directory (os error 2)");
    // The save does not create missing parent folders.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

/// Bytes no compressor can shrink much.
Bytes noise(std::size_t n, std::uint64_t seed) {
    // The seed is given by the caller, so the same call gives the same bytes on each run. One
    // generator step is spent per byte and its low eight bits are kept.
    std::mt19937_64 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

TEST(ContainerFile, FailedWriteKeepsDestination) {
    // The child may write files of at most 1 KiB (and ignores the signal a
    // longer write raises), so the write of the temporary file fails half
    // way with EFBIG.
    TempDir dir;
    const fs::path dest = dir / "f.zedod";
    // Runs in the parent, before the limit exists, so that there is a good file to protect. The
    // limit is set in the child alone and ends with it.
    ASSERT_TRUE(save(dest, Json(), 2, std::vector<Section>{section("well", "W", "old")}));
    const Bytes before = read_file(dest);
    // 4096 random bytes stay well above the 1 KiB limit after compression. A repetitive payload
    // would shrink below it, and the save would succeed.
    const Bytes big = noise(4096, 1);
    const std::string report = vz::testing::run_in_child(
        []() -> std::string {
            // By default SIGXFSZ ends the process. Once it is ignored, the write returns an error
            // instead, and the save has to handle it.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{1024, 1024};
            return ::setrlimit(RLIMIT_FSIZE, &rl) == 0 ? "" : "setrlimit failed";
        },
        [&]() -> std::string {
            auto r = save(dest, Json(), 2, std::vector<Section>{Section{"well", "W", {}, big, 2}});
            if (r) return "the save succeeded";
            if (r.error().display() != "I/O error: '" + dest.string() + "': File too large (os error 27)")
                return r.error().display();
            return "";
        });
    EXPECT_EQ(report, "");
    // Read in the parent after the child has ended: the failed save touched its temporary file and
    // not the destination.
    EXPECT_EQ(read_file(dest), before);
}

// The temporary file is written only when it is this save's own regular file:
// a symbolic link planted at its path (which would make the save overwrite
// the link's target), a folder, a pipe or a second hard link to another file
// is refused, and nothing is written anywhere.
TEST(ContainerFile, TemporaryPathThatIsNotItsOwnRegularFileIsRefused) {
    TempDir dir;
    const fs::path dest = dir / "p.zedod";
    const fs::path tmp = dir / "p.zedod.tmp";
    const fs::path victim = dir / "victim";
    ASSERT_TRUE(save(dest, Json(), 2, std::vector<Section>{section("well", "W", "old")}));
    const Bytes before = read_file(dest);
    // Each case plants a different thing at the temporary path and names the end of the message
    // expected for it. The planting functions capture nothing, so they convert to plain function
    // pointers. The dangling link matters on its own: opening it for creation would follow it and
    // make a new file at its target.
    const struct {
        const char* name;
        void (*plant)(const fs::path& tmp, const fs::path& victim);
        const char* why;
    } cases[] = {
        {"symlink to a file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); },
         "is a symbolic link"},
        {"dangling symlink", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + ".none", t); },
         "is a symbolic link"},
        {"folder", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }, "is not a regular file"},
        {"pipe", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); },
         "is not a regular file"},
        {"hard link", [](const fs::path& t, const fs::path& v) { fs::create_hard_link(v, t); },
         "has other hard links"},
    };
    for (const auto& c : cases) {
        // The victim is written again in each round because the end of the loop removes it; two of
        // the cases link to it.
        write_file(victim, bytes_of("precious"));
        c.plant(tmp, victim);
        auto r = save(dest, Json(), 2, std::vector<Section>{section("well", "W", "new")});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().display(), "I/O error: temporary file '" + tmp.string() + "' " + c.why) << c.name;
        // For the two linking cases this is the main check: a write through the temporary path
        // would have landed in this file.
        EXPECT_EQ(read_file(victim), bytes_of("precious")) << c.name;
        EXPECT_EQ(read_file(dest), before) << c.name;
        // Removes the planted object itself; for a symbolic link that is the link and not its
        // target, so the victim is removed separately.
        fs::remove(tmp);
        fs::remove(victim);
    }
}

// A save keeps the permission bits of the file it replaces; a new file gets
// the usual bits for the process's mask.
TEST(ContainerFile, SaveKeepsThePermissionBitsOfTheReplacedFile) {
    TempDir dir;
    const fs::path dest = dir / "m.zedod";
    const std::vector<Section> sections = {section("well", "W", "x")};
    // The mask can be read only by setting it, so it is set to 0 for a moment and put back by the
    // next call.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(save(dest, Json(), 2, sections));
    auto mode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(dest.c_str(), &st), 0);
        // The mask 07777 strips the file type and keeps the permission bits together with the
        // set-id and sticky bits.
        return st.st_mode & 07777;
    };
    // Nothing was replaced here, so there are no bits to keep: with a mask of 022, for example,
    // the result is 0644.
    EXPECT_EQ(mode(), 0666 & ~mask);
    // 0444 is the telling case. A read-only destination can still be saved to, since a rename
    // needs write permission on the folder and not on the file, and the new file must end up
    // read-only as well.
    for (mode_t m : {0600, 0640, 0444, 0664}) {
        ASSERT_EQ(::chmod(dest.c_str(), m), 0);
        ASSERT_TRUE(save(dest, Json(), 2, sections)) << std::oct << m;
        EXPECT_EQ(mode(), m) << std::oct << m;
    }
}

// A save that finds the temporary file locked by another save fails clearly
// and writes nothing; a lock dies with its process, so a save that was
// killed half way never blocks the next one.
TEST(ContainerFile, SaveRefusesATemporaryFileLockedByAnotherSave) {
    TempDir dir;
    const fs::path dest = dir / "l.zedod";
    const fs::path tmp = dir / "l.zedod.tmp";
    ASSERT_TRUE(save(dest, Json(), 2, std::vector<Section>{section("well", "W", "first")}));
    const Bytes before = read_file(dest);
    write_file(tmp, bytes_of("the other save's bytes"));
    // An flock lock belongs to the open file description, not to the process. The save opens the
    // path anew, so it meets this lock as a stranger's, and the conflict can be tested within one
    // process.
    const int held = ::open(tmp.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto r = save(dest, Json(), 2, std::vector<Section>{section("well", "W", "second")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "I/O error: another save to '" + dest.string() + "' is in progress");
    EXPECT_EQ(read_file(dest), before);
    // The temporary file keeps its bytes, so the save must take the lock before it truncates or
    // writes; the other order would destroy the work of the save in progress.
    EXPECT_EQ(read_file(tmp), bytes_of("the other save's bytes"));
    ::close(held);

    const std::string killed = vz::testing::run_in_child([] { return std::string(); },
                                                         [&]() -> std::string {
                                                             // The descriptor held by the parent was closed just
                                                             // before, otherwise this blocking call would wait
                                                             // without end. The child then exits with status 0
                                                             // and no report, which the parent sees as an empty
                                                             // string.
                                                             const int fd = ::open(tmp.c_str(), O_RDWR);
                                                             if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return "no lock";
                                                             ::_exit(0);  // ends holding the lock
                                                         });
    EXPECT_EQ(killed, "");
    // The temporary file still exists after the child's death, but its lock is gone, so this save
    // takes it over and completes.
    ASSERT_TRUE(save(dest, Json(), 2, std::vector<Section>{section("well", "W", "third")}));
    auto c = open(dest);
    ASSERT_TRUE(c);
    EXPECT_EQ(read_section(*c, "W")->data, bytes_of("third"));
}

// Two saves to one path at once, many times: a save that reports success
// holds what the file holds when the other failed, both may succeed one
// after the other, and a save fails only because the other was in progress.
// Whatever the interleaving, the file is always one complete save.
TEST(ContainerFile, ConcurrentSavesNeverReportAnotherSavesFile) {
    // The two threads compete for one destination, and the checks after joining them depend on
    // which saves reported success.
    TempDir dir;
    const fs::path dest = dir / "c.zedod";
    const std::string busy = "I/O error: another save to '" + dest.string() + "' is in progress";
    for (int round = 0; round < 100; ++round) {
        // Needed for the outcome in which both saves fail: the file must then still hold what the
        // previous round left.
        const Bytes before = fs::exists(dest) ? read_file(dest) : Bytes{};
        // Each thread writes only the element with its own number, and the main thread reads them
        // after both joins, so no lock is needed here.
        std::array<std::string, 2> content;
        std::array<std::optional<ToolsError>, 2> failure;
        // Holds each thread until the other has arrived, so both saves start nearly together and
        // overlap more often.
        std::latch start(2);
        auto run = [&](int who) {
            content[who] = fmt::format("save {} of round {}", who, round);
            // The unique text at the front identifies the save; the 2000 filler bytes behind it
            // make the payload longer.
            const std::vector<Section> sections = {section("well", "W", content[who] + std::string(2000, 'x'))};
            start.arrive_and_wait();
            auto r = save(dest, Json(), 2, sections);
            if (!r) failure[who] = r.error();
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        for (const auto& f : failure) {
            if (f) {
                EXPECT_EQ(f->display(), busy);
            }
        }
        auto c = open(dest);
        ASSERT_TRUE(c) << "round " << round << ": " << c.error().display();
        auto w = read_section(*c, "W");
        ASSERT_TRUE(w);
        // Takes just the identifying front part. The two texts differ in a single digit and so
        // have the same length, which lets the length of the first serve for both.
        const std::string held(w->data.begin(), w->data.begin() + static_cast<std::ptrdiff_t>(content[0].size()));
        if (failure[0] && failure[1]) {
            EXPECT_EQ(read_file(dest), before) << "round " << round;
        } else if (failure[0] || failure[1]) {
            // With one failure, the index picks the save that succeeded, and its content must be
            // in the file. This catches a save that reports success while the other's data was put
            // in place.
            EXPECT_EQ(held, content[failure[0] ? 1 : 0]) << "round " << round;
        } else {
            // With two successes the order is unknown, so either content is accepted, but nothing
            // else.
            EXPECT_TRUE(held == content[0] || held == content[1]) << "round " << round;
        }
    }
}

// ================================================================= merge and copy

Json app_with(std::string_view owner) {
    Json app = Json::object();
    app.set("owner", Json(owner));
    // A whole number held as a float: after the merge it must still be written as 1.0 and not as
    // 1.
    app.set("a_number", Json(1.0));
    return app;
}

TEST(ContainerMerge, LaterSourceWinsOnKindAndName) {
    TempDir dir;
    // The sources overlap in two ways: both hold a surface "S", and both hold an "X" but under
    // different kinds. Only the first pair is a conflict.
    ASSERT_TRUE(save(dir / "a.zedod", app_with("alice"), 2,
                     std::vector<Section>{section("well", "W1", "w1 from a", {"t"}), section("surface", "S", "s from a"),
                      section("points", "X", "x from a")}));
    ASSERT_TRUE(save(dir / "b.zedod", app_with("bob"), 1,
                     std::vector<Section>{section("surface", "S", "s from b"), section("points", "P", "p from b"),
                      section("surface", "X", "x of another kind from b")}));
    ASSERT_TRUE(merge(dir / "a.zedod", dir / "b.zedod", dir / "m.zedod"));

    auto a = open(dir / "a.zedod");
    auto b = open(dir / "b.zedod");
    auto m = open(dir / "m.zedod");
    ASSERT_TRUE(a && b && m);
    // The sources carry schema 2 and 1, and the merged file has to report 2.
    EXPECT_EQ(m->element_schema_version, 2u);
    EXPECT_EQ(m->header.app, app_with("alice"));
    // The expected order is what is left of the first source, then the second source in its own
    // order. The surface "S" of the first is gone and is not replaced in place: its successor
    // stands among the second source's sections. Both sections named "X" survive because their
    // kinds differ.
    const struct {
        const char* kind;
        const char* name;
        const Container* from;
        std::size_t index;
    } expected[] = {
        {"well", "W1", &*a, 0}, {"points", "X", &*a, 2}, {"surface", "S", &*b, 0},
        {"points", "P", &*b, 1}, {"surface", "X", &*b, 2},
    };
    ASSERT_EQ(m->header.sections.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Entry& got = m->header.sections[i];
        const Entry& src = expected[i].from->header.sections[expected[i].index];
        EXPECT_EQ(got.kind, expected[i].kind);
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.tags, src.tags);
        EXPECT_EQ(got.version, src.version);
        // The compressed bytes are copied, not recompressed.
        auto copied = read_entry_payload(*m, got);
        // Payloads are read by entry, not by name: a lookup by name would return the first "X" for
        // both of them.
        auto source = read_entry_payload(*expected[i].from, src);
        ASSERT_TRUE(copied && source);
        EXPECT_EQ(*copied, *source);
    }
    // The manifest's app is a's, rewritten canonically.
    const Bytes file = read_file(dir / "m.zedod");
    // The manifest text lies between the 12-byte prefix and data_start.
    const std::string text(file.begin() + 12, file.begin() + static_cast<std::ptrdiff_t>(m->data_start));
    EXPECT_NE(text.find(R"("app":{"a_number":1.0,"owner":"alice"})"), std::string::npos) << text;
}

TEST(ContainerMerge, DuplicatesWithinOneSourceAndSelfMerge) {
    TempDir dir;
    // The file is built from stored sections so that it can hold two wells named "W". Inserting
    // the surface at position 1 gives the order W (first), S, W (second).
    std::vector<StoredSection> list;
    for (const char* payload : {"first", "second"}) {
        auto s = compress_section(section("well", "W", payload));
        ASSERT_TRUE(s);
        list.push_back(std::move(*s));
    }
    auto other = compress_section(section("surface", "S", "s"));
    ASSERT_TRUE(other);
    list.insert(list.begin() + 1, std::move(*other));
    ASSERT_TRUE(write(dir / "dup.zedod", Json(), 2, list));

    // Merging the file with itself lines up W, S, W, W, S, W. The last of each kind and name wins
    // and keeps its own place, which leaves S and then W with the second payload.
    ASSERT_TRUE(merge(dir / "dup.zedod", dir / "dup.zedod", dir / "self.zedod"));
    auto m = open(dir / "self.zedod");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->header.sections.size(), 2u);
    EXPECT_EQ(m->header.sections[0].name, "S");
    EXPECT_EQ(m->header.sections[1].name, "W");
    EXPECT_EQ(read_section(*m, "W")->data, bytes_of("second"));

    auto missing = merge(dir / "dup.zedod", dir / "none.zedod", dir / "out.zedod");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ToolsErrorKind::Io);
    // The second source is missing, and neither the output nor its temporary file may exist, so
    // both sources are opened before anything is written.
    EXPECT_FALSE(fs::exists(dir / "out.zedod"));
    EXPECT_FALSE(fs::exists(dir / "out.zedod.tmp"));
}

TEST(ContainerMerge, CopiedSectionsKeepTheirBytes) {
    TempDir dir;
    // The schema number, section version and tags are unusual values, so a copy that filled in
    // defaults would differ.
    ASSERT_TRUE(save(dir / "src.zedod", app_with("x"), 1,
                     std::vector<Section>{section("well", "A", std::string(5000, 'a')), section("model", "M", "model", {"m"}, 9)}));
    auto src = open(dir / "src.zedod");
    ASSERT_TRUE(src);
    std::vector<StoredSection> copied;
    ASSERT_TRUE(copy_sections(copied, *src));
    ASSERT_TRUE(write_copied(dir / "copy.zedod", src->header.app, src->element_schema_version, copied));
    // The whole file is compared, so the metadata, entry order, offsets and compressed bytes must
    // all come through the copy unchanged.
    EXPECT_EQ(read_file(dir / "copy.zedod"), read_file(dir / "src.zedod"));

    // A section whose payload lies past the end stops the copy.
    write_file(dir / "bad.zedod", raw_container(manifest_with(entry_json("well", "A", 0, 50)), bytes_of("short")));
    auto bad = open(dir / "bad.zedod");
    ASSERT_TRUE(bad);
    // The file opens without complaint because its manifest is sound; the entry asks for 50 bytes
    // and the payload has 5, which shows only when the section is copied.
    auto r = copy_sections(copied, *bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "parse error: section 'A' truncated: 50 bytes expected, 5 found");
    // The merge names the source it could not read.
    auto m = merge(dir / "src.zedod", dir / "bad.zedod", dir / "never.zedod");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), "parse error: merge: '" + (dir / "bad.zedod").string() +
                                       "': section 'A' truncated: 50 bytes expected, 5 found");
    // The bad file is now the first source. The message has the same form, so it names the file at
    // fault whichever side it is on.
    auto first = merge(dir / "bad.zedod", dir / "src.zedod", dir / "never.zedod");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "parse error: merge: '" + (dir / "bad.zedod").string() +
                                           "': section 'A' truncated: 50 bytes expected, 5 found");
    EXPECT_FALSE(fs::exists(dir / "never.zedod"));
}

// ================================================================= damaged files

TEST(ContainerFuzz, TruncationsAndByteFlipsNeverCrash) {
    // Damages a good container 1500 times and reads whatever still opens. A failure to open or
    // read is an acceptable result; the test is that the process survives and that the sections
    // returned carry the name asked for.
    TempDir dir;
    const fs::path good = dir / "good.zedod";
    Json app = Json::object();
    app.set("unit", Json("Metres"));
    app.set("tags", Json(Json::Array{Json("a"), Json(2.5)}));
    std::string surface(3000, '\0');
    for (std::size_t i = 0; i < surface.size(); ++i) surface[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(save(good, app, 2,
                     std::vector<Section>{section("well", "W", "well payload", {"x"}), section("surface", "S", surface),
                      section("asset", "@asset/c/n", "")}));
    const Bytes original = read_file(good);
    // A fixed seed, so the same damage is done in each run and a failure can be repeated.
    std::mt19937_64 rng(20261210);
    const fs::path p = dir / "case.zedod";
    int opened = 0;
    for (int k = 0; k < 1500; ++k) {
        Bytes b = original;
        if (k % 3 == 0) {
            // One round in three cuts the file to a length from 0 to one byte less than the whole,
            // so the file is always really shorter.
            b.resize(rng() % b.size());
        } else {
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                // Bias toward the prefix and manifest, where lengths live.
                const std::size_t at = (rng() % 2 == 0) ? rng() % std::min<std::size_t>(b.size(), 400) : rng() % b.size();
                // The new byte is random and may equal the old one, so a round can leave the file
                // intact.
                b[at] = static_cast<std::uint8_t>(rng());
            }
        }
        write_file(p, b);
        auto c = open(p);
        if (!c) continue;
        ++opened;
        for (const Entry& e : c->header.sections) {
            auto s = read_section(*c, e.name);
            if (s) {
                // Just the name is compared: damage can give two entries the same name, and the
                // lookup then returns the earlier one, whose kind and data may differ from this
                // entry.
                EXPECT_EQ(s->name, e.name);
            }
            (void)read_section_raw(*c, e.name);
        }
    }
    // If no damaged file opened, the section reads in the loop would not have been exercised, and
    // the test would pass without testing them.
    EXPECT_GT(opened, 0);
}

// Applies one to three random edits to a valid manifest, 20000 times. Staying close to valid text
// gets further into the parser than random bytes, which fail at the first character.
TEST(ContainerFuzz, ManifestMutationsNeverCrash) {
    const std::string base = write_manifest(sample_header());
    std::mt19937_64 rng(42);
    // Replacements come from characters that mean something in JSON, including the letters of its
    // keywords, so an edit often gives another plausible text.
    const std::string alphabet = "{}[]\",:\\u0123456789.eE-+ tfnrl\n";
    for (int k = 0; k < 20000; ++k) {
        std::string t = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % t.size();
            // One of three edits: replace a character from the alphabet, erase one to four
            // characters, or insert an arbitrary byte, which can also be a control character or
            // break the UTF-8.
            switch (rng() % 3) {
                case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: t.erase(at, 1 + rng() % 4); break;
                default: t.insert(at, 1, static_cast<char>(rng())); break;
            }
            // The next edit takes a remainder by the length, so the text must not become empty.
            if (t.empty()) t = "{";
        }
        auto h = parse_manifest(t);
        if (h) {
            // Whatever was accepted writes back to a manifest that reads the
            // same.
            auto again = parse_manifest(write_manifest(*h));
            ASSERT_TRUE(again) << t;
            // The two written texts are compared, not the input, which may have had odd spacing,
            // order or unknown keys. After one pass through reader and writer, the text no longer
            // changes.
            EXPECT_EQ(write_manifest(*again), write_manifest(*h));
        }
    }
}

}  // namespace
}  // namespace vz::container
