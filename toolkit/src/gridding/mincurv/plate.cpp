#include "gridding/mincurv/plate.hpp"

#include <algorithm>

namespace vz::gridding::mincurv {

Coefficients Coefficients::of(double hx, double hy, double area, double inv_l2) {
    Coefficients k;
    k.cxx = area * hy / (hx * hx * hx);
    k.cyy = area * hx / (hy * hy * hy);
    k.cxy = 2.0 * area / (hx * hy);
    k.tx = area * inv_l2 * hy / hx;
    k.ty = area * inv_l2 * hx / hy;
    return k;
}

namespace {

/// One axis' rows of D2' D2 (offsets -2 .. 2) and of D1' D1 (offsets -1 ..
/// 1) at node i of n: D2 takes the second differences of three nodes, D1
/// the first differences of two, wherever all of them lie on the axis.
struct AxisRow {
    std::array<double, 5> b{};
    std::array<double, 3> l{};
    bool operator==(const AxisRow&) const = default;
};

AxisRow axis_row(std::size_t n, std::size_t i) {
    AxisRow r;
    const auto in = [n](std::ptrdiff_t k) { return k >= 0 && k < std::ptrdiff_t(n); };
    const std::ptrdiff_t c = std::ptrdiff_t(i);
    // Second differences centred on m = c - 1, c, c + 1: weights 1, -2, 1 on
    // m - 1, m, m + 1; node c's weight in the one centred on m is
    // w(c - m).
    constexpr double w2[3] = {1.0, -2.0, 1.0};
    for (std::ptrdiff_t m = c - 1; m <= c + 1; ++m) {
        if (!in(m - 1) || !in(m + 1)) continue;
        const double own = w2[c - m + 1];
        for (std::ptrdiff_t k = m - 1; k <= m + 1; ++k) r.b[std::size_t(k - c + 2)] += own * w2[k - m + 1];
    }
    // First differences between m and m + 1, for m = c - 1 and c.
    for (std::ptrdiff_t m = c - 1; m <= c; ++m) {
        if (!in(m) || !in(m + 1)) continue;
        const double own = c == m ? -1.0 : 1.0;
        r.l[std::size_t(m - c + 1)] += own * -1.0;
        r.l[std::size_t(m + 1 - c + 1)] += own * 1.0;
    }
    return r;
}

/// The distinct rows of an axis and each node's class.
void classes(std::size_t n, std::vector<std::uint8_t>& cls, std::vector<AxisRow>& kinds) {
    cls.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const AxisRow r = axis_row(n, i);
        auto it = std::find(kinds.begin(), kinds.end(), r);
        if (it == kinds.end()) {
            kinds.push_back(r);
            it = kinds.end() - 1;
        }
        cls[i] = static_cast<std::uint8_t>(it - kinds.begin());
    }
}

}  // namespace

Rows Rows::of(std::size_t ncol, std::size_t nrow, const Coefficients& k) {
    Rows rows;
    std::vector<AxisRow> kx, ky;
    classes(ncol, rows.cls_x, kx);
    classes(nrow, rows.cls_y, ky);
    rows.classes_y = ky.size();
    rows.table.resize(kx.size() * ky.size());
    for (std::size_t a = 0; a < kx.size(); ++a) {
        for (std::size_t b = 0; b < ky.size(); ++b) {
            const AxisRow& x = kx[a];
            const AxisRow& y = ky[b];
            Row w{};
            for (std::size_t t = 0; t < kTaps.size(); ++t) {
                const int di = kTaps[t][0], dj = kTaps[t][1];
                double v = 0.0;
                if (dj == 0) v += k.cxx * x.b[std::size_t(di + 2)];
                if (di == 0) v += k.cyy * y.b[std::size_t(dj + 2)];
                if (di >= -1 && di <= 1 && dj >= -1 && dj <= 1) {
                    v += k.cxy * x.l[std::size_t(di + 1)] * y.l[std::size_t(dj + 1)];
                    if (dj == 0) v += k.tx * x.l[std::size_t(di + 1)];
                    if (di == 0) v += k.ty * y.l[std::size_t(dj + 1)];
                }
                w[t] = v;
            }
            rows.table[a * ky.size() + b] = w;
        }
    }
    return rows;
}

}  // namespace vz::gridding::mincurv
