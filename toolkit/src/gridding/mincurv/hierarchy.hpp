#pragma once
/// The lattices on which the minimum-curvature energy is solved, and the
/// solve over them (docs/min_curvature.md states the method).
///
/// The finest lattice is the one asked for (or the larger one the picks
/// reach, `picks.hpp`); each coarser one keeps every other node of an axis,
/// an axis of even length gaining a node one fine node beyond its end, so
/// that every coarse cell spans two fine ones. Values pass between lattices
/// by linear interpolation along each axis. Each lattice holds the same
/// energy (`plate.hpp`) and the same terms, read bilinearly in its own
/// cells: a surface interpolated from a coarse lattice is read there exactly
/// as on the fine one, so the terms' part of a coarse lattice is the fine
/// one's, and the plate's part its discretisation at the coarse spacing.
///
/// The finest lattice is solved by conjugate gradients, in doubles, deflated
/// by the level (which only the terms hold, and which a cycle in floats
/// cannot resolve where they weigh lightly: docs/min_curvature.md, "The
/// level"), preconditioned by one multigrid cycle, in floats (a
/// preconditioner needs no more), which visits each lattice below the finest once or, where the
/// solve measures that it pays, twice; smoothing is Gauss-Seidel node by node in tiles of fixed size
/// taken in four colours (tiles of one colour never reach each other), and
/// every sum goes column by column in one order, so the result is the same
/// bit for bit whatever the number of threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gridding/mincurv/band_lu.hpp"
#include "gridding/mincurv/plate.hpp"
#include "parallel/fill_vector.hpp"

namespace vz::parallel {
class Team;
}

