#include "gridding/mincurv_iterative.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>

#include "gridding/band_lu.hpp"
#include "gridding/double_double.hpp"
#include "gridding/mincurv_stencil.hpp"

namespace vz::gridding {

namespace {

/// Lattices of at most this many nodes are factored instead of coarsened.
constexpr std::int64_t kCoarsestNodes = 512;
/// A lattice axis of at most this many nodes is not coarsened.
constexpr std::int64_t kShortestAxis = 4;
/// Gauss-Seidel sweeps before and after the coarse correction.
constexpr int kPreSweeps = 2;
constexpr int kPostSweeps = 2;
/// Levels whose coarse correction visits the next coarser lattice twice (a
/// W-cycle), the finest first; the coarser ones visit theirs once. Twice on
/// the first three keeps the iterations of a full W-cycle where picks leave
/// much of the map free, and spares the many visits of the smallest
/// lattices, whose work is too little to spread over the threads.
constexpr std::size_t kVisitedTwice = 3;
/// Rows of a block of the smoothing (at least 2, the reach of an equation).
constexpr std::int64_t kBlockRows = 4;

/// A GMRES cycle whose update of the solution is larger than this fraction
/// of the solution's largest value is still refining it.
constexpr double kMoving = 0x1p-40;
/// Entries of the fixed chunks sums are taken over.
constexpr std::size_t kSumChunk = 8192;
/// Rows of a chunk of work over a lattice whose rows hold `nodes` nodes each:
/// enough that a chunk carries some 8192 nodes, at least one row. The team
/// hands out chunks for a few microseconds each, so that even one colour of
/// a sweep spreads over every thread.
std::size_t rows_per_chunk(std::int64_t nodes) {
    return static_cast<std::size_t>(std::max<std::int64_t>(1, 8192 / std::max<std::int64_t>(1, nodes)));
}

/// Entry k of a 5 x 5 stencil lies at column offset k % 5 - 2 and row offset
/// k / 5 - 2.
constexpr int dc_of(int k) { return k % 5 - 2; }
constexpr int dr_of(int k) { return k / 5 - 2; }

/// Interpolation along one axis from a coarse to a fine lattice: fine node f
/// takes the weights `w` of coarse nodes `c` (one or two).
struct Taps {
    std::int64_t c[2] = {0, 0};
    double w[2] = {0.0, 0.0};
    int n = 0;
};

/// Bilinear interpolation along an axis of `fine` nodes onto `coarse` ones:
/// even fine nodes sit on coarse ones, odd ones half-way between; an odd last
/// node past the last coarse one is extrapolated linearly. Without
/// coarsening (coarse == fine), the identity.
std::vector<Taps> axis_taps(std::int64_t fine, std::int64_t coarse) {
    std::vector<Taps> taps(static_cast<std::size_t>(fine));
    for (std::int64_t f = 0; f < fine; ++f) {
        Taps& t = taps[static_cast<std::size_t>(f)];
        if (coarse == fine) {
            t = {{f, 0}, {1.0, 0.0}, 1};
        } else if (f % 2 == 0) {
            t = {{f / 2, 0}, {1.0, 0.0}, 1};
        } else if ((f + 1) / 2 < coarse) {
            t = {{(f - 1) / 2, (f + 1) / 2}, {0.5, 0.5}, 2};
        } else {
            t = {{(f - 1) / 2, (f - 3) / 2}, {1.5, -0.5}, 2};
        }
    }
    return taps;
}

/// Per coarse node along an axis, the fine nodes that take a weight from it
/// (the transpose of `axis_taps`), in ascending order: at most the two
/// beside its own, its own, and an extrapolated last node.
struct Sources {
    std::int64_t f[4] = {0, 0, 0, 0};
    double w[4] = {0.0, 0.0, 0.0, 0.0};
    int n = 0;
};

std::vector<Sources> axis_sources(const std::vector<Taps>& taps, std::int64_t coarse) {
    std::vector<Sources> out(static_cast<std::size_t>(coarse));
    for (std::size_t f = 0; f < taps.size(); ++f)
        for (int k = 0; k < taps[f].n; ++k) {
            Sources& s = out[static_cast<std::size_t>(taps[f].c[k])];
            s.f[s.n] = static_cast<std::int64_t>(f);
            s.w[s.n] = taps[f].w[k];
            ++s.n;
        }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- fine equations

MinCurvatureEquations::MinCurvatureEquations(std::int64_t nc, std::int64_t nr, std::span<const std::int32_t> node_anchor,
                                             double shift)
    : layout_{nc, nr}, shift_(shift), free_(layout_.size(), 0) {
    for (std::int64_t j = 0; j < nr; ++j)
        for (std::int64_t i = 0; i < nc; ++i)
            free_[layout_.at(i, j)] = node_anchor[static_cast<std::size_t>(i + j * nc)] < 0 ? 1 : 0;
    // One node of each kind present: its distances (up to 2) to the four
    // edges decide its equation.
    std::array<bool, 81> done{};
    for (std::int64_t j = 0; j < nr; ++j) {
        for (std::int64_t i = 0; i < nc; ++i) {
            const std::size_t k = class_of(i, j);
            if (!done[k]) {
                classes_[k] = mincurv::folded_equation(i, j, nc, nr);
                done[k] = true;
            }
            // Interior rows have the same kinds throughout; skip to the far
            // edge.
            if (i == 2 && nc > 6) i = nc - 3;
        }
        if (j == 2 && nr > 6) j = nr - 3;
    }
    // The largest weight a free node puts on itself, as the band assembly
    // finds it among its diagonal entries.
    for (std::int64_t j = 0; j < nr; ++j)
        for (std::int64_t i = 0; i < nc; ++i)
            if (free_[layout_.at(i, j)])
                largest_diagonal_ = std::max(largest_diagonal_, std::fabs(classes_[class_of(i, j)][12]));
    for (std::size_t k = 0; k < classes_.size(); ++k)
        if (done[k]) classes_[k][12] += shift;
}

void MinCurvatureEquations::apply(parallel::Team& team, const double* x, double* y) const {
    const std::int64_t nc = layout_.nc, nr = layout_.nr, s = layout_.stride();
    const double centre = 16.0 + shift_;
    team.for_each_chunk(static_cast<std::size_t>(nr), rows_per_chunk(nc), [&](std::size_t j0, std::size_t j1) {
        for (auto j = static_cast<std::int64_t>(j0); j < static_cast<std::int64_t>(j1); ++j) {
            const std::size_t row = layout_.at(0, j);
            const bool inner_row = j >= 2 && j + 2 < nr;
            for (std::int64_t i = 0; i < nc; ++i) {
                const std::size_t id = row + static_cast<std::size_t>(i);
                if (!free_[id]) {
                    y[id] = 0.0;
                    continue;
                }
                const double* p = x + id;
                if (inner_row && i >= 2 && i + 2 < nc) {
                    const double e = p[s] + p[-s] + p[1] + p[-1];
                    const double d = p[s + 1] + p[s - 1] + p[-s + 1] + p[-s - 1];
                    const double f = p[2 * s] + p[-2 * s] + p[2] + p[-2];
                    y[id] = centre * p[0] - 6.25 * e + 1.5 * d + 0.75 * f;
                } else {
                    const auto& eq = classes_[class_of(i, j)];
                    double sum = 0.0;
                    for (int k = 0; k < 25; ++k)
                        if (eq[static_cast<std::size_t>(k)] != 0.0)
                            sum += eq[static_cast<std::size_t>(k)] * p[dc_of(k) + dr_of(k) * s];
                    y[id] = sum;
                }
            }
        }
    });
    // Border rows and columns stay as they are: every caller's vectors hold
    // zeros there.
}

template <class Row>
void MinCurvatureEquations::for_each_free(parallel::Team& team, double* r, Row&& row_value) const {
    const std::int64_t nc = layout_.nc, nr = layout_.nr;
    team.for_each_chunk(static_cast<std::size_t>(nr), rows_per_chunk(nc), [&](std::size_t j0, std::size_t j1) {
        for (auto j = static_cast<std::int64_t>(j0); j < static_cast<std::int64_t>(j1); ++j) {
            const std::size_t row = layout_.at(0, j);
            for (std::int64_t i = 0; i < nc; ++i) {
                const std::size_t id = row + static_cast<std::size_t>(i);
                r[id] = free_[id] ? row_value(classes_[class_of(i, j)], id) : 0.0;
            }
        }
    });
}

namespace {

using Four = double __attribute__((vector_size(4 * sizeof(double))));

/// Nodes of a run of inner nodes whose residuals go side by side.
constexpr std::size_t kRunNodes = 64;

/// Whether every value of x[0, n) is 0 or of a size at which the products
/// of weights within [2^-20, 2^15] and their splitting neither overflow nor
/// underflow, so that `product_error` needs no fused multiply-add.
bool plain_sizes(const double* x, std::size_t n) {
    int odd = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double a = std::fabs(x[k]);
        odd |= static_cast<int>(!(a < 0x1p975)) | static_cast<int>(a != 0.0 && a < 0x1p-875);
    }
    return odd == 0;
}

/// The inner nodes' equation as `inner_residuals` reads it: the offsets of
/// its nonzero weights, and each weight (the shift's too) with its halves
/// by Dekker's splitting in every lane.
struct InnerTaps {
    struct Weight {
        Four w, h, l;
    };
    std::array<std::int64_t, 25> offset{};
    std::array<Weight, 25> weight{};
    int count = 0;
    bool shifted = false;
    Weight shift{};
};

/// The taps of `eq` on a lattice of stride s, `shift` applying to a base
/// where `shifted`. Absent where a weight lies outside [2^-20, 2^15], whose
/// products the splitting does not serve.
std::optional<InnerTaps> inner_taps(const std::array<double, 25>& eq, std::int64_t s, bool shifted, double shift) {
    const auto weight = [](double a) {
        double h = 0.0, l = 0.0;
        split(a, h, l);
        return InnerTaps::Weight{Four{a, a, a, a}, Four{h, h, h, h}, Four{l, l, l, l}};
    };
    const auto plain = [](double a) { return std::fabs(a) >= 0x1p-20 && std::fabs(a) <= 0x1p15; };
    InnerTaps t;
    for (int k = 0; k < 25; ++k) {
        const double a = eq[static_cast<std::size_t>(k)];
        if (a == 0.0) continue;
        if (!plain(a)) return std::nullopt;
        t.offset[static_cast<std::size_t>(t.count)] = dc_of(k) + dr_of(k) * s;
        t.weight[static_cast<std::size_t>(t.count)] = weight(a);
        ++t.count;
    }
    t.shifted = shifted;
    if (shifted) {
        if (!plain(shift)) return std::nullopt;
        t.shift = weight(shift);
    }
    return t;
}

/// The residuals of inner nodes id0 .. id0 + n - 1 (n a multiple of 4) of one
/// row, whose equations are all that of `taps`, into out: four nodes side by
/// side, each node's sum the very sequence of operations `AccurateSum` takes
/// (its products' rounding errors by Dekker's splitting, exact, so the same
/// as any other exact way), so that every residual is the one a node alone
/// gives, bit for bit. False, with nothing written, where a value is too
/// large or too small for the splitting.
bool inner_residuals(const InnerTaps& taps, std::int64_t s, const double* v, const double* low,
                     const double* base, std::size_t id0, std::size_t n, double* out) {
    for (int dr = -2; dr <= 2; ++dr) {
        const std::size_t from = static_cast<std::size_t>(static_cast<std::int64_t>(id0) + dr * s - 2);
        if (!plain_sizes(v + from, n + 4) || (low && !plain_sizes(low + from, n + 4))) return false;
    }
    if (taps.shifted && !plain_sizes(base + id0, n)) return false;
    for (std::size_t u = 0; u < n; u += 4) {
        Four sum = {0.0, 0.0, 0.0, 0.0}, carry = sum;
        const auto add_product = [&](const InnerTaps::Weight& a, const double* at) {
            Four x;
            std::memcpy(&x, at, sizeof x);
            const Four p = a.w * x;
            Four pe, t, e;
            split_product_error(a.h, a.l, x, p, pe);
            two_sum(sum, p, t, e);
            sum = t;
            carry += e + pe;
        };
        const auto id = static_cast<std::int64_t>(id0 + u);
        for (int q = 0; q < taps.count; ++q)
            add_product(taps.weight[static_cast<std::size_t>(q)], v + id + taps.offset[static_cast<std::size_t>(q)]);
        if (low)
            for (int q = 0; q < taps.count; ++q)
                add_product(taps.weight[static_cast<std::size_t>(q)],
                            low + id + taps.offset[static_cast<std::size_t>(q)]);
        if (taps.shifted) add_product(taps.shift, base + id);
        const Four value = -(sum + carry);
        std::memcpy(out + u, &value, sizeof value);
    }
    return true;
}

}  // namespace

void MinCurvatureEquations::residual(parallel::Team& team, const double* v, const double* base, double* r,
                                     const double* low) const {
    const std::int64_t nc = layout_.nc, nr = layout_.nr, s = layout_.stride();
    // One node's residual, any node.
    const auto one = [&](std::int64_t i, std::int64_t j, std::size_t id) {
        const auto& eq = classes_[class_of(i, j)];
        AccurateSum sum;
        // The shift is part of the stored own weight; it applies to base as
        // well.
        for (int k = 0; k < 25; ++k)
            if (eq[static_cast<std::size_t>(k)] != 0.0)
                sum.add_product(eq[static_cast<std::size_t>(k)], v[id + dc_of(k) + dr_of(k) * s]);
        if (low)
            for (int k = 0; k < 25; ++k)
                if (eq[static_cast<std::size_t>(k)] != 0.0)
                    sum.add_product(eq[static_cast<std::size_t>(k)], low[id + dc_of(k) + dr_of(k) * s]);
        if (base && shift_ != 0.0) sum.add_product(shift_, base[id]);
        return -sum.value();
    };
    // The inner nodes' equation, split once for every run.
    const std::optional<InnerTaps> taps = inner_taps(classes_[class_of(2, 2)], s, base && shift_ != 0.0, shift_);
    team.for_each_chunk(static_cast<std::size_t>(nr), rows_per_chunk(nc), [&](std::size_t j0, std::size_t j1) {
        std::array<double, kRunNodes> run;
        for (auto j = static_cast<std::int64_t>(j0); j < static_cast<std::int64_t>(j1); ++j) {
            const std::size_t row = layout_.at(0, j);
            const bool inner_row = j >= 2 && j + 2 < nr;
            std::int64_t i = 0;
            while (i < nc) {
                // Runs of inner nodes, four at a time, as far as they reach;
                // the nodes near the edges and any rest one by one.
                const std::int64_t n = inner_row && i >= 2 ? std::min<std::int64_t>(kRunNodes, (nc - 2 - i) / 4 * 4) : 0;
                const std::size_t id = row + static_cast<std::size_t>(i);
                if (n > 0 && taps && inner_residuals(*taps, s, v, low, base, id, static_cast<std::size_t>(n), run.data())) {
                    for (std::int64_t u = 0; u < n; ++u)
                        r[id + static_cast<std::size_t>(u)] = free_[id + static_cast<std::size_t>(u)] ? run[static_cast<std::size_t>(u)] : 0.0;
                    i += n;
                    continue;
                }
                const std::int64_t end = n > 0 ? i + n : i + 1;
                for (; i < end; ++i) {
                    const std::size_t at = row + static_cast<std::size_t>(i);
                    r[at] = free_[at] ? one(i, j, at) : 0.0;
                }
            }
        }
    });
}

void MinCurvatureEquations::residual_triple(parallel::Team& team, const double* const v[3], double* r) const {
    const std::int64_t s = layout_.stride();
    for_each_free(team, r, [&](const std::array<double, 25>& eq, std::size_t id) {
        TripleSum sum;
        for (int k = 0; k < 25; ++k) {
            const double w = eq[static_cast<std::size_t>(k)];
            if (w == 0.0) continue;
            const std::size_t q = id + dc_of(k) + dr_of(k) * s;
            sum.add_product(w, v[0][q]);
            sum.add_product(w, v[1][q]);
            sum.add(w * v[2][q]);
        }
        double hi = 0.0, lo = 0.0, lo2 = 0.0;
        sum.triple(hi, lo, lo2);
        return -(hi + (lo + lo2));
    });
}

double MinCurvatureEquations::backward_error(parallel::Team& team, const double* v) const {
    const std::int64_t nc = layout_.nc, nr = layout_.nr, s = layout_.stride();
    // Per row: the largest |residual| and the largest sum, then over rows.
    std::vector<double> row_residual(static_cast<std::size_t>(nr), 0.0), row_sum(static_cast<std::size_t>(nr), 0.0);
    team.for_each_chunk(static_cast<std::size_t>(nr), rows_per_chunk(nc), [&](std::size_t j0, std::size_t j1) {
        for (auto j = static_cast<std::int64_t>(j0); j < static_cast<std::int64_t>(j1); ++j) {
            double largest = 0.0, sum_largest = 0.0;
            const std::size_t row = layout_.at(0, j);
            for (std::int64_t i = 0; i < nc; ++i) {
                const std::size_t id = row + static_cast<std::size_t>(i);
                if (!free_[id]) continue;
                const auto& eq = classes_[class_of(i, j)];
                const double* p = v + id;
                AccurateSum sum;
                double magnitude = 0.0;
                for (int k = 0; k < 25; ++k) {
                    const double w = eq[static_cast<std::size_t>(k)];
                    if (w == 0.0) continue;
                    const double x = p[dc_of(k) + dr_of(k) * s];
                    sum.add_product(w, x);
                    magnitude += std::fabs(w * x);
                }
                const double r = std::fabs(sum.value());
                if (!(r <= largest)) largest = r;  // a NaN residual stays
                sum_largest = std::max(sum_largest, magnitude);
            }
            row_residual[static_cast<std::size_t>(j)] = largest;
            row_sum[static_cast<std::size_t>(j)] = sum_largest;
        }
    });
    double residual = 0.0, scale = 0.0;
    for (std::size_t j = 0; j < row_residual.size(); ++j) {
        if (!(row_residual[j] <= residual)) residual = row_residual[j];
        scale = std::max(scale, row_sum[j]);
    }
    if (residual == 0.0) return 0.0;
    return residual / scale;
}

// ---------------------------------------------------------------- multigrid

/// One lattice of the hierarchy. Level 0 is the fine lattice, whose
/// equations `MinCurvatureEquations` holds; every coarser level holds its
/// 25-point equations once per distinct equation, and per node (i + j * nc)
/// which of them it uses: away from anchors and edges one equation serves
/// most of a level, which then stays in cache through the sweeps.
struct MinCurvatureMultigrid::Level {
    LatticeLayout layout;
    std::vector<unsigned char> free;       // padded
    std::vector<double> inverse_diagonal;  // padded; 0 where not free
    std::vector<std::uint32_t> kind;       // per node; empty on level 0
    std::vector<double> stencils;          // 25 per kind
    // Interpolation from the next coarser level (absent on the last).
    std::vector<Taps> taps_i, taps_j;
    std::vector<Sources> sources_i, sources_j;

