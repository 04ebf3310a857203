#include "gridding/mincurv/green.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vz::gridding::mincurv {

namespace {

constexpr double kEulerGamma = 0.57721566490153286061;

/// e^x sqrt(x) K0(x) for x >= 1, a smooth function of 1/x, as a Chebyshev
/// series in t = 2/x - 1: its coefficients are taken once, at the 64
/// Chebyshev nodes, from the standard library's K0 in long double (its
/// asymptotic series where x is so large that e^x overflows; its terms fall
/// far below the sum's resolution there), and the series ends at its first
/// coefficient below a double's resolution of the sum (28 terms).
const std::vector<double>& k0_series() {
    static const std::vector<double> c = [] {
        constexpr int n = 64;
        constexpr long double pi = 3.141592653589793238462643383279502884L;
        std::vector<long double> g(n);
        for (int j = 0; j < n; ++j) {
            const long double x = 2.0L / (std::cos(pi * (j + 0.5L) / n) + 1.0L);
            if (x < 50.0L) {
                g[std::size_t(j)] = std::exp(x) * std::sqrt(x) * std::cyl_bessel_k(0.0L, x);
                continue;
            }
            long double term = 1.0L, sum = 1.0L;
            for (int k = 1; k < 60; ++k) {
                term *= -(2.0L * k - 1.0L) * (2.0L * k - 1.0L) / (8.0L * k * x);
                sum += term;
            }
            g[std::size_t(j)] = std::sqrt(pi / 2.0L) * sum;
        }
        std::vector<double> out;
        for (int k = 0; k < n; ++k) {
            long double sum = 0.0L;
            for (int j = 0; j < n; ++j) sum += g[std::size_t(j)] * std::cos(pi * k * (j + 0.5L) / n);
            out.push_back(double(2.0L * sum / n));
        }
        std::size_t keep = 1;
        while (keep < out.size() && std::abs(out[keep]) >= 0x1p-53 * std::abs(out[0])) ++keep;
        out.resize(keep);
        return out;
    }();
    return c;
}

/// 1 / k^2 and the harmonic numbers H_k of the power series of K0.
struct K0Terms {
    double inv_square[30] = {}, harmonic[30] = {};
    constexpr K0Terms() {
        for (int k = 1; k < 30; ++k) {
            inv_square[k] = 1.0 / (double(k) * double(k));
            harmonic[k] = harmonic[k - 1] + 1.0 / double(k);
        }
    }
};
constexpr K0Terms kK0Terms;

}  // namespace

double bessel_k0(double x, double log_half_x) {
    if (x <= 1.0) {
        // -(ln(x/2) + gamma) I0(x) + sum over k >= 1 of H_k (x^2/4)^k / (k!)^2
        const double q = 0.25 * x * x;
        double term = 1.0, i0 = 1.0, sum = 0.0;
        for (int k = 1; k < 30; ++k) {
            term *= q * kK0Terms.inv_square[k];
            i0 += term;
            sum += term * kK0Terms.harmonic[k];
            if (term * kK0Terms.harmonic[k] < 0x1p-54 * sum) break;
        }
        return -(log_half_x + kEulerGamma) * i0 + sum;
    }
    const std::vector<double>& c = k0_series();
    const double t = 2.0 / x - 1.0, t2 = 2.0 * t;
    double b1 = 0.0, b2 = 0.0;
    for (std::size_t k = c.size(); k-- > 1;) {
        const double b0 = t2 * b1 - b2 + c[k];
        b2 = b1, b1 = b0;
    }
    return (t * b1 - b2 + 0.5 * c[0]) * std::exp(-x) / std::sqrt(x);
}

double plate_green(double r, double log_r, double l, double log_2l) {
    const double z = r / l;
    if (z < 1e-8) return log_2l - kEulerGamma;
    return log_r + bessel_k0(z, log_r - log_2l);
}

