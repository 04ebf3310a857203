#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "io/cps3.hpp"
#include "io/detect.hpp"
#include "io/irap.hpp"
#include "io_test_util.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double N = -1e300;  // stands for NaN in expectation tables

std::vector<double> row_major(const Grid2& g) {
    std::vector<double> out;
    for (std::size_t j = 0; j < g.nrow(); ++j)
        for (std::size_t i = 0; i < g.ncol(); ++i) out.push_back(std::isnan(g(i, j)) ? N : g(i, j));
    return out;
}

TEST(Cps3Grid, Read) {
    struct Case {
        const char* name;
        std::string content;
        GridGeometry geom;
        std::vector<double> values;         // row-major from row 0 (ymin), N for NaN
        std::vector<std::string> warnings;  // what the reader tells besides
    };
    const Case cases[] = {
        {"full header",
         "FFASCI 0 1 \"COLUMN\" GRID 2\nFSASCI 0 1 COMPUTED 0 -999\nFSATTR 0 0\nFSLIMI 0 100 10 20 -5 5\n"
         "FSNROW 2 3\nFSXINC 50 10\n->Default\n1 2 -999\n4 -999.0000001 -998\n",
         {0, 10, 50, 10, 3, 2, 0, false},
         {2, 4, -998, 1, N, N},
         {}},
        {"fallback increments", "FSNROW 3.9 5\nFSLIMI 0 100 0 10\n->\n1 2 3 4 5 6\n7 8 9 10 11 12 13 14 15\n",
         {0, 0, 25, 5, 5, 3, 0, false},
         {3, 6, 9, 12, 15, 2, 5, 8, 11, 14, 1, 4, 7, 10, 13},
         {}},
        {"single column and zero fsxinc", "FSNROW 2 1\nFSLIMI 7 7 0 10\nFSXINC 0 10\n->\n1 2\n",
         {7, 0, 1, 10, 1, 2, 0, false},
         {2, 1},
         {}},
        {"default null and skipped tokens", "FSLIMI 0 1 0 1\nFSNROW 1 4\n->\n1e30 1.0000000001e30 1.5x -1e29\n7\n",
         {0, 0, 1.0 / 3.0, 1, 4, 1, 0, false},
         {N, N, N, 7},
         {}},
        {"header keywords after the arrow are values", "FSNROW 1 3\nFSLIMI 0 2 0 0\n->\nFSASCI 5\n# 6\n7 8\n",
         {0, 0, 1, 1, 3, 1, 0, false},
         {5, 6, 7},
         {"CPS-3 grid: 4 grid values for 3 nodes (3 columns × 1 rows); the first 3 are read and the rest ignored"}},
        {"surplus values ignored", "FSNROW 1 2\nFSLIMI 0 1 0 0\n->\n1 2 3 4 5\n",
         {0, 0, 1, 1, 2, 1, 0, false},
         {1, 2},
         {"CPS-3 grid: 5 grid values for 2 nodes (2 columns × 1 rows); the first 2 are read and the rest ignored"}},
        {"later keyword wins, short lines ignored",
         "FSNROW 9 9\nFSNROW 1 2\nFSLIMI 0 4 0 0\nFSLIMI 1 2 3\nFSXINC 3\n->\n1 2\n",
         {0, 0, 4, 1, 2, 1, 0, false},
         {1, 2},
         {}},
        // Without a "->" line the values begin after the keyword lines.
        {"no arrow: values after the keyword lines",
         "FSASCI 0 1 \"COMPUTED \" 0 1e+10\nFSATTR 0 0\nFSLIMI 0 2 0 1\nFSNROW 2 3\nFSXINC 1 1\n"
         "  1 2 3 4\n 1e+10 6\n",
         {0, 0, 1, 1, 3, 2, 0, false},
         {2, 4, 6, 1, 3, N},
         {}},
        {"no arrow: comments and blank lines first, keywords after the values are values",
         "# exported\nFSNROW 1 3\n\n# 9 9\nFSLIMI 0 2 0 0\n1 2\nFSXINC 5\n",
         {0, 0, 1, 1, 3, 1, 0, false},
         {1, 2, 5},
         {}},
        {"no arrow: an arrow inside a line marks nothing", "FSNROW 1 2\nFSLIMI 0 1 0 0\n1 ->\n2\n",
         {0, 0, 1, 1, 2, 1, 0, false},
         {1, 2},
         {}},
        // With one, text before it is ignored and keywords after that text
        // still belong to the header.
        {"arrow after header text", "FSNROW 1 2\nFSLIMI 0 1 0 0\ntext 9 9\nFSXINC 4 4\n  -> model\n1 2\n",
         {0, 0, 4, 4, 2, 1, 0, false},
         {1, 2},
         {}},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        std::vector<std::string> warnings;
        auto r = cps3::read_grid(dir.write("g.cps3grid", c.content), &warnings);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(r->geom, c.geom) << c.name;
        EXPECT_EQ(row_major(r->values), c.values) << c.name;
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(Cps3Grid, Failures) {
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"no fsnrow", "FSLIMI 0 1 0 1\n->\n1\n", "CPS-3 grid: missing FSNROW"},
        {"fsnrow one number", "FSNROW 3\nFSLIMI 0 1 0 1\n", "CPS-3 grid: missing FSNROW"},
        {"fsnrow after arrow", "FSLIMI 0 1 0 1\n->\nFSNROW 2 2\n", "CPS-3 grid: missing FSNROW"},
        {"fslimi three numbers", "FSNROW 2 2\nFSLIMI 1 2 3\n", "CPS-3 grid: missing FSLIMI"},
        {"zero rows", "FSNROW 0 5\nFSLIMI 0 1 0 1\n", "CPS-3 grid: zero node count"},
        {"negative rows", "FSNROW -1 2\nFSLIMI 0 1 0 1\n", "CPS-3 grid: zero node count"},
        {"nan rows", "FSNROW nan 2\nFSLIMI 0 1 0 1\n", "CPS-3 grid: zero node count"},
        {"overflow", "FSNROW 1e300 2\nFSLIMI 0 1 0 1\n", "CPS-3 grid: nrow*ncol overflows"},
        {"short", "FSNROW 2 3\nFSLIMI 0 1 0 1\n->\n1 2 3\n4 5\n",
         "CPS-3 grid: missing grid value: 6 expected (3 columns × 2 rows), 5 found"},
        {"short without arrow", "FSNROW 2 2\nFSLIMI 0 1 0 1\n1 2 3\n",
         "CPS-3 grid: missing grid value: 4 expected (2 columns × 2 rows), 3 found"},
        {"header only", "FSNROW 2 2\nFSLIMI 0 1 0 1\nFSXINC 1 1\n",
         "CPS-3 grid: missing grid value: 4 expected (2 columns × 2 rows), 0 found"},
        {"values only before the arrow", "FSNROW 1 2\nFSLIMI 0 1 0 1\n1 2\n->\n",
         "CPS-3 grid: missing grid value: 2 expected (2 columns × 1 rows), 0 found"},
        {"lying header", "FSNROW 100000 100000\nFSLIMI 0 1 0 1\n->\n1 2 3\n",
         "CPS-3 grid: missing grid value: 10000000000 expected (100000 columns × 100000 rows), 3 found"},
        {"empty", "", "CPS-3 grid: missing FSNROW"},
        // Limits no lattice of nodes spans, or a step that places none.
        {"reversed limits", "FSNROW 2 3\nFSLIMI 10 0 0 1\n->\n1 2 3 4 5 6\n", "CPS-3 grid: xmin 10 exceeds xmax 0"},
        {"equal limits", "FSNROW 2 3\nFSLIMI 0 1 5 5\n->\n1 2 3 4 5 6\n",
         "CPS-3 grid: ymin and ymax are both 5 across 2 nodes: the nodes need a nonzero spacing"},
        {"infinite step", "FSNROW 2 3\nFSLIMI 0 1 0 1\nFSXINC inf 1\n->\n1 2 3 4 5 6\n",
         "CPS-3 grid: xinc inf is not a finite number"},
        {"NaN origin", "FSNROW 2 3\nFSLIMI nan 1 0 1\nFSXINC 1 1\n->\n1 2 3 4 5 6\n",
         "CPS-3 grid: xmin NaN is not a finite number"},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = cps3::read_grid(dir.write("g.cps3grid", c.content));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), Error::parse(c.message)) << c.name << ": " << r.error().display();
    }
    testing::ScratchDir dir;
    EXPECT_EQ(cps3::read_grid(dir.path("absent")).error().kind(), ErrorKind::Io);
    EXPECT_EQ(cps3::read_lines(dir.path("absent")).error().kind(), ErrorKind::Io);
}

