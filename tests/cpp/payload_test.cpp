/*
 * Checks a binary encoding from both ends: the bytes that values are written as, and what a reader
 * makes of whole, cut, forged and altered bytes. Most tests hand a lambda to encoded(), which runs
 * it on a writer and returns the bytes, to be compared with bytes built by hand or passed to a
 * Reader. The format has no field names, so reads must follow the order of the writes. The last
 * tests apply this to a nested record, whose put_ and read_ functions mirror each other field by
 * field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/grid2.hpp"
#include "foundation/ordered_map.hpp"
#include "manager/payload.hpp"

namespace vz::payload {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Least significant byte first whatever the host's byte order, so the expected bytes do not depend
// on the machine: 0x0102 becomes 02 01 and six zeros.
void append_u64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Takes the bits as they are rather than converting the number, so 1.0 gives 0x3FF0000000000000
// and ends in F0 3F.
void append_f64(Bytes& b, double d) { append_u64(b, std::bit_cast<std::uint64_t>(d)); }

// A failed encode is recorded without ending the test, and the empty bytes returned then go on
// into the caller's own comparison.
template <class Put>
Bytes encoded(Put&& put) {
    auto r = encode(put);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? *r : Bytes{};
}

// ================================================================= bytes written

TEST(PayloadEncoding, PrimitiveBytes) {
    // Each pair holds the bytes produced and the bytes expected. A text is an eight-byte length
    // and its bytes, with no terminator, so an empty text and an empty list are both eight zeros.
    // An option is a tag byte, 0 or 1, followed by the value only when the tag is 1.
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {encoded([](auto& o) { o.text("ab"); }), {2, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62}},
        {encoded([](auto& o) { o.f64(1.0); }), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {encoded([](auto& o) { o.text(""); }), Bytes(8, 0)},
        {encoded([](auto& o) { o.f64_list(std::vector<double>{}); }), Bytes(8, 0)},
        {encoded([](auto& o) { option(o, std::optional<double>{}, [](auto& oo, double d) { oo.f64(d); }); }), {0}},
        {encoded([](auto& o) { option(o, std::optional<std::uint32_t>(7), [](auto& oo, std::uint32_t v) { oo.u32(v); }); }),
         {1, 7, 0, 0, 0}},
        {encoded([](auto& o) { o.i32(-2); }), {0xFE, 0xFF, 0xFF, 0xFF}},
        {encoded([](auto& o) { o.variant(1); }), {1, 0, 0, 0}},
        {encoded([](auto& o) {
             // Three one-byte values take three bytes: nothing is padded or packed between them.
             o.boolean(true);
             o.boolean(false);
             o.u8(0xAB);
         }),
         {1, 0, 0xAB}},
        {encoded([](auto& o) { o.u64(0x0102030405060708ull); }), {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

// A numeric array is a version byte, its dimensions, its number of values and then the values.
// With one dimension and three values that is 1 + 8 + 8 + 24 = 41 bytes.
TEST(PayloadEncoding, NumericArrays) {
    const std::vector<double> v = {1.0, 2.0, 3.0};
    const Bytes vec = encoded([&](auto& o) { o.vector(v); });
    ASSERT_EQ(vec.size(), 41u);
    Bytes want = {1};
    append_u64(want, 3);
    append_u64(want, 3);
    for (double d : v) append_f64(want, d);
    EXPECT_EQ(vec, want);

    // A 2 x 3 grid: all rows of column 0, then column 1.
    Grid2 g(2, 3);
    // i is the column and j the row, and 10 * i + j lets each value tell its place: 12 is column
    // 1, row 2. Swapped axes would therefore show up in the order of the bytes.
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < 3; ++j) g(i, j) = 10.0 * static_cast<double>(i) + static_cast<double>(j);
    }
    const Bytes grid = encoded([&](auto& o) { o.grid(g); });
    // The header is 25 bytes (version, two dimensions, count) and the six doubles take 48.
    ASSERT_EQ(grid.size(), 25u + 48u);
    Bytes gwant = {1};
    append_u64(gwant, 2);
    append_u64(gwant, 3);
    append_u64(gwant, 6);
    for (double d : {0.0, 1.0, 2.0, 10.0, 11.0, 12.0}) append_f64(gwant, d);
    EXPECT_EQ(grid, gwant);

    Reader r(grid);
    auto back = r.grid();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
}

// A grid read from bytes a keeper holds reads its values there where they
// lie aligned, and is still a value: copies share them, the first write
// copies them, and the hold ends with the last grid reading them.
TEST(PayloadDecoding, GridsReadInPlaceWhereAlignedAndHeld) {
    Grid2 g(2, 3);
    // Multiples of one half are exact in binary, so the comparisons below need no tolerance.
    for (std::size_t k = 0; k < 6; ++k) g.values()[k] = 0.5 * static_cast<double>(k) - 1.0;
    const Bytes grid = encoded([&](auto& o) { o.grid(g); });  // values from byte 25 on
    struct Case {
        const char* name;
        std::size_t lead;  // bytes before the grid in doubles' storage
        bool held;
        bool in_place;
    };
    // The values start lead + 25 bytes into storage aligned for doubles. A lead of 7 puts them at
    // byte 32, a multiple of 8; leads of 0 and 3 put them at 25 and 28, which are not. Reading in
    // place needs both the alignment and a keeper.
    for (const Case& c : {Case{"aligned, held", 7, true, true}, Case{"aligned, no keeper", 7, false, false},
                          Case{"not aligned", 0, true, false}, Case{"not aligned either", 3, true, false}}) {
        // 160 bytes, enough for the 73 of the grid after the largest lead.
        std::vector<double> store(20);
        auto* base = reinterpret_cast<std::uint8_t*>(store.data());
        std::copy(grid.begin(), grid.end(), base + c.lead);
        // What it points to is never read: its use count shows how many grids still hold the
        // bytes.
        const auto keeper = std::make_shared<int>(0);
        // The reader is a temporary, gone by the end of the statement, so a reference to the
        // keeper left after it belongs to the grid.
        auto back = Reader(std::span<const std::uint8_t>(base + c.lead, grid.size()),
                           c.held ? std::shared_ptr<const void>(keeper) : nullptr)
                        .grid();
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(*back, g) << c.name;
        EXPECT_EQ(back->viewed(), c.in_place) << c.name;
        // The values are looked at through a const reference, so that looking cannot count as the
        // write that makes a grid copy them.
        const Grid2& read = *back;
        EXPECT_EQ(read.values().data() == reinterpret_cast<const double*>(base + c.lead + 25), c.in_place) << c.name;
        // The local pointer is one reference, and a grid reading in place is the second.
        EXPECT_EQ(keeper.use_count(), c.in_place ? 2 : 1) << c.name;
        if (!c.in_place) continue;

        Grid2 copy = *back;
        EXPECT_EQ(static_cast<const Grid2&>(copy).values().data(), read.values().data());
        // The local pointer, the grid read and its copy.
        EXPECT_EQ(keeper.use_count(), 3);
        (*back)(1, 2) = 99.0;  // copies first: the held bytes and the copy are left alone
        EXPECT_FALSE(back->viewed());
        // The written grid has values of its own now and has let go of the keeper; the copy still
        // holds it.
        EXPECT_EQ(keeper.use_count(), 2);
        EXPECT_EQ(copy, g);
        // The reference names the written grid itself, not its former values, so it sees the 99.
        EXPECT_EQ(read(1, 2), 99.0);
        EXPECT_TRUE(std::equal(grid.begin(), grid.end(), base + c.lead));
        Grid2 moved = std::move(copy);
        EXPECT_EQ(copy.size(), 0u);  // NOLINT(bugprone-use-after-move): a grid moved from reads nothing
        EXPECT_EQ(moved, g);
        // The move passed the hold on to this grid, so replacing its value drops the last one and
        // only the local pointer remains.
        moved = Grid2(1, 1);
        EXPECT_EQ(keeper.use_count(), 1);
    }
    // A grid cut short fails as it does without a keeper.
    std::vector<double> store(20);
    // The last double is missing while the header still announces six. The lead of 7 keeps the
    // values aligned, so with a keeper this is a grid that could have been read in place if whole.
    auto* base = reinterpret_cast<std::uint8_t*>(store.data());
    std::copy(grid.begin(), grid.end() - 8, base + 7);
    const std::span<const std::uint8_t> cut(base + 7, grid.size() - 8);
    auto held = Reader(cut, std::make_shared<int>(0)).grid();
    auto plain = Reader(cut).grid();
    ASSERT_FALSE(held);
    ASSERT_FALSE(plain);
    EXPECT_EQ(held.error().display(), plain.error().display());
}

// Compared as bits throughout, since as doubles a NaN differs from itself and -0 equals 0. The
// values are written both as a list and one by one.
TEST(PayloadEncoding, FloatBitsSurviveTheRoundTrip) {
    const std::uint64_t patterns[] = {
        0x7FF8000000000000ull,  // quiet NaN
        0x7FF0000000000001ull,  // signalling NaN
        0xFFF8DEADBEEF0001ull,  // negative NaN with payload
        0x8000000000000000ull,  // -0
        0x7FF0000000000000ull,  // inf
        0x0000000000000001ull,  // smallest subnormal
    };
    std::vector<double> values;
    for (auto p : patterns) values.push_back(std::bit_cast<double>(p));
    const Bytes b = encoded([&](auto& o) {
        o.f64_list(values);
        for (double d : values) o.f64(d);
    });
    Reader r(b);
    auto list = r.f64_list();
    ASSERT_TRUE(list);
    // The single values follow the list in the same bytes, so the reader, having read the whole
    // list, goes on with them here.
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*list)[i]), patterns[i]);
        auto one = r.f64();
        ASSERT_TRUE(one);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*one), patterns[i]);
    }
}

TEST(PayloadEncoding, UnwritableValuesFailTheEncode) {
    // 0xC3 opens a two-byte sequence that "(" cannot complete, so the text is valid only up to
    // index 2. The grid is given 5 values for 2 x 3 = 6 places.
    const struct {
        Result<Bytes> result;
        const char* text;
    } cases[] = {
        {encode([](auto& o) { o.text("ok\xC3("); }),
         "parse error: serialize: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
        {encode([](auto& o) { o.grid(std::vector<double>(5), 2, 3); }),
         "parse error: serialize: data and dimension must match in size"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().display(), c.text);
    }
}

// ================================================================= reading failures

/// Runs one read of a given kind over `bytes`, returning the failure's
/// display text ("" when the read succeeds).
std::string failure_of(const Bytes& bytes, const std::string& what) {
    // A new reader for each call, so every case starts at its first byte.
    Reader r(bytes);
    auto text = [](const auto& res) { return res ? std::string() : res.error().display(); };
    if (what == "u64") return text(r.u64());
    if (what == "f64") return text(r.f64());
    if (what == "text") return text(r.text());
    if (what == "bool") return text(r.boolean());
    if (what == "option") return text(r.option([](Reader& rr) { return rr.f64(); }));
    // Two variants are allowed, so 0 and 1 are read and 2 is the first index refused.
    if (what == "kind") return text(r.variant(2));
    if (what == "vector") return text(r.vector());
    if (what == "grid") return text(r.grid());
    if (what == "f64 list") return text(r.f64_list());
    if (what == "text list") return text(r.text_list());
    // The empty string returned below also stands for a successful read, so a misspelt name has to
    // fail the test here.
    ADD_FAILURE() << "unknown read " << what;
    return "";
}

// Only the 25 header bytes, without values. The count is given apart from the dimensions so that
// the two can disagree.
Bytes grid_header(std::uint8_t version, std::uint64_t d0, std::uint64_t d1, std::uint64_t n) {
    Bytes b = {version};
    append_u64(b, d0);
    append_u64(b, d1);
    append_u64(b, n);
    return b;
}

TEST(PayloadDecoding, FailureTexts) {
    const std::string eof = "parse error: deserialize: io error: unexpected end of file";
    // The length says 1000, but 18 bytes in all leave 10 after the length itself, the number the
    // message gives.
    Bytes text_overrun;
    append_u64(text_overrun, 1000);
    text_overrun.resize(18, 'x');
    // 0xE2 opens a three-byte sequence and 0x28 does not continue it: invalid from index 1, after
    // the "a".
    Bytes bad_utf8;
    append_u64(bad_utf8, 3);
    bad_utf8.insert(bad_utf8.end(), {'a', 0xE2, 0x28});
    // 0xF0 opens a four-byte sequence and the text ends there, which is reported as incomplete
    // rather than invalid.
    Bytes cut_utf8;
    append_u64(cut_utf8, 2);
    cut_utf8.insert(cut_utf8.end(), {'a', 0xF0});
    // 3 x 4 needs 12 values. The 88 bytes hold all 11 that the count announces, so the mismatch is
    // the only thing wrong.
    Bytes grid_11 = grid_header(1, 3, 4, 11);
    grid_11.resize(grid_11.size() + 88, 0);
    // Announces 2^40 items with 16 bytes behind it: two doubles or, read as texts, two empty ones,
    // before the bytes run out.
    Bytes forged_list;
    append_u64(forged_list, std::uint64_t{1} << 40);
    forged_list.resize(forged_list.size() + 16, 0);
    Bytes forged_texts = forged_list;
    // 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits and would then agree with the count of 0.
    // The read must fail all the same.
    Bytes overflow_dims = grid_header(1, std::uint64_t{1} << 32, std::uint64_t{1} << 32, 0);

    // A length that is itself cut short gives the plain end-of-file text; the note on bytes left
    // appears only once the length is known. A dimension of 2^63 is refused even beside a zero
    // axis, where the product would match the count.
    const struct {
        Bytes bytes;
        const char* read;
        std::string text;
    } cases[] = {
        {{1, 2, 3, 4}, "u64", eof},
        {{0, 0, 0, 0, 0, 0, 0xF0}, "f64", eof},
        {text_overrun, "text", eof + " (a text of 1000 bytes, 10 left)"},
        {{5, 0, 0, 0}, "text", eof},
        {bad_utf8, "text",
         "parse error: deserialize: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
        {cut_utf8, "text",
         "parse error: deserialize: string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
        {{2}, "option", "parse error: deserialize: tag for enum is not valid, found 2"},
        {{1, 0, 0}, "option", eof},
        {{2}, "bool", "parse error: deserialize: invalid u8 while decoding bool, expected 0 or 1, found 2"},
        {{}, "bool", eof},
        {{2, 0, 0, 0}, "kind", "parse error: deserialize: invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {grid_header(2, 0, 0, 0), "grid", "parse error: deserialize: unknown array version: 2"},
        {grid_11, "grid", "parse error: deserialize: data and dimension must match in size"},
        {grid_header(1, 3, 4, 12), "grid", eof},
        {overflow_dims, "grid", "parse error: deserialize: data and dimension must match in size"},
        {grid_header(1, 0, std::uint64_t{1} << 63, 0), "grid",
         "parse error: deserialize: data and dimension must match in size"},
        {Bytes{1, 2, 0}, "vector", eof},
        {forged_list, "f64 list", eof},
        {forged_texts, "text list", eof},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of(c.bytes, c.read), c.text) << c.read;
}

TEST(PayloadDecoding, ReservationIsBoundedToOneMebibyte) {
    // 2^20 bytes / 8 bytes a double = 131072. A count below the bound, such as 10, is returned
    // unchanged.
    EXPECT_EQ(Reader::reserve_bound<double>(std::uint64_t{1} << 40), 131072u);
    EXPECT_EQ(Reader::reserve_bound<double>(10), 10u);
    // The size of std::string differs between standard libraries, so the limit is checked in bytes
    // and not as a fixed count.
    EXPECT_LE(Reader::reserve_bound<std::string>(std::uint64_t{1} << 40) * sizeof(std::string), kReserveLimitBytes);
    // A forged count of records fails at the end of the bytes.
    Bytes b;
    // One whole text, "z", follows the count, so the first item is read and the second finds no
    // bytes.
    append_u64(b, std::uint64_t{1} << 40);
    append_u64(b, 1);
    b.push_back('z');
    Reader r(b);
    auto items = r.list([](Reader& rr) { return rr.text(); });
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().display(), "parse error: deserialize: io error: unexpected end of file");
}

TEST(PayloadDecoding, ZeroAxisArraysAndDuplicateMapKeys) {
    // 0 x 5 with no values is a valid grid, and its other dimension survives.
    const Bytes zero_axis = grid_header(1, 0, 5, 0);
    Reader empty(zero_axis);
    auto g = empty.grid();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ncol(), 0u);
    EXPECT_EQ(g->nrow(), 5u);

    // Written pair by pair, because a map could not hold the key "a" twice.
    const Bytes map_bytes = encoded([](auto& o) {
        o.count(3);
        for (auto [k, v] : {std::pair{"a", 1.0}, std::pair{"b", 2.0}, std::pair{"a", 3.0}}) {
            o.text(k);
            o.f64(v);
        }
    });
    Reader r(map_bytes);
    auto m = r.map([](Reader& rr) { return rr.f64(); });
    ASSERT_TRUE(m);
    // The repeated key keeps its first place and takes its last value: "a" is still ahead of "b"
    // but holds 3.0.
    ASSERT_EQ(m->size(), 2u);
    auto it = m->begin();
    EXPECT_EQ(it->first, "a");
    EXPECT_EQ(it->second, 3.0);
    ++it;
    EXPECT_EQ(it->first, "b");
    EXPECT_EQ(it->second, 2.0);
}

// ================================================================= records

/// A record shaped like the surface-family payloads: nested records,
/// options, maps, lists of tuples and 2-D arrays.
struct Code {
    std::optional<std::string> label, color;
    bool operator==(const Code&) const = default;
};
struct Meta {
    std::string id, label;
    // Written as a variant index and read back with two variants allowed, so only 0 and 1 survive
    // a round trip.
    std::uint32_t kind = 0;
    std::optional<std::string> units;
    std::optional<OrderedMap<std::string, Code>> codes;
    bool operator==(const Meta&) const = default;
};
struct Lane {
    Meta meta;
    Grid2 values;
    bool operator==(const Lane&) const = default;
};
struct Label {
    std::uint32_t block;
    std::int32_t i, j;
    bool operator==(const Label&) const = default;
};
struct Record {
    double xori = 0, yori = 0;
    std::uint64_t ncol = 0, nrow = 0;
    bool yflip = false;
    Grid2 values;
    std::optional<Meta> primary;
    OrderedMap<std::string, Lane> lanes;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> triangles;
    std::vector<std::optional<Label>> labels;
    std::vector<std::string> history;
};

// Grids and xori are compared by their bits, so a NaN matches itself and -0 does not pass for 0.
// Lanes must also come in the same order.
bool same(const Record& a, const Record& b) {
    // The dimensions are part of the result, so grids of different shape differ even when their
    // values agree or both have none.
    auto bits = [](const Grid2& g) {
        std::vector<std::uint64_t> v;
        for (double d : g.values()) v.push_back(std::bit_cast<std::uint64_t>(d));
        return std::tuple(g.ncol(), g.nrow(), v);
    };
    // The loop below tests only the first iterator for its end, so unequal sizes must be ruled out
    // before it.
    if (a.lanes.size() != b.lanes.size()) return false;
    for (auto ia = a.lanes.begin(), ib = b.lanes.begin(); ia != a.lanes.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !(ia->second.meta == ib->second.meta) ||
            bits(ia->second.values) != bits(ib->second.values)) {
            return false;
        }
    }
    return std::bit_cast<std::uint64_t>(a.xori) == std::bit_cast<std::uint64_t>(b.xori) && a.yori == b.yori &&
           a.ncol == b.ncol && a.nrow == b.nrow && a.yflip == b.yflip && bits(a.values) == bits(b.values) &&
           a.primary == b.primary && a.triangles == b.triangles && a.labels == b.labels && a.history == b.history;
}

// The order of these writes is the format: read_meta has to take the fields in the same order and
// with the same kinds.
template <class Out>
void put_meta(Out& o, const Meta& m) {
    o.text(m.id);
    o.text(m.label);
    o.variant(m.kind);
    option(o, m.units, [](auto& oo, const std::string& s) { oo.text(s); });
    // An absent map and an empty one stay distinct: the first is a lone 0 tag, the second a 1 tag
    // with a count of zero.
    option(o, m.codes, [](auto& oo, const OrderedMap<std::string, Code>& codes) {
        map(oo, codes, [](auto& o3, const Code& c) {
            option(o3, c.label, [](auto& o4, const std::string& s) { o4.text(s); });
            option(o3, c.color, [](auto& o4, const std::string& s) { o4.text(s); });
        });
    });
}

// Mirrored by read_record_from; a field added, dropped or moved here needs the same change there.
template <class Out>
void put_record(Out& o, const Record& r) {
    o.f64(r.xori);
    o.f64(r.yori);
    o.u64(r.ncol);
    o.u64(r.nrow);
    o.boolean(r.yflip);
    o.grid(r.values);
    option(o, r.primary, [](auto& oo, const Meta& m) { put_meta(oo, m); });
    map(o, r.lanes, [](auto& oo, const Lane& lane) {
        put_meta(oo, lane.meta);
        oo.grid(lane.values);
    });
    list(o, r.triangles, [](auto& oo, const auto& t) {
        oo.u32(std::get<0>(t));
        oo.u32(std::get<1>(t));
        oo.u32(std::get<2>(t));
    });
    // Every entry has its own tag, so an absent label keeps its place in the list.
    list(o, r.labels, [](auto& oo, const std::optional<Label>& l) {
        option(oo, l, [](auto& o3, const Label& x) {
            o3.u32(x.block);
            o3.i32(x.i);
            o3.i32(x.j);
        });
    });
    o.text_list(r.history);
}

// Each macro leaves the enclosing function with the error when its read fails, so later fields are
// not read from a wrong position.
Result<Meta> read_meta(Reader& r) {
    Meta m;
    VZ_ASSIGN_OR_RETURN(m.id, r.text());
    VZ_ASSIGN_OR_RETURN(m.label, r.text());
    VZ_ASSIGN_OR_RETURN(m.kind, r.variant(2));
    VZ_ASSIGN_OR_RETURN(m.units, r.option([](Reader& rr) { return rr.text(); }));
    // Inside a lambda the macro returns from that lambda only; the error then comes out of the map
    // and option reads around it to the macro here. The inner lambda names its return type, since
    // it returns both errors and a Code.
    VZ_ASSIGN_OR_RETURN(m.codes, r.option([](Reader& rr) {
        return rr.map([](Reader& r3) -> Result<Code> {
            Code c;
            VZ_ASSIGN_OR_RETURN(c.label, r3.option([](Reader& r4) { return r4.text(); }));
            VZ_ASSIGN_OR_RETURN(c.color, r3.option([](Reader& r4) { return r4.text(); }));
            return c;
        });
    }));
    return m;
}

// Takes the fields in the order put_record writes them. The first failure ends the read, and the
// partly filled record is dropped.
Result<Record> read_record_from(Reader& r) {
    Record rec;
    VZ_ASSIGN_OR_RETURN(rec.xori, r.f64());
    VZ_ASSIGN_OR_RETURN(rec.yori, r.f64());
    VZ_ASSIGN_OR_RETURN(rec.ncol, r.u64());
    VZ_ASSIGN_OR_RETURN(rec.nrow, r.u64());
    VZ_ASSIGN_OR_RETURN(rec.yflip, r.boolean());
    VZ_ASSIGN_OR_RETURN(rec.values, r.grid());
    VZ_ASSIGN_OR_RETURN(rec.primary, r.option(read_meta));
    VZ_ASSIGN_OR_RETURN(rec.lanes, r.map([](Reader& rr) -> Result<Lane> {
        Lane lane;
        VZ_ASSIGN_OR_RETURN(lane.meta, read_meta(rr));
        VZ_ASSIGN_OR_RETURN(lane.values, rr.grid());
        return lane;
    }));
    using Tri = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    VZ_ASSIGN_OR_RETURN(rec.triangles, r.list([](Reader& rr) -> Result<Tri> {
        VZ_ASSIGN_OR_RETURN(auto a, rr.u32());
        VZ_ASSIGN_OR_RETURN(auto b, rr.u32());
        VZ_ASSIGN_OR_RETURN(auto c, rr.u32());
        return Tri{a, b, c};
    }));
    VZ_ASSIGN_OR_RETURN(rec.labels, r.list([](Reader& rr) {
        return rr.option([](Reader& r3) -> Result<Label> {
            Label l{};
            VZ_ASSIGN_OR_RETURN(l.block, r3.u32());
            VZ_ASSIGN_OR_RETURN(l.i, r3.i32());
            VZ_ASSIGN_OR_RETURN(l.j, r3.i32());
            return l;
        });
    }));
    VZ_ASSIGN_OR_RETURN(rec.history, r.text_list());
    return rec;
}

Result<Record> read_record(std::span<const std::uint8_t> bytes) { return decode(bytes, read_record_from); }

// Fills the record with the awkward cases: negative zero, a NaN, text beyond ASCII, absent and
// empty values, and a grid without columns.
Record sample_record() {
    Record r;
    r.xori = -0.0;
    r.yori = 1e6;
    r.ncol = 3;
    r.nrow = 2;
    r.yflip = true;
    r.values = Grid2(3, 2);
    // Gives 0, 0.5, 1, 1.5, NaN, 2.5.
    for (std::size_t k = 0; k < 6; ++k) r.values.data()[k] = k == 4 ? std::nan("") : 0.5 * static_cast<double>(k);
    Meta m{"facies", "Facies \xE2\x9C\x93", 1, "m", OrderedMap<std::string, Code>{}};
    m.codes->insert_or_assign("1", Code{"sand", "#FFCC00"});
    // A code that is present while both its fields are absent.
    m.codes->insert_or_assign("2", Code{std::nullopt, std::nullopt});
    r.primary = m;
    r.lanes.insert_or_assign("phi", Lane{Meta{"phi", "phi", 0, std::nullopt, std::nullopt}, Grid2(3, 2, 0.25)});
    r.lanes.insert_or_assign("empty", Lane{Meta{"empty", "", 0, std::nullopt, std::nullopt}, Grid2(0, 2)});
    r.triangles = {{0, 1, 2}, {2, 1, 3}};
    r.labels = {Label{1, -2, 3}, std::nullopt, Label{0, 0, 0}};
    r.history = {"loaded", "", "smoothed"};
    return r;
}

TEST(PayloadRecords, RoundTripAndTrailingBytes) {
    const Record rec = sample_record();
    Bytes bytes = encoded([&](auto& o) { put_record(o, rec); });
    auto back = read_record(bytes);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(same(*back, rec));
    // Equal records give identical bytes.
    EXPECT_EQ(encoded([&](auto& o) { put_record(o, *back); }), bytes);
    // Extra bytes after the record are ignored.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0x02});
    auto padded = read_record(bytes);
    ASSERT_TRUE(padded);
    EXPECT_TRUE(same(*padded, rec));
}

// Damaged bytes must give either a record or an error of the reader's own kind. The fixed seed
// makes each run try the same changes.
TEST(PayloadRecords, TruncationsAndByteFlipsNeverCrash) {
    const Bytes good = encoded([&](auto& o) { put_record(o, sample_record()); });
    std::mt19937_64 rng(77);
    // Every truncation fails (the record has no optional tail).
    for (std::size_t n = 0; n < good.size(); ++n) {
        auto r = read_record(std::span(good).first(n));
        ASSERT_FALSE(r) << n;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(r.error().display().rfind("parse error: deserialize: ", 0), 0u);
    }
    int decoded = 0;
    for (int k = 0; k < 20000; ++k) {
        Bytes b = good;
        // One to three changes a round; two may land on the same byte, and a change may write the
        // value already there.
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = rng() % b.size();
            // Counts and lengths are the interesting targets: large values.
            b[at] = (rng() % 2 == 0) ? static_cast<std::uint8_t>(rng()) : std::uint8_t{0xFF};
        }
        auto r = read_record(b);
        if (r) {
            // Some changes still leave a readable record, such as one within a double's bytes, so
            // success is counted and not taken for an error.
            ++decoded;
        } else {
            EXPECT_EQ(r.error().display().rfind("parse error: deserialize: ", 0), 0u);
        }
    }
    // A reader that refused everything would pass the loop, so at least one altered record has to
    // decode.
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace vz::payload
