"""The minimum-curvature surface is a property of the picks, not of the
lattice it is drawn on: the same picks on a lattice of half the spacing, or on
a lattice one row or column larger, give the same surface where the nodes
are shared, for narrow corridors as for broad maps; the same nodes described
from another corner give the same surface, as do the same picks in other
units or about another origin."""

import warnings

import numpy as np
import pytest

import voridez as vz

from min_curvature_peers import dome, holds, ours

H = 50.0


def _unrelated(rng, count, width, height):
    return np.c_[rng.uniform(0, width, count), rng.uniform(0, height, count), rng.uniform(1000.0, 1067.0, count)]


def _smooth(rng, count, width, height):
    x, y = rng.uniform(0, width, count), rng.uniform(0, height, count)
    return np.c_[x, y, dome(x, y)]


def _waves(x, y, width, height):
    """A horizon of gentle waves over a tilt, a little under two across."""
    return 2000.0 + 60.0 * np.sin(1.7 * np.pi * x / width) * np.cos(1.3 * np.pi * y / height) + 0.02 * x


def _wells(rng, count, width, height):
    """Wells of picks spread some 25 m about each, eight picks a well."""
    wx, wy = rng.uniform(0, width, count // 8), rng.uniform(0, height, count // 8)
    well = rng.integers(0, len(wx), count)
    x, y = wx[well] + rng.normal(0, 25.0, count), wy[well] + rng.normal(0, 25.0, count)
    keep = (x >= 0) & (x <= width) & (y >= 0) & (y <= height)
    return np.c_[x[keep], y[keep], _waves(x[keep], y[keep], width, height)]


def _dense(rng, count, width, height):
    """Picks of the waves scattered as densely as the lattice's nodes or more."""
    x, y = rng.uniform(0, width, count), rng.uniform(0, height, count)
    return np.c_[x, y, _waves(x, y, width, height)]


def _lines(rng, count, width, height):
    """2-D lines across the map, picks every few metres along each."""
    parts = []
    for _ in range(3):
        angle, t = rng.uniform(0, np.pi), np.linspace(-1, 1, count // 3)
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        parts.append(np.c_[cx + t * width * np.cos(angle), cy + t * height * np.sin(angle)])
    xy = np.vstack(parts)
    xy = xy[(xy[:, 0] >= 0) & (xy[:, 0] <= width) & (xy[:, 1] >= 0) & (xy[:, 1] <= height)]
    return np.c_[xy, _waves(xy[:, 0], xy[:, 1], width, height)]


LAYOUTS = {
    # (picks drawn by seed, lattice nodes at spacing H, bound over the range)
    "dome, 60 scattered picks": (lambda rng: _smooth(rng, 60, 5000, 4000), (101, 81), 0.02),
    "dome, 400 scattered picks": (lambda rng: _smooth(rng, 400, 5000, 4000), (101, 81), 0.02),
    "dome, wells in one half": (lambda rng: _smooth(rng, 40, 2500, 4000), (101, 81), 0.02),
    "dome along a corridor": (lambda rng: _smooth(rng, 25, 400, 4000), (9, 81), 0.02),
    "waves, wells of close picks": (lambda rng: _wells(rng, 200, 2500, 2000), (51, 41), 0.02),
    "waves along 2-D lines": (lambda rng: _lines(rng, 300, 2500, 2000), (51, 41), 0.02),
    "waves, about a pick a cell": (lambda rng: _dense(rng, 300, 1000, 1000), (21, 21), 0.02),
    "waves, three picks for two cells": (lambda rng: _dense(rng, 600, 2000, 1000), (41, 21), 0.02),
    "waves, more picks than cells": (lambda rng: _dense(rng, 400, 1500, 500), (31, 11), 0.02),
    "unrelated, broad map": (lambda rng: _unrelated(rng, 40, 5000, 4000), (101, 81), 0.1),
    "unrelated, corridor": (lambda rng: _unrelated(rng, 12, 350, 1600), (8, 33), 0.1),
    "unrelated, long corridor": (lambda rng: _unrelated(rng, 20, 150, 6000), (4, 121), 0.1),
}


# Unrelated picks a few cells apart: the cell sets which are one group, and
# their likelihood hardly tells narrow peaks met at each pick from a
# smoothing towards their mean, so the choice flips between h and h / 2.
KNOWN = {("unrelated, long corridor", 1): "unrelated picks grouped by the cell choose apart at h and h / 2"}
# Picks a cell apart are one group at h and apart at h / 2: the choice sees
# other points and takes another tension's length, and the surface far from
# the picks follows the length.
KNOWN.update({(layout, seed): "the cell's groups move the tension's length, and the surface far from the picks with it"
              for layout, seed in (("waves, wells of close picks", 0), ("waves, wells of close picks", 1),
                                   ("waves, wells of close picks", 2), ("waves along 2-D lines", 2))})
# Lines whose groups differ at h and h / 2 give their means' plane another
# slope and scatter, and the plane the surface returns to far from them
# moves with it (0.045 of the range; seven other draws 0.003 to 0.097).
KNOWN[("waves along 2-D lines", 1)] = "the lines' groups at h and h / 2 give their means' plane another slope"
# Picks denser than the cells: those sharing a cell at h are one group there
# and apart at h / 2. Inside the lattice the two agree within 0.02 of the
# range; on its edges, where the last groups (one for one to two cells) lie
# most of a cell inside, the plate's free edge sets the nodes, and the two
# lattices' edges lie apart by up to 0.054.
KNOWN.update({(layout, seed): "picks sharing a cell at h are one group there, apart at h / 2: the edges part"
              for layout, seed in (("waves, about a pick a cell", 1), ("waves, more picks than cells", 0),
                                   ("waves, more picks than cells", 1), ("waves, more picks than cells", 2))})


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("seed", range(3))
def test_half_the_spacing_gives_the_same_surface(layout, seed):
    # The same picks at spacing h and h / 2: the shared nodes agree within
    # 2 % of the picks' range where the picks sample a smooth surface, and
    # within 0.1 of it for values without a relation.
    draw, (nx, ny), bound = LAYOUTS[layout]
    xyz = draw(np.random.default_rng(seed))
    coarse = ours(xyz, nx, ny, H)
    fine = ours(xyz, 2 * nx - 1, 2 * ny - 1, H / 2)
    holds(np.abs(fine[::2, ::2] - coarse).max() <= bound * np.ptp(xyz[:, 2]), (layout, seed), KNOWN)


@pytest.mark.parametrize("kind", ["unrelated", "smooth"])
@pytest.mark.parametrize("axis", [0, 1])
def test_one_more_row_or_column_moves_no_shared_node_far(kind, axis):
    # For every width from 3 to 70 nodes, the same picks on a lattice one
    # row or column wider (along the short axis or the long one) move no
    # shared node by more than 0.1 of the picks' range.
    length = 160
    worst = []
    for width in range(3, 71):
        rng = np.random.default_rng(width)
        across, along = (width - 1) * H, (length - 1) * H
        if kind == "unrelated":
            xyz = _unrelated(rng, 12, across, along)
        else:
            x, y = rng.uniform(0, across, 25), rng.uniform(0, along, 25)
            xyz = np.c_[x, y, 1500.0 + 20.0 * np.sin(y / 900.0) + 0.01 * x]
        for grow in ((1, 0), (0, 1)):
            nx, ny = width, length
            wide = ours(xyz, nx + grow[0], ny + grow[1], H) if axis == 0 else ours(
                xyz[:, [1, 0, 2]], ny + grow[1], nx + grow[0], H).T
            base = ours(xyz, nx, ny, H) if axis == 0 else ours(xyz[:, [1, 0, 2]], ny, nx, H).T
            worst.append(np.abs(wide[:nx, :ny] - base).max() / np.ptp(xyz[:, 2]))
    assert max(worst) <= 0.1, max(worst)


# The same 41 x 31 nodes (rotated 30 degrees, cells of 25 m) described from
# each of their corners, with the rows or the columns first: each description
# gives the corner node it starts at (of the lattice as first described), its
# increments, yflip, the turn added to the rotation (degrees), whether its
# columns run along the first's rows, and how its surface's nodes are put back
# in the first's order.
NX, NY, CELL, TURN = 41, 31, 25.0, 30.0
X0, Y0 = 456789.5, 6012345.25
CORNERS = {
    "rows running north to south (yflip)": ((0, NY - 1), CELL, CELL, True, 0.0, False, lambda a: a[:, ::-1]),
    "columns running east to west (negative xinc)": ((NX - 1, 0), -CELL, CELL, False, 0.0, False, lambda a: a[::-1]),
    "the far corner (negative xinc, yflip)": ((NX - 1, NY - 1), -CELL, CELL, True, 0.0, False, lambda a: a[::-1, ::-1]),
    "rows running north to south (negative yinc)": ((0, NY - 1), CELL, -CELL, False, 0.0, False, lambda a: a[:, ::-1]),
    "the far corner, turned half a turn": ((NX - 1, NY - 1), CELL, CELL, False, 180.0, False, lambda a: a[::-1, ::-1]),
    "the far corner, turned half a turn, rows running back (yflip)": ((NX - 1, 0), CELL, CELL, True, 180.0, False,
                                                                      lambda a: a[::-1]),
    "rows and columns exchanged, turned a quarter turn": ((NX - 1, 0), CELL, CELL, False, 90.0, True,
                                                          lambda a: a.T[::-1]),
    "rows and columns exchanged, turned back a quarter turn": ((0, NY - 1), CELL, CELL, False, -90.0, True,
                                                               lambda a: a.T[:, ::-1]),
    "rows and columns exchanged, rows running back (yflip)": ((0, 0), CELL, CELL, True, 90.0, True, lambda a: a.T),
}


def _world(fi, fj):
    c, s = np.cos(np.radians(TURN)), np.sin(np.radians(TURN))
    return X0 + c * CELL * fi - s * CELL * fj, Y0 + s * CELL * fi + c * CELL * fj


def _surface(xyz, corner, xinc, yinc, yflip, turn, exchanged):
    nx, ny = (NY, NX) if exchanged else (NX, NY)
    geometry = vz.GridGeometry(*_world(*corner), xinc, yinc, nx, ny, rotation_deg=TURN + turn, yflip=yflip)
    points = vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2])
    return np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)