TEST(Cps3Lines, Read) {
    struct Case {
        const char* name;
        std::string content;
        PolygonRings rings;
    };
    const Case cases[] = {
        {"worked example", "->A\n1 2 3\n4 5 6\n->B\n->C\n7 8 9\n",
         {{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 8, 9}}}},
        {"skipped lines", "1 2 3\nFFASCI 1 2 3\n->\n1 2\n# 1 2 3\nFSX 1 2 3\n 4 5 6 7 \nx 7 y 8 9\n",
         {{{4, 5, 6}, {7, 8, 9}}}},
        {"no arrow", "1 2 3\n", {}},
        {"truncated last line", "->\n1 2 3\n4 5", {{{1, 2, 3}}}},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = cps3::read_lines(dir.write("l.cps3lines", c.content));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.rings) << c.name;
    }
    EXPECT_EQ(cps3::header_numbers("FSLIMI 1 x 2"), (std::vector<double>{1, 2}));
    EXPECT_EQ(cps3::line_numbers("1 x 2"), (std::vector<double>{1, 2}));
    std::vector<double> v{0};
    cps3::push_values("3 +4", v);
    EXPECT_EQ(v, (std::vector<double>{0, 3, 4}));
    (void)kNaN;
}

// Writers put a grid a column at a time from xmin to xmax, each column from
// ymax down: five columns of three rows, node (i, j) holding -(1000 + 10 i +
// j) and (1, 2) null, in lines that do not follow the columns. The nodes sit
// at FSLIMI's lower corner spaced by FSXINC, which the limits' spans (25.05,
// 24.95) do not quite match.
TEST(Cps3Grid, ValuesRunDownEachColumnFromXminToXmax) {
    auto r = cps3::read_grid(testing::fixture("cps3/columns_5x3.cps3grid"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->geom, (GridGeometry{1000, 2000, 25, 25, 5, 3, 0, false}));
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            const auto [x, y] = r->geom.node_xy(i, j);
            EXPECT_DOUBLE_EQ(x, 1000 + 25.0 * static_cast<double>(i)) << i << ", " << j;
            EXPECT_DOUBLE_EQ(y, 2000 + 25.0 * static_cast<double>(j)) << i << ", " << j;
            if (i == 1 && j == 2)
                EXPECT_TRUE(std::isnan(r->values(i, j)));
            else
                EXPECT_EQ(r->values(i, j), -(1000.0 + 10.0 * static_cast<double>(i) + static_cast<double>(j)))
                    << i << ", " << j;
        }
    }
}

