"""PointSet.to_surface(..., "min_curvature") whatever part of the map the
picks cover: clustered wells, a few wells on a large lattice, a narrow
strip. Each check is against a reference exact by construction: planes come
back, the same picks mirrored, transposed or offset give the same surface
mirrored, transposed or offset, consistent picks are met."""

import re
import warnings

import numpy as np
import pytest

import voridez as vz
from min_curvature_peers import gmt, leave, needs_gmt, ours, read_grid, real_grid, wells


def _surface(picks, ncol, nrow):
    xs, ys, zs = zip(*picks)
    geometry = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, ncol, nrow)
    return vz.PointSet.from_xyz(list(xs), list(ys), list(zs)).to_surface(geometry, "min_curvature")


def _grid(picks, ncol, nrow):
    return np.array(_surface(picks, ncol, nrow).to_structured_mesh().values())  # [row j][column i]


def _nodes(ncol, nrow, count, width, height, seed):
    """`count` distinct nodes in the `width` x `height` share of the lattice
    at its origin."""
    rng = np.random.default_rng(seed)
    nodes = set()
    while len(nodes) < count:
        nodes.add((int(rng.integers(0, max(1, int(ncol * width)))), int(rng.integers(0, max(1, int(nrow * height))))))
    return sorted(nodes)


# Wells in one part of the map, a few wells far apart, a narrow strip.
LAYOUTS = {
    "ten picks near a corner": (200, 200, _nodes(200, 200, 10, 0.125, 0.125, 1)),
    "five picks in a corner": (180, 180, _nodes(180, 180, 5, 0.1, 0.1, 1)),
    "fifty picks in a corner sixteenth": (240, 240, _nodes(240, 240, 50, 0.25, 0.25, 3)),
    "five picks along a strip": (24, 500, _nodes(24, 500, 5, 1.0, 1.0, 1)),
    "picks on two of three columns": (3, 400, [(k % 2 * 2, 37 * k + 5) for k in range(10)]),
}


def _bumpy(i, j):
    return 1500.0 + 30.0 * np.sin(i / 17.0) * np.cos(j / 23.0) + 0.2 * i


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_a_plane_comes_back_exactly(layout):
    ncol, nrow, nodes = LAYOUTS[layout]
    f = lambda i, j: 1500.0 + 0.2 * i - 0.1 * j  # noqa: E731
    z = _grid([(i, j, f(i, j)) for i, j in nodes], ncol, nrow)
    j, i = np.mgrid[0:nrow, 0:ncol]
    exact = f(i, j)
    assert np.abs(z - exact).max() <= 1e-9 * (exact.max() - exact.min())


@pytest.mark.parametrize("shift", [1e-6, 1.0, 50.0, 1e4])
@pytest.mark.parametrize("apart", [0.0, 0.3])
@pytest.mark.parametrize("bump", [0.0, 1e-3])
def test_a_plane_picked_twice_at_odds_gives_the_plane_of_their_means(shift, apart, bump):
    # Every pick given again, off by `shift` (two vintages of one horizon):
    # each pair is one group whose picks disagree, and the groups' means lie
    # on a plane (or within `bump` of one), which is the surface to the
    # picks' tolerance. Their scatter against a plate with next to nothing
    # to carry once weighed too little for the lattice's equations to hold
    # the surface's level at all.
    # Picks some four cells apart, so that each pair is a group of its own.
    rng = np.random.default_rng(7)
    i, j = (v.ravel() + rng.uniform(0.0, 1.0, 80) for v in np.mgrid[1:40:4, 1:30:4])
    f = lambda i, j: 1000.0 + 5.0 * i - 2.0 * j  # noqa: E731
    g = lambda i, j: f(i, j) + bump * np.sin(i / 7.0) * np.cos(j / 5.0)  # noqa: E731
    picks = [(a, b, g(a, b)) for a, b in zip(i, j)] + [(a + apart, b, g(a, b) + shift) for a, b in zip(i, j)]
    z = _grid(picks, 41, 31)
    jj, ii = np.mgrid[0:31, 0:41]
    exact = f(ii - apart / 2, jj) + shift / 2
    values = [v for _, _, v in picks]
    assert np.abs(z - exact).max() <= (1e-9 * np.ptp(values) if bump == 0 else 2 * bump)


def _dome(i, j):
    return 1000.0 + 0.25 * ((i - 20.0) ** 2 + (j - 14.0) ** 2)


def _dome_picks(step):
    """Exact picks of the dome some `step` cells apart on 41 x 31 nodes,
    each somewhere in its cell: their columns, rows and values."""
    rng = np.random.default_rng(step)
    i, j = (v.ravel() + rng.uniform(0.2, 0.8, v.size) for v in np.mgrid[0:40:step, 0:30:step])
    return i, j, _dome(i, j)


def _wave_picks(count, seed):
    """`count` exact picks of one wave, half to one wavelength across a
    lattice of 6 to 31 nodes a side, no two within a cell of each other:
    the lattice's size, the picks' columns, rows and values."""
    rng = np.random.default_rng(seed)
    ncol, nrow = (int(v) for v in rng.integers(6, 32, 2))
    turn, phase = rng.uniform(0, np.pi), rng.uniform(0, 2 * np.pi)
    length = max(ncol, nrow) / rng.uniform(0.5, 1.0)
    while True:
        i, j = rng.uniform(0, ncol - 1, count), rng.uniform(0, nrow - 1, count)
        apart = (np.abs(i[:, None] - i) >= 1) | (np.abs(j[:, None] - j) >= 1) | np.eye(count, dtype=bool)
        if apart.all():
            break
    z = 100.0 + 20.0 * np.sin(2 * np.pi * (i * np.cos(turn) + j * np.sin(turn)) / length + phase)
    return ncol, nrow, i, j, z


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("count", [5, 6])
def test_a_few_exact_picks_are_met(count, seed):
    # Five or six exact picks of a smooth surface, each a group of its own:
    # every one is met to 1e-6 of their range. Their plane leaves two or
    # three values free, no more than a smoothed model has parameters, so
    # nothing tells their noise from the plate's own variation; smoothed to
    # their plane, picks were missed by up to two thirds of their range.
    ncol, nrow, i, j, z = _wave_picks(count, seed)
    gridded = _surface(list(zip(i, j, z)), ncol, nrow)
    assert max(abs(gridded.sample(a, b) - v) for a, b, v in zip(i, j, z)) <= 1e-6 * np.ptp(z)


@pytest.mark.parametrize("blunder", [3000.0, -999.25, 1e6])
@pytest.mark.parametrize("step", [8, 5, 2])
def test_a_blunder_among_exact_picks_is_left_and_the_others_met(step, blunder):
    # Exact picks of a dome some `step` cells apart, one of them replaced by
    # a value far off the rest (a null left in a file). Read as the noise
    # of every pick it would have the map smoothed to near their mean: it
    # is left, the others are met as consistent picks are, to 1e-6 of their
    # own range (not of one the null widens a thousandfold), and the map
    # ten cells from it (500 m on cells of 50 m) moves no more than a fault
    # pair may move it. The user is told of it, with its value.
    i, j, z = _dome_picks(step)
    k = len(z) // 2
    clean = _grid(list(zip(np.delete(i, k), np.delete(j, k), np.delete(z, k))), 41, 31)
    z_with = z.copy()
    z_with[k] = blunder
    told = rf"1 of {len(z)} samples was taken as a blunder and weighs next to nothing \({blunder:.15g}\)"
    with pytest.warns(vz.GeometryWarning, match=told):
        gridded = _surface(list(zip(i, j, z_with)), 41, 31)
    surface = np.array(gridded.to_structured_mesh().values())
    jj, ii = np.mgrid[0:31, 0:41]
    at = np.array([gridded.sample(a, b) for a, b in zip(i, j)])
    others = np.arange(len(z)) != k
    assert np.abs(at - z_with)[others].max() <= 1e-6 * np.ptp(z[others])
    assert abs(at[k] - blunder) >= 0.5 * abs(blunder - z[k])
    far = np.hypot(ii - i[k], jj - j[k]) >= 10.0
    assert np.abs(surface - clean)[far].max() <= 0.005 * np.ptp(z)