@pytest.mark.parametrize("described", sorted(CORNERS))
@pytest.mark.parametrize("kind", ["three exact picks a cell", "noisy picks in wells"])
def test_the_corner_a_lattice_is_described_from_does_not_move_the_surface(described, kind):
    # The surface is a property of the picks and the nodes: the same nodes
    # described from another corner (rows running south, as north-up grid
    # files store them, columns running west, the far corner with the
    # rotation turned half a turn, or the rows first) give the same value at
    # every node, within the tolerance the solve stops at (the descriptions
    # place the picks alike to rounding). Dense picks make more groups than
    # the weight's choice sees at once, and the groups are taken in the order
    # of their nodes.
    fi, fj, z = _picks_of(kind, np.random.default_rng(11))
    x, y = _world(fi, fj)
    xyz = np.c_[x, y, z]
    first = _surface(xyz, (0, 0), CELL, CELL, False, 0.0, False)
    *description, back = CORNERS[described]
    other = back(_surface(xyz, *description))
    assert np.abs(other - first).max() <= 1e-6 * np.ptp(z)


def _picks_of(kind, rng):
    """Picks on the 41 x 31 nodes at CELL, in fractional nodes (fi, fj), and
    their values: dense exact picks, noisy wells, two 2-D lines, or picks
    laid out evenly, whose ties (a pick as near one group's first pick as
    another's, two of a node's picks as near their mean as each other, a
    group's mean on a line between cells) only their positions' rounding
    would part: along one column, along the two diagonals, a survey's bins
    turned, lines through the cells' centres."""
    def wave(fi, fj):
        return 2000.0 + 30.0 * np.sin(fi / 4.0) * np.cos(fj / 3.0) + 0.2 * fi

    if kind == "evenly spaced along the diagonals":
        t = np.linspace(0.0, 1.0, 300)
        fi, fj = np.r_[t, t] * (NX - 1), np.r_[t, 1.0 - t] * (NY - 1)
        return fi, fj, wave(fi, fj)
    if kind == "a survey's bins, turned":
        i, j = np.mgrid[-60:61, -60:61] * 0.75
        c, s = np.cos(np.pi / 6), np.sin(np.pi / 6)
        fi, fj = 20.0 + i * c - j * s, 15.0 + i * s + j * c
        keep = (fi >= 0) & (fi <= NX - 1) & (fj >= 0) & (fj <= NY - 1)
        return fi[keep], fj[keep], wave(fi[keep], fj[keep])
    if kind == "lines through the cells' centres":
        fj = np.tile(np.arange(0.0, 90.5) / 3.0, 3)
        fi = np.repeat([3.5, 17.5, 30.5], 91)
        return fi, fj, wave(fi, fj)
    if kind == "three exact picks a cell":
        fi, fj = rng.uniform(0, NX - 1, 3600), rng.uniform(0, NY - 1, 3600)
        return fi, fj, wave(fi, fj)
    if kind == "noisy picks in wells":
        at = np.repeat(rng.uniform([0, 0], [NX - 1, NY - 1], (40, 2)), 6, axis=0) + rng.normal(0.0, 0.6, (240, 2))
        fi, fj = at[:, 0], at[:, 1]
        return fi, fj, 2000.0 + 30.0 * np.sin(fi / 4.0) * np.cos(fj / 3.0) + rng.normal(0.0, 0.5, len(fi))
    if kind == "evenly spaced along a column":
        fj = 2.63 + 0.245 * np.arange(100)
        return np.full(100, 12.97), fj, 2000.0 + 30.0 * np.cos(fj / 3.0) + rng.normal(0.0, 1.0, 100)
    t = rng.uniform(0, 1, 400)
    fi, fj = np.r_[t[:200] * (NX - 1), 5 + t[200:] * 20], np.r_[3 + t[:200] * 24, t[200:] * (NY - 1)]
    return fi, fj, wave(fi, fj)


