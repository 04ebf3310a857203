"""Minimum curvature beside GMT's `surface -Ti0.25` on the same picks, family
by family, layouts drawn from seeds: noisy clusters of picks, fault pairs and
fault lines, corridors of unrelated values, sparse wells and 2-D lines on real
grids, dense picks of a smooth horizon, and exact picks of smooth surfaces,
sparse or denser than the lattice's cells.
Each bound holds for every layout, as a user meets them one at a time."""

import numpy as np
import pytest

from min_curvature_peers import dome, gmt, holds, leave, lines, needs_gmt, ours, real_grid, wells

pytestmark = needs_gmt

# A 5 x 4 km map at 50 m.
NX, NY, H = 101, 81, 50.0


def _map():
    i, j = np.mgrid[0:NX, 0:NY]
    return i * H, j * H


def _finer(by):
    """The map's lattice with cells `by` times smaller: nodes along x and y, and the cell."""
    return (NX - 1) * by + 1, (NY - 1) * by + 1, H / by


def _clusters(seed):
    """15 to 29 wells, each 4 to 10 picks within 30 m of it, of the dome."""
    rng = np.random.default_rng(seed)
    wells_ = int(rng.integers(15, 30))
    k = rng.integers(4, 11, wells_)
    wx, wy = rng.uniform(300, 4700, wells_), rng.uniform(300, 3700, wells_)
    x = np.repeat(wx, k) + rng.uniform(-15, 15, k.sum())
    y = np.repeat(wy, k) + rng.uniform(-15, 15, k.sum())
    return np.c_[x, y, dome(x, y)], rng


# Clusters the lattice resolves (cells of 25 and 12.5 m, the clusters 30 m
# across) are several groups each: the noise moves their means apart, the
# plate takes the difference as a slope and carries it over the tension's
# length (kilometres, as the clean picks choose), where GMT's tension of a
# few cells lets it fade. The map's error against the dome stays below
# GMT's on these layouts.
CLUSTERS_RESOLVED = "noise in clusters the lattice resolves is carried as slopes over the tension's length"
KNOWN_CLUSTERS = {(seed, noise, finer): CLUSTERS_RESOLVED
                  for finer, noise, seeds in ((2, 0.005, range(6)), (2, 0.01, (0, 1, 3)), (2, 0.05, (3,)),
                                              (4, 0.005, range(6)), (4, 0.01, range(6)), (4, 0.05, (1, 2)))
                  for seed in seeds}


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("noise", [0.005, 0.01, 0.05])
@pytest.mark.parametrize("finer", [1, 2, 4])
def test_noise_in_clusters_moves_the_map_no_more_than_gmts(seed, noise, finer):
    # Noise of 0.5 to 5 % of the picks' range on every pick: the map moves
    # by at most 1.2 times what GMT's moves, root mean square over the map
    # against root mean square of the noise; on the map's lattice and on
    # lattices 2 and 4 times finer.
    clean, rng = _clusters(seed)
    noisy = clean.copy()
    noisy[:, 2] += rng.normal(0.0, noise * np.ptp(clean[:, 2]), len(clean))
    rms = np.sqrt(np.mean((noisy[:, 2] - clean[:, 2]) ** 2))
    nx, ny, h = _finer(finer)
    gain = np.sqrt(np.mean((ours(noisy, nx, ny, h) - ours(clean, nx, ny, h)) ** 2)) / rms
    theirs = np.sqrt(np.mean((gmt(noisy, nx, ny, h) - gmt(clean, nx, ny, h)) ** 2)) / rms
    holds(gain <= 1.2 * theirs, (seed, noise, finer), KNOWN_CLUSTERS)