@pytest.mark.parametrize("noise", [0.0, 0.01, 0.03])
@pytest.mark.parametrize("seed", range(8))
def test_a_null_among_more_picks_than_the_choice_reads_is_left(seed, noise):
    # A thousand picks of the dome over 101 x 81 nodes (some 800 groups,
    # more than the weight's choice reads), exact or with noise of 1 or 3 %
    # of their range, and a null in a cell of its own. Whether or not the
    # choice's sample along its curve would hold the null, it is judged:
    # left, so that the map moves from the one of the other picks alone by
    # no more than a fault pair may move it; met, its spike would have
    # every pick smoothed by its noise, or every pick met at the short
    # length a spike needs.
    rng = np.random.default_rng(seed)
    x, y = rng.uniform(0, 100, 1000), rng.uniform(0, 80, 1000)
    z = _dome(0.4 * x, 0.4 * y)
    z += rng.normal(0.0, noise * np.ptp(z), 1000)
    at = rng.uniform([10, 10], [90, 70])
    keep = np.maximum(np.abs(x - at[0]), np.abs(y - at[1])) > 1.0
    picks = list(zip(x[keep], y[keep], z[keep]))
    clean = _grid(picks, 101, 81)
    gridded = _surface(picks + [(at[0], at[1], -999.25)], 101, 81)
    surface = np.array(gridded.to_structured_mesh().values())
    assert abs(gridded.sample(*at) + 999.25) >= 0.5 * abs(-999.25 - _dome(0.4 * at[0], 0.4 * at[1]))
    assert np.abs(surface - clean).max() <= 0.005 * np.ptp(z[keep])


def _apart(rng, count, low, high, gap):
    """`count` places in the box [low, high], no two within `gap` of each other."""
    places = []
    while len(places) < count:
        p = rng.uniform(low, high)
        if all(np.hypot(*(p - q)) >= gap for q in places):
            places.append(p)
    return np.array(places)


@pytest.mark.parametrize("noise", [0.0, 0.01])
@pytest.mark.parametrize("nulls", [2, 5, 16])
@pytest.mark.parametrize("seed", range(3))
def test_nulls_scattered_among_many_picks_are_left(seed, nulls, noise):
    # Eight thousand picks of the dome over 101 x 81 nodes, exact or with
    # noise of 1 % of their range, and several nulls, each in a cell of its
    # own with picks between any two. No one of them lies beyond the others'
    # spread, the others' nulls within it; judged each with the others
    # present, each hid the rest: the map was smoothed to near the picks'
    # mean, or a null met took it 20 times their range away. Each is left,
    # and told, and the map moves from the one of the other picks alone by
    # no more than a fault pair may move it.
    rng = np.random.default_rng(100 + seed)
    x, y = rng.uniform(0, 100, 8000), rng.uniform(0, 80, 8000)
    z = _dome(0.4 * x, 0.4 * y)
    z += rng.normal(0.0, noise * np.ptp(z), z.size)
    at = _apart(rng, nulls, [5, 5], [95, 75], 6.0)
    keep = np.min(np.maximum(np.abs(x[:, None] - at[:, 0]), np.abs(y[:, None] - at[:, 1])), axis=1) > 1.0
    picks = list(zip(x[keep], y[keep], z[keep]))
    clean = _grid(picks, 101, 81)
    told = rf"{nulls} of {len(picks) + nulls} samples were taken as blunders and weigh next to nothing \(-999.25\)"
    with pytest.warns(vz.GeometryWarning, match=told):
        gridded = _surface(picks + [(a, b, -999.25) for a, b in at], 101, 81)
    surface = np.array(gridded.to_structured_mesh().values())
    for a, b in at:
        assert abs(gridded.sample(a, b) + 999.25) >= 0.5 * abs(-999.25 - _dome(0.4 * a, 0.4 * b))
    assert np.abs(surface - clean).max() <= 0.005 * np.ptp(z[keep])


@pytest.mark.parametrize("name", ["reek", "volantis", "therys"])
def test_nulls_beside_wells_of_a_real_horizon_are_left(name):
    # 30 to 80 wells of one pick each on a real horizon, and three nulls
    # given beside three of them, within their cells, as a tops file's
    # missing values may come. Taken into a group with the pick beside it,
    # each null made the group's mean neither, and the map moved from the
    # one of the wells alone by up to 0.28 of their range, untold. Each null
    # is left and told, and the map is the one of the wells alone.
    a, h = real_grid(name)
    rng = np.random.default_rng(502)
    xyz = wells(a, h, int(rng.integers(30, 81)), rng)
    k = rng.choice(len(xyz), 3, replace=False)
    nulls = np.c_[xyz[k, :2] + rng.uniform(-0.3, 0.3, (3, 2)) * h, np.full(3, -999.25)]
    geometry = vz.GridGeometry(0.0, 0.0, h, h, *a.shape)
    alone = vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2]).to_surface(geometry, "min_curvature")
    given = np.r_[xyz, nulls]
    told = rf"3 of {len(given)} samples were taken as blunders and weigh next to nothing \(-999.25\)"
    with pytest.warns(vz.GeometryWarning, match=told):
        surface = vz.PointSet.from_xyz(given[:, 0], given[:, 1], given[:, 2]).to_surface(geometry, "min_curvature")
    assert np.abs(surface.to_numpy() - alone.to_numpy()).max() <= 1e-6 * np.ptp(xyz[:, 2])


@pytest.mark.parametrize("name, count", [("volantis", 20_000), ("volantis", 100_000), ("therys", 20_000)])
def test_noise_alone_among_many_picks_is_told_of_no_blunder(name, count):
    # Dense picks of a real horizon, each with noise of 1 % of its range and
    # no blunder among them. The choice reads the least and the greatest
    # for their values among all the picks; the most extreme of that many
    # noisy values lies beyond the bound of the few hundred it reads, and
    # one to three were told as blunders (left with noise of their own).
    # Judged as the most extreme of all of them, none is.
    a, h = real_grid(name)
    rng = np.random.default_rng(count + 100)
    defined = np.argwhere(np.isfinite(a))
    at = (defined[rng.integers(0, len(defined), count)] + rng.uniform(-0.5, 0.5, (count, 2))).clip(
        0, np.array(a.shape) - 1) * h
    z = read_grid(a, h, at[:, 0], at[:, 1])
    keep = np.isfinite(z)
    at, z = at[keep], z[keep] + rng.normal(0.0, 0.01 * np.nanmax(a) - 0.01 * np.nanmin(a), keep.sum())
    geometry = vz.GridGeometry(0.0, 0.0, h, h, *a.shape)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vz.GeometryWarning)
        vz.PointSet.from_xyz(at[:, 0], at[:, 1], z).to_surface(geometry, "min_curvature")


def test_a_few_values_without_a_relation_are_told_of_no_blunder():
    # Seven values without a relation over 71 x 71 nodes: one of them, the
    # farthest from what the others predict, given noise of its own made
    # the values likelier than one noise of all by 1.98 of the score, and
    # was told a blunder; but it is the likeliest of the seven that could
    # have been chosen so, and shared among them its model is the less
    # likely. None is told, and every value weighs in the surface.
    rng = np.random.default_rng(90006)
    count, ncol, nrow = int(rng.integers(6, 31)), int(rng.integers(10, 200)), int(rng.integers(10, 200))
    x, y, z = rng.uniform(0, ncol - 1, count), rng.uniform(0, nrow - 1, count), rng.uniform(1000, 1067, count)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vz.GeometryWarning)
        _surface(list(zip(x, y, z)), ncol, nrow)


def _bowl(x, y, ox, oy):
    """A dome of some 300 m of relief over 7 x 6 km with short waves on it,
    as an elevation, its crest at (-ox, -oy): seen kilometres from the
    crest, a steep flank bending."""
    dx, dy = (x + ox) / 1000.0, (y + oy) / 1000.0
    return -(1830.0 + 22.0 * (dx * dx + 1.6 * dy * dy) + 6.0 * np.sin(1.3 * dx + 0.4) * np.cos(0.9 * dy))