namespace vz::gridding::mincurv {


/// One term of the picks' part: a point at fractional node (u, v) of the
/// finest lattice, its value and its weight.
struct Term {
    double u = 0, v = 0, value = 0, weight = 0;
    /// Its weight over the weight wanted (0: met exactly); passes move its
    /// target towards the solution of the weight wanted.
    double ratio = 1;
};

/// The spread of the picks a term stands for, where it stands for several:
/// the second moments of their positions about the term's (fractional nodes
/// squared). The term's value is their mean, and the surface's mean over
/// their positions differs from its value at the term's by its curvature
/// over that spread, which the solve's passes take from the solution
/// (docs/min_curvature.md, "Groups").
struct TermSpread {
    std::uint32_t term = 0;
    float uu = 0, uv = 0, vv = 0;
};

/// The terms the solve reads to second order: those standing for several
/// picks, by their spreads (by term, in order), and those of a single pick
/// read so with them (`alone`, by term; empty where no term stands for
/// several picks), whose spread is nil.
struct SecondOrder {
    std::vector<TermSpread> spreads;
    std::vector<bool> alone;
    bool any() const { return !spreads.empty() || !alone.empty(); }
};

/// The terms of one cell, summed: sum of weight * b b' (b the bilinear
/// weights of the four corners, in the order (i, j), (i, j + 1), (i + 1, j),
/// (i + 1, j + 1)), symmetric and so kept as its upper triangle, and sum of
/// weight * value * b. They are summed in doubles; the finest lattice keeps
/// them so, the coarser ones, which serve only the preconditioner (in
/// floats), in floats.
template <class S>
struct CellOf {
    // Left unset where made by the many (`FillVector`), zeroed on the
    // team's threads before the terms are summed in.
    std::array<S, 10> n;
    std::array<S, 4> rhs;
    /// Place of entry (a, b) in `n`.
    [[gnu::always_inline]] static constexpr std::size_t index(std::size_t a, std::size_t b) {
        constexpr std::size_t upper[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};
        return upper[a][b];
    }
    [[gnu::always_inline]] double at(std::size_t a, std::size_t b) const { return double(n[index(a, b)]); }
};
using Cell = CellOf<double>;

/// One cell as its terms: the indices of those it holds, in their order, in
/// `terms`.
struct TermCell {
    const Term* terms;
    const std::uint32_t *begin, *end;
};

/// A lattice's cells as their terms, by the cells' places.
struct TermCells {
    const Term* terms = nullptr;
    /// The terms' indices, cell by cell; cell s's are [first[s], first[s + 1]).
    const std::uint32_t *of = nullptr, *first = nullptr;
    TermCell operator[](std::size_t s) const { return {terms, of + first[s], of + first[s + 1]}; }
};

/// The number of bits set, inline: without an instruction set that counts
/// them, std::popcount is a call into the compiler's runtime library, on
/// the sweeps' path.
[[gnu::always_inline]] inline std::uint32_t bits_set(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return std::uint32_t((v * 0x0101010101010101u) >> 56);
}

/// Which cells of a lattice hold terms, and where each is kept: a bit per
/// cell, at the index of its lower corner node in the lattice's layout, and
/// the number of such cells before each word of 64 bits, so that a cell's
/// place among the cells kept (numbered in the lattice's order) is that
/// number plus the bits set before its own in its word. Some 0.2 bytes a
/// node, where an index per node would take four.
struct CellIndex {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> before;
    bool has(std::size_t n) const { return ((bits[n >> 6] >> (n & 63)) & 1u) != 0; }
    /// How many cells kept lie before index n.
    std::uint32_t rank(std::size_t n) const {
        const std::uint64_t below = (std::uint64_t{1} << (n & 63)) - 1;
        return before[n >> 6] + bits_set(bits[n >> 6] & below);
    }
    /// The cell's place among those kept, or -1 where it holds no term.
    std::int32_t at(std::size_t n) const { return has(n) ? std::int32_t(rank(n)) : -1; }
    /// How many cells are kept.
    std::size_t count() const { return bits.empty() ? 0 : before.back() + bits_set(bits.back()); }
};

/// A block of nodes smoothed in one go, columns [i0, i1) by rows [j0, j1).
struct Tile {
    std::size_t i0, i1, j0, j1;
};

/// Rows [begin, end) of one class along the y axis.
struct RowRun {
    std::size_t begin, end;
    std::uint8_t cls;
};

/// One lattice of the hierarchy.
struct Level {
    Layout lay;
    /// Its nodes lie every fx, fy nodes of the finest lattice.
    std::size_t fx = 1, fy = 1;
    /// Whether each axis was coarsened from the next finer lattice.
    bool coarse_x = false, coarse_y = false;
    Rows rows;
    std::vector<RowRun> runs;
    /// Cell (i, j), at lay.at(i, j): its place among the cells kept, where
    /// it holds terms (the last column and row and the padding hold none).
    CellIndex index;
    /// Whether it is the finest lattice (its cells in doubles).
    bool finest = false;
    /// The cells: where the lattice has more terms than nodes, their sums,
    /// in `cells` (the finest lattice) or `coarse_cells`; else their terms
    /// (`terms`, the hierarchy's), by their indices cell by cell and where
    /// each cell's begin, summed where a pass over the lattice meets them
    /// (docs/min_curvature.md, "Memory").
    FillVector<Cell> cells;
    FillVector<CellOf<float>> coarse_cells;
    const Term* terms = nullptr;
    FillVector<std::uint32_t> cell_terms, cell_first;
    /// f(the cells kept, indexed by their places): their terms, or a
    /// pointer to their sums in whichever precision the lattice keeps them.
    template <class F>
    [[gnu::always_inline]] decltype(auto) with_cells(F&& f) const {
        if (terms != nullptr) return f(TermCells{terms, cell_terms.data(), cell_first.data()});
        return finest ? f(cells.data()) : f(coarse_cells.data());
    }
    std::array<std::vector<Tile>, 4> tiles;
    /// The strip along the lattice's edges, relaxed once more each side of
    /// the coarse correction: columns at the sides, rows between them.
    std::vector<Tile> edges;
    /// Coarse lattices: the correction and its right-hand side, padded, 0 in
    /// the padding. (A cycle's residual on any lattice is needed only until
    /// it is passed to the next coarser one: every lattice makes it in the
    /// finest lattice's third vector of floats.)
    FillVector<float> x, b;
};

/// The solution as a pass of a solve leaves it: the plate's energy, and
/// each term's miss and pull on it (`Hierarchy::misses`, `forces`).
struct AtPass {
    double energy;
    std::span<const double> miss, pull;
};

/// How far a solve goes.
struct SolveGoal {
    /// Conjugate gradients stop when an iteration moves no node by more
    /// than this.
    double step = 0;
    /// Passes move each term's target d by ratio (value - d) + (1 - ratio)
    /// misfit (`Term::ratio`), which leaves the solution of the weights
    /// wanted, until no target moves by more than this.
    double misfit = 0;
    int most_iterations = 0;
    /// Iterations the passes have already taken, in solves stopped where
    /// asked that they start again from, counted against the bound (the
    /// last solve past it, to the goal's step, has its own).
    int spent = 0;
    /// How many times heavier the terms weigh in the cycle from the second
    /// pass on (each at most its weight wanted): fewer passes where many
    /// are needed; the solution is the same to the goal's order.
    double pass_weight = 1.0;
    /// Whether to go on from the solution the lattices hold (a `start`
    /// made before a `retune`, for a nearby system) instead of full
    /// multigrid: the solution is the same to the goal either way.
    bool from_held = false;
    /// Asked at the end of each pass that leaves targets moving: whether
    /// to judge the solution as it stands there (`stops`).
    std::function<bool()> asks;
    /// Whether to stop the passes there, the solution as it stands
    /// (`SolveRun::stopped`).
    std::function<bool(const AtPass&)> stops;
};

/// What a solve did.
struct SolveRun {
    int iterations = 0, passes = 0;
    bool converged = false;
    /// Whether the cycles ended visiting each lattice below the finest
    /// twice.
    bool twice = false;
    double step = 0, misfit = 0;
    /// Whether the passes were stopped where asked (`SolveGoal::stops`).
    bool stopped = false;
};

struct CellWork;

class Hierarchy {
public:
    /// The lattices for an ncol x nrow lattice of cells hx x hy, a tension
    /// of 1 / l^2 (`inv_l2`, 0 for none) and the terms. Absent when the
    /// coarsest lattice's band factors cannot be made (a system without a
    /// term, or one that is not positive definite).
    /// `second` the terms read to second order.
    static std::optional<Hierarchy> build(parallel::Team& team, std::size_t ncol, std::size_t nrow, double hx,
                                          double hy, double inv_l2, std::vector<Term> terms,
                                          SecondOrder second = {});

