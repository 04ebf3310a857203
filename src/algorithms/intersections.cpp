#include "algorithms/intersections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "algorithms/surfaces.hpp"
#include "core/geometry/spatial_index.hpp"
#include "core/surface.hpp"
#include "core/trajectory.hpp"
#include "core/well.hpp"
#include "foundation/format.hpp"
#include "gridding/lattice.hpp"
#include "parallel/parallel_for.hpp"

namespace vz {

namespace intersections {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^-52: a Gram determinant at or below this (absolute) marks a triangle too
// thin to hold any point.
constexpr double kDenFloor = 2.220446049250313e-16;
constexpr unsigned kMaxSplitDepth = 23;
constexpr int kBisections = 48;
constexpr int kTernarySteps = 36;

inline Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Point3 cross(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Point3& a) { return std::sqrt(dot(a, a)); }
inline double distance(const Point3& a, const Point3& b) { return norm(sub(a, b)); }

/// The plane of one triangle, prepared once per candidate.
struct Plane {
    Point3 a;
    Point3 n;
    double n2;
    double n_len;

    Plane(const Point3& pa, const Point3& pb, const Point3& pc) : a(pa) {
        n = cross(sub(pb, pa), sub(pc, pa));
        n2 = dot(n, n);
        n_len = std::sqrt(n2);
    }
    /// Signed distance of p from the plane; +inf for a triangle without area.
    double dist(const Point3& p) const { return n2 == 0.0 ? kInf : dot(n, sub(p, a)) / n_len; }
};

/// Sign as +1 / -1 from the sign bit; 0 stands for "undefined" (NaN).
inline int sign_of(double v) {
    if (std::isnan(v)) return 0;
    return std::signbit(v) ? -1 : 1;
}

double edge_slack(const Point3& e1, const Point3& e2, double tolerance) {
    return tolerance / std::max({1.0, norm(e1), norm(e2)});
}

/// The trajectory as a position function (elevation positive up).
struct TrajectoryPositions {
    const Trajectory& trajectory;
    std::optional<Point3> operator()(double md) const { return trajectory.xyz(md); }

