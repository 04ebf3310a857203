/*
 * Applies rows of a lattice's matrix to runs of consecutive nodes, four at a time in doubles: a
 * constant stencil, a symmetric matrix stored by half its entries, and a residual b - A x that
 * carries its rounding errors along. Each kernel's body is written once and inlined into a plain
 * and an AVX2 variant; the exported function picks one on its first call, from what the processor
 * supports, and keeps the pointer, the only state held here. Offsets reach outside the run, so the
 * caller must have readable nodes around it.
 */
#include "gridding/mincurv/kernels.hpp"

#include <cstring>
#include <type_traits>

#include "gridding/mincurv/double_double.hpp"
#include "gridding/mincurv/energy.hpp"

namespace vz::gridding::mincurv {

namespace {

/// Four floats operated on element-wise.
typedef float QuadF __attribute__((vector_size(4 * sizeof(float))));

using mincurv::load;

// Widens before any arithmetic, so float weights are still multiplied and summed in doubles;
// memcpy asks no alignment of p. The using declaration above keeps the enclosing namespace's
// overloads visible, which this one would otherwise hide.
[[gnu::always_inline]] inline void load(Quad& v, const float* p) {
    QuadF f;
    std::memcpy(&f, p, sizeof f);
    v = __builtin_convertvector(f, Quad);
}

// Reads up to two nodes past either end of the run and two strides s to each side. v must not
// overlap those nodes: a later batch reads c - 1 and c - 2, which an earlier one would have
// overwritten.
[[gnu::always_inline]] inline void inner_body(const double* p, std::ptrdiff_t s, std::size_t len, double* v) {
    std::size_t t = 0;
    for (; t + 4 <= len; t += 4) {
        const double* c = p + t;
        Quad m, e0, e1, e2, e3, d0, d1, d2, d3, f0, f1, f2, f3;
        load(m, c);
        load(e0, c + 1), load(e1, c - 1), load(e2, c + s), load(e3, c - s);
        load(d0, c + s + 1), load(d1, c + s - 1), load(d2, c - s + 1), load(d3, c - s - 1);
        load(f0, c + 2), load(f1, c - 2), load(f2, c + 2 * s), load(f3, c - 2 * s);
        // Neighbours sharing a weight are summed first, so twelve of them cost three
        // multiplications. Regrouping these sums would change the last bits of the result.
        const Quad e = (e0 + e1) + (e2 + e3);
        const Quad d = (d0 + d1) + (d2 + d3);
        const Quad f = (f0 + f1) + (f2 + f3);
        const Quad r = kCentre * m + kEdge * e + kDiagonal * d + kFar * f;
        std::memcpy(v + t, &r, sizeof r);
    }
    // The last len % 4 nodes: for len = 10, nodes 8 and 9.
    for (; t < len; ++t) v[t] = detail::inner_row(p + t, s);
}

// Each symmetric pair of entries is stored once, at one of its two nodes, so a row of 25 entries
// is gathered from 13 arrays: the diagonal, then twelve offsets used in both directions.
template <class W>
[[gnu::always_inline]] inline void stored_body(const StoredRow<W>& row, const double* x, std::size_t len, double* v) {
    std::size_t t = 0;
    for (; t + 4 <= len; t += 4) {
        Quad w, u;
        load(w, row.w[0] + t), load(u, x + t);
        Quad acc = w * u;
#pragma GCC unroll 12
        for (int q = 1; q < 13; ++q) {
            const std::ptrdiff_t o = row.o[q];
            Quad wa, a, wb, b;
            load(wa, row.w[q] + t), load(a, x + t + o), load(wb, row.w[q] + t - o), load(b, x + t - o);
            // With o = 3, node 5 takes w[q][5] * x[8] and w[q][2] * x[2]: the second weight is
            // read at the other node of the pair, so weights must be readable before the run too.
            acc += wa * a + wb * b;
        }
        std::memcpy(v + t, &acc, sizeof acc);
    }
    for (; t < len; ++t) {
        double acc = double(row.w[0][t]) * x[t];
        for (int q = 1; q < 13; ++q) {
            const std::ptrdiff_t o = row.o[q];
            acc += double(row.w[q][t]) * x[t + o] + double(row.w[q][t - o]) * x[t - o];
        }
        v[t] = acc;
    }
}

/// One node's residual, as `AccurateSum` takes it.
[[gnu::always_inline]] inline void residual_one(const TapRow& row, const double* b_hi, const double* b_lo,
                                                const double* x, std::size_t t, double* r, double* r_lo) {
    // The weights enter negated, so b and the products cancel within one compensated sum. A null
    // b_hi or b_lo counts as zero; a null r_lo asks for the rounded value alone.
    AccurateSum sum;
    if (b_hi) sum.add(b_hi[t]);
    if (b_lo) sum.add(b_lo[t]);
    for (int q = 0; q < row.count; ++q) sum.add_product(-row.w[q], x[std::ptrdiff_t(t) + row.o[q]]);
    if (r_lo)
        sum.pair(r[t], r_lo[t]);
    else
        r[t] = sum.value();
}

// Takes four nodes together where all are free and every product stays in range; any other four,
// and the tail, go through `one`.
[[gnu::always_inline]] inline void residual_body(const TapRow& row, const double* b_hi, const double* b_lo,
                                                 const double* x, const std::uint8_t* free, std::size_t len, double* r,
                                                 double* r_lo) {
    typedef long long Mask __attribute__((vector_size(4 * sizeof(long long))));
    // Each weight's halves, as `product_error` splits it.
    double high[25], low[25];
    // Split once per run, since the weights are the same at every node; row.count may not exceed
    // the 25 places.
    for (int q = 0; q < row.count; ++q) split(-row.w[q], high[q], low[q]);
    const auto one = [&](std::size_t t) {
        if (free[t]) {
            residual_one(row, b_hi, b_lo, x, t, r, r_lo);
            return;
        }
        r[t] = 0.0;
        if (r_lo) r_lo[t] = 0.0;
    };
    std::size_t t = 0;
    for (; t + 4 <= len; t += 4) {
        std::uint32_t all;
        std::memcpy(&all, free + t, sizeof all);
        // The fast path needs all four bytes to be exactly 1. Bytes 1, 1, 0, 1 send the four to
        // `one`, which zeroes the third and computes the rest.
        if (all != 0x01010101u) {
            for (std::size_t u = t; u < t + 4; ++u) one(u);
            continue;
        }
        Quad s = {}, c = {};
        const auto add = [&](const double* b) {
            Quad v, sum, e;
            load(v, b + t);
            two_sum(s, v, sum, e);
            s = sum;
            // c gathers what each addition to s rounds away. Adding 1 to s = 2^53 leaves s
            // unchanged and puts 1 in c, so a later -2^53 still gives 1.
            c += e;
        };
        if (b_hi) add(b_hi);
        if (b_lo) add(b_lo);
        // Where a product or its factor could overflow or underflow in the
        // splitting, the four nodes go one by one (`product_error` then
        // takes a fused multiply-add).
        Mask fits = {-1, -1, -1, -1};
        for (int q = 0; q < row.count; ++q) {
            const double a = -row.w[q];
            Quad v;
            load(v, x + std::ptrdiff_t(t) + row.o[q]);
            const Quad p = a * v;
            // A tiny product, such as 2^-950, has an error too small to be represented, so it
            // fails; an exact zero has no error and passes. A NaN fails the comparisons below and
            // also goes one by one.
            Mask away = (p > 0x1p-900) | (p < -0x1p-900) | (v == 0.0);
            if (a == 0.0) away = Mask{-1, -1, -1, -1};
            fits &= (v < 0x1p995) & (v > -0x1p995) & (p < 0x1p995) & (p > -0x1p995) & away;
            const Quad ah = Quad{} + high[q], al = Quad{} + low[q];
            Quad pe, sum, e;
            split_product_error(ah, al, v, p, pe);
            two_sum(s, p, sum, e);
            s = sum;
            c += e + pe;
        }
        // Nothing has been stored yet, so the partial s and c are dropped and the four nodes start
        // afresh.
        if (!(fits[0] & fits[1] & fits[2] & fits[3])) {
            for (std::size_t u = t; u < t + 4; ++u) one(u);
            continue;
        }
        if (r_lo) {
            Quad hi, lo;
            // Renormalises, so that hi is the rounded sum and lo what it leaves out.
            two_sum(s, c, hi, lo);
            store(r + t, hi);
            store(r_lo + t, lo);
        } else {
            store(r + t, s + c);
        }
    }
    for (; t < len; ++t) one(t);
}

void residual_plain(const TapRow& row, const double* b_hi, const double* b_lo, const double* x,
                    const std::uint8_t* free, std::size_t len, double* r, double* r_lo) {
    residual_body(row, b_hi, b_lo, x, free, len, r, r_lo);
}

void inner_plain(const double* p, std::ptrdiff_t s, std::size_t len, double* v) { inner_body(p, s, len, v); }
template <class W>
void stored_plain(const StoredRow<W>& row, const double* x, std::size_t len, double* v) {
    stored_body(row, x, len, v);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The target names avx2 without fma: with fma a compiler may fuse a product and a sum into one
// rounding, and results could then differ between processors.
[[gnu::target("avx2")]] void residual_avx2(const TapRow& row, const double* b_hi, const double* b_lo, const double* x,
                                           const std::uint8_t* free, std::size_t len, double* r, double* r_lo) {
    residual_body(row, b_hi, b_lo, x, free, len, r, r_lo);
}
[[gnu::target("avx2")]] void inner_avx2(const double* p, std::ptrdiff_t s, std::size_t len, double* v) {
    inner_body(p, s, len, v);
}
template <class W>
[[gnu::target("avx2")]] void stored_avx2(const StoredRow<W>& row, const double* x, std::size_t len, double* v) {
    stored_body(row, x, len, v);
}
#endif

bool wide() {
#if defined(__GNUC__) && defined(__x86_64__)
    // Needed in case the first call comes from a static initialiser, before the runtime has
    // detected the processor's features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

using InnerFn = void (*)(const double*, std::ptrdiff_t, std::size_t, double*);
template <class W>
using StoredFn = void (*)(const StoredRow<W>&, const double*, std::size_t, double*);

InnerFn inner_for_this_processor() {
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide()) return inner_avx2;
#endif
    return inner_plain;
}

using ResidualFn = void (*)(const TapRow&, const double*, const double*, const double*, const std::uint8_t*,
                            std::size_t, double*, double*);

ResidualFn residual_for_this_processor() {
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide()) return residual_avx2;
#endif
    return residual_plain;
}

// The guard matches the one around the AVX2 variants, which do not exist on other platforms.
template <class W>
StoredFn<W> stored_for_this_processor() {
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide()) return stored_avx2<W>;
#endif
    return stored_plain<W>;
}

}  // namespace

void inner_rows(const double* p, std::ptrdiff_t s, std::size_t len, double* v) {
    // Initialised once, even when several threads make the first call together.
    static const InnerFn fn = inner_for_this_processor();
    fn(p, s, len, v);
}

void stored_rows(const StoredRow<double>& row, const double* x, std::size_t len, double* v) {
    static const StoredFn<double> fn = stored_for_this_processor<double>();
    fn(row, x, len, v);
}

// Only the weights are floats; x and v stay in doubles, and the choice is held apart from that of
// the double overload.
void stored_rows(const StoredRow<float>& row, const double* x, std::size_t len, double* v) {
    static const StoredFn<float> fn = stored_for_this_processor<float>();
    fn(row, x, len, v);
}

// Writes r, and r_lo where given, for every node of the run, with zeros where `free` is 0.
void residual_rows(const TapRow& row, const double* b_hi, const double* b_lo, const double* x,
                   const std::uint8_t* free, std::size_t len, double* r, double* r_lo) {
    static const ResidualFn fn = residual_for_this_processor();
    fn(row, b_hi, b_lo, x, free, len, r, r_lo);
}

}  // namespace vz::gridding::mincurv
