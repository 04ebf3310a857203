#include "gridding/mincurv/energy.hpp"

#include <algorithm>
#include <cmath>

#include "gridding/mincurv/double_double.hpp"

namespace vz::gridding::mincurv {

namespace {

/// in(k) for each node k of an axis of n.
template <class In>
std::vector<std::uint8_t> axis_mask(std::size_t n, In&& in) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = in(k) ? 1 : 0;
    return out;
}

}  // namespace

AxisRows::AxisRows(std::size_t n, const std::vector<std::uint8_t>& tense)
    : b(n, std::array<double, 5>{}), l(n, std::array<double, 3>{}), core_l(n, std::array<double, 3>{}),
      in_core(n, 0.0), cls(n, 0), run_of(n, 0) {
    // B = D2' D2: each second difference (k, k+1, k+2) with (1, -2, 1) adds
    // the outer product of its weights; likewise L from the first
    // differences (k, k+1) with (-1, 1), and the tension's L from those with
    // both nodes under it.
    constexpr double d2[3] = {1.0, -2.0, 1.0};
    for (std::size_t k = 0; k + 2 < n; ++k)
        for (std::size_t p = 0; p < 3; ++p)
            for (std::size_t q = 0; q < 3; ++q) b[k + p][2 + q - p] += d2[p] * d2[q];
    constexpr double d1[2] = {-1.0, 1.0};
    for (std::size_t k = 0; k + 1 < n; ++k)
        for (std::size_t p = 0; p < 2; ++p)
            for (std::size_t q = 0; q < 2; ++q) {
                l[k + p][1 + q - p] += d1[p] * d1[q];
                if (tense[k] && tense[k + 1]) core_l[k + p][1 + q - p] += d1[p] * d1[q];
            }
    for (std::size_t k = 0; k < n; ++k) in_core[k] = tense[k] ? 1.0 : 0.0;
    // Classes: nodes whose four rows agree, in order of first appearance.
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t c = 0;
        while (c < sample.size() && !(b[sample[c]] == b[k] && l[sample[c]] == l[k] &&
                                      core_l[sample[c]] == core_l[k] && in_core[sample[c]] == in_core[k]))
            ++c;
        if (c == sample.size()) sample.push_back(k);
        cls[k] = c;
        if (runs.empty() || runs.back().cls != c)
            runs.push_back({k, k + 1, c});
        else
            runs.back().end = k + 1;
        run_of[k] = static_cast<std::uint32_t>(runs.size() - 1);
    }
}

EnergyOperator::EnergyOperator(std::size_t ncol, std::size_t nrow, const std::vector<std::uint8_t>& free)
    : EnergyOperator(ncol, nrow, free, Core{0, ncol ? ncol - 1 : 0, 0, nrow ? nrow - 1 : 0}, CellTerms{}) {}