    /// A box, padded by `tolerance`, that holds every position met between
    /// `md0` and `md1` when these are the depths of consecutive stations
    /// (`p0` and `p1` the positions there): the search's leaves of that
    /// interval all lie in it. None for other depths or positions that are
    /// not finite.
    ///
    /// Past `md0` the positions lie on the interval's arc (or, without
    /// tangents, its straight line) from the first station's own position s,
    /// at the distance along it that the depth gives; the arc ends at `p1`.
    /// A point q of an arc of length L = md1 - md0 between s and p1 has
    /// |q - s| + |q - p1| <= L, a point of the straight line between them
    /// |q - s| + |q - p1| = |p1 - s|: every one lies in the ellipsoid of foci
    /// s and p1 whose major axis is the larger of the two, which reaches
    /// sqrt(b^2 + ((p1 - s)_k / 2)^2) from its centre along axis k (b its
    /// semi-minor axis). `p0` itself, the end of the arc before, need not be
    /// s (positioned stations need not lie on the arcs their tangents make)
    /// and is added as it is.
    std::optional<Box3> interval_reach(double md0, const Point3& p0, double md1, const Point3& p1,
                                       double tolerance) const {
        const std::vector<Station>& stations = trajectory.stations();
        const auto at = std::lower_bound(stations.begin(), stations.end(), md0,
                                         [](const Station& st, double md) { return st.md < md; });
        if (at == stations.end() || at->md != md0 || at + 1 == stations.end() || (at + 1)->md != md1)
            return std::nullopt;
        const Point3 s{at->x, at->y, -at->z};
        double scale = 1.0;
        for (int k = 0; k < 3; ++k) scale = std::max({scale, std::abs(s[k]), std::abs(p0[k]), std::abs(p1[k])});
        const double half = 0.5 * std::max(md1 - md0, distance(s, p1));
        // The positions are rounded, and a nearly straight arc's are worked
        // out through approximations good to far better than a millionth
        // of its length: the axis is widened by that and by a billionth of
        // the coordinates' size, far beyond either.
        const double a = half * (1.0 + 1e-6) + 1e-9 * scale;
        const double chord = 0.5 * distance(s, p1);
        const double b2 = std::max(0.0, a * a - chord * chord);
        Box3 box;
        for (int k = 0; k < 3; ++k) {
            const double centre = 0.5 * (s[k] + p1[k]);
            const double along = 0.5 * (p1[k] - s[k]);
            const double reach = std::sqrt(b2 + along * along) + 1e-9 * scale;
            box.min[k] = std::min(centre - reach, p0[k]) - tolerance;
            box.max[k] = std::max(centre + reach, p0[k]) + tolerance;
            if (!std::isfinite(box.min[k]) || !std::isfinite(box.max[k])) return std::nullopt;
        }
        return box;
    }
};

/// Midpoint subdivision; hands every leaf to `emit` in md order. Stops, and
/// returns false, as soon as `emit` returns false.
template <class Positions, class Emit>
bool subdivide(double md0, const Point3& p0, double md1, const Point3& p1, unsigned depth, double step,
               double tolerance, const Positions& positions, Emit& emit) {
    const double mid = (md0 + md1) * 0.5;
    const auto pm = positions(mid);
    if (!pm) return emit(TrajectorySegment{md0, p0, md1, p1});
    const Point3 chord_mid{p0[0] + (p1[0] - p0[0]) * 0.5, p0[1] + (p1[1] - p0[1]) * 0.5,
                           p0[2] + (p1[2] - p0[2]) * 0.5};
    const bool split = md1 - md0 > 0.25 * tolerance && depth <= kMaxSplitDepth &&
                       (distance(p0, p1) > 0.25 * step || distance(*pm, chord_mid) > 0.25 * tolerance);
    if (!split) return emit(TrajectorySegment{md0, p0, md1, p1});
    return subdivide(md0, p0, mid, *pm, depth + 1, step, tolerance, positions, emit) &&
           subdivide(mid, *pm, md1, p1, depth + 1, step, tolerance, positions, emit);
}

/// Ternary search for the md of the closest approach to the triangle's plane
/// inside [lo, hi]; `fallback` when the result has no position.
template <class Positions>
double refine(double fallback, double lo, double hi, const Plane& plane, const Positions& positions) {
    if (plane.n2 != 0.0) {
        for (int k = 0; k < kTernarySteps; ++k) {
            const double third = (hi - lo) / 3.0;
            const auto q1 = positions(lo + third);
            const auto q2 = positions(hi - third);
            const double d1 = q1 ? std::abs(plane.dist(*q1)) : kInf;
            const double d2 = q2 ? std::abs(plane.dist(*q2)) : kInf;
            if (d1 <= d2) {
                hi = hi - third;
            } else {
                lo = lo + third;
            }
        }
    } else {
        for (int k = 0; k < kTernarySteps; ++k) hi = hi - (hi - lo) / 3.0;
    }
    const double md = (lo + hi) * 0.5;
    return positions(md) ? md : fallback;
}

/// Bisection on a leaf whose ends are not on one side of the plane.
template <class Positions>
double bisect(double lo, double hi, double d_lo, double threshold, const Plane& plane, const Positions& positions) {
    for (int k = 0; k < kBisections; ++k) {
        const double mid = (lo + hi) * 0.5;
        const auto pm = positions(mid);
        if (!pm) return mid;
        if (hi - lo <= threshold) return mid;
        const double dm = plane.dist(*pm);
        if (std::abs(dm) <= threshold) return mid;
        const int sm = sign_of(dm);
        const int sl = sign_of(d_lo);
        if (sm != 0 && sl != 0 && sm == sl) {
            lo = mid;
            d_lo = dm;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) * 0.5;
}

geometry::Box3 to_index_box(const Box3& b) { return geometry::Box3{b.min, b.max}; }

bool valid_tolerance(double tolerance) { return std::isfinite(tolerance) && tolerance > 0.0; }

Error tolerance_error() { return Error::out_of_range("intersection tolerance must be finite and positive"); }

/// Usable triangles: indices in range and all nine coordinates finite, in
/// list order.
std::vector<std::size_t> usable_triangles(std::span<const Point3> vertices, std::span<const TriangleIndices> triangles) {
    std::vector<std::size_t> usable;
    const std::size_t nv = vertices.size();
    for (std::size_t k = 0; k < triangles.size(); ++k) {
        const auto& t = triangles[k];
        if (t[0] >= nv || t[1] >= nv || t[2] >= nv) continue;
        bool finite = true;
        for (const auto idx : t)
            for (const double c : vertices[idx]) finite = finite && std::isfinite(c);
        if (finite) usable.push_back(k);
    }
    return usable;
}

/// A candidate triangle as the search reads it: its three corners.
using Corners = std::array<Point3, 3>;

/// True when the closed boxes meet (touching counts), as the box index
/// answers its queries.
bool boxes_meet(const Box3& a, const Box3& b) {
    return a.min[0] <= b.max[0] && b.min[0] <= a.max[0] && a.min[1] <= b.max[1] && b.min[1] <= a.max[1] &&
           a.min[2] <= b.max[2] && b.min[2] <= a.max[2];
}

/// The mesh side of one search over a triangle list: triangles are found
/// through `index`, whose entry k is triangle `entries[k]`; `entries`
/// ascends, so the candidates of every leaf are met in triangle-list order
/// whichever subset is indexed.
struct IndexedMesh {
    std::span<const Point3> vertices;
    std::span<const TriangleIndices> triangles;
    std::span<const std::size_t> entries;
    const geometry::BoxIndex3& index;
    double step;
    double tolerance;

    mutable std::vector<std::size_t> hits = {};  // the index's answer, reused leaf after leaf

    /// Whether a leaf within `reach` may have candidates: always, here.
    bool may_meet(const Box3&) const { return true; }

    /// Replaces `out` by the corners of every usable triangle whose padded
    /// box meets `box`, in triangle-list order.
    void candidates(const Box3& box, std::vector<Corners>& out) const {
        index.query(to_index_box(box), hits);
        out.clear();
        for (const auto entry : hits) {
            const auto& t = triangles[entries[entry]];
            out.push_back({vertices[t[0]], vertices[t[1]], vertices[t[2]]});
        }
    }
};

/// The mesh side of one search over a regular lattice walked in place: the
/// mesh `triangle_views::triangle_mesh` builds for a lattice that
/// `surfaces::walkable_lattice` accepts (node (i, j) at its world position
/// with z the value there; cell (i, j), row j outer and column i inner,
/// giving (i, j), (i + 1, j), (i + 1, j + 1) and (i, j), (i + 1, j + 1),
/// (i, j + 1), turned counter-clockwise as the mesh turns them). A leaf's
/// candidates come from the few cells its box reaches, found by taking the
/// box back to lattice steps, so a search costs in proportion to the path,
/// whatever the lattice's size.
struct LatticeCells {
    const Grid2& z;
    gridding::NodeTransform xy;
    std::size_t nc = 0, nr = 0;
    double step = 0.0;
    double tolerance = 0.0;
    // (fi, fj) = inverse * (x - xori, y - yori); unusable (every cell is
    // then looked at) when the lattice has no finite inverse.
    double inverse[4] = {};
    bool invertible = false;

    LatticeCells(const Surface& surface, double step_, double tolerance_)
        : z(surface.values),
          xy(gridding::node_transform(surface.geom.lattice())),
          nc(static_cast<std::size_t>(surface.geom.ncol)),
          nr(static_cast<std::size_t>(surface.geom.nrow)),
          step(step_),
          tolerance(tolerance_) {
        // x - xori = xi fi - xj fj, y - yori = yi fi + yj fj.
        const double det = xy.xi * xy.yj + xy.xj * xy.yi;
        inverse[0] = xy.yj / det;
        inverse[1] = xy.xj / det;
        inverse[2] = -xy.yi / det;
        inverse[3] = xy.xi / det;
        invertible = det != 0.0 && std::isfinite(inverse[0]) && std::isfinite(inverse[1]) &&
                     std::isfinite(inverse[2]) && std::isfinite(inverse[3]);
    }

    Point3 node(std::size_t i, std::size_t j) const {
        const auto [x, y] = xy.at(static_cast<double>(i), static_cast<double>(j));
        return {x, y, z(i, j)};
    }

    /// A cell's triangle from its corners in the mesh's order, turned as the
    /// mesh turns it.
    static Corners turned(const Point3& a, const Point3& b, const Point3& c) {
        if (mesh::turns_clockwise({a[0], a[1]}, {b[0], b[1]}, {c[0], c[1]})) return {a, c, b};
        return {a, b, c};
    }

    /// Cells [lo, hi] along one lattice axis of n nodes that hold lattice
    /// steps [f0, f1] widened by `spare` on each side; false for none.
    static bool cell_span(double f0, double f1, double spare, std::size_t n, std::size_t& lo, std::size_t& hi) {
        const double last = static_cast<double>(n - 2);
        const double a = std::max(0.0, std::floor(f0 - spare));
        const double b = std::min(last, std::floor(f1 + spare));
        if (!(a <= b)) return false;
        lo = static_cast<std::size_t>(a);
        hi = static_cast<std::size_t>(b);
        return true;
    }

    /// The cells [i0, i1] x [j0, j1] whose triangles' padded boxes may meet
    /// `box` in x and y: all of them where the lattice has no usable inverse
    /// (`bounded` false then); false for none.
    bool cells_near(const Box3& box, std::size_t& i0, std::size_t& i1, std::size_t& j0, std::size_t& j1,
                    bool& bounded) const {
        i0 = 0, i1 = nc - 2, j0 = 0, j1 = nr - 2;
        bounded = false;
        if (invertible) {
            // A triangle's padded box meets the box only where the box of
            // its cell does, in x and y: where the cell's first corner
            // (i, j) lies in the box padded by the tolerance and widened by
            // how far the cell reaches from that corner each way (on a
            // turned lattice a cell's box reaches well beyond the cell, and
            // a triangle's box can meet the box with none of its corners
            // near it).
            const double cx[] = {0.0, xy.xi, -xy.xj, xy.xi - xy.xj}, cy[] = {0.0, xy.yi, xy.yj, xy.yi + xy.yj};
            const double x0 = box.min[0] - tolerance - std::max({cx[0], cx[1], cx[2], cx[3]}) - xy.xori;
            const double x1 = box.max[0] + tolerance - std::min({cx[0], cx[1], cx[2], cx[3]}) - xy.xori;
            const double y0 = box.min[1] - tolerance - std::max({cy[0], cy[1], cy[2], cy[3]}) - xy.yori;
            const double y1 = box.max[1] + tolerance - std::min({cy[0], cy[1], cy[2], cy[3]}) - xy.yori;
            double fi0 = kInf, fi1 = -kInf, fj0 = kInf, fj1 = -kInf;
            for (const double x : {x0, x1})
                for (const double y : {y0, y1}) {
                    const double fi = inverse[0] * x + inverse[1] * y;
                    const double fj = inverse[2] * x + inverse[3] * y;
                    fi0 = std::min(fi0, fi);
                    fi1 = std::max(fi1, fi);
                    fj0 = std::min(fj0, fj);
                    fj1 = std::max(fj1, fj);
                }
            // What rounding may move a step by, in lattice steps: the node
            // positions (xori + xi i - xj j, a few roundings of terms no
            // larger than the coordinates at hand) and the steps above (a
            // few roundings of terms no larger than the steps), each a few
            // units of the last place, taken back to steps by the inverse.
            // 64 of them bound both with room to spare; the exact box test
            // below decides.
            const double world = std::abs(x0) + std::abs(x1) + std::abs(y0) + std::abs(y1) + 2.0 * std::abs(xy.xori) +
                                 2.0 * std::abs(xy.yori);
            const double per_unit = std::abs(inverse[0]) + std::abs(inverse[1]) + std::abs(inverse[2]) +
                                    std::abs(inverse[3]);
            const double steps = std::abs(fi0) + std::abs(fi1) + std::abs(fj0) + std::abs(fj1);
            const double spare = 64.0 * std::numeric_limits<double>::epsilon() * (1.0 + steps + world * per_unit);
            if (std::isfinite(fi0) && std::isfinite(fi1) && std::isfinite(fj0) && std::isfinite(fj1) &&
                std::isfinite(spare)) {
                bounded = true;
                return cell_span(fi0, fi1, spare, nc, i0, i1) && cell_span(fj0, fj1, spare, nr, j0, j1);
            }
        }
        return true;
    }

    /// Whether any triangle's padded box may meet `reach`: false only where
    /// no cell near it in x and y spans heights that, padded, come within
    /// its own (a triangle with three defined corners lies within the
    /// heights of its cell's defined corners, and its box is padded and
    /// rounded as these are), so that no leaf inside `reach` has candidates.
    /// True, without looking, where the cells near it are not bounded.
    bool may_meet(const Box3& reach) const {
        for (int k = 0; k < 3; ++k)
            if (!(reach.min[k] <= reach.max[k])) return true;
        std::size_t i0, i1, j0, j1;
        bool bounded;
        if (!cells_near(reach, i0, i1, j0, j1, bounded)) return false;
        if (!bounded) return true;
        for (std::size_t i = i0; i <= i1; ++i)
            for (std::size_t j = j0; j <= j1; ++j) {
                double lo = kInf, hi = -kInf;
                for (const double v : {z(i, j), z(i + 1, j), z(i + 1, j + 1), z(i, j + 1)})
                    if (std::isfinite(v)) {
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                if (lo - tolerance <= reach.max[2] && reach.min[2] <= hi + tolerance) return true;
            }
        return false;
    }

    /// As `IndexedMesh::candidates`, cell by cell in triangle order.
    void candidates(const Box3& box, std::vector<Corners>& out) const {
        out.clear();
        for (int k = 0; k < 3; ++k)
            if (!(box.min[k] <= box.max[k])) return;  // a NaN box meets nothing
        std::size_t i0, i1, j0, j1;
        bool bounded;
        if (!cells_near(box, i0, i1, j0, j1, bounded)) return;
        for (std::size_t j = j0; j <= j1; ++j)
            for (std::size_t i = i0; i <= i1; ++i) {
                // Corners g (i, j), f (i + 1, j), d (i + 1, j + 1), e (i, j + 1):
                // the triangles g f d and g d e, in this order.
                const Point3 g = node(i, j), f = node(i + 1, j), d = node(i + 1, j + 1), e = node(i, j + 1);
                for (const Corners& c : {turned(g, f, d), turned(g, d, e)})
                    if (std::isfinite(c[0][2]) && std::isfinite(c[1][2]) && std::isfinite(c[2][2]) &&
                        boxes_meet(triangle_envelope(c[0], c[1], c[2], tolerance), box))
                        out.push_back(c);
            }
    }
};

/// Subdivides the trajectory station interval by station interval, meets
/// every leaf with its candidate triangles, then sorts the crossings by md
/// and merges near-duplicates.
template <class Positions, class Mesh>
Result<std::vector<Crossing>> search_leaves(std::span<const double> mds, const Positions& positions,
                                            const Mesh& mesh) {
    const double step = mesh.step;
    const double tolerance = mesh.tolerance;
    std::vector<Crossing> crossings;

    // Leaves are searched as the subdivision emits them, station interval
    // by station interval in md order: the same order as a full list of
    // leaves, without holding one.
    const double threshold = 0.1 * tolerance;
    std::vector<Corners> candidates;
    std::optional<Error> failure;
    auto visit = [&](const TrajectorySegment& leaf) -> bool {
        mesh.candidates(segment_envelope(leaf.p0, leaf.p1, tolerance), candidates);
        for (const auto& [a, b, c] : candidates) {
            if (segment_coplanar_with_triangle(leaf.p0, leaf.p1, a, b, c, tolerance)) {
                failure = Error::unsupported(fmt::format(
                    "trajectory interval {}..{} is coplanar with the surface; intersection is not a discrete pick",
                    fixed(leaf.md0, 6), fixed(leaf.md1, 6)));
                return false;
            }
            const Plane plane(a, b, c);
            const auto [hit, t] = segment_triangle_crossing(leaf.p0, leaf.p1, a, b, c, tolerance);
            if (hit) {
                const double d0 = plane.dist(leaf.p0);
                const double d1 = plane.dist(leaf.p1);
                const int s0 = sign_of(d0);
                const int s1 = sign_of(d1);
                const bool same_side = s0 != 0 && s0 == s1;
                double md;
                if (same_side) {
                    md = refine(leaf.md0 + t * (leaf.md1 - leaf.md0), leaf.md0, leaf.md1, plane, positions);
                    // A leaf wholly on one side of the plane is hit only
                    // through the parameter slack of the segment test: its
                    // line meets the plane just beyond the leaf, possibly far
                    // from the surface. Keep the closest approach only when
                    // it lies within the tolerance of the plane; failing
                    // that, a leaf end within the tolerance (a hole that ends
                    // on the surface) is the crossing.
                    const auto q = positions(md);
                    if (!q || !(std::abs(plane.dist(*q)) <= tolerance)) {
                        if (std::abs(d1) <= tolerance && !(std::abs(d0) < std::abs(d1))) {
                            md = leaf.md1;
                        } else if (std::abs(d0) <= tolerance) {
                            md = leaf.md0;
                        } else {
                            continue;
                        }
                    }
                } else {
                    md = bisect(leaf.md0, leaf.md1, d0, threshold, plane, positions);
                }
                const auto p = positions(md);
                if (!p || !point_in_triangle(*p, a, b, c, tolerance)) continue;
                crossings.push_back({md, (*p)[0], (*p)[1], (*p)[2]});
                continue;
            }
            // Sampling fallback: a leaf grazing the plane inside the
            // triangle without piercing it.
            if (plane.n2 == 0.0) continue;
            std::array<double, 5> sample_md{};
            std::array<Point3, 5> sample_p{};
            bool all_positioned = true;
            for (int k = 0; k < 5; ++k) {
                sample_md[k] = leaf.md0 + k * 0.25 * (leaf.md1 - leaf.md0);
                const auto p = positions(sample_md[k]);
                if (!p) {
                    all_positioned = false;
                    break;
                }
                sample_p[k] = *p;
            }
            if (!all_positioned) continue;
            int best = -1;
            double best_d = kInf;
            for (int k = 0; k < 5; ++k) {
                if (!point_in_triangle(sample_p[k], a, b, c, tolerance)) continue;
                const double d = std::abs(plane.dist(sample_p[k]));
                if (best < 0 || d < best_d) {
                    best = k;
                    best_d = d;
                }
            }
            if (best < 0 || !(best_d <= tolerance)) continue;
            const double md = refine(sample_md[best], leaf.md0, leaf.md1, plane, positions);
            const auto p = positions(md);
            if (p && std::abs(plane.dist(*p)) <= tolerance && point_in_triangle(*p, a, b, c, tolerance))
                crossings.push_back({md, (*p)[0], (*p)[1], (*p)[2]});
        }
        return true;
    };
    for (std::size_t i = 0; i + 1 < mds.size(); ++i) {
        const auto p0 = positions(mds[i]);
        const auto p1 = positions(mds[i + 1]);
        if (!p0 || !p1) continue;
        // An interval that stays clear of the surface gives leaves without
        // candidates: it is not subdivided.
        if (const auto reach = positions.interval_reach(mds[i], *p0, mds[i + 1], *p1, tolerance);
            reach && !mesh.may_meet(*reach))
            continue;
        if (!subdivide(mds[i], *p0, mds[i + 1], *p1, 0u, step, tolerance, positions, visit))
            return fail(std::move(*failure));
    }

    std::stable_sort(crossings.begin(), crossings.end(),
                     [](const Crossing& l, const Crossing& r) { return total_less(l.md, r.md); });
    const double md_gap = 4.0 * std::max(std::sqrt(tolerance), tolerance);
    const double xyz_gap = 4.0 * tolerance;
    std::vector<Crossing> kept;
    kept.reserve(crossings.size());
    for (const auto& c : crossings) {
        if (!kept.empty()) {
            const Crossing& r = kept.back();
            if (std::abs(c.md - r.md) <= md_gap && distance({c.x, c.y, c.z}, {r.x, r.y, r.z}) <= xyz_gap) continue;
        }
        kept.push_back(c);
    }
    return kept;
}

/// Below this many values the median is found among all of them at once.
constexpr std::size_t kMedianInMemory = std::size_t{1} << 16;

/// The square root of the upper middle (index n / 2 in ascending order) of
/// the positive finite values that `each(begin, end, take)` hands to `take`
/// for the items [begin, end) of [0, items); 1 when there is none. At most
/// `bound` values come; more than `kMedianInMemory` are not held but the
/// middle one is found digit by digit of their bits (positive doubles order
/// as their bits do), 16 bits a pass, in four passes over the items, each
/// shared among the threads with a tally of its own: the same value, in
/// constant memory, whatever the thread count.
template <class Each>
double median_of_squares(const Each& each, std::size_t items, std::size_t bound) {
    const auto usable = [](double v) { return v > 0.0 && std::isfinite(v); };
    if (bound <= kMedianInMemory) {
        std::vector<double> values;
        values.reserve(bound);
        each(std::size_t{0}, items, [&](double v) {
            if (usable(v)) values.push_back(v);
        });
        if (values.empty()) return 1.0;
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return std::sqrt(*middle);
    }
    constexpr int kDigit = 16;
    constexpr std::size_t kDigits = std::size_t{1} << kDigit;
    constexpr std::uint64_t kDigitMask = kDigits - 1;
    const std::size_t chunk = (items + parallel::thread_count() - 1) / parallel::thread_count();
    std::vector<std::vector<std::uint64_t>> tallies((items + chunk - 1) / chunk, std::vector<std::uint64_t>(kDigits));
    std::vector<std::uint64_t> counts(kDigits);
    std::uint64_t prefix = 0, mask = 0, rank = 0;
    for (int shift = 64 - kDigit; shift >= 0; shift -= kDigit) {
        parallel::for_each_chunk(items, chunk, [&](std::size_t begin, std::size_t end) {
            std::vector<std::uint64_t>& tally = tallies[begin / chunk];
            std::fill(tally.begin(), tally.end(), 0);
            each(begin, end, [&](double v) {
                if (!usable(v)) return;
                const auto bits = std::bit_cast<std::uint64_t>(v);
                if ((bits & mask) == prefix) ++tally[(bits >> shift) & kDigitMask];
            });
        });
        std::fill(counts.begin(), counts.end(), 0);
        for (const auto& tally : tallies)
            for (std::size_t d = 0; d < kDigits; ++d) counts[d] += tally[d];
        if (mask == 0) {
            std::uint64_t n = 0;
            for (const auto c : counts) n += c;
            if (n == 0) return 1.0;
            rank = n / 2;
        }
        std::uint64_t digit = 0;
        while (rank >= counts[digit]) rank -= counts[digit++];
        prefix |= digit << shift;
        mask |= kDigitMask << shift;
    }
    return std::sqrt(std::bit_cast<double>(prefix));
}

/// The three squared edge lengths of a triangle, as the median takes them.
template <class Take>
void take_edges(const Point3& a, const Point3& b, const Point3& c, Take& take) {
    const Point3 ab = sub(a, b);
    const Point3 bc = sub(b, c);
    const Point3 ca = sub(c, a);
    take(dot(ab, ab));
    take(dot(bc, bc));
    take(dot(ca, ca));
}

/// One search from scratch. Only triangles whose padded box meets the padded
/// box of the whole subdivided trajectory can be met by any leaf query: a
/// first, cheap pass over the leaves bounds the trajectory, and the index
/// holds just those triangles, so a single search does not pay for indexing
/// the whole mesh. Any leaf box lies inside that bound, so each leaf meets
/// exactly the triangles it would meet in an index of all of them.
template <class Positions>
Result<std::vector<Crossing>> search(std::span<const double> mds, const Positions& positions,
                                     std::span<const Point3> vertices, std::span<const TriangleIndices> triangles,
                                     double tolerance) {
    if (!valid_tolerance(tolerance)) return fail(tolerance_error());
    if (mds.size() < 2) return std::vector<Crossing>{};
    const std::vector<std::size_t> candidates = usable_triangles(vertices, triangles);
    if (candidates.empty()) return std::vector<Crossing>{};

    const double step = std::max(median_edge_length(vertices, triangles, candidates), 8.0 * tolerance);

    Box3 reach{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    auto extend = [&reach, tolerance](const TrajectorySegment& leaf) {
        const Box3 b = segment_envelope(leaf.p0, leaf.p1, tolerance);
        for (int k = 0; k < 3; ++k) {
            reach.min[k] = std::min(reach.min[k], b.min[k]);
            reach.max[k] = std::max(reach.max[k], b.max[k]);
        }
        return true;
    };
    for (std::size_t i = 0; i + 1 < mds.size(); ++i) {
        const auto p0 = positions(mds[i]);
        const auto p1 = positions(mds[i + 1]);
        if (p0 && p1) subdivide(mds[i], *p0, mds[i + 1], *p1, 0u, step, tolerance, positions, extend);
    }
    std::vector<std::size_t> indexed;
    std::vector<geometry::Box3> boxes;
    for (const auto k : candidates) {
        const auto& t = triangles[k];
        const Box3 b = triangle_envelope(vertices[t[0]], vertices[t[1]], vertices[t[2]], tolerance);
        if (b.min[0] <= reach.max[0] && reach.min[0] <= b.max[0] && b.min[1] <= reach.max[1] &&
            reach.min[1] <= b.max[1] && b.min[2] <= reach.max[2] && reach.min[2] <= b.max[2]) {
            indexed.push_back(k);
            boxes.push_back(to_index_box(b));
        }
    }
    const auto index = geometry::BoxIndex3::bulk_load(boxes);
    boxes = {};
    return search_leaves(mds, positions, IndexedMesh{vertices, triangles, indexed, index, step, tolerance});
}

}  // namespace

bool point_in_triangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c, double tolerance) {
    const Point3 e1 = sub(b, a);
    const Point3 e2 = sub(c, a);
    const double d11 = dot(e1, e1);
    const double d12 = dot(e1, e2);
    const double d22 = dot(e2, e2);
    const double den = d11 * d22 - d12 * d12;
    if (!(std::abs(den) > kDenFloor)) return false;
    const Point3 w = sub(p, a);
    const double e1w = dot(e1, w);
    const double e2w = dot(e2, w);
    const double u = (d22 * e1w - d12 * e2w) / den;
    const double v = (d11 * e2w - d12 * e1w) / den;
    const double s = edge_slack(e1, e2, tolerance);
    return u >= -s && v >= -s && 1.0 - u - v >= -s;
}

std::pair<bool, double> segment_triangle_crossing(const Point3& p0, const Point3& p1, const Point3& a, const Point3& b,
                                                  const Point3& c, double tolerance) {
    const Point3 e1 = sub(b, a);
    const Point3 e2 = sub(c, a);
    const Point3 d = sub(p1, p0);
    const Point3 pv = cross(d, e2);
    const double det = dot(e1, pv);
    if (!(std::abs(det) > tolerance * std::max({1.0, norm(e1), norm(e2)}))) return {false, 0.0};
    const Point3 tv = sub(p0, a);
    const double u = dot(tv, pv) / det;
    if (!(u >= -tolerance && u <= 1.0 + tolerance)) return {false, 0.0};
    const Point3 q = cross(tv, e1);
    const double v = dot(d, q) / det;
    if (!(v >= -tolerance && u + v <= 1.0 + tolerance)) return {false, 0.0};
    const double t = dot(e2, q) / det;
    if (!(t >= -tolerance && t <= 1.0 + tolerance)) return {false, 0.0};
    return {true, std::clamp(t, 0.0, 1.0)};
}

bool segment_coplanar_with_triangle(const Point3& p0, const Point3& p1, const Point3& a, const Point3& b,
                                    const Point3& c, double tolerance) {
    const Plane plane(a, b, c);
    if (plane.n2 == 0.0) return false;
    const Point3 mid{(p0[0] + p1[0]) * 0.5, (p0[1] + p1[1]) * 0.5, (p0[2] + p1[2]) * 0.5};
    for (const Point3* p : {&p0, &mid, &p1})
        if (!(std::abs(plane.dist(*p)) <= tolerance)) return false;
    const Point3 e1 = sub(b, a);
    const Point3 e2 = sub(c, a);
    const double d12 = dot(e1, e2);
    const double den = dot(e1, e1) * dot(e2, e2) - d12 * d12;
    if (!(std::abs(den) > kDenFloor)) return false;
    const bool touches = point_in_triangle(p0, a, b, c, tolerance) || point_in_triangle(mid, a, b, c, tolerance) ||
                         point_in_triangle(p1, a, b, c, tolerance);
    return touches && distance(p0, p1) > tolerance;
}

Box3 segment_envelope(const Point3& p0, const Point3& p1, double tolerance) {
    Box3 box;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min(p0[k], p1[k]) - tolerance;
        box.max[k] = std::max(p0[k], p1[k]) + tolerance;
    }
    return box;
}

Box3 triangle_envelope(const Point3& a, const Point3& b, const Point3& c, double tolerance) {
    Box3 box;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min({a[k], b[k], c[k]}) - tolerance;
        box.max[k] = std::max({a[k], b[k], c[k]}) + tolerance;
    }
    return box;
}

double median_edge_length(std::span<const Point3> vertices, std::span<const TriangleIndices> triangles,
                          std::span<const std::size_t> candidates) {
    // Squared lengths: a length is positive and finite exactly when its
    // square is, and the square root keeps their order, so the root of the
    // middle square is the middle length, without a root per edge.
    return median_of_squares(
        [&](std::size_t begin, std::size_t end, auto&& take) {
            for (std::size_t k = begin; k < end; ++k) {
                const auto& t = triangles[candidates[k]];
                take_edges(vertices[t[0]], vertices[t[1]], vertices[t[2]], take);
            }
        },
        candidates.size(), 3 * candidates.size());
}

void subdivide_md_interval(double md0, const Point3& p0, double md1, const Point3& p1, unsigned depth, double step,
                           double tolerance, const Trajectory& trajectory, std::vector<TrajectorySegment>& leaves) {
    auto append = [&leaves](const TrajectorySegment& leaf) {
        leaves.push_back(leaf);
        return true;
    };
    subdivide(md0, p0, md1, p1, depth, step, tolerance, TrajectoryPositions{trajectory}, append);
}

double refine_crossing_md(double fallback, double lo, double hi, const Point3& a, const Point3& b, const Point3& c,
                          const Trajectory& trajectory) {
    return refine(fallback, lo, hi, Plane(a, b, c), TrajectoryPositions{trajectory});
}

Result<std::vector<Crossing>> intersect_trajectory_with_mesh(std::span<const double> mds, const Trajectory& trajectory,
                                                             std::span<const Point3> vertices,
                                                             std::span<const TriangleIndices> triangles,
                                                             double tolerance) {
    return search(mds, TrajectoryPositions{trajectory}, vertices, triangles, tolerance);
}

Result<PreparedMesh> PreparedMesh::prepare(std::span<const Point3> vertices, std::span<const TriangleIndices> triangles,
                                           double tolerance) {
    if (!valid_tolerance(tolerance)) return fail(tolerance_error());
    PreparedMesh mesh;
    mesh.vertices_ = vertices;
    mesh.triangles_ = triangles;
    mesh.tolerance_ = tolerance;
    mesh.usable_ = usable_triangles(vertices, triangles);
    mesh.step_ = std::max(median_edge_length(vertices, triangles, mesh.usable_), 8.0 * tolerance);
    std::vector<geometry::Box3> boxes;
    boxes.reserve(mesh.usable_.size());
    for (const auto k : mesh.usable_) {
        const auto& t = triangles[k];
        boxes.push_back(to_index_box(triangle_envelope(vertices[t[0]], vertices[t[1]], vertices[t[2]], tolerance)));
    }
    mesh.index_ = geometry::BoxIndex3::bulk_load(boxes);
    return mesh;
}

Result<std::vector<Crossing>> intersect_trajectory_with_mesh(std::span<const double> mds, const Trajectory& trajectory,
                                                             const PreparedMesh& mesh) {
    if (mds.size() < 2 || mesh.usable_.empty()) return std::vector<Crossing>{};
    return search_leaves(mds, TrajectoryPositions{trajectory},
                         IndexedMesh{mesh.vertices_, mesh.triangles_, mesh.usable_, mesh.index_, mesh.step_,
                                     mesh.tolerance_});
}

std::shared_ptr<const LatticeCrossingIndex> lattice_index(const Surface& surface) {
    return surface.crossing_index.get([&]() -> std::shared_ptr<const LatticeCrossingIndex> {
        if (!surfaces::walkable_lattice(surface.geom)) return nullptr;
        const auto nc = static_cast<std::size_t>(surface.geom.ncol), nr = static_cast<std::size_t>(surface.geom.nrow);
        if (surface.values.ncol() != nc || surface.values.nrow() != nr || surface.values.size() != nc * nr)
            return nullptr;
        const LatticeCells cells(surface, 0.0, 0.0);
        // Cell (i, j) with corners g (i, j), f (i + 1, j), d (i + 1, j + 1)
        // and e (i, j + 1) has the triangles g f d and g d e, in either
        // turn: an edge's squared length does not depend on the order of
        // its ends, nor the median on the order of the cells, so they are
        // taken column by column, along the values' storage. Every node
        // position is finite; a triangle counts where its three values are.
        const auto squared = [](const Point3& a, const Point3& b) {
            const Point3 ab = sub(a, b);
            return dot(ab, ab);
        };
        const double median = median_of_squares(
            [&](std::size_t begin, std::size_t end, auto&& take) {
                for (std::size_t i = begin; i < end; ++i) {
                    Point3 g = cells.node(i, 0), f = cells.node(i + 1, 0);
                    for (std::size_t j = 0; j + 1 < nr; ++j) {
                        const Point3 e = cells.node(i, j + 1), d = cells.node(i + 1, j + 1);
                        const bool lower = std::isfinite(g[2]) && std::isfinite(f[2]) && std::isfinite(d[2]);
                        const bool upper = std::isfinite(g[2]) && std::isfinite(d[2]) && std::isfinite(e[2]);
                        if (lower || upper) {
                            const double diagonal = squared(g, d);
                            if (lower) {
                                take(squared(g, f));
                                take(squared(f, d));
                                take(diagonal);
                            }
                            if (upper) {
                                take(diagonal);
                                take(squared(d, e));
                                take(squared(e, g));
                            }
                        }
                        g = e;
                        f = d;
                    }
                }
            },
            nc - 1, 6 * (nc - 1) * (nr - 1));
        return std::make_shared<const LatticeCrossingIndex>(LatticeCrossingIndex{median});
    });
}

Result<std::vector<Crossing>> intersect_trajectory_with_lattice(std::span<const double> mds,
                                                                const Trajectory& trajectory, const Surface& surface,
                                                                const LatticeCrossingIndex& index, double tolerance) {
    if (!valid_tolerance(tolerance)) return fail(tolerance_error());
    if (mds.size() < 2) return std::vector<Crossing>{};
    return search_leaves(mds, TrajectoryPositions{trajectory},
                         LatticeCells(surface, std::max(index.median_edge, 8.0 * tolerance), tolerance));
}

Result<std::vector<Crossing>> intersect_trajectory_with_source(const Trajectory& trajectory,
                                                               const TriangleMeshSource& surface, double tolerance) {
    const std::vector<double> mds = trajectory.mds();
    if (const Surface* regular = surface.regular_surface())
        if (const auto index = lattice_index(*regular))
            return intersect_trajectory_with_lattice(mds, trajectory, *regular, *index, tolerance);
    VZ_ASSIGN_OR_RETURN(const TriangleMesh mesh, surface.triangle_mesh());
    return intersect_trajectory_with_mesh(mds, trajectory, mesh.vertices, mesh.triangles, tolerance);
}

Result<std::vector<SurfaceIntersection>> intersect_trajectory_surface(const Trajectory& trajectory,
                                                                      const TriangleMeshSource& surface,
                                                                      double tolerance) {
    VZ_ASSIGN_OR_RETURN(const std::vector<Crossing> found,
                        intersect_trajectory_with_source(trajectory, surface, tolerance));
    std::vector<SurfaceIntersection> out;
    out.reserve(found.size());
    for (const auto& c : found) {
        SurfaceIntersection rec;
        rec.md = c.md;
        rec.xyz = {c.x, c.y, c.z};
        out.push_back(std::move(rec));
    }
    return out;
}

Result<std::optional<SurfaceIntersection>> select_single_crossing(std::vector<SurfaceIntersection> crossings) {
    if (crossings.empty()) return std::optional<SurfaceIntersection>{};
    if (crossings.size() == 1) return std::optional<SurfaceIntersection>{std::move(crossings.front())};
    return fail(Error::unsupported(fmt::format(
        "trajectory crosses the surface {} times; call intersections(...) and select a crossing explicitly",
        crossings.size())));
}

Result<std::optional<SurfaceIntersection>> intersect_single(const Trajectory& trajectory,
                                                            const TriangleMeshSource& surface, double tolerance) {
    VZ_ASSIGN_OR_RETURN(auto crossings, intersect_trajectory_surface(trajectory, surface, tolerance));
    return select_single_crossing(std::move(crossings));
}

}  // namespace intersections
}  // namespace vz