    /// The equation of node (i, j): the fine equations' kinds on level 0.
    const double* equation(const MinCurvatureEquations& fine, std::int64_t i, std::int64_t j) const {
        if (kind.empty()) return fine.equation(i, j).data();
        return stencils.data() + static_cast<std::size_t>(kind[static_cast<std::size_t>(i + j * layout.nc)]) * 25;
    }
};

/// Work vectors of cycles on up to `lanes` vectors at once, per level, each
/// value of a node followed by the same node's values of the other vectors;
/// a cycle on fewer uses the first part of each. The borders stay 0: the
/// cycle writes only nodes of the lattice.
struct MinCurvatureMultigrid::Work {
    std::size_t lanes = 0;
    std::vector<std::vector<double>> x, b, r;
    std::vector<double> y;  // the coarsest solve's unknowns
    // Per edge strip and lane (strip * lanes + lane), its residual and its
    // correction: of the fine lattice's strips, and of the coarse one's.
    std::vector<std::vector<double>> strip_r, strip_d, coarse_r, coarse_d;
};

/// Work vectors kept between calls, taken by one call at a time.
struct MinCurvatureMultigrid::WorkPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Work>> idle;
};

/// The equations of the nodes of one edge strip, on the rest of the lattice
/// as it stands, factored as a band: the strip's nodes are numbered across
/// the strip first, so that the band is some twice the strip's width. Nodes
/// that are not free take the identity and keep their 0. The bottom and top
/// strips span the lattice's columns; the left and right ones the rows
/// between those, so that no two strips share a node.
///
/// The factors are kept in single precision, summed in double: the strip's
/// solve serves the preconditioner, which need not be exact, and reading
/// half the bytes halves its time, which the memory bounds.
struct MinCurvatureMultigrid::Strip {
    std::vector<std::uint32_t> node;  // unknown -> padded node
    std::vector<std::int32_t> i, j;   // unknown -> its column and row
    std::size_t h = 0;                // half bandwidth
    // The factors as `BandLu` makes them, each row's part left of the
    // diagonal apart from the rest, so that each of the two passes of a
    // solve reads only the bytes it uses: lower[r * h + h - r + c] is entry
    // (r, c) for r - h <= c < r, upper[r * h + c] entry (r, c) for
    // r <= c <= r + h.
    std::vector<float> lower, upper;

