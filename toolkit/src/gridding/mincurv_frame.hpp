#pragma once
/// `MinCurvatureFrame`: a direct solve of the minimum-curvature equations of a
/// large lattice with few anchors, in the memory of its edges rather than of
/// its area.
///
/// Given the values of the outermost ring of nodes, the equations of the
/// nodes inside it are those of 0.75 L^2 - 0.25 L, with L the five-point
/// Laplacian of the inner nodes and the ring as its boundary: the two
/// dimensional sine transform diagonalises that matrix. Eliminating the
/// inner nodes leaves a dense system in the ring's free nodes and one
/// multiplier per inner anchor (about 2 (ncol + nrow) + anchors unknowns),
/// formed once from the inverse's entries on the lines that touch the ring
/// and factored with partial pivoting. A solve then costs two sine transforms
/// of the lattice and one pair of dense triangular solves.
///
/// Few anchors far apart leave the equations nearly singular in a few smooth
/// directions, which a multigrid cycle resolves slowly; this elimination
/// treats every direction alike.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace vz::parallel {
class Team;
}

namespace vz::gridding {

class MinCurvatureFrame {
public:
    /// Whether an `ncol` x `nrow` lattice with `anchors` pinned nodes is one
    /// this solve is made for: both dimensions at least 64, their sum at most
    /// 8192 (the dense system's factorisation grows with its cube), and at
    /// most 160 pinned nodes (each costs a column of the inner equations'
    /// inverse, and their block of the dense system grows with their
    /// square).
    static bool suits(std::uint64_t ncol, std::uint64_t nrow, std::size_t anchors);

    /// The bytes the solve takes at its peak, roughly.
    static std::uint64_t bytes(std::uint64_t ncol, std::uint64_t nrow, std::size_t anchors);

    /// Forms and factors the system of the free nodes of an `ncol` x `nrow`
    /// lattice whose node i + j ncol is pinned where `node_anchor` holds 0
    /// or more, with `shift` added to every free equation's diagonal.
    /// `free_nodes` are the free nodes (column, row) in the order `solve`
    /// takes and gives values. Absent when the lattice does not suit, the
    /// memory cannot be had, or the dense system is singular to rounding.
    static std::optional<MinCurvatureFrame> build(parallel::Team& team, std::uint64_t ncol, std::uint64_t nrow,
                                                  std::span<const std::int32_t> node_anchor,
                                                  std::span<const std::pair<std::uint64_t, std::uint64_t>> free_nodes,
                                                  double shift);

    /// Solves the free equations for right-hand sides `rhs` (one per free
    /// node, pinned nodes at 0): `x` receives the free nodes' values. The
    /// result does not depend on the team's size. Safe to call from several
    /// threads at once, each with its own team.
    void solve(parallel::Team& team, std::span<const double> rhs, std::span<double> x) const;

    MinCurvatureFrame(MinCurvatureFrame&&) noexcept;
    MinCurvatureFrame& operator=(MinCurvatureFrame&&) noexcept;
    ~MinCurvatureFrame();

private:
    struct Impl;
    explicit MinCurvatureFrame(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vz::gridding
