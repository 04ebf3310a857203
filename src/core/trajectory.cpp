#include "core/trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vz {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
/// Below this dogleg (radians) the arc is treated as straight.
constexpr double kSmallAngle = 1e-4;

Error no_station() { return Error::out_of_range("trajectory needs at least one station"); }
Error not_increasing() { return Error::out_of_range("station measured depth must strictly increase"); }

/// True when `md` may follow `previous`. Written as "not greater" so that a
/// NaN depth is refused too instead of poisoning every later station.
bool follows(double previous, double md) { return md > previous; }

/// The tangent at fraction f of the arc between unit tangents t1 and t2 with
/// dogleg theta.
Tangent blend(const Tangent& t1, const Tangent& t2, double f, double theta) {
    if (theta < kSmallAngle) {
        const double n = t1.north + f * (t2.north - t1.north);
        const double e = t1.east + f * (t2.east - t1.east);
        const double d = t1.down + f * (t2.down - t1.down);
        const double len = std::max(std::sqrt(n * n + e * e + d * d), 1e-300);
        return {n / len, e / len, d / len};
    }
    const double s = std::sin(theta);
    const double a = std::sin((1.0 - f) * theta) / s;
    const double b = std::sin(f * theta) / s;
    return {t1.north * a + t2.north * b, t1.east * a + t2.east * b, t1.down * a + t2.down * b};
}

}  // namespace

Tangent Tangent::from_angles(double inc_deg, double azi_deg) {
    const double inc = inc_deg * kDegToRad;
    const double azi = azi_deg * kDegToRad;
    return {std::sin(inc) * std::cos(azi), std::sin(inc) * std::sin(azi), std::cos(inc)};
}

