// Saving regular surfaces as grid files: what goes out reads back to
// the same lattice and values, only the primary layer is written, and a
// refused or failed save is reported without touching what it should not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "io/irap.hpp"
#include "io/surface_load.hpp"
#include "io/surface_save.hpp"
#include "io_test_util.hpp"

namespace vz {
namespace {

// Saves surfaces to files in scratch folders and checks what lands on disk, either as exact text
// or by reading it back. Surfaces are built by surface_of from values in file order, go through a
// surface_save writer, and are then compared through slurp, irap::read_classic or the surface_load
// loaders. IRAP classic gets the detailed checks on text, values and refusals, while the test for
// negative increments runs the three writers side by side. Each case has its own ScratchDir, so no
// file from an earlier case can be read by mistake.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Text for failure messages; a success gives "<ok>", so it can be streamed without looking at the
// result first.
template <class T>
std::string error_text(const Result<T>& r) {
    return r ? std::string("<ok>") : r.error().display();
}

// Binary mode keeps line endings as they are in the file, which the comparisons of whole texts
// rely on.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

/// A surface whose values are given row by row (j outer, i inner), the order
/// a reader sees them in the file.
Surface surface_of(const GridGeometry& g, const std::vector<double>& by_rows) {
    // Starts all undefined, so a list shorter than the lattice would leave the remaining nodes
    // NaN.
    Grid2 values(g.ncol, g.nrow, kNaN);
    // The column is the remainder and the row the quotient: with 3 columns, k = 4 lands on node
    // (1, 1). A lattice without columns must come with an empty list, so that the division by ncol
    // is never reached.
    for (std::size_t k = 0; k < by_rows.size(); ++k) values(k % g.ncol, k / g.ncol) = by_rows[k];
    auto s = Surface::make(g, std::move(values));
    EXPECT_TRUE(s) << error_text(s);
    return *std::move(s);
}

/// Same double, NaN matching NaN and the sign of zero kept.
bool same_bits(double a, double b) {
    // NaN is unequal even to itself, so it has to be settled before the comparison below.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // -0.0 == 0.0 holds, so the sign is compared separately; otherwise a lost minus sign on zero
    // would go unnoticed.
    return a == b && std::signbit(a) == std::signbit(b);
}

TEST(SurfaceSave, ReadsBackTheSameGridAndValues) {
    struct Case {
        const char* name;
        GridGeometry geom;
        std::vector<double> values;  // by rows
        std::vector<double> expect;  // by rows, as read back
    };
    const GridGeometry plain{1000, 2000, 25, 25, 3, 2, 0, false};
    // The format marks an undefined node with 9999900. A value of that size or above, inf
    // included, therefore cannot be told from a missing one and comes back as NaN, while 9999899.5
    // just below it survives. Large negative values and -inf have no such limit.
    const Case cases[] = {
        {"plain with a null node", plain, {1, 2, 3, 4, kNaN, 6.5}, {1, 2, 3, 4, kNaN, 6.5}},
        {"rows running down", {1000, 2000, 25, 25, 3, 2, 0, true}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"rotated, fractional steps and origin", {456789.125, -7321154.5, 12.5, 0.1, 2, 3, -65.25, false},
         {0.1, -0.0, 1e-7, 9876543.21, -2596.739, -1e21},
         {0.1, -0.0, 1e-7, 9876543.21, -2596.739, -1e21}},
        {"undefined marker and above read back as null", plain, {9999899.5, 9999900, 1e7, kInf, -kInf, -9999900},
         {9999899.5, kNaN, kNaN, kNaN, -kInf, -9999900}},
        {"seven nodes on one row", {0, 0, 1, 1, 7, 1, 0, false}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {"no columns", {5, 6, 1, 2, 0, 4, 0, false}, {}, {}},
        {"no rows", {5, 6, 1, 2, 3, 0, 10, true}, {}, {}},
    };
    for (const Case& c : cases) {
        testing::ScratchDir dir;
        const auto path = dir.path("grid.irap");
        const Surface surface = surface_of(c.geom, c.values);
        auto saved = surface_save::save_irap_classic(surface, path);
        ASSERT_TRUE(saved) << c.name << ": " << error_text(saved);
        auto back = irap::read_classic(path);
        ASSERT_TRUE(back) << c.name << ": " << error_text(back);
        EXPECT_EQ(back->geom, c.geom) << c.name;
        // The shape is asserted before the loop indexes the values, so a wrong size stops the test
        // instead of reading outside the grid.
        ASSERT_EQ(back->values.ncol(), c.geom.ncol) << c.name;
        ASSERT_EQ(back->values.nrow(), c.geom.nrow) << c.name;
        for (std::size_t k = 0; k < c.expect.size(); ++k) {
            // The same mapping as in surface_of. The lattices without columns or rows expect no
            // values, so ncol is not 0 here.
            const std::size_t i = k % c.geom.ncol, j = k / c.geom.ncol;
            EXPECT_TRUE(same_bits(back->values(i, j), c.expect[k]))
                << c.name << " node " << i << "," << j << ": " << back->values(i, j);
        }
    }
}

TEST(SurfaceSave, WritesTheFileText) {
    struct Case {
        const char* name;
        GridGeometry geom;
        std::vector<double> values;
        std::string text;
    };
    // The first line holds -996, nrow and the increments, the second the x and y ranges, the third
    // ncol, rotation and origin, followed by seven zeros and the values. For 3 x 2 nodes at
    // spacing 25 the ranges end at 1000 + 2 * 25 = 1050 and 2000 + 25 = 2025. A flipped lattice
    // has a negative y increment but the same ranges. Values break after six, regardless of rows,
    // and an empty lattice has ranges that end where they start.
    const Case cases[] = {
        {"3 x 2 with a null node", {1000, 2000, 25, 25, 3, 2, 0, false}, {1, 2, 3, 4, kNaN, 6.5},
         "-996 2 25 25\n1000 1050 2000 2025\n3 0 1000 2000\n0  0  0  0  0  0  0\n1 2 3 4 9999900 6.5\n"},
        {"rows running down", {1000, 2000, 25, 25, 3, 2, 0, true}, {1, 2, 3, 4, kNaN, 6.5},
         "-996 2 25 -25\n1000 1050 2000 2025\n3 0 1000 2000\n0  0  0  0  0  0  0\n1 2 3 4 9999900 6.5\n"},
        {"lines of six across rows", {0, 0, 1, 1, 4, 2, 0, false}, {1, 2, 3, 4, 5, 6, 7, 8},
         "-996 2 1 1\n0 3 0 1\n4 0 0 0\n0  0  0  0  0  0  0\n1 2 3 4 5 6\n7 8\n"},
        {"empty lattice", {5, 6, 1, 2, 0, 0, 0, false}, {},
         "-996 0 1 2\n5 5 6 6\n0 0 5 6\n0  0  0  0  0  0  0\n"},
    };
    for (const Case& c : cases) {
        testing::ScratchDir dir;
        const auto path = dir.path("grid.irap");
        auto saved = surface_save::save_irap_classic(surface_of(c.geom, c.values), path);
        ASSERT_TRUE(saved) << c.name << ": " << error_text(saved);
        // Compares the whole file, so spacing, number format and the final line break are all
        // fixed.
        EXPECT_EQ(slurp(path), c.text) << c.name;
    }
}

TEST(SurfaceSave, WritesOnlyThePrimaryLayerAndLeavesTheSurfaceAlone) {
    const GridGeometry g{10, 20, 5, 5, 2, 2, 0, false};
    Surface with_lane = surface_of(g, {1, 2, 3, 4});
    ASSERT_TRUE(with_lane.set_attr("porosity", Grid2(2, 2, 0.25)));
    // Copied after the lane was added and before the save, so any change made by saving would show
    // in the comparisons below.
    const Surface before = with_lane;

    testing::ScratchDir dir;
    ASSERT_TRUE(surface_save::save_irap_classic(with_lane, dir.path("lane.irap")));
    ASSERT_TRUE(surface_save::save_irap_classic(surface_of(g, {1, 2, 3, 4}), dir.path("plain.irap")));
    // Identical bytes with and without the lane show that the lane leaves no trace in the file,
    // not even in the header.
    EXPECT_EQ(slurp(dir.path("lane.irap")), slurp(dir.path("plain.irap")));
    EXPECT_EQ(with_lane.geom, before.geom);
    EXPECT_EQ(with_lane.values, before.values);
    EXPECT_EQ(with_lane.attr_names(), before.attr_names());
    EXPECT_EQ(with_lane.history, before.history);

    auto back = irap::read_classic(dir.path("lane.irap"));
    ASSERT_TRUE(back) << error_text(back);
    EXPECT_TRUE(back->attributes.empty());
}

TEST(SurfaceSave, ReplacesAnExistingLongerFile) {
    testing::ScratchDir dir;
    // The old content is much longer than the new, so a save that wrote over the start without
    // truncating would leave a tail of x characters.
    const auto path = dir.write("grid.irap", std::string(4096, 'x'));
    const GridGeometry g{0, 0, 1, 1, 2, 1, 0, false};
    ASSERT_TRUE(surface_save::save_irap_classic(surface_of(g, {3, 4}), path));
    EXPECT_EQ(slurp(path), "-996 1 1 1\n0 1 0 0\n2 0 0 0\n0  0  0  0  0  0  0\n3 4\n");
}

// The formats hold positive increments; a lattice with a negative one is
// written as the positive lattice placing the same nodes, so every node
// reads back at its place with its value, whichever writer wrote it.
TEST(SurfaceSave, NegativeIncrementsReadBackAtTheSameNodes) {
    using Save = Result<void> (*)(const Surface&, const std::filesystem::path&, std::vector<std::string>*);
    using Load = Result<Surface> (*)(const std::filesystem::path&, std::vector<std::string>*);
    // All writers and loaders share one signature, so a single loop can drive them. The rotates
    // flag marks the formats that are tried with a rotated lattice.
    const struct {
        const char* name;
        Save save;
        Load load;
        bool rotates;
    } writers[] = {
        {"IRAP classic", &surface_save::save_irap_classic, &surface_load::load_irap_classic, true},
        {"IRAP binary", &surface_save::save_irap_binary, &surface_load::load_irap_binary, true},
        {"ZMAP+", &surface_save::save_zmap, &surface_load::load_zmap, false},
    };
    // Covers a negative increment on either axis, on both together with a flip, and on a rotated
    // lattice. The last has a single node, where the sign of the increment makes no difference to
    // any position.
    const GridGeometry geoms[] = {
        {100, 200, -10, 20, 3, 4, 0, false}, {100, 200, 10, -20, 3, 4, 0, false},
        {100, 200, -10, -20, 3, 4, 0, true}, {100, 200, -10, 20, 3, 4, 30, true},
        {100, 200, 10, -20, 1, 1, 0, false},
    };
    for (const auto& w : writers) {
        for (const GridGeometry& g : geoms) {
            // ZMAP+ is not given the rotated lattice.
            if (g.rotation_deg != 0 && !w.rotates) continue;
            std::vector<double> by_rows;
            // Every node gets a different value, so swapped or mirrored nodes cannot pass as
            // correct.
            for (std::size_t k = 0; k < g.ncol * g.nrow; ++k) by_rows.push_back(static_cast<double>(k) + 0.5);
            const Surface surface = surface_of(g, by_rows);
            testing::ScratchDir dir;
            const auto path = dir.path("grid");
            auto saved = w.save(surface, path, nullptr);
            ASSERT_TRUE(saved) << w.name << ": " << error_text(saved);
            auto back = w.load(path, nullptr);
            ASSERT_TRUE(back) << w.name << ": " << error_text(back);
            EXPECT_GT(back->geom.xinc, 0) << w.name;
            EXPECT_GT(back->geom.yinc, 0) << w.name;
            for (std::size_t i = 0; i < g.ncol; ++i)
                for (std::size_t j = 0; j < g.nrow; ++j) {
                    // Nodes are matched by world position and not by index. With xinc -10 the
                    // columns lie at x = 100, 90 and 80, and once the increment is positive a node
                    // may have a different index from the one it was saved under.
                    const auto [x, y] = g.node_xy(i, j);
                    const auto at = back->geom.xy_to_ij(x, y);
                    ASSERT_TRUE(at) << w.name;
                    const double fi = std::round(at->first), fj = std::round(at->second);
                    // The position must fall on a node of the loaded lattice. This is asserted
                    // before the rounded indices are used, since rounding alone would hide a
                    // shifted lattice.
                    ASSERT_NEAR(at->first, fi, 1e-6) << w.name << " node " << i << "," << j;
                    ASSERT_NEAR(at->second, fj, 1e-6) << w.name << " node " << i << "," << j;
                    EXPECT_EQ(back->values(static_cast<std::size_t>(fi), static_cast<std::size_t>(fj)),
                              surface.values(i, j))
                        << w.name << " rotation " << g.rotation_deg << " node " << i << "," << j;
                }
        }
    }
}

TEST(SurfaceSave, RefusedSaves) {
    struct Case {
        const char* name;
        Surface surface;
        bool missing_folder;
        ErrorKind kind;
        std::string message;  // empty: the operating system's text
    };
    const GridGeometry g{0, 0, 1, 1, 3, 2, 0, false};
    // Built field by field: a surface whose values disagree with its lattice
    // cannot come out of the validating constructors.
    Surface wrong_shape{g, Grid2(2, 2, 1.0), std::nullopt, {}, History::make("surface.new")};
    // Has six values, as many as the 3 x 2 lattice, so comparing counts would not catch it; both
    // dimensions have to be compared.
    Surface transposed{g, Grid2(2, 3, 1.0), std::nullopt, {}, History::make("surface.new")};
    // The wrong shapes, the zero increment and the NaN rotation are refused for what the surface
    // holds, the absent folder for where it should go. The kind of error tells these apart.
    const Case cases[] = {
        {"values smaller than the lattice", wrong_shape, false, ErrorKind::GeometryMismatch,
         "save_irap_classic: values shape [2, 2] != grid (ncol=3, nrow=2)"},
        {"values transposed", transposed, false, ErrorKind::GeometryMismatch,
         "save_irap_classic: values shape [2, 3] != grid (ncol=3, nrow=2)"},
        {"folder does not exist", surface_of(g, {1, 2, 3, 4, 5, 6}), true, ErrorKind::Io, ""},
        // A lattice no reader would take back places no node anywhere.
        {"a zero increment", surface_of({0, 0, 0, 1, 3, 2, 0, false}, {1, 2, 3, 4, 5, 6}), false,
         ErrorKind::Unsupported,
         "save_irap_classic: xinc is 0: the nodes need a nonzero spacing; a grid file holds no such lattice"},
        {"a NaN rotation", surface_of({0, 0, 1, 1, 3, 2, kNaN, false}, {1, 2, 3, 4, 5, 6}), false,
         ErrorKind::Unsupported,
         "save_irap_classic: rotation_deg NaN is not a finite number; a grid file holds no such lattice"},
    };
    for (const Case& c : cases) {
        testing::ScratchDir dir;
        const std::string earlier = "earlier content\n";
        // Either points into a folder that was never created, or puts a file there first, so the
        // test can see whether the refusal left it alone.
        const auto path = c.missing_folder ? dir.path("absent/grid.irap") : dir.write("grid.irap", earlier);
        auto r = surface_save::save_irap_classic(c.surface, path);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().display();
        // The system's own wording differs between platforms, so for that case the error kind is
        // the only check.
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message(), c.message) << c.name;
        }
        // A failed save must not create the file, nor the folder above it, since the path could
        // not exist without one.
        if (c.missing_folder) {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        } else {
            EXPECT_EQ(slurp(path), earlier) << c.name << ": a refused save must not touch the file";
        }
    }
}

}  // namespace
}  // namespace vz
