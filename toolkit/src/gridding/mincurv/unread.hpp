#pragma once
/// What a lattice cannot read of the surface between its nodes, under the
/// plate (docs/min_curvature.md, "What the lattice holds").

#include <array>
#include <optional>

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

/// Picks met exactly that the lattice cannot hold: where the solve `h` has
/// just met its terms of weight wanted infinite, whether to meet them
/// instead within what their cells cannot read (each term's variance the
/// unread variance of its place and reading, `UnreadVariance`), judged by
/// the F test of the k constraints against the objective so met (energy
/// plus weighted misfits) on its n - 3 degrees of freedom, at 95 %: the
/// exact surface's excess over it, `Delta`, bounded first by the terms'
/// pulls (`sum f^2 U / (hx hy)`, with the largest unread variance and then
/// each term's own) so that a surface the test keeps costs no second solve.
/// Where they are met so, the solve is taken again from the solution held
/// (`run` its own), and the largest miss of those terms is returned; else
/// nothing, and the exact solution is held.
std::optional<double> meet_within_reading(parallel::Team& team, Hierarchy& h, const SolveGoal& goal, double hx,
                                          double hy, double length, SolveRun& run);

}  // namespace vz::gridding::mincurv
