#include "gridding/mincurv/tridiagonal.hpp"

#include <cmath>
#include <cstring>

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

}  // namespace

void Tridiagonal::reduce(double* a, std::size_t n, std::size_t lda) {
    a_ = a, n_ = n, lda_ = lda;
    d_.assign(n, 0.0);
    e_.assign(n > 0 ? n - 1 : 0, 0.0);
    tau_.assign(e_.size(), 0.0);
    p_.resize(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        d_[i] = a[i + i * lda];
        // The reflection H = I - tau v v' (v[0] = 1) that takes the column
        // below the diagonal onto its first element: H x = (beta, 0, ...).
        const std::size_t len = n - i - 1;
        double* v = a + (i + 1) + i * lda;
        const double alpha = v[0];
        double tail = 0.0;
        for (std::size_t k = 1; k < len; ++k) tail += v[k] * v[k];
        if (!(tail > 0.0)) {
            e_[i] = alpha;
            for (std::size_t k = 1; k < len; ++k) v[k] = 0.0;
            v[0] = 1.0;
            continue;  // tau 0: the rest is left as it is
        }
        const double beta = alpha >= 0.0 ? -std::sqrt(alpha * alpha + tail) : std::sqrt(alpha * alpha + tail);
        const double tau = (beta - alpha) / beta, scale = 1.0 / (alpha - beta);
        for (std::size_t k = 1; k < len; ++k) v[k] *= scale;
        v[0] = 1.0;
        e_[i] = beta, tau_[i] = tau;
        // The rest A2 (rows and columns past i) becomes H A2 H = A2 - v w' -
        // w v' with p = tau A2 v and w = p - (tau / 2) (p'v) v.
        double* a2 = a + (i + 1) + (i + 1) * lda;
        double* p = p_.data();
        for (std::size_t k = 0; k < len; ++k) p[k] = 0.0;
        for (std::size_t c = 0; c < len; ++c) {
            const double* col = a2 + c * lda;
            p[c] += col[c] * v[c] + axpy_dot(col, p, v, v[c], c + 1, len);
        }
        double pv = 0.0;
        for (std::size_t k = 0; k < len; ++k) p[k] *= tau, pv += p[k] * v[k];
        const double half = -0.5 * tau * pv;
        for (std::size_t k = 0; k < len; ++k) p[k] += half * v[k];
        for (std::size_t c = 0; c < len; ++c) rank_two(a2 + c * lda, v, p, v[c], p[c], c, len);
    }
    if (n > 0) d_[n - 1] = a[(n - 1) + (n - 1) * lda];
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
            double s = 0.0;
            for (std::size_t k = 0; k < len; ++k) s += v[k] * x[k];
            s *= tau;
            for (std::size_t k = 0; k < len; ++k) x[k] -= s * v[k];
        }
    }
}

}  // namespace vz::gridding::mincurv
