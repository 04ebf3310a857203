"""Pickling through the Python API beside numpy: a 2,000 x 2,000 surface
pickled and unpickled in memory (protocol 2, the default one and 5), against
numpy.save and numpy.load of a float64 array of the same shape in an
io.BytesIO; also a view of a project surface (pickled as an owned copy of its
value) and a point set of 1,000,000 points.

The surface is bench/surface_io.py's smooth grid with undefined nodes,
resampled onto the large lattice, so its payload holds NaN like a real map.
Below protocol 3 pickle stores bytes as latin-1 text, which alone costs tens
of times the copy: the figure for protocol 2 shows that price."""

import io
import pickle
import tempfile

import numpy

import voridez as vz
from _timing import best
from surface_io import hills, lattice

N = 2000
POINTS = 1_000_000
REPEAT = 7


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