    /// The same lattices for another tension and other terms, as `build`
    /// would make them; false where the coarsest lattice's band factors
    /// cannot be made.
    bool retune(parallel::Team& team, double inv_l2, std::vector<Term> terms, SecondOrder second = {});

    /// Solves for the terms: full multigrid from the coarsest lattice for a
    /// start, then conjugate gradients preconditioned by a multigrid cycle.
    SolveRun solve(parallel::Team& team, const SolveGoal& goal);
    /// The solve's start alone: full multigrid from the coarsest lattice,
    /// the finest lattice's solution the next coarser one's interpolated.
    void start(parallel::Team& team);

    /// The finest lattice's solution (padded, `finest().lay`).
    std::span<const double> solution() const { return x_; }
    /// Puts back a solution taken from `solution()`.
    void put_solution(std::span<const double> x);
    /// The plate's energy of the solution held, in the units of the
    /// lattice's rows (the finest cell's area times the energy), summed
    /// column by column in their order.
    double plate_energy(parallel::Team& team) const;
    /// Each term's pull on the solution the last solve left: its weight in
    /// the cycle times its target less its bilinear reading; at a solution
    /// met exactly, the constraint's multiplier.
    std::span<const double> forces() const { return forces_; }
    /// Each term's miss on the solution held: the value it asks of its
    /// bilinear reading (its own, plus its shift where it is read to second
    /// order) less that reading.
    std::vector<double> misses(parallel::Team& team) const;
    /// Whether term k is read to second order.
    bool second_order(std::size_t k) const;
    /// The terms given the weights wanted `want` (each finite one; an
    /// infinite one leaves its term as it is), each weighing at most its
    /// own in the cycle; false where the coarsest lattice's band factors
    /// cannot be made.
    bool soften(parallel::Team& team, std::span<const double> want);
    /// Each term whose `weight` is finite given that weight in the cycle
    /// and met exactly again (as before `soften`); false where the band
    /// factors cannot be made.
    bool meet_exactly(parallel::Team& team, std::span<const double> weight);
    /// The solution, the rest of the hierarchy released.
    FillVector<double> take_solution() &&;
    const Level& finest() const { return *levels_.front(); }
    std::size_t depth() const { return levels_.size(); }
    std::span<const Term> terms() const { return terms_; }