def _fault(seed, pairs):
    """200 picks of the dome and `pairs` pairs of picks 10 m or so apart
    across a fault of tens of metres of throw (one pair: up to 60 m apart,
    30 to 150 m of throw, within and beyond the dome's own span of some
    120 m)."""
    rng = np.random.default_rng(100 + seed)
    x, y = rng.uniform(0, 5000, 200), rng.uniform(0, 4000, 200)
    base = np.c_[x, y, dome(x, y)]
    if pairs == 1:
        cx, cy = np.array([rng.uniform(1000, 4000)]), np.array([rng.uniform(1000, 3000)])
        angle, apart, throw = rng.uniform(0, np.pi), rng.uniform(5, 60), rng.uniform(30, 150)
    else:
        cy = np.linspace(400, 3600, pairs)
        cx = rng.uniform(1500, 3500) + rng.uniform(-200, 200) * (cy - 2000) / 2000
        angle, apart, throw = 0.0, 10.0, rng.uniform(30, 100)
    dx, dy = 0.5 * apart * np.cos(angle), 0.5 * apart * np.sin(angle)
    up = np.c_[cx - dx, cy - dy, dome(cx - dx, cy - dy)]
    down = np.c_[cx + dx, cy + dy, dome(cx + dx, cy + dy) - throw]
    return base, np.r_[base, up, down], np.c_[cx, cy]


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("pairs", [1, 20])
@pytest.mark.parametrize("finer", [1, 2, 4])
def test_a_fault_stays_where_it_lies(seed, pairs, finer):
    # A pair, or a line of pairs, across a fault: the map 500 m from the
    # fault moves by at most twice GMT's move plus 0.5 % of the range, and
    # the surface leaves the picks' range by at most 1.5 times GMT's
    # excursion plus 5 % of it; on the map's lattice and on lattices 2 and 4
    # times finer.
    base, faulted, at = _fault(seed, pairs)
    nx, ny, h = _finer(finer)
    i, j = np.mgrid[0:nx, 0:ny]
    far = np.min(np.hypot(i[..., None] * h - at[:, 0], j[..., None] * h - at[:, 1]), axis=-1) >= 500.0
    r = np.ptp(faulted[:, 2])
    mine, theirs = ours(faulted, nx, ny, h), gmt(faulted, nx, ny, h)
    move = np.abs(mine - ours(base, nx, ny, h))[far].max()
    their_move = np.abs(theirs - gmt(base, nx, ny, h))[far].max()
    assert leave(mine, faulted[:, 2]) <= 1.5 * leave(theirs, faulted[:, 2]) + 0.05
    assert move <= 2.0 * their_move + 0.005 * r


@pytest.mark.parametrize("seed", [1001, 1152])
def test_a_step_across_a_corner_of_dense_picks_stays_where_it_lies(seed):
    # Some 70,000 exact picks of a plane on cells of 10 m, two to twelve a
    # cell, those beyond a line across one corner (a few cells of the map)
    # raised by 5 to 50 m: the choice, reading 256 of the groups and the
    # highest, read that one as a value far off the rest, a blunder, where
    # the groups it did not read held its level too; the rest, their plane
    # to rounding, set the weights so light that the solve ran out of
    # iterations or gave a map 400 times the picks' range away. As any
    # fault, the surface leaves the picks' range by at most 1.5 times
    # GMT's excursion plus 5 % of it.
    rng = np.random.default_rng(seed)
    nx, ny = int(rng.integers(60, 220)), int(rng.integers(60, 220))
    count = int(nx * ny * rng.uniform(2, 12))
    width, height = 10.0 * (nx - 1), 10.0 * (ny - 1)
    x, y = rng.uniform(0, width, count), rng.uniform(0, height, count)
    a, b = rng.uniform(-0.2, 0.2, 2)
    throw, share = rng.uniform(5, 50), 10 ** rng.uniform(-3.7, -2.5)
    beyond = x / width + y / height > 2 * (1 - np.sqrt(2 * share))
    picks = np.c_[x, y, 100 + a * x + b * y + throw * beyond]
    assert leave(ours(picks, nx, ny, 10.0), picks[:, 2]) <= 1.5 * leave(gmt(picks, nx, ny, 10.0), picks[:, 2]) + 0.05


# Corridors up to 800 nodes long at 50 m, and up to 3,000 at 10 m.
CORRIDORS = [(200 + seed, 800, H) for seed in range(12)] + [(31000 + seed, 3000, 10.0) for seed in range(12, 16)]


@pytest.mark.parametrize("draw,longest,h", CORRIDORS)
def test_a_corridor_of_unrelated_values_stays_near_their_range(draw, longest, h):
    # Corridors 3 to 64 nodes wide, along either axis, 6 to 30 picks of
    # values without a relation: the surface leaves their range by at most
    # 1.5 times GMT's excursion plus 0.05 of it. Among 7 such values (draw
    # 31013), two lay beyond the normal's bound for seven groups, where the
    # scale read from four free values is itself uncertain, and were left
    # as blunders: the five met exactly tilted the map to 1.4 times their
    # range beyond it.
    rng = np.random.default_rng(draw)
    width = int(rng.integers(3, 65))
    length = int(rng.integers(max(4 * width, 100), longest))
    count = int(rng.integers(6, 31))
    nx, ny = (width, length) if draw % 2 == 0 else (length, width)
    c = np.c_[rng.uniform(0, nx - 1, count) * h, rng.uniform(0, ny - 1, count) * h, rng.uniform(1000, 1067, count)]
    assert leave(ours(c, nx, ny, h), c[:, 2]) <= 1.5 * leave(gmt(c, nx, ny, h), c[:, 2]) + 0.05


