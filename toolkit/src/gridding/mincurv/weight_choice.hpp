#pragma once
/// The weight of the picks' misfits against the plate, chosen from the
/// picks themselves by restricted maximum likelihood (docs/min_curvature.md).
///
/// The choice is made on the continuous problem the lattice discretises: a
/// thin plate under tension 1 / l^2 in the plane, with the picks' plane as
/// its drift, whose fundamental solution between two points r apart is
///
///   G(r) = -(l^2 / 2 pi) (ln r + K0(r / l)),
///
/// so that the surface through the picks, smoothed by weight mu, is
/// sum_k a_k G(|x - x_k|) + plane with (G + (mu W)^-1) a = values. Taken
/// as a Gaussian process with that generalized covariance, the plane as its
/// drift and noise of variance 1 / mu (per unit of weight), the values'
/// part the plane cannot take has a likelihood, by which the tension's
/// length and the weight are chosen (`choose_weight`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gridding/mincurv/plane.hpp"

namespace vz::parallel {
class Team;
}

namespace vz::gridding::mincurv {

/// The 95 % quantile of a chi-square of one degree of freedom: a value
/// whose score (minus twice the log-likelihood) lies within it of the best
/// is not rejected by the points.
inline constexpr double kChiSquare95 = 3.841458820694124;

/// The largest variance of Gaussian noise that residuals of `dof` degrees
/// of freedom do not reject, over their own estimate (their sum of squares
/// over `dof`): the upper end r of the variance's 95 % likelihood interval,
/// where dof (ln r + 1 / r - 1) = kChiSquare95 (some 17.5 for 2 degrees of
/// freedom, 2.8 for 10, 1.3 for 100). Infinite without degrees of freedom.
double largest_noise_ratio(double dof);

/// One point of the choice: a group of picks at (x, y) (world units), its
/// departure from the plane, its count and the variance of its picks about
/// what it holds (0 for one pick): noise its own picks show, known before
/// any choice, which the choice takes as such beside the common noise.
struct ChoicePoint {
    double x = 0, y = 0, value = 0, weight = 1, scatter = 0;
    /// The value as picked, where `value` is its departure from a plane
    /// (the departure plus the plane there): the choice reads the points of
    /// least and greatest level whichever it samples, and one beyond all
    /// the others' levels by more than their spread is far off the rest.
    double level = 0;
};

struct WeightChoice {
    /// The tension's length l (world units) the picks choose.
    double length = 0;
    /// Whether the picks are met exactly; otherwise `mu`, the weight of a
    /// pick's squared misfit against the plate's energy per unit area, in
    /// the units of `Coefficients` (world lengths).
    bool exact = true;
    double mu = 0;
    /// The plate's energy per degree of freedom of the surface through the
    /// points (smoothed by mu): the scale of the values the plate expects,
    /// against which a point's own variance weighs (value^2 / energy); where
    /// points scatter, the scale the choice weighed their scatter against.
    double scale = 0;
    /// How many points the choice was made on.
    std::size_t points = 0;
    /// Whether it made a model of them: too few (four or fewer, or none
    /// apart) are every one met, with no weight or drift of their own and
    /// nothing to tell how well their plane stands, at the shortest length
    /// a model searches (the one it takes where it rejects none).
    bool modelled = false;
    /// The drift of the points' surface at that weight, a + b (x - cx) +
    /// c (y - cy), and the variance of its slope b, c (the mean of the two,
    /// world units): the plane the picks determine together with the plate,
    /// and how well.
    double a = 0, b = 0, c = 0, cx = 0, cy = 0, slope_variance = 0;
    /// The slope's covariance (b b, b c, c c), of which `slope_variance` is
    /// the mean of the diagonal.
    std::array<double, 3> slope_covariance{};
};

/// Most points the choice is made on: beyond, a subset taken at every scale
/// (the weight and the length are properties of the picks' values at their
/// scales, not of their number).
inline constexpr std::size_t kChoicePoints = 256;

/// Whether `points` that spread as `spread` leave the choice a free value
/// beyond the smoothed model's parameters (the points less the drift's
/// level and the slopes they tell), by which it judges their noise and
/// their blunders: on fewer, every point is met.
bool judges(std::size_t points, Spread::Kind spread);

/// The ranks, ascending, of `most` (a power of two, at least 2) of `n`
/// places along a curve (all of them where n <= most; n < 2^32), taken at
/// every scale: with most = 2^B and 2^L <= n < 2^(L+1), place r is
/// the sum of 2^p_b over the bits b set in r, the B levels p_b spread
/// evenly from 0 to L - 1, the sum of all but the lowest stretched by
/// n / 2^L to reach the curve's end. So the places come as neighbours,
/// those pairs in pairs some places apart, and so on up to the curve's
/// halves: as many at each scale, on a scale as even as the levels allow.
std::vector<std::size_t> at_every_scale(std::size_t n, std::size_t most);

/// The tension's length and the weight the points choose together: the
/// points met exactly unless their likelihood rejects it (or favours it
/// only at the shortest length searched) where more values are free than the
/// smoothed model has parameters, and the length searched from half
/// `gap` (the mean distance from the points the picks surround to the
/// nearest pick) up to 16 times the points' extent, the shortest the
/// chosen model's likelihood does not reject (docs/min_curvature.md).
/// The lengths are tried on the team's threads; the choice does not depend
/// on how many there are. Points on one line leave the drift no slope
/// across it, across as the lattice's cells (`cell`, hx x hy) measure it,
/// as the picks' own plane takes it (`fit_plane`); whether they lie on one
/// is `spread`, where another test of the one-line rule told it for every
/// point (the choice may see a subset), else `spread_of` the points.
WeightChoice choose_weight(std::span<const ChoicePoint> points, double gap, parallel::Team& team,
                           std::array<double, 2> cell = {1.0, 1.0},
                           std::optional<Spread::Kind> spread = std::nullopt);

/// A point the choice's first round found a blunder: its index among all
/// and its noise of its own, the excess of its deletion residual's square
/// over what the model allows (a variance weighed as the point's scatter).
struct Blunder {
    std::uint32_t point = 0;
    double excess = 0;
};

/// `choose_weight` in its two rounds, for a caller that learns the points'
/// scatter between them: `first` chooses with no point's scatter, `again`
/// with `scatter` (one for each point that made the chooser, in its order)
/// weighed against the scale `first` found.
class WeightChooser {
public:
    /// `rounding`: what each point's position carries from the world
    /// coordinates it was made from (world units), within which the points
    /// are seen alike however the lattice's axes are laid.
    WeightChooser(std::span<const ChoicePoint> points, double gap, parallel::Team& team,
                  std::array<double, 2> cell = {1.0, 1.0}, std::optional<Spread::Kind> spread = std::nullopt,
                  double rounding = 0.0);
    ~WeightChooser();
    WeightChooser(const WeightChooser&) = delete;
    WeightChooser& operator=(const WeightChooser&) = delete;
    /// The first round; where it smooths the points, or one is far off the
    /// rest, made again without the blunders among them (a value off what
    /// the model and the other points predict beyond what they allow at 95 %
    /// for all of them together, and by more than the others' whole spread;
    /// where the points are smoothed and none is, the farthest, where its
    /// own noise makes the points likelier than one noise of all (that
    /// likelihood shared among the points that could each have been it) and
    /// leaves none of the others beyond the bound; where they are met exactly,
    /// only the one far off the rest, where its own noise makes them
    /// likelier by more than that bound squared).
    WeightChoice first();
    /// The blunders `first` found, by point.
    std::span<const Blunder> blunders() const;
    /// `first` where no point scatters or the first round found no scale.
    WeightChoice again(std::span<const double> scatter, const WeightChoice& first);

private:
    /// `off`: the points far off the rest of points met exactly, the only
    /// ones tested there (none where the points are smoothed).
    void drop_blunders(WeightChoice& choice, std::span<const std::ptrdiff_t> off);
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace vz::gridding::mincurv
