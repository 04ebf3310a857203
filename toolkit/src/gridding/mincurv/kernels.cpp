#include "gridding/mincurv/kernels.hpp"

#include <cstring>
#include <type_traits>

#include "gridding/mincurv/energy.hpp"

namespace vz::gridding::mincurv {

namespace {

/// Four floats operated on element-wise.
typedef float QuadF __attribute__((vector_size(4 * sizeof(float))));

using mincurv::load;

[[gnu::always_inline]] inline void load(Quad& v, const float* p) {
    QuadF f;
    std::memcpy(&f, p, sizeof f);
    v = __builtin_convertvector(f, Quad);
}

[[gnu::always_inline]] inline void inner_body(const double* p, std::ptrdiff_t s, std::size_t len, double* v) {
    std::size_t t = 0;
    for (; t + 4 <= len; t += 4) {
        const double* c = p + t;
        Quad m, e0, e1, e2, e3, d0, d1, d2, d3, f0, f1, f2, f3;
        load(m, c);
        load(e0, c + 1), load(e1, c - 1), load(e2, c + s), load(e3, c - s);
        load(d0, c + s + 1), load(d1, c + s - 1), load(d2, c - s + 1), load(d3, c - s - 1);
        load(f0, c + 2), load(f1, c - 2), load(f2, c + 2 * s), load(f3, c - 2 * s);
        const Quad e = (e0 + e1) + (e2 + e3);
        const Quad d = (d0 + d1) + (d2 + d3);
        const Quad f = (f0 + f1) + (f2 + f3);
        const Quad r = kCentre * m + kEdge * e + kDiagonal * d + kFar * f;
        std::memcpy(v + t, &r, sizeof r);
    }
    for (; t < len; ++t) v[t] = detail::inner_row(p + t, s);
}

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

void inner_plain(const double* p, std::ptrdiff_t s, std::size_t len, double* v) { inner_body(p, s, len, v); }
template <class W>
void stored_plain(const StoredRow<W>& row, const double* x, std::size_t len, double* v) {
    stored_body(row, x, len, v);
}

#if defined(__GNUC__) && defined(__x86_64__)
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

template <class W>
StoredFn<W> stored_for_this_processor() {
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide()) return stored_avx2<W>;
#endif
    return stored_plain<W>;
}

}  // namespace

void inner_rows(const double* p, std::ptrdiff_t s, std::size_t len, double* v) {
    static const InnerFn fn = inner_for_this_processor();
    fn(p, s, len, v);
}

void stored_rows(const StoredRow<double>& row, const double* x, std::size_t len, double* v) {
    static const StoredFn<double> fn = stored_for_this_processor<double>();
    fn(row, x, len, v);
}

void stored_rows(const StoredRow<float>& row, const double* x, std::size_t len, double* v) {
    static const StoredFn<float> fn = stored_for_this_processor<float>();
    fn(row, x, len, v);
}

}  // namespace vz::gridding::mincurv