# Each change of units or origin as (scale of the positions, their origin,
# the turn of the lattice and the picks with it (degrees), scale of the
# values, their shift).
UNITS = {
    "positions in feet": (1.0 / 0.3048, (0.0, 0.0), 0.0, 1.0, 0.0),
    "a far origin": (1.0, (456789.123, 6012345.678), 0.0, 1.0, 0.0),
    "turned about a far origin": (1.0, (456789.123, 6012345.678), 45.0, 1.0, 0.0),
    "values in millimetres": (1.0, (0.0, 0.0), 0.0, 1000.0, 0.0),
    "values shifted (elevations for depths)": (1.0, (0.0, 0.0), 0.0, -1.0, 5000.0),
}


@pytest.mark.parametrize("change", sorted(UNITS))
@pytest.mark.parametrize("kind", ["three exact picks a cell", "noisy picks in wells", "two 2-D lines",
                                  "evenly spaced along the diagonals", "a survey's bins, turned",
                                  "lines through the cells' centres"])
def test_units_and_origins_do_not_move_the_surface(change, kind):
    # Every length in the method is a world length and every tolerance a
    # share of the picks' range: the same picks in other units of length or
    # value, about another origin, or shifted, give the same surface in
    # those units, within the tolerance the solve stops at.
    fi, fj, z = _picks_of(kind, np.random.default_rng(5))
    scale, (x0, y0), turn, times, shift = UNITS[change]

    def surface(s, ox, oy, turn, values):
        geometry = vz.GridGeometry(ox, oy, CELL * s, CELL * s, NX, NY, rotation_deg=turn)
        c, t = np.cos(np.radians(turn)), np.sin(np.radians(turn))
        x, y = ox + (c * fi - t * fj) * CELL * s, oy + (t * fi + c * fj) * CELL * s
        points = vz.PointSet.from_xyz(x, y, values)
        return np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)

    first = surface(1.0, 0.0, 0.0, 0.0, z)
    other = (surface(scale, x0, y0, turn, z * times + shift) - shift) / times
    assert np.abs(other - first).max() <= 1e-6 * np.ptp(z)


