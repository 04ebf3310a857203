#pragma once
/// `PassRegions`: where the minimum-curvature solve's passes still move
/// their targets by more than the goal, region by region, so that the
/// passes' steps can undo each region's slow directions on their own
/// (docs/min_curvature.md, "Passes").

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gridding/mincurv/hierarchy.hpp"

namespace vz::gridding::mincurv {

class PassRegions {
public:
    /// How far (in nodes, along each axis) a region reaches about each
    /// target that still moves by more than the goal (docs/min_curvature.md,
    /// "Constants": chosen, not derived).
    static constexpr double kReach = 8.0;

    /// The regions of `terms` on a lattice of ncol x nrow nodes whose moves
    /// are `moved`: each term moving by more than `goal` with every term
    /// within kReach of it along both axes, terms whose reaches meet in one
    /// region. None where more than one term in sixteen moves by more than
    /// the goal (the regions would then be the map, which the steps' own
    /// coefficients already are, and would hold more than a byte a term).
    PassRegions(std::span<const Term> terms, std::span<const double> moved, double goal, std::size_t ncol,
                std::size_t nrow);

    std::size_t count() const { return count_; }
    /// Term k's region, from 1; 0 where it lies in none.
    std::uint32_t of(std::size_t k) const;

private:
    std::uint64_t key(double u, double v) const;
    /// Calls f(square, first, last) with each square within `squares`
    /// squares of square `at` along both axes and its moving terms.
    template <class F>
    void around(std::uint64_t at, std::int64_t squares, F f) const;
    std::span<const Term> terms_;
    std::size_t count_ = 0, ncx_ = 0, ncy_ = 0;
    /// The moving terms by the square of kReach they lie in (`key`), with
    /// their regions.
    struct Moving {
        std::uint64_t key;
        std::uint32_t term, region;
    };
    std::vector<Moving> moving_;
    /// The squares within one square of a moving term's.
    std::vector<bool> near_;
};

}  // namespace vz::gridding::mincurv
