#pragma once
/// What a lattice cannot read of the surface between its nodes, under the
/// plate (docs/min_curvature.md, "What the lattice holds").

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "gridding/mincurv/hierarchy.hpp"

namespace vz::parallel {
class Team;
}

namespace vz::gridding::mincurv {

/// The variance, over the plate's scale, of the surface at a place of a
/// cell less the lattice's reading of it there: bilinear, or to second order
/// (the bilinear reading less half each axis' second difference times
/// t (1 - t), the corners' second differences read bilinearly). Under the
/// plate under tension the surface is a random field of generalised
/// covariance G (`plate_green`: -(l^2 / 2 pi)(ln r + K0(r / l)), r^2 ln r
/// / 8 pi without tension); both readings are exact for planes, so the
/// difference is an increment of the field and its variance the weights'
/// double sum over G. Nil at a node; at a square cell's centre, read
/// bilinearly without tension, 3 ln 2 / (32 pi) of its area, the most
/// over the cell.
class UnreadVariance {
public:
    /// The nodes a reading to second order takes: a cell's corners and their
    /// neighbours along each axis.
    static constexpr int kNodes = 12;
    /// For cells hx x hy and the tension's length l (0: none), world units.
    UnreadVariance(double hx, double hy, double length);
    /// At fraction (t, s) of a cell along each axis, each in [0, 1].
    double at(double t, double s, bool second_order) const;
    /// The largest over a cell, either reading, as places a 32nd of a cell
    /// apart find it (within a thousandth of it).
    double most() const { return most_; }

private:
    double g(double r) const;
    double hx_, hy_, length_, log_2l_;
    /// G between each two of the nodes a reading to second order takes.
    std::array<std::array<double, kNodes>, kNodes> between_{};
    double most_ = 0;
};

/// Picks met exactly that the lattice cannot hold: whether the solve `h`,
/// which meets its terms of weight wanted infinite, is to meet them
/// instead within what their cells cannot read (each term's variance the
/// unread variance of its place and reading, `UnreadVariance`), judged by
/// the F test of the k constraints against the objective so met (energy
/// plus weighted misfits) on its n - 3 degrees of freedom, at 95 %: the
/// exact surface's excess over it, `Delta`, bounded first by the terms'
/// pulls (`sum f^2 U / (hx hy)`, with the largest unread variance and then
/// each term's own) so that a surface the test keeps costs no second solve.
/// The passes that meet picks the lattice cannot hold crawl, so the test
/// is also taken as they go, after 1, 2, 4, 8, ... passes, on the surface
/// as it stands: where the pulls do not keep it there, the passes stop and
/// the test is taken whole; a surface it softens needs no more exact
/// passes, and from one it keeps they start again.
class WithinReading {
public:
    /// For the solve `h` is about to take, on cells hx x hy under the
    /// tension's length (0: none).
    WithinReading(Hierarchy& h, double hx, double hy, double length);
    /// Whether to judge the surface at the end of this pass: after 1, 2,
    /// 4, 8, ... passes, counted over the solves the passes start again.
    bool asks();
    /// Whether the passes are to stop here: the pulls do not keep the
    /// surface as it stands.
    bool stops(const AtPass& at);
    /// After the solve `run` to `goal` (its passes stopped where asked, or
    /// not): where the terms are met within the reading, the solve taken
    /// again from the solution held (`run` its own), and the largest miss of
    /// those terms returned; else nothing, and the exact solution held (the
    /// passes started again where they had stopped, within what is left of
    /// the goal's bound on iterations).
    std::optional<double> judge(parallel::Team& team, const SolveGoal& goal, SolveRun& run);

private:
    /// The objective the solve minimises, on the surface `at`: its energy
    /// and each term's weighted misfit, a term weighing its weight wanted
    /// `want[t]` where given (finite), else its own (its weight over its
    /// ratio; nothing where met exactly).
    double objective(const AtPass& at, std::span<const double> want = {}) const;
    /// Whether the bound the terms' pulls set keeps the surface, its
    /// objective `exact`.
    bool kept_by_pulls(std::span<const double> pull, double exact);
    /// Each term's own unread variance (nil but for the restrictions).
    const std::vector<double>& own();
    /// F of an excess `delta` over the objective it leaves.
    double f_of(double delta, double rest) const;

    Hierarchy& h_;
    /// The restrictions: the exact terms off the nodes (on a node the
    /// reading is the surface itself, and nothing is left unread).
    std::vector<bool> restricted_;
    std::size_t k_ = 0, n_ = 0;
    /// Whether there is a test to take: restrictions, and more terms than
    /// the plane's three.
    bool tests_ = false;
    UnreadVariance unread_;
    double area_, bound_ = 0;
    std::vector<double> own_;
    /// The passes counted, and the count at which the surface is next judged.
    std::size_t passes_ = 0, next_ = 1;
};

}  // namespace vz::gridding::mincurv
