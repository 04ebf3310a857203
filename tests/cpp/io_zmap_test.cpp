/*
 * Checks the ZMAP+ reader and writer on small grids spelled out as text, on generated grids under
 * several block sizes and thread counts, and on shared samples when they are present. Read tests
 * write text to a scratch directory, pass the path to zmap::read_grid and compare the geometry,
 * values, warnings or error. Write tests compare the text of zmap::grid_text with the file of
 * zmap::write_grid, and one reads its file back. The expected numbers rest on the node order: a
 * file runs down from ymax, column by column, while j counts up from ymin unless the geometry is
 * flipped.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "io/surface_load.hpp"
#include "io/text.hpp"
#include "io/zmap.hpp"
#include "io_test_util.hpp"
#include "grid_blocks_util.hpp"
#include "thread_count_util.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN compares unequal to itself, so a plain == could not check a null node. The byte comparison
// also tells 0.0 from -0.0, which == would not; two NaNs match whatever their bits.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// 3 rows x 2 columns between x 100..110 and y 200..240: the values a column
// at a time from xmin, each from ymax down; node (i, j) holds 10 i + j, the
// null marks node (1, 0).
const std::string kHeader =
    "! written by a test\n@test.zmap HEADER , GRID, 5\n  15, -99999.0000, , 4, 1\n  3, 2, 100, 110, 200, 240\n"
    "  0.0, 0.0, 0.0\n@\n";
// Each line of numbers is one column: '2 1 0' fills (0, 2), (0, 1) and (0, 0), and the null that
// ends the second column lands on (1, 0). The line that begins with '+' is passed over as a
// comment.
const std::string kValues = "+ Grid data starts after this line\n   2.0000  1.0000  0.0000\n  12.0000  11.0000 -99999.0000\n";

// The increments are the extent over the node count less one: (110 - 100) / (2 - 1) = 10 and (240
// - 200) / (3 - 1) = 20. A failed ASSERT returns from this helper alone, which keeps the loop from
// indexing a grid of the wrong shape; the calling test goes on.
void expect_nodes(const SurfaceData& s, const char* name) {
    EXPECT_EQ(s.geom, (GridGeometry{100, 200, 10, 20, 2, 3, 0, false})) << name;
    ASSERT_EQ(s.values.ncol(), 2u) << name;
    ASSERT_EQ(s.values.nrow(), 3u) << name;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_TRUE(same(s.values(i, j), i == 1 && j == 0 ? kNaN : 10.0 * i + j)) << name << " " << i << "," << j;
}

// The header as the exporters write it: a blank or a spaced name, trailing
// commas, Petrel's null in E form, comment lines anywhere before the values.
TEST(Zmap, ReadsTheShapesExportersWrite) {
    // The cases vary what must not change the grid. The fourth line holds zeros or the real steps,
    // since the extent decides the increments here. Values are split at blanks, not at the
    // declared width, which is 20 in the last case for numbers of one digit. The null matches by
    // value and not by spelling: -99999 in the data meets -99999.0 in the header.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"as RMS writes it", kHeader + kValues},
        {"trailing commas, blank name, comments among the values",
         "@ HEADER, GRID, 5,\n15, -99999.0, , 4, 1,\n3, 2, 100, 110, 200, 240,\n0, 10, 20,\n@\n"
         "2 1 0\n! a comment\n12 11\n-99999.0\n"},
        {"Petrel's null in E form", "!\n@Grid HEADER, GRID, 5\n 15,  0.1000000E+31,  ,  7,  1\n"
                                     " 3, 2, 100.0, 110.0, 200.0, 240.0\n 0.0, 10.0, 20.0\n@\n"
                                     " 2.0 1.0 0.0\n 12.0 11.0 0.1000000E+31\n"},
        {"the null given as text only", "@a HEADER, GRID, 3\n15, , -99999.0, 4, 1\n3, 2, 100, 110, 200, 240\n"
                                         "0, 0, 0\n@\n2 1 0\r\n12 11 -99999.00\r\n"},
        {"xtgeo's header word", "@ GRIDFILE, GRID, 3\n20, -99999.0, , 8, 1\n3, 2, 100, 110, 200, 240\n0.0, 0.0, 0.0\n"
                                "@\n2 1 0\n12 11 -99999\n"},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        std::vector<std::string> warnings;
        auto r = zmap::read_grid(dir.write("g.zmap", c.text), &warnings);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        expect_nodes(*r, c.name);
        EXPECT_TRUE(warnings.empty()) << c.name;
    }
}

// With one column (5 - 5) / (1 - 1) gives no increment, so xinc is the 25 of the fourth line; yinc
// is still (30 - 0) / (2 - 1) = 30. The two nodes take 1 at j = 1 and 2 at j = 0. The third number
// is surplus, which is told through the warnings and not refused.
TEST(Zmap, OneColumnTakesTheFourthLinesStepAndSurplusIsTold) {
    testing::ScratchDir dir;
    std::vector<std::string> warnings;
    auto r = zmap::read_grid(dir.write("g.zmap", "@ HEADER, GRID, 5\n15, -99999.0, , 4, 1\n2, 1, 5, 5, 0, 30\n"
                                                 "0, 25, 30\n@\n1 2 3\n"),
                             &warnings);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->geom, (GridGeometry{5, 0, 25, 30, 1, 2, 0, false}));
    EXPECT_EQ(r->values(0, 1), 1.0);
    EXPECT_EQ(warnings, std::vector<std::string>{"ZMAP+: 3 grid values for 2 nodes (1 columns × 2 rows); the first 2 "
                                                 "are read and the rest ignored"});
}

// A large file is read in blocks of lines on every core: whatever the block
// size (cuts inside numbers, comment lines and CR/LF pairs) and the thread
// count, the grid, the warnings and the error are those of the file read
// whole on one thread. Text after the last value is passed over as after an
// IRAP classic grid's, whether or not the caller takes warnings.
TEST(Zmap, BlocksAndThreadsReadAsOneThread) {
    const std::string head = "@ HEADER, GRID, 5\r\n15, -99999.0, , 4, 1\r\n6, 7, 100, 160, 200, 250\r\n0, 0, 0\r\n@\r\n";
    // Value k is 2000 + 37 k with k % 7 as its decimal, so k = 6 gives 2222.6; in 42 values the
    // nulls fall at k = 3, 14, 25 and 36. The comment lines hold digits, which would shift the
    // later values if they were read as data. The odd text replaces value 17, which stands after
    // blanks in the middle of a line, so '+5' there is a number and not a comment.
    const auto values = [](std::size_t n, const char* odd) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k) {
            out += k == 17 ? std::string(odd) : k % 11 == 3 ? "-99999.0000" : fmt::format("{}.{}", 2000 + 37 * k, k % 7);
            out += k % 6 == 5 ? "\r\n" : k % 9 == 4 ? "\n! a comment 1 2 3\n+ another\n" : "  ";
        }
        return out;
    };
    // The two runs make 20 + 22 = 42 values, the count the header asks for, so the NUL byte is
    // what the file is refused for. Its offset in the expected message counts from the start of
    // the file, header included.
    const std::string with_nul = head + values(20, "1") + '\0' + values(22, "1");
    // '12,5' has to be refused as it stands: split at the comma, as the header lines are, it would
    // give 43 numbers and shift the nodes after it.
    const struct {
        const char* name;
        std::string content;
        std::string outcome;  // the error's display, else "" for a grid
    } cases[] = {
        {"comment lines and CR/LF among the values", head + values(42, "+5"), ""},
        {"surplus numbers among text", head + values(42, "1") + "end 5 6\n7 of grid\r\n", ""},
        {"a bad value among them", head + values(42, "12,5"),
         "parse error: ZMAP+: bad grid value '12,5': invalid float literal"},
        {"values cut short", head + values(40, "1"),
         "parse error: ZMAP+: missing grid value: 42 expected (7 columns × 6 rows), 40 found"},
        {"a NUL byte among the values", with_nul,
         fmt::format("unsupported format: ZMAP+: the file holds binary data (a NUL byte at offset {}), not ZMAP+ text",
                     with_nul.find('\0'))},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        const auto path = dir.write("g.zmap", c.content);
        // The lambda leaves the block size and the warnings vector to the helper; the outcome it
        // hands back is what the case is checked against.
        const auto [reference, warnings] = testing::read_in_blocks_as_whole(
            path, c.name, [](const auto& p, auto* w, std::size_t block) { return zmap::read_grid(p, w, block); });
        // A refused file has no grid to look into, so the node checks below are passed over.
        if (!c.outcome.empty()) {
            ASSERT_FALSE(reference) << c.name;
            EXPECT_EQ(reference.error().display(), c.outcome) << c.name;
            continue;
        }
        ASSERT_TRUE(reference) << c.name << ": " << reference.error().display();
        // With six rows, value k lands in column k / 6 at j = 5 - k % 6: value 3 on (0, 2) and
        // value 6, which is 2222.6, on (1, 5).
        EXPECT_TRUE(std::isnan(reference->values(0, 2))) << c.name;  // value 3, the null
        EXPECT_EQ(reference->values(1, 5), 2000.0 + 37 * 6 + 0.6) << c.name;
        // Passing no warnings vector must not turn surplus text into an error. A number such as
        // 2222.6 has six characters, more than a block of 1 or 5 bytes can hold.
        for (std::size_t block : {1, 5, 64}) EXPECT_TRUE(zmap::read_grid(path, nullptr, block)) << c.name;
    }
}

// Every real ZMAP+ grid, read in blocks of lines on every core, gives what
// it gives read whole on one thread (blocks of 251 bytes cut inside its
// numbers, comment lines and line ends all through the file).
TEST(Zmap, SharedSamplesInBlocksOnEveryCore) {
    const auto root = testing::shared_data("zmap");
    if (root.empty()) GTEST_SKIP() << "shared samples absent";
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
        ++files;
        testing::read_in_blocks_as_whole(
            e.path(), e.path().filename().string(),
            [](const auto& path, auto* w, std::size_t block) { return zmap::read_grid(path, w, block); }, {251, 4093});
    }
    // A directory that is there but nearly empty would let the loop pass with little read; the
    // floor of ten files makes that a failure.
    EXPECT_GE(files, 10u);
}

TEST(Zmap, RefusedFiles) {
    const std::string lines[] = {"@ HEADER, GRID, 5", "15, -99999.0, , 4, 1", "3, 2, 100, 110, 200, 240", "0, 0, 0"};
    // Puts the given line in place of header line k, counted from 0, and closes the header with
    // '@'. A k beyond 3 matches no line, which is how k = 9 below yields the header unchanged.
    auto header_with = [&](std::size_t k, const std::string& line) {
        std::string out;
        for (std::size_t m = 0; m < 4; ++m) out += (m == k ? line : lines[m]) + "\n";
        return out + "@\n";
    };
    const std::string head = header_with(9, "");
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"no header line", "! only a comment\n1 2 3\n",
         "ZMAP+: no grid header ('@<name> HEADER, GRID, <values per line>') before '1 2 3'"},
        {"nothing but comments", "! a\n", "ZMAP+: no grid header ('@<name> HEADER, GRID, <values per line>')"},
        {"header cut short", lines[0] + "\n" + lines[1] + "\n",
         "ZMAP+: missing header line 3 (nrow, ncol, xmin, xmax, ymin, ymax)"},
        {"header ended early", lines[0] + "\n" + lines[1] + "\n@\n1 2\n",
         "ZMAP+: missing header line 3 (nrow, ncol, xmin, xmax, ymin, ymax)"},
        {"first line of four fields", header_with(0, "@ HEADER, GRID, 5, 1"),
         "ZMAP+: header line 1 '@ HEADER, GRID, 5, 1' has 4 fields, expected 3 (name HEADER, GRID, values per line)"},
        {"second line of four fields", header_with(1, "15, -99999.0, 4, 1"),
         "ZMAP+: header line 2 '15, -99999.0, 4, 1' has 4 fields, expected 5 (field width, null value, null text, "
         "decimals, start column)"},
        {"extent without ymax", header_with(2, "3, 2, 100, 110, 200"),
         "ZMAP+: header line 3 '3, 2, 100, 110, 200' has 5 fields, expected 6 (nrow, ncol, xmin, xmax, ymin, ymax)"},
        {"a fourth line of two", header_with(3, "0, 0"),
         "ZMAP+: header line 4 '0, 0' has 2 fields, expected 3 (0, dx, dy)"},
        {"no '@' after the header", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n1 2 3\n",
         "ZMAP+: expected '@' to end the header, got '1 2 3'"},
        {"no '@' line at all", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n",
         "ZMAP+: missing the '@' line that ends the header"},
        {"a count with a point", header_with(2, "3.0, 2, 100, 110, 200, 240"),
         "ZMAP+: bad nrow '3.0': invalid digit found in string"},
        {"a count beyond 64 bits", header_with(2, "3, 99999999999999999999, 100, 110, 200, 240"),
         "ZMAP+: bad ncol '99999999999999999999': number too large to fit in target type"},
        {"an extent that is no number", header_with(2, "3, 2, 100, x, 200, 240"),
         "ZMAP+: bad xmax 'x': invalid float literal"},
        {"no null", header_with(1, "15, , , 4, 1"),
         "ZMAP+: no null value in the header (its second and third fields are blank)"},
        {"zero columns", header_with(2, "3, 0, 100, 110, 200, 240"), "ZMAP+: zero node count (ncol=0, nrow=3)"},
        {"counts that overflow", header_with(2, "4294967296, 4294967296, 100, 110, 200, 240"),
         "ZMAP+: grid (ncol=4294967296, nrow=4294967296) is too large"},
        {"cut short", head + "2 1 0\n12\n",
         "ZMAP+: missing grid value: 6 expected (2 columns × 3 rows), 4 found"},
        {"more nodes than the file could hold", header_with(2, "100000, 100000, 100, 110, 200, 240") + "1 2 3\n",
         "ZMAP+: missing grid value: 10000000000 expected (100000 columns × 100000 rows), 3 found"},
        {"a value that is no number", head + "2 1 0\n12 1.5.5 3\n", "ZMAP+: bad grid value '1.5.5': invalid float literal"},
        // An extent no lattice of nodes spans: the increment it would give
        // is negative (no writer keeps its sign: the grid would come back
        // mirrored), zero or not finite.
        {"xmin beyond xmax", header_with(2, "3, 2, 110, 100, 200, 240") + "1 2 3 4 5 6\n",
         "ZMAP+: xmin 110 exceeds xmax 100"},
        {"ymin equal to ymax", header_with(2, "3, 2, 100, 110, 240, 240") + "1 2 3 4 5 6\n",
         "ZMAP+: ymin and ymax are both 240 across 3 nodes: the nodes need a nonzero spacing"},
        {"a NaN xmax", header_with(2, "3, 2, 100, nan, 200, 240") + "1 2 3 4 5 6\n",
         "ZMAP+: xmax NaN is not a finite number"},
        {"an infinite origin of one column", header_with(2, "3, 1, -inf, 100, 200, 240") + "1 2 3\n",
         "ZMAP+: xmin -inf is not a finite number"},
        {"an extent whose spacing overflows", header_with(2, "3, 2, -1e308, 1e308, 200, 240") + "1 2 3 4 5 6\n",
         "ZMAP+: xinc inf is not a finite number"},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = zmap::read_grid(dir.write("g.zmap", c.text));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), Error::parse(c.message)) << c.name << ": " << r.error().display();
    }
    testing::ScratchDir dir;
    // The same kind of cut file through the loader, which puts its own name and the path before
    // the reader's message. Four values are found: three of the first column and one of the
    // second.
    const auto path = dir.write("cut.zmap", head + "2 1 0\n12\n");
    auto loaded = surface_load::load_zmap(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "parse error: load_zmap: '" + path.string() +
                                            "': ZMAP+: missing grid value: 6 expected (2 columns × 3 rows), 4 found");
}

TEST(ZmapWriter, TextOfTheFile) {
    // Six rows at five values a line give each column two lines, the second holding one value, and
    // a new column starts on a new line. The header's ymax is 200 + 5 * 20 = 300.
    const GridGeometry g{100, 200, 10, 20, 2, 6, 0, false};
    Grid2 v(2, 6);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 6; ++j) v(i, j) = 10.0 * i + j + 0.125;
    // The null is the lowest node of the last column and so the last value written, right-aligned
    // in the 18 characters a number takes. The node set below is the top of the first column,
    // written first and rounded to ten digits: -1.234567891E+06.
    v(1, 0) = kNaN;
    v(0, 5) = -1234567.891234;
    auto text = zmap::grid_text(g, v);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text,
              "@ HEADER, GRID, 5\n18, -99999.0, , 9, 1\n6, 2, 100, 110, 200, 300\n0, 10, 20\n@\n"
              "  -1.234567891E+06   4.125000000E+00   3.125000000E+00   2.125000000E+00   1.125000000E+00\n"
              "   1.250000000E-01\n"
              "   1.512500000E+01   1.412500000E+01   1.312500000E+01   1.212500000E+01   1.112500000E+01\n"
              "          -99999.0\n");
    // Rows running down: the same nodes, written from the lattice's ymin.
    GridGeometry flipped = g;
    // With yflip the origin is the top row and j runs down from y = 300, so node j here is node 5
    // - j of the first grid. Its ymin is 300 - 5 * 20 = 200, which makes the two headers equal as
    // well.
    flipped.yflip = true;
    flipped.yori = 300;
    Grid2 down(2, 6);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 6; ++j) down(i, j) = v(i, 5 - j);
    auto same_nodes = zmap::grid_text(flipped, down);
    ASSERT_TRUE(same_nodes) << same_nodes.error().display();
    EXPECT_EQ(*same_nodes, *text);
}

// The columns are formatted a block at a time on every core: the same bytes
// at any thread count, in memory and in the file (each thread formats into a
// buffer it keeps, so a piece shorter than the one before it in that buffer,
// or a grid of one node, shows bytes a piece left over).
TEST(ZmapWriter, BlocksOfColumnsOnEveryCore) {
    testing::ScratchDir dir;
    // The order of the sizes matters: one node follows 10001 columns, so remains of the longer
    // text would show in the file too, as g.zmap is written over each time.
    for (const auto& [nc, nr] : {std::pair<std::size_t, std::size_t>{10001, 7}, {1, 1}, {3, 2}, {40000, 1}}) {
        const GridGeometry g{100, 200, 10, 20, nc, nr, 0, false};
        Grid2 v(nc, nr);
        // Node 0 stays a number so that the grid of one node holds a value; the nulls fall on 17,
        // 34 and so on.
        for (std::size_t k = 0; k < v.size(); ++k)
            v.data()[k] = k % 17 == 0 && k > 0 ? kNaN : 1900.123456789 + 0.37 * static_cast<double>(k);
        // The lambda ends the scope of the one-thread setting before the loop below sets its own
        // counts.
        const auto reference = [&] {
            testing::ScopedThreadCount one(1);
            return zmap::grid_text(g, v);
        }();
        ASSERT_TRUE(reference) << reference.error().display();
        // Five header lines, then nr / 5 rounded up for each column: 10001 columns of 7 rows give
        // 5 + 10001 * 2 = 20007. This holds the reference to a known size, where the comparisons
        // below show just that the runs agree with it.
        EXPECT_EQ(std::count(reference->begin(), reference->end(), '\n'),
                  static_cast<std::ptrdiff_t>(5 + nc * ((nr + 4) / 5)));
        for (std::size_t threads : {1, 2, 3, 8}) {
            testing::ScopedThreadCount scoped(threads);
            // EXPECT_TRUE on the comparison keeps a mismatch from printing both texts, which
            // EXPECT_EQ would do with thousands of lines.
            EXPECT_TRUE(zmap::grid_text(g, v) == reference) << nc << " x " << nr << ", " << threads << " threads";
            ASSERT_TRUE(zmap::write_grid(dir.path("g.zmap"), g, v));
            EXPECT_TRUE(*text::read_file(dir.path("g.zmap")) == *reference)
                << nc << " x " << nr << ", " << threads << " threads";
        }
    }
}

TEST(ZmapWriter, RoundTripToTenDigits) {
    testing::ScratchDir dir;
    const GridGeometry g{456063.6875, 5926551.25, 40.114940643310547, 20.5, 7, 4, 0, false};
    Grid2 v(7, 4);
    for (std::size_t k = 0; k < v.size(); ++k) v.data()[k] = 1900.123456789 + 0.37 * static_cast<double>(k);
    v.data()[3] = kNaN;
    // A value that is exactly a float32, for the comparison as floats at the end of the loop.
    v.data()[4] = static_cast<float>(1931.7712);
    const auto path = dir.path("g.zmap");
    ASSERT_TRUE(zmap::write_grid(path, g, v));
    auto back = zmap::read_grid(path);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->geom.xori, g.xori);
    EXPECT_EQ(back->geom.yori, g.yori);
    // The extent decides the increment, so xinc comes back from a division by 6 and may differ in
    // its last bits. For y the sums are exact in binary, 5926551.25 + 3 * 20.5 = 5926612.75, so
    // yinc can be compared for equality.
    EXPECT_NEAR(back->geom.xinc, g.xinc, 1e-9);
    EXPECT_EQ(back->geom.yinc, g.yinc);
    for (std::size_t k = 0; k < v.size(); ++k) {
        // The null has to come back as NaN, which would fail the tolerance check below.
        if (k == 3) {
            EXPECT_TRUE(std::isnan(back->values.data()[k]));
            continue;
        }
        // Rounding to ten digits leaves a relative error of at most 5e-10, half the tolerance:
        // 1900.123456789 is written as 1.900123457E+03, off by about 2.1e-7 where 1.9e-6 is
        // allowed.
        EXPECT_NEAR(back->values.data()[k], v.data()[k], 1e-9 * std::fabs(v.data()[k])) << k;
        // Ten digits give any float32 back exactly.
        EXPECT_EQ(static_cast<float>(back->values.data()[k]), static_cast<float>(v.data()[k])) << k;
    }
}

TEST(ZmapWriter, RefusedWritesLeaveTheFileAlone) {
    // Each case breaks one rule and keeps the others: the rotated grid has values of its own 2 x 2
    // shape, the empty one has matching 2 x 0 values, and the last is unrotated with 2 x 3 values
    // for 2 x 2 nodes. The errors differ in kind as well: what the format cannot hold is
    // unsupported, while values that do not fit their geometry are a mismatch.
    const struct {
        const char* name;
        GridGeometry geom;
        Grid2 values;
        Error error;
    } cases[] = {
        {"rotated", {0, 0, 1, 1, 2, 2, 30, false}, Grid2(2, 2),
         Error::unsupported("save_zmap: ZMAP+ holds no rotation; the surface is rotated 30 degrees")},
        {"no nodes", {0, 0, 1, 1, 2, 0, 0, false}, Grid2(2, 0),
         Error::unsupported("save_zmap: the grid has no nodes (ncol=2, nrow=0); a ZMAP+ grid holds one at least")},
        {"values of another shape", {0, 0, 1, 1, 2, 2, 0, false}, Grid2(2, 3),
         Error::geometry_mismatch("save_zmap: values shape [2, 3] != grid (ncol=2, nrow=2)")},
    };
    testing::expect_refused_writes(cases, "g.zmap", [](const auto& path, const auto& g, const auto& v) {
        return zmap::write_grid(path, g, v);
    });
}

}  // namespace
}  // namespace vz
