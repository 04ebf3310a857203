"""PointSet.to_surface(..., "min_curvature") solves its equations: checked
against the equations written out independently (as sums of one-dimensional
difference operators, each with its own linear extrapolation past the
edges), against closed forms, and against itself under offsets and scales
of the picks."""

from fractions import Fraction

import numpy as np
import pytest

import voridez as vz


def _folded(n, offsets):
    """The one-dimensional difference operator of the given (offset, weight)
    terms on n nodes, a node outside taking the linear extrapolation along
    the axis: z(-1) = 2 z(0) - z(1), applied until the node is inside."""
    m = np.zeros((n, n))

    def add(row, k, w):
        while k < 0:
            add(row, k + 1, 2 * w)
            k, w = k + 2, -w
        while k >= n:
            add(row, k - 1, 2 * w)
            k, w = k - 2, -w
        m[row, k] += w

    for row in range(n):
        for offset, w in offsets:
            add(row, row + offset, w)
    return m


def _operator(ncol, nrow):
    """The equation of every node (node i + j * ncol): 0.75 times the
    biharmonic (fourth differences along each axis and twice the product of
    the second differences) plus 0.25 times the Laplacian with a positive
    centre."""
    f4 = [(-2, 1.0), (-1, -4.0), (0, 6.0), (1, -4.0), (2, 1.0)]
    f2 = [(-1, 1.0), (0, -2.0), (1, 1.0)]
    f4x, f2x, f4y, f2y = _folded(ncol, f4), _folded(ncol, f2), _folded(nrow, f4), _folded(nrow, f2)
    ix, iy = np.eye(ncol), np.eye(nrow)
    return 0.75 * (np.kron(iy, f4x) + np.kron(f4y, ix) + 2 * np.kron(f2y, f2x)) - 0.25 * (
        np.kron(iy, f2x) + np.kron(f2y, ix)
    )


def _grid(points, ncol, nrow):
    xs, ys, zs = zip(*points)
    geometry = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, ncol, nrow)
    surface = vz.PointSet.from_xyz(list(xs), list(ys), list(zs)).to_surface(geometry, "min_curvature")
    return np.array(surface.to_structured_mesh().values())  # [row j][column i]


def _backward_error(z, pinned, shifted):
    """Largest |residual| of a free node's equation over the largest
    sum of |weight| x |value| of one. Picks that do not pin a bilinear
    function (`shifted`) give the picks' mean plus the surface of their
    departures from it under equations with 1e-8 times the largest weight of
    a free node on itself added to that weight."""
    nrow, ncol = z.shape
    a = _operator(ncol, nrow)
    flat = z.reshape(-1)
    nodes = [i + j * ncol for i, j in pinned]
    free = np.ones(flat.size, bool)
    free[nodes] = False
    if shifted:
        a[free, free] += 1e-8 * np.abs(np.diag(a)[free]).max()
        flat = flat - flat[nodes].mean()
    residual = np.abs(a @ flat)[free]
    size = (np.abs(a) @ np.abs(flat))[free]
    return residual.max() / size.max()


SCATTERED = [(3, 4, 12.5), (31, 7, -3.25), (17, 22, 40.0), (5, 26, 8.0), (26, 25, 19.5), (12, 12, 2.0),
             (36, 15, -7.0)]
ROW = [(4 * k + 2, 9, 5.0 + (k % 3)) for k in range(8)]  # singular: every pick on one row

CASES = {
    "scattered picks": (40, 30, SCATTERED),
    "picks on one row": (40, 30, ROW),
    "narrow lattice": (3, 60, [(k % 3, 7 * k + 1, 100.0 + (k * 37 % 11)) for k in range(9)]),
    "three picks": (40, 30, SCATTERED[:3]),
    "two picks": (40, 30, SCATTERED[3:5]),
}
SHIFTED = {"picks on one row", "three picks", "two picks"}