    /// x = the strip's equations solved for rho. Each row's sum runs over
    /// the band in two interleaved parts, the neighbour just solved last, so
    /// that a row waits on the one before only for one product.
    void solve(const double* rho, double* x) const {
        const std::size_t n = node.size();
        for (std::size_t r = 0; r < n; ++r) {
            const float* a = lower.data() + r * h + h - r;  // a[c]: entry (r, c)
            double s0 = 0.0, s1 = 0.0;
            std::size_t c = r > h ? r - h : 0;
            for (; c + 2 < r; c += 2) {
                s0 += static_cast<double>(a[c]) * x[c];
                s1 += static_cast<double>(a[c + 1]) * x[c + 1];
            }
            for (; c + 1 < r; ++c) s0 += static_cast<double>(a[c]) * x[c];
            const double near = r > 0 ? static_cast<double>(a[r - 1]) * x[r - 1] : 0.0;
            x[r] = (rho[r] - (s0 + s1)) - near;
        }
        for (std::size_t r = n; r-- > 0;) {
            const float* a = upper.data() + r * h;  // a[c]: entry (r, c)
            const std::size_t last = std::min(n - 1, r + h);
            double s0 = 0.0, s1 = 0.0;
            std::size_t c = r + 2;
            for (; c + 1 <= last; c += 2) {
                s0 += static_cast<double>(a[c]) * x[c];
                s1 += static_cast<double>(a[c + 1]) * x[c + 1];
            }
            for (; c <= last; ++c) s0 += static_cast<double>(a[c]) * x[c];
            const double near = r + 1 <= last ? static_cast<double>(a[r + 1]) * x[r + 1] : 0.0;
            x[r] = ((x[r] - (s0 + s1)) - near) / static_cast<double>(a[r]);
        }
    }
};

double MinCurvatureMultigrid::strip_bytes(std::int64_t nc, std::int64_t nr, unsigned coarse_sides) {
    const double w = static_cast<double>(kStripWidth);
    // The band's factors in double precision while they are made, then in
    // single; the node's tables; its residual and correction per lane (four
    // at most).
    const double per_node = 12.0 * (4.0 * w + 5.0) + 12.0 + 64.0;
    auto nodes = [&](std::int64_t c, std::int64_t r, unsigned sides) {
        double n = 0.0;
        if (r >= 3 * kStripWidth)
            n += w * static_cast<double>(c) * static_cast<double>(((sides & 1u) != 0) + ((sides & 2u) != 0));
        if (c >= 3 * kStripWidth)
            n += w * static_cast<double>(r) * static_cast<double>(((sides & 4u) != 0) + ((sides & 8u) != 0));
        return n;
    };
    // The coarse lattice halves both axes (see `build`).
    return (nodes(nc, nr, 0xfu) + nodes((nc + 1) / 2, (nr + 1) / 2, coarse_sides)) * per_node;
}

unsigned MinCurvatureMultigrid::free_edges(const MinCurvatureEquations& eq) {
    const std::int64_t nc = eq.layout().nc, nr = eq.layout().nr;
    unsigned sides = 0;
    for (int side = 0; side < 4; ++side) {
        const bool across_rows = side < 2;
        const std::int64_t length = across_rows ? nc : nr, depth = std::min(kFreeDepth, across_rows ? nr : nc);
        // Positions along the edge with an anchor within the depth; the
        // lattice's corners do not count (a held corner is no anchor).
        std::vector<char> blocked(static_cast<std::size_t>(length), 0);
        for (std::int64_t a = 0; a < length; ++a)
            for (std::int64_t d = 0; d < depth && !blocked[static_cast<std::size_t>(a)]; ++d) {
                const std::int64_t i = across_rows ? a : side == 2 ? d : nc - 1 - d;
                const std::int64_t j = across_rows ? (side == 0 ? d : nr - 1 - d) : a;
                const bool corner = (i == 0 || i == nc - 1) && (j == 0 || j == nr - 1);
                if (!corner && !eq.free()[eq.layout().at(i, j)]) blocked[static_cast<std::size_t>(a)] = 1;
            }
        std::int64_t run = 0, stretches = 0;
        for (std::int64_t a = 0; a <= length; ++a) {
            if (a < length && !blocked[static_cast<std::size_t>(a)]) {
                ++run;
                continue;
            }
            if (run >= kFreeStretch) stretches += run;
            run = 0;
        }
        if (4 * stretches >= length) sides |= 1u << side;
    }
    return sides;
}

std::vector<MinCurvatureMultigrid::Strip> MinCurvatureMultigrid::edge_strips(const Level& lv,
                                                                            const MinCurvatureEquations& fine,
                                                                            parallel::Team& team, unsigned sides) {
    const std::int64_t nc = lv.layout.nc, nr = lv.layout.nr, w = kStripWidth;
    const bool rows = nr >= 3 * w, columns = nc >= 3 * w;
    std::vector<Strip> strips;
    // Side 0 bottom, 1 top (w rows each, every column), 2 left, 3 right (w
    // columns each, the rows between the bottom and top strips where those
    // are kept): numbered along the strip, then across it.
    for (int side = 0; side < 4; ++side) {
        const bool across_rows = side < 2;
        if (!(across_rows ? rows : columns) || !(sides & (1u << side))) continue;
        const std::int64_t begin = across_rows || !rows || !(sides & 1u) ? 0 : w;
        const std::int64_t end = across_rows || !rows || !(sides & 2u) ? (across_rows ? nc : nr) : nr - w;
        const std::int64_t first = side == 1 ? nr - w : side == 3 ? nc - w : 0;
        Strip st;
        for (std::int64_t a = begin; a < end; ++a)
            for (std::int64_t b = 0; b < w; ++b) {
                const std::int64_t i = across_rows ? a : first + b, j = across_rows ? first + b : a;
                st.node.push_back(static_cast<std::uint32_t>(lv.layout.at(i, j)));
                st.i.push_back(static_cast<std::int32_t>(i));
                st.j.push_back(static_cast<std::int32_t>(j));
            }
        strips.push_back(std::move(st));
    }
    // The strip's unknown of padded node id, per strip; -1 outside.
    std::vector<std::int32_t> unknown(lv.layout.size(), -1);
    for (const Strip& st : strips)
        for (std::size_t u = 0; u < st.node.size(); ++u) unknown[st.node[u]] = static_cast<std::int32_t>(u);
    std::vector<std::int32_t> owner(lv.layout.size(), -1);
    for (std::size_t q = 0; q < strips.size(); ++q)
        for (const std::uint32_t id : strips[q].node) owner[id] = static_cast<std::int32_t>(q);
    team.for_each_chunk(strips.size(), 1, [&](std::size_t s0, std::size_t s1) {
        for (std::size_t q = s0; q < s1; ++q) try {
            Strip& st = strips[q];
            std::vector<SparseEntry> entries;
            entries.reserve(st.node.size() * 13);
            for (std::size_t u = 0; u < st.node.size(); ++u) {
                const auto row = static_cast<std::uint32_t>(u);
                if (!lv.free[st.node[u]]) {
                    entries.push_back({row, row, 1.0});
                    continue;
                }
                const double* e = lv.equation(fine, st.i[u], st.j[u]);
                for (int k = 0; k < 25; ++k) {
                    if (e[k] == 0.0) continue;
                    const std::int64_t gi = st.i[u] + dc_of(k), gj = st.j[u] + dr_of(k);
                    if (gi < 0 || gj < 0 || gi >= nc || gj >= nr) continue;
                    const std::size_t id = lv.layout.at(gi, gj);
                    if (owner[id] != static_cast<std::int32_t>(q) || !lv.free[id]) continue;
                    entries.push_back({row, static_cast<std::uint32_t>(unknown[id]), e[k]});
                }
            }
            const auto lu =
                BandLu::assemble_and_factor(entries, st.node.size(), static_cast<std::size_t>(2 * w + 2), 0.0);
            if (!lu) continue;
            const std::size_t h = lu->half_bandwidth(), width = 2 * h + 1, n = st.node.size();
            const std::span<const double> f = lu->factors();
            st.h = h;
            st.lower.resize(n * h);
            st.upper.resize(n * (h + 1));
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t k = 0; k < width; ++k) {
                    const auto a = static_cast<float>(f[r * width + k]);
                    if (k < h)
                        st.lower[r * h + k] = a;
                    else
                        st.upper[r * (h + 1) + (k - h)] = a;
                }
        } catch (const std::bad_alloc&) {
            // Left out, as a strip that cannot be factored.
            strips[q].lower.clear();
            strips[q].upper.clear();
        }
    });
    std::vector<Strip> kept;
    for (Strip& st : strips)
        if (!st.upper.empty()) kept.push_back(std::move(st));
    return kept;
}

MinCurvatureMultigrid::MinCurvatureMultigrid() : pool_(std::make_unique<WorkPool>()) {}
MinCurvatureMultigrid::MinCurvatureMultigrid(MinCurvatureMultigrid&&) noexcept = default;
MinCurvatureMultigrid& MinCurvatureMultigrid::operator=(MinCurvatureMultigrid&&) noexcept = default;
MinCurvatureMultigrid::~MinCurvatureMultigrid() = default;

