// Minimum curvature by every solve path: the band factors, GMRES refined on
// the band factors of the shifted system, and GMRES with multigrid. Whatever
// the memory budget, one problem gives one surface.
#include <gtest/gtest.h>

#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/multiprecision/cpp_bin_float.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "gridding/bilinear.hpp"
#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"
#include "gridding/mincurv_operator.hpp"
#include "mincurv_test_util.hpp"
#include "thread_count_util.hpp"

namespace vz::gridding {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

using Node = std::pair<std::uint64_t, std::uint64_t>;

Lattice unit(std::uint64_t ncol, std::uint64_t nrow) { return {0, 0, 1, 1, ncol, nrow, 0, false}; }

/// Samples on the given nodes of a unit lattice, z a bumpy field.
std::vector<Sample> on_nodes(const std::vector<Node>& nodes) {
    std::vector<Sample> s;
    for (auto [i, j] : nodes) {
        const double x = double(i), y = double(j);
        s.push_back({x, y, 40.0 + 9.0 * std::sin(x / 5.0) * std::cos(y / 4.0) + 0.3 * x - 0.2 * y});
    }
    return s;
}

/// `count` samples spread over the lattice by a low-discrepancy walk, off
/// the nodes.
std::vector<Sample> spread(const Lattice& g, std::size_t count) {
    std::vector<Sample> s;
    for (std::size_t k = 0; k < count; ++k) {
        const double fi = std::fmod(0.7548776662 * double(k) + 0.31, 1.0) * double(g.ncol - 1);
        const double fj = std::fmod(0.5698402910 * double(k) + 0.17, 1.0) * double(g.nrow - 1);
        auto [x, y] = node_xy_f(g, fi, fj);
        s.push_back({x, y, 200.0 + 12.0 * std::sin(fi / 6.0) * std::cos(fj / 5.0) + 0.4 * fi});
    }
    return s;
}

std::vector<std::array<double, 2>> positions_of(const std::vector<Sample>& s) {
    std::vector<std::array<double, 2>> out;
    for (const Sample& p : s)
        if (finite_sample(p)) out.push_back({p[0], p[1]});
    return out;
}

struct Range {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    double width() const { return hi - lo; }
};
Range range_of(const Array2& a) {
    Range r;
    for (double v : a.values) r.lo = std::min(r.lo, v), r.hi = std::max(r.hi, v);
    return r;
}
double largest_gap(const Array2& a, const Array2& b) {
    double gap = 0.0;
    for (std::size_t k = 0; k < a.values.size(); ++k) gap = std::max(gap, std::fabs(a.values[k] - b.values[k]));
    return gap;
}

// ---------------------------------------------------------------- singular by geometry

TEST(DetermineBilinear, RankOfTheAnchorsRows) {
    // Every layout below on which some non-zero a + b i + c j + d i j
    // vanishes leaves the minimum-curvature system singular.
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        bool determined;
    };
    // Lattice points of the hyperbola (i - 10)(j - 8) = 24.
    std::vector<Node> hyperbola;
    for (std::uint64_t i = 11; i <= 34; ++i)
        if (24 % (i - 10) == 0) hyperbola.emplace_back(i, 8 + 24 / (i - 10));
    std::vector<Node> hyperbola_and_one = hyperbola;
    hyperbola_and_one.emplace_back(20, 20);
    const std::uint64_t big = (std::uint64_t{1} << 31) - 1;
    const Case cases[] = {
        {"three corners", {{0, 0}, {9, 0}, {0, 9}}, false},
        {"four nodes, one repeated", {{0, 0}, {9, 0}, {0, 9}, {9, 0}}, false},
        {"four corners of a square", {{0, 0}, {9, 0}, {0, 9}, {9, 9}}, true},
        {"a row", {{1, 4}, {3, 4}, {8, 4}, {20, 4}, {33, 4}}, false},
        {"a column", {{6, 0}, {6, 7}, {6, 8}, {6, 30}}, false},
        {"the diagonal", {{1, 1}, {2, 2}, {5, 5}, {9, 9}}, false},
        {"a line of slope -2/3", {{3, 20}, {6, 18}, {15, 12}, {24, 6}, {30, 2}}, false},
        {"a column and a row", {{5, 0}, {5, 9}, {5, 30}, {0, 12}, {17, 12}, {40, 12}}, false},
        {"a hyperbola", hyperbola, false},
        {"a hyperbola and one more node", hyperbola_and_one, true},
        {"nearly a line", {{0, 0}, {10, 5}, {20, 10}, {31, 15}}, true},
        {"a line far out", {{big - 3, 0}, {big - 2, 1}, {big - 1, 2}, {big, 3}}, false},
        {"far out, not a line", {{big - 3, 0}, {big - 2, 1}, {big - 1, 2}, {big, 4}}, true},
        {"scattered", {{3, 7}, {12, 1}, {8, 8}, {2, 2}, {15, 13}}, true},
    };
    ASSERT_GE(hyperbola.size(), 6u);
    for (const Case& c : cases) EXPECT_EQ(determine_bilinear(c.nodes), c.determined) << c.what;
}

