"""Minimum curvature on the large lattices no test can afford: how close each
surface comes to a reference exact by construction, beside its time.

- A plane sampled by a few picks, scattered or in one corner, on nodes or
  between them, on lattices of 1,001 to 2,001 nodes a side: a plane solves
  every equation, so it is the exact surface (the surface keeps the picks'
  plane).
- Picks of a bumpy surface in one corner of 1,000 x 1,000 nodes, mirrored,
  turned half round and transposed: each must give the same surface turned
  back.
- Five and twenty picks on nodes every lattice of a 10 km square shares,
  lattices of 126 to 2,001 nodes a side: the surfaces at those nodes must
  converge as the cells shrink.

Prints one line per case: the largest departure beside the picks' range, and
the time. Figures only, no gate."""

import numpy as np

import voridez as vz
from _timing import best


def grid(picks, ncol, nrow, spacing=1.0):
    xs, ys, zs = zip(*picks)
    geometry = vz.GridGeometry(0.0, 0.0, spacing, spacing, ncol, nrow)
    cloud = vz.PointSet.from_xyz(list(xs), list(ys), list(zs))
    return np.array(cloud.to_surface(geometry, "min_curvature").to_structured_mesh().values())


def nodes(ncol, nrow, count, width, height, seed):
    rng = np.random.default_rng(seed)
    out = set()
    while len(out) < count:
        out.add((int(rng.integers(0, int(ncol * width))), int(rng.integers(0, int(nrow * height)))))
    return sorted(out)


def report(label, departure, seconds):
    print(f"min_curvature_exact  {label:<52} {departure:10.2e} of the picks' range  {seconds:7.2f} s", flush=True)


def planes():
    plane = lambda i, j: 1500.0 + 0.2 * i - 0.1 * j  # noqa: E731
    for side, count, share, what, off in ((1001, 5, 1.0, "scattered", 0.0), (1251, 5, 1.0, "scattered", 0.0),
                                          (2001, 5, 1.0, "scattered", 0.0), (1001, 10, 0.125, "in a corner eighth", 0.0),
                                          (1001, 20, 0.1, "in a corner tenth", 0.0),
                                          (1001, 20, 1.0, "scattered between nodes", 0.37),
                                          (1001, 20, 0.1, "between nodes in a corner tenth", 0.61)):
        picks = [(i + off, j + off / 3, plane(i + off, j + off / 3))
                 for i, j in nodes(side, side, count, share, share, side + count)]
        t, z = best(lambda: grid(picks, side, side), 1)
        j, i = np.mgrid[0:side, 0:side]
        exact = plane(i, j)
        values = [v for _, _, v in picks]
        report(f"plane, {count} picks {what}, {side} x {side}", np.abs(z - exact).max() / (max(values) - min(values)), t)


def mirrors():
    bumpy = lambda i, j: 1500.0 + 30.0 * np.sin(i / 37.0) * np.cos(j / 53.0) + 0.05 * i  # noqa: E731
    side = 1000
    for count, share in ((20, 0.1), (2000, 0.25)):
        picks = [(i, j, bumpy(i, j)) for i, j in nodes(side, side, count, share, 2 * share, count)]
        values = [v for _, _, v in picks]
        spread = max(values) - min(values)
        t, z = best(lambda: grid(picks, side, side), 1)
        for what, moved, back in (
            ("mirrored", [(side - 1 - i, j, v) for i, j, v in picks], lambda a: a[:, ::-1]),
            ("turned", [(side - 1 - i, side - 1 - j, v) for i, j, v in picks], lambda a: a[::-1, ::-1]),
            ("transposed", [(j, i, v) for i, j, v in picks], lambda a: a.T),
        ):
            other = back(grid(moved, side, side))
            report(f"{count} picks in a corner, {side} x {side}, {what}", np.abs(other - z).max() / spread, t)


def sequence():
    rng = np.random.default_rng(11)
    for count in (5, 20):
        coarse = [(int(rng.integers(5, 120)), int(rng.integers(5, 120))) for _ in range(count)]
        values = [float(v) for v in rng.uniform(-150.0, 150.0, count)]
        before = None
        for side in (126, 251, 376, 501, 751, 1001, 1126, 1251, 1501, 2001):
            step = (side - 1) // 125
            picks = [(i * step * 10_000.0 / (side - 1), j * step * 10_000.0 / (side - 1), v)
                     for (i, j), v in zip(coarse, values)]
            t, z = best(lambda: grid(picks, side, side, 10_000.0 / (side - 1)), 1)
            shared = z[::step, ::step]
            gap = np.abs(shared - before).max() / 300.0 if before is not None else float("nan")
            report(f"{count} picks of a 10 km square, {side} x {side}, beside the last", gap, t)
            before = shared


def main():
    planes()
    mirrors()
    sequence()


if __name__ == "__main__":
    main()