namespace {

/// The dogleg of an interval between unit tangents t1 and t2.
double dogleg(const Tangent& t1, const Tangent& t2) {
    return std::acos(std::clamp(t1.down * t2.down + (t1.east * t2.east + t1.north * t2.north), -1.0, 1.0));
}

/// `min_curvature_point` with the interval's dogleg given: a query along one
/// interval works it out once for all its points.
Xyz arc_point(const Xyz& p, const Tangent& t1, const Tangent& t2, double theta, double f, double length) {
    const Tangent tf = blend(t1, t2, f, theta);
    const double phi = f * theta;
    const double rf = phi < kSmallAngle ? 1.0 + phi * phi / 12.0 : (2.0 / phi) * std::tan(phi / 2.0);
    const double r = f * length * 0.5 * rf;
    return {p[0] + r * (t1.east + tf.east), p[1] + r * (t1.north + tf.north), p[2] + r * (t1.down + tf.down)};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Xyz min_curvature_point(const Xyz& p, const Tangent& t1, const Tangent& t2, double f, double length) {
    return arc_point(p, t1, t2, dogleg(t1, t2), f, length);
}

Result<Trajectory> Trajectory::from_source(const TrajectorySource& source, double head_x, double head_y, double kb) {
    std::vector<Station> stations;
    if (const auto* survey = std::get_if<TrajectorySource::Survey>(&source.value)) {
        const auto& rows = survey->stations;
        if (rows.empty()) return fail(no_station());
        stations.reserve(rows.size());
        const Tangent t0 = Tangent::from_angles(rows[0].inc_deg, rows[0].azi_deg);
        stations.push_back({rows[0].md, head_x, head_y, rows[0].md - kb, t0});
        for (std::size_t k = 1; k < rows.size(); ++k) {
            if (!follows(rows[k - 1].md, rows[k].md)) return fail(not_increasing());
            const Station& prev = stations.back();
            const Tangent tk = Tangent::from_angles(rows[k].inc_deg, rows[k].azi_deg);
            const Xyz p = min_curvature_point(prev.position(), *prev.tangent, tk, 1.0, rows[k].md - rows[k - 1].md);
            stations.push_back({rows[k].md, p[0], p[1], p[2], tk});
        }
    } else {
        const auto& rows = std::get<TrajectorySource::Positioned>(source.value).stations;
        if (rows.empty()) return fail(no_station());
        stations.reserve(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (k > 0 && !follows(rows[k - 1].md, rows[k].md)) return fail(not_increasing());
            const auto& r = rows[k];
            stations.push_back({r.md, r.x, r.y, r.z, Tangent::from_angles(r.inc_deg, r.azi_deg)});
        }
    }
    return Trajectory(std::move(stations));
}

Result<Trajectory> Trajectory::from_station_records(std::vector<Station> stations) {
    if (stations.empty()) return fail(no_station());
    for (std::size_t k = 1; k < stations.size(); ++k)
        if (!follows(stations[k - 1].md, stations[k].md)) return fail(not_increasing());
    return Trajectory(std::move(stations));
}

std::vector<double> Trajectory::mds() const {
    std::vector<double> out;
    out.reserve(stations_.size());
    for (const auto& s : stations_) out.push_back(s.md);
    return out;
}

std::optional<Xyz> Trajectory::position_at_md(double md) const {
    const std::size_t n = stations_.size();
    if (n == 0 || std::isnan(md) || md < stations_.front().md || md > stations_.back().md) return std::nullopt;
    if (n == 1) {
        if (md == stations_.front().md) return stations_.front().position();
        return std::nullopt;
    }
    const auto it = std::lower_bound(stations_.begin(), stations_.end(), md,
                                     [](const Station& s, double x) { return s.md < x; });
    const std::size_t k = std::clamp<std::size_t>(static_cast<std::size_t>(it - stations_.begin()), 1, n - 1);
    const Station& a = stations_[k - 1];
    const Station& b = stations_[k];
    const double delta = b.md - a.md;
    if (delta <= 0.0) return a.position();
    const double f = (md - a.md) / delta;
    if (a.tangent && b.tangent) return min_curvature_point(a.position(), *a.tangent, *b.tangent, f, delta);
    return Xyz{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z)};
}

void Trajectory::positions_at_md(std::span<const double> md, std::span<Xyz> out) const {
    const std::size_t n = stations_.size();
    // The interval of the previous query, and its dogleg when its stations
    // carry tangents: depths in order (a log's, a grid's) meet each interval
    // once, found by a forward search from the last.
    std::size_t k = 0;  // interval (k - 1, k); 0 before the first query
    double theta = 0.0;
    for (std::size_t i = 0; i < md.size(); ++i) {
        const double d = md[i];
        if (n < 2 || std::isnan(d) || d < stations_.front().md || d > stations_.back().md) {
            const auto p = position_at_md(d);  // the one-station answer, or none
            out[i] = p ? *p : Xyz{kNaN, kNaN, kNaN};
            continue;
        }
        // The interval position_at_md takes: the first station not below d,
        // at least station 1.
        std::size_t next;
        if (k != 0 && stations_[k - 1].md < d && d <= stations_[k].md) {
            next = k;
        } else if (k != 0 && d > stations_[k].md && k + 1 < n && d <= stations_[k + 1].md) {
            next = k + 1;
        } else {
            const auto it = std::lower_bound(stations_.begin(), stations_.end(), d,
                                             [](const Station& s, double x) { return s.md < x; });
            next = std::clamp<std::size_t>(static_cast<std::size_t>(it - stations_.begin()), 1, n - 1);
        }
        const Station& a = stations_[next - 1];
        const Station& b = stations_[next];
        if (next != k) {
            k = next;
            if (a.tangent && b.tangent) theta = dogleg(*a.tangent, *b.tangent);
        }
        const double delta = b.md - a.md;
        if (delta <= 0.0) {
            out[i] = a.position();
            continue;
        }
        const double f = (d - a.md) / delta;
        out[i] = a.tangent && b.tangent ? arc_point(a.position(), *a.tangent, *b.tangent, theta, f, delta)
                                        : Xyz{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z)};
    }
}