@pytest.mark.parametrize("case", sorted(CASES))
def test_every_free_node_solves_its_equation(case):
    ncol, nrow, points = CASES[case]
    z = _grid(points, ncol, nrow)
    assert _backward_error(z, [(x, y) for x, y, _ in points], case in SHIFTED) <= 1e-13


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("offset", [1234.5, -1e6, 0.1])
def test_an_offset_of_the_picks_offsets_the_surface(case, offset):
    ncol, nrow, points = CASES[case]
    z = _grid(points, ncol, nrow)
    moved = _grid([(x, y, v + offset) for x, y, v in points], ncol, nrow)
    width = z.max() - z.min()
    assert np.abs((moved - offset) - z).max() <= 1e-9 * max(width, abs(offset))


@pytest.mark.parametrize("case", sorted(CASES))
def test_picks_of_one_value_give_that_value_everywhere(case):
    ncol, nrow, points = CASES[case]
    z = _grid([(x, y, 1234.5) for x, y, _ in points], ncol, nrow)
    assert (z == 1234.5).all()


@pytest.mark.parametrize("scale", [1e160, 1e-210, 2.0**-1000])
def test_extreme_values_scale_the_surface(scale):
    ncol, nrow, points = CASES["scattered picks"]
    z = _grid(points, ncol, nrow)
    scaled = _grid([(x, y, v * scale) for x, y, v in points], ncol, nrow)
    assert np.isfinite(scaled).all()
    assert np.abs(scaled / scale - z).max() <= 1e-12 * np.abs(z).max()


def test_four_picks_give_the_bilinear_function_through_them():
    # Picks exactly on nodes of a 150 x 150 lattice: the bilinear function
    # through them satisfies every equation, so it is the surface.
    picks = [(93, 12, 0.881), (138, 95, 0.729), (66, 97, 0.529), (22, 13, 0.258)]
    a = np.array([[1.0, i, j, i * j] for i, j, _ in picks])
    c = np.linalg.solve(a, [v for _, _, v in picks])
    i, j = np.meshgrid(np.arange(150.0), np.arange(150.0))
    expected = c[0] + c[1] * i + c[2] * j + c[3] * i * j
    z = _grid(picks, 150, 150)
    assert np.abs(z - expected).max() <= 1e-12 * (expected.max() - expected.min())


def _exact_surface(ncol, nrow, picks):
    """The surface solved in exact rational arithmetic: every weight is a
    multiple of 1/4 and every pick a binary fraction, so elimination without
    rounding gives the equations' own solution, rounded once at the end."""
    a = _operator(ncol, nrow)
    value = {i + j * ncol: Fraction(v) for i, j, v in picks}
    free = [k for k in range(ncol * nrow) if k not in value]
    index = {k: r for r, k in enumerate(free)}
    rows, rhs = [], []
    for k in free:
        row, b = {}, Fraction(0)
        for c in np.nonzero(a[k])[0]:
            w = Fraction(a[k, c])
            if c in value:
                b -= w * value[c]
            else:
                row[index[c]] = row.get(index[c], 0) + w
        rows.append(row)
        rhs.append(b)
    m = len(free)
    reach = 3 * min(ncol, nrow) + 3  # free nodes are numbered across the short side first
    for k in range(m):
        if not rows[k].get(k):
            p = next(r for r in range(k + 1, m) if rows[r].get(k))
            rows[k], rows[p], rhs[k], rhs[p] = rows[p], rows[k], rhs[p], rhs[k]
        for r in range(k + 1, min(m, k + reach)):
            f = rows[r].pop(k, 0)
            if not f:
                continue
            f /= rows[k][k]
            for c, v in rows[k].items():
                if c > k:
                    rows[r][c] = rows[r].get(c, 0) - f * v
            rhs[r] -= f * rhs[k]
    x = [Fraction(0)] * m
    for k in range(m - 1, -1, -1):
        x[k] = (rhs[k] - sum(v * x[c] for c, v in rows[k].items() if c > k)) / rows[k][k]
    z = np.empty(ncol * nrow)
    for k, r in index.items():
        z[k] = float(x[r])
    for k, v in value.items():
        z[k] = float(v)
    return z.reshape(nrow, ncol)


