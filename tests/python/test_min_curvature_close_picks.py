"""PointSet.to_surface(..., "min_curvature") where picks lie closer to each
other than a cell: wells picked several times within a few metres, with
noise, and dense picks of a smooth horizon. Picks that disagree there are
met together and the surface stays near them; picks that agree keep the
surface as close to the horizon as before. Picks beyond the lattice keep
what the picks inside resolve."""

import numpy as np
import pytest

import voridez as vz

ORIGIN, NCOL, NROW, INC = (459000.0, 5930000.0), 101, 81, 50.0


def _dome(x, y):
    dx, dy = (x - 461500.0) / 1000.0, (y - 5932000.0) / 1000.0
    return 1830.0 + 22.0 * (dx * dx + 1.6 * dy * dy) + 6.0 * np.sin(1.3 * dx + 0.4) * np.cos(0.9 * dy)


def _grid(xyz):
    geometry = vz.GridGeometry(ORIGIN[0], ORIGIN[1], INC, INC, NCOL, NROW)
    surface = vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2]).to_surface(geometry, "min_curvature")
    return np.array(surface.to_structured_mesh().values())  # [row j][column i]


def _truth():
    j, i = np.mgrid[0:NROW, 0:NCOL]
    return _dome(ORIGIN[0] + i * INC, ORIGIN[1] + j * INC)


def _wells(count, per_well, radius, seed):
    """`per_well` picks within `radius` of each of `count` wells."""
    rng = np.random.default_rng(seed)
    wx = rng.uniform(ORIGIN[0] + 300, ORIGIN[0] + 4700, count)
    wy = rng.uniform(ORIGIN[1] + 300, ORIGIN[1] + 3700, count)
    x = np.repeat(wx, per_well) + rng.uniform(-radius, radius, count * per_well)
    y = np.repeat(wy, per_well) + rng.uniform(-radius, radius, count * per_well)
    return np.c_[x, y, _dome(x, y)]


# (wells, picks a well, their radius in m, noise as a share of the range,
# largest noise gain). Measured 1.6 and 4.0; a trend bent between the
# picks of one node, each held apart, gave 8.7 and 5.2, and a trend that
# weighed a noisy well's picks in full 4.7 and 4.2.
NOISY = {
    "25 wells of 8 picks within 30 m, 5 % noise": (25, 8, 15.0, 0.05, 2.4),
    "40 wells of 3 picks within 20 m, 2 % noise": (40, 3, 10.0, 0.02, 4.7),
}


@pytest.mark.parametrize("case", sorted(NOISY))
def test_noise_within_a_cluster_moves_the_surface_little(case):
    wells, per_well, radius, share, bound = NOISY[case]
    clean = _wells(wells, per_well, radius, seed=7)
    noise = np.random.default_rng(8).uniform(-1, 1, len(clean)) * share * np.ptp(clean[:, 2])
    noisy = clean.copy()
    noisy[:, 2] += noise
    gain = np.abs(_grid(noisy) - _grid(clean)).max() / np.abs(noise).max()
    assert gain <= bound


# (picks, largest mean error in m against the dome ten cells inside the
# edges): dense exact picks, many of them less than a cell apart (measured
# 0.0077 and 0.0221; with the picks nearest one node one term of the trend
# even where they agree, 0.0079 and 0.0229).
DENSE = {
    "2,000 scattered picks": (2000, 0.01),
    "600 wells of 3 picks within 20 m": (600, 0.03),
}


@pytest.mark.parametrize("case", sorted(DENSE))
def test_dense_picks_that_agree_keep_the_surface_on_the_horizon(case):
    count, bound = DENSE[case]
    if count == 600:
        xyz = _wells(600, 3, 10.0, seed=3)
    else:
        rng = np.random.default_rng(11)
        x, y = rng.uniform(ORIGIN[0], ORIGIN[0] + 5000, count), rng.uniform(ORIGIN[1], ORIGIN[1] + 4000, count)
        xyz = np.c_[x, y, _dome(x, y)]
    inside = (slice(10, NROW - 10), slice(10, NCOL - 10))
    assert np.abs(_grid(xyz) - _truth())[inside].mean() <= bound


# Where a pair 10 m apart and 100 m apart in value lies on a dome of 200
# picks: on a node, between nodes, near a corner of a cell.
PAIRS = {"on a node": (2500.0, 2000.0), "between nodes": (2510.0, 2020.0), "near a cell's corner": (1525.0, 1230.0)}


def _read(z, x, y):
    """z [row j][column i] read bilinearly at (x, y)."""
    u, v = (x - ORIGIN[0]) / INC, (y - ORIGIN[1]) / INC
    i, j = int(np.floor(u)), int(np.floor(v))
    s, t = u - i, v - j
    return (1 - s) * ((1 - t) * z[j, i] + t * z[j + 1, i]) + s * ((1 - t) * z[j, i + 1] + t * z[j + 1, i + 1])