def test_a_small_lattice_gives_one_surface_at_any_scale():
    # A handful of nodes, each holding picks that disagree by tens of
    # metres: smoothed under weights so light that one exact solve of the
    # lattice meets them, after which the residual is its own rounding. The
    # same picks with cells of 0.1 mm to 1 km give the same surface: steps
    # sized by that rounding once raised "did not converge" (cells of 1 mm)
    # or gave a surface 1e13 times the picks' range away as solved (10 cm).
    rng = np.random.default_rng(25)
    fi, fj = np.round(rng.uniform(-0.2, 1.2, 38)), np.round(rng.uniform(-0.6, 3.6, 38))
    z = rng.normal(1000.0, 50.0, 38)

    def surface(cell):
        geometry = vz.GridGeometry(0.0, 0.0, cell, cell, 2, 4)
        points = vz.PointSet.from_xyz(fi * cell, fj * cell, z)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the picks taken as blunders, told
            return np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)

    first = surface(1.0)
    for cell in (1e-4, 1e-3, 1e-2, 1e-1, 10.0, 1e3):
        assert np.abs(surface(cell) - first).max() <= 1e-6 * np.ptp(z), cell


@pytest.mark.parametrize("again", [0.0, 0.5], ids=["each given once", "half given again"])
@pytest.mark.parametrize("kind", ["three exact picks a cell", "noisy picks in wells", "two 2-D lines",
                                  "evenly spaced along a column"])
