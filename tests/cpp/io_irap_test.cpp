/*
 * Checks the text side of IRAP: classic grids written and read, X Y Z lines, point sets, polygon
 * rings, and the copying of column and row numbers from one point set to another. Grid tests go
 * out through classic_text or write_classic and come back through read_classic; the two must agree
 * on the order of the header's tokens, on 9999900 for an undefined node and on values running row
 * by row. Many tests are tables of cases run in a loop over files in a scratch directory. Those on
 * shared samples skip themselves when the data is absent.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/format.hpp"
#include "io/irap.hpp"
#include "io/text.hpp"
#include "io_test_util.hpp"
#include "grid_blocks_util.hpp"
#include "thread_count_util.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// -0.0 and 0.0 differ here although == calls them equal, so a lost minus sign is caught; a NaN
// matches any other NaN.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Values given row by row (j outer, i inner), as in the file.
Grid2 rows(std::size_t ncol, std::size_t nrow, const std::vector<double>& row_major) {
    Grid2 g(ncol, nrow, -12345.0);
    for (std::size_t j = 0; j < nrow; ++j)
        for (std::size_t i = 0; i < ncol; ++i) g(i, j) = row_major[j * ncol + i];
    return g;
}

// The token order is id, nrow, xinc, yinc; xmin, xmax, ymin, ymax; ncol, rotation, x0, y0; then
// seven reserved zeros. nrow stands in the first line and ncol only in the third. The far corner
// follows from the counts: 1000 + 2 * 25 = 1050 and 2000 + 1 * 25 = 2025.
const std::string kHeader = "-996 2 25 25\n1000 1050 2000 2025\n3 0 1000 2000\n0  0  0  0  0  0  0\n";

TEST(IrapClassicWriter, WorkedExample) {
    GridGeometry g{1000, 2000, 25, 25, 3, 2, 0, false};
    auto text = irap::classic_text(g, rows(3, 2, {1, 2, 3, 4, kNaN, 6.5}));
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, kHeader + "1 2 3 4 9999900 6.5\n");

    // The flip shows only in the sign of yinc; the corners and the order of the values stay as
    // they were.
    g.yflip = true;
    auto flipped = irap::classic_text(g, rows(3, 2, {1, 2, 3, 4, kNaN, 6.5}));
    EXPECT_EQ(*flipped, "-996 2 25 -25\n1000 1050 2000 2025\n3 0 1000 2000\n0  0  0  0  0  0  0\n"
                        "1 2 3 4 9999900 6.5\n");
}

TEST(IrapClassicWriter, Layout) {
    struct Case {
        const char* name;
        GridGeometry geom;
        Grid2 values;
        std::string text;
    };
    // Values break after six, whatever the row length. A count of zero leaves the far corner on
    // the origin instead of one step before it: no columns gives xmax 5, while 3 rows still give
    // ymax 6 + 2 * 2 = 10. Numbers are written without an exponent, so 1e-7 becomes 0.0000001.
    // Near 1e21 doubles lie 131072 apart, so adding yinc 0.5 leaves ymax equal to ymin. Of the
    // values, infinities go out as words and 9999899.5, just under the undefined mark, as itself.
    const Case cases[] = {
        {"seven nodes", {0, 0, 1, 1, 7, 1, 0, false}, rows(7, 1, {1, 2, 3, 4, 5, 6, 7}),
         "-996 1 1 1\n0 6 0 0\n7 0 0 0\n0  0  0  0  0  0  0\n1 2 3 4 5 6\n7\n"},
        {"no columns", {5, 6, 0.1, 2, 0, 3, 30, false}, Grid2(0, 3), "-996 3 0.1 2\n5 5 6 10\n0 30 5 6\n0  0  0  0  0  0  0\n"},
        {"no rows", {5, 6, 0.1, 2, 4, 0, 30, true}, Grid2(4, 0), "-996 0 0.1 -2\n5 5.3 6 6\n4 30 5 6\n0  0  0  0  0  0  0\n"},
        {"number forms", {-0.0, 1e21, 1e-7, 0.5, 2, 2, -65, false}, rows(2, 2, {-0.0, kInf, -kInf, 9999899.5}),
         "-996 2 0.0000001 0.5\n-0 0.0000001 1000000000000000000000 1000000000000000000000\n2 -65 -0 1000000000000000000000\n"
         "0  0  0  0  0  0  0\n-0 inf -inf 9999899.5\n"},
    };
    for (const auto& c : cases) {
        auto t = irap::classic_text(c.geom, c.values);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(*t, c.text) << c.name;
    }
    // Six values for six nodes: the swapped shape alone is the reason for the refusal.
    auto bad = irap::classic_text(GridGeometry{0, 0, 1, 1, 3, 2, 0, false}, Grid2(2, 3));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::geometry_mismatch("save_irap_classic: values shape [2, 3] != grid (ncol=3, nrow=2)"));
}

// The values are formatted a block of rows at a time on every core; the
// blocks end inside lines of six values and the file is the same at any
// thread count: six values a line, row after row, each in its shortest form.
TEST(IrapClassicWriter, BlocksOfRowsOnEveryCore) {
    // Seven columns against six values a line means that lines and rows drift apart, so block
    // edges fall inside lines. 7 * 10001 = 70007 nodes leave five values for the last line.
    const std::size_t nc = 7, nr = 10001;
    const GridGeometry g{0.5, -3, 12.5, 25, nc, nr, 0, false};
    std::mt19937_64 rng(70);
    std::uniform_real_distribution<double> depth(-3000, -1000);
    Grid2 v(nc, nr);
    // About one node in thirteen is undefined; the fixed seed gives the same grid in each run.
    for (double& x : v.data()) x = rng() % 13 == 0 ? kNaN : depth(rng);
    // The expected text is built by one plain loop, apart from the writer. Its corners are 0.5 + 6
    // * 12.5 = 75.5 and -3 + 10000 * 25 = 249997.
    std::string expected = "-996 10001 12.5 25\n0.5 75.5 -3 249997\n7 0 0.5 -3\n0  0  0  0  0  0  0\n";
    std::size_t k = 0;
    // k counts across rows and is not reset with i, since the break after six values ignores where
    // a row ends. The last node closes its line even when the line is short.
    for (std::size_t j = 0; j < nr; ++j)
        for (std::size_t i = 0; i < nc; ++i, ++k)
            expected += (std::isnan(v(i, j)) ? "9999900" : num(v(i, j))) + (k % 6 == 5 || k + 1 == nc * nr ? "\n" : " ");
    testing::ScratchDir dir;
    for (std::size_t threads : {1, 2, 3, 8}) {
        testing::ScopedThreadCount scoped(threads);
        auto text = irap::classic_text(g, v);
        ASSERT_TRUE(text) << text.error().display();
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 70007 values.
        EXPECT_TRUE(*text == expected) << threads << " threads";
        ASSERT_TRUE(irap::write_classic(dir.path("g.irap"), g, v));
        EXPECT_TRUE(*text::read_file(dir.path("g.irap")) == expected) << threads << " threads";
    }
}

TEST(IrapClassic, RoundTrip) {
    testing::ScratchDir dir;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> d(-5000, 5000);
    // The sizes cover a last line that is not full, a single node, rows of just six values and a
    // grid with no nodes at all.
    for (auto [nc, nr, flip] : {std::tuple{13u, 7u, false}, {1u, 1u, true}, {6u, 5u, true}, {0u, 4u, false}}) {
        // 30.000000000000004 is the next double above 30, so the rotation survives only if it is
        // written with all the digits it needs.
        GridGeometry g{461234.125, 5931000.5, 12.5, 7.25, nc, nr, 30.000000000000004, flip};
        Grid2 v(nc, nr);
        for (double& x : v.data()) x = d(rng);
        // The size test keeps these indexes inside the grid, as the cases of one node and of none
        // have no fourth value. Positive infinity is left out because it reads back as NaN, being
        // above 9999900; -inf and -0.0 must come back as they went.
        if (nc * nr > 3) v.data()[1] = kNaN, v.data()[2] = -kInf, v.data()[3] = -0.0;
        auto p = dir.path("g.irap");
        ASSERT_TRUE(irap::write_classic(p, g, v));
        auto back = irap::read_classic(p);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(back->geom, g);
        ASSERT_EQ(back->values.ncol(), nc);
        ASSERT_EQ(back->values.nrow(), nr);
        for (std::size_t k = 0; k < v.size(); ++k) EXPECT_TRUE(same_bits(back->values.data()[k], v.data()[k])) << k;
        EXPECT_TRUE(back->attributes.empty());
    }
    // The writer does not create missing directories; the failure comes back as an Io error.
    auto unwritable = irap::write_classic(dir.path("no/such/dir/g.irap"), GridGeometry{}, Grid2());
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), ErrorKind::Io);
}

// A NUL inside the path would cut it short at the operating system and
// truncate whatever file the prefix names; the writer refuses it instead.
TEST(IrapClassic, WriteRefusesPathWithNul) {
    testing::ScratchDir dir;
    const auto kept = dir.write("g.irap", "keep me");
    using namespace std::string_literals;
    // The s suffix keeps the NUL and what follows it. A plain literal would end at the NUL and
    // append nothing, and the write below would then go to the kept file itself.
    const std::filesystem::path nul(kept.string() + "\0.tmp"s);
    auto r = irap::write_classic(nul, GridGeometry{0, 0, 1, 1, 1, 1, 0, false}, Grid2(1, 1, 5.0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::io("path contains a NUL character: '" + kept.string() + "\\0.tmp'"));
    auto left = text::read_file(kept);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, "keep me");
}

TEST(IrapClassic, ReadValues) {
    testing::ScratchDir dir;
    // Tokens are taken in order and line breaks carry no meaning. The four corner numbers, 7 -3e9
    // 1 2, contradict the rest of the header and are not checked against it. Tokens after the
    // sixth value do not disturb the grid.
    auto r = irap::read_classic(dir.write(
        "g.irap", "-996 +2 -25 -25 7 -3e9 1 2\n3 -65 1000 2000 0 0 0 0 0 0 0\n9999900 inf -9999900\n"
                  "-inf 1e300 NaN 77 extra tokens"));
    ASSERT_TRUE(r) << r.error().display();
    // The sign of xinc is dropped, while that of yinc becomes the flip; both spacings are kept
    // positive.
    EXPECT_EQ(r->geom, (GridGeometry{1000, 2000, 25, 25, 3, 2, -65, true}));
    const auto& v = r->values;
    EXPECT_TRUE(std::isnan(v(0, 0)));
    EXPECT_TRUE(std::isnan(v(1, 0)));
    // The undefined test is value >= 9999900, not magnitude: 9999900, inf and 1e300 turn into NaN,
    // but -9999900 and -inf stay.
    EXPECT_EQ(v(2, 0), -9999900);
    EXPECT_EQ(v(0, 1), -kInf);
    EXPECT_TRUE(std::isnan(v(1, 1)));
    EXPECT_TRUE(std::isnan(v(2, 1)));

    // Five columns and no rows make a valid grid, for which a file ending after the reserved zeros
    // is complete.
    auto zero = irap::read_classic(dir.write("z.irap", "-996 0 1 1 0 0 0 0 5 0 1 2 0 0 0 0 0 0 0"));
    ASSERT_TRUE(zero) << zero.error().display();
    EXPECT_EQ(zero->values.size(), 0u);
    EXPECT_FALSE(zero->geom.yflip);
}

TEST(IrapClassic, ReadFailures) {
    // The first twelve tokens of a good header for 3 x 2 nodes; seven reserved values have to
    // follow before the grid values begin.
    const std::string head = "-996 2 25 25 0 0 0 0 3 0 1000 2000 ";
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    };
    // The integer cases sit right at the limits: 9223372036854775808 is 2^63, one above the
    // largest signed 64-bit id, and 18446744073709551616 is 2^64, one above the largest row count.
    // 4294967296 squared is 2^64 and overflows the node count. 4000000000 squared is 1.6e19, which
    // still fits below 2^64 (about 1.84e19), so that header passes the overflow check and fails
    // only when the values run out. The byte \xE9 in a token is Latin-1 and appears in the message
    // as UTF-8, \xC3\xA9.
    const Case cases[] = {
        {"whitespace only", " \n\t\xA0", "IRAP classic: empty file"},
        {"ends after id", "-996\n", "IRAP classic: missing nrow"},
        {"float id", "-996.0 2", "IRAP classic: bad id flag '-996.0': invalid digit found in string"},
        {"other id", "+995 2", "IRAP classic: expected id -996, got 995"},
        {"id too large", "9223372036854775808", "IRAP classic: bad id flag '9223372036854775808': number too large to fit in target type"},
        {"id too small", "-9223372036854775809", "IRAP classic: bad id flag '-9223372036854775809': number too small to fit in target type"},
        {"float nrow", "-996 5.0", "IRAP classic: bad nrow '5.0': invalid digit found in string"},
        {"negative nrow", "-996 -5", "IRAP classic: bad nrow '-5': invalid digit found in string"},
        {"nrow too large", "-996 18446744073709551616", "IRAP classic: bad nrow '18446744073709551616': number too large to fit in target type"},
        {"bad xinc", "-996 2 abc", "IRAP classic: bad xinc 'abc': invalid float literal"},
        {"bad latin-1 token", "-996 2 1 2 3 4 5 6 x\xE9", "IRAP classic: bad ncol 'x\xC3\xA9': invalid digit found in string"},
        {"ends in reserved block", head + "0 0 0", "IRAP classic: missing reserved value"},
        {"too few values", head + "0 0 0 0 0 0 0 1 2 3 4 5",
         "IRAP classic: missing grid value: 6 expected (3 columns × 2 rows), 5 found"},
        {"no values", head + "0 0 0 0 0 0 0 \n",
         "IRAP classic: missing grid value: 6 expected (3 columns × 2 rows), 0 found"},
        {"bad value", head + "0 0 0 0 0 0 0 1 2 x 4 5 6", "IRAP classic: bad grid value 'x': invalid float literal"},
        {"overflow", "-996 4294967296 1 1 0 0 0 0 4294967296 0 0 0 0 0 0 0 0 0 0", "IRAP classic: ncol*nrow overflows"},
        // A header promising far more nodes than the file holds ends in the
        // missing-value error, never in a huge allocation.
        {"lying header", "-996 4000000000 1 1 0 0 0 0 4000000000 0 0 0 0 0 0 0 0 0 0 1 2 3",
         "IRAP classic: missing grid value: 16000000000000000000 expected (4000000000 columns × 4000000000 rows), 3 "
         "found"},
        // A header no surface can stand on is refused before any value is
        // read: its nodes would lie nowhere.
        {"zero yinc", "-996 2 25 -0 0 0 0 0 3 0 1000 2000 0 0 0 0 0 0 0",
         "IRAP classic: yinc is 0: the nodes need a nonzero spacing"},
        {"zero xinc", "-996 2 0 25 0 0 0 0 3 0 1000 2000 0 0 0 0 0 0 0 1 2 3 4 5 6",
         "IRAP classic: xinc is 0: the nodes need a nonzero spacing"},
        {"NaN origin", "-996 2 25 25 0 0 0 0 3 0 1000 nan 0 0 0 0 0 0 0 1 2 3 4 5 6",
         "IRAP classic: y0 NaN is not a finite number"},
        {"infinite xinc", "-996 2 -inf 25 0 0 0 0 3 0 1000 2000 0 0 0 0 0 0 0 1 2 3 4 5 6",
         "IRAP classic: xinc inf is not a finite number"},
        {"infinite rotation", "-996 2 25 25 0 0 0 0 3 inf 1000 2000 0 0 0 0 0 0 0 1 2 3 4 5 6",
         "IRAP classic: rotation inf is not a finite number"},
        {"lying header bad value", "-996 4000000000 1 1 0 0 0 0 4000000000 0 0 0 0 0 0 0 0 0 0 1 y", "IRAP classic: bad grid value 'y': invalid float literal"},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        // The order of the checks shows in the messages. The zero yinc file holds no values and is
        // still refused for its spacing, and a bad token among too few values is reported before
        // the shortage. An xinc of -inf is told as inf because its sign is gone by then.
        auto r = irap::read_classic(dir.write("g.irap", c.content));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), Error::parse(c.message)) << c.name << ": " << r.error().display();
    }
    testing::ScratchDir dir;
    auto missing = irap::read_classic(dir.path("absent.irap"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

// Numbers after the last node's value are not read; the caller is told how
// many values the file holds for how many nodes. Trailing text that is no
// number is no grid value and passes without a word.
TEST(IrapClassic, SurplusValues) {
    const std::string head = "-996 2 25 25 0 0 0 0 3 0 1000 2000 0 0 0 0 0 0 0\n";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> warnings;
    };
    // The last case counts 6 + 2 = 8: the numbers 7 and 8 are surplus and the word between them is
    // passed over without ending the count.
    const Case cases[] = {
        {"exact", head + "1 2 3 4 5 6\n", {}},
        {"trailing text", head + "1 2 3 4 5 6\nEND of grid\n", {}},
        {"surplus numbers among text", head + "1 2 3\n4 5 6 7 extra 8\n",
         {"IRAP classic: 8 grid values for 6 nodes (3 columns × 2 rows); the first 6 are read and the rest ignored"}},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        std::vector<std::string> warnings;
        auto r = irap::read_classic(dir.write("g.irap", c.content), &warnings);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        // The grid stores its values column by column, with j running fastest, so rows 1 2 3 and 4
        // 5 6 lie in memory as 1, 4, 2, 5, 3, 6.
        EXPECT_EQ(r->values.data(), (std::vector<double>{1, 4, 2, 5, 3, 6})) << c.name;
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
    // A grid without nodes takes no value; numbers after its header are all
    // surplus.
    testing::ScratchDir dir;
    std::vector<std::string> warnings;
    // Zero columns times two rows is no node, so the reader succeeds and reports both numbers in
    // the warning.
    auto empty = irap::read_classic(dir.write("z.irap", "-996 2 1 1 0 0 0 0 0 0 1 2 0 0 0 0 0 0 0 7 8"), &warnings);
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_EQ(warnings, (std::vector<std::string>{"IRAP classic: 2 grid values for 0 nodes (0 columns × 2 rows); the "
                                                  "first 0 are read and the rest ignored"}));
}

// Every grid value token reads as the readers' number syntax reads it, and a
// bad one is reported with its text whether it stands alone or among good
// ones.
TEST(IrapClassic, GridValueTokensReadAsTheNumberSyntax) {
    const char* tokens[] = {"1", "-2.5", "+5", ".5", "5.", "1e5", "1E-5", "+.5e+3", "inf", "-INF", "Infinity",
                            "nan", "-NaN", "9999900", "9999899.9", "1e400", "-1e400", "1e-400", "0.1",
                            "123456789012345678901234567890", "-0", "00012", "4.9e-324"};
    std::string body;
    // The separator depends on the length so far, which mixes line feeds with space and tab pairs
    // among the tokens.
    for (const char* t : tokens) body += std::string(t) + (body.size() % 3 == 0 ? "\n" : " \t");
    // One row with a column for each token, so token k is node (k, 0).
    const std::string head = "-996 1 1 1 0 0 0 0 " + std::to_string(std::size(tokens)) + " 0 0 0 0 0 0 0 0 0 0\n";
    testing::ScratchDir dir;
    auto r = irap::read_classic(dir.write("g.irap", head + body));
    ASSERT_TRUE(r) << r.error().display();
    for (std::size_t k = 0; k < std::size(tokens); ++k) {
        // The expected value comes from parse_number itself, so the grid reader may take a faster
        // path only if it agrees with that function to the last bit.
        double want = *text::parse_number(tokens[k]);
        // A NaN fails this comparison and stays NaN; an infinite result passes it and becomes
        // undefined, as in the reader.
        if (want >= 9999900.0) want = kNaN;
        EXPECT_TRUE(same_bits(r->values(k, 0), want)) << tokens[k] << " read as " << r->values(k, 0);
    }

    // The last literal is split in two because \x855 would be read as one hexadecimal escape, the
    // 5 being a hex digit.
    const char* bad[] = {"1.5x", "1,5", "0x10", "nan(1)", ".", "e5", "--1", "1e", "+-1", "\x85" "5"};
    for (const char* b : bad) {
        // The bad token stands once first and once third, after two good values.
        for (const std::string& before : {std::string(), std::string("1 2 ")}) {
            const std::string text = "-996 1 1 1 0 0 0 0 4 0 0 0 0 0 0 0 0 0 0\n" + before + b + " 7 8 9";
            auto bad_read = irap::read_classic(dir.write("b.irap", text));
            if (std::string_view(b) == "\x85" "5") {
                // 0x85 is white space: the token is "5" and the file reads.
                ASSERT_TRUE(bad_read) << bad_read.error().display();
                continue;
            }
            ASSERT_FALSE(bad_read) << b;
            // The reader reports tokens as decoded from Latin-1, so the expected text goes through
            // the same decoding.
            EXPECT_EQ(bad_read.error(), Error::parse(fmt::format("IRAP classic: bad grid value '{}': invalid float literal",
                                                                 text::decode_latin1(b))))
                << bad_read.error().display();
        }
    }
}

// A grid file cut short anywhere fails with a message (or, past the last
// value, reads whole).
TEST(IrapClassic, EveryPrefixReadsOrFails) {
    GridGeometry g{10, 20, 1, 2, 3, 2, 0, true};
    auto text = irap::classic_text(g, rows(3, 2, {1, 2, 3, 4, kNaN, 6}));
    ASSERT_TRUE(text);
    for (std::size_t n = 0; n <= text->size(); ++n) {
        testing::ScratchDir dir;
        auto r = irap::read_classic(dir.write("g.irap", text->substr(0, n)));
        // The text ends in "6" and a line feed. At size() - 1 only the line feed is gone and all
        // six values are whole; one character less also drops the 6.
        if (n >= text->size() - 1) {
            ASSERT_TRUE(r) << n << ": " << r.error().display();
            EXPECT_EQ(r->geom, g);
        } else if (!r) {
            // Running out of text, be it in the header or in the values, has to be a Parse error
            // and no other kind.
            EXPECT_EQ(r.error().kind(), ErrorKind::Parse) << n;
        } else {
            // Cut inside the last value: "6" is complete only at the end, but a
            // cut value such as "9999" for "9999900" still parses.
            EXPECT_EQ(r->geom, g) << n;
        }
    }
}

// A large file is read in blocks on every core. Whatever the block size
// (cuts inside numbers, between a carriage return and its line feed, inside
// runs of white space) and the thread count, the grid, the warnings and the
// error are those of the file read whole on one thread.
TEST(IrapClassic, BlocksAndThreadsReadAsOneThread) {
    const std::string head = "-996 5 25 -25\r\n0 150 0 100\r\n7 30 1000 2000\r\n0 0 0 0 0 0 0\r\n";
    // Writes n values, the one at index 17 replaced by `odd`, with a CR/LF after each sixth. The
    // others differ from one another, 1000.0, 1037.1, 1074.2 and so on, so that a value lost or
    // doubled at a block edge shifts the rest visibly. With n below 18 `odd` is not used.
    const auto values = [](const char* sep, const char* odd, std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k) {
            out += k == 17 ? std::string(odd) : fmt::format("{}.{}", 1000 + 37 * k, k % 7);
            out += (k % 6 == 5) ? "\r\n" : sep;
        }
        return out;
    };
    // The NUL is appended as a char; as a string literal it would add nothing. It comes after 20
    // of the 35 values, so it stands inside the grid and not in the padding behind it.
    const std::string with_nul = head + values(" ", "1", 20) + '\0' + values(" ", "1", 15);
    struct Case {
        const char* name;
        std::string content;
        std::string outcome;  // the error's display, else "" for a grid
    };
    // The header asks for 7 x 5 = 35 values, which the mixed case reaches as 20 + 2 + 13. NUL
    // bytes and \x1A behind the last value are accepted as padding, while a NUL among the values
    // makes the file binary, reported as an unsupported format rather than a parse error.
    const Case cases[] = {
        {"CR/LF lines, number forms", head + values(" ", "+.5e+3", 35), ""},
        {"Latin-1 white space", head + values("\xA0\t\v\f \x85", "9999900", 35), ""},
        {"undefined and infinite values", head + values("  ", "-inf", 20) + "9999900 inf\n" + values(" ", "1", 13), ""},
        {"surplus numbers among text", head + values(" ", "1", 35) + "end 5 6\n7 of grid\r\n", ""},
        {"padding after the text", head + values(" ", "1", 35) + std::string(5, '\0') + "\x1A", ""},
        {"a bad value among them", head + values(" ", "12,5", 35),
         "parse error: IRAP classic: bad grid value '12,5': invalid float literal"},
        {"values cut short", head + values(" ", "1", 31),
         "parse error: IRAP classic: missing grid value: 35 expected (7 columns × 5 rows), 31 found"},
        {"a NUL byte among the values", with_nul,
         fmt::format("unsupported format: IRAP classic: the file holds binary data (a NUL byte at offset {}), not "
                     "IRAP classic text",
                     with_nul.find('\0'))},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        // The helper compares the block reads with the whole read and hands back the latter, so
        // what follows needs to check one result only. The lambda passes the block size on as the
        // third argument of read_classic.
        const auto [reference, warnings] = testing::read_in_blocks_as_whole(
            dir.write("g.irap", c.content), c.name,
            [](const auto& path, auto* w, std::size_t block) { return irap::read_classic(path, w, block); });
        if (!c.outcome.empty()) {
            ASSERT_FALSE(reference) << c.name;
            EXPECT_EQ(reference.error().display(), c.outcome) << c.name;
        } else {
            ASSERT_TRUE(reference) << c.name << ": " << reference.error().display();
            EXPECT_EQ(reference->values.ncol(), 7u) << c.name;
        }
    }
}

TEST(IrapClassic, SharedSamples) {
    struct Case {
        const char* file;
        const char* error;  // nullptr: reads
        std::uint64_t ncol, nrow;
        double rotation;
        std::vector<std::string> warnings;
    };
    const std::vector<std::string> none;
    // 49 x 79 is 3871 nodes. The file with too many values has three more and reads with a
    // warning; the one with too few has 3660 and is refused, so its counts here go unused.
    const Case cases[] = {
        {"resdata_valid_rotm65.irap", nullptr, 49, 79, -65, none},
        {"resdata_small_30x20_rotm65.irap", nullptr, 30, 20, -65, none},
        {"resdata_header_xinc_inconsistent.irap", nullptr, 49, 79, -65, none},
        {"resinsight_volantis_rot30.irap", nullptr, 280, 440, 30, none},
        {"resdata_BROKEN_too_many_values.irap", nullptr, 49, 79, -65,
         {"IRAP classic: 3874 grid values for 3871 nodes (49 columns × 79 rows); the first 3871 are read and the rest "
          "ignored"}},
        {"resdata_BROKEN_too_few_values.irap",
         "IRAP classic: missing grid value: 3871 expected (49 columns × 79 rows), 3660 found", 0, 0, 0, none},
    };
    for (const auto& c : cases) {
        auto p = testing::shared_data(std::string("irap_grid/") + c.file);
        if (p.empty()) GTEST_SKIP() << "shared samples absent";
        std::vector<std::string> warnings;
        auto r = irap::read_classic(p, &warnings);
        // Checked before the error branch, so the refused file must leave no warning either.
        EXPECT_EQ(warnings, c.warnings) << c.file;
        if (c.error) {
            ASSERT_FALSE(r) << c.file;
            EXPECT_EQ(r.error(), Error::parse(c.error)) << c.file;
            continue;
        }
        ASSERT_TRUE(r) << c.file << ": " << r.error().display();
        EXPECT_EQ(r->geom.ncol, c.ncol) << c.file;
        EXPECT_EQ(r->geom.nrow, c.nrow) << c.file;
        EXPECT_EQ(r->geom.rotation_deg, c.rotation) << c.file;
        // Written back and read again, the grid is unchanged.
        testing::ScratchDir dir;
        // Undefined nodes go out as 9999900 and return as NaN, which same_bits accepts, so the
        // comparison needs no exception for them.
        ASSERT_TRUE(irap::write_classic(dir.path("back.irap"), r->geom, r->values));
        auto again = irap::read_classic(dir.path("back.irap"));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->geom, r->geom) << c.file;
        // ASSERT stops at the first difference; the largest of these grids has 280 x 440 = 123200
        // nodes.
        for (std::size_t k = 0; k < r->values.size(); ++k)
            ASSERT_TRUE(same_bits(again->values.data()[k], r->values.data()[k])) << c.file << " " << k;
    }
}

// Every real IRAP classic grid (the IRAP siblings of the CPS-3 samples
// too), read in blocks on every core, gives what it gives read whole on one
// thread: blocks of 251 bytes cut inside its numbers and line ends all
// through the file, blocks of 4,093 bytes come near a real block's size.
TEST(IrapClassic, SharedSamplesInBlocksOnEveryCore) {
    const auto root = testing::shared_data("irap_grid");
    if (root.empty()) GTEST_SKIP() << "shared samples absent";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(root)) files.push_back(e.path());
    // The directory cps3 has to stand beside irap_grid: this form of directory_iterator throws
    // when the path does not exist.
    for (const auto& e : std::filesystem::directory_iterator(root.parent_path() / "cps3"))
        if (e.path().extension() == ".irap") files.push_back(e.path());
    // Without a lower bound an empty directory would let the loop below pass with nothing read.
    ASSERT_GE(files.size(), 6u);
    for (const auto& f : files)
        testing::read_in_blocks_as_whole(
            f, f.filename().string(),
            [](const auto& path, auto* w, std::size_t block) { return irap::read_classic(path, w, block); }, {251, 4093});
}

TEST(XyzLine, Parse) {
    // Three outcomes are told apart: a row, a line that holds none (nullopt without an error), and
    // an error. `row` is compared only when `error` is empty.
    struct Case {
        std::string line;
        std::optional<std::array<double, 3>> row;
        std::string error;  // non-empty: expected message
    };
    // Commas and white space separate alike and a run of them counts as one, so " 4,5,,6 extra "
    // gives 4, 5, 6 and the fourth token is ignored. Lines starting with # or ! and blank lines
    // give no row. The literals in the last case are split because a digit right after \xA0 or
    // \x83 would join the escape.
    const Case cases[] = {
        {"1 2 3", std::array<double, 3>{1, 2, 3}, ""},
        {" 4,5,,6 extra ", std::array<double, 3>{4, 5, 6}, ""},
        {"# 1 2 3", std::nullopt, ""},
        {"!x", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"1 2", std::nullopt, "XYZ: missing z in '1 2'"},
        {" 1 two 3 ", std::nullopt, "XYZ: bad y 'two': invalid float literal"},
        {"1\xC2\xA0" "2\xE2\x80\x83" "3", std::array<double, 3>{1, 2, 3}, ""},  // no-break and em space
    };
    for (const auto& c : cases) {
        auto r = xyz::parse_line(c.line);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.line;
            EXPECT_EQ(r.error(), Error::parse(c.error)) << c.line;
        } else {
            ASSERT_TRUE(r) << c.line << ": " << r.error().display();
            EXPECT_EQ(*r, c.row) << c.line;
        }
    }
}

TEST(IrapPoints, Read) {
    testing::ScratchDir dir;
    // The line of three 999s marks an end and yields no point, but an x of 999.0000001 is an
    // ordinary coordinate, so the mark is matched exactly. The byte \xE9 in the comment is not
    // valid UTF-8 and does not stop the reader.
    auto r = irap::read_points(dir.write("p.xyz", "# caf\xE9\n1 2 3\r\n999 999 999\n4,5,6\n999.0000001 0 0\n"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->points, (std::vector<std::array<double, 3>>{{1, 2, 3}, {4, 5, 6}, {999.0000001, 0, 0}}));
    EXPECT_TRUE(r->attributes.empty());

    // The short line comes after 500 empty ones; those are skipped, and the error still quotes the
    // right line.
    auto bad = irap::read_points(dir.write("b.xyz", "1 2 3\n" + std::string(500, '\n') + "4 5\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::parse("XYZ: missing z in '4 5'"));
}

TEST(IrapPoints, RefusesForeignFormats) {
    struct Case {
        const char* name;
        std::string content;
        const char* kind;  // nullptr: not refused by the sniff
    };
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "1 2 3\n";
    // Blank lines count towards a position, so ~Version is on line three. "Field:" marks a foreign
    // file only behind a #; without it the line goes to the X Y Z parser.
    const Case cases[] = {
        {"las on line three", "1 2 3\n\n~Version\n", "LAS"},
        {"arrow", "-> fault\n", "CPS-3"},
        {"lower-case fsnrow", "fsnrow 2 3\n", "CPS-3"},
        {"ffattr", "FFATTR x\n", "CPS-3"},
        {"grid_space anywhere", "1 2 3 # grid_space\n", "EarthVision grid"},
        {"field comment", "# Field: x\n", "EarthVision grid"},
        {"field without hash", "Field: x\n", nullptr},
        {"las on line 61", sixty + "~A\n", nullptr},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto p = dir.write("p.xyz", c.content);
        auto r = irap::read_points(p);
        ASSERT_FALSE(r) << c.name;
        // With a format named, the error suggests the fitting reader; with nullptr the file has to
        // get as far as the parser and fail there.
        if (c.kind) {
            EXPECT_EQ(r.error(), Error::format("IRAP points reader: '" + p.string() + "' looks like " + c.kind +
                                               ", not plain X Y Z \xE2\x80\x94 use the " + c.kind + " reader"))
                << c.name;
        } else {
            EXPECT_EQ(r.error().kind(), ErrorKind::Parse) << c.name << ": " << r.error().display();
        }
    }
}

TEST(IrapPolygons, Read) {
    testing::ScratchDir dir;
    // A line starting with 999 closes the ring before it. One at the start and two in a row
    // produce no empty rings, and the last ring is complete without a closing mark.
    auto r = irap::read_polygons(dir.write("p.pol", "999 0 0\n1 2 3\n4 5 6\n7 8 9\n999 0 0\n999 0 0\n\n"
                                                    "1 1 1\n2 2 2\n3\xC2\xA0" "3 3\n"));
    ASSERT_TRUE(r) << r.error().display();
    const PolygonRings expected{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}};
    EXPECT_EQ(*r, expected);

    // The same Latin-1 file is refused by the polygon reader, which insists on UTF-8, and accepted
    // by the point reader just below.
    auto latin1 = dir.write("l.pol", "# caf\xE9\n1 2 3\n");
    auto bad = irap::read_polygons(latin1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::io("'" + latin1.string() + "': stream did not contain valid UTF-8"));
    EXPECT_TRUE(irap::read_points(latin1));

    // A short last line fails the whole read; the two points before it are not returned as a ring.
    auto truncated = irap::read_polygons(dir.write("t.pol", "1 2 3\n4 5 6\n7 8"));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), Error::parse("XYZ: missing z in '7 8'"));
}

TEST(PointData, AttachTopology) {
    PointColumns topo;
    // Point k lies at (k, 10k, -k). With the attributes below, k = 4 is column 1, row 1, and k = 5
    // has no row number.
    for (int k = 0; k < 6; ++k) topo.points.push_back({double(k), double(10 * k), -double(k)});
    topo.attributes.insert({"z_extra", {9, 9, 9, 9, 9, 9}});
    topo.attributes.insert({" COL", {0, 1, 2, 0, 1, 2}});
    topo.attributes.insert({"Row", {0, 0, 0, 1, 1, kNaN}});

    PointColumns every_other;
    // These are topology points 0, 2 and 4. The second is off by 0.0005 in x, inside the tolerance
    // of 0.001, so it still matches.
    every_other.points = {{0, 0, 0}, {2.0005, 20, -2}, {4, 10 * 4, -4}};
    every_other.attributes.insert({"row", {7, 7, 7}});
    auto r = point_data::attach_topology(every_other, topo, 1e-3);
    ASSERT_TRUE(r) << r.error().display();
    std::vector<std::string> names;
    for (const auto& [k, v] : r->attributes) names.push_back(k);
    // " COL" and "Row" are found despite spaces, case and the short form, and are stored as
    // "column" and "row". row keeps its earlier place because the set already had one; column is
    // added behind it, and z_extra is not carried over.
    EXPECT_EQ(names, (std::vector<std::string>{"row", "column"}));
    EXPECT_EQ(r->attributes.at("column"), (std::vector<double>{0, 2, 1}));
    // The sevens the set came with are replaced by the topology's numbers.
    EXPECT_EQ(r->attributes.at("row"), (std::vector<double>{0, 0, 1}));

    PointColumns reversed;
    // Both points exist in the topology, but the search only moves forward: after point 4 there is
    // no way back to point 0.
    reversed.points = {{4, 40, -4}, {0, 0, 0}};
    auto rev = point_data::attach_topology(reversed, topo, 1e-3);
    ASSERT_FALSE(rev);
    EXPECT_EQ(rev.error(),
              Error::geometry_inference("IRAP points are not an ordered subset of the topology point export"));

    PointColumns nan_point;
    // A NaN coordinate is within tolerance of nothing, so the point finds no partner.
    nan_point.points = {{kNaN, 0, 0}};
    EXPECT_FALSE(point_data::attach_topology(nan_point, topo, 1e-3));

    // No points are a subset of any set; the result still gets both attributes, each empty.
    auto empty = point_data::attach_topology(PointColumns{}, topo, 1e-3);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->attributes.at("column").empty());
    EXPECT_TRUE(empty->attributes.at("row").empty());

    // The topology's attributes are required even when there are no points to match, so the empty
    // set is enough to reach these errors.
    PointColumns no_col = topo;
    no_col.attributes.erase(" COL");
    EXPECT_EQ(point_data::attach_topology(PointColumns{}, no_col, 1e-3).error(),
              Error::geometry_inference("topology point set does not contain a column attribute"));
    PointColumns no_row = topo;
    no_row.attributes.erase("Row");
    EXPECT_EQ(point_data::attach_topology(PointColumns{}, no_row, 1e-3).error(),
              Error::geometry_inference("topology point set does not contain a row attribute"));
    // Outer spaces are trimmed, letters lowered, and inner spaces and hyphens turned into
    // underscores.
    EXPECT_EQ(point_data::normalize_attr_name("  Node Column-Id "), "node_column_id");
}

TEST(IrapPoints, SharedSamples) {
    struct Case {
        const char* file;
        std::size_t points;
    };
    const Case cases[] = {
        {"resinsight_tiny_space.dat", 15},     {"resinsight_tiny_tabs.dat", 15}, {"xtgeo_emerald_1000.poi", 1000},
        {"xtgeo_pointset2.poi", 30},           {"xtgeo_twocell_999_terminated.poi", 2},
    };
    for (const auto& c : cases) {
        auto p = testing::shared_data(std::string("points_xyz/") + c.file);
        // The first absent file skips the rest of the test, not just its own case.
        if (p.empty()) GTEST_SKIP() << "shared samples absent";
        auto r = irap::read_points(p);
        ASSERT_TRUE(r) << c.file << ": " << r.error().display();
        EXPECT_EQ(r->points.size(), c.points) << c.file;
    }
}

TEST(IrapPolygons, SharedSamples) {
    struct Case {
        const char* file;
        // Sizes in the order the rings stand in the file, so a ring split, merged or moved shows
        // up even when the total number of points is right.
        std::vector<std::size_t> ring_sizes;
    };
    // The included lines are the initialisers of this array, so each must have the form of a Case:
    // a file name and its ring sizes.
    const Case cases[] = {
#include "io_irap_polygon_samples.inc"
    };
    for (const auto& c : cases) {
        auto p = testing::shared_data(std::string("polygons_irap/") + c.file);
        if (p.empty()) GTEST_SKIP() << "shared samples absent";
        auto r = irap::read_polygons(p);
        ASSERT_TRUE(r) << c.file << ": " << r.error().display();
        std::vector<std::size_t> sizes;
        for (const auto& ring : *r) sizes.push_back(ring.size());
        EXPECT_EQ(sizes, c.ring_sizes) << c.file;
    }
}

}  // namespace
}  // namespace vz