TEST(FitBilinear, FitsWhatTheNodesDetermine) {
    const auto f = [](double i, double j) { return 3.0 - 0.5 * i + 0.25 * j + 0.125 * i * j; };
    const std::vector<Node> nodes = {{0, 0}, {40, 3}, {7, 33}, {38, 29}, {20, 16}, {1000, 700}};
    std::vector<double> values;
    for (auto [i, j] : nodes) values.push_back(f(double(i), double(j)));
    const Bilinear fit = fit_bilinear(nodes, values, true);
    for (double i : {0.0, 13.0, 500.0, 1000.0})
        for (double j : {0.0, 9.0, 700.0}) EXPECT_NEAR(fit.at(i, j), f(i, j), 1e-9 * (1.0 + std::fabs(f(i, j))));
    // Not asked for, or not determined (nodes on a line): the mean.
    EXPECT_EQ(fit_bilinear(nodes, values, false).at(5.0, 5.0),
              (values[0] + values[1] + values[2] + values[3] + values[4] + values[5]) / 6.0);
    const std::vector<Node> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    const std::vector<double> four = {1.0, 2.0, 4.0, 9.0};
    EXPECT_EQ(fit_bilinear(line, four, true).at(17.0, 2.0), 4.0);
}

TEST(MinCurvatureOperator, SingularLayoutsSolveTheShiftedSystemOnEveryPath) {
    // Anchors on a line, or on a column and a row, leave the system
    // singular: every path solves the shifted one, never the system itself.
    const std::vector<Node> layouts[] = {
        {{2, 12}, {9, 12}, {17, 12}, {25, 12}, {36, 12}},
        {{3, 3}, {9, 7}, {15, 11}, {21, 15}, {33, 23}},
        {{5, 1}, {5, 20}, {5, 28}, {14, 9}, {30, 9}},
    };
    for (const auto& nodes : layouts) {
        const std::vector<Sample> s = on_nodes(nodes);
        for (std::uint64_t budget : {kUnlimited, std::uint64_t{0}}) {
            auto op = MinCurvatureOperator::factor(unit(40, 30), positions_of(s), budget, BeyondBudget::Iterate);
            ASSERT_TRUE(op.has_value());
            EXPECT_TRUE(op->shifted());
            EXPECT_EQ(op->path(), budget ? SolvePath::Band : SolvePath::Iterative);
        }
    }
    // Four corners pin the system: it is solved as it stands.
    auto op = MinCurvatureOperator::factor(unit(40, 30), positions_of(on_nodes({{0, 0}, {39, 0}, {0, 29}, {39, 29}})));
    ASSERT_TRUE(op.has_value());
    EXPECT_FALSE(op->shifted());
}

// ---------------------------------------------------------------- one surface