@pytest.mark.parametrize("seed", [0, 3, 63, 112])
def test_noise_alone_on_a_steep_flank_is_told_of_no_blunder(seed):
    # Dense picks over 10 x 10 km of a dome seen 3 to 400 km from its crest,
    # each with 0.3 to 3 m of noise, no blunder among them. The least and
    # the greatest level lie at the map's corners; judged against the few
    # hundred places the choice reads, the nearest of them kilometres away
    # across the map, the model's prediction there missed them by thousands
    # of metres and one to three were told as blunders (of 120 such layouts
    # drawn, 25). Judged with the pick beside each, none is.
    rng = np.random.default_rng(7000 + seed)
    count, n = int(10 ** rng.uniform(3.5, 5.2)), int(rng.integers(100, 600))
    distance, turn, noise = 10 ** rng.uniform(3, 5.8), rng.uniform(0, 2 * np.pi), 10 ** rng.uniform(-0.5, 0.5)
    ox, oy = distance * np.cos(turn) - 5000.0, distance * np.sin(turn) - 5000.0
    x, y = rng.uniform(0.0, 10_000.0, count), rng.uniform(0.0, 10_000.0, count)
    z = _bowl(x, y, ox, oy) + rng.normal(0.0, noise, count)
    step = 10_000.0 / (n - 1)
    geometry = vz.GridGeometry(0.0, 0.0, step, step, n, n)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vz.GeometryWarning)
        vz.PointSet.from_xyz(x, y, z).to_surface(geometry, "min_curvature")


def _left_as_nulls(x, y, z, at, nulls, geometry, told, bound):
    """The surface of picks (x, y, z) with those `at` given as `nulls`
    against the one of the others alone: the nulls told (`told`, a pattern
    of the warning) and the two surfaces within `bound`."""
    keep = np.ones(z.size, bool)
    keep[at] = False
    alone = vz.PointSet.from_xyz(x[keep], y[keep], z[keep]).to_surface(geometry, "min_curvature").to_numpy()
    given = z.copy()
    given[at] = nulls
    with pytest.warns(vz.GeometryWarning, match=told):
        surface = vz.PointSet.from_xyz(x, y, given).to_surface(geometry, "min_curvature").to_numpy()
    assert np.abs(surface - alone).max() <= bound


@pytest.mark.parametrize("seed", [11, 12, 13])
def test_nulls_among_many_exact_picks_are_left(seed):
    # 300,000 exact picks of the dome over 1,000 x 1,000 nodes, 200 of them
    # given as nulls. Those with no pick within a cell are judged by the
    # choice, met exactly at first, the nulls as spikes: taken at the scale
    # the spikes set, some nulls' residuals lay within their variance: they
    # were never judged and were met as pits (192 of the 200 told). Judged
    # one by one with the others met, some forty of some sixty such nulls
    # hid one another (157 and 170 told on two other draws). Each is left
    # and told, and the map is the one of the other picks alone, to the
    # tolerance they are met to.
    rng = np.random.default_rng(seed)
    x, y = rng.uniform(0, 999, 300_000), rng.uniform(0, 999, 300_000)
    z = _dome(0.04 * x, 0.04 * y)
    nulls = rng.choice(z.size, 200, replace=False)
    keep = np.ones(z.size, bool)
    keep[nulls] = False
    geometry = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, 1000, 1000)
    told = r"200 of 300000 samples were taken as blunders and weigh next to nothing \(-999.25\)"
    _left_as_nulls(x, y, z, nulls, -999.25, geometry, told, 1e-5 * np.ptp(z[keep]))


@pytest.mark.parametrize("rest", ["values without a relation", "one value"])
@pytest.mark.parametrize("nulls", [(1e12,), (1e30,), (-1e30,), (1e300,), (1e30, 1e30), (1e30, -1e30)])
def test_nulls_beyond_what_doubles_hold_beside_the_others_are_left(rest, nulls):
    # Nulls such as 1e30 among 30 values of a few metres: a value that far
    # off, summed with the others (their plane, their departures from it),
    # rounds them by more than the tolerance they are met to, so that their
    # map and the choice that judges the null were the rounding's (maps
    # reaching 1e25 or swinging by 1e268, the null met untold, or the solve
    # out of iterations). Such a value is left before anything is summed,
    # and the map is the one of the others alone.
    rng = np.random.default_rng(5)
    x, y = rng.uniform(0, 200, 30), rng.uniform(0, 160, 30)
    z = rng.uniform(0, 10, 30) if rest == "values without a relation" else np.full(30, 5.0)
    geometry = vz.GridGeometry(0.0, 0.0, 10.0, 10.0, 21, 17)
    at = np.arange(len(nulls)) + 3
    keep = np.ones(30, bool)
    keep[at] = False
    told = "was taken as a blunder" if len(nulls) == 1 else "were taken as blunders"
    bound = 1e-6 * max(np.ptp(z[keep]), np.abs(z).max())
    _left_as_nulls(x, y, z, at, nulls, geometry, f"{len(nulls)} of 30 samples {told}", bound)


def test_many_nulls_beyond_what_doubles_hold_are_left():
    # A grid exported as points with its undefined nodes as 1e33: 3,000 of
    # 10,000 values, more than the choice reads, each left and told.
    rng = np.random.default_rng(8)
    x, y = rng.uniform(0, 1000, 10_000), rng.uniform(0, 1000, 10_000)
    z = 2000.0 + 50.0 * np.sin(x / 150.0) + 30.0 * np.cos(y / 200.0)
    nulls = rng.choice(z.size, 3000, replace=False)
    keep = np.ones(z.size, bool)
    keep[nulls] = False
    geometry = vz.GridGeometry(0.0, 0.0, 10.0, 10.0, 101, 101)
    told = "3000 of 10000 samples were taken as blunders"
    _left_as_nulls(x, y, z, nulls, 1e33, geometry, told, 1e-6 * np.ptp(z[keep]))


