"""PointSet.to_surface(..., "min_curvature") solves its equations, checked
against them written out independently here:

- the least-squares plane of the picks, of least slope where they lie on one
  line, is taken out of their values; along a strip (fewer than 33 nodes
  across, at least four times as many along), of more than three picks,
  its slope across is shrunk by max(0, 1 - 4 s^2 / g^2), s its standard
  error, and its slope along refitted beside it;
- the trend R, on the trend lattice (the same extent, at most 33 nodes along
  each axis, or along a lattice narrower than that, not a strip, as many as
  keep 33 squared in all), minimises 0.75 (second differences along each
  axis, and twice the cell twists, squared) + 0.25 (first differences
  inside the core and far beyond the picks, half their extent or the
  lattice's width across where that is less, squared) + 64 n c (bilinear
  read at each term between its nodes less its departure, squared), terms
  of a whole pick or more on its nodes held; a term is the n picks nearest
  one node of the lattice, at their centroid, of their mean departure. c
  is 1 but on a strip, where it is the share of 1, 1/4, ..., 1/4096 whose
  trend, solved without each of five folds of the terms (ranked along the
  strip, in turn), misses the folds least, and 1 / (32 W^2) (its value at
  each node beyond the terms' outermost positions along the strip,
  squared; W its width in cells) is added;
- picks less than a cell apart, nearest different nodes, whose residuals
  from the trend differ by more than 0.15 of the range per cell of their
  distance join their nodes into groups; the picks of a group of several
  nodes take the trend at them plus the group's mean residual, and the
  trend is solved again for those, the terms of a group's nodes and of a
  node whose own picks step as steeply weighing 1/256 of their picks;
- the surface minimises the same bending + 0.25 (first differences of its
  departures from R, resampled by cubic convolution, squared), every pick
  holding its nearest node at its departure carried along R; where the
  picks held at a node, read bilinearly, miss by more than 0.5 % of the
  picks' range on average, the held values move by their node's miss and
  the surface is solved again (at most 8 times, while the largest miss
  falls by a fifth; the pass of least miss is kept), the nodes of a group
  moving by its picks' mean miss.

Against a solution in floating point, against exact rational solutions, and
against itself under offsets and scales of the picks."""

import math
from fractions import Fraction

import numpy as np
import pytest

import voridez as vz

TREND_NODES = 33
PICK_WEIGHT = 64


def _differences(n, order):
    """The first (order 1) or second (order 2) differences along an axis of
    n nodes, one row per difference that lies inside."""
    weights = [-1, 1] if order == 1 else [1, -2, 1]
    rows = max(0, n - len(weights) + 1)
    d = np.zeros((rows, n))
    for r in range(rows):
        d[r, r:r + len(weights)] = weights
    return d


def _axis_tension(n, tense):
    """L of the first differences with both nodes under the tension
    (tense(k)), and the indicator of those nodes."""
    d = _differences(n, 1)
    keep = np.array([tense(k) and tense(k + 1) for k in range(n - 1)], bool)
    inside = np.array([tense(k) for k in range(n)], float)
    return d[keep].T @ d[keep], np.diag(inside)


def _operator(ncol, nrow, reach=None):
    """Half the gradient of 0.75 (bending) + 0.25 (tension where reach =
    (along x, along y) says, everywhere without it), node i + j * ncol."""
    ix, iy = np.eye(ncol), np.eye(nrow)
    d2x, d2y, d1x, d1y = _differences(ncol, 2), _differences(nrow, 2), _differences(ncol, 1), _differences(nrow, 1)
    second = np.vstack([np.kron(iy, d2x), np.kron(d2y, ix), np.sqrt(2) * np.kron(d1y, d1x)])
    bend = np.round(0.75 * second.T @ second * 4) / 4  # multiples of 1/4; the square root of 2 leaves rounding
    everywhere = lambda k: True  # noqa: E731
    lx, cx = _axis_tension(ncol, reach[0] if reach else everywhere)
    ly, cy = _axis_tension(nrow, reach[1] if reach else everywhere)
    return bend + 0.25 * (np.kron(cy, lx) + np.kron(ly, cx))