TEST(MinCurvature, EveryPathGivesTheBandSurface) {
    // Each problem solved with the band where it fits (an unlimited budget)
    // and iteratively (a budget of 0): the surfaces agree to 1e-6 of their
    // range. The band path named is the one the unlimited budget takes.
    std::vector<Node> row, edges, hyperbola, dense;
    for (std::uint64_t i = 1; i < 40; i += 6) row.emplace_back(i, 11);
    for (std::uint64_t k = 0; k < 30; k += 3) {
        edges.emplace_back(k, 0);
        edges.emplace_back(39 - k, 29);
        edges.emplace_back(0, 29 - k);
        edges.emplace_back(39, k);
    }
    for (std::uint64_t i = 11; i <= 34; ++i)
        if (24 % (i - 10) == 0) hyperbola.emplace_back(i, 2 + 24 / (i - 10));
    for (std::uint64_t i = 0; i < 40; ++i)
        for (std::uint64_t j = 0; j < 30; ++j)
            if ((i * 7 + j * 3) % 5 == 0) dense.emplace_back(i, j);
    std::vector<Sample> with_nan = spread(unit(40, 30), 60);
    for (std::size_t k = 0; k < with_nan.size(); k += 7) with_nan[k][2] = kNaN;
    with_nan.push_back({kNaN, 5, 1});
    const Lattice turned{500, -300, 12.5, 9.0, 37, 29, 33.0, true};
    struct Case {
        const char* what;
        Lattice g;
        std::vector<Sample> samples;
        SolvePath band_path;
        bool shifted;
    };
    const Case cases[] = {
        {"few picks far apart", unit(40, 30), on_nodes({{2, 3}, {37, 1}, {20, 15}, {5, 27}, {35, 26}, {19, 2}}),
         SolvePath::Band, false},
        {"picks on a row", unit(40, 30), on_nodes(row), SolvePath::Band, true},
        {"picks on a hyperbola", unit(40, 30), on_nodes(hyperbola), SolvePath::Band, true},
        {"dense picks", unit(40, 30), on_nodes(dense), SolvePath::Band, false},
        {"picks on the edges and corners", unit(40, 30), on_nodes(edges), SolvePath::Band, false},
        {"NaN z among the picks", unit(40, 30), with_nan, SolvePath::Band, false},
        {"elongated, wide", unit(90, 6), spread(unit(90, 6), 30), SolvePath::Band, false},
        {"elongated, tall", unit(5, 80), spread(unit(5, 80), 25), SolvePath::Band, false},
        {"rotated and flipped", turned, spread(turned, 45), SolvePath::Band, false},
        // Few picks far from corners: the system itself is conditioned
        // beyond double precision (the two elongated ones once met a tiny
        // pivot in the band elimination); with those corners held, the band
        // carries it.
        {"few picks far from three corners", unit(150, 40),
         on_nodes({{117, 18}, {89, 2}, {82, 2}, {125, 2}, {113, 30}}), SolvePath::Band, false},
        {"elongated, five picks", unit(11, 45), on_nodes({{8, 7}, {3, 3}, {5, 19}, {3, 11}, {0, 7}}),
         SolvePath::Band, false},
        {"elongated, six picks", unit(17, 60), on_nodes({{3, 5}, {1, 12}, {6, 21}, {12, 3}, {15, 15}, {13, 20}}),
         SolvePath::Band, false},
    };
    for (const Case& c : cases) {
        auto band_op = MinCurvatureOperator::factor(c.g, positions_of(c.samples), kUnlimited, BeyondBudget::Iterate);
        auto iter_op = MinCurvatureOperator::factor(c.g, positions_of(c.samples), 0, BeyondBudget::Iterate);
        ASSERT_TRUE(band_op.has_value() && iter_op.has_value()) << c.what;
        EXPECT_EQ(band_op->path(), c.band_path) << c.what;
        EXPECT_EQ(iter_op->path(), SolvePath::Iterative) << c.what;
        EXPECT_EQ(band_op->shifted(), c.shifted) << c.what;
        EXPECT_EQ(iter_op->shifted(), c.shifted) << c.what;

        const Array2 band = min_curvature(c.samples, c.g, kUnlimited).value();
        const Array2 iterated = min_curvature(c.samples, c.g, 0).value();
        for (double v : iterated.values) ASSERT_TRUE(std::isfinite(v)) << c.what;
        const Range r = range_of(band);
        EXPECT_LE(largest_gap(iterated, band), 1e-6 * r.width()) << c.what;
        // Anchors hold their means exactly on both.
        for (auto [i, j] : band_op->anchors()) EXPECT_EQ(iterated(i, j), band(i, j)) << c.what;
    }
}

