"""PointSet.to_surface(..., "min_curvature") solves its equations: the
least-squares plane of the picks plus the departures that minimise the
energy of curvature and slope over the free nodes. Checked against that
energy written out independently (sums of squared differences, each taken
only where its nodes lie inside the lattice), against exact rational
solutions, and against itself under offsets and scales of the picks."""

from fractions import Fraction

import numpy as np
import pytest

import voridez as vz


def _differences(n, order):
    """The first (order 1) or second (order 2) differences along an axis of
    n nodes, one row per difference that lies inside."""
    weights = [-1, 1] if order == 1 else [1, -2, 1]
    rows = max(0, n - len(weights) + 1)
    d = np.zeros((rows, n))
    for r in range(rows):
        d[r, r:r + len(weights)] = weights
    return d


def _operator(ncol, nrow):
    """Half the gradient of the energy 0.75 (second differences along x and
    y, and twice the cell twists, squared) + 0.25 (first differences,
    squared), node i + j * ncol."""
    ix, iy = np.eye(ncol), np.eye(nrow)
    d2x, d2y, d1x, d1y = _differences(ncol, 2), _differences(nrow, 2), _differences(ncol, 1), _differences(nrow, 1)
    second = np.vstack([np.kron(iy, d2x), np.kron(d2y, ix), np.sqrt(2) * np.kron(d1y, d1x)])
    first = np.vstack([np.kron(iy, d1x), np.kron(d1y, ix)])
    a = 0.75 * second.T @ second + 0.25 * first.T @ first
    return np.round(a * 4) / 4  # every weight is a multiple of 1/4; the square root of 2 leaves rounding


def _grid(points, ncol, nrow):
    xs, ys, zs = zip(*points)
    geometry = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, ncol, nrow)
    surface = vz.PointSet.from_xyz(list(xs), list(ys), list(zs)).to_surface(geometry, "min_curvature")
    return np.array(surface.to_structured_mesh().values())  # [row j][column i]


def _plane(points):
    """The least-squares plane of the picks (of least slope where they lie
    on one line), as a function of (i, j)."""
    i, j, z = (np.array(c, float) for c in zip(*points))
    ci, cj = i.mean(), j.mean()
    coef = np.linalg.lstsq(np.c_[i - ci, j - cj], z - z.mean(), rcond=1e-12)[0]
    return lambda a, b: z.mean() + coef[0] * (a - ci) + coef[1] * (b - cj)


def _backward_error(z, points):
    """Largest |residual| of a free node's equation for the departures from
    the plane, over the largest sum of |weight| x |value| of one."""
    nrow, ncol = z.shape
    a = _operator(ncol, nrow)
    j, i = np.mgrid[0:nrow, 0:ncol]
    flat = (z - _plane(points)(i, j)).reshape(-1)
    free = np.ones(flat.size, bool)
    free[[x + y * ncol for x, y, _ in points]] = False
    residual = np.abs(a @ flat)[free]
    size = (np.abs(a) @ np.abs(flat))[free]
    return residual.max() / size.max()


SCATTERED = [(3, 4, 12.5), (31, 7, -3.25), (17, 22, 40.0), (5, 26, 8.0), (26, 25, 19.5), (12, 12, 2.0),
             (36, 15, -7.0)]
ROW = [(4 * k + 2, 9, 5.0 + (k % 3)) for k in range(8)]  # every pick on one row: no slope across it