def _core_axis(n, lo, hi, spacing, cap):
    """Where the trend's tension reaches along an axis: the core, three mean
    spacings inside the outermost picks, at most a third of the axis from
    each end, at least its middle two nodes; and the far zones, more than
    half the picks' extent beyond them, or `cap` (the lattice's width
    across, in the trend's units along) where that is less."""
    last = n - 1
    inset = lambda from_end: int(np.ceil(min(last / 3, max(0.0, from_end) + 3 * spacing)))  # noqa: E731
    a, b = min(inset(lo), (n - 2) // 2), min(max(n - 1 - min(inset(last - hi), n - 1), (n + 1) // 2), n - 1)
    beyond = lambda from_end: int(np.ceil(max(0.0, from_end - min(0.5 * (hi - lo), cap))))  # noqa: E731
    below, above = beyond(lo), beyond(last - hi)
    return lambda k: a <= k <= b or k < below or (above > 0 and k > last - above)


def _caps(ncol, nrow, tc, tr):
    """The lattice's width across each axis in the trend's units along it."""
    along = lambda n, m: 1.0 if m == n else (m - 1) / (n - 1)  # noqa: E731
    return (nrow - 1) * along(ncol, tc), (ncol - 1) * along(nrow, tr)


def _plane(at, values, across=None):
    """The least-squares plane of values at positions (i, j), of least slope
    where they lie on one line, as a function of (i, j). Along a strip whose
    short axis is `across` (0 for i, 1 for j), of more than three picks, its
    slope across shrunk by max(0, 1 - 4 s^2 / g^2) (g the slope, s its
    standard error) and its slope along refitted beside it."""
    i, j = (np.array(c, float) for c in zip(*at))
    z = np.asarray(values, float)
    ci, cj = i.mean(), j.mean()
    x = np.c_[i - ci, j - cj]
    coef = np.linalg.lstsq(x, z - z.mean(), rcond=1e-12)[0]
    normal = x.T @ x
    if across is not None and len(z) > 3 and np.linalg.det(normal) > 1e-18 * normal[0, 0] * normal[1, 1]:
        full = np.linalg.solve(normal, x.T @ (z - z.mean()))
        variance = ((z - z.mean() - x @ full) ** 2).sum() / (len(z) - 3) * np.linalg.inv(normal)[across, across]
        g = full[across]
        keep = max(0.0, 1.0 - 4.0 * variance / g**2) if g != 0 else 0.0
        if keep < 1.0:
            along = 1 - across
            coef = np.empty(2)
            coef[across] = g * keep
            coef[along] = (x[:, along] @ (z - z.mean()) - normal[along, across] * coef[across]) / normal[along, along]
    return lambda a, b: z.mean() + coef[0] * (a - ci) + coef[1] * (b - cj)


def _cubic(m, t):
    """Cubic convolution on an axis of m nodes at t (a float or a Fraction):
    (node, weight) pairs, the ends extended linearly."""
    c = min(math.floor(t), m - 2)
    s = t - c
    w = [0.5 * (-s**3 + 2 * s**2 - s), 0.5 * (3 * s**3 - 5 * s**2 + 2), 0.5 * (-3 * s**3 + 4 * s**2 + s), 0.5 * (s**3 - s**2)]
    nodes = [max(c - 1, 0), c, c + 1, min(c + 2, m - 1)]
    if c == 0:
        w[1] += 2 * w[0]
        w[2] -= w[0]
        w[0] = 0
    if c + 2 > m - 1:
        w[2] += 2 * w[3]
        w[1] -= w[3]
        w[3] = 0
    return list(zip(nodes, w))


def _to_trend(n, m, x):
    return x if m == n else x * (m - 1) / (n - 1)


def _trend_shape(ncol, nrow):
    """The trend lattice's nodes each way: at most 33, or along a lattice
    narrower than that, not a strip, as many more as keep 33 squared in
    all."""
    if _strip(ncol, nrow):
        return min(ncol, TREND_NODES), min(nrow, TREND_NODES)
    most = lambda other: max(TREND_NODES, TREND_NODES * TREND_NODES // min(other, TREND_NODES))  # noqa: E731
    return min(ncol, most(nrow)), min(nrow, most(ncol))


def _strip(ncol, nrow):
    """A lattice narrower than 33 nodes and at least four times as long."""
    return min(ncol, nrow) < TREND_NODES and max(ncol, nrow) >= 4 * min(ncol, nrow)


def _across(ncol, nrow):
    """A strip's short axis (0 for i, 1 for j), or None."""
    return (0 if ncol < nrow else 1) if _strip(ncol, nrow) else None


def _strip_pull(ncol, nrow, tc, tr, us, vs):
    """The weight of the trend's squared departure at each of its nodes (i
    + j tc): 1 / (32 W^2) along a strip beyond its terms' outermost
    positions along it (us, vs in the trend's units), W the trend
    lattice's width in cells; none elsewhere."""
    pull = np.zeros(tc * tr)
    if _strip(ncol, nrow):
        w = min(tc, tr) - 1
        j, i = np.mgrid[0:tr, 0:tc]
        along, where = (j, vs) if nrow > ncol else (i, us)
        pull[((along < min(where)) | (along > max(where))).ravel()] = 1.0 / 32.0 / (w * w)
    return pull


def _trend_reach(ncol, nrow, tc, tr, us, vs, spacing):
    """Where the trend's tension reaches: the core and the far zones."""
    cap_x, cap_y = _caps(ncol, nrow, tc, tr)
    return (_core_axis(tc, min(us), max(us), spacing, cap_x), _core_axis(tr, min(vs), max(vs), spacing, cap_y))


def _trend(ncol, nrow, at, d, weight, share=1.0):
    """The trend on its lattice [row][column], for terms of departures d at
    positions at (lattice units), each `weight` picks, weighed `share` of
    them."""
    weight = [w * share for w in weight]
    tc, tr = _trend_shape(ncol, nrow)
    pos = [(_to_trend(ncol, tc, u), _to_trend(nrow, tr, v)) for u, v in at]
    us, vs = [p[0] for p in pos], [p[1] for p in pos]
    spacing = np.sqrt(tc * tr / len(pos))
    a = _operator(tc, tr, _trend_reach(ncol, nrow, tc, tr, us, vs, spacing))
    a += np.diag(_strip_pull(ncol, nrow, tc, tr, us, vs))
    rhs = np.zeros(tc * tr)
    held = {}
    for (u, v), dep, n in zip(pos, d, weight):
        ri, rj = round(u), round(v)
        if abs(u - ri) <= 1e-9 and abs(v - rj) <= 1e-9 and n >= 1:  # a lighter term holds no node
            held.setdefault(ri + rj * tc, []).append(dep)
            continue
        ci, cj = min(int(np.floor(u)), tc - 2), min(int(np.floor(v)), tr - 2)
        s, t = u - ci, v - cj
        corners = [ci + cj * tc, ci + 1 + cj * tc, ci + (cj + 1) * tc, ci + 1 + (cj + 1) * tc]
        w = [(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t]
        for p, wp in zip(corners, w):
            rhs[p] += PICK_WEIGHT * n * wp * dep
            for q, wq in zip(corners, w):
                a[p, q] += PICK_WEIGHT * n * wp * wq
    x = np.zeros(tc * tr)
    fixed = np.zeros(tc * tr, bool)
    for k, deps in held.items():
        x[k], fixed[k] = np.mean(deps), True
    free = ~fixed
    x[free] = np.linalg.solve(a[np.ix_(free, free)], rhs[free] - a[np.ix_(free, fixed)] @ x[fixed])
    return x.reshape(tr, tc)


SHARES = [4.0**-k for k in range(7)]


def _share(ncol, nrow, at, d, weight):
    """The share of its picks a strip's trend weighs its terms by: the one
    of SHARES whose trend, solved without each of five folds of the terms
    (taken in turn along the strip), misses the fold least in the sum of
    squares weighed by picks; 1 elsewhere and for fewer than four terms."""
    if not _strip(ncol, nrow) or len(at) < 4:
        return 1.0
    along = 1 if nrow > ncol else 0
    fold = np.empty(len(at), int)
    fold[sorted(range(len(at)), key=lambda k: at[k][along])] = np.arange(len(at)) % 5
    best = None
    for share in SHARES:
        miss = 0.0
        for f in range(5):
            out = fold == f
            if out.all():
                continue
            keep = [k for k in range(len(at)) if not out[k]]
            trend = _trend(ncol, nrow, [at[k] for k in keep], [d[k] for k in keep], [weight[k] for k in keep], share)
            miss += sum(weight[k] * (_trend_at(trend, ncol, nrow, *at[k]) - d[k]) ** 2 for k in np.nonzero(out)[0])
        if best is None or miss < best[0]:
            best = (miss, share)
    return best[1]


def _trend_at(trend, ncol, nrow, u, v):
    tr, tc = trend.shape
    return sum(wa * wb * trend[b, a] for a, wa in _cubic(tc, _to_trend(ncol, tc, u))
               for b, wb in _cubic(tr, _to_trend(nrow, tr, v)))


def _resampled(trend, ncol, nrow):
    return np.array([[_trend_at(trend, ncol, nrow, i, j) for i in range(ncol)] for j in range(nrow)])


def _node(u, v, ncol):
    return int(np.floor(u + 0.5)) + int(np.floor(v + 0.5)) * ncol


def _terms(at, d, ncol):
    """The trend's terms: the picks nearest one node at their centroid, of
    their mean value, weighed by their count."""
    by_node = {}
    for k, (u, v) in enumerate(at):
        by_node.setdefault(_node(u, v, ncol), []).append(k)
    ks = list(by_node.values())
    return ([(sum(at[k][0] for k in g) / len(g), sum(at[k][1] for k in g) / len(g)) for g in ks],
            [sum(d[k] for k in g) / len(g) for g in ks], [len(g) for g in ks])


def _steps(a, b, at, residual, values, width):
    """Whether picks a and b step by more than 0.15 of the picks' range per
    cell of their distance: their residuals, and their values."""
    rise = 0.15 * width * np.hypot(at[a][0] - at[b][0], at[a][1] - at[b][1])
    return abs(residual[a] - residual[b]) > rise and abs(values[a] - values[b]) > rise


def _groups(at, residual, values, ncol, width):
    """The nodes that move as one: those of picks less than a cell apart,
    nearest different nodes, that step (`_steps`). {node: group}."""
    group = {_node(u, v, ncol): _node(u, v, ncol) for u, v in at}

    def root(n):
        while group[n] != n:
            n = group[n]
        return n

    for a in range(len(at)):
        for b in range(a + 1, len(at)):
            na, nb = _node(*at[a], ncol), _node(*at[b], ncol)
            dist = np.hypot(at[a][0] - at[b][0], at[a][1] - at[b][1])
            if na != nb and dist < 1.0 and _steps(a, b, at, residual, values, width):
                ra, rb = root(na), root(nb)
                group[max(ra, rb)] = min(ra, rb)
    return {n: root(n) for n in group}


def _surface_system(points, ncol, nrow):
    """The plane, the trend resampled onto the lattice, the held nodes'
    departures {node: value} of the surface's equations, the picks'
    departures as met (those of disagreeing close picks their group's) and
    the groups of nodes and the nodes whose picks disagree."""
    at = [(x, y) for x, y, _ in points]
    values = [v for _, _, v in points]
    plane = _plane(at, values, _across(ncol, nrow))
    d = [v - plane(x, y) for x, y, v in points]
    share = _share(ncol, nrow, *_terms(at, d, ncol))
    trend = _trend(ncol, nrow, *_terms(at, d, ncol), share)
    residual = [dep - _trend_at(trend, ncol, nrow, u, v) for (u, v), dep in zip(at, d)]
    groups = _groups(at, residual, values, ncol, max(values) - min(values))
    members = {}
    for k, (u, v) in enumerate(at):
        members.setdefault(groups[_node(u, v, ncol)], []).append(k)
    joined = {g for g, ks in members.items() if len({_node(*at[k], ncol) for k in ks}) > 1}
    # A node of a group, or whose own lowest and highest residuals step
    # more steeply than that, weighs 1/256 of its picks in the trend solved
    # again.
    conflict = {n for n in groups if groups[n] in joined}
    by_node = {}
    for k, (u, v) in enumerate(at):
        by_node.setdefault(_node(u, v, ncol), []).append(k)
    for n, ks in by_node.items():
        lo_k, hi_k = min(ks, key=lambda k: residual[k]), max(ks, key=lambda k: residual[k])
        if _steps(lo_k, hi_k, at, residual, values, max(values) - min(values)):
            conflict.add(n)
    if conflict:
        for g in joined:
            mean = sum(residual[k] for k in members[g]) / len(members[g])
            for k in members[g]:
                d[k] = _trend_at(trend, ncol, nrow, *at[k]) + mean
        pos, dep, weight = _terms(at, d, ncol)
        weight = [w / 256 if n in conflict else w for n, w in zip(by_node, weight)]
        trend = _trend(ncol, nrow, pos, dep, weight, share)
    else:
        # The picks agree: each is a term of the trend where it lies.
        trend = _trend(ncol, nrow, at, d, [1] * len(at), share)
    held = {}
    for (u, v), dep in zip(at, d):
        ri, rj = int(np.floor(u + 0.5)), int(np.floor(v + 0.5))
        carried = dep + _trend_at(trend, ncol, nrow, ri, rj) - _trend_at(trend, ncol, nrow, u, v)
        if abs(u - ri) <= 1e-9 and abs(v - rj) <= 1e-9 and groups[ri + rj * ncol] not in joined:
            carried = dep
        held.setdefault(ri + rj * ncol, []).append(carried)
    return plane, _resampled(trend, ncol, nrow), {k: np.mean(v) for k, v in held.items()}, d, groups, conflict


def _bilinear(z, u, v):
    """z [row j][column i] read bilinearly at (u, v)."""
    nrow, ncol = z.shape
    ci, cj = min(int(np.floor(u)), ncol - 2), min(int(np.floor(v)), nrow - 2)
    s, t = u - ci, v - cj
    return (1 - s) * ((1 - t) * z[cj, ci] + t * z[cj + 1, ci]) + s * ((1 - t) * z[cj, ci + 1] + t * z[cj + 1, ci + 1])


def _reference(points, ncol, nrow):
    """The surface [row j][column i] by its equations, solved densely, with
    the passes that bring the picks' reads to their nodes' values."""
    plane, trend, held, d, groups, conflict = _surface_system(points, ncol, nrow)
    a = _operator(ncol, nrow)
    lx, ly = (_differences(n, 1).T @ _differences(n, 1) for n in (ncol, nrow))
    pull = 0.25 * (np.kron(np.eye(nrow), lx) + np.kron(ly, np.eye(ncol))) @ trend.reshape(-1)
    fixed = np.zeros(ncol * nrow, bool)
    fixed[list(held)] = True
    free = ~fixed
    # Within 3 nodes of a node whose picks disagree, each free node is
    # anchored to the trend: 16 (z - R)^2.
    anchored = {i + j * ncol for n in conflict for i in range(n % ncol - 3, n % ncol + 4)
                for j in range(n // ncol - 3, n // ncol + 4) if 0 <= i < ncol and 0 <= j < nrow}
    for k in anchored:
        if free[k]:
            a[k, k] += 16.0
            pull[k] += 16.0 * trend.reshape(-1)[k]

    def solve(values):
        x = np.zeros(ncol * nrow)
        for k, v in values.items():
            x[k] = v
        x[free] = np.linalg.solve(a[np.ix_(free, free)], pull[free] - a[np.ix_(free, fixed)] @ x[fixed])
        return x.reshape(nrow, ncol)

    users = {}
    for (x, y, _), dep in zip(points, d):
        users.setdefault(groups[_node(x, y, ncol)], []).append((x, y, dep))

    def misses(z):
        by_group = {g: np.mean([d - _bilinear(z, x, y) for x, y, d in picks]) for g, picks in users.items()}
        return {k: by_group[groups[k]] for k in groups}

    z = solve(held)
    miss = misses(z)
    most = max(abs(m) for m in miss.values())
    values = [v for _, _, v in points]
    allowed = 5e-3 * (max(values) - min(values))
    for _ in range(8):
        if most <= allowed:
            break
        held = {k: v + miss[k] for k, v in held.items()}
        again = solve(held)
        next_miss = misses(again)
        next_most = max(abs(m) for m in next_miss.values())
        if not next_most < most:
            break
        z, miss, falls, most = again, next_miss, next_most <= 0.8 * most, next_most
        if not falls:
            break
    j, i = np.mgrid[0:nrow, 0:ncol]
    return z + plane(i, j)


def _grid(points, ncol, nrow):
    xs, ys, zs = zip(*points)
    geometry = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, ncol, nrow)
    surface = vz.PointSet.from_xyz(list(xs), list(ys), list(zs)).to_surface(geometry, "min_curvature")
    return np.array(surface.to_structured_mesh().values())  # [row j][column i]


SCATTERED = [(3, 4, 12.5), (31, 7, -3.25), (17, 22, 40.0), (5, 26, 8.0), (26, 25, 19.5), (12, 12, 2.0),
             (36, 15, -7.0)]
ROW = [(4 * k + 2, 9, 5.0 + (k % 3)) for k in range(8)]  # every pick on one row: no slope across it
BETWEEN = [(3.25, 4.5, 12.5), (31.7, 7.1, -3.25), (17.5, 21.5, 40.0), (5.0, 26.4, 8.0), (26.9, 25.2, 19.5),
           (12.3, 12.0, 2.0), (36.6, 15.5, -7.0), (12.45, 12.1, 3.0), (20.0, 3.0, 1.0)]

CASES = {
    "scattered picks": (40, 30, SCATTERED),
    "picks on one row": (40, 30, ROW),
    "picks on a diagonal": (30, 30, [(k, k, float(k % 5)) for k in range(2, 28, 3)]),
    "narrow lattice": (3, 60, [(k % 3, 7 * k + 1, 100.0 + (k * k * 37 % 11)) for k in range(9)]),
    "two columns": (2, 50, [(k % 2, 5 * k + 2, float(k * k % 7)) for k in range(9)]),
    "picks between nodes": (40, 30, BETWEEN),
    "picks between nodes of a long lattice": (9, 140, [(k % 9 * 0.93, 16.3 * k + 0.5, 7.0 + k % 4) for k in range(8)]),
    # A smooth horizon along a strip, whose trend keeps its terms' full
    # weight (unrelated values, above, take a share of it).
    "picks of a horizon along a strip": (4, 120, [(k % 4 * 0.9 + 0.2, 9.7 * k + 1.3,
                                                   round(50 + 0.1 * (k % 4) + 8 * math.sin(9.7 * k / 40), 3))
                                                  for k in range(12)]),
    # A pair 0.2 cells apart at one node and one at two nodes, each a step
    # of some half the range: met at their means, the trend barely bent.
    "picks that disagree within a cell": (40, 30, BETWEEN + [(22.4, 9.0, 30.0), (22.6, 9.0, 5.0), (8.3, 18.2, 35.0),
                                                             (8.45, 18.3, -5.0)]),
    # Exact picks of a parabola within 0.4 cells of a row, some pairs less
    # than a cell apart: the plane takes a steep slope across the row from
    # their scatter, which the trend lags, so their residuals step though
    # their values do not: they agree, and each is a term of the trend.
    "exact picks along a row": (40, 30, [(x, y, round(20 + 0.05 * (x - 20) ** 2, 3)) for x, y in [
        (2.1, 15.09), (2.58, 14.91), (2.99, 15.4), (3.18, 15.38), (3.43, 15.15), (6.35, 15.12), (8.15, 15.15),
        (11.44, 14.91), (12.49, 14.71), (16.79, 15.18), (20.95, 15.02), (21.03, 14.85), (23.23, 14.99),
        (24.29, 15.31), (24.65, 15.35), (25.47, 14.89), (27.53, 15.06), (27.54, 14.86), (30.46, 15.08),
        (30.55, 14.87), (32.01, 14.91), (32.21, 15.31), (33.95, 14.78), (34.73, 15.1)]]),
}
# Picks that a plane passes through: the surface is that plane.
PLANAR = {
    "three picks": (40, 30, SCATTERED[:3]),
    "two picks": (40, 30, SCATTERED[3:5]),
    "one pick": (40, 30, SCATTERED[:1]),
    "picks of a plane on a narrow lattice": (3, 60, [(k % 3, 7 * k + 1, 100.0 + 4 * (k % 3) + k // 3) for k in range(9)]),
    "picks of a plane between nodes": (40, 30, [(x, y, 3.0 + 0.25 * x - 0.5 * y) for x, y, _ in BETWEEN]),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_the_surface_solves_its_equations(case):
    ncol, nrow, points = CASES[case]
    z = _grid(points, ncol, nrow)
    for x, y, v in points:
        if x == int(x) and y == int(y):
            assert z[int(y), int(x)] == v
    width = max(v for _, _, v in points) - min(v for _, _, v in points)
    assert np.abs(z - _reference(points, ncol, nrow)).max() <= 1e-9 * width


@pytest.mark.parametrize("case", sorted(PLANAR))
def test_picks_a_plane_passes_through_give_that_plane(case):
    # One pick: its value; two: the line through them along their
    # direction and no slope across it; three or more: their plane.
    ncol, nrow, points = PLANAR[case]
    z = _grid(points, ncol, nrow)
    j, i = np.mgrid[0:nrow, 0:ncol]
    plane = _plane([(x, y) for x, y, _ in points], [v for _, _, v in points])(i, j)
    assert np.abs(z - plane).max() <= 1e-12 * max(1.0, np.abs(plane).max())


@pytest.mark.parametrize("case", sorted(CASES) + sorted(PLANAR))
@pytest.mark.parametrize("offset", [1234.5, -1e6, 0.1])
def test_an_offset_of_the_picks_offsets_the_surface(case, offset):
    ncol, nrow, points = {**CASES, **PLANAR}[case]
    z = _grid(points, ncol, nrow)
    moved = _grid([(x, y, v + offset) for x, y, v in points], ncol, nrow)
    width = z.max() - z.min()
    assert np.abs((moved - offset) - z).max() <= 1e-9 * max(width, abs(offset))


@pytest.mark.parametrize("case", sorted(CASES) + sorted(PLANAR))
@pytest.mark.parametrize("value", [1234.5, 0.1, -3e-7])
def test_picks_of_one_value_give_that_value_everywhere(case, value):
    ncol, nrow, points = {**CASES, **PLANAR}[case]
    z = _grid([(x, y, value) for x, y, _ in points], ncol, nrow)
    assert (z == value).all()


@pytest.mark.parametrize("scale", [1e160, 1e-210, 2.0**-1000, 2.0**600, 1e306])
def test_extreme_values_scale_the_surface(scale):
    ncol, nrow, points = CASES["scattered picks"]
    z = _grid(points, ncol, nrow)
    scaled = _grid([(x, y, v * scale) for x, y, v in points], ncol, nrow)
    assert np.isfinite(scaled).all()
    assert np.abs(scaled / scale - z).max() <= 1e-12 * np.abs(z).max()


def _solve_exact(ncol, nrow, rows, value, rhs):
    """Exact solution of the symmetric system whose row at node k is
    rows(k) ({node: Fraction}), the nodes in `value` held, by elimination
    without rounding; free nodes numbered across the short side first,
    which keeps the band narrow."""
    order = range(ncol * nrow) if ncol <= nrow else [i + j * ncol for i in range(ncol) for j in range(nrow)]
    free = [k for k in order if k not in value]
    index = {k: r for r, k in enumerate(free)}
    band, right = [], []
    for k in free:
        row, r = {}, rhs.get(k, Fraction(0))
        for col, w in rows(k).items():
            if col in value:
                r -= w * value[col]
            else:
                row[index[col]] = row.get(index[col], 0) + w
        band.append(row)
        right.append(r)
    m = len(free)
    reach = 3 * min(ncol, nrow) + 3
    for k in range(m):
        for r in range(k + 1, min(m, k + reach)):
            f = band[r].pop(k, 0)
            if not f:
                continue
            f /= band[k][k]
            for col, v in band[k].items():
                if col > k:
                    band[r][col] = band[r].get(col, 0) - f * v
            right[r] -= f * right[k]
    x = [Fraction(0)] * m
    for k in range(m - 1, -1, -1):
        x[k] = (right[k] - sum(v * x[col] for col, v in band[k].items() if col > k)) / band[k][k]
    out = dict(value)
    out.update({k: x[r] for k, r in index.items()})
    return out


def _sparse_rows(a):
    return lambda k: {int(c): Fraction(a[k, c]) for c in np.nonzero(a[k])[0]}


def _exact_surface(ncol, nrow, picks):
    """The surface in exact rational arithmetic, picks on nodes (binary
    fractions): their plane solved exactly, the trend's and the surface's
    systems, whose weights are multiples of 1/4 or exact ratios of the
    lattices' sizes, eliminated without rounding."""
    n = len(picks)
    fi, fj, fz = ([Fraction(p[k]) for p in picks] for k in range(3))
    mi, mj, mz = sum(fi) / n, sum(fj) / n, sum(fz) / n
    suu = sum((u - mi) ** 2 for u in fi)
    svv = sum((v - mj) ** 2 for v in fj)
    suv = sum((u - mi) * (v - mj) for u, v in zip(fi, fj))
    suz = sum((u - mi) * (w - mz) for u, w in zip(fi, fz))
    svz = sum((v - mj) * (w - mz) for v, w in zip(fj, fz))
    det = suu * svv - suv * suv
    b, c = (svv * suz - suv * svz) / det, (suu * svz - suv * suz) / det
    across = _across(ncol, nrow)
    if across is not None and n > 3:
        # The slope across the strip shrunk by its standard error, the slope
        # along refitted beside it.
        rss = sum((w - mz - b * (u - mi) - c * (v - mj)) ** 2 for u, v, w in zip(fi, fj, fz))
        variance = rss / (n - 3) * (svv if across == 0 else suu) / det
        g = b if across == 0 else c
        keep = max(Fraction(0), 1 - 4 * variance / g**2) if g != 0 else Fraction(0)
        if across == 0:
            b = g * keep
            c = (svz - suv * b) / svv
        else:
            c = g * keep
            b = (suz - suv * c) / suu
    plane = lambda i, j: mz + b * (i - mi) + c * (j - mj)  # noqa: E731
    dep = [Fraction(v) - plane(i, j) for i, j, v in picks]
    # The share of its picks a strip's trend weighs them by, a choice
    # among powers of two made on the departures' nearest doubles.
    share = Fraction(_share(ncol, nrow, [(i, j) for i, j, _ in picks], [float(d) for d in dep], [1] * n))
    # The trend: picks between its nodes are terms of its energy; a pick
    # on a node holds it where it weighs a whole pick.
    tc, tr = _trend_shape(ncol, nrow)
    pos = [(Fraction(i * (tc - 1), ncol - 1) if tc < ncol else Fraction(i),
            Fraction(j * (tr - 1), nrow - 1) if tr < nrow else Fraction(j)) for i, j, _ in picks]
    spacing = np.sqrt(tc * tr / n)
    a = _operator(tc, tr, _trend_reach(ncol, nrow, tc, tr, [float(p[0]) for p in pos], [float(p[1]) for p in pos],
                                       spacing))
    pull = _strip_pull(ncol, nrow, tc, tr, [float(p[0]) for p in pos], [float(p[1]) for p in pos])
    extra, rhs, held = {(k, k): Fraction(pull[k]) for k in range(tc * tr) if pull[k]}, {}, {}
    for (u, v), d in zip(pos, dep):
        if u.denominator == 1 and v.denominator == 1 and share == 1:
            held.setdefault(int(u) + int(v) * tc, []).append(d)
            continue
        ci, cj = min(int(u), tc - 2), min(int(v), tr - 2)
        s, t = u - ci, v - cj
        corners = [ci + cj * tc, ci + 1 + cj * tc, ci + (cj + 1) * tc, ci + 1 + (cj + 1) * tc]
        w = [(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t]
        for p, wp in zip(corners, w):
            rhs[p] = rhs.get(p, 0) + PICK_WEIGHT * share * wp * d
            for q, wq in zip(corners, w):
                extra[(p, q)] = extra.get((p, q), 0) + PICK_WEIGHT * share * wp * wq
    base = _sparse_rows(a)

    def trend_rows(k):
        row = base(k)
        for (p, q), w in extra.items():
            if p == k:
                row[q] = row.get(q, 0) + w
        return row

    trend = _solve_exact(tc, tr, trend_rows, {k: sum(v) / len(v) for k, v in held.items()}, rhs)

    def along(n, m, x):
        return Fraction(x * (m - 1), n - 1) if m < n else Fraction(x)

    resampled = {i + j * ncol: sum(wa * wb * trend[a + bb * tc] for a, wa in _cubic(tc, along(ncol, tc, i))
                                   for bb, wb in _cubic(tr, along(nrow, tr, j)))
                 for i in range(ncol) for j in range(nrow)}
    # The surface: tension on its departures from the trend; picks on nodes
    # hold them at their departures.
    full = _sparse_rows(_operator(ncol, nrow))
    pull = {}
    for j in range(nrow):
        for i in range(ncol):
            k = i + j * ncol
            neighbours = [k - 1] * (i > 0) + [k + 1] * (i + 1 < ncol) + [k - ncol] * (j > 0) + [k + ncol] * (j + 1 < nrow)
            pull[k] = Fraction(1, 4) * sum(resampled[k] - resampled[q] for q in neighbours)
    value = {}
    for (i, j, _), d in zip(picks, dep):
        value.setdefault(i + j * ncol, []).append(d)
    x = _solve_exact(ncol, nrow, full, {k: sum(v) / len(v) for k, v in value.items()}, pull)
    z = np.empty(ncol * nrow)
    for k, v in x.items():
        z[k] = float(plane(k % ncol, k // ncol) + v)
    for i, j, v in picks:
        z[i + j * ncol] = v
    return z.reshape(nrow, ncol)


def _random_picks(ncol, nrow, count, seed):
    rng = np.random.default_rng(seed)
    nodes = rng.choice(ncol * nrow, count, replace=False)
    return [(int(k % ncol), int(k // ncol), float(101.3 + 5 * rng.random())) for k in nodes]


# Lattices a few nodes across and a long way along (whose trend lattice is
# smaller), and small square ones, against the equations' own solution.
EXACT = {
    "3 x 150, ten picks": (3, 150, _random_picks(3, 150, 10, 2)),
    "4 x 90, eight picks": (4, 90, _random_picks(4, 90, 8, 4)),
    "90 x 3, eight picks": (90, 3, _random_picks(90, 3, 8, 1)),
    "12 x 12, five picks": (12, 12, _random_picks(12, 12, 5, 7)),
}


@pytest.mark.parametrize("case", sorted(EXACT))
def test_surfaces_are_the_exact_solution(case):
    ncol, nrow, picks = EXACT[case]
    exact = _exact_surface(ncol, nrow, picks)
    z = _grid(picks, ncol, nrow)
    width = max(v for _, _, v in picks) - min(v for _, _, v in picks)
    assert np.abs(z - exact).max() <= 1e-11 * width


def _apply(z, pull):
    """The surface's equations applied to z [row j][column i] axis by axis,
    without forming the whole operator: 0.75 bending + 0.25 tension, less
    the trend's pull."""
    nrow, ncol = z.shape
    b_x, b_y = (_differences(n, 2).T @ _differences(n, 2) for n in (ncol, nrow))
    l_x, l_y = (_differences(n, 1).T @ _differences(n, 1) for n in (ncol, nrow))
    return 0.75 * (z @ b_x + b_y @ z + 2 * l_y @ z @ l_x) + 0.25 * (z @ l_x + l_y @ z) - pull


@pytest.mark.parametrize("ncol, nrow, count", [(520, 9, 12), (300, 31, 40), (33, 400, 7)])
def test_large_lattices_solve_their_equations(ncol, nrow, count):
    # Solved by conjugate gradients and multigrid rather than by band
    # factors, with a trend lattice smaller than the lattice; sizes of odd
    # and even counts along each axis, picks between nodes.
    rng = np.random.default_rng(ncol + count)
    picks = [(float(rng.uniform(0, ncol - 1)), float(rng.uniform(0, nrow - 1)), float(101.3 + 5 * rng.random()))
             for _ in range(count)]
    z = _grid(picks, ncol, nrow)
    assert np.isfinite(z).all()
    plane, trend, held, _, _, _ = _surface_system(picks, ncol, nrow)
    free = np.ones(z.shape, bool)
    j, i = np.mgrid[0:nrow, 0:ncol]
    departures = z - plane(i, j)
    # The held nodes' values are the picks' carried along the trend, moved
    # by the passes until the picks read back within 0.5 % of their range.
    width = max(v for _, _, v in picks) - min(v for _, _, v in picks)
    for k in held:
        free[k // ncol, k % ncol] = False
    for x, y, v in picks:
        assert abs(_bilinear(z, x, y) - v) <= 5e-3 * width
    l_x, l_y = (_differences(n, 1).T @ _differences(n, 1) for n in (ncol, nrow))
    pull = 0.25 * (trend @ l_x + l_y @ trend)
    scale = 64.0 * max(np.abs(departures).max(), np.abs(trend).max(), 1e-3 * np.abs(z).max())
    assert np.abs(_apply(departures, pull)[free]).max() <= 1e-12 * scale
