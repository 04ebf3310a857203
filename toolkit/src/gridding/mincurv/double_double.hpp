#pragma once
/// Sums kept to about twice the precision of a double, by error-free
/// transformations: the rounding error of a sum (two-sum) and of a product
/// (Dekker's splitting) are carried beside the rounded result.
///
/// The minimum-curvature solve takes its residuals this way: every weight of
/// the equations is a small multiple of 1/4, so a product of a weight and a
/// double is exact in two doubles and a residual is as accurate as its sum.

#include <cmath>

namespace vz::gridding {

/// a + b = s + e exactly, s the rounded sum (for doubles, or lane by lane
/// for vectors of them).
template <class T>
inline void two_sum(const T& a, const T& b, T& s, T& e) {
    s = a + b;
    const T z = s - a;
    e = (a - (s - z)) + (b - z);
}

/// Dekker's splitting: a = h + l exactly, each half of at most 26
/// significant bits, where 2^27 a neither overflows nor underflows (for
/// doubles, or lane by lane for vectors of them).
template <class T>
inline void split(const T& a, T& h, T& l) {
    const T c = 134217729.0 * a;  // (2^27 + 1) a
    h = c - (c - a);
    l = a - h;
}

/// e = the rounding error of p = fl(a * x), a given split as ah + al:
/// exact where neither the splitting nor the partial products overflow or
/// underflow.
template <class T>
inline void split_product_error(const T& ah, const T& al, const T& x, const T& p, T& e) {
    T xh, xl;
    split(x, xh, xl);
    e = ((ah * xh - p) + ah * xl + al * xh) + al * xl;
}

/// The rounding error of the product a * b: e with a * b = fl(a * b) + e
/// exactly (as a fused multiply-add would give it), by Dekker's splitting
/// of both factors, which needs no such instruction; where a factor or the
/// product lies so far out that a split could overflow or underflow, the
/// fused multiply-add itself.
inline double product_error(double a, double b, double p) {
    const double fa = std::fabs(a), fb = std::fabs(b), fp = std::fabs(p);
    if (!(fa < 0x1p995 && fb < 0x1p995 && fp < 0x1p995 && (fp > 0x1p-900 || a == 0.0 || b == 0.0)))
        return std::fma(a, b, -p);
    double ah, al, e;
    split(a, ah, al);
    split_product_error(ah, al, b, p, e);
    return e;
}

/// A sum of products, as accurate as if computed in twice the precision.
struct AccurateSum {
    double s = 0.0, c = 0.0;
    void add(double x) {
        double t, e;
        two_sum(s, x, t, e);
        s = t;
        c += e;
    }
    void add_product(double a, double x) {
        const double p = a * x;
        const double pe = product_error(a, x, p);
        double t, e;
        two_sum(s, p, t, e);
        s = t;
        c += e + pe;
    }
    /// The sum rounded to a double.
    double value() const { return s + c; }
    /// The sum as a pair: hi = value(), hi + lo the sum to about twice the
    /// precision.
    void pair(double& hi, double& lo) const { two_sum(s, c, hi, lo); }
};

}  // namespace vz::gridding