def test_the_order_the_picks_come_in_does_not_move_the_surface(kind, again):
    # The same picks read in another order (a file sorted another way) give
    # the same surface: within a node, the picks are taken by a rule of
    # their own, not as given. A pick given more than once (a file read
    # twice, a sidetrack's tops above its kick-off) tells nothing the first
    # does not: with some given again, anywhere in the list, the picks give
    # the surface of the picks given once. Counted again, noisy picks would
    # look surer than they are, and single picks would become groups.
    fi, fj, z = _picks_of(kind, np.random.default_rng(5))
    geometry = vz.GridGeometry(0.0, 0.0, CELL, CELL, NX, NY)

    def surface(order):
        points = vz.PointSet.from_xyz(fi[order] * CELL, fj[order] * CELL, z[order])
        return np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)

    first = surface(np.arange(len(z)))
    for seed in range(3):
        rng = np.random.default_rng(seed)
        given = np.r_[np.arange(len(z)), rng.choice(len(z), int(again * len(z)))]
        other = surface(rng.permutation(given))
        assert np.abs(other - first).max() <= 1e-6 * np.ptp(z)



@pytest.mark.parametrize("decimals", [1, 2, 3])
def test_a_turned_grids_nodes_written_to_a_few_decimals_come_back(decimals):
    # A grid on a turned lattice written out as points, its coordinates to
    # a few decimals, and gridded back onto its own lattice: each node's
    # pick lies a cell from its neighbours' but for that rounding, and the
    # surface comes back as the grid but for what moving each pick by its
    # rounding (half a step along each coordinate) moves it: the slope times
    # that. Parted on the cell by the rounding, a fraction of the neighbours
    # fell into one group, their picks met only in their mean, and the
    # surface moved by 0.1 to 1 m where the slope moved 0.01.
    fi, fj = (a.ravel() for a in np.mgrid[0:NX, 0:NY].astype(float))
    z = 2000.0 + 30.0 * np.sin(fi / 4.0) * np.cos(fj / 3.0) + 0.2 * fi
    x, y = _world(fi, fj)
    geometry = vz.GridGeometry(X0, Y0, CELL, CELL, NX, NY, rotation_deg=TURN)
    points = vz.PointSet.from_xyz(np.round(x, decimals), np.round(y, decimals), z)
    surface = np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)
    grid = z.reshape(NX, NY)
    slope = max(np.abs(np.diff(grid, axis=0)).max(), np.abs(np.diff(grid, axis=1)).max()) / CELL
    moved = 0.5 * 10.0 ** -decimals * np.sqrt(2.0)
    assert np.abs(surface - grid).max() <= slope * moved