TEST(MinCurvature, OffsetsAndScalesOfThePicksCarryThroughEveryPath) {
    // The surface of picks all of one value is that value at every node;
    // adding a constant to the picks adds it to the surface; scaling them
    // scales it, however large or small the values (the iterative solves take
    // norms, which would overflow or underflow on the values themselves).
    std::vector<Node> row;
    for (std::uint64_t i = 1; i < 40; i += 6) row.emplace_back(i, 11);
    struct Case {
        const char* what;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {"few picks far apart", on_nodes({{2, 3}, {37, 1}, {20, 15}, {5, 27}, {35, 26}, {19, 2}})},
        {"picks on a row", on_nodes(row)},
        {"scattered picks", spread(unit(40, 30), 60)},
    };
    const Lattice g = unit(40, 30);
    for (const Case& c : cases)
        for (const std::uint64_t budget : {kUnlimited, std::uint64_t{0}}) {
            SCOPED_TRACE(::testing::Message() << c.what << (budget ? ", band" : ", iterative"));
            const Array2 base = min_curvature(c.samples, g, budget).value();
            const double width = range_of(base).width();
            auto with = [&](auto change) {
                std::vector<Sample> s = c.samples;
                for (Sample& p : s) p[2] = change(p[2]);
                return min_curvature(s, g, budget).value();
            };
            for (double v : with([](double) { return 1234.5; }).values) ASSERT_EQ(v, 1234.5);
            const Array2 moved = with([](double z) { return z + 1234.5; });
            for (std::size_t k = 0; k < base.values.size(); ++k)
                ASSERT_NEAR(moved.values[k] - 1234.5, base.values[k], 1e-9 * 1234.5);
            for (const double scale : {1e160, 1e-210}) {
                const Array2 scaled = with([&](double z) { return z * scale; });
                for (std::size_t k = 0; k < base.values.size(); ++k)
                    ASSERT_NEAR(scaled.values[k] / scale, base.values[k], 1e-11 * width) << scale;
            }
        }
}

/// Largest |residual| of the unshifted equations over the free nodes of `a`,
/// neighbours outside the lattice extrapolated linearly.
double largest_residual(const Array2& a, const std::vector<Node>& anchors) {
    const auto nc = static_cast<std::int64_t>(a.ncol), nr = static_cast<std::int64_t>(a.nrow);
    double largest = 0.0;
    for (std::int64_t i = 0; i < nc; ++i)
        for (std::int64_t j = 0; j < nr; ++j) {
            if (std::find(anchors.begin(), anchors.end(), Node(i, j)) != anchors.end()) continue;
            largest = std::max(largest, std::fabs(testing::mincurv_residual(a, i, j)));
        }
    return largest;
}

TEST(MinCurvature, FarCornersAreHeldAndTheSystemItselfSolved) {
    // The band elimination of this layout once met a pivot under 1e-10 of
    // the largest diagonal: the corners no pick lies near carry conditions
    // the picks barely reach. Held, they leave a system the band carries,
    // and the surface satisfies the system itself, where the shifted system
    // would leave residuals of 1e-8 x 16 x |z| (here about 6e-6) at every
    // free node. A corner with a pick within reach is not held.
    const std::vector<Sample> s = on_nodes({{8, 7}, {3, 3}, {5, 19}, {3, 11}, {0, 7}});
    auto op = MinCurvatureOperator::factor(unit(11, 45), positions_of(s));
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(op->path(), SolvePath::Band);
    EXPECT_FALSE(op->shifted());
    EXPECT_EQ(op->held_corners(), (std::vector<Node>{{10, 0}, {0, 44}, {10, 44}}));
    const Array2 a = min_curvature(s, unit(11, 45)).value();
    EXPECT_LE(largest_residual(a, op->anchors()), 1e-9);
    // Picks within reach of every corner (6 nodes along both axes, at most)
    // hold none; one pick more outside that reach holds its corner.
    std::vector<Node> near = {{6, 6}, {33, 0}, {0, 23}, {35, 25}, {20, 15}};
    auto none = MinCurvatureOperator::factor(unit(40, 30), positions_of(on_nodes(near)));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->held_corners().empty());
    near[3] = {32, 22};
    auto one = MinCurvatureOperator::factor(unit(40, 30), positions_of(on_nodes(near)));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->held_corners(), (std::vector<Node>{{39, 29}}));
}

