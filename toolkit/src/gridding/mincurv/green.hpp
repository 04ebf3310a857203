#pragma once
/// The plate under tension's fundamental solution, by which the weight
/// choice correlates the picks (docs/min_curvature.md):
///
///   G(r) = -(l^2 / 2 pi) (ln r + K0(r / l)),
///
/// its part that depends on r given here, with K0 itself.

#include <cstddef>

namespace vz::gridding::mincurv {

/// K0, the modified Bessel function of the second kind of order 0, to
/// within about 2e-15 of itself (the standard library's generic routine,
/// for any order, costs some six times as much), given ln(x / 2): its power
/// series up to 1, where it needs at most 13 terms and cancellation costs
/// at most a bit, and a Chebyshev series of e^x sqrt(x) K0(x) in 2/x - 1
/// beyond.
double bessel_k0(double x, double log_half_x);

/// ln r + K0(r / l) up to the constant ln(2 l) - gamma it tends to at 0,
/// for r and its logarithm, and ln(2 l).
double plate_green(double r, double log_r, double l, double log_2l);

/// `plate_green` at `count` distances (and their logarithms) into `out`,
/// the same to the bit: four at a time in registers of four doubles where
/// the processor has them, one at a time elsewhere (four lanes in pairs of
/// registers cost more than one).
void plate_green_n(const double* r, const double* log_r, std::size_t count, double l, double log_2l, double* out);

}  // namespace vz::gridding::mincurv
