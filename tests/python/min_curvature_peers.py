"""Minimum curvature beside GMT's `surface`: the same picks gridded by both on
the same lattice, and the layouts the tests draw. Lattices here are local:
node (i, j) lies at (i h, j h); arrays are indexed [i, j]."""

import os
import shutil
import subprocess
import tempfile
import warnings

import numpy as np
import pytest

import voridez as vz

GMT = shutil.which("gmt")
needs_gmt = pytest.mark.skipif(GMT is None, reason="GMT is not installed (scripts/setup installs it)")
SHARED = os.environ.get("VZ_SHARED_DATA_DIR")


def ours(xyz, nx, ny, h):
    """voridez's minimum-curvature surface of picks `xyz` (n x 3)."""
    geometry = vz.GridGeometry(0.0, 0.0, h, h, nx, ny)
    points = vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # picks beyond reach, told by the call itself
        return np.asarray(points.to_surface(geometry, "min_curvature").to_numpy(), float)


def gmt(xyz, nx, ny, h):
    """GMT's `surface -Ti0.25` (interior tension 0.25, the edges free) of the
    same picks on the same lattice, one thread, its own convergence."""
    with tempfile.TemporaryDirectory() as folder:
        picks, out = os.path.join(folder, "picks.bin"), os.path.join(folder, "surface.b")
        np.ascontiguousarray(xyz, dtype=np.float64).tofile(picks)
        region = f"-R0/{h * (nx - 1)!r}/0/{h * (ny - 1)!r}"
        subprocess.run([GMT, "surface", picks, "-bi3d", region, f"-I{h!r}", "-Ti0.25", f"-G{out}=bd"],
                       check=True, capture_output=True, cwd=folder, env=dict(os.environ, OMP_NUM_THREADS="1"))
        # GMT's native binary grid: an 892-byte header, then rows from north
        # to south, each from west to east.
        return np.fromfile(out, dtype=np.float64, offset=892).reshape(ny, nx)[::-1].T.copy()


def leave(z, values):
    """How far a surface leaves the picks' range, over that range."""
    lo, hi = np.min(values), np.max(values)
    return max(lo - np.nanmin(z), np.nanmax(z) - hi, 0.0) / (hi - lo)


def dome(x, y):
    """A dome with a gentle regional dip over a 5 x 4 km map, depth in metres."""
    return 1500.0 + 1e-5 * ((x - 2500.0) ** 2 + (y - 2000.0) ** 2) - 0.01 * x


REAL_GRIDS = {
    "volantis": "irap_grid/resinsight_volantis_rot30.irap",
    "therys": "irap_binary/xtgeo_toptherys_genhash.gri",
    "reek": "zmap/xtgeo_topreek_nonrota.zmap",
}


def real_grid(name):
    """The values of a real grid (NaN where undefined) and its spacing; the
    lattice is taken as local (rotation plays no part in gridding)."""
    if not SHARED or not os.path.isdir(SHARED):
        pytest.skip("VZ_SHARED_DATA_DIR is not set or absent")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        surface = vz.GeoData("m").load_surface(name, os.path.join(SHARED, REAL_GRIDS[name]))
    return np.asarray(surface.to_numpy(), float), float(surface.geometry.xinc)


def read_grid(a, h, x, y):
    """Grid `a` of spacing `h` read bilinearly at (x, y); NaN where a corner is."""
    fi, fj = x / h, y / h
    i0 = np.clip(np.floor(fi).astype(int), 0, a.shape[0] - 2)
    j0 = np.clip(np.floor(fj).astype(int), 0, a.shape[1] - 2)
    t, s = fi - i0, fj - j0
    return ((1 - t) * (1 - s) * a[i0, j0] + (1 - t) * s * a[i0, j0 + 1] + t * (1 - s) * a[i0 + 1, j0]
            + t * s * a[i0 + 1, j0 + 1])


def wells(a, h, count, rng):
    """`count` wells, one pick each, at random defined places of grid `a`."""
    ok = np.argwhere(np.isfinite(a))
    pick = ok[rng.choice(len(ok), count, replace=False)]
    x = (pick[:, 0] + rng.uniform(-0.5, 0.5, count)).clip(0, a.shape[0] - 1) * h
    y = (pick[:, 1] + rng.uniform(-0.5, 0.5, count)).clip(0, a.shape[1] - 1) * h
    z = read_grid(a, h, x, y)
    return np.c_[x, y, z][np.isfinite(z)]


def lines(a, h, count, rng, step=2.0):
    """`count` straight 2-D lines across grid `a`, a pick every `step` cells."""
    nx, ny = a.shape
    out = []
    for _ in range(count):
        p0 = rng.uniform([0, 0], [nx - 1, ny - 1])
        angle = rng.uniform(0, np.pi)
        t = np.arange(-max(nx, ny), max(nx, ny), step)
        q = p0[None, :] + t[:, None] * np.array([np.cos(angle), np.sin(angle)])[None, :]
        out.append(q[(q[:, 0] >= 0) & (q[:, 0] <= nx - 1) & (q[:, 1] >= 0) & (q[:, 1] <= ny - 1)])
    q = np.concatenate(out) * h
    z = read_grid(a, h, q[:, 0], q[:, 1])
    return np.c_[q, z][np.isfinite(z)]


def holds(condition, case, known):
    """Asserts `condition` for `case`; a case listed in `known` (case: why)
    that misses is reported as an expected failure with its reason, so that
    a shortfall the method still has stays visible without turning the run
    red, and one that no longer misses shows as passing."""
    if not condition and case in known:
        pytest.xfail(known[case])
    assert condition, case
