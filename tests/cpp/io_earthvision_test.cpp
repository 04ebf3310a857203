/*
 * Runs the EarthVision reading calls on small hand-written files and two shared samples. Most
 * tests write their text into a scratch directory, read it back through read_grid or read_points,
 * and compare the result or the whole error with expected values. The grid reader keeps nodes
 * whose z is null, while the point reader drops them and turns column and row numbers into
 * attributes. node_index is tested apart on plain doubles, then applied to the sample columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "io/earthvision.hpp"
#include "io_test_util.hpp"

namespace vz {
namespace {

// NaN compares unequal to itself, so a table holding it could never match; this finite value, used
// by no real row, takes its place on both sides.
constexpr double N = -1e300;  // NaN in expectation tables
constexpr double kInf = std::numeric_limits<double>::infinity();

struct NodeRow {
    double x, y, z, column, row;  // N: NaN z / absent number
    bool operator==(const NodeRow&) const = default;
};

// Makes nodes comparable with ==, turning a NaN z and an absent column or row into N. x and y are
// copied unchanged, since read_grid refuses them when not finite.
std::vector<NodeRow> rows_of(const EarthVisionGrid& g) {
    std::vector<NodeRow> out;
    for (const auto& n : g.nodes)
        out.push_back({n.x, n.y, std::isnan(n.z) ? N : n.z, n.column.value_or(N), n.row.value_or(N)});
    return out;
}

TEST(EarthVision, ReadGrid) {
    using Size = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        const char* name;
        std::string content;
        Size size;
        std::vector<NodeRow> nodes;
    };
    // In the digit-run case the first number does not fit 64 bits and is skipped, so 4 and 6 form
    // the pair. A line with one number, `#Grid_size: 9`, leaves the earlier 4 x 5 standing. In the
    // last case `1 2 abc 3` gives z = 3 because the word is passed over, a sixth number is
    // ignored, and `1 2` yields no node.
    const Case cases[] = {
        {"grid size only", "#Grid_size: 3 x 2\n", Size{{3, 2}}, {}},
        {"rows without header", "1 2 3\n4,5,6\n", std::nullopt, {{1, 2, 3, N, N}, {4, 5, 6, N, N}}},
        {"one number grid size", "#grid_size 7\n", std::nullopt, {}},
        {"last grid size wins", "#Grid_size: 2 x 3\n#Grid_size: 4 x 5\n#Grid_size: 9\n", Size{{4, 5}}, {}},
        {"too long digit run dropped", "#Grid_size: 99999999999999999999999 x 4 x 6\n", Size{{4, 6}}, {}},
        {"null applies after its line", "# EarthVision\n1 2 -999\n#Null_value: -999.0\n1 2 -999\n1 2 -999.5\n",
         std::nullopt, {{1, 2, -999, N, N}, {1, 2, N, N, N}, {1, 2, -999.5, N, N}}},
        {"big z always null", "#x\n1 2 1e29\n1 2 abc 3\n10 20 30 4\n10 20 30 4 5 6\n1 2\n", std::nullopt,
         {{1, 2, N, N, N}, {1, 2, 3, N, N}, {10, 20, 30, 4, N}, {10, 20, 30, 4, 5}}},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = earthvision::read_grid(dir.write("g.ev", c.content));
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(r->grid_size, c.size) << c.name;
        EXPECT_EQ(rows_of(*r), c.nodes) << c.name;
    }
}

// A row whose node lies nowhere is refused, naming its line; a null z
// (the format's way to mark an undefined node) is no such row.
TEST(EarthVision, NodesOutsideThePlane) {
    const struct {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"infinite x", "# EarthVision\n1 2 3\ninf 2 3 1 1\n", "EarthVision grid: line 3: x inf is not a finite number"},
        {"NaN y", "# EarthVision\n\n1 nan 3\n", "EarthVision grid: line 3: y NaN is not a finite number"},
        {"y beyond a double", "1 2 3\n1 -1e999 1e30\n", "EarthVision grid: line 2: y -inf is not a finite number"},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = earthvision::read_grid(dir.write("g.ev", c.content));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), Error::parse(c.message)) << c.name << ": " << r.error().display();
    }
}

TEST(EarthVision, NoMarkersNoRows) {
    for (const char* content : {"", "#exported\n1 2\n\n", "# Grid_sizes are 3\n"}) {
        testing::ScratchDir dir;
        auto r = earthvision::read_grid(dir.write("g.ev", content));
        // The third text passes although it gives no pair of sizes, and even `Grid_sizes` is
        // enough for the marker. The second fails because a row of two numbers is no data row.
        if (std::string(content).find("Grid_size") != std::string::npos) {
            EXPECT_TRUE(r) << content;  // a Grid_size line is a marker
            continue;
        }
        ASSERT_FALSE(r) << content;
        EXPECT_EQ(r.error(), Error::format("EarthVision grid: no header markers and no data rows"));
    }
    testing::ScratchDir dir;
    EXPECT_EQ(earthvision::read_grid(dir.path("absent")).error().kind(), ErrorKind::Io);
}

// A row dropped for its null z takes its column and row numbers along, so attribute entries stay
// aligned with the points. Here the first row goes, leaving column {1, 9}; the last row has only
// four numbers, so its row entry is NaN.
TEST(EarthVision, ReadPoints) {
    testing::ScratchDir dir;
    auto r = earthvision::read_points(dir.write("g.ev", "1 2 1e30 0 0\n3 4 5 1 0\n6 7 8 9\n"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->points, (std::vector<std::array<double, 3>>{{3, 4, 5}, {6, 7, 8}}));
    ASSERT_EQ(r->attributes.size(), 2u);
    EXPECT_EQ(r->attributes.begin()->first, "column");
    EXPECT_EQ(r->attributes.at("column"), (std::vector<double>{1, 9}));
    EXPECT_EQ(r->attributes.at("row")[0], 0);
    EXPECT_TRUE(std::isnan(r->attributes.at("row")[1]));

    auto bare = earthvision::read_points(dir.write("b.ev", "1 2 3\n"));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->attributes.empty());

    // Dropped rows still register their attributes: no point is left, yet column and row both
    // exist.
    auto all_null = earthvision::read_points(dir.write("n.ev", "1 2 1e30 1 1\n"));
    ASSERT_TRUE(all_null);
    EXPECT_TRUE(all_null->points.empty());
    EXPECT_EQ(all_null->attributes.size(), 2u);
}

TEST(EarthVision, NodeIndex) {
    struct Case {
        double value;
        std::optional<std::uint64_t> index;
        std::string message;
    };
    // The tolerance works in one direction: 7.0000000005 becomes 7, while 6.9999999999 is refused,
    // not rounded up. 2^64 is accepted and gives the largest 64-bit value, one less than asked,
    // whereas 2^65 is out of range. That message prints the double with shortened digits, hence
    // its trailing zeros.
    const Case cases[] = {
        {0, 0, ""},
        {-0.0, 0, ""},
        {7.0000000005, 7, ""},
        {3.0000000001, 3, ""},
        {9007199254740992.0, 9007199254740992ull, ""},
        {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max(), ""},
        {-1, std::nullopt, "EarthVision column index must be a finite non-negative integer, got -1"},
        {0.5, std::nullopt, "EarthVision column index must be a finite non-negative integer, got 0.5"},
        {6.9999999999, std::nullopt, "EarthVision column index must be a finite non-negative integer, got 6.9999999999"},
        {std::nan(""), std::nullopt, "EarthVision column index must be a finite non-negative integer, got NaN"},
        {kInf, std::nullopt, "EarthVision column index must be a finite non-negative integer, got inf"},
        {36893488147419103232.0, std::nullopt, "EarthVision column index exceeds platform range: 36893488147419103000"},
    };
    for (const auto& c : cases) {
        auto r = earthvision::node_index(c.value, "column");
        if (c.index) {
            ASSERT_TRUE(r) << c.value;
            EXPECT_EQ(*r, *c.index) << c.value;
        } else {
            ASSERT_FALSE(r) << c.value;
            EXPECT_EQ(r.error(), Error::geometry_inference(c.message));
        }
    }
    EXPECT_EQ(earthvision::node_index(-2, "row").error().message(),
              "EarthVision row index must be a finite non-negative integer, got -2");
}

TEST(EarthVision, SharedSamples) {
    struct Case {
        const char* file;
        std::size_t nodes;
    };
    const Case cases[] = {{"resinsight_small_flipped_clipped.ptl", 8}, {"resinsight_norne_test.ptl", 3441}};
    for (const auto& c : cases) {
        auto p = testing::shared_data(std::string("earthvision/") + c.file);
        if (p.empty()) GTEST_SKIP() << "shared samples absent";
        auto r = earthvision::read_grid(p);
        ASSERT_TRUE(r) << c.file << ": " << r.error().display();
        EXPECT_EQ(r->grid_size, std::nullopt) << c.file;  // "Grid_size: Not_available"
        EXPECT_EQ(r->nodes.size(), c.nodes) << c.file;
        for (const auto& n : r->nodes) {
            ASSERT_TRUE(n.column && n.row) << c.file;
            EXPECT_TRUE(earthvision::node_index(*n.column, "column")) << c.file;
        }
        auto pts = earthvision::read_points(p);
        ASSERT_TRUE(pts);
        EXPECT_EQ(pts->attributes.size(), 2u);
    }
}

}  // namespace
}  // namespace vz
