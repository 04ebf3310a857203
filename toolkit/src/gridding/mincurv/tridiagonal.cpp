#include "gridding/mincurv/tridiagonal.hpp"

#include <cmath>
#include <cstring>
#include <utility>

namespace vz::gridding::mincurv {

namespace {

/// Rows are taken four at a time, as two registers of two doubles on every
/// x86-64 (`Pair`) or as one of four where the processor has it (`Quad`,
/// chosen at run time). The element-wise operations, and the order of every
/// sum, are the same in both, so the results are too (products and sums are
/// rounded one by one, never fused).
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

#define VZ_INLINE [[gnu::always_inline]] inline

// The helpers below pass four doubles by value; they are always inlined
// within this file, so no call ever follows the ABI GCC warns about (at the
// end of the file, hence for the whole of it).
#pragma GCC diagnostic ignored "-Wpsabi"

template <class V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
/// Registers to a group of four rows.
template <class V>
constexpr std::size_t kParts = 4 / kLanes<V>;

template <class V>
VZ_INLINE V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
VZ_INLINE void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
template <class V>
VZ_INLINE V all(double x) {
    return V{} + x;
}
/// The sum of a group's four lanes: the two pairs summed lane by lane, then
/// their two lanes added.
VZ_INLINE double total(const Pair (&s)[2]) {
    const Pair t = s[0] + s[1];
    return t[0] + t[1];
}
VZ_INLINE double total(const Quad (&s)[1]) { return (s[0][0] + s[0][2]) + (s[0][1] + s[0][3]); }

/// p[r] += col[r] * vc for r in [lo, hi), returning the sum of col[r] * v[r]
/// there: one column's share of a symmetric matrix times v, the column's
/// elements below the diagonal read once for both.
template <class V>
VZ_INLINE double axpy_dot(const double* col, double* p, const double* v, double vc, std::size_t lo,
                          std::size_t hi) {
    constexpr std::size_t L = kLanes<V>, N = kParts<V>;
    V s[N] = {};
    const V c = all<V>(vc);
    std::size_t r = lo;
    for (; r + 4 <= hi; r += 4)
#pragma GCC unroll 2
        for (std::size_t j = r; j < r + 4; j += L) {
            const V a = load<V>(col + j);
            store(p + j, load<V>(p + j) + a * c);
            s[(j - r) / L] += a * load<V>(v + j);
        }
    double dot = total(s);
    for (; r < hi; ++r) {
        p[r] += col[r] * vc;
        dot += col[r] * v[r];
    }
    return dot;
}

/// col[r] -= v[r] * wc + w[r] * vc for r in [lo, hi): one column of the
/// symmetric rank-two update A - v w' - w v'.
template <class V>
VZ_INLINE void rank_two(double* col, const double* v, const double* w, double vc, double wc, std::size_t lo,
                        std::size_t hi) {
    constexpr std::size_t L = kLanes<V>;
    const V cv = all<V>(vc), cw = all<V>(wc);
    std::size_t r = lo;
    for (; r + L <= hi; r += L) store(col + r, load<V>(col + r) - (load<V>(v + r) * cw + load<V>(w + r) * cv));
    for (; r < hi; ++r) col[r] -= v[r] * wc + w[r] * vc;
}

/// `rank_two` on [lo, hi), then `axpy_dot` with the next reflection's u
/// there, in one pass: the column's elements are read and written once for
/// both, each sum taken as the two functions take it.
template <class V>
VZ_INLINE double rank_two_axpy_dot(double* col, const double* v, const double* w, double vc, double wc, double* p,
                                   const double* u, double uc, std::size_t lo, std::size_t hi) {
    constexpr std::size_t L = kLanes<V>, N = kParts<V>;
    const V cv = all<V>(vc), cw = all<V>(wc), cu = all<V>(uc);
    V s[N] = {};
    std::size_t r = lo;
    for (; r + 4 <= hi; r += 4)
#pragma GCC unroll 2
        for (std::size_t j = r; j < r + 4; j += L) {
            const V a = load<V>(col + j) - (load<V>(v + j) * cw + load<V>(w + j) * cv);
            store(col + j, a);
            store(p + j, load<V>(p + j) + a * cu);
            s[(j - r) / L] += a * load<V>(u + j);
        }
    double dot = total(s);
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
template <class V>
VZ_INLINE std::pair<double, double> rank_two_axpy_dot2(double* col0, double* col1, const double* v, const double* w,
                                                       double* p, const double* u, std::size_t k, std::size_t hi) {
    constexpr std::size_t L = kLanes<V>, N = kParts<V>;
    const double v0 = v[k], w0 = w[k], u0 = u[k], v1 = v[k + 1], w1 = w[k + 1], u1 = u[k + 1];
    // The rows the two do not share: c0's diagonal, and the row of c1's.
    col0[k] -= v0 * w0 + w0 * v0;
    const double a01 = col0[k + 1] - (v1 * w0 + w1 * v0);
    const double a11 = col1[k + 1] - (v1 * w1 + w1 * v1);
    col0[k + 1] = a01, col1[k + 1] = a11;
    double dot0 = a01 * u1;
    p[k + 1] += a01 * u0;
    const V cv0 = all<V>(v0), cw0 = all<V>(w0), cu0 = all<V>(u0);
    const V cv1 = all<V>(v1), cw1 = all<V>(w1), cu1 = all<V>(u1);
    V s[N] = {}, t[N] = {};
    std::size_t r = k + 2;
    for (; r + 4 <= hi; r += 4)
#pragma GCC unroll 2
        for (std::size_t j = r; j < r + 4; j += L) {
            const V vj = load<V>(v + j), wj = load<V>(w + j), uj = load<V>(u + j);
            const V a0 = load<V>(col0 + j) - (vj * cw0 + wj * cv0);
            const V a1 = load<V>(col1 + j) - (vj * cw1 + wj * cv1);
            store(col0 + j, a0), store(col1 + j, a1);
            store(p + j, load<V>(p + j) + a0 * cu0 + a1 * cu1);
            s[(j - r) / L] += a0 * uj, t[(j - r) / L] += a1 * uj;
        }
    dot0 += total(s);
    double dot1 = total(t);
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
VZ_INLINE double reflect(double* x, std::size_t len, double& beta) {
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

/// The reduction of `Tridiagonal::reduce` for n >= 2: d, e and tau of n,
/// n - 1 and n - 1 elements, p and w of n as room.
template <class V>
VZ_INLINE void reduce_body(double* a, std::size_t n, std::size_t lda, double* d, double* e, double* taus, double* p,
                           double* w) {
    // Step i takes the rest past i, A2 (rows and columns past i), to H A2 H
    // = A2 - v w' - w v' with p = tau A2 v and w = p - (tau / 2) (p'v) v.
    // Each step's update of A2 is made in the pass that takes the next
    // step's p = tau A3 u from it: the column past i is updated first, the
    // next reflection u taken from it, then every later column updated and
    // its share of A3 u added at once.
    d[0] = a[0];
    for (std::size_t k = 0; k < n; ++k) p[k] = 0.0;
    taus[0] = reflect(a + 1, n - 1, e[0]);
    {
        const double* v = a + 1;
        double* a2 = a + 1 + lda;
        for (std::size_t c = 0; c + 1 < n; ++c) {
            const double* col = a2 + c * lda;
            p[c] += col[c] * v[c] + axpy_dot<V>(col, p, v, v[c], c + 1, n - 1);
        }
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t len = n - i - 1;
        const double tau = taus[i];
        const double* v = a + (i + 1) + i * lda;
        double* next = a + (i + 1) + (i + 1) * lda;
        if (tau != 0.0) {
            double pv = 0.0;
            for (std::size_t k = 0; k < len; ++k) p[k] *= tau, pv += p[k] * v[k];
            const double half = -0.5 * tau * pv;
            for (std::size_t k = 0; k < len; ++k) w[k] = p[k] + half * v[k];
            rank_two<V>(next, v, w, v[0], w[0], 0, len);
        }
        d[i + 1] = next[0];
        if (len == 1) break;
        // The next reflection, from the column past i as updated.
        const double tau1 = taus[i + 1] = reflect(next + 1, len - 1, e[i + 1]);
        const double* u = next + 1;
        for (std::size_t k = 0; k + 1 < len; ++k) p[k] = 0.0;
        // Columns two at a time where both the update and the next p are
        // wanted (the common case), else one at a time.
        const std::size_t cols = len - 1;
        std::size_t k = 0;
        if (tau != 0.0 && tau1 != 0.0)
            for (; k + 2 <= cols; k += 2) {
                double* col0 = a + (i + 2) + (i + 2 + k) * lda;  // rows from i + 2; diagonal at col0[k]
                double* col1 = col0 + lda;
                const auto [dot0, dot1] = rank_two_axpy_dot2<V>(col0, col1, v + 1, w + 1, p, u, k, cols);
                p[k] += col0[k] * u[k] + dot0;
                p[k + 1] += col1[k + 1] * u[k + 1] + dot1;
            }
        for (; k < cols; ++k) {
            double* col = a + (i + 2) + (i + 2 + k) * lda;
            if (tau != 0.0) {
                col[k] -= v[k + 1] * w[k + 1] + w[k + 1] * v[k + 1];
                if (tau1 != 0.0)
                    p[k] += col[k] * u[k] + rank_two_axpy_dot<V>(col, v + 1, w + 1, v[k + 1], w[k + 1], p, u, u[k],
                                                              k + 1, cols);
                else
                    rank_two<V>(col, v + 1, w + 1, v[k + 1], w[k + 1], k + 1, cols);
            } else if (tau1 != 0.0) {
                p[k] += col[k] * u[k] + axpy_dot<V>(col, p, u, u[k], k + 1, cols);
            }
        }
    }
}

/// B := Q' B for the reflections of an n x n reduction held at a.
template <class V>
VZ_INLINE void apply_body(const double* a, std::size_t n, std::size_t lda, const double* taus, double* b,
                          std::size_t ldb, std::size_t cols) {
    // Q = H_0 H_1 ... H_(n-2), so Q' B = H_(n-2) ... H_0 B.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double tau = taus[i];
        if (tau == 0.0) continue;
        const std::size_t len = n - i - 1;
        const double* v = a + (i + 1) + i * lda;
        for (std::size_t c = 0; c < cols; ++c) {
            double* x = b + (i + 1) + c * ldb;
            constexpr std::size_t L = kLanes<V>;
            V q[kParts<V>] = {};
            std::size_t k = 0;
            for (; k + 4 <= len; k += 4)
#pragma GCC unroll 2
                for (std::size_t j = k; j < k + 4; j += L) q[(j - k) / L] += load<V>(v + j) * load<V>(x + j);
            double s = total(q);
            for (; k < len; ++k) s += v[k] * x[k];
            s *= tau;
            const V cs = all<V>(s);
            for (k = 0; k + L <= len; k += L) store(x + k, load<V>(x + k) - load<V>(v + k) * cs);
            for (; k < len; ++k) x[k] -= s * v[k];
        }
    }
}

#undef VZ_INLINE

void reduce_plain(double* a, std::size_t n, std::size_t lda, double* d, double* e, double* taus, double* p,
                  double* w) {
    reduce_body<Pair>(a, n, lda, d, e, taus, p, w);
}
void apply_plain(const double* a, std::size_t n, std::size_t lda, const double* taus, double* b, std::size_t ldb,
                 std::size_t cols) {
    apply_body<Pair>(a, n, lda, taus, b, ldb, cols);
}

#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("avx2")]] void reduce_avx2(double* a, std::size_t n, std::size_t lda, double* d, double* e,
                                         double* taus, double* p, double* w) {
    reduce_body<Quad>(a, n, lda, d, e, taus, p, w);
}
[[gnu::target("avx2")]] void apply_avx2(const double* a, std::size_t n, std::size_t lda, const double* taus,
                                        double* b, std::size_t ldb, std::size_t cols) {
    apply_body<Quad>(a, n, lda, taus, b, ldb, cols);
}
#endif

struct Kernels {
    decltype(&reduce_plain) reduce = reduce_plain;
    decltype(&apply_plain) apply = apply_plain;
};

const Kernels& kernels() {
    static const Kernels k = [] {
        Kernels out;
#if defined(__GNUC__) && defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) out.reduce = reduce_avx2, out.apply = apply_avx2;
#endif
        return out;
    }();
    return k;
}

}  // namespace

void Tridiagonal::reduce(double* a, std::size_t n, std::size_t lda) {
    a_ = a, n_ = n, lda_ = lda;
    d_.assign(n, 0.0);
    e_.assign(n > 0 ? n - 1 : 0, 0.0);
    tau_.assign(e_.size(), 0.0);
    if (n == 0) return;
    if (n == 1) {
        d_[0] = a[0];
        return;
    }
    p_.resize(n);
    w_.resize(n);
    kernels().reduce(a, n, lda, d_.data(), e_.data(), tau_.data(), p_.data(), w_.data());
}

void Tridiagonal::apply_transpose(double* b, std::size_t ldb, std::size_t cols) const {
    if (n_ > 1) kernels().apply(a_, n_, lda_, tau_.data(), b, ldb, cols);
}

}  // namespace vz::gridding::mincurv
