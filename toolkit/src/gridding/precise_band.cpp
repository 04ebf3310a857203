#include "gridding/precise_band.hpp"

#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/multiprecision/cpp_bin_float.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vz::gridding {

namespace {

/// The band factors of one precision: row slot k holds the columns
/// [k - h, k + 2h] of the row that pivoting put there (fill from row
/// interchanges reaches 2h above the diagonal); below the diagonal, the
/// multipliers.
template <class T>
class PivotedBand {
public:
    PivotedBand(std::span<const SparseEntry> entries, std::size_t n, std::size_t h)
        : n_(n), h_(h), width_(3 * h + 1), a_(n * width_, T(0)), pivot_(n) {
        for (const SparseEntry& e : entries) at(e.row, e.col) += T(e.value);
    }

    /// False when a pivot is 0 or not finite.
    bool factor() {
        for (std::size_t k = 0; k < n_; ++k) {
            const std::size_t last = std::min(n_ - 1, k + h_);
            std::size_t p = k;
            T best = abs(at(k, k));
            for (std::size_t r = k + 1; r <= last; ++r)
                if (abs(at(r, k)) > best) best = abs(at(r, k)), p = r;
            if (!(best > 0) || !isfinite(best)) return false;
            pivot_[k] = p;
            if (p != k) swap_rows(k, p);
            const T pivot = at(k, k);
            const std::size_t right = std::min(n_ - 1, k + 2 * h_);
            for (std::size_t r = k + 1; r <= last; ++r) {
                T& m = at(r, k);
                if (m == 0) continue;
                m /= pivot;
                for (std::size_t c = k + 1; c <= right; ++c) at(r, c) -= m * at(k, c);
            }
        }
        return true;
    }

    /// x = A^-1 b with the factors.
    void solve(std::vector<T>& x) const {
        for (std::size_t k = 0; k < n_; ++k) {
            if (pivot_[k] != k) std::swap(x[k], x[pivot_[k]]);
            const std::size_t last = std::min(n_ - 1, k + h_);
            for (std::size_t r = k + 1; r <= last; ++r)
                if (at(r, k) != 0) x[r] -= at(r, k) * x[k];
        }
        for (std::size_t k = n_; k-- > 0;) {
            const std::size_t right = std::min(n_ - 1, k + 2 * h_);
            T s = x[k];
            for (std::size_t c = k + 1; c <= right; ++c) s -= at(k, c) * x[c];
            x[k] = s / at(k, k);
        }
    }

private:
    T& at(std::size_t r, std::size_t c) { return a_[r * width_ + (c + h_ - r)]; }
    const T& at(std::size_t r, std::size_t c) const { return a_[r * width_ + (c + h_ - r)]; }

    /// Exchanges the rows in slots k and p (k < p <= k + h), from column k on:
    /// the columns before k hold multipliers, which stay with their slot.
    void swap_rows(std::size_t k, std::size_t p) {
        const std::size_t right = std::min(n_ - 1, k + 2 * h_);
        for (std::size_t c = k; c <= right; ++c) {
            // Slot p covers columns up to p + 2h, beyond right.
            T& a = at(k, c);
            T& b = at(p, c);
            std::swap(a, b);
        }
    }

    std::size_t n_, h_, width_;
    std::vector<T> a_;
    std::vector<std::size_t> pivot_;
};

/// The solve at one precision: the solution, once a refinement step at that
/// precision moves it by less than 1e-24 of its largest value.
template <class T>
std::optional<std::vector<double>> solve_at(std::span<const SparseEntry> entries, std::size_t n, std::size_t h,
                                            std::span<const double> rhs) {
    PivotedBand<T> lu(entries, n, h);
    if (!lu.factor()) return std::nullopt;
    std::vector<T> x(n);
    for (std::size_t r = 0; r < n; ++r) x[r] = T(rhs[r]);
    lu.solve(x);
    // The residual at this precision, from the entries as given (exact).
    std::vector<T> d(n);
    for (std::size_t r = 0; r < n; ++r) d[r] = T(rhs[r]);
    for (const SparseEntry& e : entries) d[e.row] -= T(e.value) * x[e.col];
    lu.solve(d);
    T largest = 0, change = 0;
    for (std::size_t r = 0; r < n; ++r) {
        x[r] += d[r];
        largest = std::max(largest, T(abs(x[r])));
        change = std::max(change, T(abs(d[r])));
    }
    if (!(change <= T(1e-24) * largest)) return std::nullopt;
    std::vector<double> out(n);
    for (std::size_t r = 0; r < n; ++r) out[r] = static_cast<double>(x[r]);
    return out;
}

template <unsigned Digits>
using Float = boost::multiprecision::number<boost::multiprecision::cpp_bin_float<Digits>,
                                            boost::multiprecision::et_off>;

}  // namespace

std::optional<std::vector<double>> solve_band_precisely(std::span<const SparseEntry> entries, std::size_t n,
                                                        std::size_t h, std::span<const double> rhs) {
    if (n == 0 || static_cast<double>(n) * static_cast<double>(h) * static_cast<double>(h) > kPreciseBandWork)
        return std::nullopt;
    if (auto x = solve_at<Float<40>>(entries, n, h, rhs)) return x;
    if (auto x = solve_at<Float<80>>(entries, n, h, rhs)) return x;
    if (auto x = solve_at<Float<160>>(entries, n, h, rhs)) return x;
    return solve_at<Float<320>>(entries, n, h, rhs);
}

}  // namespace vz::gridding