    /// Bytes a hierarchy over an ncol x nrow lattice of cells hx x hy with
    /// `terms` terms holds at most, for the memory check before building it.
    static double bytes(std::size_t ncol, std::size_t nrow, double hx, double hy, std::size_t terms);

private:
    Hierarchy() = default;
    /// z = M r: one cycle from 0 on the finest lattice for right-hand side r.
    void precondition(parallel::Team& team, const double* r, float* z);
    template <class T, class R>
    void cycle(parallel::Team& team, std::size_t k, T* x, const R* rhs);
    template <class T, class R>
    void direct(std::size_t k, T* x, const R* rhs);
    void full_multigrid(parallel::Team& team);
    /// r += the terms' right-hand side for targets moved by `moved` (where
    /// `whole`, `moved` holds the targets, moved from the terms' values).
    void add_targets(std::span<const double> moved, double* r, bool whole = false) const;
    /// A lattice's rows for tension 1 / l^2 (`inv_l2`) and its cells for
    /// the terms, made in `work`; the cells' index kept where `indexed` (the
    /// terms where it was made).
    void tune(parallel::Team& team, Level& L, double inv_l2, CellWork& work, bool indexed) const;
    /// The coarsest lattice's band factors; false where they cannot be made.
    bool factor();
    /// The terms' weights in the cycle made `by` times those they had at
    /// the first call (`base`, kept then), each at most its weight wanted,
    /// the lattices' cells made again; each target moved so that its term
    /// pulls on the solution held as before (that solution stays the
    /// system's). False where the coarsest lattice's band factors cannot be
    /// made.
    bool reweigh(parallel::Team& team, double by, std::vector<double>& base, std::vector<double>& target);
    /// Every lattice's cells made again for the terms as they now weigh, and
    /// the band factors; false where those cannot be made.
    bool refill(parallel::Team& team);
    /// The value term k asks of the bilinear reading on the solution as it
    /// stands: its own, plus its shift where it is read to second order
    /// (`spread`, walking the spreads in the terms' order, passes it; a
    /// single pick's spread is nil).
    double asked_of(std::size_t k, std::vector<TermSpread>::const_iterator& spread) const;
    /// The first spread of term k or of a term after it.
    std::vector<TermSpread>::const_iterator spread_from(std::size_t k) const;
    /// Each term's pull on the solution held, its targets `target` (its
    /// value where empty): its weight in the cycle times its target less
    /// its bilinear reading.
    void pulls(parallel::Team& team, std::span<const double> target, std::span<double> out) const;
    /// The nodes one iteration of the solve passes over: its product on the
    /// finest lattice and each lattice's visits by one cycle, with each
    /// lattice below the finest visited twice or not (`twice`).
    double iteration_work(bool twice) const;

    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<Term> terms_;
    SecondOrder second_;
    std::vector<double> forces_;
    double hx_ = 0, hy_ = 0;
    /// The finest lattice's solution and residual in doubles; the search
    /// direction, the preconditioned residual and a third vector in floats.
    /// The third holds the cycle's residual on each lattice in turn while the
    /// preconditioner runs and the direction's product A p while the
    /// iteration moves: none of them is needed once the next is made. A direction or a
    /// product stored in floats only perturbs which direction is searched;
    /// the solution and the residual it moves stay in doubles, and every
    /// product is taken in doubles.
    FillVector<double> x_, r_;
    FillVector<float> p_, z_, s_;
    /// Whether cycles visit each lattice below the finest twice (the solve
    /// chooses, `CycleProbe`).
    bool twice_ = false;
    std::optional<BandLu> band_;
    std::vector<std::size_t> band_node_;
    std::vector<double> band_rhs_, band_sol_;
};

/// A solution on the finest lattice read bilinearly at fractional node (u, v).
double read(const Level& fine, std::span<const double> x, double u, double v);
/// What the solution read bilinearly at fractional node (u, v) must take,
/// less the value of the term of spread `s` there, for the solution's mean
/// over the picks the term stands for to be its value: half each axis'
/// second difference times t (1 - t), t the fraction of the cell along it
/// (what a bilinear reading adds to the surface's own value), less half the
/// second differences weighed by the spread's moments (what the mean over
/// the picks adds to the value at their mean). The second differences are
/// the cell's corners', read bilinearly; the cross difference the cell's.
double spread_shift(const Level& fine, std::span<const double> x, double u, double v, const TermSpread& s);
/// A solution's slope at (u, v) along u and v (per node), that of the cell holding (u, v).
std::array<double, 2> slope(const Level& fine, std::span<const double> x, double u, double v);

}  // namespace vz::gridding::mincurv
