#pragma once
/// The last step of a minimum-curvature solve with held corners: the values
/// of the held corners (at most four) from their own equations.
///
/// Column m of S holds the residuals of the corners' equations at the
/// surface solved with held corner m at 1 and every other pinned value 0,
/// and g the residuals at the surface of the data with every held corner at
/// 0; the corner values c then satisfy S c = -g. Those residuals are tiny
/// beside the values they are summed from (they measure how weakly the
/// anchors reach the corner), and each entry is known only to within its
/// own error bound: the system is solved with its rows scaled to their largest
/// entry and partial pivoting, in the arithmetic the residuals were taken
/// in, and c's error bounded to first order from the entries' bounds.

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <cstddef>
#include <optional>
#include <vector>

namespace vz::gridding {

inline constexpr std::size_t kMostHeldCorners = 4;

/// How the refinement of one right-hand side goes, step by step: each
/// step's largest correction beside the largest value it corrects.
struct Refinement {
    /// A correction that shrank by less than this factor over its step ends
    /// the refinement: at the floor of the precision where the correction
    /// is already below `kNearFloor` of the values, else the factors cannot
    /// carry the system.
    static constexpr double kSlowest = 0.5;
    static constexpr double kNearFloor = 0x1p-60;

    double correction = 0.0;   // the last step's largest |correction|
    double largest = 0.0;      // the largest |value| after it
    double previous = HUGE_VAL;
    double contraction = 0.0;  // the largest ratio of successive corrections seen
    bool floored = false;      // at the floor of the precision

    enum class Outcome { Going, Stalled, NotFinite };

    /// Why a refinement that did not go on failed, as the solve's error says.
    static const char* why(Outcome outcome) {
        return outcome == Outcome::Stalled ? "its refinement stopped converging" : "its refinement did not stay finite";
    }

    /// Records a step: its largest |correction| `moved`, the largest |value|
    /// `big` after it, and `floor`, the size beside `big` of a correction at
    /// the floor of the precision. `measure` false keeps the step's ratio
    /// out of the contraction (a step taken less closely on purpose).
    Outcome record(double moved, double big, double floor, bool measure = true) {
        if (!std::isfinite(moved) || !std::isfinite(big)) return Outcome::NotFinite;
        correction = moved;
        largest = big;
        if (previous != HUGE_VAL) {
            const double ratio = previous > 0.0 ? moved / previous : 0.0;
            if (ratio > kSlowest) {
                if (moved > kNearFloor * big) return Outcome::Stalled;
                floored = true;
            } else if (measure) {
                contraction = std::max(contraction, ratio);
            }
        }
        previous = moved;
        if (moved <= floor * big) floored = true;
        return Outcome::Going;
    }

    /// The bound on the error of the values after the last step: the
    /// correction times ten times what the contraction (scaled by `looser`
    /// for a step taken less closely) leaves of it, or twice the correction
    /// at the floor; never below the floor's own rounding.
    double error(double floor, double looser = 1.0) const {
        if (floored) return 2.0 * std::max(correction, floor * largest);
        const double q = std::min(contraction * looser, kSlowest);
        return std::max(10.0 * correction * q / (1.0 - q), floor * largest);
    }

