#pragma once
/// The energy of a thin plate under tension discretised on one lattice, in
/// the units of the finest lattice's cell, with free edges: the energy and
/// its differences are stated in docs/min_curvature.md. Every lattice of a
/// hierarchy holds the same continuous energy in the same units, so a
/// coarse lattice is that energy discretised more coarsely, not a rule of
/// its own.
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