@pytest.mark.parametrize("where", sorted(PAIRS))
def test_a_pair_that_disagrees_is_met_at_its_mean_and_moves_little_beyond(where):
    # The surface read where the two picks lie meets their mean, and 500 m
    # away it hardly moves (measured 0.3 to 0.4 m; carried for tens of nodes
    # by the plate's tension, 3.6 to 4.4 m, where the picks' range is some
    # 330 m).
    rng = np.random.default_rng(4)
    x, y = rng.uniform(ORIGIN[0], ORIGIN[0] + 5000, 200), rng.uniform(ORIGIN[1], ORIGIN[1] + 4000, 200)
    dome = np.c_[x, y, _dome(x, y)]
    px, py = ORIGIN[0] + PAIRS[where][0], ORIGIN[1] + PAIRS[where][1]
    pair = np.array([[px - 5, py, _dome(px - 5, py)], [px + 5, py, _dome(px + 5, py) - 100.0]])
    picks = np.r_[dome, pair]
    z, without = _grid(picks), _grid(dome)
    span = np.ptp(picks[:, 2])
    met = np.mean([_read(z, a, b) for a, b, _ in pair])
    assert abs(met - pair[:, 2].mean()) <= 5e-3 * span
    j, i = np.mgrid[0:NROW, 0:NCOL]
    far = np.hypot(ORIGIN[0] + i * INC - px, ORIGIN[1] + j * INC - py) >= 500.0
    assert np.abs(z - without)[far].max() <= 5e-3 * span
    near = np.hypot(ORIGIN[0] + i * INC - px, ORIGIN[1] + j * INC - py) < 100.0
    assert z[near].min() >= pair[:, 2].min() - 5.0 and z[near].max() <= pair[:, 2].max() + 5.0


# (columns, rows, picks, seed, largest share of the picks' range the surface
# leaves it by): a few picks of unrelated values along a narrow strip, each
# bound at most 1.5 times as far as GMT's surface leaves it plus 0.05. Along
# a strip the trend weighs its terms by the share of their picks that best
# foretells picks left out (here a small one: the values are unrelated
# along the strip), returns to the picks' plane some three widths beyond
# the outermost picks, and the plane keeps no slope across the strip that
# the picks' scatter alone sets (measured, in order, 0.01, 0.18, 0.21,
# 0.13, 0.12, 0.05, 0.30, 0.01, 0.01, 0.18 and 0.06; GMT 0.30, 0.26, 0.28,
# 0.36, 0.25, 0.20, 0.32, 0.21, 0.21, 0.10 and 0.02; a trend through every
# pick with cells as long as the strip is wide, its tension over the whole
# strip, 0.04, 0.06, 0.09, 0.25, 0.07, 0.11, 0.38, 0.01, 0.01, 0.30 and
# 0.28; with the plane's slope across as fitted and the pull back to it
# between the picks too, 0.23, 0.24, 0.36, 0.17, 0.37, 0.13, 0.32, 0.54
# and 0.49 for the first nine).
CORRIDORS = {
    "16 x 3,000 nodes, 6 picks": (16, 3000, 6, 1, 0.45),
    "8 x 600 nodes, 10 picks": (8, 600, 10, 3, 0.43),
    "3 x 300 nodes, 20 picks": (3, 300, 20, 2, 0.46),
    "4 x 400 nodes, 20 picks": (4, 400, 20, 4, 0.45),
    "5 x 500 nodes, 10 picks": (5, 500, 10, 1, 0.42),
    "8 x 600 nodes, 20 picks": (8, 600, 20, 1, 0.34),
    "3 x 300 nodes, 30 picks": (3, 300, 30, 3, 0.45),
    "4 x 400 nodes, 10 picks, draw 3": (4, 400, 10, 3, 0.36),
    "5 x 500 nodes, 10 picks, draw 3": (5, 500, 10, 3, 0.36),
    "3 x 300 nodes, 20 picks, draw 4": (3, 300, 20, 4, 0.20),
    "5 x 500 nodes, 20 picks, draw 4": (5, 500, 20, 4, 0.07),
}


def _strip(ncol, nrow, count, seed, value):
    """`count` picks scattered over an ncol x nrow strip, at node positions
    (u, v) of values value(u, v, rng): their v, their values and the surface
    [row j][column i]."""
    rng = np.random.default_rng(seed)
    u, v = rng.uniform(0, ncol - 1, count), rng.uniform(0, nrow - 1, count)
    z = value(u, v, rng)
    geometry = vz.GridGeometry(0.0, 0.0, INC, INC, ncol, nrow)
    points = vz.PointSet.from_xyz(u * INC, v * INC, z)
    return v, z, np.array(points.to_surface(geometry, "min_curvature").to_structured_mesh().values())