namespace vz::intersections {

Result<std::vector<SurfaceIntersection>> bore_intersections(const Sidetrack& bore, const TriangleMeshSource& surface,
                                                            double tolerance) {
    const Trajectory* t = bore.active_trajectory();
    if (t == nullptr) return std::vector<SurfaceIntersection>{};
    VZ_ASSIGN_OR_RETURN(auto hits, intersect_trajectory_surface(*t, surface, tolerance));
    for (auto& h : hits) h = std::move(h).with_identity(std::nullopt, bore.label, std::nullopt);
    return hits;
}

Result<std::optional<SurfaceIntersection>> bore_intersection(const Sidetrack& bore,
                                                             const TriangleMeshSource& surface, double tolerance) {
    if (bore.active_trajectory() == nullptr) return std::optional<SurfaceIntersection>{};
    VZ_ASSIGN_OR_RETURN(auto hits, bore_intersections(bore, surface, tolerance));
    return select_single_crossing(std::move(hits));
}

Result<std::vector<SurfaceIntersection>> well_intersections(const Well& well, const TriangleMeshSource& surface,
                                                            double tolerance) {
    VZ_ASSIGN_OR_RETURN(const Sidetrack* bore, well.intersection_bore());
    const Trajectory* t = bore ? bore->active_trajectory() : nullptr;
    if (t == nullptr) return std::vector<SurfaceIntersection>{};
    VZ_ASSIGN_OR_RETURN(auto hits, intersect_trajectory_surface(*t, surface, tolerance));
    for (auto& h : hits) h = std::move(h).with_identity(well.name, bore->label, std::nullopt);
    return hits;
}

}  // namespace vz::intersections
