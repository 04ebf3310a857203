#include "gridding/mincurv/unread.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>

#include "gridding/mincurv/green.hpp"

namespace vz::gridding::mincurv {

namespace {

/// The nodes a reading to second order takes: a cell's corners and their
/// neighbours along each axis, in nodes from its lower corner.
constexpr std::array<std::array<int, 2>, 12> kAt = {
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {-1, 0}, {2, 0}, {-1, 1}, {2, 1}, {0, -1}, {1, -1}, {0, 2}, {1, 2}}};

/// Each corner's neighbours in kAt: along u before and after, along v
/// before and after.
constexpr std::array<std::array<int, 4>, 4> kAround = {{{4, 1, 8, 2}, {0, 5, 9, 3}, {6, 3, 0, 10}, {2, 7, 1, 11}}};

constexpr bool around_holds() {
    for (int c = 0; c < 4; ++c) {
        const auto [i, j] = kAt[c];
        const std::array<std::array<int, 2>, 4> next = {{{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}}};
        for (int e = 0; e < 4; ++e)
            if (kAt[kAround[c][e]] != next[e]) return false;
    }
    return true;
}
static_assert(around_holds() && kAt.size() == UnreadVariance::kNodes);

}  // namespace

UnreadVariance::UnreadVariance(double hx, double hy, double length)
    : hx_(hx), hy_(hy), length_(length), log_2l_(length > 0 ? std::log(2.0 * length) : 0.0) {
    for (int a = 0; a < kNodes; ++a)
        for (int b = 0; b < kNodes; ++b)
            between_[a][b] = g(std::hypot((kAt[a][0] - kAt[b][0]) * hx_, (kAt[a][1] - kAt[b][1]) * hy_));
    // The largest over places a 32nd of a cell apart, both readings (on a
    // cell far longer one way than the other it lies off the centre).
    for (int a = 0; a <= 32; ++a)
        for (int b = 0; b <= 32; ++b)
            for (const bool second : {false, true}) most_ = std::max(most_, at(a / 32.0, b / 32.0, second));
}

double UnreadVariance::g(double r) const {
    if (length_ > 0)
        return -(length_ * length_ / (2.0 * std::numbers::pi)) *
               plate_green(r, r > 0 ? std::log(r) : 0.0, length_, log_2l_);
    return r > 0 ? r * r * std::log(r) / (8.0 * std::numbers::pi) : 0.0;
}

double UnreadVariance::at(double t, double s, bool second_order) const {
    // The weights of the surface at the place (1) less the reading (the
    // nodes'), in the order of kAt.
    std::array<double, kAt.size()> w{};
    const double corner[4] = {(1 - t) * (1 - s), t * (1 - s), (1 - t) * s, t * s};
    for (int c = 0; c < 4; ++c) w[c] = -corner[c];
    if (second_order) {
        // + half t (1 - t) times each corner's second difference along u,
        // and s (1 - s) along v, each weighed as the corner is.
        const double cu = 0.5 * t * (1 - t), cv = 0.5 * s * (1 - s);
        for (int c = 0; c < 4; ++c) {
            const auto& [left, right, below, above] = kAround[c];
            w[left] += cu * corner[c], w[c] -= 2 * cu * corner[c], w[right] += cu * corner[c];
            w[below] += cv * corner[c], w[c] -= 2 * cv * corner[c], w[above] += cv * corner[c];
        }
    }
    const int n = second_order ? kNodes : 4;
    double sum = g(0.0);
    for (int a = 0; a < n; ++a) {
        sum += 2.0 * w[a] * g(std::hypot(kAt[a][0] * hx_ - t * hx_, kAt[a][1] * hy_ - s * hy_));
        for (int b = 0; b < n; ++b) sum += w[a] * w[b] * between_[a][b];
    }
    return std::max(sum, 0.0);
}

namespace {

double place(double u) { return u - std::floor(u); }

}  // namespace

WithinReading::WithinReading(Hierarchy& h, double hx, double hy, double length)
    : h_(h), n_(h.terms().size()), unread_(hx, hy, length), area_(hx * hy) {
    restricted_.reserve(n_);
    for (const Term& t : h.terms()) {
        restricted_.push_back(t.ratio == 0.0 && (place(t.u) != 0 || place(t.v) != 0));
        k_ += restricted_.back();
    }
    tests_ = k_ > 0 && n_ > 3;
    if (tests_)
        bound_ = boost::math::quantile(boost::math::fisher_f_distribution<double>(double(k_), double(n_ - 3)), 0.95);
}

