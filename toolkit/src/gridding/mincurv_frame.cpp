#include "gridding/mincurv_frame.hpp"

#include <Eigen/Dense>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <vector>

#include "gridding/mincurv_stencil.hpp"
#include "parallel/team.hpp"

namespace vz::gridding {

namespace {

constexpr std::uint64_t kLeastSide = 64;
constexpr std::size_t kMostAnchors = 160;
/// The dense system has about 2 (ncol + nrow) unknowns: beyond this sum its
/// factorisation (cubic in them) outgrows the other paths and the memory.
constexpr std::uint64_t kMostAround = 8192;
/// Rows or columns of a lattice one chunk of a transform takes.
constexpr std::size_t kTransformChunk = 16;
/// Anchors whose entries of the dense system's anchor block are summed side
/// by side.
constexpr std::size_t kAnchorGroup = 8;

/// The orthonormal sine transform (type I) of length m, in place over values
/// `stride` apart: x[q] <- sqrt(2 / (m + 1)) sum_p x[p] sin(pi (p + 1) (q + 1) / (m + 1)).
/// It is its own inverse. Computed by a real FFT of length 2 (m + 1) of the
/// odd extension of x.
class SineTransform {
public:
    explicit SineTransform(std::size_t m)
        : m_(m), odd_(2 * (m + 1)), spectrum_(m + 2), scale_(1.0 / std::sqrt(2.0 * static_cast<double>(m + 1))) {
        const std::size_t n = odd_.size();
        if (smooth(n)) {
            fft_.SetFlag(Eigen::FFT<double>::HalfSpectrum);
            return;
        }
        // Bluestein's chirp: the DFT of length n as a convolution of a power
        // of two length, for lengths with a large prime factor (which the
        // FFT would take in time n p).
        std::size_t len = 1;
        while (len < 2 * n - 1) len *= 2;
        chirp_.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const double t = std::numbers::pi * static_cast<double>((j * j) % (2 * n)) / static_cast<double>(n);
            chirp_[j] = {std::cos(t), -std::sin(t)};
        }
        std::vector<std::complex<double>> b(len, 0.0);
        b[0] = std::conj(chirp_[0]);
        for (std::size_t j = 1; j < n; ++j) b[j] = b[len - j] = std::conj(chirp_[j]);
        kernel_.resize(len);
        fft_.fwd(kernel_.data(), b.data(), static_cast<Eigen::Index>(len));
        work_.resize(len);
        conv_.resize(len);
    }
    /// Two transforms at once: in Bluestein's form both ride on one complex
    /// convolution (the DFT of an odd real sequence is imaginary).
    void operator()(double* x, double* y, std::size_t stride) {
        if (chirp_.empty()) {
            (*this)(x, stride);
            (*this)(y, stride);
            return;
        }
        const std::size_t n = odd_.size();
        std::fill(work_.begin(), work_.end(), 0.0);
        for (std::size_t p = 0; p < m_; ++p) {
            const std::complex<double> v{x[p * stride], y[p * stride]};
            work_[p + 1] = v * chirp_[p + 1];
            work_[n - 1 - p] = -v * chirp_[n - 1 - p];
        }
        convolve();
        for (std::size_t q = 0; q < m_; ++q) {
            const std::complex<double> v = work_[q + 1] * chirp_[q + 1];
            x[q * stride] = -v.imag() * scale_;
            y[q * stride] = v.real() * scale_;
        }
    }
    void operator()(double* x, std::size_t stride) {
        const std::size_t n = odd_.size();
        odd_[0] = 0.0;
        odd_[m_ + 1] = 0.0;
        for (std::size_t p = 0; p < m_; ++p) {
            const double v = x[p * stride];
            odd_[p + 1] = v;
            odd_[n - 1 - p] = -v;
        }
        if (chirp_.empty()) {
            fft_.fwd(spectrum_.data(), odd_.data(), static_cast<Eigen::Index>(n));
        } else {
            std::fill(work_.begin(), work_.end(), 0.0);
            for (std::size_t j = 0; j < n; ++j) work_[j] = odd_[j] * chirp_[j];
            convolve();
            for (std::size_t q = 0; q < m_ + 2; ++q) spectrum_[q] = work_[q] * chirp_[q];
        }
        for (std::size_t q = 0; q < m_; ++q) x[q * stride] = -spectrum_[q + 1].imag() * scale_;
    }

private:
    /// work <- work convolved with the chirp's conjugate, cyclically.
    void convolve() {
        const auto len = static_cast<Eigen::Index>(work_.size());
        fft_.fwd(conv_.data(), work_.data(), len);
        for (std::size_t k = 0; k < work_.size(); ++k) conv_[k] *= kernel_[k];
        fft_.inv(work_.data(), conv_.data(), len);
    }

    /// Whether n has no prime factor above 7.
    static bool smooth(std::size_t n) {
        for (std::size_t p : {2, 3, 5, 7})
            while (n % p == 0) n /= p;
        return n == 1;
    }

