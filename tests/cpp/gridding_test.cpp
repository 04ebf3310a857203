/*
 * Exercises the gridding kernels from sample list to finished grid: samples and a lattice go in, a
 * method code picks nearest, inverse distance or minimum curvature, and an array of node values or
 * an error comes back. The lower layers are tested directly as well: node positions, snapping to
 * nodes, and the band LU factorisation and its solve. The last part goes through the core wrapper,
 * which runs the same kernels on a GridGeometry and reports left-out or doubtful samples as
 * warnings. Many expectations are exact or bit for bit, so a change in the order of floating-point
 * operations can fail them even when the result is as accurate as before.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/grid_geometry.hpp"
#include "core/gridding.hpp"
#include "core/gridding_method.hpp"
#include "foundation/error.hpp"
#include "gridding/mincurv/band_lu.hpp"
#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"
#include "gridding/mincurv/operator.hpp"
#include "parallel/team.hpp"
#include "thread_count_util.hpp"

namespace vz::gridding {
namespace {

// NaN compares unequal to everything, itself included, so tests that expect it ask std::isnan or
// compare bit patterns instead of using EXPECT_EQ on the doubles.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a Lattice from its fields in order: origin, node spacings, node counts, then rotation in
// degrees and the row flip. A rotation of 90 turns the column direction from +x to +y, and yflip
// makes rows run the opposite way from the origin.
Lattice lattice(double xori, double yori, double xinc, double yinc, std::uint64_t ncol, std::uint64_t nrow,
                double rotation_deg = 0.0, bool yflip = false) {
    return {xori, yori, xinc, yinc, ncol, nrow, rotation_deg, yflip};
}

/// A unit lattice at the origin: node (i, j) lies at (i, j).
Lattice unit(std::uint64_t ncol, std::uint64_t nrow) { return lattice(0, 0, 1, 1, ncol, nrow); }

std::vector<Sample> with_positions_of(const Lattice& g, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> nodes,
                                      auto&& z_of) {
    std::vector<Sample> out;
    for (auto [i, j] : nodes) {
        auto [x, y] = node_xy(g, i, j);
        out.push_back({x, y, z_of(x, y)});
    }
    return out;
}

// ---------------------------------------------------------------- dispatch

TEST(Grid, EmptySampleListFailsForEveryMethod) {
    // 7 lies beyond the three codes the other tests name. It is here because the empty list must
    // be refused for an unlisted code too, with the same message as for the others.
    for (std::uint8_t method : {0, 1, 2, 7}) {
        auto r = grid({}, unit(3, 3), method);
        ASSERT_FALSE(r.has_value()) << int(method);
        EXPECT_EQ(r.error().kind(), ToolsErrorKind::EmptyInput);
        // display() puts the kind's text, "empty input: ", in front of what message() returns; the
        // next test compares message() and so leaves that prefix out.
        EXPECT_EQ(r.error().display(), "empty input: grid: no points to grid");
    }
}

// Without one sample whose x, y and z are all finite no kernel has anything
// to grid; the failure says which the samples lacked, with the counts. A
// sample counts once, its position first.
TEST(Grid, NoUsableSampleFailsSayingWhy) {
    // The wording depends on the counts: one reason shared by all, a mix of two reasons, or a
    // single sample with its own singular sentence. In "both, a position first" the sample {NaN,
    // 0, NaN} has both faults but is counted under position alone, giving 1 and 1 for the 2
    // samples.
    const struct {
        const char* what;
        std::vector<Sample> samples;
        const char* message;
    } cases[] = {
        {"every value NaN", {{0, 0, kNaN}, {1, 1, kNaN}, {2, 0, kNaN}},
         "grid: none of the 3 samples can be gridded: all have a non-finite value"},
        {"infinite values", {{0, 0, kInf}, {1, 1, -kInf}}, "grid: none of the 2 samples can be gridded: all have a "
                                                           "non-finite value"},
        {"every position", {{kNaN, 0, 1}, {0, kInf, 2}, {-kInf, kNaN, 3}},
         "grid: none of the 3 samples can be gridded: all have a non-finite x or y"},
        {"both, a position first", {{kNaN, 0, kNaN}, {1, 1, kNaN}},
         "grid: none of the 2 samples can be gridded: 1 has a non-finite x or y, 1 a non-finite value"},
        {"both", {{1, kNaN, 1}, {kNaN, 0, 2}, {0, 0, kNaN}, {1, 2, kNaN}, {kInf, 0, 4}, {3, 3, kInf}},
         "grid: none of the 6 samples can be gridded: 3 have a non-finite x or y, 3 a non-finite value"},
        {"a lone value", {{0, 0, kNaN}}, "grid: the one sample cannot be gridded: its value is not finite"},
        {"a lone position", {{kNaN, 0, 5}}, "grid: the one sample cannot be gridded: its x or y is not finite"},
    };
    for (const auto& c : cases) {
        for (std::uint8_t method : {kMethodNearest, kMethodInverseDistance, kMethodMinimumCurvature}) {
            auto r = grid(c.samples, unit(3, 3), method);
            ASSERT_FALSE(r.has_value()) << c.what << ", method " << int(method);
            EXPECT_EQ(r.error().kind(), ToolsErrorKind::EmptyInput) << c.what;
            EXPECT_EQ(r.error().message(), c.message) << c.what << ", method " << int(method);
        }
    }
    // One usable sample among them is enough for every kernel.
    for (std::uint8_t method : {kMethodNearest, kMethodInverseDistance, kMethodMinimumCurvature}) {
        // The usable sample sits exactly on node (2, 2), so each kernel must return its 4 there
        // without rounding. Only that node is checked, because nearest still places the sample at
        // (0, 0) and hands its NaN to the nodes around it.
        auto r = grid(std::vector<Sample>{{kNaN, 0, 1}, {0, 0, kNaN}, {2, 2, 4}}, unit(3, 3), method);
        ASSERT_TRUE(r.has_value()) << int(method);
        EXPECT_EQ((*r)(2, 2), 4.0) << int(method);
    }
}

// The two sizes fail in different ways. 2^32 x 2^32 is 2^64 nodes, which wraps to 0 in a 64-bit
// product and would look like an empty lattice if the product were not checked. 2^20 x 2^18 is
// 2^38 nodes, a count that fits but needs 2^41 bytes of doubles. Both must come back as an error
// result.
TEST(Grid, RefusesLatticesTooLargeToHold) {
    const std::vector<Sample> s = {{0, 0, 1}};
    const struct {
        Lattice g;
        const char* text;
    } cases[] = {
        {unit(std::uint64_t{1} << 32, std::uint64_t{1} << 32),
         "invalid argument: grid: lattice (ncol=4294967296, nrow=4294967296) is too large"},
        {unit(std::uint64_t{1} << 20, std::uint64_t{1} << 18),
         "invalid argument: grid: lattice (ncol=1048576, nrow=262144) is too large"},
    };
    for (const auto& c : cases) {
        for (std::uint8_t method : {0, 1, 2}) {
            auto r = grid(s, c.g, method);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), ToolsErrorKind::InvalidArgument);
            EXPECT_EQ(r.error().display(), c.text);
        }
    }
    // The empty-input check comes first.
    EXPECT_EQ(grid({}, unit(std::uint64_t{1} << 32, std::uint64_t{1} << 32), 0).error().kind(),
              ToolsErrorKind::EmptyInput);
}

TEST(Grid, DispatchesOnMethodCode) {
    // Three samples on a 5 x 1 lattice: the kernels disagree at node 1.
    const std::vector<Sample> s = {{0, 0, 0}, {4, 0, 8}, {2.6, 0, 1}};
    // At node 1 the squared distances are 1, 9 and 2.56. Nearest takes 0 from the first sample,
    // while inverse distance gives (0 + 8/9 + 1/2.56) / (1 + 1/9 + 1/2.56), about 0.85, so swapped
    // codes would show.
    const Lattice g = unit(5, 1);
    // Code 200 expects the minimum-curvature grid: a code that is neither 0 nor 1 falls through to
    // that kernel and is not refused.
    const struct {
        std::uint8_t method;
        Array2 expected;
    } cases[] = {
        {0, nearest(s, g)},
        {1, inverse_distance(s, g)},
        {2, min_curvature(s, g).value()},
        {200, min_curvature(s, g).value()},
    };
    for (const auto& c : cases) {
        auto r = grid(s, g, c.method);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->values, c.expected.values) << int(c.method);
    }
    // Keeps the table meaningful: if these two kernels agreed on this input, the comparisons above
    // could not tell codes 0 and 1 apart.
    EXPECT_NE(nearest(s, g).values, inverse_distance(s, g).values);
}

// A lattice without nodes is a valid request, not an error. The array must keep both counts, so 0
// x 4 and 4 x 0 stay distinguishable although neither holds a value.
TEST(Grid, EmptyLatticeGivesEmptyArray) {
    const std::vector<Sample> s = {{0, 0, 1}, {1, 1, 2}};
    for (auto g : {unit(0, 4), unit(4, 0)}) {
        for (const Array2& a : {nearest(s, g), inverse_distance(s, g), min_curvature(s, g).value()}) {
            EXPECT_EQ(a.ncol, g.ncol);
            EXPECT_EQ(a.nrow, g.nrow);
            EXPECT_TRUE(a.values.empty());
        }
    }
}

// ---------------------------------------------------------------- nearest

TEST(Nearest, OneSampleFillsEveryNode) {
    // The lattice spans 0 to 6 in both directions and the sample lies far outside it, so this also
    // shows that nearest has no distance limit.
    const std::vector<Sample> s = {{1000, -500, 7.5}};
    const Array2 a = nearest(s, lattice(0, 0, 2, 3, 4, 3));
    ASSERT_EQ(a.values.size(), 12u);
    for (double v : a.values) EXPECT_EQ(v, 7.5);
}

// Pins the tie rule, which must not depend on how the search visits samples. In the first two
// cases both samples are at distance 1 and swapping their order swaps the answer; in the last, the
// later sample is at 0.5 and wins on distance, so order decides only between equals.
TEST(Nearest, TiesGoToTheFirstSampleInInputOrder) {
    // Node (1, 0) of a unit lattice lies at (1, 0); samples at equal distance.
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        double expected;
    };
    const Case cases[] = {
        {"left before right", {{0, 0, 10}, {2, 0, 20}}, 10},
        {"right before left", {{2, 0, 20}, {0, 0, 10}}, 20},
        {"four around the node", {{1, 1, 4}, {1, -1, 3}, {0, 0, 2}, {2, 0, 1}}, 4},
        {"coincident on the node", {{5, 5, 9}, {1, 0, 30}, {1, 0, 40}}, 30},
        {"nearer one later wins", {{0, 0, 10}, {2, 0, 20}, {1.5, 0, 99}}, 99},
    };
    for (const Case& c : cases) {
        const Array2 a = nearest(c.samples, unit(3, 1));
        EXPECT_EQ(a(1, 0), c.expected) << c.what;
    }
}

TEST(Nearest, FarSampleStillRulesItsSide) {
    const std::vector<Sample> s = {{0, 0, 1}, {1e6, 0, 2}};
    const Array2 a = nearest(s, lattice(0, 0, 1e5, 1, 11, 1));
    // Nodes lie 1e5 apart, so node 5 at 500000 is exactly halfway between the samples. The tie
    // goes to the first one, which is why the test is i <= 5 and not i < 5.
    for (std::uint64_t i = 0; i < 11; ++i) EXPECT_EQ(a(i, 0), i <= 5 ? 1.0 : 2.0) << i;
}

TEST(Nearest, NonFiniteSamplesAndNodesAreHandled) {
    // A non-finite position removes a sample from the search, but a non-finite value does not: the
    // third sample still competes at (3, 0). Node 1 is at distance 1 from the origin sample and 2
    // from the NaN one, so it takes 1; node 2 is the other way round and takes NaN.
    const std::vector<Sample> s = {{kNaN, 0, 100}, {0, kInf, 200}, {3, 0, kNaN}, {0, 0, 1}};
    const Array2 a = nearest(s, unit(4, 1));
    EXPECT_EQ(a(0, 0), 1.0);
    EXPECT_EQ(a(1, 0), 1.0);
    EXPECT_TRUE(std::isnan(a(2, 0)));  // the chosen sample's z is NaN
    EXPECT_TRUE(std::isnan(a(3, 0)));
    // Called directly, the kernel answers with NaN at every node when no sample can be placed. The
    // grid call refuses such input before it gets that far.
    const Array2 none = nearest(std::vector<Sample>{{kNaN, kNaN, 1}}, unit(2, 2));
    for (double v : none.values) EXPECT_TRUE(std::isnan(v));
    // A NaN origin leaves no node with a usable position, so no nearest sample exists and each
    // node is NaN.
    const Array2 bad_lattice = nearest(s, lattice(kNaN, 0, 1, 1, 2, 2));
    for (double v : bad_lattice.values) EXPECT_TRUE(std::isnan(v));
}

TEST(Nearest, NodePositionsFollowRotationAndFlip) {
    // One sample at each expected node position, z = its index.
    struct Case {
        Lattice g;
        std::vector<std::pair<double, double>> expected;  // nodes (i, j) in [i * nrow + j] order
    };
    // The first index steps by 5 and the second by 2 from (10, 20). At 90 degrees a column step
    // becomes (0, 5) and a row step (-2, 0), hence (10, 25) and (8, 20); with yflip the row step
    // is reversed to (+2, 0), giving (12, 20).
    const Case cases[] = {
        {lattice(10, 20, 5, 2, 2, 2), {{10, 20}, {10, 22}, {15, 20}, {15, 22}}},
        {lattice(10, 20, 5, 2, 2, 2, 0, true), {{10, 20}, {10, 18}, {15, 20}, {15, 18}}},
        {lattice(10, 20, 5, 2, 2, 2, 90), {{10, 20}, {8, 20}, {10, 25}, {8, 25}}},
        {lattice(10, 20, 5, 2, 2, 2, 90, true), {{10, 20}, {12, 20}, {10, 25}, {12, 25}}},
    };
    for (const Case& c : cases) {
        std::vector<Sample> s;
        for (std::size_t k = 0; k < c.expected.size(); ++k)
            s.push_back({c.expected[k].first, c.expected[k].second, double(k)});
        // Nearest serves as a position probe: each node returns the index of the sample closest to
        // it, so a misplaced node shows as a wrong index. Tiny rounding in the rotated positions
        // does no harm, as the samples are at least 2 apart.
        const Array2 a = nearest(s, c.g);
        for (std::size_t k = 0; k < c.expected.size(); ++k) EXPECT_EQ(a.values[k], double(k));
    }
}

// ---------------------------------------------------------------- inverse distance

TEST(InverseDistance, WeightsByInverseSquareDistance) {
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        Lattice g;
        std::uint64_t i;
        double expected;
    };
    // In the quarter-way case node 1 has squared distances 1 and 9, so weights 1 and 1/9 give
    // (10/9) / (10/9) = 1; the weights in the label are these scaled by 16, which cancels. In the
    // last case the node is at 0.5, so the near samples weigh 1 / 0.25 = 4 each and the one at
    // 1000 adds 1 / 999.5^2, which a search radius would drop.
    const Case cases[] = {
        {"midpoint", {{0, 0, 0}, {2, 0, 10}}, unit(3, 1), 1, 5.0},
        {"quarter way: weights 16 and 16/9", {{0, 0, 0}, {4, 0, 10}}, unit(5, 1), 1, 1.0},
        {"far sample takes part", {{0, 0, 0}, {1, 0, 0}, {1e3, 0, 1e6 + 1e6}}, lattice(0.5, 0, 1, 1, 1, 1), 0,
         (2e6 / (999.5 * 999.5)) / (4.0 + 4.0 + 1 / (999.5 * 999.5))},
    };
    for (const Case& c : cases) EXPECT_NEAR(inverse_distance(c.samples, c.g)(c.i, 0), c.expected, 1e-12) << c.what;
}

TEST(InverseDistance, ExactHitDecidesTheNode) {
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        double expected;
    };
    // Node (1, 0) of a unit lattice at (1, 0).
    const Case cases[] = {
        {"hit beside a very close sample", {{1 + 1e-9, 0, 500}, {1, 0, 3.25}}, 3.25},
        {"first of coincident samples", {{0, 0, 8}, {1, 0, 1.5}, {1, 0, 2.5}}, 1.5},
        {"hit after a far sample", {{1e9, 1e9, -4}, {1, 0, 0.125}}, 0.125},
    };
    for (const Case& c : cases) EXPECT_EQ(inverse_distance(c.samples, unit(3, 1))(1, 0), c.expected) << c.what;
}

TEST(InverseDistance, OneSampleGivesItsValueToRounding) {
    const std::vector<Sample> s = {{3.3, -7.1, 42.7}};
    const Array2 a = inverse_distance(s, lattice(0, 0, 1.7, 2.9, 5, 4, 33));
    // With one sample the result is (w * z) / w, which can round away from z in the last bits, so
    // a tolerance is needed where nearest is compared exactly.
    for (double v : a.values) EXPECT_NEAR(v, 42.7, 1e-13);
}

TEST(InverseDistance, BlockedLanesMatchThePlainWalk) {
    // 7 x 5 = 35 nodes, not a multiple of the lane count, with hits on some
    // nodes and duplicates: compare each node with a direct evaluation.
    const Lattice g = lattice(100, 200, 10, 5, 7, 5, 20, true);
    std::vector<Sample> s;
    for (int k = 0; k < 40; ++k) s.push_back({100 + 1.7 * k, 180 + 0.9 * ((k * 7) % 13), std::sin(k * 1.3) * 10});
    // These samples go to the end of the list, so a kernel that works on several nodes at once has
    // already summed weights for them when the hit arrives and must discard those sums for the
    // node that is hit, not for its neighbours.
    for (auto [i, j] : {std::pair<std::uint64_t, std::uint64_t>{3, 2}, {6, 4}, {0, 0}}) {
        auto [x, y] = node_xy(g, i, j);
        s.push_back({x, y, 1000.0 + double(i)});
    }
    const Array2 a = inverse_distance(s, g);
    for (std::uint64_t i = 0; i < g.ncol; ++i)
        for (std::uint64_t j = 0; j < g.nrow; ++j) {
            auto [x, y] = node_xy(g, i, j);
            // hit starts as NaN to mean "no hit yet". That works because every sample value built
            // above is finite.
            double sum = 0, total = 0, hit = kNaN;
            for (const Sample& p : s) {
                const double d2 = (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y);
                if (d2 == 0) {
                    hit = p[2];
                    // The first sample on the node decides it, and nothing after it can change the
                    // result, which matches the rule for coincident samples.
                    break;
                }
                // The order of operations matters: the comparison below is exact, and (1 / d2) * z
                // may round differently from z / d2. Samples are also summed in input order for
                // the same reason.
                sum += (1 / d2) * p[2];
                total += 1 / d2;
            }
            EXPECT_EQ(a(i, j), std::isnan(hit) ? sum / total : hit) << i << "," << j;
        }
    // Column 3 of node (3, 2) gives 1000 + 3. This shows that the hit path was really taken, and
    // not only that kernel and reference agree.
    EXPECT_EQ(a(3, 2), 1003.0);
}

/// Samples over a rotated, flipped lattice of ncol x nrow nodes: a smooth
/// field at scattered positions, some of them exactly on nodes.
std::vector<Sample> scattered_over(const Lattice& g, std::size_t count) {
    std::vector<Sample> s;
    // The lower bound of 1 keeps fmod from dividing by 0, which would give NaN positions on a
    // lattice of a single column or row.
    const double cols = double(std::max<std::uint64_t>(g.ncol - 1, 1));
    const double rows = double(std::max<std::uint64_t>(g.nrow - 1, 1));
    for (std::size_t k = 0; k < count; ++k) {
        // Multiplying k by an irrational-like fraction and wrapping it spreads the samples over
        // the lattice without a random generator, so each run sees the same ones. The results are
        // fractional node indices in [0, cols) and [0, rows).
        const double fi = std::fmod(0.618034 * double(k) * double(g.ncol), cols);
        const double fj = std::fmod(0.414214 * double(k) * double(g.nrow) + 0.5, rows);
        const bool on_node = k % 5 == 0;
        // Every fifth sample is rounded to a whole node index, so the exact-hit paths are
        // exercised as well. node_xy_f then turns fractional indices into rotated, flipped
        // positions.
        auto [x, y] = node_xy_f(g, on_node ? std::round(fi) : fi, on_node ? std::round(fj) : fj);
        // The value comes from the unrounded indices even when the position was rounded, so two
        // samples that land on one node can carry different values, and which of them is used
        // depends on their order.
        s.push_back({x, y, 100.0 + 7.0 * std::sin(fi / 9.0) * std::cos(fj / 7.0) + 0.05 * fi});
    }
    return s;
}

TEST(Gridding, ThreadsGiveTheOneThreadGrid) {
    // Large enough for many chunks of work at every thread count; the grids
    // must agree bit for bit (NaN and signed zeros included).
    struct Case {
        const char* what;
        Lattice g;
        std::size_t samples;
        std::uint8_t method;
    };
    // The single-row and single-column lattices guard against dividing the work along one axis
    // only: the row has 5000 columns of one node, the column has 3000 nodes in one piece.
    const Case cases[] = {
        {"inverse distance", lattice(500, -300, 12.5, 9.0, 120, 90, 27.5, true), 60, kMethodInverseDistance},
        {"inverse distance, one row", lattice(0, 0, 1.0, 1.0, 5000, 1), 40, kMethodInverseDistance},
        {"nearest, a sample on every fifth node", lattice(500, -300, 12.5, 9.0, 120, 90, 27.5, true), 3000,
         kMethodNearest},
        {"minimum curvature, direct", lattice(500, -300, 12.5, 9.0, 70, 48, -12.0, true), 300,
         kMethodMinimumCurvature},
        {"minimum curvature, one column", lattice(10, 20, 2.0, 3.0, 1, 3000, 5.0), 200, kMethodMinimumCurvature},
    };
    for (const Case& c : cases) {
        const std::vector<Sample> s = scattered_over(c.g, c.samples);
        std::vector<std::uint64_t> one;
        {
            // The inner block ends this setting before the loop below sets other counts, so two of
            // them never overlap.
            const vz::testing::ScopedThreadCount env(1);
            auto r = grid(s, c.g, c.method);
            ASSERT_TRUE(r.has_value()) << c.what;
            // Finite values are required first, because two grids full of NaN could agree bit for
            // bit and prove nothing.
            ASSERT_TRUE(std::all_of(r->values.begin(), r->values.end(), [](double v) { return std::isfinite(v); }))
                << c.what;
            // Bit patterns are kept instead of doubles: with ==, -0.0 would equal 0.0 and a NaN
            // would never match itself.
            one = vz::testing::bits(r->values);
        }
        for (const std::size_t threads : vz::testing::kThreadCounts) {
            const vz::testing::ScopedThreadCount env(threads);
            auto r = grid(s, c.g, c.method);
            ASSERT_TRUE(r.has_value()) << c.what;
            EXPECT_EQ(vz::testing::bits(r->values), one) << c.what << " with " << threads << " threads";
        }
    }
}

TEST(InverseDistance, NonFiniteSamplesAreLeftOut) {
    const std::vector<Sample> good = {{0, 0, 0}, {2, 0, 10}, {1, 3, 4}};
    for (Sample bad : {Sample{kNaN, 0, 1}, Sample{0, kNaN, 1}, Sample{1.5, 0.5, kNaN}, Sample{kInf, 0, 1},
                       Sample{1, 1, -kInf}}) {
        std::vector<Sample> s = good;
        // The bad sample goes between good ones whose relative order is unchanged. Skipping it
        // must then leave the same sums in the same order, so the grids are compared for exact
        // equality.
        s.insert(s.begin() + 1, bad);
        const Array2 a = inverse_distance(s, unit(3, 3));
        EXPECT_EQ(a.values, inverse_distance(good, unit(3, 3)).values);
        for (double v : a.values) EXPECT_TRUE(std::isfinite(v));
    }
    // With no sample left the total weight is 0, and the kernel called directly answers NaN at
    // each node.
    const Array2 none = inverse_distance(std::vector<Sample>{{kNaN, 0, 1}}, unit(2, 2));
    for (double v : none.values) EXPECT_TRUE(std::isnan(v));
}

// ---------------------------------------------------------------- snapping

TEST(Snap, NearestNodeWithHalvesAwayFromZero) {
    using Node = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    const Lattice g = unit(4, 3);
    struct Case {
        double x, y;
        Node expected;
    };
    // Rounding away from zero sends 0.5 to node 1, where rounding to even would give 0. It sends
    // -0.5 to -1, 3.5 to 4 and y = 2.5 to 3, all outside this 4 x 3 lattice, so those give no
    // node, while -0.4 still rounds to 0 and is inside.
    const Case cases[] = {
        {0.5, 0, Node({1, 0})},   {-0.5, 0, std::nullopt}, {3.5, 0, std::nullopt}, {3.49, 2.49, Node({3, 2})},
        {-0.4, -0.4, Node({0, 0})}, {1.5, 1.5, Node({2, 2})}, {0, 2.5, std::nullopt}, {kNaN, 0, std::nullopt},
        {0, kInf, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(snap_to_node(g, c.x, c.y), c.expected) << c.x << "," << c.y;
    // A zero spacing or a NaN rotation makes the position-to-index step meaningless, so the answer
    // must be "no node" and not an index computed from a non-finite number.
    EXPECT_EQ(snap_to_node(lattice(0, 0, 0, 1, 4, 3), 1, 1), std::nullopt);
    EXPECT_EQ(snap_to_node(lattice(0, 0, 1, 1, 4, 3, kNaN), 1, 1), std::nullopt);
    // yflip: rows run towards -y.
    EXPECT_EQ(snap_to_node(lattice(0, 0, 1, 1, 4, 3, 0, true), 1, -2), Node({1, 2}));
}

// ---------------------------------------------------------------- band LU

TEST(BandLu, SolvesABandSystemAndSumsDuplicates) {
    // Tridiagonal 4 x 4 with 4 on the diagonal (given as 3 + 1) and -1 beside.
    std::vector<SparseEntry> e;
    // The diagonal is given twice per row, as 3 and 1, so the solution is right only if assembly
    // adds entries for the same place instead of letting the last one win.
    for (std::uint32_t k = 0; k < 4; ++k) {
        e.push_back({k, k, 3.0});
        e.push_back({k, k, 1.0});
        if (k > 0) e.push_back({k, k - 1, -1.0});
        if (k < 3) e.push_back({k, k + 1, -1.0});
    }
    // The arguments after the entries are the matrix size, the half bandwidth (one element either
    // side of the diagonal) and the diagonal shift, here none.
    auto m = BandLu::assemble_and_factor(e, 4, 1, 0.0);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->factored());
    const std::vector<double> x = {1, -2, 3, 0.5};
    // out starts as NaN so that an element the solve fails to write cannot pass the comparison.
    // The right-hand side is the matrix times x, worked out row by row below: the first is 4 * 1 -
    // (-2) = 6.
    std::vector<double> rhs(4), out(4, kNaN);
    for (int r = 0; r < 4; ++r)
        rhs[r] = 4 * x[r] - (r > 0 ? x[r - 1] : 0) - (r < 3 ? x[r + 1] : 0);
    m->solve(rhs, out);
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(out[r], x[r], 1e-14);
}

TEST(BandLu, RefusesSingularMatrices) {
    const struct {
        const char* what;
        std::vector<SparseEntry> entries;
        double shift;
        bool ok;
    } cases[] = {
        {"zero pivot", {{0, 0, 0.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}}, 0.0, false},
        {"rank one", {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}}, 0.0, false},
        {"rank one, shifted", {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}}, 1e-3, true},
        // Positive definite, its last pivot 1e-12 of the diagonal: far above
        // the rounding of its terms.
        {"ill-conditioned", {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0 + 1e-12}}, 0.0, true},
        {"rank one to rounding", {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0 + 1e-16}}, 0.0, false},
        {"NaN pivot", {{0, 0, kNaN}, {1, 1, 1.0}}, 0.0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(BandLu::assemble_and_factor(c.entries, 2, 1, c.shift).has_value(), c.ok) << c.what;
}

/// The elimination pivot by pivot and the two substitutions, written out
/// plainly on band storage (element (r, c) at r (2h + 1) + c - r + h): the
/// reference every band factorisation must match bit for bit. Absent when a
/// pivot or multiplier fails.
std::optional<std::vector<double>> reference_band_solve(std::span<const SparseEntry> entries, std::size_t n,
                                                        std::size_t h, std::span<const double> rhs) {
    // Each row holds 2h + 1 slots, with the diagonal in slot h. Rows near the first and last carry
    // slots for columns that do not exist; they stay 0 and are not read.
    std::vector<double> band(n * (2 * h + 1), 0.0);
    // Valid only for |r - c| <= h. h is added before r is subtracted, so the unsigned sum never
    // drops below zero. For h = 2, element (3, 1) is at 15 + 1 + 2 - 3 = 15, the first slot of row
    // 3.
    auto a = [&](std::size_t r, std::size_t c) -> double& { return band[r * (2 * h + 1) + c + h - r]; };
    for (const SparseEntry& e : entries) a(e.row, e.col) += e.value;
    double maxdiag = 0.0;
    for (std::size_t k = 0; k < n; ++k) maxdiag = std::max(maxdiag, std::fabs(a(k, k)));
    // The smallest pivot accepted grows with the diagonal and with the h + 1 rows a pivot touches,
    // so scaling the whole matrix does not change the verdict. A NaN on the diagonal is passed
    // over by std::max and is caught by the isfinite test on the pivot instead.
    const double tol = double(h + 1) * std::numeric_limits<double>::epsilon() * maxdiag;
    for (std::size_t i = 0; i < n; ++i) {
        const double p = a(i, i);
        // The comparison is <= so that an all-zero matrix, whose tolerance is 0, is refused too.
        if (!std::isfinite(std::fabs(p)) || std::fabs(p) <= tol) return std::nullopt;
        // Without row exchanges, elimination fills nothing outside the band, so rows and columns
        // beyond i + h need no update.
        const std::size_t last = std::min(n - 1, i + h);
        for (std::size_t j = i + 1; j <= last; ++j) {
            const double m = a(j, i) / p;
            if (!std::isfinite(m)) return std::nullopt;
            // The multiplier takes the place of the element it eliminates. Afterwards the part
            // below the diagonal is L, whose unit diagonal is not stored, and the diagonal and
            // above are U; both substitutions rely on this.
            a(j, i) = m;
            // This saves work but also fixes bits: without it, -0.0 minus a product of -0.0 would
            // turn into +0.0, and the results are compared bit for bit.
            if (m == 0.0) continue;
            for (std::size_t k = i + 1; k <= last; ++k) a(j, k) -= a(i, k) * m;
        }
    }
    std::vector<double> x(rhs.begin(), rhs.end());
    // Forward substitution with L. The products are summed first and subtracted once, because
    // taking them from x[i] one at a time would round differently. There is no division, as L has
    // ones on its diagonal.
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t j = i > h ? i - h : 0; j < i; ++j) sum += a(i, j) * x[j];
        x[i] -= sum;
    }
    // The decrement in the condition lets an unsigned index run from n - 1 down to 0 without
    // wrapping. Going backwards is needed because row i uses the solution of the rows after it.
    for (std::size_t i = n; i-- > 0;) {
        double sum = 0.0;
        for (std::size_t k = i + 1; k <= std::min(n - 1, i + h); ++k) sum += a(i, k) * x[k];
        x[i] = (x[i] - sum) / a(i, i);
    }
    return x;
}

TEST(BandLu, MatchesThePivotByPivotEliminationBitForBit) {
    // Band matrices with ragged profiles (rows whose band starts late, so
    // their first multipliers are 0), scattered zeros, duplicate entries and
    // a diagonal that may or may not dominate; an empty row deep inside makes
    // a matrix singular late in the elimination.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t n, h;
        double diagonal;  // added to the diagonal
        std::size_t empty_row;
    };
    // Columns are size, half bandwidth, the amount added to the diagonal, and the row left empty.
    // A half bandwidth of 0 is a plain diagonal matrix, so both substitutions have nothing to sum.
    // Empty rows sit early (100), late (2100) and last (4 of 5), so the failure is met at
    // different stages of the factorisation.
    const Case cases[] = {{1, 0, 1.0, kNone},     {5, 0, 1.0, kNone},      {3, 2, 4.0, kNone},
                          {7, 3, 0.5, kNone},     {40, 5, 3.0, kNone},     {200, 17, 2.0, kNone},
                          {300, 40, 9.0, kNone},  {3000, 60, 30.0, kNone}, {2500, 9, 0.0, kNone},
                          {800, 23, 1e-3, kNone}, {3000, 60, 30.0, 2100},  {5, 0, 1.0, 4},
                          // Long narrow bands (below the tile's pivots too),
                          // an early failure, and bands wide enough for
                          // several threads.
                          {40000, 12, 3.0, kNone}, {200000, 5, 1.0, kNone},  {3000, 60, 30.0, 100},
                          {200000, 0, 1.0, kNone}, {2500, 190, 60.0, kNone}, {2500, 190, 60.0, 1800},
                          {1200, 260, 0.0, kNone}};
    // One generator with a fixed start runs through all cases, so the matrices repeat on every
    // run. Adding, removing or reordering a case changes the numbers of those after it.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits of the state divided by 2^53 give a double in [0, 1) that is exact,
        // since a double's significand holds 53 bits.
        return double(state >> 11) / double(1ull << 53);
    };
    int factored = 0, refused = 0;
    for (const Case& c : cases) {
        std::vector<SparseEntry> e;
        for (std::size_t r = 0; r < c.n; ++r) {
            // An empty row stays zero throughout: its multipliers are 0, so nothing is subtracted
            // from it, and its own pivot is then 0 and the matrix is refused.
            if (r == c.empty_row) continue;
            // skip is at most h / 2, so a late start never passes the diagonal. For h = 5 and row
            // 10 it is 70 % 3 = 1, so the band starts at column 10 - 5 + 1 = 6 instead of 5.
            const std::size_t skip = c.h == 0 ? 0 : (r * 7) % (c.h / 2 + 1);  // late start of row r's band
            const std::size_t first = r >= c.h ? r - c.h + skip : 0;
            for (std::size_t col = first; col <= std::min(c.n - 1, r + c.h); ++col) {
                const double u = next();
                // About a fifth of the off-diagonal entries are left out as scattered zeros. The
                // diagonal is kept whatever the draw, so that its size is set by the case.
                if (col != r && u < 0.2) continue;
                // Diagonal values lie in [diagonal, diagonal + 4) and the others in [-0.8, 0.8).
                // Wide bands with a small diagonal are therefore not diagonally dominant.
                const double v = col == r ? c.diagonal + 4.0 * u : (u - 0.6) * 2.0;
                e.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(col), v});
                // About one entry in ten gets a second one for the same place, which assembly has
                // to add to the first.
                if (u > 0.9) e.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(col), 0.25});
            }
        }
        std::vector<double> rhs(c.n);
        for (double& v : rhs) v = next() * 100.0 - 50.0;
        // The reference runs once per case, and its verdict counts as much as its solution: every
        // thread count must refuse exactly the matrices it refuses.
        const auto expected = reference_band_solve(e, c.n, c.h, rhs);
        (expected ? factored : refused)++;
        for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
            const vz::testing::ScopedThreadCount env(threads);
            auto m = BandLu::assemble_and_factor(e, c.n, c.h, 0.0);
            ASSERT_EQ(m.has_value(), expected.has_value()) << c.n << "/" << c.h << " with " << threads;
            if (!m) continue;
            std::vector<double> out(c.n, kNaN);
            m->solve(rhs, out);
            EXPECT_EQ(vz::testing::bits(out), vz::testing::bits(*expected)) << c.n << "/" << c.h << " with " << threads;
        }
    }
    // The table holds both outcomes.
    EXPECT_GT(factored, 4);
    EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------- core wrapper

TEST(CoreGrid, WrapsToolkitResultsAndErrors) {
    const GridGeometry g{0, 0, 1, 1, 3, 2, 0, false};
    const std::vector<std::array<double, 3>> s = {{0, 0, 1}, {2, 1, 3}};
    const struct {
        GriddingMethod m;
        const char* name;
    } cases[] = {{GriddingMethod::Nearest, "Nearest"},
                 {GriddingMethod::InverseDistance, "InverseDistance"},
                 {GriddingMethod::MinimumCurvature, "MinimumCurvature"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(gridding_method_name(c.m), c.name);
        auto r = grid(s, g, c.m);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->ncol(), 3u);
        EXPECT_EQ(r->nrow(), 2u);
        auto direct = grid(s, g.lattice(), static_cast<std::uint8_t>(c.m));
        // Reading through std::as_const picks the const accessor, so looking at the values does
        // not count as writing to the grid and cause a copy.
        EXPECT_TRUE(std::ranges::equal(std::as_const(*r).values(), direct->values));
        // The grid reads the kernel's values where they were written and is
        // still a value: written to, it takes its own copy, and a copy made
        // before keeps the values (and their memory) as they were.
        {
            // Follows the values through shared ownership: before is copied first, then r is
            // written to, then r is replaced altogether. before must still equal the kernel's
            // output, which fails if the write reached shared memory or if the memory went away
            // with r.
            const Grid2 before = *r;
            r->data()[0] = 123.0;
            EXPECT_EQ(std::as_const(*r).values()[0], 123.0);
            *r = Grid2();
            EXPECT_TRUE(std::ranges::equal(before.values(), direct->values));
        }
        auto empty = grid(std::span<const std::array<double, 3>>{}, g, c.m);
        ASSERT_FALSE(empty.has_value());
        // The core reports a kernel failure under its own kind, Tools, but keeps the kernel's text
        // unchanged, prefix included.
        EXPECT_EQ(empty.error().kind(), ErrorKind::Tools);
        EXPECT_EQ(empty.error().display(), "empty input: grid: no points to grid");
    }
}

// The kernels leave out samples they cannot use without a word; the core
// tells how many and why, once per call, and the surface is the one of the
// other samples.
TEST(CoreGrid, TellsWhatTheKernelsLeftOut) {
    const GridGeometry g{0, 0, 1, 1, 6, 5, 0, false};
    // Five usable samples, four of them on the lattice's corners. The totals in the notes count
    // these as well as the bad ones, so one bad sample reads "1 of 6".
    const std::vector<std::array<double, 3>> good = {{0, 0, 1}, {5, 0, 3}, {0, 4, -2}, {5, 4, 7}, {2, 2, 4}};
    struct Case {
        GriddingMethod method;
        std::vector<std::array<double, 3>> bad;  // go in among the good ones
        std::string note;                        // empty: none
    };
    // A sample that is wholly NaN is counted under its position only, so the three bad ones of the
    // fourth case read as 2 and 1. The nearest case has bad positions only, because that kernel
    // keeps samples with a non-finite value and they get a different note.
    const Case cases[] = {
        {GriddingMethod::InverseDistance, {{kNaN, 1, 5}},
         "inverse-distance gridding: 1 of 6 samples was left out for a non-finite x or y"},
        {GriddingMethod::InverseDistance, {{2, 3, kNaN}, {3, 1, -kInf}},
         "inverse-distance gridding: 2 of 7 samples were left out for a non-finite value"},
        {GriddingMethod::MinimumCurvature, {{1, kInf, 5}, {2, 3, kNaN}},
         "minimum-curvature gridding: 2 of 7 samples were left out: 1 with a non-finite x or y, 1 with a non-finite "
         "value"},
        {GriddingMethod::MinimumCurvature, {{kNaN, kNaN, kNaN}, {kInf, 1, 2}, {3, 3, kNaN}},
         "minimum-curvature gridding: 3 of 8 samples were left out: 2 with a non-finite x or y, 1 with a non-finite "
         "value"},
        {GriddingMethod::Nearest, {{kNaN, 1, 5}, {1, -kInf, 5}},
         "nearest gridding: 2 of 7 samples were left out for a non-finite x or y"},
        {GriddingMethod::Nearest, {}, ""},
        {GriddingMethod::InverseDistance, {}, ""},
        {GriddingMethod::MinimumCurvature, {}, ""},
    };
    for (const auto& c : cases) {
        const char* name = gridding_method_name(c.method);
        std::vector<std::array<double, 3>> s = good;
        // The bad samples go in the middle, so the kernels must skip them in place; the good ones
        // keep their order, which the exact comparison of the grids depends on.
        s.insert(s.begin() + 2, c.bad.begin(), c.bad.end());
        std::vector<std::string> warnings;
        auto r = grid(s, g, c.method, &warnings);
        // The streamed error text is evaluated only when the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(r.has_value()) << name << ": " << r.error().display();
        EXPECT_EQ(warnings, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note}) << name;
        // The note function is also called by itself and must agree with the warning: no value
        // when there is nothing to tell, not an empty string.
        EXPECT_EQ(left_out_note(s, c.method), c.note.empty() ? std::nullopt : std::optional<std::string>(c.note));
        EXPECT_EQ(r->data(), grid(good, g, c.method)->data()) << name << " with " << c.bad.size() << " bad";
    }
}

// The nearest kernel places every sample it can and hands on its value as it
// is: a sample of non-finite value gives it to the nodes nearest to it, and
// the note says so rather than that it was left out.
TEST(CoreGrid, NearestTellsOfValuesItHandsOn) {
    const GridGeometry g{0, 0, 1, 1, 6, 5, 0, false};
    const std::vector<std::array<double, 3>> good = {{0, 0, 1}, {5, 0, 3}, {0, 4, -2}, {5, 4, 7}, {2, 2, 4}};
    // The grid of the good samples alone, as a reference for the nodes that the bad values do not
    // reach.
    const Grid2 clean = *grid(good, g, GriddingMethod::Nearest);
    struct Case {
        std::vector<std::array<double, 3>> bad;
        std::string note;
    };
    const Case cases[] = {
        {{{3, 2, kNaN}}, "nearest gridding: 1 of 6 samples has a non-finite value, which the nodes nearest to it take"},
        {{{kNaN, 1, 5}, {3, 2, kNaN}, {1, 3, kInf}},
         "nearest gridding: 1 of 8 samples was left out for a non-finite x or y; 2 have a non-finite value, which the "
         "nodes nearest to them take"},
    };
    for (const auto& c : cases) {
        std::vector<std::array<double, 3>> s = good;
        s.insert(s.begin() + 2, c.bad.begin(), c.bad.end());
        std::vector<std::string> warnings;
        auto r = grid(s, g, GriddingMethod::Nearest, &warnings);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(warnings, std::vector<std::string>{c.note});
        for (const auto& [x, y, z] : c.bad) {
            // A sample without a finite position owns no node, and converting its coordinates to
            // an index below would be undefined.
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            const double v = (*r)(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            // The samples with a finite position lie on whole coordinates, so each one is exactly
            // on its node and that node must carry its value. NaN needs its own test because v ==
            // z is false for it, while an infinity compares as usual.
            EXPECT_TRUE(std::isnan(z) ? std::isnan(v) : v == z) << x << "," << y;
        }
        for (std::size_t i = 0; i < 6; ++i) {
            for (std::size_t j = 0; j < 5; ++j) {
                // Nodes that took a bad value are skipped. Any other node must hold what it holds
                // without the bad samples, so a bad value changes only the nodes nearest to it.
                if (!std::isfinite((*r)(i, j))) continue;
                EXPECT_EQ((*r)(i, j), clean(i, j)) << i << "," << j;
            }
        }
    }
}

// Picks farther out than the lattice's own width or height take no part in
// minimum curvature; the core says how many, once, after those with a
// non-finite coordinate. Picks nearer shape the lattice without a word.
TEST(CoreGrid, TellsOfPicksBeyondReach) {
    const GridGeometry g{0, 0, 1, 1, 11, 6, 0, false};  // 10 wide, 5 high
    // The limits are one lattice width or height beyond each side, so x from -10 to 20 and y from
    // -5 to 10, and they are inclusive: (20, -5) and (5, 10) lie right on them and still take
    // part.
    const std::vector<std::array<double, 3>> within = {{0, 0, 1}, {10, 0, 3}, {-9.5, 5, -2}, {20, -5, 7}, {5, 10, 4}};
    struct Case {
        std::vector<std::array<double, 3>> more;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {{}, {}},
        {{{-10.5, 2, 9}}, {"minimum-curvature gridding: 1 of 6 samples was left out for lying farther out than the "
                           "lattice's own width or height"}},
        {{{4, 10.5, 9}, {30, 30, 9}, {kNaN, 2, 9}},
         {"minimum-curvature gridding: 1 of 8 samples was left out for a non-finite x or y",
          "minimum-curvature gridding: 2 of 8 samples were left out for lying farther out than the lattice's own "
          "width or height"}},
    };
    for (const auto& c : cases) {
        std::vector<std::array<double, 3>> s = within;
        s.insert(s.end(), c.more.begin(), c.more.end());
        std::vector<std::string> warnings;
        auto r = grid(s, g, GriddingMethod::MinimumCurvature, &warnings);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(warnings, c.notes);
        // The samples beyond reach must leave no trace: the surface equals the one from the near
        // samples alone, value for value.
        EXPECT_EQ(r->data(), grid(within, g, GriddingMethod::MinimumCurvature)->data());
        for (const GriddingMethod m : {GriddingMethod::Nearest, GriddingMethod::InverseDistance})
            EXPECT_EQ(beyond_reach_note(s, g, m), std::nullopt);
    }
}

// Samples the picks' choice takes as blunders (a null left in the data)
// weigh next to nothing: the core says how many and their values, after the
// notes of samples left out. A sample left out takes no part, and the other
// methods, which never judge a sample, say nothing.
TEST(CoreGrid, TellsOfBlunders) {
    const GridGeometry g{0, 0, 1, 1, 21, 16, 0, false};
    std::vector<std::array<double, 3>> plane;
    // Makes 6 x 6 = 36 samples that lie exactly on the plane z = x + y - 1, so no honest sample
    // stands out and one wild value is plainly off what the others predict.
    for (int i = 0; i <= 20; i += 4)
        for (int j = 0; j <= 15; j += 3) plane.push_back({double(i) + 0.5, double(j) + 0.5, double(i + j)});
    // The value is passed as text, so the way the note prints it is pinned too: -999.25 keeps its
    // decimals and 1e6 appears as 1000000.
    const auto blunder = [](int n, const char* value) {
        return fmt::format("minimum-curvature gridding: 1 of {} samples was taken as a blunder and weighs next to "
                           "nothing ({}): its value lies off what the other samples predict, by more than they allow "
                           "(a null left in the data?)",
                           n, value);
    };
    struct Case {
        std::vector<std::array<double, 3>> more;
        std::vector<std::string> notes;
    };
    // At (3.2, 7.7) the plane gives 9.9, far from -999.25. The total of 38 includes the NaN sample
    // that was left out. In the last case the same wild value lies at x = -30, beyond the limit of
    // -20, so it is reported as out of reach and not as a blunder as well.
    const Case cases[] = {
        {{}, {}},
        {{{3.2, 7.7, -999.25}}, {blunder(37, "-999.25")}},
        {{{13.5, 9.5, 1e6}, {kNaN, 2, 9}},
         {"minimum-curvature gridding: 1 of 38 samples was left out for a non-finite x or y", blunder(38, "1000000")}},
        {{{-30, 7, -999.25}},
         {"minimum-curvature gridding: 1 of 37 samples was left out for lying farther out than the lattice's own "
          "width or height"}},
    };
    for (const auto& c : cases) {
        std::vector<std::array<double, 3>> s = plane;
        s.insert(s.end(), c.more.begin(), c.more.end());
        std::vector<std::string> warnings;
        ASSERT_TRUE(grid(s, g, GriddingMethod::MinimumCurvature, &warnings).has_value());
        EXPECT_EQ(warnings, c.notes);
    }
    std::vector<std::array<double, 3>> s = plane;
    s.push_back({3.2, 7.7, -999.25});
    for (const GriddingMethod m : {GriddingMethod::Nearest, GriddingMethod::InverseDistance}) {
        std::vector<std::string> warnings;
        ASSERT_TRUE(grid(s, g, m, &warnings).has_value());
        EXPECT_EQ(warnings, std::vector<std::string>{});
    }
    // Built by hand to reach the plural wording, which gives the lowest and highest value as a
    // range where a single blunder gives one number. A default Blunders counts none and yields no
    // note.
    Blunders two;
    two.count = 2, two.lo = -9999, two.hi = -999.25;
    EXPECT_EQ(blunders_note(two, 40),
              "minimum-curvature gridding: 2 of 40 samples were taken as blunders and weigh next to nothing (-9999 to "
              "-999.25): their values lie off what the other samples predict, by more than they allow (a null left in "
              "the data?)");
    EXPECT_EQ(blunders_note(Blunders{}, 40), std::nullopt);
}

// A lattice of one row or column that passes through the samples, which
// lie on both sides of it along its extent, holds them as much as any
// lattice does: nearest and inverse distance grid it without a word. One
// beside the samples, or past their ends, is told.
TEST(CoreGrid, LinesThroughTheSamplesAreQuiet) {
    const std::vector<std::array<double, 3>> around = {{1, 2.5, 1}, {4, -1.5, 2}, {7, 0.7, 3}, {9, -0.2, 4}};
    struct Case {
        const char* what;
        GridGeometry g;
        bool told;
    };
    // A single row or column has no extent across itself, so a plain bounds test would find no
    // sample inside it. What counts is whether samples lie on both sides within its length: the
    // turned row drops from y = 1 to about -0.74, with the sample at (1, 2.5) above it and (4,
    // -1.5) below. The lattice of three rows at y = 5 to 7 gets the ordinary test and is told.
    const Case cases[] = {
        {"a row through them", {0, 0, 1, 1, 11, 1, 0, false}, false},
        {"a column through them", {5, -3, 1, 1, 1, 7, 0, false}, false},
        {"a turned row through them", {0, 1, 2, 1, 6, 1, -10, false}, false},
        {"one node among them", {5, 0, 1, 1, 1, 1, 0, false}, false},
        {"a row beside them", {0, 5, 1, 1, 11, 1, 0, false}, true},
        {"a row past their ends", {20, 0, 1, 1, 11, 1, 0, false}, true},
        {"a lattice beside them", {0, 5, 1, 1, 11, 3, 0, false}, true},
    };
    for (const Case& c : cases)
        for (const GriddingMethod m : {GriddingMethod::Nearest, GriddingMethod::InverseDistance}) {
            std::vector<std::string> warnings;
            ASSERT_TRUE(grid(around, c.g, m, &warnings).has_value()) << c.what;
            EXPECT_EQ(warnings.size(), c.told ? 1u : 0u) << c.what;
            if (c.told) {
                EXPECT_NE(warnings[0].find("none of the 4 samples lies within the lattice"), std::string::npos);
            }
        }
}

TEST(CoreGrid, NothingUsableFailsWithoutANote) {
    const GridGeometry g{0, 0, 1, 1, 3, 3, 0, false};
    const std::vector<std::array<double, 3>> s = {{0, 0, kNaN}, {kNaN, 1, 1}, {1, 1, kNaN}};
    for (GriddingMethod m :
         {GriddingMethod::Nearest, GriddingMethod::InverseDistance, GriddingMethod::MinimumCurvature}) {
        std::vector<std::string> warnings;
        auto r = grid(s, g, m, &warnings);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Tools);
        EXPECT_EQ(r.error().display(),
                  "empty input: grid: none of the 3 samples can be gridded: 1 has a non-finite x or y, 2 a non-finite "
                  "value");
        // When gridding fails, the error already gives the counts, so no warning may repeat them.
        EXPECT_TRUE(warnings.empty());
    }
}

}  // namespace
}  // namespace vz::gridding
