"""Minimum curvature from contours, beside GMT's `surface -Ti0.25` on the same
picks: a horizon's iso-lines (the library's own), their vertices read as
picks, gridded back onto the horizon's lattice. Contours are exact picks of
the horizon, laid out on its level lines: dense along them, none between."""

import numpy as np
import pytest

import voridez as vz
from min_curvature_peers import gmt, holds, needs_gmt, ours, real_grid

pytestmark = needs_gmt

H = 25.0


def _contours(z, h, share):
    """The vertices of the iso-lines of grid `z` (indexed [i, j], spacing `h`)
    at every `share` of its range, each at its line's level: a contour
    file's points, one where a line crosses a cell's side."""
    surface = vz.Surface.from_numpy(vz.GridGeometry(0.0, 0.0, h, h, *z.shape), z)
    return np.array([(x, y, level) for level, parts in surface.iso_lines(interval=share * float(np.ptp(z)))
                     for part in parts for x, y in part])


def _smooth_horizon(seed):
    """A regional dip with two to five domes and basins, 120 x 120 nodes."""
    rng = np.random.default_rng(700 + seed)
    i, j = np.mgrid[0:120, 0:120].astype(float)
    z = 2000.0 + rng.uniform(-0.05, 0.05) * i + rng.uniform(-0.05, 0.05) * j
    for _ in range(int(rng.integers(2, 6))):
        ci, cj, width = rng.uniform(0, 120), rng.uniform(0, 120), rng.uniform(12, 40)
        z += rng.uniform(-60, 60) * np.exp(-((i - ci) ** 2 + (j - cj) ** 2) / (2 * width * width))
    return z


def _errors(z, h, xyz):
    """voridez's and GMT's mean distance from horizon `z` (spacing `h`) over
    its nodes, gridding picks `xyz`."""
    return tuple(np.abs(grid(xyz, *z.shape, h) - z).mean() for grid in (ours, gmt))


def test_contours_of_smooth_horizons_come_closer_than_gmt():
    # Exact picks of smooth surfaces: a lower mean error than GMT's on at
    # least 80 % of the layouts and never above 1.2 times it; contours every
    # 5 and 2 % of the range.
    ratios = []
    for seed in range(8):
        z = _smooth_horizon(seed)
        for share in (0.05, 0.02):
            mine, theirs = _errors(z, H, _contours(z, H, share))
            ratios.append(mine / theirs)
    ratios = np.array(ratios)
    assert np.mean(ratios < 1.0) >= 0.8, ratios
    assert ratios.max() <= 1.2, ratios


def _window(a, side, seed):
    """A window of `side` x `side` nodes of grid `a` with every node defined,
    drawn by `seed` among those starting every 10 nodes."""
    starts = [(i0, j0) for i0 in range(0, a.shape[0] - side + 1, 10) for j0 in range(0, a.shape[1] - side + 1, 10)
              if np.isfinite(a[i0:i0 + side, j0:j0 + side]).all()]
    i0, j0 = starts[np.random.default_rng(seed).integers(len(starts))]
    return a[i0:i0 + side, j0:j0 + side]


# Faulted horizons: contours crowd along the faults, and the plate, at the
# length the groups choose (three to six cells), carries the slopes beside
# the faults into the wide flats between the lines, beyond the levels of the
# lines around them (a length of about a cell closes a sixth to a half of
# the gap).
CONTOURS_OF_FAULTS = "contours crowding at faults: the plate carries their slopes into the flats between lines"
KNOWN_CONTOURS = {(name, seed, share): CONTOURS_OF_FAULTS for name, seeds in (("volantis", range(3)), ("therys", (2,)))
                  for seed in seeds for share in (0.05, 0.02)}


@pytest.mark.parametrize("share", [0.05, 0.02])
@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("name", ["reek", "volantis", "therys"])
def test_contours_of_a_real_horizon_beside_gmt(name, seed, share):
    # Windows of 100 x 100 nodes of each real horizon, contoured every 5 and
    # 2 % of their range and gridded back at its own spacing: the mean error
    # at most 1.2 times GMT's, as for sparse picks of these horizons.
    a, h = real_grid(name)
    z = _window(a, 100, 900 + seed)
    mine, theirs = _errors(z, h, _contours(z, h, share))
    holds(mine <= 1.2 * theirs, (name, seed, share), KNOWN_CONTOURS)
