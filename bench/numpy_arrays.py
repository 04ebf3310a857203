"""numpy arrays in and out of the library beside `numpy.copy` of arrays of
the same size (the floor any copying door stands on): a 2,000 x 2,000
surface out (`Surface.to_numpy`, `numpy.asarray(surface)`) and in
(`Surface.from_numpy` from float64, float32 and Fortran-ordered arrays), a
log of 10^6 samples (`LogView.to_numpy`: depths and values), 10^6 points
(`PointSet.to_numpy`) and the triangulated form of a 1,000 x 1,000 surface
(`TriSurface.to_numpy`). The nested lists the structured mesh gives, the
road before arrays, are timed once for scale."""

import os
import warnings

import numpy as np

import voridez as vz
from _timing import best

SIDE = 2000
LOG = 10**6
POINTS = 10**6
TRI_SIDE = 1000
RUNS = 7
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "data", "wells")


def line(label, t, floor):
    print(f"  {label:<44} {t * 1e3:8.2f} ms   {t / floor:5.2f} x numpy.copy")


def surfaces():
    rng = np.random.default_rng(58)
    values = rng.standard_normal((SIDE, SIDE)) * 100 + 2000
    values[rng.random((SIDE, SIDE)) < 0.05] = np.nan
    geom = vz.GridGeometry(456000.0, 5926000.0, 25.0, 25.0, SIDE, SIDE, rotation_deg=30.0)
    surface = vz.Surface.from_numpy(geom, values)
    floor, _ = best(lambda: np.copy(values), RUNS)
    print(f"{SIDE} x {SIDE} surface ({values.nbytes / 2**20:.0f} MiB of float64)")
    print(f"  {'numpy.copy':<44} {floor * 1e3:8.2f} ms")
    t, out = best(surface.to_numpy, RUNS)
    assert np.array_equal(out, values, equal_nan=True)
    line("Surface.to_numpy", t, floor)
    t, _ = best(lambda: np.asarray(surface), RUNS)
    line("numpy.asarray(surface)", t, floor)
    t, back = best(lambda: vz.Surface.from_numpy(geom, values), RUNS)
    assert np.array_equal(back.to_numpy(), values, equal_nan=True)
    line("Surface.from_numpy (float64)", t, floor)
    as_f32 = values.astype(np.float32)
    t, _ = best(lambda: vz.Surface.from_numpy(geom, as_f32), RUNS)
    line("Surface.from_numpy (float32, widened)", t, floor)
    fortran = np.asfortranarray(values)
    t, _ = best(lambda: vz.Surface.from_numpy(geom, fortran), RUNS)
    line("Surface.from_numpy (Fortran order)", t, floor)
    mesh = surface.to_structured_mesh()
    t, _ = best(lambda: np.array(mesh.values()).T, 1)
    line("numpy.array(to_structured_mesh().values()).T", t, floor)


def log_view():
    geo = vz.GeoData()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        well = geo.load_well("NF-1", files=os.path.join(ROOT, "NF-1"))
    md = 1000.0 + 0.1 * np.arange(LOG)
    values = np.sin(md / 50.0) * 40 + 80
    well.sidetrack("").assign_log("BENCH", md, values)
    view = well.log("BENCH")
    floor, _ = best(lambda: (np.copy(md), np.copy(values)), RUNS)
    print(f"log of {LOG} samples (depths and values)")
    print(f"  {'numpy.copy of both':<44} {floor * 1e3:8.2f} ms")
    t, (d, v) = best(view.to_numpy, RUNS)
    assert np.array_equal(d, md) and np.array_equal(v, values)
    line("LogView.to_numpy", t, floor)
    t, _ = best(lambda: (np.array(view.md()), np.array(view.values())), 1)
    line("numpy.array of md() and values()", t, floor)


def points():
    rng = np.random.default_rng(7)
    xyz = rng.random((POINTS, 3)) * [10000.0, 10000.0, 500.0]
    pts = vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2])
    floor, _ = best(lambda: np.copy(xyz), RUNS)
    print(f"{POINTS} points")
    print(f"  {'numpy.copy':<44} {floor * 1e3:8.2f} ms")
    t, out = best(pts.to_numpy, RUNS)
    assert np.array_equal(out, xyz)
    line("PointSet.to_numpy", t, floor)


def tri_surface():
    geom = vz.GridGeometry(0.0, 0.0, 10.0, 10.0, TRI_SIDE, TRI_SIDE)
    values = np.add.outer(np.arange(TRI_SIDE, dtype=float), np.arange(TRI_SIDE, dtype=float))
    tri = vz.Surface.from_numpy(geom, values).to_tri_surface()
    xyz, triangles = tri.to_numpy()
    floor, _ = best(lambda: (np.copy(xyz), np.copy(triangles)), RUNS)
    print(f"triangulated {TRI_SIDE} x {TRI_SIDE} surface ({len(xyz)} nodes, {len(triangles)} triangles)")
    print(f"  {'numpy.copy of both':<44} {floor * 1e3:8.2f} ms")
    t, _ = best(tri.to_numpy, RUNS)
    line("TriSurface.to_numpy", t, floor)


def main():
    surfaces()
    log_view()
    points()
    tri_surface()


if __name__ == "__main__":
    main()
