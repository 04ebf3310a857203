#pragma once
/// `PassSteps`: the steps the minimum-curvature solve's passes take on
/// their targets, accelerated (docs/min_curvature.md, "Passes").

#include <cstddef>
#include <vector>

namespace vz::parallel {
class Team;
}

namespace vz::gridding::mincurv {

class PassRegions;

/// Passes are a fixed-point iteration on the targets, d <- d + m(d), m
/// affine in d. Each step is m less the combination of the changes the
/// last passes show that best accounts for m in least squares (Anderson's
/// acceleration): with dm the changes of m from pass to pass and dg those of
/// d + m, the step is m - sum_a c_a dg_a, the c_a minimising
/// |m - sum_a c_a dm_a|. On an affine iteration each change kept removes
/// one more direction along which the plain steps contract slowly or grow.
/// The changes are kept in floats: they only choose the step, while the
/// fixed point and the test that ends the passes are m's own.
class PassSteps {
public:
    /// The changes kept: the last `kDepth` passes' (docs/min_curvature.md,
    /// "Constants": chosen, not derived).
    static constexpr std::size_t kDepth = 4;

    /// `moved`, m of each target, made the step to take. The sums are taken
    /// in chunks fixed by the count, so the step is the same on any number
    /// of threads. With `regions`, the combination is fitted for all the
    /// targets and then, on what it leaves of m, once more within each
    /// region for the targets there: slow directions in places apart
    /// contract at rates of their own, and one combination for all removes
    /// only as many of them as it keeps changes.
    void take(parallel::Team& team, std::vector<double>& moved, const PassRegions* regions = nullptr);

    /// Bytes held for each target at the most (the last move and step and
    /// `kDepth` changes of each, in floats).
    static constexpr double bytes_per_target() { return 4.0 * (2 + 2 * kDepth); }

private:
    /// m at the last pass and the step it took; the changes, newest at
    /// `newest_`, `kept_` of them.
    std::vector<float> last_moved_, last_step_;
    std::vector<std::vector<float>> dm_, dg_;
    std::size_t newest_ = 0, kept_ = 0;
};

}  // namespace vz::gridding::mincurv