def _both_ends(layout):
    """Exact picks of the dome for `layout`, some of them given as nulls of
    two kinds below and above the rest, and more nulls given beside picks
    (within their cells): the picks, those replaced, their nulls, the nulls
    added, the lattice."""
    rng = np.random.default_rng(3)
    if layout == "a line of picks":
        t = rng.uniform(0, 1, 300)
        x, y, geometry = 33.0 * t, 54.0 * (0.3 + 0.4 * t), vz.GridGeometry(0.0, 0.0, 1.0, 1.0, 34, 55)
    elif layout == "scattered picks":
        count, geometry = 1000, vz.GridGeometry(0.0, 0.0, 1.0, 1.0, 101, 81)
        x, y = rng.uniform(0, 100, count), rng.uniform(0, 80, count)
    else:  # wells: one pick each
        count, geometry = 50, vz.GridGeometry(0.0, 0.0, 1.0, 1.0, 101, 81)
        x, y = rng.uniform(0, 100, count), rng.uniform(0, 80, count)
    z = _dome(0.4 * x, 0.4 * y)
    at = np.argsort(x)[[len(x) // 6, len(x) // 2, 5 * len(x) // 6]]  # apart from one another
    beside = np.argsort(y)[[len(x) // 4, 3 * len(x) // 4]]
    added = np.c_[x[beside] + 0.06, y[beside] - 0.04, [-999.25, 9999900.0]]
    return x, y, z, at, [0.0, 1e6, -999.25], added, geometry


@pytest.mark.parametrize("layout", ["a line of picks", "scattered picks", "wells"])
def test_nulls_of_two_kinds_at_both_ends_are_left(layout):
    # Nulls of two kinds in one file, below the picks and above them (0 or
    # -999.25 with 1e6 or 9999900): each end's values widened the spread
    # the other's were judged against, so that neither lay beyond the rest
    # by more than it and the nulls were met. Along a line of picks, nulls
    # beside it within a cell gave a slope across the line that took the map
    # a thousand times the picks' range away, and the choice could read
    # past the end of its points and the process die. Each end is judged
    # against the rest without the other's: every null is left and told
    # (one of them given twice, as a file's row read again, twice), and the
    # map moves from the one of the other picks alone by no more than a
    # fault pair may move it (those in cells of their own weigh next to
    # nothing in the solve).
    x, y, z, at, nulls, added, geometry = _both_ends(layout)
    keep = np.ones(z.size, bool)
    keep[at] = False
    alone = vz.PointSet.from_xyz(x[keep], y[keep], z[keep]).to_surface(geometry, "min_curvature").to_numpy()
    given = z.copy()
    given[at] = nulls
    again = at[1]
    xs, ys, zs = np.r_[x, added[:, 0], x[again]], np.r_[y, added[:, 1], y[again]], np.r_[given, added[:, 2], 1e6]
    told = rf"6 of {zs.size} samples were taken as blunders and weigh next to nothing \(-999.25 to 9999900\)"
    with pytest.warns(vz.GeometryWarning, match=told):
        surface = vz.PointSet.from_xyz(xs, ys, zs).to_surface(geometry, "min_curvature").to_numpy()
    assert np.abs(surface - alone).max() <= 0.005 * np.ptp(z[keep])


@pytest.mark.parametrize("side, throw, turn", [(30, 10.0, 0.3), (30, 40.0, 1.0), (40, 10.0, 0.3), (40, 40.0, 0.3)])
def test_a_faulted_grid_read_at_its_cells_centres_gives_a_surface_told_how_near(side, throw, turn):
    # A grid's values at its cells' centres (the means of their corners, as a
    # grid stored by cells gives them), every cell of the lattice picked
    # exactly, across a fault. The picks cannot see the lattice's
    # checkerboard, and the near-checkerboard shapes the step asks for are
    # the ones the passes that meet exact picks move slowest: they ran to
    # their bound, and the solve raised an error, or, where the bound fell
    # on a pass's end, gave a surface that missed picks by more than their
    # tolerance, untold. The surface is given, met exactly as far as the
    # passes reached or within what the lattice's cells cannot read, and a
    # warning tells how far it may miss the picks: never less than it does.
    h = 25.0
    i, j = np.mgrid[0:side, 0:side]
    grid = 1500.0 + 0.3 * i + 0.1 * j + 5.0 * np.sin(i / 9.0) * np.cos(j / 7.0)
    grid += throw * ((i - side / 2) * np.cos(turn) + (j - side / 2) * np.sin(turn) > 0)
    z = 0.25 * (grid[:-1, :-1] + grid[1:, :-1] + grid[:-1, 1:] + grid[1:, 1:]).ravel()
    ci, cj = np.mgrid[0:side - 1, 0:side - 1]
    x, y = (ci.ravel() + 0.5) * h, (cj.ravel() + 0.5) * h
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        surface = vz.PointSet.from_xyz(x, y, z).to_surface(vz.GridGeometry(0.0, 0.0, h, h, side, side),
                                                          "min_curvature").to_numpy()
    missed = np.abs(read_grid(np.asarray(surface, float), h, x, y) - z).max() / np.ptp(z)
    # Either warning whole: how far, and why (the tolerance they are met to
    # and the passes' bound, or the lattice's reading).
    said = (r"minimum-curvature gridding: (?:the picks may be missed by up to ([0-9.e+-]+) of their range, short "
            r"of the 1e-06 they are met to: the passes that meet them stopped at [0-9]+ iterations|the lattice cannot "
            r"hold every pick exactly \(a surface through them all would bend between its nodes by far more than "
            r"they call for\): they are met within what its cells cannot read of the surface, missed by up to "
            r"([0-9.e+-]+) of their range)")
    told = [m for m in (re.fullmatch(said, str(w.message)) for w in caught) if m]
    if missed > 1e-6:
        assert len(told) == 1 and float(told[0].group(1) or told[0].group(2)) >= missed / 1.05, (missed, told)
    else:
        assert not told


@needs_gmt
@pytest.mark.parametrize("side, offset, turn, at", [(61, 0.5, 0.3, 0.8), (61, 0.45, 1.1, 0.6), (81, 0.5, 2.0, 0.3),
                                                     (81, 0.4, 0.3, 0.85), (61, 0.5, 0.7, 0.5), (81, 0.45, 0.3, 0.2)])
def test_a_faulted_horizon_picked_near_every_cells_centre_is_met_without_ringing(side, offset, turn, at):
    # A horizon stepped 40 m by a fault, picked exactly once in every cell at
    # or near its centre (a survey's bins half a cell off the map's nodes).
    # Read bilinearly so near a cell's centre, no surface of the lattice
    # meets every pick across the step without alternating from node to node
    # over the map: met exactly, the surface rang, leaving the picks' range by
    # up to three times it and missing the horizon 500 m from the fault by up
    # to three quarters of it. Met within what the cells cannot read, the
    # map keeps to the bounds of faults beside GMT, and where a warning tells
    # how far the picks may be missed, they are missed by no more. (Where the
    # choice reads the step as noise, they are smoothed, untold, as before.)
    h, throw = 25.0, 40.0
    c = at * (side - 1) * h

    def horizon(x, y):
        step = (x - c) * np.cos(turn) + (y - c) * np.sin(turn) > 0
        return 2000.0 - 0.03 * x + 0.02 * y + 20.0 * np.sin(x / 900.0) * np.cos(y / 1300.0) + throw * step

    ci, cj = np.mgrid[0:side - 1, 0:side - 1]
    x, y = (ci.ravel() + offset) * h, (cj.ravel() + offset) * h
    z = horizon(x, y)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        surface = np.asarray(vz.PointSet.from_xyz(x, y, z).to_surface(vz.GridGeometry(0.0, 0.0, h, h, side, side),
                                                                     "min_curvature").to_numpy(), float)
    theirs = gmt(np.c_[x, y, z], side, side, h)
    assert leave(surface, z) <= 1.5 * leave(theirs, z) + 0.05
    i, j = np.mgrid[0:side, 0:side]
    far = np.abs((i * h - c) * np.cos(turn) + (j * h - c) * np.sin(turn)) > 500.0
    assert np.abs(surface - horizon(i * h, j * h))[far].max() <= 0.005 * np.ptp(z)
    missed = np.abs(read_grid(surface, h, x, y) - z).max() / np.ptp(z)
    said = r"minimum-curvature gridding: .*missed by up to ([0-9.e+-]+) of their range.*"
    told = [m for m in (re.fullmatch(said, str(w.message)) for w in caught) if m]
    assert len(told) <= 1 and all(float(m.group(1)) >= missed / 1.05 for m in told), (missed, told)


@needs_gmt
@pytest.mark.parametrize("shape", ["kink", "ridge"])
@pytest.mark.parametrize("offset", [0.5, 0.3])
def test_a_kink_or_a_ridge_picked_at_every_cells_centre_comes_back(shape, offset):
    # Not faults alone: a slope that turns across a line, and a sharp ridge,
    # picked exactly in every cell at or near its centre, rang when met
    # exactly (7 and 10 m from the horizon on the mean where GMT comes within
    # 0.05 and 0.1 m). Met within what the cells cannot read, the map comes
    # as near the horizon as GMT's does, and stays within the picks' range.
    h, side = 25.0, 101

    def horizon(x, y):
        base = 2000.0 - 0.03 * x + 0.02 * y
        if shape == "kink":
            return base + 0.2 * np.abs((x - 1250.0) * 0.7 + (y - 1250.0) * 0.7)
        return base + 30.0 * np.maximum(0.0, 1.0 - np.abs((x - 1300.0) * 0.6 - (y - 1200.0) * 0.8) / 60.0)

    ci, cj = np.mgrid[0:side - 1, 0:side - 1]
    x, y = (ci.ravel() + offset) * h, (cj.ravel() + offset) * h
    z = horizon(x, y)
    surface, theirs = ours(np.c_[x, y, z], side, side, h), gmt(np.c_[x, y, z], side, side, h)
    i, j = np.mgrid[0:side, 0:side]
    truth = horizon(i * h, j * h)
    assert np.abs(surface - truth).mean() <= 1.2 * np.abs(theirs - truth).mean()
    assert leave(surface, z) <= 1.5 * leave(theirs, z) + 0.05


@pytest.mark.parametrize("seed", range(6))
def test_a_patch_of_picks_beyond_the_others_range_is_kept(seed):
    # Exact picks of a plane, those in a disc raised or lowered together by
    # 2 to 20 times the plane's range: values far off the rest, as nulls
    # are, but lying together, each the others' neighbour. They are a
    # feature of the horizon, kept: left as blunders, the map would lie at
    # the plane's level over them, missing them by their whole departure.
    # (The plateau's edge, a step within cells, is smoothed: its picks are
    # not met to the tolerance of consistent picks.)
    rng = np.random.default_rng(200 + seed)
    ncol, nrow = int(rng.integers(60, 160)), int(rng.integers(60, 160))
    count = int(rng.choice([2000, 20000]))
    x, y = rng.uniform(0, ncol - 1, count), rng.uniform(0, nrow - 1, count)
    z = 0.05 * x + 0.03 * y
    centre = rng.uniform([10, 10], [ncol - 10, nrow - 10])
    radius = np.sqrt(rng.uniform(0.001, 0.02) * ncol * nrow / np.pi)
    inside = np.hypot(x - centre[0], y - centre[1]) < radius
    departure = rng.choice([-1, 1]) * rng.uniform(2.0, 20.0) * np.ptp(z)
    z = z + departure * inside
    gridded = _surface(list(zip(x, y, z)), ncol, nrow)
    at = np.array([gridded.sample(a, b) for a, b in zip(x[inside], y[inside])])
    assert np.median(np.abs(at - z[inside])) <= 0.5 * abs(departure)


@pytest.mark.parametrize("seed", [0, 1, 2, 5, 16, 17])
def test_a_plane_with_one_cell_raised_keeps_the_plane_elsewhere(seed):
    # Thousands of exact picks of a plane, the few of one cell raised
    # together by 10 to 100: the choice reads 256 groups and, the raised
    # cell's level lying within the plane's range, need not read it. The
    # groups it reads are their plane to rounding, and as noise that
    # rounding set the weights so light that the solve shifted the whole
    # map off the plane (every pick missed by up to 1e-3 of the range).
    # The picks six cells and more from the raised one are met as
    # consistent picks are.
    rng = np.random.default_rng(seed)
    ncol, nrow = int(rng.integers(50, 250)), int(rng.integers(50, 250))
    count = int(rng.choice([3000, 30000]))
    x, y = rng.uniform(0, ncol - 1, count), rng.uniform(0, nrow - 1, count)
    a, b = rng.uniform(-1.0, 1.0, 2)
    level = rng.choice([0.0, 1000.0, 1e6])
    ci, cj = rng.integers(1, ncol - 2), rng.integers(1, nrow - 2)
    raised = int(rng.integers(2, 8))
    cx, cy = ci + rng.uniform(0.1, 0.9, raised), cj + rng.uniform(0.1, 0.9, raised)
    up = rng.uniform(10.0, 100.0)
    picks = np.r_[np.c_[x, y, level + a * x + b * y], np.c_[cx, cy, level + a * cx + b * cy + up]]
    gridded = _surface([tuple(p) for p in picks], ncol, nrow)
    far = np.maximum(np.abs(picks[:, 0] - ci - 0.5), np.abs(picks[:, 1] - cj - 0.5)) > 6.0
    at = np.array([gridded.sample(u, v) for u, v in picks[far, :2]])
    assert np.median(np.abs(at - picks[far, 2])) <= 1e-6 * np.ptp(picks[:, 2])


@pytest.mark.parametrize("throw", [0.3, 0.6])
@pytest.mark.parametrize("step", [8, 5, 3])
def test_a_pick_stepped_across_a_fault_is_left_and_the_others_met(step, throw):
    # The same exact picks of the dome, and one more a cell and a half from
    # one of them, stepped down across a fault by `throw` of the picks'
    # range: within their spread (no null), yet the pair alone would have
    # the likelihood read every pick as noisy and smooth the map. The step
    # is that pick's own noise, not the picks': the others are met as
    # consistent picks are, and the map ten cells from the pair moves no
    # more than a fault pair may move it.
    i, j, z = _dome_picks(step)
    k = len(z) // 2
    a, b = i[k] + 1.5, j[k] + 0.3
    stepped = _dome(a, b) - throw * np.ptp(z)
    clean = _grid(list(zip(i, j, z)), 41, 31)
    gridded = _surface(list(zip(i, j, z)) + [(a, b, stepped)], 41, 31)
    surface = np.array(gridded.to_structured_mesh().values())
    at = np.array([gridded.sample(x, y) for x, y in zip(i, j)])
    assert np.abs(at - z).max() <= 1e-6 * np.ptp(z)
    jj, ii = np.mgrid[0:31, 0:41]
    far = np.hypot(ii - i[k], jj - j[k]) >= 10.0
    assert np.abs(surface - clean)[far].max() <= 0.005 * np.ptp(z)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_mirrored_and_transposed_picks_give_the_mirrored_surface(layout):
    ncol, nrow, nodes = LAYOUTS[layout]
    picks = [(i, j, _bumpy(i, j)) for i, j in nodes]
    z = _grid(picks, ncol, nrow)
    width = z.max() - z.min()
    mirrored = _grid([(ncol - 1 - i, j, v) for i, j, v in picks], ncol, nrow)[:, ::-1]
    turned = _grid([(ncol - 1 - i, nrow - 1 - j, v) for i, j, v in picks], ncol, nrow)[::-1, ::-1]
    transposed = _grid([(j, i, v) for i, j, v in picks], nrow, ncol).T
    for other in (mirrored, turned, transposed):
        # The same equations in another node order, and the tension's
        # length chosen by a search whose steps may round apart on the flat
        # top of the picks' likelihood: equal to some 1e-5 of the range.
        assert np.abs(other - z).max() <= 1e-5 * width


@pytest.mark.parametrize("noise", [0.0, 0.02])
@pytest.mark.parametrize("seed", [0, 1, "regular", "far"])
def test_more_picks_than_the_choice_sees_mirrored_or_turned_give_the_same_surface(seed, noise):
    # 500 picks, one in every other cell of a lattice of longer cells (no
    # two in one cell: no grouping to part them), or 441 on every other
    # node of a square lattice (a layout the mirror and the turn leave
    # where it was), or 324 on the nodes of cells of 33.3 m far from the
    # origin (whose positions, on the edges too, the mirror rounds apart),
    # exact or with noise of 2 % of their range. The choice sees 256 of
    # them, which must be the same ones whichever way the lattice's axes
    # are laid: mirrored, transposed and turned a quarter turn with their
    # lattice, the picks give the same surface to the solve's accuracy.
    rng = np.random.default_rng(7 if seed in ("regular", "far") else seed)
    x0, y0 = (456789.12, 6543210.98) if seed == "far" else (0.0, 0.0)
    if seed == "regular":
        ncol, nrow, hx, hy = 41, 41, 25.0, 25.0
        x, y = (v.ravel() * 25.0 for v in np.mgrid[0:41:2, 0:41:2])
    elif seed == "far":
        ncol, nrow, hx, hy = 35, 35, 33.3, 33.3
        x, y = (v.ravel() * 33.3 for v in np.mgrid[0:35:2, 0:35:2])
    else:
        ncol, nrow, hx, hy = 61, 47, 25.0, 40.0
        cells = rng.permutation(30 * 23)[:500]
        x = (2 * (cells % 30) + rng.uniform(0.2, 0.8, 500)) * hx
        y = (2 * (cells // 30) + rng.uniform(0.2, 0.8, 500)) * hy
    z = 100.0 * np.sin(x / 400.0 + 1.0) * np.cos(y / 700.0) + 0.01 * x
    z += rng.normal(0.0, noise * np.ptp(z), len(z))
    width, height = hx * (ncol - 1), hy * (nrow - 1)

    def grid(x, y, ncol, nrow, hx, hy):
        geometry = vz.GridGeometry(x0, y0, hx, hy, ncol, nrow)
        points = vz.PointSet.from_xyz(x0 + x, y0 + y, z)
        return np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)

    s = grid(x, y, ncol, nrow, hx, hy)
    others = {"mirrored": grid(width - x, y, ncol, nrow, hx, hy)[::-1],
              "transposed": grid(y, x, nrow, ncol, hy, hx).T,
              "turned": grid(height - y, x, nrow, ncol, hy, hx)[::-1].T}
    for what, other in others.items():
        assert np.abs(other - s).max() <= 1e-5 * np.ptp(z), what


@pytest.mark.parametrize("noise", [0.0, 0.02])
def test_lines_along_the_lattices_columns_mirrored_give_the_same_surface(noise):
    # Two lines of 58 picks, a little over a cell apart along columns 51
    # and 61 of 65 x 64 nodes of 12.7 x 25 m: the groups' hull has its
    # edges along the columns, and the nodes there lie on it. Whether they
    # count as inside must not hang on how their positions round, which
    # the mirror rounds apart: mirrored with their lattice, the picks give
    # the same surface to the solve's accuracy.
    ncol, nrow, hx, hy = 65, 64, 12.7, 25.0
    x = np.repeat([51 * hx, 61 * hx], 58)
    y = np.tile(np.linspace(0.0, (nrow - 1) * hy, 58), 2)
    z = 100.0 * np.sin(x / 400.0 + 1.0) * np.cos(y / 700.0) + 0.01 * x
    z += np.random.default_rng(1).normal(0.0, noise * np.ptp(z), len(z))

    def grid(x):
        geometry = vz.GridGeometry(0.0, 0.0, hx, hy, ncol, nrow)
        return np.asarray(vz.PointSet.from_xyz(x, y, z).to_surface(geometry, "min_curvature").to_numpy(), float)

    mirrored = grid((ncol - 1) * hx - x)[::-1]
    assert np.abs(mirrored - grid(x)).max() <= 1e-5 * np.ptp(z)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_an_offset_of_every_pick_offsets_the_surface(layout):
    ncol, nrow, nodes = LAYOUTS[layout]
    picks = [(i, j, _bumpy(i, j)) for i, j in nodes]
    z = _grid(picks, ncol, nrow)
    offset = _grid([(i, j, v + 1e4) for i, j, v in picks], ncol, nrow) - 1e4
    assert np.abs(offset - z).max() <= 1e-6 * (z.max() - z.min())


def test_dense_picks_between_nodes_are_met():
    # One pick in every other cell each way, off the nodes, of folds a few
    # cells across: the plate resists the differences between neighbours,
    # and the picks are met in many passes. Each is read bilinearly in its
    # cell, as the surface holds it.
    rng = np.random.default_rng(7)
    n = 120
    a, b = np.meshgrid(np.arange(0, n - 1, 2), np.arange(0, n - 1, 2), indexing="ij")
    x, y = a.ravel() + rng.uniform(0.0, 1.0, a.size), b.ravel() + rng.uniform(0.0, 1.0, a.size)
    v = 1500.0 + 30.0 * np.sin(x / 3.0) * np.cos(y / 4.0)
    z = _grid(list(zip(x, y, v)), n, n)
    i, j = np.floor(x).astype(int), np.floor(y).astype(int)
    t, s = x - i, y - j
    read = ((1 - t) * (1 - s) * z[j, i] + t * (1 - s) * z[j, i + 1] + (1 - t) * s * z[j + 1, i] +
            t * s * z[j + 1, i + 1])
    assert np.abs(read - v).max() <= 1e-6 * np.ptp(v)


@pytest.mark.parametrize("group_cell", [(0, 0), (11, 11)])
def test_picks_alone_joined_to_a_group_are_read_as_it_is(group_cell):
    # A pick at every cell's centre of a quadratic surface, each a cell from
    # the next (so each alone, each sharing nodes with the next), and a
    # second pick in one cell: a group there, read to second order, which a
    # quadratic meets exactly. Read on its cell's chord, a pick alone holds
    # its corners a cell's curvature, (f_uu + f_vv) / 8, off the surface;
    # read as the group is, it holds the surface. Every node inside the
    # edges lies nearer the surface than the chord, however far from the
    # group.
    n = 25
    a, b, c = 0.8, -0.5, 0.6
    quadratic = lambda x, y: a * x * x + b * x * y + c * y * y
    chord_offset = (2 * a + 2 * c) / 8  # (f_uu + f_vv) / 8
    picks = [(i + 0.5, j + 0.5) for i in range(n - 1) for j in range(n - 1)]
    picks.append((group_cell[0] + 0.8, group_cell[1] + 0.7))
    z = _grid([(x, y, quadratic(x, y)) for x, y in picks], n, n)
    j, i = np.mgrid[0:n, 0:n]
    assert np.abs(z - quadratic(i, j))[3:-3, 3:-3].max() < chord_offset / 2


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_consistent_picks_are_met(layout):
    # Picks of one smooth surface, at most one to a cell: nothing to smooth.
    ncol, nrow, nodes = LAYOUTS[layout]
    picks = [(i, j, _bumpy(i, j)) for i, j in nodes]
    z = _grid(picks, ncol, nrow)
    values = np.array([v for _, _, v in picks])
    misses = np.array([z[j, i] - v for i, j, v in picks])
    assert np.abs(misses).max() <= 1e-6 * np.ptp(values)


@pytest.mark.parametrize("cell, turned", [(25.0, 0.0), (33.3, 0.0), (25.0, 30.0)])
@pytest.mark.parametrize("thinned", [False, True])
def test_picks_on_the_lattices_own_nodes_are_met(cell, turned, thinned):
    # A grid's nodes (every one, or four in seven) gridded again onto its
    # own lattice, at a far origin, their positions as the lattice gives
    # them: one pick a node, a cell apart. Where the coordinates carry
    # rounding (cells of 33.3 m, a lattice turned), neighbours fell into
    # groups or not by it, and the waves were missed by up to a quarter of
    # their range.
    geometry = vz.GridGeometry(456789.12, 6543210.98, cell, cell, 15, 22, turned)
    i, j = (a.ravel() for a in np.meshgrid(np.arange(15), np.arange(22), indexing="ij"))
    if thinned:
        keep = (i * 5 + j * 3) % 7 < 4
        i, j = i[keep], j[keep]
    xy = np.array([geometry.node_xy(int(a), int(b)) for a, b in zip(i, j)])
    z = 100.0 * np.sin(4 * np.pi * i / 14 + 0.5) * np.cos(4 * np.pi * j / 21 + 1.0)
    surface = vz.PointSet.from_xyz(xy[:, 0], xy[:, 1], z).to_surface(geometry, "min_curvature")
    misses = np.asarray(surface.to_numpy(), float)[i, j] - z
    assert np.abs(misses).max() <= 1e-6 * np.ptp(z)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("value", [1234.5, 0.1, -3e-7])
def test_picks_of_one_value_give_that_value_everywhere(layout, value):
    ncol, nrow, nodes = LAYOUTS[layout]
    assert (_grid([(i, j, value) for i, j in nodes], ncol, nrow) == value).all()


@pytest.mark.parametrize("scale", [1e160, 1e-210, 2.0**-1000, 2.0**600, 1e306])
def test_values_of_any_magnitude_scale_the_surface(scale):
    # Sums of squares of such values overflow or vanish unless the solver
    # scales them first.
    ncol, nrow, nodes = LAYOUTS["fifty picks in a corner sixteenth"]
    picks = [(i, j, _bumpy(i, j) - 1500.0) for i, j in nodes]
    z = _grid(picks, ncol, nrow)
    scaled = _grid([(i, j, v * scale) for i, j, v in picks], ncol, nrow)
    assert np.isfinite(scaled).all()
    assert np.abs(scaled / scale - z).max() <= 1e-6 * (z.max() - z.min())


def test_picks_in_the_middle_of_a_long_narrow_strip_give_a_surface():
    # Five picks of unrelated values in the middle of a strip three nodes
    # across and 3,000 long: a finite surface within their range at the
    # picks (met, or smoothed towards each other), calm along the thousands
    # of nodes beyond.
    picks = [(0, 1400, 1.0), (2, 1450, 3.0), (1, 1500, 2.0), (0, 1550, 5.0), (2, 1600, 4.0)]
    z = _grid(picks, 3, 3000)
    assert np.isfinite(z).all()
    for i, j, v in picks:
        assert 1.0 - 1e-6 * 4.0 <= z[j, i] <= 5.0 + 1e-6 * 4.0
    assert z.min() >= 1.0 - 0.5 * 4.0 and z.max() <= 5.0 + 0.5 * 4.0


def test_picks_that_miss_the_lattice_are_an_error_naming_both_extents():
    # Picks in another place or unit than the map (a CRS mix-up): no
    # surface to invent from them.
    points = vz.PointSet.from_xyz([1e6, 1e6 + 2, 1e6 + 1], [1e6, 1e6 + 0.5, 1e6 + 1], [1.0, 2.0, 3.0])
    geometry = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, 11, 11)
    with pytest.raises(ValueError, match=r"^invalid argument: min_curvature: no pick falls on the 11 x 11 lattice, "
                                         r"which spans x 0 to 10 and y 0 to 10; the picks span x 1000000 to 1000002 "
                                         r"and y 1000000 to 1000001$"):
        points.to_surface(geometry, "min_curvature")


# Picks along one slanted line (the lattice's nodes on it hold every pick, so
# no node lies between picks), and lattices of cells far longer one way than
# the other; values unrelated, the hardest to carry.
HARD_LATTICES = {
    "one slanted line, small cells": (32, 28, 0.4757, 0.4757, "line"),
    "one slanted line, large cells": (5, 13, 651.8, 651.8, "line"),
    "one slanted line, 33 rows": (15, 37, 0.1412, 0.1412, "line"),
    "cells 50 times longer across": (8, 14, 1.275, 64.93, "scatter"),
    "cells 64 times longer across": (4, 31, 1.18, 76.1, "scatter"),
    "cells 720 times longer across": (14, 18, 0.0689, 49.52, "scatter"),
    "one slanted line across cells 3,000 times longer": (6, 33, 0.3362, 1049.1, "line"),
}


def _hard_picks(name):
    """150 picks of unrelated values on the hard lattice `name` (and 20 % of
    its extent beyond), along one slanted line or scattered."""
    ncol, nrow, hx, hy, kind = HARD_LATTICES[name]
    rng = np.random.default_rng(sum(map(ord, name)))
    width, height = hx * (ncol - 1), hy * (nrow - 1)
    n = 150
    x = rng.uniform(-0.2 * width, 1.2 * width, n)
    y = 0.3 * x if kind == "line" else rng.uniform(-0.2 * height, 1.2 * height, n)
    return x, y, rng.normal(0.0, 1.0, n)


@pytest.mark.parametrize("name", sorted(HARD_LATTICES))
def test_hard_layouts_give_a_surface_near_the_picks_or_an_error(name):
    # The surface stays near the picks' range wherever it is given; where
    # doubles cannot carry the system, the call says so instead of
    # returning a surface that is not its solution.
    ncol, nrow, hx, hy, _ = HARD_LATTICES[name]
    x, y, z = _hard_picks(name)
    geometry = vz.GridGeometry(0.0, 0.0, hx, hy, ncol, nrow)
    try:
        surface = vz.PointSet.from_xyz(x, y, z).to_surface(geometry, "min_curvature")
    except ValueError as e:
        assert hx / hy < 1e-2, str(e)
        assert "beyond double precision" in str(e) or "did not converge" in str(e), str(e)
        return
    values = np.array(surface.to_structured_mesh().values())
    r = np.ptp(z)
    assert np.isfinite(values).all()
    assert values.min() >= z.min() - r and values.max() <= z.max() + r


@pytest.mark.parametrize("seed", [2, 26])
def test_a_solve_out_of_iterations_is_an_error_not_a_surface(seed):
    # 300 unrelated values over and around a lattice of cells 50 times
    # longer one way, smoothed to near their mean: the solve ran out of its
    # iterations with steps far above its tolerance, and the surface came
    # back flat, 27 and 13 times the values' range away from them, as if
    # solved. Such a surface is not the system's solution: the call says so.
    rng = np.random.default_rng([seed, 5])
    ncol, nrow, hx, hy = 40, 60, 1000.0, 50000.0
    x = rng.uniform(-0.9, 1.9, 300) * (ncol - 1) * hx
    y = rng.uniform(-0.9, 1.9, 300) * (nrow - 1) * hy
    z = rng.normal(0.0, 1.0, 300)
    geometry = vz.GridGeometry(0.0, 0.0, hx, hy, ncol, nrow)
    try:
        surface = vz.PointSet.from_xyz(x, y, z).to_surface(geometry, "min_curvature")
    except ValueError as e:
        assert "did not converge" in str(e) or "beyond double precision" in str(e), str(e)
        return
    values = np.asarray(surface.to_numpy(), float)
    r = np.ptp(z)
    assert values.min() >= z.min() - r and values.max() <= z.max() + r


# Picks of one well, within a cell of one another: their mean is one group,
# which tells nothing of the slope of the plane the surface returns to far
# from them; the picks themselves tell it, as far as it stands out of their
# noise. Offsets of a 3 x 3 pattern 0.2 of a cell across.
WELL = [(du, dv) for du in (-0.1, 0.0, 0.1) for dv in (-0.1, 0.0, 0.1)]


def _plane(x, y):
    return 1500.0 + 0.2 * x - 0.1 * y


@pytest.mark.parametrize(
    "picks",
    [
        [(40.3 + du, 30.3 + dv) for du, dv in WELL],
        # Three picks: no residual to tell noise by, their plane is all they say.
        [(40.3, 30.3), (40.4, 30.3), (40.35, 30.4)],
        # Two such wells: their line's slope from their means, the one
        # across it from the picks within each.
        [(10.3 + du, 12.3 + dv) for du, dv in WELL] + [(60.7 + du, 50.6 + dv) for du, dv in WELL],
    ],
    ids=["one well", "three picks", "two wells"],
)


def test_a_plane_picked_in_one_or_two_wells_comes_back(picks):
    z = _grid([(x, y, _plane(x, y)) for x, y in picks], 80, 60)
    j, i = np.mgrid[0:60, 0:80]
    exact = _plane(i, j)
    assert np.abs(z - exact).max() <= 1e-9 * np.ptp(exact)


# Picks of one well along one straight line: their plane leans along it
# only, 0.3 per 0.05 of a cell, their residuals +-1 about it.
WELL_LINE = [(40.3 + d, 30.3 + 0.5 * d, 100.0 + 0.3 * (d / 0.05) + (1.0 if k % 2 == 0 else -1.0))
             for k, d in enumerate((-0.1, -0.05, 0.0, 0.05, 0.1))]


@pytest.mark.parametrize(
    "picks",
    [
        [(40.3 + du, 30.3 + dv, 100.0 + (du / 0.1) * (dv / 0.1) + 0.3 * (du / 0.1)) for du, dv in WELL],
        # Kept whole before, as if nothing told its noise: the map leaned
        # by 92 times the picks' range across it.
        WELL_LINE,
    ],
    ids=["over an area", "along a line"],
)


def test_a_slope_within_one_wells_noise_is_not_carried_over_the_map(picks):
    # The picks' plane leans 0.3 per 0.1 of a cell (3 per cell: 240 over the
    # map), where their residuals (a saddle of +-1) leave that slope's
    # standard error above it: the map is their mean, not the lean.
    z = _grid(picks, 80, 60)
    values = np.array([v for _, _, v in picks])
    assert np.abs(z - values.mean()).max() <= 1e-9 * np.ptp(values)


def test_picks_along_the_diagonal_give_a_surface_symmetric_about_it():
    # Picks on the lattice's diagonal leave the plane no slope across it:
    # the surface is the same mirrored about it (the same equations,
    # transposed), to the solve's tolerance.
    picks = [(k, k, 1e-3 * (k - 30.0) ** 3) for k in range(3, 60, 4)]
    z = _grid(picks, 64, 64)
    assert np.abs(z - z.T).max() <= 1e-5 * np.ptp([v for _, _, v in picks])


@pytest.mark.parametrize("cells", [(1.0, 1.0), (1.0, 3.0), (5.0, 0.5), (0.1, 7.0)])
@pytest.mark.parametrize("share", [1e-10, 1.5e-10, 5e-10, 2e-9])
@pytest.mark.parametrize("across", [(1.0, -1.6, -3.7, 2.0, 2.3), (0.65, -1.15, -2.61, 1.45, 4.63)])
def test_picks_within_a_hair_of_a_line_give_no_slope_across_it(cells, share, across):
    # Five picks along the lattice's diagonal, off it by a few times the
    # share of their length under which picks count as on one line, values
    # rising and falling along it. Told on one line by one test and spread
    # over an area by another (in world units or in nodes, by the picks or
    # by the choice's pivots), their plane took a slope across the line of
    # the order of their values over those offsets, which nothing judged:
    # maps 1e7 to 1e8 times the picks' range. Their surface keeps within
    # their range as the line's own does, to well within that range.
    hx, hy = cells
    length = np.hypot(4 * hx, 4 * hy)
    k = np.arange(5.0)
    offset = share * length * np.array(across)
    x, y = k * hx - offset * 4 * hy / length, k * hy + offset * 4 * hx / length
    values = np.array([0.0, 0.68, 1.0, 0.78, 0.14])
    geometry = vz.GridGeometry(0.0, 0.0, hx, hy, 5, 5)
    z = np.asarray(vz.PointSet.from_xyz(x, y, values).to_surface(geometry, "min_curvature").to_numpy(), float)
    assert np.all(np.isfinite(z))
    assert max(values.min() - z.min(), z.max() - values.max()) <= 0.1 * np.ptp(values)


@pytest.mark.parametrize("count", [12, 50])
@pytest.mark.parametrize("cells", [(0.05, 0.05), (0.1, 0.05)])
@pytest.mark.parametrize("turn", [0.0, 30.0, -95.0])
@pytest.mark.parametrize("origin", [(6_000_000.0, 6_000_000.0), (-3000.0, 6_000_000.0)])
def test_picks_on_a_line_far_from_the_origin_give_the_surface_they_give_near_it(count, cells, turn, origin):
    # Values laid on one straight line across half a metre of a lattice
    # whose origin lies at map coordinates of millions of metres: the
    # positions carry some 1e-9 m of rounding across the line, a few 1e-9
    # of its length, above the share under which picks count as on one
    # line, and their plane took a slope across the line from that rounding
    # alone (two of these layouts 5e5 and 3.5e8 times the values' range,
    # most others some 1e-3 to 0.5 of it off). Moved there from an
    # origin of zero, the same picks give the same surface, to what the
    # weight's choice resolves of positions that differ by their rounding
    # (a few 1e-8 of a cell).
    hx, hy = cells
    rng = np.random.default_rng(count)
    u = rng.uniform(0.0, 10 * hx, count)
    v = 0.3 * u + 0.8 * hy
    values = rng.uniform(0.0, 1.0, count)
    c, s = np.cos(np.radians(turn)), np.sin(np.radians(turn))

    def surface(at):
        x, y = at[0] + c * u - s * v, at[1] + s * u + c * v
        geometry = vz.GridGeometry(at[0], at[1], hx, hy, 11, 5, rotation_deg=turn)
        return np.asarray(vz.PointSet.from_xyz(x, y, values).to_surface(geometry, "min_curvature").to_numpy(), float)

    far, near = surface(origin), surface((0.0, 0.0))
    assert np.all(np.isfinite(far))
    assert np.abs(far - near).max() <= 1e-4 * np.ptp(values)


@pytest.mark.parametrize("seed", range(4))
def test_picks_at_one_place_to_within_their_rounding_give_their_mean(seed):
    # Values given at one place of map coordinates of millions of metres,
    # their coordinates a few units in the last place apart (as the same
    # place computed two ways comes out): the lattice cannot tell them
    # apart, and their plane took a slope from those units (of 200 draws of
    # 3 to 29 values, 32 maps stood more than their range from their mean,
    # up to 1e16 times it). The surface is their mean.
    rng = np.random.default_rng(seed)
    origin = 6_000_000.0
    geometry = vz.GridGeometry(origin, origin, 50.0, 50.0, 41, 31)
    count = 20
    x0, y0 = origin + rng.uniform(0, 2000), origin + rng.uniform(0, 1500)
    x = x0 + rng.integers(-2, 3, count) * np.spacing(x0)
    y = y0 + rng.integers(-2, 3, count) * np.spacing(y0)
    values = rng.uniform(0.0, 1.0, count)
    z = np.asarray(vz.PointSet.from_xyz(x, y, values).to_surface(geometry, "min_curvature").to_numpy(), float)
    assert np.abs(z - values.mean()).max() <= 1e-9 * np.ptp(values)


def test_exact_picks_along_a_line_between_two_rows_of_nodes_give_a_surface():
    # A 2-D line of 2,000 exact picks of a gentle horizon, about two to a
    # cell, half a cell off a row of a 1,000 x 1,000 lattice: heavy terms
    # between two rows once stalled the solve ("did not converge in 1000
    # iterations"). Picks sharing a cell are met at their mean, so each is
    # read within the horizon's change over half a cell.
    rng = np.random.default_rng(1)
    x = rng.uniform(0.0, 24000.0, 2000)
    y = np.full_like(x, 12013.0)
    z = 1000.0 + 1e-6 * ((x - 12000.0) ** 2 + (y - 12000.0) ** 2) - 0.004 * x
    geometry = vz.GridGeometry(0.0, 0.0, 25.0, 25.0, 1000, 1000)
    values = np.array(vz.PointSet.from_xyz(x, y, z).to_surface(geometry, "min_curvature").to_structured_mesh().values())
    assert np.isfinite(values).all()
    i, t = np.minimum(np.floor(x / 25.0).astype(int), 998), x / 25.0 - np.minimum(np.floor(x / 25.0), 998)
    s = 13.0 / 25.0
    row = lambda k: (1 - s) * values[480, k] + s * values[481, k]  # noqa: E731
    read = (1 - t) * row(i) + t * row(i + 1)
    steepest = np.abs(2e-6 * (x - 12000.0) - 0.004).max()
    assert np.abs(read - z).max() <= steepest * 12.5


@pytest.mark.parametrize("name", sorted(HARD_LATTICES))
def test_hard_layouts_turned_a_quarter_turn_give_the_same_outcome(name):
    # The same nodes described with rows and columns exchanged (turned a
    # quarter turn from the far column's first node) give the same surface,
    # or the same failure, told of the lattice as that description gives it.
    ncol, nrow, hx, hy, _ = HARD_LATTICES[name]
    x, y, z = _hard_picks(name)
    points = vz.PointSet.from_xyz(x, y, z)
    described = {"first": vz.GridGeometry(0.0, 0.0, hx, hy, ncol, nrow),
                 "turned": vz.GridGeometry(hx * (ncol - 1), 0.0, hy, hx, nrow, ncol, rotation_deg=90.0)}
    out = {}
    for key, geometry in described.items():
        try:
            out[key] = np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)
        except ValueError as e:
            out[key] = str(e)
    if isinstance(out["first"], str):
        assert out["turned"] == out["first"].replace(f"{ncol} x {nrow} lattice of {hx:g} x {hy:g} cells",
                                                     f"{nrow} x {ncol} lattice of {hy:g} x {hx:g} cells")
    else:
        # Within the solve's accuracy: the two descriptions place the picks
        # alike to rounding, and where the solve stops its iterations would
        # still move the surface, by up to some 2e-5 of the range along a
        # line, where its cycle contracts slowest.
        assert np.abs(out["turned"].T[::-1] - out["first"]).max() <= 1e-4 * np.ptp(z)


def _unrelated_along_lines(seed):
    """Values without a relation (a few levels, or scatter about one) on 2-D
    lines along rows or columns of nodes, or on the lattice's edges, of
    lattices whose cells are up to twenty times longer one way than the
    other (xyz, geometry)."""
    rng = np.random.default_rng(777000 + seed)
    nx, ny = int(rng.integers(10, 300)), int(rng.integers(10, 300))
    hx = float(10 ** rng.uniform(-1, 2))
    hy = hx * float(10 ** rng.uniform(-1.3, 1.3))
    width, height = (nx - 1) * hx, (ny - 1) * hy
    if seed % 3 == 0:
        parts = []
        for _ in range(int(rng.integers(1, 4))):
            t = rng.uniform(0, 1, int(rng.integers(20, 2000)))
            if rng.random() < 0.5:
                parts.append(np.c_[t * width, np.full(len(t), hy * int(rng.integers(0, ny)))])
            else:
                parts.append(np.c_[np.full(len(t), hx * int(rng.integers(0, nx))), t * height])
        xy = np.vstack(parts)
    else:
        t = rng.uniform(0, 1, int(rng.integers(20, 2000)))
        side = rng.integers(0, 4, len(t))
        xy = np.c_[np.where(side == 0, 0.0, np.where(side == 1, width, t * width)),
                   np.where(side == 2, 0.0, np.where(side == 3, height, t * height))]
    if rng.random() < 0.5:
        z = 1000.0 + np.round(rng.uniform(0, 3, len(xy))) * float(10 ** rng.uniform(-1, 2))
    else:
        z = rng.normal(2000.0, 10.0, len(xy))
    return np.c_[xy, z], vz.GridGeometry(0.0, 0.0, hx, hy, nx, ny)


@pytest.mark.parametrize("seed", [1, 46, 106, 207, 276, 375, 546])
def test_values_without_a_relation_along_lines_give_their_level(seed):
    # Such values are smoothed towards their level with weights so light
    # against the plate that only they hold the level: the solve takes it
    # exactly. Cycles in floats could not resolve it, and these layouts ran
    # out of iterations (an error), or stopped with the level off by up to
    # eleven times the values' range and said nothing. As any corridor of
    # unrelated values, the surface leaves their range by at most 0.05 of
    # it, and its mean is their mean within as much.
    xyz, geometry = _unrelated_along_lines(seed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vz.GeometryWarning)
        z = np.asarray(vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2]).to_surface(geometry, "min_curvature")
                       .to_numpy())
    spread = np.ptp(xyz[:, 2])
    assert z.min() >= xyz[:, 2].min() - 0.05 * spread and z.max() <= xyz[:, 2].max() + 0.05 * spread
    assert abs(z.mean() - xyz[:, 2].mean()) <= 0.05 * spread
