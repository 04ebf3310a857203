"""PointSet.to_surface(..., "min_curvature") stays near its picks as they
come in the field: wells and horizon picks carry noise and cover part of
the map. Noise of 1 % of the picks' range moves the surface by about what
it moves GMT's `surface` (interior tension 0.25) on the same picks, and
clean picks give a surface that carries their fold beyond them, out to the
edges, without swinging."""

import numpy as np
import pytest

import voridez as vz


def _grid(ncol, nrow, picks):
    xs, ys, zs = zip(*picks)
    geometry = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, ncol, nrow)
    surface = vz.PointSet.from_xyz([float(x) for x in xs], [float(y) for y in ys], list(zs)).to_surface(
        geometry, "min_curvature")
    return np.array(surface.to_structured_mesh().values())


def _nodes(ncol, nrow, count, x0, x1, y0, y1, seed=3):
    """`count` distinct nodes in the share [x0, x1) x [y0, y1) of the
    lattice."""
    rng = np.random.default_rng(seed)
    nodes = set()
    while len(nodes) < count:
        nodes.add((int(rng.integers(int(x0 * ncol), max(int(x0 * ncol) + 1, int(x1 * ncol)))),
                   int(rng.integers(int(y0 * nrow), max(int(y0 * nrow) + 1, int(y1 * nrow))))))
    return sorted(nodes)


def _folded(i, j, n):
    """A dipping plane with a gentle fold of 8 m."""
    return 2000.0 - 0.3 * i + 0.1 * j + 8.0 * np.sin(i / n * 3.0) * np.cos(j / n * 2.0)


# (columns, rows, picked nodes, largest noise gain). GMT's surface with the
# same interior equation (-Ti0.25) gives the gains in the comments, as
# bench/peers.py measures them; beyond the outermost picks the surface keeps
# their slope out to the edges for half their own extent, which carries
# noise on them a little farther than GMT's where they leave a narrow strip
# free along its length.
LAYOUTS = {
    "south half, dense": (200, 200, _nodes(200, 200, 5689, 0, 1, 0, 0.5), 3.0),  # GMT 3.9
    "south half, dense, smaller": (100, 100, _nodes(100, 100, 1439, 0, 1, 0, 0.5), 3.0),  # GMT 4.8
    "cluster in one corner": (120, 120, _nodes(120, 120, 39, 0, 0.15, 0, 0.15), 13.0),  # GMT 12.7
    "line of wells plus one": (150, 150, [(20 + 12 * k, 30 + 9 * k) for k in range(9)] + [(120, 20)], 4.0),  # GMT 3.8
    "strip of picks along one edge": (120, 60, _nodes(120, 60, 20, 0, 1, 0, 0.08), 7.0),  # GMT 20.4
    "field in the centre": (150, 150, _nodes(150, 150, 58, 0.4, 0.6, 0.4, 0.6), 2.0),  # GMT 13.5
    "scattered wells": (150, 150, _nodes(150, 150, 30, 0, 1, 0, 1), 3.0),  # GMT 2.2
    "picks keeping 20 nodes from every edge": (120, 120, _nodes(120, 120, 1500, 1 / 6, 5 / 6, 1 / 6, 5 / 6),
                                               5.0),  # GMT 3.7
    "two clusters": (150, 150, _nodes(150, 150, 25, 0.1, 0.25, 0.6, 0.8) + _nodes(150, 150, 25, 0.6, 0.8, 0.1, 0.3, 4),
                     6.0),
    "middle of a narrow strip": (8, 300, _nodes(8, 300, 12, 0, 1, 0.4, 0.6), 6.0),  # GMT 4.3
    # Five wells within 18 nodes, 180 nodes from the far corner: their
    # plane, which the surface keeps, carries the noise out (GMT: 23.5).
    "five picks in a corner": (180, 180, _nodes(180, 180, 5, 0, 0.1, 0, 0.1), 30.0),
}


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_noise_on_the_picks_moves_the_surface_by_a_few_times_the_noise(layout):
    ncol, nrow, nodes, most = LAYOUTS[layout]
    clean = [(i, j, _folded(i, j, ncol)) for i, j in nodes]
    values = np.array([v for _, _, v in clean])
    noise = np.random.default_rng(5).uniform(-1.0, 1.0, len(clean)) * 0.01 * (values.max() - values.min())
    noisy = [(i, j, v + e) for (i, j, v), e in zip(clean, noise)]
    gain = np.abs(_grid(ncol, nrow, noisy) - _grid(ncol, nrow, clean)).max() / np.abs(noise).max()
    assert gain <= most


def test_a_noisy_plane_picked_in_half_the_map_gives_a_surface_within_the_picks():
    # 83 picks of a plane with a metre of noise in the south half of 30 x 30
    # nodes: the surface stays within the picks' values.
    nodes = _nodes(30, 30, 83, 0, 1, 0, 0.5, seed=1)
    rng = np.random.default_rng(1)
    picks = [(i, j, 1000.0 + 0.05 * i + 0.03 * j + rng.normal()) for i, j in nodes]
    values = [v for _, _, v in picks]
    z = _grid(30, 30, picks)
    spread = max(values) - min(values)
    assert min(values) - 0.05 * spread <= z.min() and z.max() <= max(values) + 0.05 * spread


@pytest.mark.parametrize("layout", ["south half, dense", "cluster in one corner", "strip of picks along one edge",
                                    "picks keeping 20 nodes from every edge", "middle of a narrow strip"])
def test_clean_picks_leave_no_swing_where_they_leave_the_map_free(layout):
    # Beyond the picks the surface carries their plane and fold on: its
    # departures from the picks' plane stay within five times theirs (as
    # measured, 1 to 3.5 times on these layouts, GMT's 1 to 20 times; the
    # fold the picks come from departs up to some 500 times theirs from
    # their plane).
    ncol, nrow, nodes, _ = LAYOUTS[layout]
    picks = [(i, j, _folded(i, j, ncol)) for i, j in nodes]
    i, j, v = (np.array(c, float) for c in zip(*picks))
    a = np.c_[np.ones_like(i), i, j]
    coef = np.linalg.lstsq(a, v, rcond=None)[0]
    jj, ii = np.mgrid[0:nrow, 0:ncol]
    departures = _grid(ncol, nrow, picks) - (coef[0] + coef[1] * ii + coef[2] * jj)
    assert np.abs(departures).max() <= 5.0 * np.abs(v - a @ coef).max()
