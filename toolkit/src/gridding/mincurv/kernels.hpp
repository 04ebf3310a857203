#pragma once
/// The innermost loops of the minimum-curvature operators, over a run of
/// consecutive nodes of one column: compiled for the processor's widest
/// registers where it has them and chosen at run time. Every copy does the
/// same element-wise operations in the same order (products and sums
/// rounded one by one, never fused), so the results are the same bit for
/// bit whichever runs.

#include <cstddef>

namespace vz::gridding::mincurv {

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

}  // namespace vz::gridding::mincurv