def _random_picks(ncol, nrow, count, seed):
    rng = np.random.default_rng(seed)
    nodes = rng.choice(ncol * nrow, count, replace=False)
    return [(int(k % ncol), int(k // ncol), float(101.3 + 5 * rng.random())) for k in nodes]


# Lattices a few nodes across and a long way along: their conditioning grows
# exponentially with the length, beyond what double precision can resolve.
NARROW = {
    "3 x 150, ten picks": (3, 150, _random_picks(3, 150, 10, 2)),
    "4 x 150, eight picks": (4, 150, _random_picks(4, 150, 8, 4)),
    "3 x 150, eight picks": (3, 150, _random_picks(3, 150, 8, 1)),
}


@pytest.mark.parametrize("case", sorted(NARROW))
def test_narrow_lattices_give_the_exact_surface(case):
    ncol, nrow, picks = NARROW[case]
    exact = _exact_surface(ncol, nrow, picks)
    z = _grid(picks, ncol, nrow)
    width = max(v for _, _, v in picks) - min(v for _, _, v in picks)
    assert np.abs(z - exact).max() <= 1e-11 * width


def _apply(z):
    """The equations applied to z [row j][column i], axis by axis: the same
    sum of one-dimensional operators as `_operator`, without forming it."""
    nrow, ncol = z.shape
    f4 = [(-2, 1.0), (-1, -4.0), (0, 6.0), (1, -4.0), (2, 1.0)]
    f2 = [(-1, 1.0), (0, -2.0), (1, 1.0)]
    f4x, f2x, f4y, f2y = _folded(ncol, f4), _folded(ncol, f2), _folded(nrow, f4), _folded(nrow, f2)
    along_x = lambda m, v: v @ m.T  # noqa: E731
    along_y = lambda m, v: m @ v  # noqa: E731
    return 0.75 * (along_x(f4x, z) + along_y(f4y, z) + 2 * along_y(f2y, along_x(f2x, z))) - 0.25 * (
        along_x(f2x, z) + along_y(f2y, z)
    )


@pytest.mark.parametrize("ncol, nrow, count", [(300, 280, 5), (331, 257, 20), (260, 300, 3)])
def test_few_picks_on_a_large_lattice_solve_their_equations(ncol, nrow, count):
    # Few picks far apart on a lattice of some hundreds of nodes each way:
    # solved by eliminating the inner nodes, where the band would take
    # seconds and gigabytes. Lattice sizes whose transforms have large prime
    # factors (331 - 1 = 2 x 3 x 5 x 11, 257 - 1 = 2^8, 300 - 1 = 13 x 23).
    picks = _random_picks(ncol, nrow, count, seed=ncol + count)
    z = _grid(picks, ncol, nrow)
    assert np.isfinite(z).all()
    pinned = {(i, j) for i, j, _ in picks}
    free = np.ones(z.shape, bool)
    for i, j in pinned:
        free[j, i] = False
    flat, residual = z, _apply(z)
    if count < 4:
        # Picks that pin no surface: the shifted equations of the departures
        # from their mean (the shift 1e-8 of the largest weight of a node on
        # itself).
        f4 = [(-2, 1.0), (-1, -4.0), (0, 6.0), (1, -4.0), (2, 1.0)]
        f2 = [(-1, 1.0), (0, -2.0), (1, 1.0)]
        d4x, d2x = np.diag(_folded(ncol, f4)), np.diag(_folded(ncol, f2))
        d4y, d2y = np.diag(_folded(nrow, f4)), np.diag(_folded(nrow, f2))
        diagonal = 0.75 * (d4x[None, :] + d4y[:, None] + 2 * d2y[:, None] * d2x[None, :]) - 0.25 * (
            d2x[None, :] + d2y[:, None])
        flat = z - z[~free].mean()
        residual = _apply(flat) + 1e-8 * np.abs(diagonal[free]).max() * flat
    assert np.abs(residual[free]).max() <= 1e-13 * 64.0 * np.abs(flat).max()
