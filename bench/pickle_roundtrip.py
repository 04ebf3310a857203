"""Pickling through the Python API beside numpy: a 2,000 x 2,000 surface
pickled and unpickled in memory (protocols 2 and 5), against numpy.save and
numpy.load of a float64 array of the same shape in an io.BytesIO; also a view
of a project surface (pickled as an owned copy of its value) and a point set
of 1,000,000 points.

The surface is a smooth grid with undefined nodes resampled onto the large
lattice, so its payload holds NaN like a real map."""

import io
import math
import os
import pickle
import tempfile

import numpy

import voridez as vz
from _timing import best

N = 2000
POINTS = 1_000_000
REPEAT = 7


def hills(folder, n=41):
    """A smooth n x n grid over [0, 1000]^2 with a hole of undefined nodes,
    read from the IRAP classic file it is written to."""
    rows = []
    for j in range(n):
        row = []
        for i in range(n):
            x, y = i / (n - 1), j / (n - 1)
            v = 1000 + 200 * math.sin(6 * x) * math.cos(5 * y) + 150 * x * y
            row.append("9999900" if (i - 20) ** 2 + (j - 30) ** 2 < 9 else repr(v))
        rows.append(" ".join(row))
    step = 1000.0 / (n - 1)
    text = [f"-996 {n} {step!r} {step!r}", "0.0 1000.0 0.0 1000.0", f"{n} 0.0 0.0 0.0", "0 0 0 0 0 0 0"]
    path = os.path.join(folder, "hills.irap")
    with open(path, "w") as f:
        f.write("\n".join(text + rows) + "\n")
    return vz.Surface.load_irap_classic(path)


def lattice(n):
    step = 1000.0 / (n - 1)
    return vz.GridGeometry(0.0, 0.0, step, step, n, n)


def roundtrip(obj, protocol):
    return pickle.loads(pickle.dumps(obj, protocol=protocol))


def numpy_roundtrip(array):
    buf = io.BytesIO()
    numpy.save(buf, array)
    buf.seek(0)
    return numpy.load(buf)


def main():
    with tempfile.TemporaryDirectory() as folder:
        big = hills(folder).resample(lattice(N))
    array = numpy.random.default_rng(1).normal(size=(N, N))
    t_numpy, back = best(lambda: numpy_roundtrip(array), REPEAT)
    assert back.shape == (N, N)
    print(f"numpy.save + numpy.load of a {N} x {N} float64 array (io.BytesIO): {t_numpy * 1e3:.1f} ms")
    for protocol in (2, pickle.DEFAULT_PROTOCOL, 5):
        t, again = best(lambda: roundtrip(big, protocol), REPEAT)
        assert (again.ncol, again.nrow) == (N, N)
        print(f"pickle round trip of a {N} x {N} Surface, protocol {protocol}: {t * 1e3:.1f} ms "
              f"({t / t_numpy:.2f} x numpy)")
    size = len(pickle.dumps(big, protocol=5))
    print(f"  pickle size {size / 1e6:.1f} MB for {N * N * 8 / 1e6:.1f} MB of values")

    project = vz.GeoData()
    view = project.add_surface("big", big)
    t_view, _ = best(lambda: roundtrip(view, 5), REPEAT)
    print(f"pickle round trip of a project view of it, protocol 5: {t_view * 1e3:.1f} ms "
          f"({t_view / t_numpy:.2f} x numpy)")

    n = POINTS
    points = vz.PointSet.from_xyz([float(k) for k in range(n)], [0.5 * k for k in range(n)], [1.0] * n)
    xyz = numpy.random.default_rng(2).normal(size=(n, 3))
    t_np_points, _ = best(lambda: numpy_roundtrip(xyz), REPEAT)
    t_points, _ = best(lambda: roundtrip(points, 5), REPEAT)
    print(f"pickle round trip of a PointSet of {n:,} points: {t_points * 1e3:.1f} ms "
          f"(numpy.save + load of its (n, 3) array: {t_np_points * 1e3:.1f} ms)")


if __name__ == "__main__":
    main()
