#pragma once
/// The minimum-curvature solve with held corners, in more than twice the
/// precision: for systems whose held corners the anchors reach so weakly
/// that the corners' equations lie beneath what twice the precision of a
/// double resolves (lattices a few dozen nodes across and many times as
/// long, whose corners' conditions fade exponentially along them).
///
/// The unknowns are kept in binary floating point of 256 to 2048 bits, the
/// residuals of the held system taken in it, and corrected by the factors of
/// the held system in double precision: the held system is conditioned like
/// a Poisson problem, so each step gains some 30 bits or more, whatever the
/// precision kept. The extended arithmetic is seen by the source file alone.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vz::parallel {
class Team;
}

namespace vz::gridding {

class MinCurvatureEquations;

/// One solve of the held system: its equations (anchors and held corners
/// pinned), the padded nodes of the anchors with their values, the padded
/// nodes of the held corners, and the held system's solve in double
/// precision (each residual of the span, padded layout, replaced by its
/// solution; false when it cannot be had).
struct PreciseHeldProblem {
    const MinCurvatureEquations& equations;
    std::span<const std::size_t> anchor_nodes;
    std::span<const double> data;
    std::span<const std::size_t> corner_nodes;
    std::function<bool(parallel::Team&, std::span<std::vector<double>>)> solve;
    /// The error bound the solution must meet.
    double tolerance = 0.0;
};

struct PreciseHeldSolution {
    std::vector<double> w;  // padded layout: the surface of the data at every node
    double error = 0.0;     // bound on the error of any node
};

/// The surface of `problem.data` on the equations (the held corners' values
/// from their own equations), within `problem.tolerance` of the exact
/// solution, in 256 bits and, where the corners' equations need them and
/// the work stays within some tens of seconds of one core, 512, 1024 or 2048
/// bits. Else the reason, in words.
std::expected<PreciseHeldSolution, std::string> solve_held_precisely(parallel::Team& team,
                                                                     const PreciseHeldProblem& problem);

}  // namespace vz::gridding
