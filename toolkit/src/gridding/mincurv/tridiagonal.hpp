#pragma once
/// `Tridiagonal`: a symmetric matrix reduced to tridiagonal form by
/// Householder reflections, Q' A Q = T, as the weight's choice needs it: the
/// diagonal and sub-diagonal of T, and Q' applied to a few columns. Q is
/// never formed: the reflections' vectors stay in the matrix they were taken
/// from, below its sub-diagonal.

#include <cstddef>
#include <span>
#include <vector>

namespace vz::gridding::mincurv {

class Tridiagonal {
public:
    /// Reduces the symmetric n x n matrix whose lower triangle is held
    /// column by column at `a` (element (i, j), i >= j, at a[i + j * lda]),
    /// in place: the lower triangle is overwritten by the reflections; the
    /// upper one is neither read nor written. Reuses this object's storage.
    void reduce(double* a, std::size_t n, std::size_t lda);

    std::span<const double> diagonal() const { return d_; }
    std::span<const double> sub_diagonal() const { return e_; }

    /// B := Q' B for the n x cols matrix held column by column at `b`
    /// (element (i, c) at b[i + c * ldb]).
    void apply_transpose(double* b, std::size_t ldb, std::size_t cols) const;

private:
    const double* a_ = nullptr;
    std::size_t n_ = 0, lda_ = 0;
    std::vector<double> d_, e_, tau_, p_, w_;
};

}  // namespace vz::gridding::mincurv