EnergyOperator::EnergyOperator(std::size_t ncol, std::size_t nrow, const std::vector<std::uint8_t>& free, Core core,
                               CellTerms cells)
    : lay_(ncol, nrow), core_(core), x_(ncol, axis_mask(ncol, [&](std::size_t i) { return core.column(i); })),
      y_(nrow, axis_mask(nrow, [&](std::size_t j) { return core.row(j); })),
      ny_(y_.sample.size()), free_(lay_.size(), 0), chunks_(lay_) {
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j)
            if (free[i * nrow + j]) {
                free_[lay_.at(i, j)] = 1;
                ++free_count_;
            }
    // One kind for each pair of classes: its row from the axes' rows.
    kinds_.resize(x_.sample.size() * ny_);
    for (std::size_t cx = 0; cx < x_.sample.size(); ++cx)
        for (std::size_t cy = 0; cy < ny_; ++cy) {
            const std::size_t i = x_.sample[cx], j = y_.sample[cy];
            const auto& bx = x_.b[i];
            const auto& by = y_.b[j];
            const auto& lx = x_.l[i];
            const auto& ly = y_.l[j];
            Stencil w{};
            for (int d = -2; d <= 2; ++d) {
                w[2 + d][2] += 0.75 * bx[2 + d];
                w[2][2 + d] += 0.75 * by[2 + d];
            }
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj) w[2 + di][2 + dj] += 1.5 * lx[1 + di] * ly[1 + dj];
            for (int d = -1; d <= 1; ++d) {
                w[2 + d][2] += 0.25 * x_.core_l[i][1 + d] * y_.in_core[j];
                w[2][2 + d] += 0.25 * x_.in_core[i] * y_.core_l[j][1 + d];
            }
            Kind& k = kinds_[cx * ny_ + cy];
            k.w = w;
            k.taps = Taps(w);
            k.row.count = k.taps.count;
            for (int q = 0; q < k.taps.count; ++q) {
                k.row.o[q] = lay_.offset(k.taps.di[q], k.taps.dj[q]);
                k.row.w[q] = k.taps.w[q];
            }
            k.inner = w == inner_stencil();
            k.inv = w[2][2] != 0.0 ? 1.0 / w[2][2] : 0.0;
        }
    // The picks' terms, gathered node by node from the (up to) four cells
    // around it in one fixed order: node (i, j) is corner k = di + 2 dj of
    // cell (i - di, j - dj), and corner l of that cell lies at offset
    // ((l & 1) - di, (l >> 1) - dj) from it.
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) extra_offset_[std::size_t(3 * (di + 1) + dj + 1)] = lay_.offset(di, dj);
    if (cells.m.empty()) return;
    extra_.assign(lay_.size(), -1);
    cell_start_.assign(cells.ncol + 1, 0);
    for (std::size_t ci = 0; ci < cells.ncol; ++ci) {
        cell_start_[ci] = cells_.size();
        for (std::size_t cj = 0; cj < cells.nrow; ++cj)
            if (const std::int32_t c = cells.index[ci * cells.nrow + cj]; c >= 0)
                cells_.push_back({cj, cells.m[static_cast<std::size_t>(c)]});
    }
    cell_start_[cells.ncol] = cells_.size();
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j) {
            Extra e;
            bool any = false;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t di = k & 1, dj = k >> 1;
                if (i < di || j < dj) continue;
                const std::size_t ci = i - di, cj = j - dj;
                if (ci >= cells.ncol || cj >= cells.nrow) continue;
                const std::int32_t c = cells.index[ci * cells.nrow + cj];
                if (c < 0) continue;
                any = true;
                const auto& m = cells.m[static_cast<std::size_t>(c)];
                for (std::size_t l = 0; l < 4; ++l) e.w[3 * (1 + (l & 1) - di) + 1 + (l >> 1) - dj] += m[4 * k + l];
            }
            if (!any) continue;
            e.inv = 1.0 / (kinds_[kind_of(i, j)].w[2][2] + e.w[4]);
            extra_[lay_.at(i, j)] = static_cast<std::int32_t>(extras_.size());
            extras_.push_back(e);
        }
}

void EnergyOperator::pick_terms(const double* x, std::size_t i, std::size_t j0, std::size_t j1, double* pen) const {
    std::fill(pen, pen + (j1 - j0), 0.0);
    const std::size_t s = lay_.stride;
    for (std::size_t side = 0; side < 2; ++side) {
        if (i + side == 0) continue;
        const std::size_t ci = i + side - 1;
        if (ci + 1 >= cell_start_.size()) continue;
        // The node is corner `low` of a cell in its row, `high` of one in
        // the row below.
        const std::size_t low = side == 0 ? 1 : 0, high = low + 2;
        const Cell* c = cells_.data() + cell_start_[ci];
        const Cell* end = cells_.data() + cell_start_[ci + 1];
        const std::size_t from = j0 == 0 ? 0 : j0 - 1;
        c = std::lower_bound(c, end, from, [](const Cell& a, std::size_t j) { return a.cj < j; });
        for (; c != end && c->cj < j1; ++c) {
            const double* x0 = x + lay_.at(ci, c->cj);
            const double a = x0[0], b = x0[s], d = x0[1], e = x0[s + 1];
            const auto& m = c->m;
            if (c->cj >= j0) pen[c->cj - j0] += m[4 * low] * a + m[4 * low + 1] * b + m[4 * low + 2] * d + m[4 * low + 3] * e;
            if (c->cj + 1 < j1)
                pen[c->cj + 1 - j0] +=
                    m[4 * high] * a + m[4 * high + 1] * b + m[4 * high + 2] * d + m[4 * high + 3] * e;
        }
    }
}