/// The surface of values at anchor nodes, by elimination with partial
/// pivoting of the band of the free nodes' equations in 256 bits, rounded
/// once at the end: the reference taken as exact. The equations are written
/// out anew here: 16 z - 6.25 E + 1.5 D + 0.75 F, a neighbour outside the
/// lattice the linear extrapolation along the axis that leaves it.
Array2 eliminated_precisely(std::uint64_t ncol, std::uint64_t nrow, const std::vector<Node>& nodes,
                            const std::vector<double>& values) {
    using T = boost::multiprecision::number<
        boost::multiprecision::cpp_bin_float<256, boost::multiprecision::digit_base_2>, boost::multiprecision::et_off>;
    const auto nc = static_cast<std::int64_t>(ncol), nr = static_cast<std::int64_t>(nrow);
    const bool across_columns = ncol <= nrow;  // the short side numbered fastest
    std::vector<std::int64_t> unknown(ncol * nrow, -1);
    std::vector<double> pinned(ncol * nrow, 0.0);
    std::vector<char> is_pinned(ncol * nrow, 0);
    for (std::size_t a = 0; a < nodes.size(); ++a) {
        is_pinned[nodes[a].first + nodes[a].second * ncol] = 1;
        pinned[nodes[a].first + nodes[a].second * ncol] = values[a];
    }
    std::vector<std::int64_t> node_of;
    for (std::int64_t outer = 0; outer < (across_columns ? nr : nc); ++outer)
        for (std::int64_t inner = 0; inner < (across_columns ? nc : nr); ++inner) {
            const std::int64_t i = across_columns ? inner : outer, j = across_columns ? outer : inner;
            if (is_pinned[static_cast<std::size_t>(i + j * nc)]) continue;
            unknown[static_cast<std::size_t>(i + j * nc)] = static_cast<std::int64_t>(node_of.size());
            node_of.push_back(i + j * nc);
        }
    const std::size_t n = node_of.size();
    const std::size_t h = 3 * static_cast<std::size_t>(std::min(nc, nr)) + 3;
    const std::size_t width = 3 * h + 1;  // room for the fill of row interchanges
    std::vector<T> band(n * width, T(0)), rhs(n, T(0));
    auto at = [&](std::size_t r, std::size_t c) -> T& { return band[r * width + (c + h - r)]; };
    // Weight w at (k, l), folded inside by the extrapolation rule.
    auto add = [&](auto&& self, std::size_t row, std::int64_t k, std::int64_t l, double w) -> void {
        if (k < 0) return self(self, row, 0, l, (1 - k) * w), self(self, row, 1, l, k * w);
        if (k >= nc) return self(self, row, nc - 1, l, (k - nc + 2) * w), self(self, row, nc - 2, l, (nc - 1 - k) * w);
        if (l < 0) return self(self, row, k, 0, (1 - l) * w), self(self, row, k, 1, l * w);
        if (l >= nr) return self(self, row, k, nr - 1, (l - nr + 2) * w), self(self, row, k, nr - 2, (nr - 1 - l) * w);
        const auto id = static_cast<std::size_t>(k + l * nc);
        if (unknown[id] >= 0)
            at(row, static_cast<std::size_t>(unknown[id])) += T(w);
        else
            rhs[row] -= T(w) * T(pinned[id]);
    };
    const int terms[13][3] = {{0, 0, 64},  {0, 1, -25}, {0, -1, -25}, {1, 0, -25}, {-1, 0, -25},
                              {1, 1, 6},   {-1, 1, 6},  {1, -1, 6},   {-1, -1, 6}, {0, 2, 3},
                              {0, -2, 3},  {2, 0, 3},   {-2, 0, 3}};  // in quarters
    for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t i = node_of[r] % nc, j = node_of[r] / nc;
        for (const auto& t : terms) add(add, r, i + t[0], j + t[1], t[2] / 4.0);
    }
    std::vector<std::size_t> pivot(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t last = std::min(n - 1, k + h), right = std::min(n - 1, k + 2 * h);
        std::size_t p = k;
        for (std::size_t r = k + 1; r <= last; ++r)
            if (abs(at(r, k)) > abs(at(p, k))) p = r;
        pivot[k] = p;
        if (p != k) {
            for (std::size_t c = k; c <= right; ++c) std::swap(at(k, c), at(p, c));
            std::swap(rhs[k], rhs[p]);
        }
        for (std::size_t r = k + 1; r <= last; ++r) {
            if (at(r, k) == 0) continue;
            const T m = at(r, k) / at(k, k);
            for (std::size_t c = k + 1; c <= right; ++c) at(r, c) -= m * at(k, c);
            rhs[r] -= m * rhs[k];
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        T sum = rhs[k];
        for (std::size_t c = k + 1; c <= std::min(n - 1, k + 2 * h); ++c) sum -= at(k, c) * rhs[c];
        rhs[k] = sum / at(k, k);
    }
    Array2 out = Array2::filled(ncol, nrow, 0.0);
    for (std::size_t a = 0; a < nodes.size(); ++a) out(nodes[a].first, nodes[a].second) = values[a];
    for (std::size_t r = 0; r < n; ++r)
        out(static_cast<std::uint64_t>(node_of[r] % nc), static_cast<std::uint64_t>(node_of[r] / nc)) =
            static_cast<double>(rhs[r]);
    return out;
}

