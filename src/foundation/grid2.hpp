#pragma once
/// `Grid2`: an ncol x nrow array of doubles stored column-outer, row-inner
/// (`[i * nrow + j]`), the logical order of lattice arrays in project files.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vz {

class Grid2 {
public:
    Grid2() = default;
    Grid2(std::size_t ncol, std::size_t nrow, double fill = 0.0) : ncol_(ncol), nrow_(nrow), data_(ncol * nrow, fill) {}
    /// Takes `data` of length ncol * nrow (caller guarantees the length).
    Grid2(std::size_t ncol, std::size_t nrow, std::vector<double> data)
        : ncol_(ncol), nrow_(nrow), data_(std::move(data)) {}

    /// A grid that reads `values` (of length ncol * nrow, the caller
    /// guarantees it) in place, without copying them, holding `keeper`
    /// (what keeps that memory: a mapped file, a buffer) for as long as the
    /// grid or a copy of it reads them. The memory must not change
    /// meanwhile. The grid is still a value: copies share the memory, and
    /// the first call that could write the values (the non-const accessors)
    /// copies them into storage of the grid's own first.
    static Grid2 viewing(std::size_t ncol, std::size_t nrow, std::span<const double> values,
                         std::shared_ptr<const void> keeper) {
        Grid2 g;
        g.ncol_ = ncol;
        g.nrow_ = nrow;
        g.view_ = values;
        g.keeper_ = std::move(keeper);
        return g;
    }

    Grid2(const Grid2&) = default;
    Grid2& operator=(const Grid2&) = default;
    // A grid moved from reads nothing (its view, if any, goes with the keeper).
    Grid2(Grid2&& other) noexcept
        : ncol_(other.ncol_),
          nrow_(other.nrow_),
          data_(std::move(other.data_)),
          view_(std::exchange(other.view_, {})),
          keeper_(std::move(other.keeper_)) {}
    Grid2& operator=(Grid2&& other) noexcept {
        ncol_ = other.ncol_;
        nrow_ = other.nrow_;
        data_ = std::move(other.data_);
        view_ = std::exchange(other.view_, {});
        keeper_ = std::move(other.keeper_);
        return *this;
    }

    std::size_t ncol() const { return ncol_; }
    std::size_t nrow() const { return nrow_; }
    std::size_t size() const { return keeper_ ? view_.size() : data_.size(); }
    bool empty() const { return size() == 0; }
    /// Whether the values are read in place from memory the grid does not
    /// own (`viewing`), not yet copied.
    bool viewed() const { return keeper_ != nullptr; }

    double& operator()(std::size_t i, std::size_t j) { return data()[i * nrow_ + j]; }
    double operator()(std::size_t i, std::size_t j) const { return values()[i * nrow_ + j]; }

    std::span<double> values() { return data(); }
    std::span<const double> values() const { return keeper_ ? view_ : std::span<const double>(data_); }
    /// The grid's own storage (values read in place are copied into it first).
    std::vector<double>& data() {
        own();
        return data_;
    }
    /// Copies values read in place into storage of the grid's own, letting
    /// their memory go (nothing for a grid that owns its values).
    void own() {
        if (keeper_) [[unlikely]]
            copy_in();
    }

    /// Exact element equality (NaN never equals NaN; use `same_bits` for that).
    bool operator==(const Grid2& other) const {
        return ncol_ == other.ncol_ && nrow_ == other.nrow_ && std::ranges::equal(values(), other.values());
    }

private:
    // Out of line, so that a kernel writing node after node keeps only the
    // test of `keeper_` in its loop.
    [[gnu::cold, gnu::noinline]] void copy_in() {
        data_.assign(view_.begin(), view_.end());
        view_ = {};
        keeper_.reset();
    }

    std::size_t ncol_ = 0;
    std::size_t nrow_ = 0;
    std::vector<double> data_;
    std::span<const double> view_;
    std::shared_ptr<const void> keeper_;  // set while the values are read from view_
};

}  // namespace vz