Stencil EnergyOperator::stencil(std::size_t i, std::size_t j) const {
    Stencil w = kinds_[kind_of(i, j)].w;
    if (const std::int32_t e = extra_of(lay_.at(i, j)); e >= 0)
        for (int di = -1; di <= 1; ++di)
            for (int dj = -1; dj <= 1; ++dj)
                w[2 + di][2 + dj] += extras_[static_cast<std::size_t>(e)].w[std::size_t(3 * (di + 1) + dj + 1)];
    return w;
}

double EnergyOperator::scaled_bound() const {
    // Row sums of |weights| over the diagonal bound the eigenvalues of the
    // plate and tension's part, D^-1 A; each pick's term, a square of a sum
    // of at most four weighted nodes, is at most 4 times its own diagonal
    // (Cauchy-Schwarz), so with the picks' terms the bound is the larger of
    // the two. One row of each kind the free nodes take.
    std::vector<std::uint8_t> seen(kinds_.size(), 0);
    double most = 0.0;
    bool picks = false;
    for (std::size_t i = 0; i < lay_.ncol; ++i)
        for (std::size_t j = 0; j < lay_.nrow; ++j) {
            const std::size_t n = lay_.at(i, j);
            if (!free_[n]) continue;
            picks = picks || extra_of(n) >= 0;
            const std::size_t k = kind_of(i, j);
            if (seen[k]) continue;
            seen[k] = 1;
            double sum = 0.0;
            for (const auto& row : kinds_[k].w)
                for (const double v : row) sum += std::fabs(v);
            most = std::max(most, sum / kinds_[k].w[2][2]);
        }
    return picks ? std::max(most, 4.0) : most;
}

void EnergyOperator::apply(parallel::Team& team, const double* x, double* y) const {
    rows(team, x, [y](std::size_t, std::size_t n, double v, double) { y[n] = v; });
}

void EnergyOperator::residual(parallel::Team& team, const double* b_hi, const double* b_lo, const double* x,
                              double* r, double* r_lo) const {
    const std::uint8_t* f = free_.data();
    for_each_run(team, lay_, chunks_, [&](std::size_t, std::size_t i, std::size_t j0, std::size_t j1) {
        if (extra_.empty() || !has_cells(i)) {
            const std::size_t base = lay_.at(i, 0), row_kinds = x_.cls[i] * ny_;
            for (std::size_t run = y_.run_of[j0], j = j0; j < j1; ++run) {
                const std::size_t end = std::min(y_.runs[run].end, j1), n = base + j;
                // Runs of a column no pick's term enters, four nodes at a
                // time.
                residual_rows(kinds_[row_kinds + y_.runs[run].cls].row, b_hi ? b_hi + n : nullptr,
                              b_lo ? b_lo + n : nullptr, x + n, f + n, end - j, r + n, r_lo ? r_lo + n : nullptr);
                j = end;
            }
            return;
        }
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t n = lay_.at(i, j);
            if (!f[n]) {
                r[n] = 0.0;
                if (r_lo) r_lo[n] = 0.0;
                continue;
            }
            const Taps& taps = kinds_[kind_of(i, j)].taps;
            AccurateSum sum;
            if (b_hi) sum.add(b_hi[n]);
            if (b_lo) sum.add(b_lo[n]);
            for (int q = 0; q < taps.count; ++q)
                sum.add_product(-taps.w[q], x[n + std::size_t(lay_.offset(taps.di[q], taps.dj[q]))]);
            if (const std::int32_t e = extra_of(n); e >= 0)
                for (std::size_t q = 0; q < 9; ++q)
                    if (const double a = extras_[static_cast<std::size_t>(e)].w[q]; a != 0.0)
                        sum.add_product(-a, x[n + std::size_t(extra_offset_[q])]);
            if (r_lo)
                sum.pair(r[n], r_lo[n]);
            else
                r[n] = sum.value();
        }
    });
}

}  // namespace vz::gridding::mincurv