@pytest.mark.parametrize("case", sorted(CORRIDORS))
def test_a_narrow_strip_of_sparse_picks_stays_near_their_range(case):
    ncol, nrow, count, seed, bound = CORRIDORS[case]
    _, z, surface = _strip(ncol, nrow, count, seed, lambda u, v, rng: rng.uniform(1000, 1067, count))
    beyond = max(z.min() - surface.min(), surface.max() - z.max(), 0.0)
    assert beyond <= bound * np.ptp(z)


def _smooth(u, v, nrow):
    """A horizon with two folds along a strip of `nrow` nodes and a gentle
    ripple across it, at node positions (u, v)."""
    return 2000.0 - 0.2 * u + 0.05 * v + 15.0 * np.sin(4 * np.pi * v / nrow) + 3.0 * np.cos(u / 3.0 + v / 40.0)


# (columns, rows, picks, seed, largest mean error in m between the outermost
# picks): sparse picks of a smooth horizon along a strip. The trend keeps
# its terms' full weight and 33 nodes along the strip, over which it bends
# smoothly between the picks, and its pull back to the picks' plane acts
# only beyond the outermost picks, so it cannot sag between them (measured
# 1.16, 0.41, 0.24, 0.20 and 0.18; GMT's surface 5.5, 1.4, 0.52, 3.0 and
# 2.7; a trend with cells as long as the strip is wide, its tension over
# the whole strip, 1.73, 0.83, 0.46, 0.57 and 0.55).
SMOOTH_CORRIDORS = {
    "3 x 300 nodes, 20 picks": (3, 300, 20, 1, 1.4),
    "5 x 500 nodes, 20 picks": (5, 500, 20, 2, 0.5),
    "8 x 600 nodes, 100 picks": (8, 600, 100, 1, 0.3),
    "3 x 300 nodes, 20 picks, draw 2": (3, 300, 20, 2, 0.25),
    "3 x 300 nodes, 30 picks, draw 0": (3, 300, 30, 0, 0.22),
}


@pytest.mark.parametrize("case", sorted(SMOOTH_CORRIDORS))
def test_a_narrow_strip_of_sparse_picks_of_a_smooth_horizon_stays_near_it(case):
    ncol, nrow, count, seed, bound = SMOOTH_CORRIDORS[case]
    v, _, surface = _strip(ncol, nrow, count, seed, lambda u, v, rng: _smooth(u, v, nrow))
    j, i = np.mgrid[0:nrow, 0:ncol]
    between = (j >= v.min()) & (j <= v.max())
    assert np.abs(surface - _smooth(i, j, nrow))[between].mean() <= bound


# (picks inside, picks beyond: (count, nearest and farthest distance from
# the lattice in m), where the error is read, largest error in m): a ring
# of sparse picks round sparse picks inside (measured 0.092, 0.42 without
# the ring; 0.31 with the trend's cells as fine over the grown lattice as
# over the lattice alone), and one pick 3.5 km beyond dense picks (measured
# 0.0063, 0.0060 without it; 0.0098 with the trend's 33 nodes spread over
# the grown lattice).
BEYOND = {
    "400 inside, 200 from 100 m to 2 km beyond": (400, (200, 100.0, 2000.0), "edges", 0.15),
    "3,000 inside, one 3.5 km beyond": (3000, (1, 3500.0, 3500.0), "inside", 0.0075),
}


@pytest.mark.parametrize("case", sorted(BEYOND))
def test_picks_beyond_the_lattice_keep_what_the_picks_inside_resolve(case):
    count, (far, near_m, far_m), where, bound = BEYOND[case]
    rng = np.random.default_rng(4)
    x, y = rng.uniform(ORIGIN[0], ORIGIN[0] + 5000, count), rng.uniform(ORIGIN[1], ORIGIN[1] + 4000, count)
    rng = np.random.default_rng(5)
    ox, oy = rng.uniform(ORIGIN[0] - 4000, ORIGIN[0] + 9000, 20000), rng.uniform(ORIGIN[1] - 4000, ORIGIN[1] + 8000, 20000)
    gap = np.maximum(np.maximum(ORIGIN[0] - ox, ox - ORIGIN[0] - 5000), np.maximum(ORIGIN[1] - oy, oy - ORIGIN[1] - 4000))
    if far == 1:
        ox, oy = np.array([ORIGIN[0] + 5000 + far_m]), np.array([ORIGIN[1] + 2000.0])
    else:
        keep = np.nonzero((gap >= near_m) & (gap <= far_m))[0][:far]
        ox, oy = ox[keep], oy[keep]
    z = _grid(np.r_[np.c_[x, y, _dome(x, y)], np.c_[ox, oy, _dome(ox, oy)]])
    j, i = np.mgrid[0:NROW, 0:NCOL]
    edges = (i < 4) | (i >= NCOL - 4) | (j < 4) | (j >= NROW - 4)
    inside = (i >= 10) & (i <= NCOL - 11) & (j >= 10) & (j <= NROW - 11)
    assert np.abs(z - _truth())[edges if where == "edges" else inside].mean() <= bound