double WithinReading::f_of(double delta, double rest) const {
    return rest > 0 ? (delta / double(k_)) / (rest / double(n_ - 3)) : (delta > 0 ? HUGE_VAL : 0.0);
}

double WithinReading::objective(const AtPass& at, std::span<const double> want) const {
    const std::span<const Term> terms = h_.terms();
    double misfits = 0;
    for (std::size_t t = 0; t < n_; ++t) {
        const Term& term = terms[t];
        const double w = !want.empty() && std::isfinite(want[t]) ? want[t]
                         : term.ratio != 0.0                     ? term.weight / term.ratio
                                                                 : 0.0;
        misfits += w * at.miss[t] * at.miss[t];
    }
    return at.energy + misfits;
}

const std::vector<double>& WithinReading::own() {
    if (own_.empty()) {
        own_.assign(n_, 0.0);
        const std::span<const Term> terms = h_.terms();
        for (std::size_t t = 0; t < n_; ++t)
            if (restricted_[t]) own_[t] = unread_.at(place(terms[t].u), place(terms[t].v), h_.second_order(t));
    }
    return own_;
}

bool WithinReading::kept_by_pulls(std::span<const double> pull, double exact) {
    const auto pulls = [&](auto variance_of) {
        double sum = 0;
        for (std::size_t t = 0; t < n_; ++t)
            if (restricted_[t]) sum += pull[t] * pull[t] * variance_of(t) / area_;
        return sum;
    };
    const auto kept = [&](double delta) { return delta < exact && f_of(delta, exact - delta) <= bound_; };
    return kept(pulls([&](std::size_t) { return unread_.most(); })) ||
           kept(pulls([&](std::size_t t) { return own()[t]; }));
}

bool WithinReading::asks() {
    if (!tests_ || ++passes_ < next_) return false;
    next_ *= 2;
    return true;
}

bool WithinReading::stops(const AtPass& at) { return !kept_by_pulls(at.pull, objective(at)); }

std::optional<double> WithinReading::judge(parallel::Team& team, const SolveGoal& goal, SolveRun& run) {
    if (!tests_) return std::nullopt;
    Hierarchy& h = h_;
    // The surface within the reading is solved without passes judged; the
    // exact one, where the passes start again, within what is left of the
    // goal's bound.
    SolveGoal within = goal, again = goal;
    within.from_held = again.from_held = true;
    within.asks = nullptr;
    for (;;) {
        const std::vector<double> miss = h.misses(team);
        const AtPass exact_at{h.plate_energy(team), miss, h.forces()};
        // Passes stopped where asked have had their pulls' bound.
        if (!run.stopped && kept_by_pulls(h.forces(), objective(exact_at))) return std::nullopt;
        // The surface met within the reading, from the one held (and each
        // such term's weight, to meet it exactly again where the passes
        // start again); the objective it minimises, on either surface.
        std::vector<double> want(n_, HUGE_VAL), weight(run.stopped ? n_ : 0, HUGE_VAL);
        for (std::size_t t = 0; t < n_; ++t)
            if (own()[t] > 0) {
                want[t] = area_ / own()[t];
                if (run.stopped) weight[t] = h.terms()[t].weight;
            }
        const double with_exact = objective(exact_at, want);
        const std::span<const double> x = h.solution();
        const std::vector<double> held(x.begin(), x.end());
        if (h.soften(team, want)) {
            const SolveRun softened = h.solve(team, within);
            const std::vector<double> within_miss = h.misses(team);
            const double met = objective(AtPass{h.plate_energy(team), within_miss, {}}, want);
            double largest = 0;
            for (std::size_t t = 0; t < n_; ++t)
                if (std::isfinite(want[t])) largest = std::max(largest, std::abs(within_miss[t]));
            if (f_of(with_exact - met, met) > bound_) {
                run = softened;
                return largest;
            }
        }
        h.put_solution(held);
        if (!run.stopped) return std::nullopt;
        // Kept where the passes stopped: they start again from that
        // surface, and the one they reach is judged in its turn.
        if (!h.meet_exactly(team, weight)) return std::nullopt;
        again.spent += run.iterations;
        run = h.solve(team, again);
    }
}

}  // namespace vz::gridding::mincurv