namespace {

// The helpers below pass four doubles by value; they are always inlined
// within this file, so no call ever follows the ABI GCC warns about.
#pragma GCC diagnostic ignored "-Wpsabi"

/// Four lanes of doubles, and of their comparisons.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
typedef std::int64_t LaneMask __attribute__((vector_size(4 * sizeof(double))));

[[gnu::always_inline]] inline bool any(LaneMask m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

/// `plate_green` at four distances at once: the same operations on each
/// lane, in the same order, as the scalar function (sums and products
/// rounded one by one; the power series' terms stop lane by lane where the
/// scalar loop stops), so that the kernel is the same to the bit.
[[gnu::always_inline]] inline Lanes plate_green4(Lanes r, Lanes log_r, double l, double log_2l) {
    const Lanes z = r / l;
    const LaneMask tiny = z < 1e-8, small = (z <= 1.0) & ~tiny, large = z > 1.0;
    const Lanes log_half_x = log_r - log_2l;
    Lanes k0 = Lanes{} + 0.0;
    if (any(small)) {
        const Lanes q = 0.25 * z * z;
        Lanes term = Lanes{} + 1.0, i0 = Lanes{} + 1.0, sum = Lanes{} + 0.0;
        LaneMask active = small;
        for (int k = 1; k < 30 && any(active); ++k) {
            const Lanes next = term * (q * kK0Terms.inv_square[k]);
            const Lanes next_i0 = i0 + next, share = next * kK0Terms.harmonic[k];
            const Lanes next_sum = sum + share;
            term = active ? next : term;
            i0 = active ? next_i0 : i0;
            sum = active ? next_sum : sum;
            active &= ~(share < 0x1p-54 * next_sum);
        }
        k0 = small ? -(log_half_x + kEulerGamma) * i0 + sum : k0;
    }
    if (any(large)) {
        const std::vector<double>& c = k0_series();
        const Lanes t = 2.0 / z - 1.0, t2 = 2.0 * t;
        Lanes b1 = Lanes{} + 0.0, b2 = Lanes{} + 0.0;
        for (std::size_t k = c.size(); k-- > 1;) {
            const Lanes b0 = t2 * b1 - b2 + c[k];
            b2 = b1, b1 = b0;
        }
        Lanes decay = Lanes{} + 0.0;
        for (int k = 0; k < 4; ++k) decay[k] = large[k] ? std::exp(-z[k]) : 0.0;
        Lanes root = Lanes{} + 1.0;
        for (int k = 0; k < 4; ++k) root[k] = large[k] ? std::sqrt(z[k]) : 1.0;
        k0 = large ? (t * b1 - b2 + 0.5 * c[0]) * decay / root : k0;
    }
    return tiny ? Lanes{} + (log_2l - kEulerGamma) : log_r + k0;
}

void green_plain(const double* r, const double* log_r, std::size_t count, double l, double log_2l, double* out) {
    for (std::size_t j = 0; j < count; ++j) out[j] = plate_green(r[j], log_r[j], l, log_2l);
}
#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("avx2")]] void green_avx2(const double* r, const double* log_r, std::size_t count, double l,
                                        double log_2l, double* out) {
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        Lanes a, b;
        std::memcpy(&a, r + j, sizeof a);
        std::memcpy(&b, log_r + j, sizeof b);
        const Lanes g = plate_green4(a, b, l, log_2l);
        std::memcpy(out + j, &g, sizeof g);
    }
    for (; j < count; ++j) out[j] = plate_green(r[j], log_r[j], l, log_2l);
}
#endif

}  // namespace

void plate_green_n(const double* r, const double* log_r, std::size_t count, double l, double log_2l, double* out) {
    static const auto kernel = [] {
        auto k = green_plain;
#if defined(__GNUC__) && defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) k = green_avx2;
#endif
        return k;
    }();
    kernel(r, log_r, count, l, log_2l, out);
}

}  // namespace vz::gridding::mincurv