    std::size_t m_;
    Eigen::FFT<double> fft_;
    std::vector<double> odd_;
    std::vector<std::complex<double>> spectrum_;
    double scale_;
    std::vector<std::complex<double>> chirp_, kernel_, work_, conv_;
};

/// The calling thread's transform of length m, made once per thread (its
/// FFT plan and chirp cost about as much as a few transforms).
SineTransform& transform_of(std::size_t m) {
    thread_local std::vector<std::pair<std::size_t, std::unique_ptr<SineTransform>>> made;
    for (auto& [length, t] : made)
        if (length == m) return *t;
    if (made.size() >= 4) made.erase(made.begin());
    made.emplace_back(m, std::make_unique<SineTransform>(m));
    return *made.back().second;
}

/// sin(pi t / (m + 1)) scaled to the orthonormal transform, for t modulo
/// 2 (m + 1): entry ((a + 1) (k + 1)) mod 2 (m + 1) is the transform's (a, k).
std::vector<double> sine_table(std::size_t m) {
    std::vector<double> s(2 * (m + 1));
    const double norm = std::sqrt(2.0 / static_cast<double>(m + 1));
    for (std::size_t t = 0; t < s.size(); ++t)
        s[t] = norm * std::sin(std::numbers::pi * static_cast<double>(t) / static_cast<double>(m + 1));
    return s;
}

std::vector<double> cosine_table(std::size_t m) {
    std::vector<double> c(2 * (m + 1));
    for (std::size_t t = 0; t < c.size(); ++t)
        c[t] = std::cos(std::numbers::pi * static_cast<double>(t) / static_cast<double>(m + 1));
    return c;
}

/// A line of inner nodes next to the ring: a column (`vertical`, inner column
/// `fixed`, every inner row) or a row (inner row `fixed`, inner columns
/// `begin` … `begin + length - 1`). Position p on it is inner row p of a
/// column, or inner column begin + p of a row.
struct Line {
    bool vertical = true;
    std::size_t fixed = 0, begin = 0, length = 0;
};

/// A term of a ring node's equation on a node of a line, or of a line node's
/// equation on a free ring node.
struct Term {
    std::uint32_t ring;
    std::uint32_t pos;
    double w;
};

/// Terms of one line's nodes on free ring nodes, grouped by ring node.
struct ColumnGroups {
    std::vector<std::uint32_t> ring;   // distinct ring nodes
    std::vector<std::uint32_t> start;  // ring[g]'s terms: pos/w[start[g] .. start[g + 1])
    std::vector<std::uint32_t> pos;
    std::vector<double> w;
};

}  // namespace

struct MinCurvatureFrame::Impl {
    std::size_t mx = 0, my = 0;
    std::vector<double> lambda;  // my x mx, row l holds the modes of inner row frequency l
    // Per free index: its inner node index (row-major over the inner my x mx
    // nodes) when 0 or more, else -1 - its ring index.
    std::vector<std::int64_t> place;
    std::vector<std::uint32_t> ring_free;  // ring index -> free index
    std::vector<std::uint32_t> anchors;    // inner anchors' inner node indices
    // The lines next to the ring; a node of line t at position p is slot
    // slot_start[t] + p. Each line's sines across it (of its inner column
    // over the column modes, or of its inner row over the row modes), and
    // each inner anchor's sines along both axes.
    std::array<Line, 8> lines;
    std::array<std::size_t, 9> slot_start{};
    std::array<std::vector<double>, 8> line_sines;
    std::vector<double> anchor_sx, anchor_sy;  // ne x mx, ne x my
    // The ring rows' terms on line nodes, by ring row; the line nodes' terms
    // on free ring nodes.
    std::vector<std::uint64_t> row_start;
    std::vector<std::pair<std::uint32_t, double>> row_terms;         // (slot, weight)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> col_nodes;  // (slot, ring index)
    std::vector<double> col_w;
    Eigen::MatrixXd lu;
    std::vector<Eigen::Index> pivot;  // row swaps of the factorisation

    /// The two-dimensional sine transform of an inner array, in place; false
    /// when scratch memory could not be had.
    bool transform(parallel::Team& team, double* v) const;
};

