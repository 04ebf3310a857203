#include "gridding/mincurv/plane.hpp"

#include <cstddef>

namespace vz::gridding::mincurv {

Plane fit_plane(std::span<const std::pair<std::uint64_t, std::uint64_t>> nodes, std::span<const double> values) {
    Plane p;
    const std::size_t n = nodes.size();
    if (n == 0) return p;
    // Offsets from the first node are exact integers; the sums in long
    // double.
    const auto i0 = static_cast<std::int64_t>(nodes[0].first), j0 = static_cast<std::int64_t>(nodes[0].second);
    long double su = 0, sv = 0, sz = 0;
    for (std::size_t k = 0; k < n; ++k) {
        su += static_cast<long double>(static_cast<std::int64_t>(nodes[k].first) - i0);
        sv += static_cast<long double>(static_cast<std::int64_t>(nodes[k].second) - j0);
        sz += values[k];
    }
    const long double mu = su / n, mv = sv / n, mz = sz / n;
    p.i0 = static_cast<double>(static_cast<long double>(i0) + mu);
    p.j0 = static_cast<double>(static_cast<long double>(j0) + mv);
    p.a = static_cast<double>(mz);

    // Whether the nodes lie on one line, decided exactly: every offset from
    // the first node parallel to the first offset that is not zero.
    std::int64_t di = 0, dj = 0;
    bool line = true;
    for (std::size_t k = 1; k < n && line; ++k) {
        const std::int64_t u = static_cast<std::int64_t>(nodes[k].first) - i0;
        const std::int64_t v = static_cast<std::int64_t>(nodes[k].second) - j0;
        if (di == 0 && dj == 0) {
            di = u, dj = v;
            continue;
        }
        line = static_cast<__int128>(u) * dj == static_cast<__int128>(v) * di;
    }
    if (di == 0 && dj == 0) return p;  // one node

    long double suu = 0, suv = 0, svv = 0, suz = 0, svz = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double u = static_cast<long double>(static_cast<std::int64_t>(nodes[k].first) - i0) - mu;
        const long double v = static_cast<long double>(static_cast<std::int64_t>(nodes[k].second) - j0) - mv;
        const long double z = values[k] - mz;
        suu += u * u;
        suv += u * v;
        svv += v * v;
        suz += u * z;
        svz += v * z;
    }
    if (line) {
        // The line's direction (di, dj): the slope along it, none across.
        const long double len2 = static_cast<long double>(di) * di + static_cast<long double>(dj) * dj;
        long double stt = 0, stz = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const long double u = static_cast<long double>(static_cast<std::int64_t>(nodes[k].first) - i0) - mu;
            const long double v = static_cast<long double>(static_cast<std::int64_t>(nodes[k].second) - j0) - mv;
            const long double t = (u * di + v * dj) / len2;
            stt += t * t;
            stz += t * (values[k] - mz);
        }
        const long double slope = stz / stt;
        p.b = static_cast<double>(slope * di / len2);
        p.c = static_cast<double>(slope * dj / len2);
        return p;
    }
    const long double det = suu * svv - suv * suv;
    p.b = static_cast<double>((svv * suz - suv * svz) / det);
    p.c = static_cast<double>((suu * svz - suv * suz) / det);
    return p;
}

}  // namespace vz::gridding::mincurv