// An export-shaped grid and the same file cut off inside its last line: the
// half-written number is skipped and two values are missing, which is an
// error rather than two null nodes.
TEST(Cps3Grid, ExportFixtures) {
    const GridGeometry geom{450000, 6780000, 25, 25, 4, 3, 0, false};
    auto full = cps3::read_grid(testing::fixture("cps3/top_brent.cps3grid"));
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(full->geom, geom);
    EXPECT_EQ(row_major(full->values),
              (std::vector<double>{-2000.5, -2010.25, -2020, N, -1990, -1995.5, -2001, -2008, -1980, N, -1985, -1990.75}));
    auto cut = cps3::read_grid(testing::fixture("cps3/top_brent_truncated.cps3grid"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), Error::parse("CPS-3 grid: missing grid value: 12 expected (4 columns × 3 rows), 10 found"));
}

// A grid as some writers put it: no "->" line (the values follow FSXINC),
// CRLF line ends, four values a line across column ends, a 1e+10 null at
// (2, 0); node (i, j) holds -(1000 + 10 i + j).
TEST(Cps3Grid, ValuesRightAfterTheHeader) {
    const auto path = testing::fixture("cps3/values_after_header_crlf.cps");
    EXPECT_EQ(*FormatKind::detect(path), FormatKind::Cps3Grid);
    std::vector<std::string> warnings;
    auto r = cps3::read_grid(path, &warnings);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(r->geom, (GridGeometry{1000, 2000, 25, 25, 4, 3, 0, false}));
    EXPECT_EQ(row_major(r->values), (std::vector<double>{-1000, -1010, N, -1030, -1001, -1011, -1021, -1031, -1002,
                                                         -1012, -1022, -1032}));
}

// The real exports beside the IRAP classic export of the same surface: one
// writer puts a "->" line, the other none; both must give the IRAP grid's
// geometry and every node's value (NaN where it is undefined). The full
// Petrel grid has no IRAP sibling of its own; RMS's export of the same
// surface serves.
TEST(Cps3Grid, RealExportsMatchTheirIrapSiblings) {
    struct Case {
        const char* cps3;
        const char* irap;
        std::size_t defined;
    };
    const Case cases[] = {
        {"dsurf_test_pet_rect.cps", "dsurf_test_rms_rect.irap", 15},
        {"dsurf_test_pet_rect_blank.cps", "dsurf_test_pet_rect_blank.irap", 10},
        {"dsurf_test_pet_sq.cps", "dsurf_test_pet_sq.irap", 9},
        {"dsurf_test_rms_rect.cps", "dsurf_test_rms_rect.irap", 15},
        {"dsurf_test_rms_rect_blank.cps", "dsurf_test_rms_rect_blank.irap", 10},
        {"dsurf_test_rms_sq.cps", "dsurf_test_rms_sq.irap", 9},
    };
    for (const auto& c : cases) {
        const auto cps3_path = testing::shared_data(std::string("cps3/") + c.cps3);
        const auto irap_path = testing::shared_data(std::string("cps3/") + c.irap);
        if (cps3_path.empty() || irap_path.empty()) GTEST_SKIP() << "shared samples absent";
        EXPECT_EQ(*FormatKind::detect(cps3_path), FormatKind::Cps3Grid) << c.cps3;
        std::vector<std::string> warnings;
        auto got = cps3::read_grid(cps3_path, &warnings);
        ASSERT_TRUE(got) << c.cps3 << ": " << got.error().display();
        EXPECT_TRUE(warnings.empty()) << c.cps3;
        auto want = irap::read_classic(irap_path);
        ASSERT_TRUE(want) << c.irap << ": " << want.error().display();
        EXPECT_EQ(got->geom, want->geom) << c.cps3;
        EXPECT_EQ(row_major(got->values), row_major(want->values)) << c.cps3;
        std::size_t defined = 0;
        for (double v : got->values.data()) defined += std::isnan(v) ? 0 : 1;
        EXPECT_EQ(defined, c.defined) << c.cps3;
    }
}

}  // namespace
}  // namespace vz