std::optional<MinCurvatureMultigrid> MinCurvatureMultigrid::build(const MinCurvatureEquations& eq,
                                                                  parallel::Team& team, bool with_strips) {
    MinCurvatureMultigrid mg;
    mg.fine_ = &eq;
    try {
        auto level0 = std::make_unique<Level>();
        level0->layout = eq.layout();
        level0->free = eq.free();
        mg.levels_.push_back(std::move(level0));
        std::vector<double> dense;
        for (;;) {
            Level& f = *mg.levels_.back();
            const std::int64_t nc = f.layout.nc, nr = f.layout.nr;
            const bool cut_i = nc > kShortestAxis, cut_j = nr > kShortestAxis;
            if (nc * nr <= kCoarsestNodes || (!cut_i && !cut_j)) break;
            const std::int64_t cc = cut_i ? (nc + 1) / 2 : nc, cr = cut_j ? (nr + 1) / 2 : nr;
            f.taps_i = axis_taps(nc, cc);
            f.taps_j = axis_taps(nr, cr);
            f.sources_i = axis_sources(f.taps_i, cc);
            f.sources_j = axis_sources(f.taps_j, cr);

            auto c = std::make_unique<Level>();
            c->layout = {cc, cr};
            c->free.assign(c->layout.size(), 0);
            dense.assign(static_cast<std::size_t>(cc * cr) * 25, 0.0);
            // Coarse equation of node (I, J): the fine equations of the fine
            // nodes interpolated from it, weighted as the interpolation
            // weights them, on the coarse nodes interpolated to the fine
            // nodes those equations reach. Anchors take no part: they neither
            // receive a correction nor carry an equation.
            Level& cl = *c;
            team.for_each_chunk(static_cast<std::size_t>(cr), rows_per_chunk(cc), [&](std::size_t r0, std::size_t r1) {
                for (auto J = static_cast<std::int64_t>(r0); J < static_cast<std::int64_t>(r1); ++J)
                    for (std::int64_t I = 0; I < cc; ++I) {
                        double* out = dense.data() + static_cast<std::size_t>(I + J * cc) * 25;
                        const Sources& sj = f.sources_j[static_cast<std::size_t>(J)];
                        const Sources& si = f.sources_i[static_cast<std::size_t>(I)];
                        for (int qj = 0; qj < sj.n; ++qj)
                            for (int qi = 0; qi < si.n; ++qi) {
                                const std::int64_t fi = si.f[qi], fj = sj.f[qj];
                                const double wi = si.w[qi], wj = sj.w[qj];
                                if (!f.free[f.layout.at(fi, fj)]) continue;
                                const double* a = f.equation(eq, fi, fj);
                                for (int k = 0; k < 25; ++k) {
                                    if (a[k] == 0.0) continue;
                                    const std::int64_t gi = fi + dc_of(k), gj = fj + dr_of(k);
                                    if (!f.free[f.layout.at(gi, gj)]) continue;
                                    const double w = wi * wj * a[k];
                                    const Taps& ti = f.taps_i[static_cast<std::size_t>(gi)];
                                    const Taps& tj = f.taps_j[static_cast<std::size_t>(gj)];
                                    for (int y = 0; y < tj.n; ++y)
                                        for (int x = 0; x < ti.n; ++x) {
                                            // The reach of the interpolation and of
                                            // the equations keeps every coarse
                                            // neighbour within two nodes.
                                            const auto di = static_cast<int>(ti.c[x] - I);
                                            const auto dj = static_cast<int>(tj.c[y] - J);
                                            out[(di + 2) + 5 * (dj + 2)] += w * ti.w[x] * tj.w[y];
                                        }
                                }
                            }
                        cl.free[cl.layout.at(I, J)] = out[12] != 0.0 ? 1 : 0;
                    }
            });
            // Each node's equation kept once among equal ones: a node equal to
            // the node before it or to the node below it shares its kind.
            cl.kind.resize(static_cast<std::size_t>(cc * cr));
            const auto same = [&](std::size_t a, std::size_t b) {
                return std::equal(dense.begin() + static_cast<std::ptrdiff_t>(a * 25),
                                  dense.begin() + static_cast<std::ptrdiff_t>(a * 25 + 25),
                                  dense.begin() + static_cast<std::ptrdiff_t>(b * 25));
            };
            for (std::int64_t J = 0; J < cr; ++J)
                for (std::int64_t I = 0; I < cc; ++I) {
                    const auto n = static_cast<std::size_t>(I + J * cc);
                    if (I > 0 && same(n, n - 1)) {
                        cl.kind[n] = cl.kind[n - 1];
                    } else if (J > 0 && same(n, n - static_cast<std::size_t>(cc))) {
                        cl.kind[n] = cl.kind[n - static_cast<std::size_t>(cc)];
                    } else {
                        cl.kind[n] = static_cast<std::uint32_t>(cl.stencils.size() / 25);
                        cl.stencils.insert(cl.stencils.end(), dense.begin() + static_cast<std::ptrdiff_t>(n * 25),
                                           dense.begin() + static_cast<std::ptrdiff_t>(n * 25 + 25));
                    }
                }
            cl.stencils.shrink_to_fit();
            mg.levels_.push_back(std::move(c));
        }
        // The edge strips, factored side by side: along every edge of the
        // fine lattice, and along the free edges of the coarse one.
        if (with_strips) {
            mg.strips_ = edge_strips(*mg.levels_.front(), eq, team, 0xfu);
            if (const unsigned free = free_edges(eq); free != 0 && kCoarseStripLevel < mg.levels_.size())
                mg.coarse_strips_ = edge_strips(*mg.levels_[kCoarseStripLevel], eq, team, free);
        }
        // Inverse diagonals for the smoothing.
        for (auto& lp : mg.levels_) {
            Level& l = *lp;
            l.inverse_diagonal.assign(l.layout.size(), 0.0);
            for (std::int64_t j = 0; j < l.layout.nr; ++j)
                for (std::int64_t i = 0; i < l.layout.nc; ++i)
                    if (l.free[l.layout.at(i, j)]) l.inverse_diagonal[l.layout.at(i, j)] = 1.0 / l.equation(eq, i, j)[12];
        }
        // The coarsest lattice, factored densely with partial pivoting: its
        // equations inherit the near-singularity of a fine system whose few
        // anchors lie far from the lattice's corners, which elimination
        // without pivoting does not survive.
        Level& last = *mg.levels_.back();
        std::vector<std::int64_t> index(last.layout.size(), -1);
        for (std::int64_t j = 0; j < last.layout.nr; ++j)
            for (std::int64_t i = 0; i < last.layout.nc; ++i)
                if (last.free[last.layout.at(i, j)]) {
                    index[last.layout.at(i, j)] = static_cast<std::int64_t>(mg.coarsest_nodes_.size());
                    mg.coarsest_nodes_.push_back(static_cast<std::uint32_t>(last.layout.at(i, j)));
                }
        const std::size_t n = mg.coarsest_nodes_.size();
        std::vector<double>& a = mg.coarsest_;
        a.assign(n * n, 0.0);
        for (std::size_t r = 0; r < n; ++r) {
            const std::int64_t id = mg.coarsest_nodes_[r];
            const std::int64_t i = id % last.layout.stride() - 2, j = id / last.layout.stride() - 2;
            const double* e = last.equation(eq, i, j);
            for (int k = 0; k < 25; ++k) {
                if (e[k] == 0.0) continue;
                const std::int64_t c = index[last.layout.at(i + dc_of(k), j + dr_of(k))];
                if (c >= 0) a[r * n + static_cast<std::size_t>(c)] += e[k];
            }
        }
        mg.coarsest_pivot_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t p = k;
            for (std::size_t r = k + 1; r < n; ++r)
                if (std::fabs(a[r * n + k]) > std::fabs(a[p * n + k])) p = r;
            mg.coarsest_pivot_[k] = static_cast<std::uint32_t>(p);
            if (p != k)
                for (std::size_t c = 0; c < n; ++c) std::swap(a[k * n + c], a[p * n + c]);
            const double pivot = a[k * n + k];
            if (!(std::fabs(pivot) > 0.0) || !std::isfinite(pivot)) {
                // Exactly singular: the smoothing alone serves the coarsest.
                a.clear();
                mg.coarsest_pivot_.clear();
                break;
            }
            for (std::size_t r = k + 1; r < n; ++r) {
                const double m = a[r * n + k] / pivot;
                a[r * n + k] = m;
                if (m == 0.0) continue;
                for (std::size_t c = k + 1; c < n; ++c) a[r * n + c] -= m * a[k * n + c];
            }
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return mg;
}

namespace {

// The kernels of the cycle work on L vectors at once ("lanes"), stored node
// by node: lane v of padded node id at [id * L + v]. Each lane's arithmetic
// is the same whatever L, operation for operation, so that a vector's cycle
// gives the same bits alone or beside others; L only shares the reads of
// each equation among the lanes.

/// Two lanes side by side in one register: the same operations on each as
/// on a lane alone (no contraction into fused products), two at a time.
using Pair = double __attribute__((vector_size(16)));

template <class P>
inline P load(const double* p) {
    if constexpr (std::is_same_v<P, double>) {
        return *p;
    } else {
        P v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}
template <class P>
inline void store(double* p, P v) {
    if constexpr (std::is_same_v<P, double>)
        *p = v;
    else
        std::memcpy(p, &v, sizeof v);
}

/// f.template operator()<P>(v) for the lanes v of L: two at a time as a
/// Pair, an odd one last alone.
template <int L, class F>
inline void for_each_pack(F&& f) {
    int v = 0;
    for (; v + 2 <= L; v += 2) f.template operator()<Pair>(v);
    if (v < L) f.template operator()<double>(v);
}

/// The sum of e[0..4] times the values of the lanes at q, q + L, ... q + 4 L.
template <int L, class P>
inline P row5(const double* e, const double* q) {
    return e[0] * load<P>(q) + e[1] * load<P>(q + L) + e[2] * load<P>(q + 2 * L) + e[3] * load<P>(q + 3 * L) +
           e[4] * load<P>(q + 4 * L);
}

/// The left-hand side of a 25-point equation e at the lanes at p.
template <int L, class P>
inline P lhs25(const double* e, const double* p, std::ptrdiff_t s) {
    const double* q = p - 2 * L;
    const std::ptrdiff_t sl = s * L;
    return ((row5<L, P>(e, q - 2 * sl) + row5<L, P>(e + 5, q - sl)) +
            (row5<L, P>(e + 15, q + sl) + row5<L, P>(e + 20, q + 2 * sl))) +
           row5<L, P>(e + 10, q);
}

/// One Gauss-Seidel step of node id (25-point equation e, inverse diagonal
/// inv, 0 at nodes that are not free) on every lane. The two weights on the
/// nodes just relaxed before it in its row are applied last, apart from the
/// rest of the sum: a row's relaxation waits on each node before only for
/// one product and one subtraction.
template <int L, bool Backward>
inline void relax25(const double* e, double inv, double* x, const double* b, std::size_t id, std::ptrdiff_t s) {
    // The entries of the nodes one and two before, in the sweep's direction.
    constexpr int near = Backward ? 13 : 11, far = Backward ? 14 : 10;
    constexpr std::ptrdiff_t step = Backward ? L : -L;
    const double c_near = e[near] * inv, c_far = e[far] * inv;
    const std::ptrdiff_t sl = s * L;
    for_each_pack<L>([&]<class P>(int v) {
        double* p = x + id * L + static_cast<std::size_t>(v);
        const double* q = p - 2 * L;
        const P rest = Backward ? (e[10] * load<P>(q) + e[11] * load<P>(q + L)) + e[12] * load<P>(q + 2 * L)
                                : (e[12] * load<P>(q + 2 * L) + e[13] * load<P>(q + 3 * L)) + e[14] * load<P>(q + 4 * L);
        const P sum = ((row5<L, P>(e, q - 2 * sl) + row5<L, P>(e + 5, q - sl)) +
                       (row5<L, P>(e + 15, q + sl) + row5<L, P>(e + 20, q + 2 * sl))) +
                      rest;
        const P t = load<P>(p) + (load<P>(b + id * L + static_cast<std::size_t>(v)) - sum) * inv;
        const P u = t - c_far * load<P>(p + 2 * step);
        store<P>(p, u - c_near * load<P>(p + step));
    });
}

/// The same on an inner free or anchored node of the fine lattice, whose
/// equation is the 13-point stencil with `centre` on the node itself; `inv`
/// is 0 at an anchor, which keeps its 0.
template <int L, bool Backward>
inline void relax13(double centre, double inv, double* x, const double* b, std::size_t id, std::ptrdiff_t s) {
    constexpr std::ptrdiff_t step = Backward ? L : -L;
    const std::ptrdiff_t sl = s * L;
    const double c_near = 6.25 * inv, c_far = 0.75 * inv;
    for_each_pack<L>([&]<class P>(int v) {
        double* p = x + id * L + static_cast<std::size_t>(v);
        const P e = load<P>(p + sl) + load<P>(p - sl) + load<P>(p - step);
        const P d = load<P>(p + sl + L) + load<P>(p + sl - L) + load<P>(p - sl + L) + load<P>(p - sl - L);
        const P f = load<P>(p + 2 * sl) + load<P>(p - 2 * sl) + load<P>(p - 2 * step);
        const P sum = centre * load<P>(p) - 6.25 * e + 1.5 * d + 0.75 * f;
        const P t = load<P>(p) + (load<P>(b + id * L + static_cast<std::size_t>(v)) - sum) * inv;
        const P u = t - c_far * load<P>(p + 2 * step);
        store<P>(p, u + c_near * load<P>(p + step));
    });
}

/// What the kernels read of one level.
struct LevelRef {
    const MinCurvatureEquations* fine;
    LatticeLayout layout;
    const unsigned char* free;
    const double* inverse_diagonal;
    const std::uint32_t* kind;  // null on the fine lattice
    const double* stencils;

    bool inner(std::int64_t i, std::int64_t j) const {
        return !kind && i >= 2 && j >= 2 && i + 2 < layout.nc && j + 2 < layout.nr;
    }
    const double* equation(std::int64_t i, std::int64_t j) const {
        if (!kind) return fine->equation(i, j).data();
        return stencils + static_cast<std::size_t>(kind[static_cast<std::size_t>(i + j * layout.nc)]) * 25;
    }
};

/// Relaxes row j of a level, node by node in the sweep's direction.
template <int L, bool Backward>
void relax_row(const LevelRef& lv, double* x, const double* b, std::int64_t j) {
    const std::int64_t nc = lv.layout.nc;
    const std::ptrdiff_t s = lv.layout.stride();
    const std::size_t row = lv.layout.at(0, j);
    auto general = [&](std::int64_t i) {
        const std::size_t id = row + static_cast<std::size_t>(i);
        relax25<L, Backward>(lv.equation(i, j), lv.inverse_diagonal[id], x, b, id, s);
    };
    // The fine lattice's inner nodes share one equation: columns [a, e).
    std::int64_t a = nc, e = nc;
    if (!lv.kind && j >= 2 && j + 2 < lv.layout.nr && nc > 4) a = 2, e = nc - 2;
    const double centre = 16.0 + lv.fine->shift(), inv = 1.0 / centre;
    auto inner = [&](std::int64_t i) {
        const std::size_t id = row + static_cast<std::size_t>(i);
        relax13<L, Backward>(centre, lv.free[id] ? inv : 0.0, x, b, id, s);
    };
    if (!Backward) {
        for (std::int64_t i = 0; i < std::min(a, nc); ++i) general(i);
        for (std::int64_t i = a; i < e; ++i) inner(i);
        for (std::int64_t i = std::max(e, a); i < nc; ++i) general(i);
    } else {
        for (std::int64_t i = nc; i-- > std::max(e, a);) general(i);
        for (std::int64_t i = e; i-- > a;) inner(i);
        for (std::int64_t i = std::min(a, nc); i-- > 0;) general(i);
    }
}

/// r = b - (the left-hand sides at x) on row j of a level, 0 where not free.
template <int L>
void residual_row(const LevelRef& lv, const double* x, const double* b, double* r, std::int64_t j) {
    const std::int64_t nc = lv.layout.nc;
    const std::ptrdiff_t s = lv.layout.stride(), sl = s * L;
    const std::size_t row = lv.layout.at(0, j);
    const double centre = 16.0 + lv.fine->shift();
    for (std::int64_t i = 0; i < nc; ++i) {
        const std::size_t id = row + static_cast<std::size_t>(i);
        if (!lv.free[id]) {
            for (int v = 0; v < L; ++v) r[id * L + static_cast<std::size_t>(v)] = 0.0;
            continue;
        }
        if (lv.inner(i, j)) {
            for_each_pack<L>([&]<class P>(int v) {
                const double* p = x + id * L + static_cast<std::size_t>(v);
                const P e = load<P>(p + sl) + load<P>(p - sl) + load<P>(p + L) + load<P>(p - L);
                const P d = load<P>(p + sl + L) + load<P>(p + sl - L) + load<P>(p - sl + L) + load<P>(p - sl - L);
                const P f = load<P>(p + 2 * sl) + load<P>(p - 2 * sl) + load<P>(p + 2 * L) + load<P>(p - 2 * L);
                store<P>(r + id * L + static_cast<std::size_t>(v),
                         load<P>(b + id * L + static_cast<std::size_t>(v)) -
                             (centre * load<P>(p) - 6.25 * e + 1.5 * d + 0.75 * f));
            });
        } else {
            const double* eq = lv.equation(i, j);
            for_each_pack<L>([&]<class P>(int v) {
                store<P>(r + id * L + static_cast<std::size_t>(v),
                         load<P>(b + id * L + static_cast<std::size_t>(v)) -
                             lhs25<L, P>(eq, x + id * L + static_cast<std::size_t>(v), s));
            });
        }
    }
}

}  // namespace

/// The cycle on `L` vectors at once.
template <int L>
void MinCurvatureMultigrid::cycle(parallel::Team& team, Work& w, const double* r_in, double* z) const {
    const std::size_t levels = levels_.size();
    auto ref = [&](std::size_t l) {
        const Level& lv = *levels_[l];
        return LevelRef{fine_,
                        lv.layout,
                        lv.free.data(),
                        lv.inverse_diagonal.data(),
                        lv.kind.empty() ? nullptr : lv.kind.data(),
                        lv.stencils.data()};
    };
    // Gauss-Seidel by blocks of `kBlockRows` rows in two colours: the even
    // blocks, then the odd ones (in the backward direction the odd blocks
    // first, and each block backward). A block's equations reach two rows
    // into the blocks beside it, which are of the other colour, so the
    // blocks of one colour are relaxed independently, each node by node in
    // order. Each pass of a colour is a phase; with `r`, a last phase takes
    // the residual of every block. The phases run as a wavefront
    // (`wavefront`), so that a block's equations are read once for all the
    // sweeps while they are in cache; the order of the relaxations that
    // read or write each block is that of the sweeps one after the other,
    // and so are the results, whatever the threads.
    auto smooth = [&](std::size_t l, double* x, const double* b, int sweeps, bool backward, double* r = nullptr) {
        const LevelRef lv = ref(l);
        const std::int64_t nr = lv.layout.nr;
        const std::int64_t blocks = (nr + kBlockRows - 1) / kBlockRows;
        const std::int64_t relax_phases = 2 * sweeps;
        const std::int64_t first = backward ? 1 : 0;
        wavefront(team, blocks, relax_phases + (r ? 1 : 0), kBlockRows * lv.layout.nc * L, [&](std::int64_t t, std::int64_t phase) {
            const std::int64_t j0 = t * kBlockRows, j1 = std::min(nr, j0 + kBlockRows);
            if (phase == relax_phases) {
                for (std::int64_t j = j0; j < j1; ++j) residual_row<L>(lv, x, b, r, j);
            } else if (t % 2 == (phase + first) % 2) {
                if (!backward) {
                    for (std::int64_t j = j0; j < j1; ++j) relax_row<L, false>(lv, x, b, j);
                } else {
                    for (std::int64_t j = j1; j-- > j0;) relax_row<L, true>(lv, x, b, j);
                }
            }
        });
    };
    // b_c = interpolation transposed, applied to the fine residual; x_c = 0.
    auto restrict_to = [&](std::size_t l, const double* r, double* bc, double* xc) {
        const Level& f = *levels_[l];
        const Level& c = *levels_[l + 1];
        team.for_each_chunk(
            static_cast<std::size_t>(c.layout.nr), rows_per_chunk(c.layout.nc * L), [&](std::size_t a, std::size_t e) {
                for (auto J = static_cast<std::int64_t>(a); J < static_cast<std::int64_t>(e); ++J) {
                    const Sources& sj = f.sources_j[static_cast<std::size_t>(J)];
                    for (std::int64_t I = 0; I < c.layout.nc; ++I) {
                        const Sources& si = f.sources_i[static_cast<std::size_t>(I)];
                        const std::size_t id = c.layout.at(I, J);
                        double sum[L] = {};
                        if (c.free[id])
                            for (int qj = 0; qj < sj.n; ++qj) {
                                double row[L] = {};
                                for (int qi = 0; qi < si.n; ++qi) {
                                    const double* p = r + f.layout.at(si.f[qi], sj.f[qj]) * L;
                                    for (int v = 0; v < L; ++v) row[v] += si.w[qi] * p[v];
                                }
                                for (int v = 0; v < L; ++v) sum[v] += sj.w[qj] * row[v];
                            }
                        for (int v = 0; v < L; ++v) {
                            bc[id * L + static_cast<std::size_t>(v)] = sum[v];
                            xc[id * L + static_cast<std::size_t>(v)] = 0.0;
                        }
                    }
                }
            });
    };
    // x += interpolation of the coarse correction, at free nodes.
    auto correct = [&](std::size_t l, double* x, const double* xc) {
        const Level& f = *levels_[l];
        const Level& c = *levels_[l + 1];
        team.for_each_chunk(
            static_cast<std::size_t>(f.layout.nr), rows_per_chunk(f.layout.nc * L), [&](std::size_t a, std::size_t e) {
                for (auto j = static_cast<std::int64_t>(a); j < static_cast<std::int64_t>(e); ++j) {
                    const Taps& tj = f.taps_j[static_cast<std::size_t>(j)];
                    for (std::int64_t i = 0; i < f.layout.nc; ++i) {
                        const std::size_t id = f.layout.at(i, j);
                        if (!f.free[id]) continue;
                        const Taps& ti = f.taps_i[static_cast<std::size_t>(i)];
                        double sum[L] = {};
                        for (int y = 0; y < tj.n; ++y) {
                            double row[L] = {};
                            for (int q = 0; q < ti.n; ++q) {
                                const double* p = xc + c.layout.at(ti.c[q], tj.c[y]) * L;
                                for (int v = 0; v < L; ++v) row[v] += ti.w[q] * p[v];
                            }
                            for (int v = 0; v < L; ++v) sum[v] += tj.w[y] * row[v];
                        }
                        for (int v = 0; v < L; ++v) x[id * L + static_cast<std::size_t>(v)] += sum[v];
                    }
                }
            });
    };
    auto solve_coarsest = [&](std::size_t l, double* x, const double* b) {
        const Level& lv = *levels_[l];
        if (coarsest_.empty()) {
            smooth(l, x, b, 8, false);
            smooth(l, x, b, 8, true);
            return;
        }
        const std::size_t n = coarsest_nodes_.size();
        double* y = w.y.data();
        for (std::size_t k = 0; k < n; ++k)
            for (int v = 0; v < L; ++v) y[k * L + static_cast<std::size_t>(v)] = b[coarsest_nodes_[k] * L + static_cast<std::size_t>(v)];
        for (std::size_t k = 0; k < n; ++k)
            for (int v = 0; v < L; ++v)
                std::swap(y[k * L + static_cast<std::size_t>(v)], y[coarsest_pivot_[k] * L + static_cast<std::size_t>(v)]);
        for (std::size_t r = 0; r < n; ++r) {
            double s[L];
            for (int v = 0; v < L; ++v) s[v] = y[r * L + static_cast<std::size_t>(v)];
            for (std::size_t c = 0; c < r; ++c)
                for (int v = 0; v < L; ++v) s[v] -= coarsest_[r * n + c] * y[c * L + static_cast<std::size_t>(v)];
            for (int v = 0; v < L; ++v) y[r * L + static_cast<std::size_t>(v)] = s[v];
        }
        for (std::size_t r = n; r-- > 0;) {
            double s[L];
            for (int v = 0; v < L; ++v) s[v] = y[r * L + static_cast<std::size_t>(v)];
            for (std::size_t c = r + 1; c < n; ++c)
                for (int v = 0; v < L; ++v) s[v] -= coarsest_[r * n + c] * y[c * L + static_cast<std::size_t>(v)];
            for (int v = 0; v < L; ++v) y[r * L + static_cast<std::size_t>(v)] = s[v] / coarsest_[r * n + r];
        }
        std::fill(x, x + lv.layout.size() * L, 0.0);
        for (std::size_t k = 0; k < n; ++k)
            for (int v = 0; v < L; ++v) x[coarsest_nodes_[k] * L + static_cast<std::size_t>(v)] = y[k * L + static_cast<std::size_t>(v)];
    };
    // The edge strips of level l, each corrected by the exact solve of its
    // equations on the residual the cycle leaves: first every strip's
    // residual, then every strip's solve, each lane alone. The strips share
    // no node, so that the order of the work does not change a bit.
    auto solve_strips = [&](const std::vector<Strip>& strips, std::size_t l, std::vector<std::vector<double>>& rs,
                            std::vector<std::vector<double>>& ds, double* x, const double* b) {
        const Level& lv = *levels_[l];
        const std::ptrdiff_t stride = lv.layout.stride();
        const std::size_t tasks = strips.size() * L;
        // Lane v of strip s in slot s * (the lanes the work serves) + v.
        const auto slot = [&](std::size_t t) { return (t / L) * w.lanes + t % L; };
        // The residuals in runs of a strip's nodes, every lane of a node
        // together (each lane's sum the same as alone).
        constexpr std::size_t kRun = 2048;
        std::vector<std::size_t> first_run(strips.size() + 1, 0);
        for (std::size_t q = 0; q < strips.size(); ++q)
            first_run[q + 1] = first_run[q] + (strips[q].node.size() + kRun - 1) / kRun;
        team.for_each_chunk(first_run.back(), 1, [&](std::size_t t0, std::size_t t1) {
            for (std::size_t t = t0; t < t1; ++t) {
                std::size_t q = 0;
                while (first_run[q + 1] <= t) ++q;
                const Strip& st = strips[q];
                const std::size_t u0 = (t - first_run[q]) * kRun, u1 = std::min(st.node.size(), u0 + kRun);
                for (std::size_t u = u0; u < u1; ++u) {
                    const std::size_t id = st.node[u];
                    if (!lv.free[id]) {
                        for (std::size_t v = 0; v < L; ++v) rs[q * w.lanes + v][u] = 0.0;
                        continue;
                    }
                    const double* e = lv.equation(*fine_, st.i[u], st.j[u]);
                    for_each_pack<L>([&]<class P>(int v) {
                        const double* p = x + id * L + static_cast<std::size_t>(v);
                        P sum{};
                        for (int k = 0; k < 25; ++k)
                            if (const double a = e[k]; a != 0.0) sum += a * load<P>(p + (dc_of(k) + dr_of(k) * stride) * L);
                        const P rho = load<P>(b + id * L + static_cast<std::size_t>(v)) - sum;
                        if constexpr (std::is_same_v<P, double>) {
                            rs[q * w.lanes + static_cast<std::size_t>(v)][u] = rho;
                        } else {
                            rs[q * w.lanes + static_cast<std::size_t>(v)][u] = rho[0];
                            rs[q * w.lanes + static_cast<std::size_t>(v) + 1][u] = rho[1];
                        }
                    });
                }
            }
        });
        team.for_each_chunk(tasks, 1, [&](std::size_t t0, std::size_t t1) {
            for (std::size_t t = t0; t < t1; ++t) {
                const Strip& st = strips[t / L];
                const auto v = static_cast<std::ptrdiff_t>(t % L);
                std::vector<double>& d = ds[slot(t)];
                st.solve(rs[slot(t)].data(), d.data());
                for (std::size_t u = 0; u < st.node.size(); ++u)
                    if (lv.free[st.node[u]]) x[static_cast<std::ptrdiff_t>(st.node[u]) * L + v] += d[u];
            }
        });
    };
    // `last`: the last of its coarser level's visits in this cycle.
    auto visit = [&](auto&& self, std::size_t l, double* x, const double* b, bool last) -> void {
        if (l + 1 == levels) {
            solve_coarsest(l, x, b);
            return;
        }
        smooth(l, x, b, kPreSweeps, false, w.r[l].data());
        restrict_to(l, w.r[l].data(), w.b[l + 1].data(), w.x[l + 1].data());
        // The coarsest solve is exact: visiting it twice gains nothing.
        const int visits = l + 2 == levels || l >= kVisitedTwice ? 1 : 2;
        for (int v = 0; v < visits; ++v) self(self, l + 1, w.x[l + 1].data(), w.b[l + 1].data(), v + 1 == visits);
        correct(l, x, w.x[l + 1].data());
        smooth(l, x, b, kPostSweeps, true);
        // The coarse strips once a cycle, after the level's last visit: after
        // each visit they cost their time twice for a few iterations in a
        // hundred.
        if (l == kCoarseStripLevel && last && !coarse_strips_.empty())
            solve_strips(coarse_strips_, l, w.coarse_r, w.coarse_d, x, b);
    };
    const std::size_t size = levels_.front()->layout.size() * L;
    team.for_each_chunk(size, kSumChunk, [&](std::size_t a, std::size_t e) { std::fill(z + a, z + e, 0.0); });
    visit(visit, 0, z, r_in, true);
    if (!strips_.empty()) solve_strips(strips_, 0, w.strip_r, w.strip_d, z, r_in);
}

std::unique_ptr<MinCurvatureMultigrid::Work> MinCurvatureMultigrid::take_work(std::size_t lanes) const {
    {
        // The smallest kept that serves as many lanes: a batch whose vectors
        // leave GMRES at different iterations cycles on fewer and fewer
        // lanes, which the vectors of the whole batch serve (one lane only
        // uses the caller's fine vectors, which any serves).
        const std::lock_guard<std::mutex> lock(pool_->mutex);
        auto best = pool_->idle.end();
        for (auto it = pool_->idle.begin(); it != pool_->idle.end(); ++it)
            if ((*it)->lanes >= lanes && (best == pool_->idle.end() || (*it)->lanes < (*best)->lanes)) best = it;
        if (best != pool_->idle.end()) {
            std::unique_ptr<Work> w = std::move(*best);
            pool_->idle.erase(best);
            return w;
        }
    }
    auto w = std::make_unique<Work>();
    w->lanes = lanes;
    const std::size_t levels = levels_.size();
    w->x.resize(levels);
    w->b.resize(levels);
    w->r.resize(levels);
    // The fine lattice's vectors are the caller's for one lane.
    for (std::size_t l = 0; l < levels; ++l) {
        const std::size_t size = levels_[l]->layout.size() * lanes;
        if (l + 1 < levels) w->r[l].assign(size, 0.0);
        if (l > 0 || lanes > 1) {
            w->x[l].assign(size, 0.0);
            w->b[l].assign(size, 0.0);
        }
    }
    w->y.assign(coarsest_nodes_.size() * lanes, 0.0);
    for (const Strip& st : strips_)
        for (std::size_t v = 0; v < lanes; ++v) {
            w->strip_r.emplace_back(st.node.size());
            w->strip_d.emplace_back(st.node.size());
        }
    for (const Strip& st : coarse_strips_)
        for (std::size_t v = 0; v < lanes; ++v) {
            w->coarse_r.emplace_back(st.node.size());
            w->coarse_d.emplace_back(st.node.size());
        }
    return w;
}

void MinCurvatureMultigrid::give_back(std::unique_ptr<Work> w) const {
    const std::lock_guard<std::mutex> lock(pool_->mutex);
    // A few kept: as many as calls overlap, for the batch sizes in use.
    if (pool_->idle.size() < kKeptWork) pool_->idle.push_back(std::move(w));
}

void MinCurvatureMultigrid::apply(parallel::Team& team, const double* r, double* z) const {
    std::unique_ptr<Work> w = take_work(1);
    cycle<1>(team, *w, r, z);
    give_back(std::move(w));
}

void MinCurvatureMultigrid::apply(parallel::Team& team, std::span<const double* const> r,
                                  std::span<double* const> z) const {
    const std::size_t count = std::min(r.size(), z.size());
    const std::size_t size = levels_.front()->layout.size();
    // Groups of at most kMostLanes, as even as can be.
    const std::size_t groups = (count + kMostLanes - 1) / kMostLanes;
    for (std::size_t g = 0, start = 0; g < groups; ++g) {
        const std::size_t lanes = (count - start) / (groups - g) + ((count - start) % (groups - g) != 0);
        if (lanes == 1) {
            apply(team, r[start], z[start]);
            ++start;
            continue;
        }
        std::unique_ptr<Work> w = take_work(lanes);
        double* b = w->b[0].data();
        double* x = w->x[0].data();
        team.for_each_chunk(size, kSumChunk, [&](std::size_t a, std::size_t e) {
            for (std::size_t k = a; k < e; ++k)
                for (std::size_t v = 0; v < lanes; ++v) b[k * lanes + v] = r[start + v][k];
        });
        switch (lanes) {
            case 2: cycle<2>(team, *w, b, x); break;
            case 3: cycle<3>(team, *w, b, x); break;
            default: cycle<4>(team, *w, b, x); break;
        }
        team.for_each_chunk(size, kSumChunk, [&](std::size_t a, std::size_t e) {
            for (std::size_t k = a; k < e; ++k)
                for (std::size_t v = 0; v < lanes; ++v) z[start + v][k] = x[k * lanes + v];
        });
        give_back(std::move(w));
        start += lanes;
    }
}

// ---------------------------------------------------------------- GMRES

namespace {

std::size_t sum_chunks(std::size_t size) { return (size + kSumChunk - 1) / kSumChunk; }

/// Elements of w a projection takes through the whole basis at a time, so
/// that they stay in the first-level cache while the basis goes by.
constexpr std::size_t kProjectTile = 256;

/// One reduction over fixed chunks of [0, size), as `dot` takes each sum:
/// hu[q] = the sum of v[q][k] * u[k] for q < count, *uu = the sum of u[k]^2,
/// and where `w` is given, hw[q] = the sum of v[q][k] * w[k] and *uw = the
/// sum of u[k] * w[k]. The sums of a chunk go four side by side, each in the
/// order of k, so that the basis is read once for all of them.
void reduce_against(parallel::Team& team, const std::unique_ptr<double[]>* v, std::size_t count, const double* u,
                    const double* w, std::size_t size, std::vector<double>& partial, double* hu, double* hw, double* uu,
                    double* uw) {
    const std::size_t chunks = sum_chunks(size), sums = 2 * count + 2;
    partial.assign(chunks * sums, 0.0);
    team.for_each_chunk(chunks, 1, [&](std::size_t c0, std::size_t c1) {
        for (std::size_t c = c0; c < c1; ++c) {
            const std::size_t a = c * kSumChunk, e = std::min(size, a + kSumChunk);
            double* out = partial.data() + c * sums;
            std::size_t q = 0;
            for (; q + 2 <= count; q += 2) {
                const double* __restrict v0 = v[q].get();
                const double* __restrict v1 = v[q + 1].get();
                double su0 = 0.0, su1 = 0.0, sw0 = 0.0, sw1 = 0.0;
                if (w) {
                    for (std::size_t k = a; k < e; ++k) {
                        su0 += v0[k] * u[k];
                        su1 += v1[k] * u[k];
                        sw0 += v0[k] * w[k];
                        sw1 += v1[k] * w[k];
                    }
                } else {
                    for (std::size_t k = a; k < e; ++k) {
                        su0 += v0[k] * u[k];
                        su1 += v1[k] * u[k];
                    }
                }
                out[q] = su0;
                out[q + 1] = su1;
                out[count + q] = sw0;
                out[count + q + 1] = sw1;
            }
            for (; q < count; ++q) {
                const double* __restrict v0 = v[q].get();
                double su = 0.0, sw = 0.0;
                if (w) {
                    for (std::size_t k = a; k < e; ++k) {
                        su += v0[k] * u[k];
                        sw += v0[k] * w[k];
                    }
                } else {
                    for (std::size_t k = a; k < e; ++k) su += v0[k] * u[k];
                }
                out[q] = su;
                out[count + q] = sw;
            }
            double s_uu = 0.0, s_uw = 0.0;
            if (w) {
                for (std::size_t k = a; k < e; ++k) {
                    s_uu += u[k] * u[k];
                    s_uw += u[k] * w[k];
                }
            } else {
                for (std::size_t k = a; k < e; ++k) s_uu += u[k] * u[k];
            }
            out[2 * count] = s_uu;
            out[2 * count + 1] = s_uw;
        }
    });
    for (std::size_t q = 0; q < sums; ++q) {
        double t = 0.0;
        for (std::size_t c = 0; c < chunks; ++c) t += partial[c * sums + q];
        if (q < count) hu[q] = t;
        else if (q < 2 * count) {
            if (hw) hw[q - count] = t;
        } else if (q == 2 * count) *uu = t;
        else if (uw) *uw = t;
    }
}

/// `per_chunk(begin, end)` over fixed chunks of [0, size), the chunks'
/// results combined in order by `combine`: the same on any number of threads.
template <class PerChunk, class Combine>
double reduce_chunks(parallel::Team& team, std::size_t size, PerChunk per_chunk, Combine combine) {
    const std::size_t chunks = sum_chunks(size);
    std::vector<double> partial(chunks, 0.0);
    team.for_each_chunk(chunks, 1, [&](std::size_t c0, std::size_t c1) {
        for (std::size_t c = c0; c < c1; ++c) partial[c] = per_chunk(c * kSumChunk, std::min(size, (c + 1) * kSumChunk));
    });
    double out = 0.0;
    for (double p : partial) out = combine(out, p);
    return out;
}

}  // namespace

double largest_abs(parallel::Team& team, std::span<const double> a) {
    return reduce_chunks(
        team, a.size(),
        [&](std::size_t s0, std::size_t e) {
            double m = 0.0;
            for (std::size_t k = s0; k < e; ++k) m = std::max(m, std::fabs(a[k]));
            return m;
        },
        [](double x, double y) { return std::max(x, y); });
}

double dot(parallel::Team& team, std::span<const double> a, std::span<const double> b) {
    return reduce_chunks(
        team, a.size(),
        [&](std::size_t s0, std::size_t e) {
            double s = 0.0;
            for (std::size_t k = s0; k < e; ++k) s += a[k] * b[k];
            return s;
        },
        [](double x, double y) { return x + y; });
}

namespace {

/// One system of `gmres_many`: restarted GMRES as the loop of a single
/// solve runs it, cut where it waits for a product, a preconditioning or a
/// residual, so that several systems can have theirs computed together.
class KrylovSystem {
public:
    enum class Need { Residual, Precondition, Product, Done };

    KrylovSystem(parallel::Team& team, KrylovStore& store, std::span<double> x, double tolerance,
                 std::size_t restart, std::size_t max_iterations, bool settle)
        : team_(team),
          store_(store),
          x_(x),
          size_(x.size()),
          tolerance_(tolerance),
          restart_(std::clamp<std::size_t>(restart, 1, 1000)),
          max_iterations_(max_iterations),
          settle_(settle),
          v_(restart_ + 1),
          z_(store.take(team, size_)),
          w_(store.take(team, size_)),
          hess_((restart_ + 1) * restart_),
          raw_((restart_ + 1) * restart_),
          cs_(restart_),
          sn_(restart_),
          g_(restart_ + 1),
          h_(restart_ + 1),
          h1_(restart_ + 1),
          y_(restart_) {
        v_[0] = store.take(team, size_);
    }
    KrylovSystem(KrylovSystem&&) = default;
    KrylovSystem& operator=(KrylovSystem&&) = delete;
    ~KrylovSystem() {
        for (std::unique_ptr<double[]>& v : v_) store_.give(std::move(v), size_);
        store_.give(std::move(z_), size_);
        store_.give(std::move(w_), size_);
    }

    Need need() const { return need_; }
    /// The vector to apply the next operation to, and where its result goes.
    const double* input() const {
        switch (need_) {
            case Need::Residual: return x_.data();
            case Need::Precondition: return stage_ == Stage::Inner ? v_[m_].get() : w_.get();
            case Need::Product: return z_.get();
            case Need::Done: break;
        }
        return nullptr;
    }
    double* output() {
        switch (need_) {
            case Need::Residual: return v_[0].get();
            case Need::Precondition: return z_.get();
            case Need::Product: return w_.get();
            case Need::Done: break;
        }
        return nullptr;
    }
    /// Goes on once the output of the operation `need()` names is written.
    void advance() {
        switch (need_) {
            case Need::Residual: residual_done(); break;
            case Need::Precondition:
                if (stage_ == Stage::Inner) {
                    need_ = Need::Product;
                } else {
                    for_elements([&](std::size_t k) { x_[k] += z_[k]; });
                    need_ = Need::Residual;
                }
                break;
            case Need::Product: produced(); break;
            case Need::Done: break;
        }
    }
    const KrylovOutcome& outcome() const { return out_; }

private:
    enum class Stage { Start, Inner, End };

    template <class Body>
    void for_elements(Body&& body) {
        team_.for_each_chunk(size_, kSumChunk, [&](std::size_t a, std::size_t e) {
            for (std::size_t k = a; k < e; ++k) body(k);
        });
    }

    void residual_done() {
        const std::span<const double> v0(v_[0].get(), size_);
        beta_ = std::sqrt(dot(team_, v0, v0));
        if (stage_ == Stage::Start) {
            out_.residual = beta_;
            cycle_start_ = beta_;
            begin_cycle();
            return;
        }
        // A cycle that still moves the solution is refining it: with the
        // residual taken as accurately as it is, each restart is a step of
        // iterative refinement, which goes on correcting an ill-conditioned
        // system's solution after its residual has reached rounding's floor.
        const double update = largest_abs(team_, std::span<const double>(z_.get(), size_));
        moving_ = settle_ && update > kMoving * largest_abs(team_, x_);
        // Updates that no longer halve from cycle to cycle: refinement by this
        // preconditioner does not converge, or too slowly to be of use.
        const bool stalled = moving_ && beta_ > 0.99 * cycle_start_ && update > 0.5 * last_update_;
        last_update_ = update;
        // GMRES lowers the residual over each cycle in exact arithmetic; a
        // cycle that raised it instead (a preconditioner whose corrections
        // rounding swamps) is undone, and the caller may go on with another;
        // at the floor the residual only wavers.
        if (!(beta_ < cycle_start_) && !(moving_ && beta_ <= 2.0 * cycle_start_)) {
            for_elements([&](std::size_t k) { x_[k] -= z_[k]; });
            out_.unstable = true;
            finish();
            return;
        }
        out_.residual = beta_;
        // A cycle that neither lowers the residual nor moves the solution is
        // the end of what this preconditioner can do.
        if ((!moving_ && beta_ > 0.99 * cycle_start_) || stalled) {
            finish();
            return;
        }
        cycle_start_ = beta_;
        begin_cycle();
    }

    void begin_cycle() {
        if (!((beta_ > tolerance_ || moving_) && out_.iterations < max_iterations_)) {
            finish();
            return;
        }
        for_elements([&, inv = 1.0 / beta_](std::size_t k) { v_[0][k] *= inv; });
        std::fill(g_.begin(), g_.end(), 0.0);
        g_[0] = beta_;
        m_ = 0;
        column_done_ = false;
        next_inner();
    }

    void next_inner() {
        if (m_ < restart_ && out_.iterations < max_iterations_) {
            ++out_.iterations;
            stage_ = Stage::Inner;
            need_ = Need::Precondition;
        } else {
            end_cycle();
        }
    }

    /// w = A M^-1 v[m] is in. The basis is orthogonalised by classical
    /// Gram-Schmidt twice, the second pass of each vector delayed to the
    /// step after it, so that a step reads the basis twice rather than
    /// three times: v[m] comes projected once against the vectors before it
    /// and not normalised; one reduction gives the sums of v[m] and of w
    /// against the basis, which finish the column of v[m - 1]; one sweep
    /// then projects v[m] again and normalises it, and takes w over to the
    /// product of the normalised v[m] (through the columns before) and
    /// projects it once. Whether the column of v[m] is the last is judged
    /// from that first projection; a last column gets its second one apart.
    void produced() {
        const std::size_t j = m_;
        if (j == 0) {
            // v[0] is the normalised residual.
            double uu = 0.0;
            reduce_against(team_, v_.data(), 1, w_.get(), nullptr, size_, partial_, h1_.data(), nullptr, &uu, nullptr);
            alpha_ = 1.0;
            carry_.assign(1, h1_[0]);
        } else {
            ortho_.resize(j);
            along_.resize(j);
            double uu = 0.0, uw = 0.0;
            reduce_against(team_, v_.data(), j, v_[j].get(), w_.get(), size_, partial_, ortho_.data(), along_.data(),
                           &uu, &uw);
            double aa = 0.0, ac = 0.0;
            for (std::size_t q = 0; q < j; ++q) {
                aa += ortho_[q] * ortho_[q];
                ac += ortho_[q] * along_[q];
            }
            if (!column_done_) {
                const double a2 = uu - aa;
                if (!(a2 > 0.0) || !std::isfinite(a2)) {
                    // v[m] lies in the span of the basis: the solution does.
                    finish_column(j - 1, ortho_, 0.0);
                    end_cycle();
                    return;
                }
                finish_column(j - 1, ortho_, std::sqrt(a2));
                if (std::fabs(g_[j]) <= tolerance_ || !std::isfinite(g_[j])) {
                    end_cycle();
                    return;
                }
            }
            alpha_ = raw_[j * restart_ + (j - 1)];
            // K v = (w - V_{m+1} H a) / alpha for the normalised v = v[m]:
            // its first projection's coefficients, and those w takes.
            std::vector<double> t(j + 1, 0.0);
            for (std::size_t i = 0; i <= j; ++i) {
                double sum = 0.0;
                for (std::size_t c = 0; c < j; ++c) sum += raw_[i * restart_ + c] * ortho_[c];
                t[i] = sum;
            }
            for (std::size_t q = 0; q < j; ++q) h1_[q] = (along_[q] - t[q]) / alpha_;
            h1_[j] = ((uw - ac) / alpha_ - t[j]) / alpha_;
            carry_.resize(j + 1);
            for (std::size_t q = 0; q <= j; ++q) carry_[q] = t[q] + alpha_ * h1_[q];
        }
        column_done_ = false;
        // The sweep: v[m] = (v[m] - V a) / alpha; w = (w - V carry) / alpha,
        // the last of V being the new v[m]; and w's squared norm.
        const std::size_t chunks = sum_chunks(size_);
        partial_.assign(chunks, 0.0);
        const double inv = 1.0 / alpha_;
        team_.for_each_chunk(chunks, 1, [&](std::size_t c0, std::size_t c1) {
            for (std::size_t c = c0; c < c1; ++c) {
                const std::size_t a = c * kSumChunk, e = std::min(size_, a + kSumChunk);
                double* __restrict vu = v_[j].get();
                double* __restrict w = w_.get();
                double s = 0.0;
                for (std::size_t t = a; t < e; t += kProjectTile) {
                    const std::size_t te = std::min(e, t + kProjectTile);
                    for (std::size_t q = 0; q < j; ++q) {
                        const double oq = ortho_[q], cq = carry_[q];
                        const double* __restrict vq = v_[q].get();
                        for (std::size_t k = t; k < te; ++k) {
                            vu[k] = vu[k] - oq * vq[k];
                            w[k] = w[k] - cq * vq[k];
                        }
                    }
                    const double cj = carry_[j];
                    for (std::size_t k = t; k < te; ++k) {
                        const double v = j > 0 ? vu[k] * inv : vu[k];
                        vu[k] = v;
                        const double x = (w[k] - cj * v) * inv;
                        w[k] = x;
                        s += x * x;
                    }
                }
                partial_[c] = s;
            }
        });
        double norm2 = 0.0;
        for (const double p : partial_) norm2 += p;
        std::swap(v_[j + 1], w_);
        if (!w_) w_ = store_.take(team_, size_);
        ++m_;
        // The column of v[m] from its first projection: were it the last.
        const double sub = std::sqrt(norm2);
        const double estimate = rotated_estimate(j, sub);
        if (estimate <= tolerance_ || m_ >= restart_ || !(sub > 0.0) || !std::isfinite(estimate) ||
            out_.iterations >= max_iterations_) {
            // Its second projection, and its column for good.
            std::vector<double> second(j + 1);
            double uu = 0.0;
            reduce_against(team_, v_.data(), j + 1, v_[j + 1].get(), nullptr, size_, partial_, second.data(), nullptr,
                           &uu, nullptr);
            double aa = 0.0;
            for (std::size_t q = 0; q <= j; ++q) aa += second[q] * second[q];
            const double a2 = uu - aa;
            const double last = a2 > 0.0 && std::isfinite(a2) ? std::sqrt(a2) : 0.0;
            finish_column(j, second, last);
            column_done_ = true;
            if (std::fabs(g_[j + 1]) <= tolerance_ || m_ >= restart_ || last == 0.0 || !std::isfinite(g_[j + 1]) ||
                out_.iterations >= max_iterations_) {
                end_cycle();
                return;
            }
        }
        next_inner();
    }

    /// Column c of the Hessenberg matrix for good: its first projection's
    /// coefficients h1_ plus its second's `add` (rows 0..c), `sub` below;
    /// rotated by the rotations before it; its own rotation, and the
    /// residual's estimate g_[c + 1].
    void finish_column(std::size_t c, const std::vector<double>& add, double sub) {
        for (std::size_t q = 0; q <= c; ++q) raw_[q * restart_ + c] = h1_[q] + add[q];
        raw_[(c + 1) * restart_ + c] = sub;
        for (std::size_t q = 0; q <= c; ++q) h_[q] = raw_[q * restart_ + c];
        h_[c + 1] = sub;
        for (std::size_t q = 0; q < c; ++q) {
            const double a = h_[q], b = h_[q + 1];
            h_[q] = cs_[q] * a + sn_[q] * b;
            h_[q + 1] = -sn_[q] * a + cs_[q] * b;
        }
        const double r = std::hypot(h_[c], h_[c + 1]);
        cs_[c] = r > 0.0 ? h_[c] / r : 1.0;
        sn_[c] = r > 0.0 ? h_[c + 1] / r : 0.0;
        h_[c] = r;
        h_[c + 1] = 0.0;
        g_[c + 1] = -sn_[c] * g_[c];
        g_[c] = cs_[c] * g_[c];
        for (std::size_t q = 0; q <= c; ++q) hess_[q * restart_ + c] = h_[q];
    }

    /// |g| after column c were it the last, from its first projection's
    /// coefficients h1_ and `sub` below: the rotations before it applied to
    /// a copy.
    double rotated_estimate(std::size_t c, double sub) const {
        std::vector<double> h(h1_.begin(), h1_.begin() + static_cast<std::ptrdiff_t>(c + 1));
        h.push_back(sub);
        for (std::size_t q = 0; q < c; ++q) {
            const double a = h[q], b = h[q + 1];
            h[q] = cs_[q] * a + sn_[q] * b;
            h[q + 1] = -sn_[q] * a + cs_[q] * b;
        }
        const double r = std::hypot(h[c], h[c + 1]);
        const double sn = r > 0.0 ? h[c + 1] / r : 0.0;
        return std::fabs(sn * g_[c]);
    }

    /// x += M^-1 (V y), y from the triangular system: asks for the
    /// preconditioning of V y.
    void end_cycle() {
        const std::size_t m = m_;
        for (std::size_t q = m; q-- > 0;) {
            double s = g_[q];
            for (std::size_t c = q + 1; c < m; ++c) s -= hess_[q * restart_ + c] * y_[c];
            y_[q] = hess_[q * restart_ + q] != 0.0 ? s / hess_[q * restart_ + q] : 0.0;
        }
        // Each element's sum over q in order, tile by tile, so that the
        // additions of one element do not wait on one another.
        team_.for_each_chunk(size_, kSumChunk, [&](std::size_t a, std::size_t e) {
            for (std::size_t t = a; t < e; t += kProjectTile) {
                const std::size_t te = std::min(e, t + kProjectTile);
                double* __restrict w = w_.get();
                for (std::size_t k = t; k < te; ++k) w[k] = 0.0;
                for (std::size_t q = 0; q < m; ++q) {
                    const double yq = y_[q];
                    const double* __restrict vq = v_[q].get();
                    for (std::size_t k = t; k < te; ++k) w[k] = w[k] + yq * vq[k];
                }
            }
        });
        stage_ = Stage::End;
        need_ = Need::Precondition;
    }

    void finish() {
        out_.converged = out_.residual <= tolerance_;
        out_.settled = !moving_;
        need_ = Need::Done;
    }

    parallel::Team& team_;
    KrylovStore& store_;
    std::span<double> x_;
    std::size_t size_;
    double tolerance_;
    std::size_t restart_, max_iterations_;
    bool settle_;
    KrylovOutcome out_;
    std::vector<std::unique_ptr<double[]>> v_;
    std::unique_ptr<double[]> z_, w_;
    std::vector<double> partial_;
    std::vector<double> hess_, raw_, cs_, sn_, g_, h_, h1_, ortho_, along_, carry_, y_;
    double beta_ = 0.0, cycle_start_ = 0.0, last_update_ = HUGE_VAL;
    double alpha_ = 1.0;        // the norm v[m] had after its first projection
    bool column_done_ = false;  // the column of v[m - 1] is known already
    bool moving_ = true;
    std::size_t m_ = 0;
    Stage stage_ = Stage::Start;
    Need need_ = Need::Residual;
};

}  // namespace

std::unique_ptr<double[]> KrylovStore::take(parallel::Team& team, std::size_t size) {
    std::unique_ptr<double[]> v;
    if (size == size_ && !spare_.empty()) {
        v = std::move(spare_.back());
        spare_.pop_back();
        return v;
    }
    v.reset(new double[size]);
    double* p = v.get();
    team.for_each_chunk(size, kSumChunk, [&](std::size_t a, std::size_t e) { std::fill(p + a, p + e, 0.0); });
    return v;
}

void KrylovStore::give(std::unique_ptr<double[]> v, std::size_t size) {
    if (!v) return;
    if (size != size_) {
        spare_.clear();
        size_ = size;
    }
    spare_.push_back(std::move(v));
}

std::vector<KrylovOutcome> gmres_many(parallel::Team& team, const KrylovBatch& apply_a, const KrylovBatch& precondition,
                                      const KrylovBatch& residual, std::span<const std::span<double>> x,
                                      std::span<const double> tolerance, std::size_t restart,
                                      std::size_t max_iterations, bool settle, KrylovStore* store) {
    const std::size_t count = std::min(x.size(), tolerance.size());
    KrylovStore own;
    if (!store) store = &own;
    std::vector<KrylovSystem> systems;
    systems.reserve(count);
    for (std::size_t q = 0; q < count; ++q)
        systems.emplace_back(team, *store, x[q], tolerance[q], restart, max_iterations, settle);
    std::vector<std::size_t> which;
    std::vector<const double*> in;
    std::vector<double*> out;
    // One round: every system's pending preconditioning, then the products
    // and residuals those ask for, each kind in one call.
    auto serve = [&](KrylovSystem::Need need, const KrylovBatch& f) {
        which.clear();
        in.clear();
        out.clear();
        for (std::size_t q = 0; q < count; ++q)
            if (systems[q].need() == need) {
                which.push_back(q);
                in.push_back(systems[q].input());
                out.push_back(systems[q].output());
            }
        if (which.empty()) return false;
        f(which, in, out);
        for (const std::size_t q : which) systems[q].advance();
        return true;
    };
    for (;;) {
        bool any = serve(KrylovSystem::Need::Precondition, precondition);
        any = serve(KrylovSystem::Need::Product, apply_a) || any;
        any = serve(KrylovSystem::Need::Residual, residual) || any;
        if (!any) break;
    }
    std::vector<KrylovOutcome> outcomes;
    outcomes.reserve(count);
    for (const KrylovSystem& s : systems) outcomes.push_back(s.outcome());
    return outcomes;
}

KrylovOutcome gmres(parallel::Team& team, const std::function<void(const double*, double*)>& apply_a,
                    const std::function<void(const double*, double*)>& precondition,
                    const std::function<void(const double*, double*)>& residual, std::span<double> x,
                    double tolerance, std::size_t restart, std::size_t max_iterations, bool settle) {
    auto one = [](const std::function<void(const double*, double*)>& f) {
        return [&f](std::span<const std::size_t>, std::span<const double* const> in, std::span<double* const> out) {
            f(in[0], out[0]);
        };
    };
    const std::span<double> xs[1] = {x};
    const double tolerances[1] = {tolerance};
    return gmres_many(team, one(apply_a), one(precondition), one(residual), xs, tolerances, restart, max_iterations,
                      settle)
        .front();
}

}  // namespace vz::gridding