void Trajectory::mds_at_tvd(std::span<const double> tvd, std::span<double> out) const {
    const std::size_t n = stations_.size();
    const bool nan_z =
        std::any_of(stations_.begin(), stations_.end(), [](const Station& s) { return std::isnan(s.z); });
    if (n < 2 || nan_z) {
        for (std::size_t i = 0; i < tvd.size(); ++i) out[i] = md_at_tvd(tvd[i]).value_or(kNaN);
        return;
    }
    // The path is continuous, so the depths it has reached by the end of
    // interval k are the whole range [lo[k], hi[k]] of its stations' z so
    // far. The first interval that brackets a depth is then the first k
    // whose range holds it: before it the depth lay outside the range, and
    // interval k carried the path from inside the range to it. The ranges
    // grow with k, so a binary search finds it: the same interval the walk
    // of `md_at_tvd` meets first.
    std::vector<double> lo(n - 1), hi(n - 1);
    double z_lo = stations_[0].z, z_hi = stations_[0].z;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        z_lo = std::min(z_lo, stations_[k + 1].z);
        z_hi = std::max(z_hi, stations_[k + 1].z);
        lo[k] = z_lo;
        hi[k] = z_hi;
    }
    // The search starts from the previous depth's interval and doubles its
    // steps away from it: depths in order, along a path that mostly goes
    // down, move a few intervals at a time.
    const std::size_t m = n - 1;  // intervals
    std::size_t guess = 0;
    for (std::size_t i = 0; i < tvd.size(); ++i) {
        const double t = tvd[i];
        if (std::isnan(t) || t < lo.back() || t > hi.back()) {
            out[i] = kNaN;
            continue;
        }
        const auto reached = [&](std::size_t k) { return lo[k] <= t && t <= hi[k]; };
        std::size_t first, last;  // the answer lies in [first, last]
        if (reached(guess)) {
            first = 0;
            last = guess;
            for (std::size_t step = 1; last >= step; step *= 2) {
                if (!reached(last - step)) {
                    first = last - step + 1;
                    break;
                }
                last -= step;
            }
        } else {
            first = guess + 1;
            last = first;
            for (std::size_t step = 1; last < m - 1 && !reached(last); step *= 2) {
                first = last + 1;
                last = std::min(last + step, m - 1);
            }
        }
        while (first < last) {
            const std::size_t mid = first + (last - first) / 2;
            if (reached(mid)) last = mid;
            else first = mid + 1;
        }
        guess = first;
        const Station& a = stations_[first];
        const Station& b = stations_[first + 1];
        out[i] = b.z == a.z ? a.md : a.md + (b.md - a.md) * (t - a.z) / (b.z - a.z);
    }
}

std::optional<double> Trajectory::tvd(double md) const {
    if (auto p = position_at_md(md)) return (*p)[2];
    return std::nullopt;
}

std::optional<Xyz> Trajectory::xyz(double md) const {
    if (auto p = position_at_md(md)) return Xyz{(*p)[0], (*p)[1], -(*p)[2]};
    return std::nullopt;
}

std::optional<double> Trajectory::md_at_tvd(double tvd) const {
    if (std::isnan(tvd) || stations_.empty()) return std::nullopt;
    for (std::size_t k = 0; k + 1 < stations_.size(); ++k) {
        const Station& a = stations_[k];
        const Station& b = stations_[k + 1];
        const bool bracketed = (a.z <= tvd && tvd <= b.z) || (b.z <= tvd && tvd <= a.z);
        if (!bracketed) continue;
        if (b.z == a.z) return a.md;
        return a.md + (b.md - a.md) * (tvd - a.z) / (b.z - a.z);
    }
    if (stations_.front().z == tvd) return stations_.front().md;
    return std::nullopt;
}

}  // namespace vz