namespace {

template <class Body>
bool guarded_chunks(parallel::Team& team, std::size_t count, std::size_t chunk, Body&& body) {
    std::atomic<bool> failed{false};
    team.for_each_chunk(count, chunk, [&](std::size_t b, std::size_t e) {
        try {
            body(b, e);
        } catch (const std::bad_alloc&) {
            failed.store(true, std::memory_order_relaxed);
        }
    });
    return !failed.load();
}

/// LU factorisation with partial pivoting of the square column-major matrix
/// `a`, in place (unit lower and upper triangles), by panels of 64 columns:
/// row k was swapped with row pivot[k] at step k. The updates right of each
/// panel run on the team in chunks of columns fixed by the size alone, so
/// the factors do not depend on the team's size. False when a column has no
/// finite nonzero pivot.
bool factor_in_place(parallel::Team& team, Eigen::MatrixXd& a, std::vector<Eigen::Index>& pivot) {
    using Eigen::Index;
    constexpr Index kPanel = 64;
    constexpr std::size_t kColumns = 128;
    const Index d = a.rows();
    pivot.resize(static_cast<std::size_t>(d));
    for (Index k0 = 0; k0 < d; k0 += kPanel) {
        const Index k1 = std::min(d, k0 + kPanel), width = k1 - k0;
        for (Index k = k0; k < k1; ++k) {
            Index p = 0;
            const double best = a.col(k).segment(k, d - k).cwiseAbs().maxCoeff(&p);
            p += k;
            if (!(best > 0.0) || !std::isfinite(best)) return false;
            pivot[static_cast<std::size_t>(k)] = p;
            if (p != k) a.row(k).segment(k0, width).swap(a.row(p).segment(k0, width));
            a.col(k).segment(k + 1, d - k - 1) /= a(k, k);
            a.block(k + 1, k + 1, d - k - 1, k1 - k - 1).noalias() -=
                a.col(k).segment(k + 1, d - k - 1) * a.row(k).segment(k + 1, k1 - k - 1);
        }
        // The panel's row swaps in every other column, then the block row
        // of U right of the panel and the update of the rest.
        team.for_each_chunk(static_cast<std::size_t>(d), kColumns, [&](std::size_t b, std::size_t e) {
            for (Index k = k0; k < k1; ++k) {
                const Index p = pivot[static_cast<std::size_t>(k)];
                if (p == k) continue;
                for (auto c = static_cast<Index>(b); c < static_cast<Index>(e); ++c)
                    if (c < k0 || c >= k1) std::swap(a(k, c), a(p, c));
            }
        });
        if (k1 == d) break;
        team.for_each_chunk(static_cast<std::size_t>(d - k1), kColumns, [&](std::size_t b, std::size_t e) {
            const Index c0 = k1 + static_cast<Index>(b), w = static_cast<Index>(e - b);
            auto u = a.block(k0, c0, width, w);
            a.block(k0, k0, width, width).triangularView<Eigen::UnitLower>().solveInPlace(u);
            a.block(k1, c0, d - k1, w).noalias() -= a.block(k1, k0, d - k1, width) * u;
        });
    }
    return true;
}

}  // namespace

bool MinCurvatureFrame::Impl::transform(parallel::Team& team, double* v) const {
    const std::size_t cols = mx, rows = my;
    const bool rows_done = guarded_chunks(team, rows, kTransformChunk, [&](std::size_t b, std::size_t e) {
        SineTransform& t = transform_of(cols);
        std::size_t r = b;
        for (; r + 1 < e; r += 2) t(v + r * cols, v + (r + 1) * cols, 1);
        if (r < e) t(v + r * cols, 1);
    });
    const bool cols_done = guarded_chunks(team, cols, kTransformChunk, [&](std::size_t b, std::size_t e) {
        SineTransform& t = transform_of(rows);
        const std::size_t width = e - b;
        std::vector<double> block(width * rows);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < width; ++c) block[c * rows + r] = v[r * cols + b + c];
        std::size_t c = 0;
        for (; c + 1 < width; c += 2) t(block.data() + c * rows, block.data() + (c + 1) * rows, 1);
        if (c < width) t(block.data() + c * rows, 1);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < width; ++c) v[r * cols + b + c] = block[c * rows + r];
    });
    return rows_done && cols_done;
}

bool MinCurvatureFrame::suits(std::uint64_t ncol, std::uint64_t nrow, std::size_t anchors) {
    return ncol >= kLeastSide && nrow >= kLeastSide && ncol + nrow <= kMostAround && anchors <= kMostAnchors;
}

std::uint64_t MinCurvatureFrame::bytes(std::uint64_t ncol, std::uint64_t nrow, std::size_t anchors) {
    const double d = 2.0 * static_cast<double>(ncol + nrow) + static_cast<double>(anchors);
    const double side = static_cast<double>(std::max(ncol, nrow));
    const double area = static_cast<double>(ncol) * static_cast<double>(nrow);
    // The dense system, the eigenvalues, a block of the inverse, the
    // transformed array and the partial products beside it, and the solve's
    // two inner arrays.
    return static_cast<std::uint64_t>(8.0 * (d * d + 5.0 * area + 2.0 * side * side) + 64.0 * area / 8.0);
}

