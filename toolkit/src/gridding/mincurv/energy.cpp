#include "gridding/mincurv/energy.hpp"

#include <algorithm>

#include "gridding/mincurv/double_double.hpp"

namespace vz::gridding::mincurv {

AxisRows::AxisRows(std::size_t n) : b(n, std::array<double, 5>{}), l(n, std::array<double, 3>{}) {
    // B = D2' D2: each second difference (k, k+1, k+2) with (1, -2, 1) adds
    // the outer product of its weights; likewise L from the first
    // differences (k, k+1) with (-1, 1).
    constexpr double d2[3] = {1.0, -2.0, 1.0};
    for (std::size_t k = 0; k + 2 < n; ++k)
        for (std::size_t p = 0; p < 3; ++p)
            for (std::size_t q = 0; q < 3; ++q) b[k + p][2 + q - p] += d2[p] * d2[q];
    constexpr double d1[2] = {-1.0, 1.0};
    for (std::size_t k = 0; k + 1 < n; ++k)
        for (std::size_t p = 0; p < 2; ++p)
            for (std::size_t q = 0; q < 2; ++q) l[k + p][1 + q - p] += d1[p] * d1[q];
}

EnergyOperator::EnergyOperator(std::size_t ncol, std::size_t nrow, const std::vector<std::uint8_t>& free)
    : lay_(ncol, nrow), x_(ncol), y_(nrow), free_(lay_.size(), 0), chunks_(lay_) {
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j)
            if (free[i * nrow + j]) {
                free_[lay_.at(i, j)] = 1;
                ++free_count_;
            }
}

Stencil EnergyOperator::stencil(std::size_t i, std::size_t j) const {
    Stencil w{};
    const auto& bx = x_.b[i];
    const auto& by = y_.b[j];
    const auto& lx = x_.l[i];
    const auto& ly = y_.l[j];
    for (int d = -2; d <= 2; ++d) {
        w[2 + d][2] += 0.75 * bx[2 + d];
        w[2][2 + d] += 0.75 * by[2 + d];
    }
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) w[2 + di][2 + dj] += 1.5 * lx[1 + di] * ly[1 + dj];
    for (int d = -1; d <= 1; ++d) {
        w[2 + d][2] += 0.25 * lx[1 + d];
        w[2][2 + d] += 0.25 * ly[1 + d];
    }
    return w;
}

void EnergyOperator::apply(parallel::Team& team, const double* x, double* y) const {
    rows(team, x, [y](std::size_t, std::size_t n, double v, double) { y[n] = v; });
}

void EnergyOperator::residual(parallel::Team& team, const double* b_hi, const double* b_lo, const double* x,
                              double* r, double* r_lo) const {
    const std::size_t ncol = lay_.ncol, nrow = lay_.nrow;
    const auto s = static_cast<std::ptrdiff_t>(lay_.stride);
    const std::uint8_t* f = free_.data();
    constexpr Stencil inner = inner_stencil();
    for_each_run(team, lay_, chunks_, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
        const bool inner_column = i >= 2 && i + 2 < ncol;
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t n = lay_.at(i, j);
            if (!f[n]) {
                r[n] = 0.0;
                if (r_lo) r_lo[n] = 0.0;
                continue;
            }
            const bool inner_node = inner_column && j >= 2 && j + 2 < nrow;
            const Stencil w = inner_node ? inner : stencil(i, j);
            AccurateSum sum;
            if (b_hi) sum.add(b_hi[n]);
            if (b_lo) sum.add(b_lo[n]);
            for (int di = -2; di <= 2; ++di)
                for (int dj = -2; dj <= 2; ++dj)
                    if (const double a = w[2 + di][2 + dj]; a != 0.0) sum.add_product(-a, x[n + di * s + dj]);
            if (r_lo)
                sum.pair(r[n], r_lo[n]);
            else
                r[n] = sum.value();
        }
    });
}

}  // namespace vz::gridding::mincurv