CASES = {
    "scattered picks": (40, 30, SCATTERED),
    "picks on one row": (40, 30, ROW),
    "picks on a diagonal": (30, 30, [(k, k, float(k % 5)) for k in range(2, 28, 3)]),
    "narrow lattice": (3, 60, [(k % 3, 7 * k + 1, 100.0 + (k * k * 37 % 11)) for k in range(9)]),
    "two columns": (2, 50, [(k % 2, 5 * k + 2, float(k * k % 7)) for k in range(9)]),
}
# Picks that a plane passes through: the surface is that plane.
PLANAR = {
    "three picks": (40, 30, SCATTERED[:3]),
    "two picks": (40, 30, SCATTERED[3:5]),
    "one pick": (40, 30, SCATTERED[:1]),
    "picks of a plane on a narrow lattice": (3, 60, [(k % 3, 7 * k + 1, 100.0 + 4 * (k % 3) + k // 3) for k in range(9)]),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_every_free_node_solves_its_equation(case):
    ncol, nrow, points = CASES[case]
    z = _grid(points, ncol, nrow)
    for x, y, v in points:
        assert z[y, x] == v
    assert _backward_error(z, points) <= 1e-13


@pytest.mark.parametrize("case", sorted(PLANAR))
def test_picks_a_plane_passes_through_give_that_plane(case):
    # One pick: its value; two: the line through them along their
    # direction and no slope across it; three or more: their plane.
    ncol, nrow, points = PLANAR[case]
    z = _grid(points, ncol, nrow)
    j, i = np.mgrid[0:nrow, 0:ncol]
    plane = _plane(points)(i, j)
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


def _exact_surface(ncol, nrow, picks):
    """The surface in exact rational arithmetic: the least-squares plane of
    the picks (binary fractions) solved exactly, and the departures' system,
    whose weights are multiples of 1/4, eliminated without rounding."""
    a = _operator(ncol, nrow)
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
    plane = lambda i, j: mz + b * (i - mi) + c * (j - mj)  # noqa: E731
    value = {i + j * ncol: Fraction(v) - plane(i, j) for i, j, v in picks}
    # Free nodes numbered across the short side first, which keeps the
    # band narrow.
    order = range(ncol * nrow) if ncol <= nrow else [i + j * ncol for i in range(ncol) for j in range(nrow)]
    free = [k for k in order if k not in value]
    index = {k: r for r, k in enumerate(free)}
    rows, rhs = [], []
    for k in free:
        row, r = {}, Fraction(0)
        for col in np.nonzero(a[k])[0]:
            w = Fraction(a[k, col])
            if col in value:
                r -= w * value[col]
            else:
                row[index[col]] = row.get(index[col], 0) + w
        rows.append(row)
        rhs.append(r)
    m = len(free)
    reach = 3 * min(ncol, nrow) + 3
    for k in range(m):
        for r in range(k + 1, min(m, k + reach)):
            f = rows[r].pop(k, 0)
            if not f:
                continue
            f /= rows[k][k]
            for col, v in rows[k].items():
                if col > k:
                    rows[r][col] = rows[r].get(col, 0) - f * v
            rhs[r] -= f * rhs[k]
    x = [Fraction(0)] * m
    for k in range(m - 1, -1, -1):
        x[k] = (rhs[k] - sum(v * x[col] for col, v in rows[k].items() if col > k)) / rows[k][k]
    z = np.empty(ncol * nrow)
    for k, r in index.items():
        z[k] = float(plane(k % ncol, k // ncol) + x[r])
    for i, j, v in picks:
        z[i + j * ncol] = v
    return z.reshape(nrow, ncol)


def _random_picks(ncol, nrow, count, seed):
    rng = np.random.default_rng(seed)
    nodes = rng.choice(ncol * nrow, count, replace=False)
    return [(int(k % ncol), int(k // ncol), float(101.3 + 5 * rng.random())) for k in nodes]


# Lattices a few nodes across and a long way along, and small square ones,
# against the equations' own solution.
EXACT = {
    "3 x 150, ten picks": (3, 150, _random_picks(3, 150, 10, 2)),
    "4 x 150, eight picks": (4, 150, _random_picks(4, 150, 8, 4)),
    "150 x 3, eight picks": (150, 3, _random_picks(150, 3, 8, 1)),
    "12 x 12, five picks": (12, 12, _random_picks(12, 12, 5, 7)),
}


@pytest.mark.parametrize("case", sorted(EXACT))
def test_surfaces_are_the_exact_solution(case):
    ncol, nrow, picks = EXACT[case]
    exact = _exact_surface(ncol, nrow, picks)
    z = _grid(picks, ncol, nrow)
    width = max(v for _, _, v in picks) - min(v for _, _, v in picks)
    assert np.abs(z - exact).max() <= 1e-11 * width


def _apply(z):
    """The equations applied to z [row j][column i] axis by axis, without
    forming the whole operator."""
    nrow, ncol = z.shape
    b_x, b_y = (_differences(n, 2).T @ _differences(n, 2) for n in (ncol, nrow))
    l_x, l_y = (_differences(n, 1).T @ _differences(n, 1) for n in (ncol, nrow))
    return 0.75 * (z @ b_x + b_y @ z + 2 * l_y @ z @ l_x) + 0.25 * (z @ l_x + l_y @ z)


@pytest.mark.parametrize("ncol, nrow, count", [(300, 280, 5), (331, 257, 20), (260, 300, 3), (520, 9, 12)])
def test_large_lattices_solve_their_equations(ncol, nrow, count):
    # Solved by conjugate gradients and multigrid rather than by band
    # factors; lattice sizes of odd and even counts along each axis.
    picks = _random_picks(ncol, nrow, count, seed=ncol + count)
    z = _grid(picks, ncol, nrow)
    assert np.isfinite(z).all()
    free = np.ones(z.shape, bool)
    for i, j, _ in picks:
        free[j, i] = False
    j, i = np.mgrid[0:nrow, 0:ncol]
    departures = z - _plane(picks)(i, j)
    assert np.abs(_apply(departures)[free]).max() <= 1e-13 * 64.0 * max(np.abs(departures).max(), 1e-3 * np.abs(z).max())