MinCurvatureFrame::MinCurvatureFrame(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MinCurvatureFrame::MinCurvatureFrame(MinCurvatureFrame&&) noexcept = default;
MinCurvatureFrame& MinCurvatureFrame::operator=(MinCurvatureFrame&&) noexcept = default;
MinCurvatureFrame::~MinCurvatureFrame() = default;

std::optional<MinCurvatureFrame> MinCurvatureFrame::build(
    parallel::Team& team, std::uint64_t ncol, std::uint64_t nrow, std::span<const std::int32_t> node_anchor,
    std::span<const std::pair<std::uint64_t, std::uint64_t>> free_nodes, double shift) {
    if (ncol < kLeastSide || nrow < kLeastSide || node_anchor.size() != ncol * nrow) return std::nullopt;
    try {
        auto impl = std::make_unique<Impl>();
        Impl& s = *impl;
        s.mx = ncol - 2;
        s.my = nrow - 2;
        const std::size_t nc = ncol, nr = nrow, mx = s.mx, my = s.my;
        auto on_ring = [&](std::size_t i, std::size_t j) { return i == 0 || j == 0 || i == nc - 1 || j == nr - 1; };
        auto inner = [&](std::size_t i, std::size_t j) { return (j - 1) * mx + (i - 1); };

        // Free ring nodes and inner nodes, in free-index order; inner anchors.
        std::vector<std::int32_t> ring_of(nc * nr, -1);
        s.place.resize(free_nodes.size());
        for (std::size_t f = 0; f < free_nodes.size(); ++f) {
            const auto [i, j] = free_nodes[f];
            if (on_ring(i, j)) {
                ring_of[i + j * nc] = static_cast<std::int32_t>(s.ring_free.size());
                s.place[f] = -1 - static_cast<std::int64_t>(s.ring_free.size());
                s.ring_free.push_back(static_cast<std::uint32_t>(f));
            } else {
                s.place[f] = static_cast<std::int64_t>(inner(i, j));
            }
        }
        for (std::size_t j = 1; j + 1 < nr; ++j)
            for (std::size_t i = 1; i + 1 < nc; ++i)
                if (node_anchor[i + j * nc] >= 0) s.anchors.push_back(static_cast<std::uint32_t>(inner(i, j)));
        if (s.anchors.size() > kMostAnchors) return std::nullopt;
        const std::size_t nb = s.ring_free.size(), ne = s.anchors.size(), d = nb + ne;

        // The inner equations' eigenvalues: 0.75 mu^2 - 0.25 mu (+ shift),
        // mu the five-point Laplacian's, sums of the two axes' second
        // differences with zero ends.
        auto second = [](std::size_t m) {
            std::vector<double> mu(m);
            for (std::size_t k = 0; k < m; ++k) {
                const double h = std::sin(std::numbers::pi * static_cast<double>(k + 1) / (2.0 * static_cast<double>(m + 1)));
                mu[k] = -4.0 * h * h;
            }
            return mu;
        };
        const auto mux = second(mx), muy = second(my);
        s.lambda.resize(my * mx);
        for (std::size_t l = 0; l < my; ++l)
            for (std::size_t k = 0; k < mx; ++k) {
                const double mu = muy[l] + mux[k];
                s.lambda[l * mx + k] = 0.75 * mu * mu - 0.25 * mu + shift;
            }
        // Sines of the orthonormal transforms: of inner column a over the
        // column modes, of inner row b over the row modes.
        const auto sx = sine_table(mx), sy = sine_table(my);
        auto sines = [](const std::vector<double>& table, std::size_t a, std::size_t m) {
            std::vector<double> v(m);
            for (std::size_t k = 0; k < m; ++k) v[k] = table[((a + 1) * (k + 1)) % table.size()];
            return v;
        };
        s.anchor_sx.reserve(ne * mx);
        s.anchor_sy.reserve(ne * my);
        for (const std::uint32_t a : s.anchors) {
            const auto ax = sines(sx, a % mx, mx), ay = sines(sy, a / mx, my);
            s.anchor_sx.insert(s.anchor_sx.end(), ax.begin(), ax.end());
            s.anchor_sy.insert(s.anchor_sy.end(), ay.begin(), ay.end());
        }

        // The lines of inner nodes within two nodes of the ring: the two
        // inner columns at each side over every inner row, and the two inner
        // rows at each end between them.
        std::array<Line, 8> lines;
        const std::size_t vfix[4] = {0, 1, mx - 2, mx - 1};
        const std::size_t hfix[4] = {0, 1, my - 2, my - 1};
        for (std::size_t t = 0; t < 4; ++t) {
            lines[t] = Line{true, vfix[t], 0, my};
            lines[4 + t] = Line{false, hfix[t], 2, mx - 4};
        }
        s.lines = lines;
        for (std::size_t t = 0; t < 8; ++t) {
            s.slot_start[t + 1] = s.slot_start[t] + lines[t].length;
            s.line_sines[t] = lines[t].vertical ? sines(sx, lines[t].fixed, mx) : sines(sy, lines[t].fixed, my);
        }
        // The line and position of inner node (a, b), if on one.
        auto line_of = [&](std::size_t a, std::size_t b) -> std::optional<std::pair<std::size_t, std::uint32_t>> {
            for (std::size_t t = 0; t < 4; ++t)
                if (a == vfix[t]) return std::pair{t, static_cast<std::uint32_t>(b)};
            for (std::size_t t = 0; t < 4; ++t)
                if (b == hfix[t]) return std::pair{4 + t, static_cast<std::uint32_t>(a - 2)};
            return std::nullopt;
        };

        Eigen::MatrixXd& S = s.lu;
        S.setZero(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
        const auto inc = static_cast<std::int64_t>(nc), inr = static_cast<std::int64_t>(nr);

        // The ring rows: their terms on free ring nodes go to the system,
        // those on inner nodes to the lines they lie on.
        std::array<std::vector<Term>, 8> rows_on;
        s.row_start.assign(nb + 1, 0);
        bool off_line = false;
        for (std::size_t r = 0; r < nb; ++r) {
            const auto [i, j] = free_nodes[s.ring_free[r]];
            auto sink = [&](std::int64_t k, std::int64_t l, double w) {
                const auto ku = static_cast<std::size_t>(k), lu = static_cast<std::size_t>(l);
                if (on_ring(ku, lu)) {
                    const std::int32_t c = ring_of[ku + lu * nc];
                    if (c >= 0) S(static_cast<Eigen::Index>(r), c) += w;
                    return;
                }
                const auto at = line_of(ku - 1, lu - 1);
                if (!at) {
                    off_line = true;
                    return;
                }
                rows_on[at->first].push_back({static_cast<std::uint32_t>(r), at->second, w});
                s.row_terms.emplace_back(static_cast<std::uint32_t>(s.slot_start[at->first] + at->second), w);
            };
            for (const mincurv::StencilTerm& t : mincurv::kStencil)
                mincurv::add_term(static_cast<std::int64_t>(i) + t.dc, static_cast<std::int64_t>(j) + t.dr, t.w, inc,
                                  inr, sink);
            S(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(r)) += shift;
            s.row_start[r + 1] = s.row_terms.size();
        }
        if (off_line) return std::nullopt;

        // The line nodes' terms on free ring nodes (no other inner node
        // reaches the ring), grouped by ring node.
        std::array<ColumnGroups, 8> cols_on;
        for (std::size_t t = 0; t < 8; ++t) {
            const Line& line = lines[t];
            std::vector<Term> terms;
            for (std::size_t p = 0; p < line.length; ++p) {
                const std::size_t a = line.vertical ? line.fixed : line.begin + p;
                const std::size_t b = line.vertical ? p : line.fixed;
                auto sink = [&](std::int64_t k, std::int64_t l, double w) {
                    const auto ku = static_cast<std::size_t>(k), lu = static_cast<std::size_t>(l);
                    if (!on_ring(ku, lu)) return;
                    const std::int32_t c = ring_of[ku + lu * nc];
                    if (c < 0) return;
                    terms.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(p), w});
                    s.col_nodes.emplace_back(static_cast<std::uint32_t>(s.slot_start[t] + p), static_cast<std::uint32_t>(c));
                    s.col_w.push_back(w);
                };
                for (const mincurv::StencilTerm& st : mincurv::kStencil)
                    mincurv::add_term(static_cast<std::int64_t>(a + 1) + st.dc, static_cast<std::int64_t>(b + 1) + st.dr,
                                      st.w, inc, inr, sink);
            }
            std::stable_sort(terms.begin(), terms.end(), [](const Term& x, const Term& y) { return x.ring < y.ring; });
            ColumnGroups& g = cols_on[t];
            for (std::size_t q = 0; q < terms.size(); ++q) {
                if (q == 0 || terms[q].ring != terms[q - 1].ring) {
                    g.ring.push_back(terms[q].ring);
                    g.start.push_back(static_cast<std::uint32_t>(q));
                }
                g.pos.push_back(terms[q].pos);
                g.w.push_back(terms[q].w);
            }
            g.start.push_back(static_cast<std::uint32_t>(terms.size()));
        }

        // The ring block less the ring rows' reach through the inverse of the
        // inner equations: sum over pairs of lines of (ring rows on line 1) x
        // (inverse between lines 1 and 2) x (line 2 on ring nodes). The
        // inverse is symmetric: one block serves both orders of a pair.
        std::vector<double> block, scratch, partial;
        std::vector<double> c, tab;
        const auto cy = cosine_table(my), cx = cosine_table(mx);
        // Entries of a block whose two lines run the same way: with c the
        // sums over the fixed axis, entry (p, q) is T(|p - q|) - T(p + q + 2)
        // with T(t) = sum_f c_f cos(pi (f + 1) t / (m + 1)) / (m + 1).
        auto parallel_block = [&](std::size_t t1, std::size_t t2) {
            const Line &l1 = lines[t1], &l2 = lines[t2];
            const bool v = l1.vertical;
            const std::size_t m = v ? my : mx;  // the axis the lines run along
            const std::size_t o = v ? mx : my;  // the fixed axis
            std::vector<double> w(o);
            for (std::size_t g = 0; g < o; ++g) w[g] = s.line_sines[t1][g] * s.line_sines[t2][g];
            c.assign(m, 0.0);
            team.for_each_chunk(m, 64, [&](std::size_t b, std::size_t e) {
                for (std::size_t f = b; f < e; ++f) {
                    double sum = 0.0;
                    for (std::size_t g = 0; g < o; ++g) sum += w[g] / (v ? s.lambda[f * mx + g] : s.lambda[g * mx + f]);
                    c[f] = sum;
                }
            });
            const std::vector<double>& cos_t = v ? cy : cx;
            const std::size_t period = cos_t.size();
            tab.assign(2 * m + 3, 0.0);
            team.for_each_chunk(tab.size(), 64, [&](std::size_t b, std::size_t e) {
                for (std::size_t t = b; t < e; ++t) {
                    double sum = 0.0;
                    for (std::size_t f = 0; f < m; ++f) sum += c[f] * cos_t[((f + 1) * t) % period];
                    tab[t] = sum / static_cast<double>(m + 1);
                }
            });
            block.resize(l1.length * l2.length);
            team.for_each_chunk(l1.length, 64, [&](std::size_t b, std::size_t e) {
                for (std::size_t p = b; p < e; ++p) {
                    const std::size_t x = l1.begin + p;
                    for (std::size_t q = 0; q < l2.length; ++q) {
                        const std::size_t y = l2.begin + q;
                        block[p * l2.length + q] = tab[x > y ? x - y : y - x] - tab[x + y + 2];
                    }
                }
            });
        };
        // A column line (inner column a) against a row line (inner row b):
        // the two-dimensional transform of sin(a, k) sin(b, l) / lambda(l, k).
        auto crossing_block = [&](std::size_t tc, std::size_t tr) {
            const Line &col = lines[tc], &row = lines[tr];
            const std::vector<double>& across = s.line_sines[tc];
            scratch.resize(my * mx);
            team.for_each_chunk(my, kTransformChunk, [&](std::size_t b, std::size_t e) {
                for (std::size_t l = b; l < e; ++l) {
                    const double wy = s.line_sines[tr][l];
                    for (std::size_t k = 0; k < mx; ++k) scratch[l * mx + k] = across[k] * wy / s.lambda[l * mx + k];
                }
            });
            if (!s.transform(team, scratch.data())) throw std::bad_alloc();
            block.resize(col.length * row.length);
            for (std::size_t p = 0; p < col.length; ++p)
                for (std::size_t q = 0; q < row.length; ++q) block[p * row.length + q] = scratch[p * mx + row.begin + q];
        };
        // S(r, ring) -= sum over (r, p, w) of rows_on[t1] and (ring, q, w')
        // of cols_on[t2] of w w' G(p, q), with G the block (transposed when
        // the pair was formed the other way round).
        auto accumulate = [&](std::size_t t1, std::size_t t2, bool transposed, std::size_t len2) {
            const std::vector<Term>& rows = rows_on[t1];
            const ColumnGroups& g = cols_on[t2];
            const std::size_t len1 = lines[t1].length;
            auto at = [&](std::size_t p, std::size_t q) {
                return transposed ? block[q * len2 + p] : block[p * len2 + q];
            };
            const std::size_t groups = g.ring.size();
            partial.assign(groups * len1, 0.0);
            team.for_each_chunk(groups, 8, [&](std::size_t b, std::size_t e) {
                for (std::size_t gi = b; gi < e; ++gi) {
                    double* h = partial.data() + gi * len1;
                    for (std::uint32_t u = g.start[gi]; u < g.start[gi + 1]; ++u)
                        for (std::size_t p = 0; p < len1; ++p) h[p] += g.w[u] * at(p, g.pos[u]);
                    for (const Term& term : rows)
                        S(static_cast<Eigen::Index>(term.ring), static_cast<Eigen::Index>(g.ring[gi])) -=
                            term.w * h[term.pos];
                }
            });
        };
        for (std::size_t t1 = 0; t1 < 8; ++t1)
            for (std::size_t t2 = t1; t2 < 8; ++t2) {
                if (lines[t1].vertical == lines[t2].vertical)
                    parallel_block(t1, t2);
                else
                    crossing_block(t1, t2);
                accumulate(t1, t2, false, lines[t2].length);
                if (t2 != t1) accumulate(t2, t1, true, lines[t2].length);
            }
        block = {};
        scratch = {};
        partial = {};

        // The inner anchors: their multipliers' columns and their rows, the
        // inverse between each anchor and the lines by one sine transform
        // per line.
        std::vector<double> inv(my * mx);
        for (std::size_t k = 0; k < inv.size(); ++k) inv[k] = 1.0 / s.lambda[k];
        const bool anchors_done = guarded_chunks(team, ne, 1, [&](std::size_t b, std::size_t e) {
            SineTransform& tx = transform_of(mx);
            SineTransform& ty = transform_of(my);
            std::vector<double> h(std::max(mx, my)), prod(std::max(mx, my)), group_prod(mx * kAnchorGroup, 0.0);
            for (std::size_t ai = b; ai < e; ++ai) {
                const double* ax = s.anchor_sx.data() + ai * mx;
                const double* ay = s.anchor_sy.data() + ai * my;
                const auto col = static_cast<Eigen::Index>(nb + ai);
                for (std::size_t t = 0; t < 8; ++t) {
                    const Line& line = lines[t];
                    const std::vector<double>& ls = s.line_sines[t];
                    if (line.vertical) {
                        for (std::size_t k = 0; k < mx; ++k) prod[k] = ls[k] * ax[k];
                        // Four rows' sums side by side, each in the order of
                        // k, so that none waits on the others' additions.
                        std::size_t l = 0;
                        for (; l + 4 <= my; l += 4) {
                            const double* row = inv.data() + l * mx;
                            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                            for (std::size_t k = 0; k < mx; ++k) {
                                const double pk = prod[k];
                                s0 += pk * row[k];
                                s1 += pk * row[mx + k];
                                s2 += pk * row[2 * mx + k];
                                s3 += pk * row[3 * mx + k];
                            }
                            h[l] = ay[l] * s0;
                            h[l + 1] = ay[l + 1] * s1;
                            h[l + 2] = ay[l + 2] * s2;
                            h[l + 3] = ay[l + 3] * s3;
                        }
                        for (; l < my; ++l) {
                            const double* row = inv.data() + l * mx;
                            double sum = 0.0;
                            for (std::size_t k = 0; k < mx; ++k) sum += prod[k] * row[k];
                            h[l] = ay[l] * sum;
                        }
                        ty(h.data(), 1);
                    } else {
                        std::fill(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(mx), 0.0);
                        for (std::size_t l = 0; l < my; ++l) {
                            const double wy = ls[l] * ay[l];
                            const double* row = inv.data() + l * mx;
                            for (std::size_t k = 0; k < mx; ++k) h[k] += wy * row[k];
                        }
                        for (std::size_t k = 0; k < mx; ++k) h[k] *= ax[k];
                        tx(h.data(), 1);
                    }
                    const double* g = h.data() + line.begin;
                    for (const Term& term : rows_on[t]) S(term.ring, col) += term.w * g[term.pos];
                    const ColumnGroups& cg = cols_on[t];
                    for (std::size_t gi = 0; gi < cg.ring.size(); ++gi) {
                        double sum = 0.0;
                        for (std::uint32_t u = cg.start[gi]; u < cg.start[gi + 1]; ++u) sum += g[cg.pos[u]] * cg.w[u];
                        S(col, cg.ring[gi]) -= sum;
                    }
                }
                // The anchors' block, from this anchor on (the block is
                // symmetric, bit for bit: each entry's products and sums are
                // the same whichever anchor comes first), kAnchorGroup
                // anchors at a time: each takes its sums in the order of k
                // and then of l, side by side with the group's others, so
                // that a row of the inverse is read once for the group and
                // no sum waits on another's additions.
                for (std::size_t a0 = ai; a0 < ne; a0 += kAnchorGroup) {
                    const std::size_t n = std::min(kAnchorGroup, ne - a0);
                    std::array<double, kAnchorGroup> sum{}, inner{};
                    for (std::size_t q = 0; q < n; ++q) {
                        const double* bx = s.anchor_sx.data() + (a0 + q) * mx;
                        for (std::size_t k = 0; k < mx; ++k) group_prod[k * kAnchorGroup + q] = ax[k] * bx[k];
                    }
                    for (std::size_t l = 0; l < my; ++l) {
                        const double* row = inv.data() + l * mx;
                        inner.fill(0.0);
                        for (std::size_t k = 0; k < mx; ++k) {
                            const double rk = row[k];
                            const double* pk = group_prod.data() + k * kAnchorGroup;
#pragma GCC unroll 8
                            for (std::size_t q = 0; q < kAnchorGroup; ++q) inner[q] += pk[q] * rk;
                        }
                        for (std::size_t q = 0; q < n; ++q) {
                            const double* by = s.anchor_sy.data() + (a0 + q) * my;
                            sum[q] += ay[l] * by[l] * inner[q];
                        }
                    }
                    for (std::size_t q = 0; q < n; ++q) S(col, static_cast<Eigen::Index>(nb + a0 + q)) = sum[q];
                }
            }
        });
        if (!anchors_done) return std::nullopt;
        for (std::size_t ai = 0; ai < ne; ++ai)
            for (std::size_t aj = 0; aj < ai; ++aj)
                S(static_cast<Eigen::Index>(nb + ai), static_cast<Eigen::Index>(nb + aj)) =
                    S(static_cast<Eigen::Index>(nb + aj), static_cast<Eigen::Index>(nb + ai));

        // Factored in place, with partial pivoting.
        if (!factor_in_place(team, S, s.pivot)) return std::nullopt;
        double largest = 0.0, least = HUGE_VAL;
        for (Eigen::Index k = 0; k < S.rows(); ++k) {
            const double u = std::fabs(S(k, k));
            largest = std::max(largest, u);
            least = std::min(least, u);
        }
        if (d > 0 && !(least > 0x1p-52 * largest)) return std::nullopt;
        return MinCurvatureFrame(std::move(impl));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void MinCurvatureFrame::solve(parallel::Team& team, std::span<const double> rhs, std::span<double> x) const {
    const Impl& s = *impl_;
    const std::size_t nb = s.ring_free.size(), ne = s.anchors.size(), mx = s.mx, my = s.my;
    try {
        // The inner right-hand sides in sine modes, divided by the
        // eigenvalues: the modes of y, the inner solution with the ring at 0.
        std::vector<double> v(mx * my, 0.0);
        for (std::size_t f = 0; f < rhs.size(); ++f)
            if (s.place[f] >= 0) v[static_cast<std::size_t>(s.place[f])] = rhs[f];
        if (!s.transform(team, v.data())) throw std::bad_alloc();
        team.for_each_chunk(my, kTransformChunk, [&](std::size_t b, std::size_t e) {
            for (std::size_t k = b * mx; k < e * mx; ++k) v[k] /= s.lambda[k];
        });

        // y on the lines and at the anchors only, each line by one
        // transform along it.
        std::vector<double> slots(s.slot_start[8]);
        std::array<std::vector<double>, 8> along;
        for (std::size_t t = 0; t < 8; ++t) along[t].assign(s.lines[t].vertical ? my : mx, 0.0);
        team.for_each_chunk(my, kTransformChunk, [&](std::size_t b, std::size_t e) {
            for (std::size_t l = b; l < e; ++l) {
                const double* row = v.data() + l * mx;
                for (std::size_t t = 0; t < 4; ++t) {
                    const double* w = s.line_sines[t].data();
                    double sum = 0.0;
                    for (std::size_t k = 0; k < mx; ++k) sum += w[k] * row[k];
                    along[t][l] = sum;
                }
            }
        });
        team.for_each_chunk(mx, 64, [&](std::size_t b, std::size_t e) {
            for (std::size_t l = 0; l < my; ++l) {
                const double* row = v.data() + l * mx;
                for (std::size_t t = 4; t < 8; ++t) {
                    const double w = s.line_sines[t][l];
                    double* out = along[t].data();
                    for (std::size_t k = b; k < e; ++k) out[k] += w * row[k];
                }
            }
        });
        for (std::size_t t = 0; t < 8; ++t) {
            transform_of(along[t].size())(along[t].data(), 1);
            const Line& line = s.lines[t];
            std::copy_n(along[t].begin() + static_cast<std::ptrdiff_t>(line.begin), line.length,
                        slots.begin() + static_cast<std::ptrdiff_t>(s.slot_start[t]));
        }
        std::vector<double> at_anchor(ne);
        team.for_each_chunk(ne, 1, [&](std::size_t b, std::size_t e) {
            for (std::size_t a = b; a < e; ++a) {
                const double* ax = s.anchor_sx.data() + a * mx;
                const double* ay = s.anchor_sy.data() + a * my;
                double sum = 0.0;
                for (std::size_t l = 0; l < my; ++l) {
                    const double* row = v.data() + l * mx;
                    double inner = 0.0;
                    for (std::size_t k = 0; k < mx; ++k) inner += ax[k] * row[k];
                    sum += ay[l] * inner;
                }
                at_anchor[a] = sum;
            }
        });

        // The dense system: the free ring nodes and the anchors' multipliers.
        Eigen::VectorXd u(static_cast<Eigen::Index>(nb + ne));
        for (std::size_t r = 0; r < nb; ++r) {
            double sum = rhs[s.ring_free[r]];
            for (std::uint64_t t = s.row_start[r]; t < s.row_start[r + 1]; ++t)
                sum -= s.row_terms[t].second * slots[s.row_terms[t].first];
            u[static_cast<Eigen::Index>(r)] = sum;
        }
        for (std::size_t a = 0; a < ne; ++a) u[static_cast<Eigen::Index>(nb + a)] = -at_anchor[a];
        Eigen::VectorXd& z = u;
        for (std::size_t k = 0; k < s.pivot.size(); ++k)
            if (s.pivot[k] != static_cast<Eigen::Index>(k)) std::swap(z[static_cast<Eigen::Index>(k)], z[s.pivot[k]]);
        s.lu.triangularView<Eigen::UnitLower>().solveInPlace(z);
        s.lu.triangularView<Eigen::Upper>().solveInPlace(z);

        // The ring's and the multipliers' pull on the inner nodes, which
        // lies on the lines and at the anchors, added to the modes.
        std::fill(slots.begin(), slots.end(), 0.0);
        for (std::size_t t = 0; t < s.col_nodes.size(); ++t)
            slots[s.col_nodes[t].first] -= s.col_w[t] * z[static_cast<Eigen::Index>(s.col_nodes[t].second)];
        for (std::size_t t = 0; t < 8; ++t) {
            const Line& line = s.lines[t];
            std::fill(along[t].begin(), along[t].end(), 0.0);
            std::copy_n(slots.begin() + static_cast<std::ptrdiff_t>(s.slot_start[t]), line.length,
                        along[t].begin() + static_cast<std::ptrdiff_t>(line.begin));
            transform_of(along[t].size())(along[t].data(), 1);
        }
        team.for_each_chunk(my, kTransformChunk, [&](std::size_t b, std::size_t e) {
            for (std::size_t l = b; l < e; ++l) {
                double* row = v.data() + l * mx;
                const double* lam = s.lambda.data() + l * mx;
                for (std::size_t k = 0; k < mx; ++k) {
                    double pull = 0.0;
                    for (std::size_t t = 0; t < 4; ++t) pull += s.line_sines[t][k] * along[t][l];
                    for (std::size_t t = 4; t < 8; ++t) pull += s.line_sines[t][l] * along[t][k];
                    for (std::size_t a = 0; a < ne; ++a)
                        pull += z[static_cast<Eigen::Index>(nb + a)] * s.anchor_sx[a * mx + k] * s.anchor_sy[a * my + l];
                    row[k] += pull / lam[k];
                }
            }
        });
        if (!s.transform(team, v.data())) throw std::bad_alloc();
        for (std::size_t f = 0; f < x.size(); ++f) {
            const std::int64_t p = s.place[f];
            x[f] = p >= 0 ? v[static_cast<std::size_t>(p)] : z[static_cast<Eigen::Index>(-1 - p)];
        }
    } catch (const std::bad_alloc&) {
        std::fill(x.begin(), x.end(), std::numeric_limits<double>::quiet_NaN());
    }
}

}  // namespace vz::gridding
