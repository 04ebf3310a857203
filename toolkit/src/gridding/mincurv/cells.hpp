#pragma once
/// How each lattice of the minimum-curvature solve keeps the terms' part of
/// its equations, cell by cell (docs/min_curvature.md, "Memory"): a cell's
/// sums, or its terms summed where a pass over the lattice meets them; and
/// the place of a term in its cell, which both take alike.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "gridding/mincurv/hierarchy.hpp"
#include "parallel/fill_vector.hpp"
#include "parallel/team.hpp"

// Passes over a lattice are built twice where the compiler can: for the
// machine's base vectors and for 256-bit ones, chosen when the program loads.
// Contraction into fused multiply-adds is off for the whole build, so both
// builds round every product and sum alike.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VZ_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define VZ_VECTOR_CLONES
#endif

namespace vz::gridding::mincurv {

/// Corner c's bilinear weight at (t, s) in its cell.
[[gnu::always_inline]] inline std::array<double, 4> corners(double t, double s) {
    return {(1.0 - t) * (1.0 - s), (1.0 - t) * s, t * (1.0 - s), t * s};
}

/// The cell a term falls in on a lattice of ncol x nrow nodes whose nodes
/// lie every fx, fy finest nodes, and its place in the cell.
struct Place {
    std::size_t i, j;
    double t, s;
};

/// floor(x): a positive x below 2^63 truncates to it (an integer the
/// conversion back holds exactly), without the library's call where the
/// processor has no rounding instruction; zeros keep their sign by the
/// library's.
[[gnu::always_inline]] inline double floor_of(double x) {
    return x > 0.0 && x < 9.2e18 ? double(std::int64_t(x)) : std::floor(x);
}

/// The cell at (u, v), in the lattice's own node units, of a lattice of
/// ncol x nrow nodes, and the place in it.
[[gnu::always_inline]] inline Place place(double u, double v, std::size_t ncol, std::size_t nrow) {
    const double ci = std::clamp(floor_of(u), 0.0, double(ncol - 2));
    const double cj = std::clamp(floor_of(v), 0.0, double(nrow - 2));
    return {std::size_t(ci), std::size_t(cj), u - ci, v - cj};
}

/// A position along an axis (nodes) as what depends on where it lies
/// between nodes is decided on it: on a grid of 2^-24 of a cell. The same
/// picks given about another origin or in other units come with positions
/// apart by their coordinates' rounding (some 1e-10 of a cell for UTM
/// coordinates on cells of metres), and picks laid out evenly (a line's
/// picks at a regular step, a survey's bins, a grid's nodes) lie as near one
/// group's first pick as another's, as near their node's mean as each other,
/// or with their mean on a line between cells, to that rounding alone:
/// decided on positions as given, their groups and the cell their slope is
/// read in would follow it. On the grid such ties stay ties (kept in the
/// order the picks come in), and the differences and squared distances the
/// groups compare are exact. 2^-24 of a cell lies far above any
/// coordinates' rounding (eight epsilons of the largest coordinate: a cell
/// of 1 m at 7e6 m is 1e-8 of it) and is the finest part of a cell the
/// cycles, in floats, can hold.
inline double decided(double u) {
    constexpr double kGrid = 16777216.0;  // 2^24
    return std::round(u * kGrid) / kGrid;
}

/// The cell at (u, v) as `decided` positions place it, and the place in it
/// of (u, v) as given: for what is read in one cell where a place on the
/// line between two could be read in either (a slope, a twist, which cells
/// hold what), not for a bilinear reading, which either gives alike.
inline Place decided_place(double u, double v, std::size_t ncol, std::size_t nrow) {
    const Place c = place(decided(u), decided(v), ncol, nrow);
    return {c.i, c.j, u - double(c.i), v - double(c.j)};
}

/// Zeros n numbers from p on the team's threads.
template <class T>
void zero(parallel::Team& team, T* p, std::size_t n) {
    team.for_each_chunk(n, std::size_t{1} << 16,
                        [&](std::size_t lo, std::size_t hi) { std::fill(p + lo, p + hi, T(0)); });
}

/// Sizes a lattice vector to n numbers, zeroed on the team's threads.
template <class T>
void zeros(parallel::Team& team, FillVector<T>& v, std::size_t n) {
    v.resize(n);
    zero(team, v.data(), n);
}

/// What filling the lattices' cells works in, kept from one lattice to the
/// next for its room: the terms in the order of the lattice's columns they
/// fall in. A term's place in its cell is taken again where it is needed
/// rather than kept: the pass is bound by memory, not by the arithmetic.
struct CellWork {
    FillVector<std::uint32_t> order;
};

/// Adds a term of weight `weight` and value `value` at bilinear weights w
/// to the sums of its cell. Entry (a, b), a <= b, gains weight * w[a] *
/// w[b], taken as (weight * w[a]) * w[b]; a cell's terms are added in their
/// order.
[[gnu::always_inline]] inline void add_term(Cell& c, double weight, double value, const std::array<double, 4>& w) {
    // Written out: the same products, in registers rather than through the
    // entries' table.
    const double ww[4] = {weight * w[0], weight * w[1], weight * w[2], weight * w[3]};
    const double wv = weight * value;
    c.n[Cell::index(0, 0)] += ww[0] * w[0], c.n[Cell::index(0, 1)] += ww[0] * w[1];
    c.n[Cell::index(0, 2)] += ww[0] * w[2], c.n[Cell::index(0, 3)] += ww[0] * w[3];
    c.n[Cell::index(1, 1)] += ww[1] * w[1], c.n[Cell::index(1, 2)] += ww[1] * w[2];
    c.n[Cell::index(1, 3)] += ww[1] * w[3], c.n[Cell::index(2, 2)] += ww[2] * w[2];
    c.n[Cell::index(2, 3)] += ww[2] * w[3], c.n[Cell::index(3, 3)] += ww[3] * w[3];
    for (std::size_t a = 0; a < 4; ++a) c.rhs[a] += wv * w[a];
}

/// A term's place on lattice L: its place in the finest lattice's node
/// units over the lattice's node spacing fx, fy (powers of two, whose
/// inverses are exact, and so is the product by them: the quotient,
/// without a division).
[[gnu::always_inline]] inline Place place_on(const Level& L, const Term& term) {
    return place(term.u * (1.0 / double(L.fx)), term.v * (1.0 / double(L.fy)), L.lay.ncol, L.lay.nrow);
}

/// A cell kept as its terms, its lower corner at column ci and row cj of
/// lattice L, summed as a lattice of sums makes it: its terms added in
/// their order, in doubles, each at its position less the corner (its
/// place in the cell, as `place` takes it).
[[gnu::always_inline]] inline Cell summed(const Level& L, const TermCell& cell, double ci, double cj) {
    const double sx = 1.0 / double(L.fx), sy = 1.0 / double(L.fy);
    Cell c;
    c.n.fill(0.0), c.rhs.fill(0.0);
    for (const std::uint32_t* k = cell.begin; k != cell.end; ++k) {
        const Term& term = cell.terms[*k];
        add_term(c, term.weight, term.value, corners(term.u * sx - ci, term.v * sy - cj));
    }
    return c;
}

/// A cell's sums as a coarser lattice keeps them, in floats. (Each entry
/// converted into a float of its own: GCC 12's vectoriser, with the dynamic
/// cost model the passes are built with or at -O3, leaves the last two of
/// ten doubles unrounded where they are rounded through floats in place.)
[[gnu::always_inline]] inline CellOf<float> in_floats(const Cell& c) {
    CellOf<float> out;
    for (std::size_t e = 0; e < 10; ++e) out.n[e] = float(c.n[e]);
    for (std::size_t e = 0; e < 4; ++e) out.rhs[e] = float(c.rhs[e]);
    return out;
}

/// A cell's sums in precision S: doubles (the finest lattice's) or floats.
template <class S>
[[gnu::always_inline]] inline CellOf<S> kept_in(const Cell& c) {
    if constexpr (std::is_same_v<S, float>)
        return in_floats(c);
    else
        return c;
}

/// f(the sums of a cell kept as its terms, whose lower corner is node n of
/// lattice L), in the precision the lattice would keep them.
template <class F>
decltype(auto) with_summed(const Level& L, const TermCell& cell, std::size_t n, F&& f) {
    const std::size_t st = L.lay.stride;
    const Cell sums = summed(L, cell, double(n / st) - 2.0, double(n % st) - 2.0);
    return L.finest ? f(sums) : f(in_floats(sums));
}

/// Which cells of lattice L hold terms (`L.index`; kept where `indexed`,
/// the terms lying where they lay when it was made), and what each holds:
/// where the lattice has no more terms than nodes, its terms' indices
/// (`TermCells`); else its terms summed in doubles, kept so on the finest
/// lattice and in floats on a coarser one.
void fill_cells(parallel::Team& team, Level& L, std::span<const Term> terms, CellWork& work, bool indexed);

/// Column c's cells of lattice L, kept as their terms, rows [j0, j1),
/// summed into out (the first at place `first`): the cells in the order of
/// their rows, each found by its bit in the index.
template <class S>
VZ_VECTOR_CLONES void sum_column(const Level& L, std::size_t c, std::size_t j0, std::size_t j1, std::uint32_t first,
                                 CellOf<S>* out) {
    const std::uint32_t* of = L.cell_terms.data();
    const std::uint32_t* begin = L.cell_first.data();
    const std::size_t base = L.lay.at(c, 0), n1 = L.lay.at(c, j1);
    std::uint32_t r = first;
    for (std::size_t n = L.lay.at(c, j0); n < n1; n += 64 - (n & 63)) {
        std::uint64_t bits = L.index.bits[n >> 6] >> (n & 63);
        if (n1 - n < 64) bits &= (std::uint64_t{1} << (n1 - n)) - 1;
        for (; bits != 0; bits &= bits - 1, ++r) {
            const double row = double(n + std::size_t(std::countr_zero(bits)) - base);
            out[r - first] = kept_in<S>(summed(L, TermCell{L.terms, of + begin[r], of + begin[r + 1]}, double(c), row));
        }
    }
}

/// A lattice's cells kept as their terms, as sums around the nodes of one
/// column at a time, rows [j0, j1): the column's own cells (those of which
/// its nodes are corner 0 or 1) and the column's before (corner 2 or 3),
/// each summed from its terms as a lattice of sums holds it (`summed`, the
/// same bits). Two columns are held: passed in order, either way, each
/// column's cells are summed once, where the nodes would take each cell
/// four times. S: the precision the lattice keeps its sums in.
template <class S>
class ColumnCells {
public:
    ColumnCells(const Level& L, std::size_t j0, std::size_t j1) : L_(L), j0_(j0 > 0 ? j0 - 1 : 0), j1_(j1) {}
    /// Made ready for the nodes of column i.
    void at_column(std::size_t i) {
        const auto c = std::ptrdiff_t(i);
        own_ = find(c), left_ = find(c - 1);
        if (own_ == nullptr) own_ = other(left_), make(*own_, c);
        if (left_ == nullptr) left_ = other(own_), make(*left_, c - 1);
    }
    /// The cell at place r of which a node of the column is corner A.
    template <std::size_t A>
    [[gnu::always_inline]] const CellOf<S>& cell(std::uint32_t r) const {
        const Slot& s = A < 2 ? *own_ : *left_;
        return s.sums[r - s.first];
    }

private:
    struct Slot {
        std::ptrdiff_t column = std::numeric_limits<std::ptrdiff_t>::min();  // none yet
        std::uint32_t first = 0;  // the place of its first cell
        FillVector<CellOf<S>> sums;
    };
    Slot* find(std::ptrdiff_t c) {
        for (Slot& s : slots_)
            if (s.column == c) return &s;
        return nullptr;
    }
    Slot* other(const Slot* s) { return s == &slots_[0] ? &slots_[1] : &slots_[0]; }
    void make(Slot& s, std::ptrdiff_t c) {
        s.column = c;
        s.sums.clear();
        if (c < 0) return;  // the padding holds no cell
        const std::uint32_t first = L_.index.rank(L_.lay.at(std::size_t(c), j0_));
        const std::uint32_t last = L_.index.rank(L_.lay.at(std::size_t(c), j1_));
        s.first = first;
        s.sums.resize(last - first);
        sum_column(L_, std::size_t(c), j0_, j1_, first, s.sums.data());
    }
    const Level& L_;
    std::size_t j0_, j1_;
    Slot slots_[2];
    Slot *own_ = nullptr, *left_ = nullptr;
};

/// A lattice's cells kept as sums, in the same terms as `ColumnCells`.
template <class S>
struct StoredCells {
    const CellOf<S>* cells;
    void at_column(std::size_t) {}
    template <std::size_t A>
    [[gnu::always_inline]] const CellOf<S>& cell(std::uint32_t r) const {
        return cells[r];
    }
};

/// f(cells) for a pass over lattice L's columns, rows [j0, j1): the cells
/// as `ColumnCells` or `StoredCells`, whichever the lattice keeps.
template <class F>
void with_cells_by_column(const Level& L, std::size_t j0, std::size_t j1, F&& f) {
    if (L.terms != nullptr && L.finest) {
        ColumnCells<double> cells(L, j0, j1);
        f(cells);
    } else if (L.terms != nullptr) {
        ColumnCells<float> cells(L, j0, j1);
        f(cells);
    } else if (L.finest) {
        StoredCells<double> cells{L.cells.data()};
        f(cells);
    } else {
        StoredCells<float> cells{L.coarse_cells.data()};
        f(cells);
    }
}

}  // namespace vz::gridding::mincurv