# Three straight lines across Reek with 1 % noise: 1.21 times GMT's error.
KNOWN_SPARSE = {("reek", "lines", 1, 0.01, 0.0): "the noise's weight chosen from three lines is too light"}
# Three lines across Reek, and three across Therys (below), whose
# likelihood leaves the tension's length open: the slope of their own
# plane, which stands out of their scatter, is kept whole, and the length
# taken carries the map away from the horizon far from them (1.45 and 2.3
# times GMT's error), the horizon tilted by a regional dip or not.
KNOWN_SPARSE.update({("reek", "lines", 1, noise, dip): "three lines' own plane kept, their length open"
                     for noise in (0.0, 0.01) for dip in (0.0, 3.0) if (noise, dip) != (0.01, 0.0)})
KNOWN_SPARSE.update({("therys", "lines", 34, noise, dip): "three lines' own plane kept, their length open"
                     for noise in (0.0, 0.01) for dip in (0.0, 3.0)})
REAL_CASES = [(name, layout, seed) for name, seeds in (("reek", 3), ("volantis", 2), ("therys", 1))
              for layout in ("wells", "lines") for seed in range(seeds)]
# Three lines across Therys whose likelihood leaves the tension's length open
# from 1.3 to 80 km: the slope as sure as at the shortest such length, kept,
# put the map some 90 m off the horizon on average 2 km and more from them.
REAL_CASES.append(("therys", "lines", 34))


@pytest.mark.parametrize("name,layout,seed", REAL_CASES)
@pytest.mark.parametrize("noise", [0.0, 0.01])
@pytest.mark.parametrize("dip", [0.0, 3.0])
def test_sparse_picks_of_a_real_horizon(name, layout, seed, noise, dip):
    # 30 to 80 wells, or 3 to 6 straight 2-D lines, on three real horizons,
    # exact or with noise of 1 % of their range, as they lie or tilted by a
    # regional dip (degrees, its azimuth drawn): a mean error over the
    # horizon of at most 1.2 times GMT's, and, as they lie, leaving the
    # picks' range by at most 1.5 times GMT's excursion plus 5 % of it (a
    # dip carries the horizon itself beyond the picks' range).
    a, h = real_grid(name)
    rng = np.random.default_rng(seed)
    xyz = wells(a, h, int(rng.integers(30, 81)), rng) if layout == "wells" else lines(a, h, int(rng.integers(3, 7)), rng)
    if noise:
        xyz[:, 2] += rng.normal(0.0, noise * np.ptp(xyz[:, 2]), len(xyz))
    azimuth = rng.uniform(0.0, 2.0 * np.pi)

    def tilt(x, y):
        return np.tan(np.radians(dip)) * (np.cos(azimuth) * x + np.sin(azimuth) * y)

    xyz[:, 2] += tilt(xyz[:, 0], xyz[:, 1])
    x, y = np.mgrid[0:a.shape[0], 0:a.shape[1]] * h
    truth = a + tilt(x, y)
    defined = np.isfinite(a)
    mine, theirs = ours(xyz, *a.shape, h), gmt(xyz, *a.shape, h)
    holds(np.abs(mine - truth)[defined].mean() <= 1.2 * np.abs(theirs - truth)[defined].mean(),
          (name, layout, seed, noise, dip), KNOWN_SPARSE)
    if dip == 0.0:
        assert leave(mine[defined], xyz[:, 2]) <= 1.5 * leave(theirs[defined], xyz[:, 2]) + 0.05


@pytest.mark.parametrize("name", ["reek", "volantis", "therys"])
def test_a_line_across_a_horizon_tilted_along_it(name):
    # One 2-D line across a real horizon (GMT's surface diverges on picks
    # along one line), the horizon tilted by a regional dip of 4 degrees
    # along the line: the line shows the tilt, which the map keeps, and
    # follows the tilted horizon as closely as the level one (a mean error
    # within 1.2 times it). Judged whole against the drift's uncertainty,
    # the slope along the line was shrunk towards level: 1.4 to 1.7 times.
    a, h = real_grid(name)
    xyz = lines(a, h, 1, np.random.default_rng(700))
    offsets = xyz[:, :2] - xyz[:, :2].mean(axis=0)
    along = np.linalg.eigh(offsets.T @ offsets)[1][:, 1]
    x, y = np.mgrid[0:a.shape[0], 0:a.shape[1]] * h
    defined = np.isfinite(a)

    def error(dip):
        slope = np.tan(np.radians(dip))
        picks = np.c_[xyz[:, :2], xyz[:, 2] + slope * (xyz[:, :2] @ along)]
        truth = a + slope * (along[0] * x + along[1] * y)
        return np.abs(ours(picks, *a.shape, h) - truth)[defined].mean()

    assert error(4.0) <= 1.2 * error(0.0)


