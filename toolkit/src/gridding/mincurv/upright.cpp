#include "gridding/mincurv/upright.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace vz::gridding::mincurv {

Upright upright(const Lattice& g) {
    Upright u{g};
    // A lattice of one row or column takes inverse distance, which no order
    // of the picks moves; one that cannot place a point has none to order.
    if (g.ncol < 2 || g.nrow < 2 || !(std::isfinite(g.xinc) && std::isfinite(g.yinc) && std::isfinite(g.rotation_deg)) ||
        g.xinc == 0.0 || g.yinc == 0.0)
        return u;
    const double dy = g.yflip ? -g.yinc : g.yinc;
    // The four directions the lattice's indices run, as turns from east
    // (degrees): the columns' (a), the rows' (b), and each reversed.
    struct Way {
        double turn;
        bool rows, reversed;
    };
    const double a = g.rotation_deg + (g.xinc < 0.0 ? 180.0 : 0.0), b = g.rotation_deg + 90.0 + (dy < 0.0 ? 180.0 : 0.0);
    Way best{};
    bool first = true;
    for (const Way w : {Way{a, false, false}, Way{a + 180.0, false, true}, Way{b, true, false}, Way{b + 180.0, true, true}}) {
        const double t = std::remainder(w.turn, 360.0);
        // The way nearest east, of two as near the one counter-clockwise.
        if (first || std::abs(t) < std::abs(best.turn) || (std::abs(t) == std::abs(best.turn) && t > best.turn))
            best = {t, w.rows, w.reversed}, first = false;
    }
    // The rows solved run a right angle counter-clockwise of the columns:
    // along the other index, reversed where its own way is the opposite.
    const double other = std::remainder((best.rows ? a : b) - (best.turn + 90.0), 360.0);
    const bool other_reversed = std::abs(other) > 90.0;
    u.swap = best.rows;
    u.flip_i = best.rows ? other_reversed : best.reversed;
    u.flip_j = best.rows ? best.reversed : other_reversed;
    if (!u.swap && !u.flip_i && !u.flip_j && best.turn == g.rotation_deg && g.xinc > 0.0 && dy > 0.0) return u;
    const auto [x, y] = node_xy_f(g, u.flip_i ? double(g.ncol - 1) : 0.0, u.flip_j ? double(g.nrow - 1) : 0.0);
    u.lattice.xori = x, u.lattice.yori = y;
    u.lattice.xinc = std::abs(u.swap ? g.yinc : g.xinc), u.lattice.yinc = std::abs(u.swap ? g.xinc : g.yinc);
    if (u.swap) std::swap(u.lattice.ncol, u.lattice.nrow);
    u.lattice.rotation_deg = best.turn, u.lattice.yflip = false;
    return u;
}

Array2 turn_back(Array2 a, const Upright& u) {
    const auto index = [](bool flip, std::size_t k, std::size_t n) { return flip ? n - 1 - k : k; };
    if (u.swap) {
        // The asked node (i, j) is the solved (j, i), each end for end as asked.
        const std::size_t nc = a.nrow, nr = a.ncol;
        Array2 out = Array2::unset(nc, nr);
        for (std::size_t i = 0; i < nc; ++i)
            for (std::size_t j = 0; j < nr; ++j)
                out.values[i * nr + j] = a.values[index(u.flip_j, j, nr) * nc + index(u.flip_i, i, nc)];
        return out;
    }
    const std::size_t nc = a.ncol, nr = a.nrow;
    const auto column = [&](std::size_t i) { return a.values.begin() + std::ptrdiff_t(i * nr); };
    if (u.flip_i)
        for (std::size_t i = 0; i < nc / 2; ++i) std::swap_ranges(column(i), column(i + 1), column(nc - 1 - i));
    if (u.flip_j)
        for (std::size_t i = 0; i < nc; ++i) std::reverse(column(i), column(i + 1));
    return a;
}

}  // namespace vz::gridding::mincurv
