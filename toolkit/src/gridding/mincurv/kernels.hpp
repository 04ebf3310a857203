#pragma once
/// The innermost loops of the minimum-curvature operators, over a run of
/// consecutive nodes of one column: compiled for the processor's widest
/// registers where it has them and chosen at run time. Every copy does the
/// same element-wise operations in the same order (products and sums
/// rounded one by one, never fused), so the results are the same bit for
/// bit whichever runs.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vz::gridding::mincurv {

/// Four doubles operated on element-wise; loaded and stored through memory
/// (a vector of them passed by value would pass differently with and
/// without wider registers).
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
[[gnu::always_inline]] inline void load(Quad& v, const double* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store(double* p, const Quad& v) { std::memcpy(p, &v, sizeof v); }

/// Over a run of len nodes with flags free[t] (1 or 0): four(t) for each
/// group of four nodes t .. t + 3 that are all free, one(t) for every other
/// free node, in order.
template <class Four, class One>
[[gnu::always_inline]] inline void by_fours(std::size_t len, const std::uint8_t* free, Four&& four, One&& one) {
    std::size_t t = 0;
    for (; t + 4 <= len; t += 4) {
        std::uint32_t all;
        std::memcpy(&all, free + t, sizeof all);
        if (all == 0x01010101u) {
            four(t);
            continue;
        }
        for (std::size_t u = t; u < t + 4; ++u)
            if (free[u]) one(u);
    }
    for (; t < len; ++t)
        if (free[t]) one(t);
}

/// The call operators of several function objects as one.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

/// v[t] = the core's constant stencil at p + t (`detail::inner_row`), for
/// t < len; s the stride between columns.
void inner_rows(const double* p, std::ptrdiff_t s, std::size_t len, double* v);

/// Weights of a stored row, kept once for each pair of nodes: w[0] the
/// diagonal, w[q] (q = 1 .. 12) the weight on the node at offset o[q]
/// ahead, the node at -o[q] taking w[q] read at -o[q]. Either every
/// pointer is of doubles or every one of floats (weights a float holds
/// exactly).
template <class W>
struct StoredRow {
    const W* w[13];
    std::ptrdiff_t o[13];
};

/// v[t] = w0[t] x[t] + sum over q of (w[q][t] x[t + o[q]] + w[q][t - o[q]]
/// x[t - o[q]]), in that order, for t < len.
void stored_rows(const StoredRow<double>& row, const double* x, std::size_t len, double* v);
void stored_rows(const StoredRow<float>& row, const double* x, std::size_t len, double* v);

/// The nonzero weights of a row, with the offsets of their nodes.
struct TapRow {
    int count = 0;
    std::ptrdiff_t o[25] = {};
    double w[25] = {};
};

/// At each node t < len that is free (free[t] 1): b_hi[t] + b_lo[t] - sum
/// over q of w[q] x[t + o[q]], summed to about twice the precision as
/// `AccurateSum` sums it, term by term in that order: r[t] the sum rounded
/// once and, where r_lo is given, r_lo[t] the rest. 0 at the others. b_hi
/// and b_lo may be null for 0.
void residual_rows(const TapRow& row, const double* b_hi, const double* b_lo, const double* x,
                   const std::uint8_t* free, std::size_t len, double* r, double* r_lo);

}  // namespace vz::gridding::mincurv