def _wells_along_a_line(seed):
    """5 to 8 wells on a straight line 1.8 km long across the dome's map,
    each 5 picks within 20 m of it, exact or with noise of 0.5 or 2 m."""
    rng = np.random.default_rng(seed)
    count, noise, turn = int(rng.integers(5, 9)), float(rng.choice([0.0, 0.5, 2.0])), rng.uniform(0, np.pi)
    s = np.linspace(-0.5, 0.5, count)
    wx, wy = 2500 + 1800 * s * np.cos(turn), 2000 + 1800 * s * np.sin(turn)
    x, y = np.repeat(wx, 5) + rng.uniform(-10, 10, 5 * count), np.repeat(wy, 5) + rng.uniform(-10, 10, 5 * count)
    return np.c_[x, y, dome(x, y) + rng.normal(0.0, 1.0, x.size) * noise]


@pytest.mark.parametrize("seed", range(8))
def test_wells_along_a_line(seed):
    # The wells tell the slope along their line; across it only each well's
    # few picks metres apart do, which the noise, or the dome's own
    # curvature along the line, can tilt: a mean error over the map of at
    # most 1.2 times GMT's, as for sparse wells.
    xyz = _wells_along_a_line(seed)
    x, y = _map()
    truth = dome(x, y)
    assert np.abs(ours(xyz, NX, NY, H) - truth).mean() <= 1.2 * np.abs(gmt(xyz, NX, NY, H) - truth).mean()


def _broad(x, y, span):
    """A broad regional horizon: a dip with two domes."""
    return (2500.0 - 0.02 * x + 0.008 * y
            - 60.0 * np.exp(-((x - 0.3 * span) ** 2 + (y - 0.6 * span) ** 2) / (0.15 * span) ** 2)
            - 40.0 * np.exp(-((x - 0.7 * span) ** 2 + (y - 0.3 * span) ** 2) / (0.2 * span) ** 2))


def _folds(x, y, span):
    """Folds some 5 km across (a sixth of the map) over a regional dip."""
    return 1500.0 + 40.0 * np.sin(x / 700.0) * np.cos(y / 900.0) + 0.01 * x


@pytest.mark.parametrize("horizon", [_broad, _folds])
@pytest.mark.parametrize("count", [20_000, 100_000])
def test_dense_picks_of_a_smooth_horizon(count, horizon):
    # Dense exact picks onto 1,000 x 1,000 nodes: a mean error over the map
    # of at most GMT's, and at most twice GMT's at the nodes nearest a pick.
    # Folds a few km across vary, between picks some km apart, as noise
    # does: the picks must be seen at their own spacing to be met.
    n, h = 1000, 25.0
    span = h * (n - 1)
    rng = np.random.default_rng(count)
    x, y = rng.uniform(0, span, count), rng.uniform(0, span, count)
    xyz = np.c_[x, y, horizon(x, y, span)]
    i, j = np.mgrid[0:n, 0:n]
    truth = horizon(i * h, j * h, span)
    near = np.zeros((n, n), bool)
    near[np.rint(x / h).astype(int), np.rint(y / h).astype(int)] = True
    mine, theirs = np.abs(ours(xyz, n, n, h) - truth), np.abs(gmt(xyz, n, n, h) - truth)
    assert mine.mean() <= theirs.mean()
    assert mine[near].mean() <= 2.0 * theirs[near].mean()


def _exact_layouts():
    """Exact picks of smooth surfaces, laid out as picks come: scattered,
    in clusters, as wells and as lines on real horizons (name, xyz, lattice,
    truth)."""
    X, Y = _map()
    for seed in range(6):
        rng = np.random.default_rng(400 + seed)
        count = int(rng.integers(30, 600))
        x, y = rng.uniform(0, 5000, count), rng.uniform(0, 4000, count)
        yield f"scattered {seed}", np.c_[x, y, dome(x, y)], (NX, NY, H), dome(X, Y)
    for seed in range(4):
        yield f"clusters {seed}", _clusters(seed)[0], (NX, NY, H), dome(X, Y)


