#pragma once
/// The energy of a thin plate under tension, discretised on one lattice
/// (docs/min_curvature.md states the energy and why it is discretised so).
///
/// On a lattice of cells hx x hy (world units) the energy of node values g,
/// in the units of the finest lattice's cell (hx0 x hy0), is
///
///   cxx * sum (g[i-1,j] - 2 g[i,j] + g[i+1,j])^2
/// + cyy * sum (g[i,j-1] - 2 g[i,j] + g[i,j+1])^2
/// + cxy * sum over cells (g[i+1,j+1] - g[i+1,j] - g[i,j+1] + g[i,j])^2
/// + tx * sum (g[i+1,j] - g[i,j])^2 + ty * sum (g[i,j+1] - g[i,j])^2
///
/// with every difference taken only where all its nodes lie on the lattice
/// (free edges), and
///
///   cxx = A hy / hx^3, cyy = A hx / hy^3, cxy = 2 A / (hx hy),
///   tx = A hy / (hx l^2), ty = A hx / (hy l^2),   A = hx0 hy0,
///
/// the integral of f_xx^2 + 2 f_xy^2 + f_yy^2 + |grad f|^2 / l^2 over the
/// plane times A. Every lattice of a hierarchy so holds the same continuous
/// energy, in the same units: a coarse lattice is that energy discretised
/// more coarsely, not a rule of its own.
///
/// Half the energy's gradient at node (i, j) is a row of 13 weights on the
/// node and its neighbours; the weights depend only on which of its axis'
/// rows each of i and j has (the first two nodes, the middle ones, the last
/// two), so a lattice has at most 25 different rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vz::gridding::mincurv {

/// A lattice's node values with two layers of padding around it, so that a
/// row reaches its neighbours without a test: node (i, j) at
/// (i + 2) * stride + j + 2, stride = nrow + 4. Columns (fixed i) are
/// contiguous. The padding always holds 0.
struct Layout {
    std::size_t ncol = 0, nrow = 0, stride = 0;
    Layout() = default;
    Layout(std::size_t nc, std::size_t nr) : ncol(nc), nrow(nr), stride(nr + 4) {}
    std::size_t size() const { return (ncol + 4) * stride; }
    std::size_t at(std::size_t i, std::size_t j) const { return (i + 2) * stride + j + 2; }
};

/// The energy's five weights on one lattice.
struct Coefficients {
    double cxx = 0, cyy = 0, cxy = 0, tx = 0, ty = 0;
    /// For cells hx x hy, the finest cell's area `area` and 1 / l^2 (0: no
    /// tension).
    static Coefficients of(double hx, double hy, double area, double inv_l2);
};

/// The offsets of a row's 13 weights, centre first.
inline constexpr std::array<std::array<int, 2>, 13> kTaps = {{{0, 0},
                                                              {-2, 0},
                                                              {-1, -1},
                                                              {-1, 0},
                                                              {-1, 1},
                                                              {0, -2},
                                                              {0, -1},
                                                              {0, 1},
                                                              {0, 2},
                                                              {1, -1},
                                                              {1, 0},
                                                              {1, 1},
                                                              {2, 0}}};

/// A node's row: weight k on node (i + kTaps[k][0], j + kTaps[k][1]).
using Row = std::array<double, 13>;

/// The rows of one lattice: a class per node along each axis and the row
/// of each pair of classes.
struct Rows {
    std::vector<std::uint8_t> cls_x, cls_y;
    std::size_t classes_y = 0;
    std::vector<Row> table;
    const Row& at(std::size_t i, std::size_t j) const { return table[cls_x[i] * classes_y + cls_y[j]]; }
    static Rows of(std::size_t ncol, std::size_t nrow, const Coefficients& k);
};

}  // namespace vz::gridding::mincurv
