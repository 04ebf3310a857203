#include "gridding/mincurv/tridiagonal.hpp"

#include <cmath>
#include <cstring>
#include <utility>

namespace vz::gridding::mincurv {

namespace {

/// Two doubles operated on element-wise: the width every x86-64 has.
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

Pair load(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

/// p[r] += col[r] * vc for r in [lo, hi), returning the sum of col[r] * v[r]
/// there: one column's share of a symmetric matrix times v, the column's
/// elements below the diagonal read once for both.
double axpy_dot(const double* col, double* p, const double* v, double vc, std::size_t lo, std::size_t hi) {
    Pair s0 = {0.0, 0.0}, s1 = s0;
    const Pair c = {vc, vc};
    std::size_t r = lo;
    for (; r + 4 <= hi; r += 4) {
        const Pair a0 = load(col + r), a1 = load(col + r + 2);
        store(p + r, load(p + r) + a0 * c);
        store(p + r + 2, load(p + r + 2) + a1 * c);
        s0 += a0 * load(v + r);
        s1 += a1 * load(v + r + 2);
    }
    s0 += s1;
    double dot = s0[0] + s0[1];
    for (; r < hi; ++r) {
        p[r] += col[r] * vc;
        dot += col[r] * v[r];
    }
    return dot;
}

/// col[r] -= v[r] * wc + w[r] * vc for r in [lo, hi): one column of the
/// symmetric rank-two update A - v w' - w v'.
void rank_two(double* col, const double* v, const double* w, double vc, double wc, std::size_t lo, std::size_t hi) {
    const Pair cv = {vc, vc}, cw = {wc, wc};
    std::size_t r = lo;
    for (; r + 2 <= hi; r += 2) store(col + r, load(col + r) - (load(v + r) * cw + load(w + r) * cv));
    for (; r < hi; ++r) col[r] -= v[r] * wc + w[r] * vc;
}

/// `rank_two` on [lo, hi), then `axpy_dot` with the next reflection's u
/// there, in one pass: the column's elements are read and written once for
/// both, each sum taken as the two functions take it.
double rank_two_axpy_dot(double* col, const double* v, const double* w, double vc, double wc, double* p,
                         const double* u, double uc, std::size_t lo, std::size_t hi) {
    const Pair cv = {vc, vc}, cw = {wc, wc}, cu = {uc, uc};
    Pair s0 = {0.0, 0.0}, s1 = s0;
    std::size_t r = lo;
    for (; r + 4 <= hi; r += 4) {
        const Pair a0 = load(col + r) - (load(v + r) * cw + load(w + r) * cv);
        const Pair a1 = load(col + r + 2) - (load(v + r + 2) * cw + load(w + r + 2) * cv);
        store(col + r, a0);
        store(col + r + 2, a1);
        store(p + r, load(p + r) + a0 * cu);
        store(p + r + 2, load(p + r + 2) + a1 * cu);
        s0 += a0 * load(u + r);
        s1 += a1 * load(u + r + 2);
    }
    s0 += s1;
    double dot = s0[0] + s0[1];
    for (; r < hi; ++r) {
        const double a = col[r] - (v[r] * wc + w[r] * vc);
        col[r] = a;
        p[r] += a * uc;
        dot += a * u[r];
    }
    return dot;
}

/// `rank_two_axpy_dot` on two neighbouring columns at once, c0 = k and
/// c1 = k + 1 (their diagonals at col0[k] and col1[k + 1]), from their
/// diagonals down to hi: each element of v, w, u and p is read once for
/// both. Returns the two columns' sums of their elements below the diagonal
/// times u.
std::pair<double, double> rank_two_axpy_dot2(double* col0, double* col1, const double* v, const double* w, double* p,
                                             const double* u, std::size_t k, std::size_t hi) {
    const double v0 = v[k], w0 = w[k], u0 = u[k], v1 = v[k + 1], w1 = w[k + 1], u1 = u[k + 1];
    // The rows the two do not share: c0's diagonal, and the row of c1's.
    col0[k] -= v0 * w0 + w0 * v0;
    const double a01 = col0[k + 1] - (v1 * w0 + w1 * v0);
    const double a11 = col1[k + 1] - (v1 * w1 + w1 * v1);
    col0[k + 1] = a01, col1[k + 1] = a11;
    double dot0 = a01 * u1;
    p[k + 1] += a01 * u0;
    const Pair cv0 = {v0, v0}, cw0 = {w0, w0}, cu0 = {u0, u0};
    const Pair cv1 = {v1, v1}, cw1 = {w1, w1}, cu1 = {u1, u1};
    Pair s0 = {0.0, 0.0}, s1 = s0, t0 = s0, t1 = s0;
    std::size_t r = k + 2;
    for (; r + 4 <= hi; r += 4) {
        const Pair va = load(v + r), vb = load(v + r + 2), wa = load(w + r), wb = load(w + r + 2);
        const Pair ua = load(u + r), ub = load(u + r + 2);
        const Pair a0 = load(col0 + r) - (va * cw0 + wa * cv0), b0 = load(col0 + r + 2) - (vb * cw0 + wb * cv0);
        const Pair a1 = load(col1 + r) - (va * cw1 + wa * cv1), b1 = load(col1 + r + 2) - (vb * cw1 + wb * cv1);
        store(col0 + r, a0), store(col0 + r + 2, b0), store(col1 + r, a1), store(col1 + r + 2, b1);
        store(p + r, load(p + r) + a0 * cu0 + a1 * cu1);
        store(p + r + 2, load(p + r + 2) + b0 * cu0 + b1 * cu1);
        s0 += a0 * ua, s1 += b0 * ub;
        t0 += a1 * ua, t1 += b1 * ub;
    }
    s0 += s1, t0 += t1;
    dot0 += s0[0] + s0[1];
    double dot1 = t0[0] + t0[1];
    for (; r < hi; ++r) {
        const double a0 = col0[r] - (v[r] * w0 + w[r] * v0), a1 = col1[r] - (v[r] * w1 + w[r] * v1);
        col0[r] = a0, col1[r] = a1;
        p[r] += a0 * u0 + a1 * u1;
        dot0 += a0 * u[r], dot1 += a1 * u[r];
    }
    return {dot0, dot1};
}

/// The reflection H = I - tau u u' (u[0] = 1) that takes x (len elements)
/// onto its first: H x = (beta, 0, ...). u is left in x's place; returns
/// tau and sets beta (tau 0 and beta x[0] where x has nothing below its
/// first element).
double reflect(double* x, std::size_t len, double& beta) {
    const double alpha = x[0];
    double tail = 0.0;
    for (std::size_t k = 1; k < len; ++k) tail += x[k] * x[k];
    x[0] = 1.0;
    if (!(tail > 0.0)) {
        beta = alpha;
        for (std::size_t k = 1; k < len; ++k) x[k] = 0.0;
        return 0.0;
    }
    beta = alpha >= 0.0 ? -std::sqrt(alpha * alpha + tail) : std::sqrt(alpha * alpha + tail);
    const double scale = 1.0 / (alpha - beta);
    for (std::size_t k = 1; k < len; ++k) x[k] *= scale;
    return (beta - alpha) / beta;
}

}  // namespace

void Tridiagonal::reduce(double* a, std::size_t n, std::size_t lda) {
    a_ = a, n_ = n, lda_ = lda;
    d_.assign(n, 0.0);
    e_.assign(n > 0 ? n - 1 : 0, 0.0);
    tau_.assign(e_.size(), 0.0);
    if (n == 0) return;
    d_[0] = a[0];
    if (n == 1) return;
    // Step i takes the rest past i, A2 (rows and columns past i), to H A2 H
    // = A2 - v w' - w v' with p = tau A2 v and w = p - (tau / 2) (p'v) v.
    // Each step's update of A2 is made in the pass that takes the next
    // step's p = tau A3 u from it: the column past i is updated first, the
    // next reflection u taken from it, then every later column updated and
    // its share of A3 u added at once.
    p_.assign(n, 0.0);
    w_.resize(n);
    tau_[0] = reflect(a + 1, n - 1, e_[0]);
    {
        const double* v = a + 1;
        double* a2 = a + 1 + lda;
        for (std::size_t c = 0; c + 1 < n; ++c) {
            const double* col = a2 + c * lda;
            p_[c] += col[c] * v[c] + axpy_dot(col, p_.data(), v, v[c], c + 1, n - 1);
        }
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t len = n - i - 1;
        const double tau = tau_[i];
        const double* v = a + (i + 1) + i * lda;
        double* col1 = a + (i + 1) + (i + 1) * lda;
        double* p = p_.data();
        double* w = w_.data();
        if (tau != 0.0) {
            double pv = 0.0;
            for (std::size_t k = 0; k < len; ++k) p[k] *= tau, pv += p[k] * v[k];
            const double half = -0.5 * tau * pv;
            for (std::size_t k = 0; k < len; ++k) w[k] = p[k] + half * v[k];
            rank_two(col1, v, w, v[0], w[0], 0, len);
        }
        d_[i + 1] = col1[0];
        if (len == 1) break;
        // The next reflection, from the column past i as updated.
        const double tau1 = tau_[i + 1] = reflect(col1 + 1, len - 1, e_[i + 1]);
        const double* u = col1 + 1;
        for (std::size_t k = 0; k + 1 < len; ++k) p[k] = 0.0;
        // Columns two at a time where both the update and the next p are
        // wanted (the common case), else one at a time.
        const std::size_t cols = len - 1;
        std::size_t k = 0;
        if (tau != 0.0 && tau1 != 0.0)
            for (; k + 2 <= cols; k += 2) {
                double* col0 = a + (i + 2) + (i + 2 + k) * lda;  // rows from i + 2; diagonal at col0[k]
                double* col1 = col0 + lda;
                const auto [dot0, dot1] = rank_two_axpy_dot2(col0, col1, v + 1, w + 1, p, u, k, cols);
                p[k] += col0[k] * u[k] + dot0;
                p[k + 1] += col1[k + 1] * u[k + 1] + dot1;
            }
        for (; k < cols; ++k) {
            double* col = a + (i + 2) + (i + 2 + k) * lda;
            if (tau != 0.0) {
                col[k] -= v[k + 1] * w[k + 1] + w[k + 1] * v[k + 1];
                if (tau1 != 0.0)
                    p[k] += col[k] * u[k] + rank_two_axpy_dot(col, v + 1, w + 1, v[k + 1], w[k + 1], p, u, u[k],
                                                              k + 1, cols);
                else
                    rank_two(col, v + 1, w + 1, v[k + 1], w[k + 1], k + 1, cols);
            } else if (tau1 != 0.0) {
                p[k] += col[k] * u[k] + axpy_dot(col, p, u, u[k], k + 1, cols);
            }
        }
    }
}

void Tridiagonal::apply_transpose(double* b, std::size_t ldb, std::size_t cols) const {
    // Q = H_0 H_1 ... H_(n-2), so Q' B = H_(n-2) ... H_0 B.
    for (std::size_t i = 0; i + 1 < n_; ++i) {
        const double tau = tau_[i];
        if (tau == 0.0) continue;
        const std::size_t len = n_ - i - 1;
        const double* v = a_ + (i + 1) + i * lda_;
        for (std::size_t c = 0; c < cols; ++c) {
            double* x = b + (i + 1) + c * ldb;
            Pair s0 = {0.0, 0.0}, s1 = s0;
            std::size_t k = 0;
            for (; k + 4 <= len; k += 4) s0 += load(v + k) * load(x + k), s1 += load(v + k + 2) * load(x + k + 2);
            s0 += s1;
            double s = s0[0] + s0[1];
            for (; k < len; ++k) s += v[k] * x[k];
            s *= tau;
            const Pair cs = {s, s};
            for (k = 0; k + 2 <= len; k += 2) store(x + k, load(x + k) - load(v + k) * cs);
            for (; k < len; ++k) x[k] -= s * v[k];
        }
    }
}

}  // namespace vz::gridding::mincurv
