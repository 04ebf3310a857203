#include "gridding/mincurv/cells.hpp"

#include <atomic>
#include <vector>

#include "gridding/mincurv/counting_sort.hpp"

namespace vz::gridding::mincurv {

// The team's threads take shares of the columns apart, each the terms in
// its own columns, in their order; the terms are ordered by column first,
// stably, so that a share finds its own in one run (a single share takes
// them all as they come, but for a coarser lattice's sums, made a column at
// a time).
void fill_cells(parallel::Team& team, Level& L, std::span<const Term> terms, CellWork& work, bool indexed) {
    const auto at = [&](const Term& term) { return place_on(L, term); };
    const auto column = [&](std::size_t k) { return at(terms[k]).i; };
    const bool lists = terms.size() <= L.lay.ncol * L.lay.nrow;
    const bool ordered = (!lists && !L.finest) || team.shares(L.lay.ncol) > 1;
    if (ordered) order_by(terms.size(), L.lay.ncol, column, work.order, team);
    const auto each_of_share = [&](auto body) {
        if (!ordered) {
            for (std::size_t k = 0; k < terms.size(); ++k) body(k);
            return;
        }
        team.for_each_share(L.lay.ncol, [&](std::size_t, std::size_t lo, std::size_t hi) {
            const auto before = [&](std::uint32_t k, std::size_t c) { return column(k) < c; };
            const auto first = std::lower_bound(work.order.begin(), work.order.end(), lo, before);
            const auto last = std::lower_bound(first, work.order.end(), hi, before);
            for (auto k = first; k != last; ++k) body(std::size_t(*k));
        });
    };
    // Cells numbered in the lattice's order, so that a sweep meets them in
    // the order they are stored.
    const std::size_t words = (L.lay.size() + 63) / 64;
    if (!indexed) {
        L.index.bits.assign(words, 0);
        each_of_share([&](std::size_t k) {
            // Two shares may meet in a word: its bits are set whole, and
            // only where the bit is not set yet (many terms share a cell of
            // a coarse lattice, whose words the threads would pass round).
            const Place cell = at(terms[k]);
            const std::size_t n = L.lay.at(cell.i, cell.j);
            const std::uint64_t bit = std::uint64_t{1} << (n & 63);
            std::atomic_ref<std::uint64_t> word(L.index.bits[n >> 6]);
            if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
        });
        L.index.before.resize(words);
        std::uint32_t kept = 0;
        for (std::size_t w = 0; w < words; ++w) {
            L.index.before[w] = kept;
            kept += bits_set(L.index.bits[w]);
        }
    }
    const std::size_t count = L.index.count();
    const auto place_of = [&](std::size_t k) {
        const Place cell = at(terms[k]);
        return std::size_t(L.index.at(L.lay.at(cell.i, cell.j)));
    };
    if (lists) {
        L.terms = terms.data();
        if (indexed && !L.cell_first.empty()) return;  // the same lists
        FillVector<Cell>().swap(L.cells);
        FillVector<CellOf<float>>().swap(L.coarse_cells);
        // Each cell's terms, in their order: counted (a cell's count at
        // its next cell's place), the counts summed into where each cell's
        // terms begin, the terms placed from there on (a share's terms come
        // in their order within each of its cells), which leaves each
        // cell's begin at its next cell's, then moved back.
        L.cell_first.resize(count + 1);
        zero(team, L.cell_first.data(), count + 1);
        each_of_share([&](std::size_t k) { ++L.cell_first[place_of(k) + 1]; });
        for (std::size_t c = 0; c < count; ++c) L.cell_first[c + 1] += L.cell_first[c];
        L.cell_terms.resize(terms.size());
        each_of_share([&](std::size_t k) { L.cell_terms[L.cell_first[place_of(k)]++] = std::uint32_t(k); });
        for (std::size_t c = count; c > 0; --c) L.cell_first[c] = L.cell_first[c - 1];
        L.cell_first[0] = 0;
        return;
    }
    // Sums: earlier cells are released first (the finest lattice's are
    // summed again in their own room).
    L.terms = nullptr;
    FillVector<std::uint32_t>().swap(L.cell_terms);
    FillVector<std::uint32_t>().swap(L.cell_first);
    FillVector<CellOf<float>>().swap(L.coarse_cells);
    if (L.finest) {
        L.cells.resize(count);
        team.for_each_chunk(count, 4096, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t c = lo; c < hi; ++c) L.cells[c].n.fill(0.0), L.cells[c].rhs.fill(0.0);
        });
        // Each cell's terms summed in their order.
        each_of_share([&](std::size_t k) {
            const Term& term = terms[k];
            const Place cell = at(term);
            add_term(L.cells[place_of(k)], term.weight, term.value, corners(cell.t, cell.s));
        });
        return;
    }
    // A coarser lattice's sums are made in doubles a column at a time, in
    // room each share keeps, and kept in floats: never all held in doubles.
    L.coarse_cells.resize(count);
    Cell zero_cell;
    zero_cell.n.fill(0.0), zero_cell.rhs.fill(0.0);
    team.for_each_share(L.lay.ncol, [&](std::size_t, std::size_t lo, std::size_t hi) {
        const auto before = [&](std::uint32_t k, std::size_t c) { return column(k) < c; };
        auto k = std::lower_bound(work.order.begin(), work.order.end(), lo, before);
        const auto last = std::lower_bound(k, work.order.end(), hi, before);
        std::vector<Cell> sums;
        for (std::size_t c = lo; c < hi; ++c) {
            // The column's cells are kept at consecutive places; each
            // cell's terms summed in their order.
            const std::uint32_t first = L.index.rank(L.lay.at(c, 0)), end = L.index.rank(L.lay.at(c + 1, 0));
            sums.assign(end - first, zero_cell);
            for (; k != last && column(*k) == c; ++k) {
                const Term& term = terms[*k];
                const Place cell = at(term);
                add_term(sums[place_of(*k) - first], term.weight, term.value, corners(cell.t, cell.s));
            }
            for (std::uint32_t r = 0; r < end - first; ++r) L.coarse_cells[first + r] = in_floats(sums[r]);
        }
    });
}

}  // namespace vz::gridding::mincurv