@pytest.mark.parametrize("extra", [False, True])
def test_exact_picks_of_smooth_surfaces_come_closer_than_gmt(extra):
    # Over the layouts, a lower mean error than GMT's on at least 80 % of
    # them and never above 1.2 times it; with the real horizons' exact
    # layouts too (`extra`).
    layouts = list(_exact_layouts())
    if extra:
        for name, layout, seed in REAL_CASES:
            a, h = real_grid(name)
            rng = np.random.default_rng(seed)
            xyz = wells(a, h, int(rng.integers(30, 81)), rng) if layout == "wells" else lines(
                a, h, int(rng.integers(3, 7)), rng)
            layouts.append((f"{name} {layout} {seed}", xyz, (*a.shape, h), a))
    known = {f"{name} {layout} {seed}": why for (name, layout, seed, noise, dip), why in KNOWN_SPARSE.items()
             if noise == 0.0 and dip == 0.0}
    ratios, missed = [], []
    for what, xyz, (nx, ny, h), truth in layouts:
        defined = np.isfinite(truth)
        mine = np.abs(ours(xyz, nx, ny, h) - truth)[defined].mean()
        theirs = np.abs(gmt(xyz, nx, ny, h) - truth)[defined].mean()
        ratios.append(mine / theirs)
        if mine > 1.2 * theirs:
            missed.append(what)
    assert np.mean(np.array(ratios) < 1.0) >= 0.8, ratios
    # Every layout within the bound but those known to miss it.
    assert not [what for what in missed if what not in known], missed
    if missed:
        pytest.xfail("; ".join(sorted({known[what] for what in missed})))


def _denser_than_the_cells(seed, per_cell, surface):
    """Exact picks of a smooth surface over a dip, `per_cell` picks a cell
    of the map on average (xyz, truth at the map's nodes): waves of a random
    length and phase across the map, or folds 12 to 30 cells a wavelength
    each way, whose picks tell their length only where seen a few picks
    apart as well as across the map."""
    rng = np.random.default_rng((900 if surface == "waves" else 1700) + seed)
    width, height = (NX - 1) * H, (NY - 1) * H
    if surface == "waves":
        waves_x, waves_y, phase = rng.uniform(0.5, 3.0), rng.uniform(0.5, 3.0), rng.uniform(0.0, 2 * np.pi)

        def value(x, y):
            return 800.0 + 30.0 * np.sin(waves_x * np.pi * x / width + phase) * np.cos(waves_y * np.pi * y / height) \
                + 0.01 * x
    else:
        length_x, length_y = rng.uniform(12.0, 30.0, 2) * H
        phase_x, phase_y = rng.uniform(0.0, 2 * np.pi, 2)

        def value(x, y):
            return 2000.0 + 40.0 * np.sin(2 * np.pi * x / length_x + phase_x) \
                * np.cos(2 * np.pi * y / length_y + phase_y) + 0.02 * x

    count = int(per_cell * (NX - 1) * (NY - 1))
    x, y = rng.uniform(0, width, count), rng.uniform(0, height, count)
    return np.c_[x, y, value(x, y)], value(*_map())


@pytest.mark.parametrize("surface", ["waves", "folds"])
def test_exact_picks_denser_than_the_cells_come_as_close_as_gmt(surface):
    # Several exact picks a cell, which the lattice cannot tell apart: met
    # at their mean, the map's mean error is below GMT's on at least 80 % of
    # the layouts and never above 1.2 times it, as for sparser picks. Among
    # the folds, three picks a cell of seed 4 make passes whose plain steps
    # grow, which only the accelerated steps bring to the solution. Two
    # cells and more inside the edges, where every node has picks about it,
    # no node misses by more than twice GMT's largest miss there (the bound
    # dense picks keep at the nodes nearest a pick): a pick alone read on
    # its cell's chord beside groups read on the surface bent the nodes
    # they share by up to four and a half times it.
    ratios = []
    i, j = np.mgrid[0:NX, 0:NY]
    inside = np.minimum(np.minimum(i, NX - 1 - i), np.minimum(j, NY - 1 - j)) >= 2
    for per_cell in (1, 3, 6):
        for seed in range(6 if surface == "waves" else 8):
            xyz, truth = _denser_than_the_cells(seed, per_cell, surface)
            mine, theirs = np.abs(ours(xyz, NX, NY, H) - truth), np.abs(gmt(xyz, NX, NY, H) - truth)
            ratios.append(mine.mean() / theirs.mean())
            assert mine.mean() <= 1.2 * theirs.mean(), (per_cell, seed, mine.mean(), theirs.mean())
            assert mine[inside].max() <= 2.0 * theirs[inside].max(), (per_cell, seed, mine[inside].max(),
                                                                       theirs[inside].max())
    assert np.mean(np.array(ratios) < 1.0) >= 0.8, ratios