TEST(MinCurvature, PicksFarFromTheCornersGiveTheSurfaceOfAnEliminationInManyDigits) {
    // Picks far from the corners of long, narrow lattices leave the system
    // conditioned many orders beyond double precision (the corners' own
    // conditions fade exponentially along the lattice): the surface must
    // still be the exact one, as an elimination in 256 bits gives it (the
    // first two once missed it by 4e-9 and 1.2 times the picks' range). Also
    // a square lattice with its picks in one corner.
    struct Case {
        const char* what;
        std::uint64_t ncol, nrow;
        std::vector<Node> nodes;
    };
    const Case cases[] = {
        {"six across, picks in the middle", 6, 400, {{1, 170}, {4, 185}, {2, 200}, {5, 214}, {0, 231}}},
        {"seventeen across, picks in the middle", 17, 200, {{3, 90}, {10, 100}, {15, 110}, {6, 95}, {12, 105}}},
        {"square, picks in one corner", 24, 24, {{1, 2}, {3, 1}, {2, 4}, {5, 3}, {4, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Sample> s = on_nodes(c.nodes);
        std::vector<double> values;
        for (const Sample& p : s) values.push_back(p[2]);
        const Array2 exact = eliminated_precisely(c.ncol, c.nrow, c.nodes, values);
        const Array2 a = min_curvature(s, unit(c.ncol, c.nrow)).value();
        const double spread = *std::max_element(values.begin(), values.end()) -
                              *std::min_element(values.begin(), values.end());
        EXPECT_LE(largest_gap(a, exact), 1e-9 * spread);
    }
}

TEST(MinCurvature, FourAnchorsGiveTheBilinearFunctionThroughThem) {
    // Four anchors that pin the system leave its solution the bilinear
    // function through them (it satisfies every equation), whichever path
    // runs. The lattice of 400 x 400 nodes with four picks far from the
    // corners is the case whose band elimination used to meet a tiny pivot
    // and return the shifted system's surface (-3.3 ... 80.4 instead of
    // -204.8 ... 152.1); a budget of 0 solves it iteratively. The elongated
    // lattice once met the same pivot on its band path.
    struct Case {
        const char* what;
        Lattice g;
        std::vector<Sample> samples;
        std::uint64_t budget;
        SolvePath path;
    };
    const Case cases[] = {
        {"400 x 400, four picks", {0, 0, 10, 10, 400, 400, 0, false},
         {{365.4, 1440.6, 16.9}, {3227.8, 3406.8, 47.3}, {846.8, 142.6, 80.4}, {3988.9, 2547.5, 33.2}}, 0,
         SolvePath::Frame},
        {"58 x 7, band", unit(58, 7), {{27, 0, 3}, {12, 2, -1}, {5, 6, 4}, {5, 2, 2}}, kUnlimited,
         SolvePath::Band},
        {"58 x 7, iterative", unit(58, 7), {{27, 0, 3}, {12, 2, -1}, {5, 6, 4}, {5, 2, 2}}, 0, SolvePath::Iterative},
        {"40 x 30, band", unit(40, 30), {{2, 3, 3}, {37, 1, -1}, {20, 25, 4}, {6, 20, 2}}, kUnlimited,
         SolvePath::Band},
    };
    for (const Case& c : cases) {
        auto op = MinCurvatureOperator::factor(c.g, positions_of(c.samples), c.budget, BeyondBudget::Iterate);
        ASSERT_TRUE(op.has_value()) << c.what;
        ASSERT_EQ(op->anchors().size(), 4u) << c.what;
        EXPECT_EQ(op->path(), c.path) << c.what;
        // The bilinear function through the anchors, by elimination with
        // partial pivoting of the 4 x 4 system.
        double m[4][5];
        for (std::size_t r = 0; r < 4; ++r) {
            const auto [i, j] = *snap_to_node(c.g, c.samples[r][0], c.samples[r][1]);
            const double row[5] = {1.0, double(i), double(j), double(i) * double(j), c.samples[r][2]};
            std::copy(row, row + 5, m[r]);
        }
        for (int k = 0; k < 4; ++k) {
            int p = k;
            for (int r = k + 1; r < 4; ++r)
                if (std::fabs(m[r][k]) > std::fabs(m[p][k])) p = r;
            std::swap(m[k], m[p]);
            for (int r = 0; r < 4; ++r)
                if (r != k) {
                    const double f = m[r][k] / m[k][k];
                    for (int q = k; q < 5; ++q) m[r][q] -= f * m[k][q];
                }
        }
        const Array2 a = min_curvature(c.samples, c.g, c.budget).value();
        Range r;
        double gap = 0.0;
        for (std::uint64_t i = 0; i < c.g.ncol; ++i)
            for (std::uint64_t j = 0; j < c.g.nrow; ++j) {
                const double b = m[0][4] / m[0][0] + m[1][4] / m[1][1] * double(i) + m[2][4] / m[2][2] * double(j) +
                                 m[3][4] / m[3][3] * double(i) * double(j);
                gap = std::max(gap, std::fabs(a(i, j) - b));
                r.lo = std::min(r.lo, b), r.hi = std::max(r.hi, b);
            }
        EXPECT_LE(gap, 1e-9 * r.width()) << c.what;
        if (c.g.ncol == 400) {
            EXPECT_NEAR(r.lo, -204.8258, 1e-4);
            EXPECT_NEAR(r.hi, 152.1389, 1e-4);
        }
    }
}

TEST(MinCurvature, CollinearPicksGiveOneSurfaceOnEveryPath) {
    // Four picks on one line of a 59 x 60 lattice: singular, so the shifted
    // system on every path. Factored with pivoting and no shift, it once
    // gave values of 2e9.
    std::vector<Sample> s;
    for (int k = 0; k < 4; ++k) s.push_back({5.0 + 12 * k, 7.0 + 9 * k, std::sin(k * 1.3) * 40 + 20});
    const Lattice g = unit(59, 60);
    const Array2 band = min_curvature(s, g, kUnlimited).value();
    const Array2 iterated = min_curvature(s, g, 0).value();
    const Range r = range_of(band);
    EXPECT_LT(r.width(), 200.0);
    EXPECT_LE(largest_gap(iterated, band), 1e-6 * r.width());
}

TEST(MinCurvature, PlanesOnEveryPath) {
    // A plane satisfies every equation: both paths reproduce it at every
    // node to rounding, the shifted system's excepted (its shift pulls
    // towards 0).
    const Lattice g{100, 50, 10, 5, 23, 17, 0, false};
    const auto plane = [](double x, double y) { return 2.0 + 0.5 * x - 0.25 * y; };
    std::vector<Sample> s;
    for (const auto& [i, j] : std::vector<Node>{{0, 0}, {5, 1}, {2, 14}, {20, 15}, {11, 6}, {22, 2}}) {
        auto [x, y] = node_xy(g, i, j);
        s.push_back({x, y, plane(x, y)});
    }
    for (std::uint64_t budget : {kUnlimited, std::uint64_t{0}}) {
        const Array2 a = min_curvature(s, g, budget).value();
        for (std::uint64_t i = 0; i < g.ncol; ++i)
            for (std::uint64_t j = 0; j < g.nrow; ++j) {
                auto [x, y] = node_xy(g, i, j);
                EXPECT_NEAR(a(i, j), plane(x, y), 1e-9) << budget << " " << i << "," << j;
            }
    }
}

TEST(MinCurvature, FewAnchorsOnALargeLatticeEliminateTheInnerNodes) {
    // Beyond the band budget, few anchors on a lattice at least 64 nodes
    // each way take the elimination of the inner nodes; its surface is the
    // band's, whatever the lattice's sizes (FFT lengths with large prime
    // factors among them: 2 x 66 and 2 x 130 hold 11 and 13) and wherever the
    // anchors lie: inside, on the ring, at a corner, on the lines next to
    // the ring.
    struct Case {
        const char* what;
        Lattice g;
        std::vector<Node> nodes;
        bool shifted;
    };
    const Case cases[] = {
        {"five inside", unit(67, 64), {{5, 9}, {60, 20}, {33, 40}, {12, 55}, {40, 3}}, false},
        {"on the ring and a corner", unit(64, 131), {{0, 9}, {63, 20}, {33, 70}, {12, 130}, {63, 130}}, false},
        {"next to the ring", unit(80, 72), {{1, 1}, {2, 70}, {78, 2}, {77, 69}, {40, 1}, {1, 35}}, false},
        {"twenty", unit(96, 70), {}, false},
        {"three, shifted", unit(70, 66), {{5, 9}, {60, 20}, {33, 40}}, true},
        {"on a row, shifted", unit(70, 66), {{3, 30}, {20, 30}, {41, 30}, {66, 30}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Node> nodes = c.nodes;
        if (nodes.empty())
            for (std::uint64_t k = 0; k < 20; ++k) nodes.emplace_back((k * 37 + 5) % 96, (k * 23 + 11) % 70);
        const std::vector<Sample> s = on_nodes(nodes);
        auto op = MinCurvatureOperator::factor(c.g, positions_of(s), 0, BeyondBudget::Iterate);
        ASSERT_TRUE(op.has_value());
        EXPECT_EQ(op->path(), SolvePath::Frame);
        EXPECT_EQ(op->shifted(), c.shifted);
        const Array2 band = min_curvature(s, c.g, kUnlimited).value();
        const Array2 framed = min_curvature(s, c.g, 0).value();
        EXPECT_LE(largest_gap(framed, band), 1e-9 * range_of(band).width());
        for (auto [i, j] : op->anchors()) EXPECT_EQ(framed(i, j), band(i, j));
        if (!c.shifted) {
            const double scale = 64.0 * std::max(std::fabs(range_of(band).lo), std::fabs(range_of(band).hi));
            EXPECT_LE(largest_residual(framed, op->anchors()), 1e-13 * scale);
        }
        // An offset of the picks offsets the surface; picks of one value
        // give that value everywhere.
        std::vector<Sample> moved = s, level = s;
        for (Sample& p : moved) p[2] += 1234.5;
        for (Sample& p : level) p[2] = -7.25;
        const Array2 shifted_surface = min_curvature(moved, c.g, 0).value();
        for (std::size_t k = 0; k < framed.values.size(); ++k)
            ASSERT_NEAR(shifted_surface.values[k] - 1234.5, framed.values[k], 1e-9 * 1234.5);
        const Array2 flat = min_curvature(level, c.g, 0).value();
        for (double v : flat.values) ASSERT_EQ(v, -7.25);
    }
    // Too small a lattice, or too many anchors: the multigrid path.
    for (const auto& [g, count] : {std::pair{unit(63, 200), 10}, std::pair{unit(100, 100), 200}}) {
        auto op = MinCurvatureOperator::factor(g, positions_of(spread(g, static_cast<std::size_t>(count))), 0,
                                               BeyondBudget::Iterate);
        ASSERT_TRUE(op.has_value());
        EXPECT_EQ(op->path(), SolvePath::Iterative);
    }
}

TEST(MinCurvature, IterativePathsOnThreadsGiveTheOneThreadSurface) {
    // A lattice large enough for several chunks of every pass and sum; the
    // band path with held corners (once the refined band's tiny-pivot case);
    // a strip whose corners' equations need residuals in three times the
    // precision, and one that needs 256 bits and more. Bit for bit whatever
    // the count.
    const Lattice tall{0, 0, 1, 1, 32, 260, 0, false};
    struct Case {
        const char* what;
        Lattice g;
        std::vector<Sample> samples;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"multigrid", tall, spread(tall, 90), 0},
        {"multigrid, shifted", tall, on_nodes({{3, 10}, {9, 70}, {15, 130}, {27, 250}}), 0},
        {"band, held corners", unit(11, 45), on_nodes({{8, 7}, {3, 3}, {5, 19}, {3, 11}, {0, 7}}), kUnlimited},
        {"three times the precision", unit(17, 200), on_nodes({{3, 90}, {10, 100}, {15, 110}, {6, 95}, {12, 105}}),
         kUnlimited},
        {"many bits", unit(6, 400), on_nodes({{1, 170}, {4, 185}, {2, 200}, {5, 214}, {0, 231}}), kUnlimited},
        {"inner nodes eliminated", unit(70, 131), on_nodes({{5, 9}, {60, 20}, {33, 70}, {12, 118}, {69, 130}}), 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> one;
        {
            const vz::testing::ScopedThreadCount env(1);
            one = vz::testing::bits(min_curvature(c.samples, c.g, c.budget).value().values);
        }
        for (const std::size_t threads : vz::testing::kThreadCounts) {
            const vz::testing::ScopedThreadCount env(threads);
            EXPECT_EQ(vz::testing::bits(min_curvature(c.samples, c.g, c.budget).value().values), one)
                << c.what << " with " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace vz::gridding