    /// A new phase of the refinement, at another precision: its steps are
    /// told apart from the ones before.
    void restart() {
        previous = HUGE_VAL;
        floored = false;
    }
};

/// IEEE quadruple precision (113 bits), in which the solves in twice and
/// three times the precision of a double take their corners' system.
#if defined(__SIZEOF_FLOAT128__)
using Quad = __float128;
#else
using Quad = long double;
#endif

template <class T>
struct CornerSystem {
    std::size_t m = 0;
    std::array<std::array<T, kMostHeldCorners>, kMostHeldCorners> s{};
    std::array<T, kMostHeldCorners> g{};
    /// Bounds on the errors of the entries of S and of g.
    std::array<std::array<double, kMostHeldCorners>, kMostHeldCorners> s_error{};
    std::array<double, kMostHeldCorners> g_error{};
};

template <class T>
struct CornerValues {
    std::array<T, kMostHeldCorners> c{};
    std::array<double, kMostHeldCorners> error{};  // bound on |c[k] - exact|
};

/// The corner values and their error bounds, for entries held in an
/// arithmetic T of unit roundoff `roundoff` (the rounding of the entries and of
/// the elimination counted as entry errors); absent when S is singular in
/// T.
template <class T>
std::optional<CornerValues<T>> solve_corners(const CornerSystem<T>& sys, double roundoff) {
    const auto abs = [](const T& x) { return x < 0 ? T(-x) : x; };
    const std::size_t m = sys.m;
    CornerValues<T> out;
    if (m == 0) return out;
    // Rows scaled to their largest |entry| of S.
    std::array<std::array<T, kMostHeldCorners>, kMostHeldCorners> a{};
    std::array<T, kMostHeldCorners> scale{};
    for (std::size_t r = 0; r < m; ++r) {
        T big = 0;
        for (std::size_t c = 0; c < m; ++c)
            if (abs(sys.s[r][c]) > big) big = abs(sys.s[r][c]);
        if (!(big > 0)) return std::nullopt;
        scale[r] = big;
        for (std::size_t c = 0; c < m; ++c) a[r][c] = sys.s[r][c] / big;
    }
    // LU with partial pivoting of the scaled rows.
    std::array<std::size_t, kMostHeldCorners> perm{};
    for (std::size_t r = 0; r < m; ++r) perm[r] = r;
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t p = k;
        for (std::size_t r = k + 1; r < m; ++r)
            if (abs(a[r][k]) > abs(a[p][k])) p = r;
        if (!(abs(a[p][k]) > 0)) return std::nullopt;
        std::swap(a[p], a[k]);
        std::swap(perm[p], perm[k]);
        for (std::size_t r = k + 1; r < m; ++r) {
            const T f = a[r][k] / a[k][k];
            a[r][k] = f;
            for (std::size_t c = k + 1; c < m; ++c) a[r][c] -= f * a[k][c];
        }
    }
    // x = (D^-1 S)^-1 y for a right-hand side y of the scaled rows.
    auto solve = [&](std::array<T, kMostHeldCorners> y) {
        std::array<T, kMostHeldCorners> x{};
        for (std::size_t k = 0; k < m; ++k) x[k] = y[perm[k]];
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t c = 0; c < k; ++c) x[k] -= a[k][c] * x[c];
        for (std::size_t k = m; k-- > 0;) {
            for (std::size_t c = k + 1; c < m; ++c) x[k] -= a[k][c] * x[c];
            x[k] /= a[k][k];
        }
        return x;
    };
    std::array<T, kMostHeldCorners> y{};
    for (std::size_t r = 0; r < m; ++r) y[r] = -sys.g[r] / scale[r];
    out.c = solve(y);
    // |dc| <= |S^-1| (|dS| |c| + |dg|) to first order; column r of S^-1 is
    // column r of the scaled inverse over scale[r].
    for (std::size_t r = 0; r < m; ++r) {
        std::array<T, kMostHeldCorners> unit{};
        unit[r] = 1;
        const auto column = solve(unit);
        // The elimination's rounding is that of a perturbation of the
        // entries by a few units of T (the growth of partial pivoting on at
        // most 4 x 4 entries is at most 8).
        const double rounding = 32.0 * static_cast<double>(m) * roundoff;
        double row = sys.g_error[r] + rounding * static_cast<double>(abs(sys.g[r]));
        for (std::size_t c = 0; c < m; ++c)
            row += (sys.s_error[r][c] + rounding * static_cast<double>(abs(sys.s[r][c]))) *
                   static_cast<double>(abs(out.c[c]));
        row /= static_cast<double>(scale[r]);
        for (std::size_t k = 0; k < m; ++k) out.error[k] += static_cast<double>(abs(column[k])) * row;
    }
    for (std::size_t k = 0; k < m; ++k)
        if (!std::isfinite(static_cast<double>(out.c[k])) || !std::isfinite(out.error[k])) return std::nullopt;
    return out;
}

/// The bound on the error of the surface: the data's right-hand side
/// within `error[0]`, plus, for each held corner k, its value's bound
/// times the largest value of its right-hand side's surface and its value
/// times that surface's bound `error[1 + k]`.
template <class T>
double surface_error(const CornerValues<T>& corners, std::size_t m, const std::vector<Refinement>& steps,
                     const std::vector<double>& error) {
    double b = error[0];
    for (std::size_t k = 0; k < m; ++k) {
        const T& c = corners.c[k];
        b += corners.error[k] * steps[1 + k].largest + static_cast<double>(c < 0 ? T(-c) : c) * error[1 + k];
    }
    return b;
}

}  // namespace vz::gridding
