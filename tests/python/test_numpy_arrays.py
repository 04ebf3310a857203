"""numpy arrays out of surfaces, meshes, points and log views, and a
`Surface` from one: the library's index order ([i, j], i the column), NaN
for undefined nodes, copies both ways, and clear refusals."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import voridez as vz
from surface_grids import make_grid  # noqa: F401
from well_fixtures import make_well

NAN = float("nan")
INF = float("inf")

# 3 columns x 4 rows: node (i, j) holds 10 i + j, so a transposed or
# mirrored read shows.
GEOM = vz.GridGeometry(100.0, 200.0, 10.0, 20.0, 3, 4)
GRID = np.array([[10.0 * i + j for j in range(4)] for i in range(3)])


def fields(g):
    return (g.xori, g.yori, g.xinc, g.yinc, g.ncol, g.nrow, g.rotation_deg, g.yflip)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


# ---- Surface.from_numpy -> to_numpy ----------------------------------------------


@pytest.mark.parametrize(
    "name, values, want",
    [
        ("float64", GRID, GRID),
        ("Fortran order", np.asfortranarray(GRID), GRID),
        ("a strided view", np.repeat(GRID, 2, axis=1)[:, ::2], GRID),
        ("a transposed view", GRID.T.copy().T, GRID),
        ("float32", GRID.astype(np.float32), GRID),
        ("half floats", GRID.astype(np.float16), GRID),
        ("big-endian", GRID.astype(">f8"), GRID),
        ("int32", GRID.astype(np.int32), GRID),
        ("uint8", GRID.astype(np.uint8), GRID),
        ("int64 beyond 2^53", np.full((3, 4), 2**53 + 1, np.int64), np.full((3, 4), float(2**53 + 1))),
        ("bool", GRID > 15, (GRID > 15).astype(float)),
        ("nested lists", GRID.tolist(), GRID),
        (
            "NaN and infinities kept",
            np.where(GRID == 1, NAN, np.where(GRID == 2, INF, np.where(GRID == 3, -INF, GRID))),
            np.where(GRID == 1, NAN, np.where(GRID == 2, INF, np.where(GRID == 3, -INF, GRID))),
        ),
        ("masked nodes undefined", np.ma.masked_array(GRID, mask=GRID > 20), np.where(GRID > 20, NAN, GRID)),
        (
            "a masked integer array",
            np.ma.masked_array(GRID.astype(np.int16), mask=GRID < 2),
            np.where(GRID < 2, NAN, GRID),
        ),
    ],
)
def test_from_numpy_round_trips_in_the_library_index_order(name, values, want):
    s = vz.Surface.from_numpy(GEOM, values)
    out = s.to_numpy()
    assert out.dtype == np.float64 and out.shape == (3, 4), name
    assert same_bits(out, np.asarray(want, dtype=np.float64)), name
    assert s.history() == ["surface.from_numpy"]
    assert fields(s.geometry) == fields(GEOM)


def test_values_sit_on_the_nodes_the_geometry_places():
    s = vz.Surface.from_numpy(GEOM, GRID)
    for i in range(3):
        for j in range(4):
            assert s.sample(*GEOM.node_xy(i, j)) == pytest.approx(GRID[i, j])
    # The structured mesh's lists run rows outer: its values()[j][i] is [i, j].
    assert np.array_equal(np.array(s.to_structured_mesh().values()).T, GRID)


def test_arrays_are_copies_both_ways():
    values = GRID.copy()
    s = vz.Surface.from_numpy(GEOM, values)
    values[0, 0] = -1.0
    out = s.to_numpy()
    out[1, 1] = -2.0
    assert out.flags.writeable and out.flags.c_contiguous
    assert same_bits(s.to_numpy(), GRID)


def test_asarray_gives_the_values():
    s = vz.Surface.from_numpy(GEOM, GRID)
    assert same_bits(np.asarray(s), GRID)
    assert same_bits(np.asarray(s, dtype=np.float32), GRID.astype(np.float32))
    assert np.array(s).shape == (3, 4)
    # Each array is new memory: one that would share it is refused.
    with pytest.raises(ValueError, match="copy=False"):
        np.array(s, copy=False)


# numpy's functions and operators on a surface answer with a surface (its
# own methods, keeping the lattice and history), as before surfaces gave
# arrays; what a surface cannot do still fails rather than giving an array.
POSITIVE = GRID + 1.0


@pytest.mark.parametrize(
    "call, want",
    [
        (np.sqrt, np.sqrt(POSITIVE)),
        (np.exp, np.exp(POSITIVE)),
        (np.log, np.log(POSITIVE)),
        (np.log10, np.log10(POSITIVE)),
        (np.abs, POSITIVE),
        (lambda s: np.float64(2.0) * s, 2.0 * POSITIVE),
        (lambda s: s * np.float64(2.0), 2.0 * POSITIVE),
        (lambda s: np.add(s, 1), POSITIVE + 1.0),
        (lambda s: np.subtract(1, s), 1.0 - POSITIVE),
        (lambda s: np.true_divide(s, s), POSITIVE / POSITIVE),
        (lambda s: np.power(s, 2), POSITIVE**2),
    ],
)
def test_numpy_functions_on_a_surface_give_a_surface(call, want):
    s = vz.Surface.from_numpy(GEOM, POSITIVE)
    got = call(s)
    assert isinstance(got, vz.Surface)
    assert repr(got.geometry) == repr(GEOM) and repr(got.bbox()) == repr(s.bbox())
    np.testing.assert_allclose(got.to_numpy(), want, rtol=1e-15)


@pytest.mark.parametrize("call", [lambda s: np.add(GRID, s), lambda s: np.add(s, "1"), np.modf])
def test_numpy_functions_a_surface_cannot_answer_fail(call):
    s = vz.Surface.from_numpy(GEOM, POSITIVE)
    with pytest.raises(TypeError):
        call(s)


@pytest.mark.parametrize(
    "values, message",
    [
        (GRID.T, "Surface.from_numpy: values of shape (4, 3) do not fit the geometry's (ncol, nrow) = (3, 4)"),
        (GRID[:2], "Surface.from_numpy: values of shape (2, 4) do not fit the geometry's (ncol, nrow) = (3, 4)"),
        (GRID.ravel(), "Surface.from_numpy: values of shape (12,) do not fit the geometry's (ncol, nrow) = (3, 4)"),
        (GRID[None], "Surface.from_numpy: values of shape (1, 3, 4) do not fit the geometry's (ncol, nrow) = (3, 4)"),
        (5.0, "Surface.from_numpy: values of shape () do not fit the geometry's (ncol, nrow) = (3, 4)"),
        (np.full((3, 4), "1.5"), "Surface.from_numpy: values of dtype <U3 are not numbers"),
        (GRID.astype(complex), "Surface.from_numpy: values of dtype complex128 are not numbers"),
        ([[1.0, None, 2.0, 3.0]] * 3, "Surface.from_numpy: values of dtype object are not numbers"),
        (np.zeros((3, 4), "datetime64[s]"), "Surface.from_numpy: values of dtype datetime64[s] are not numbers"),
    ],
)
def test_from_numpy_refuses_values_that_do_not_fit(values, message):
    with pytest.raises(ValueError) as e:
        vz.Surface.from_numpy(GEOM, values)
    assert str(e.value) == message


def test_ragged_rows_are_refused_as_numpy_refuses_them():
    with pytest.raises(ValueError):
        vz.Surface.from_numpy(GEOM, [[1.0, 2.0, 3.0, 4.0], [1.0, 2.0], [1.0, 2.0, 3.0, 4.0]])


@pytest.mark.parametrize(
    "fields, message",
    [
        (dict(xinc=0.0), "xinc is 0: the nodes need a nonzero spacing"),
        (dict(yinc=-0.0), "yinc is 0: the nodes need a nonzero spacing"),
        (dict(xori=NAN), "xori NaN is not a finite number"),
        (dict(yori=-INF), "yori -inf is not a finite number"),
        (dict(yinc=INF), "yinc inf is not a finite number"),
        (dict(rotation_deg=NAN), "rotation_deg NaN is not a finite number"),
    ],
)
def test_from_numpy_refuses_a_geometry_no_surface_can_have(fields, message):
    args = dict(xori=100.0, yori=200.0, xinc=10.0, yinc=20.0, ncol=3, nrow=4, rotation_deg=0.0)
    args.update(fields)
    geom = vz.GridGeometry(**args)
    with pytest.raises(ValueError) as e:
        vz.Surface.from_numpy(geom, GRID)
    assert str(e.value) == "Surface.from_numpy: geometry " + message


def test_negative_increments_and_flips_stay_allowed():
    geom = vz.GridGeometry(100.0, 200.0, -10.0, 20.0, 3, 4, rotation_deg=30.0, yflip=True)
    s = vz.Surface.from_numpy(geom, GRID)
    assert fields(s.geometry) == fields(geom) and same_bits(s.to_numpy(), GRID)


@pytest.mark.parametrize("save, load", [("save_irap_classic", "load_irap_classic"),
                                        ("save_irap_binary", "load_irap_binary"), ("save_zmap", "load_zmap")])
@pytest.mark.parametrize("xinc, yinc, yflip", [(-10.0, 20.0, False), (10.0, -20.0, False), (-10.0, -20.0, True)])
def test_a_mirrored_lattice_saves_and_reads_back_at_its_nodes(tmp_path, save, load, xinc, yinc, yflip):
    geom = vz.GridGeometry(100.0, 200.0, xinc, yinc, 3, 4, yflip=yflip)
    path = str(tmp_path / "grid")
    getattr(vz.Surface.from_numpy(geom, GRID), save)(path)
    back = getattr(vz.Surface, load)(path)
    assert back.geometry.xinc > 0 and back.geometry.yinc > 0
    for i in range(3):
        for j in range(4):
            assert back.sample(*geom.node_xy(i, j)) == GRID[i, j]


def test_an_empty_lattice_round_trips():
    geom = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, 0, 5)
    s = vz.Surface.from_numpy(geom, np.zeros((0, 5)))
    assert s.to_numpy().shape == (0, 5)


# ---- arrays out of loaded and derived objects --------------------------------------


def test_a_read_surface_gives_the_values_its_lists_give(make_grid):  # noqa: F811
    rows = [[1.0, 2.0, 3.0], [4.0, NAN, 6.5]]
    s = make_grid(rows, xinc=25.0, yinc=-25.0, rotation=30.0)
    out = s.to_numpy()
    assert out.shape == (s.ncol, s.nrow) == (3, 2)
    assert np.array_equal(out, np.array(rows).T, equal_nan=True)
    mesh = s.to_structured_mesh()
    assert same_bits(mesh.to_numpy(), out)
    assert same_bits(mesh.to_numpy(), np.array(mesh.values()).T)


def test_a_project_surface_answers_for_its_current_value(make_grid, tmp_path):  # noqa: F811
    path = tmp_path / "g.irap"
    make_grid([[1.0, 2.0], [3.0, 4.0]]).save_irap_classic(str(path))
    geo = vz.GeoData()
    view = geo.load_surface("top", str(path))
    assert same_bits(view.to_numpy(), np.array([[1.0, 3.0], [2.0, 4.0]]))
    geo.delete_surface("top")
    with pytest.raises(ValueError, match="no surface 'top'"):
        view.to_numpy()


def test_tri_surface_gives_nodes_and_counter_clockwise_triangles():
    tri = vz.Surface.from_numpy(GEOM, GRID).to_tri_surface()
    xyz, triangles = tri.to_numpy()
    assert xyz.dtype == np.float64 and triangles.dtype == np.uint32
    assert xyz.shape == (12, 3) and triangles.shape == (len(tri.triangles()), 3)
    assert same_bits(xyz, np.array(tri.points(), dtype=np.float64))
    assert np.array_equal(triangles, np.array(tri.triangles()))
    a, b, c = (xyz[triangles[:, k], :2] for k in range(3))
    cross = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
    assert (cross > 0).all()


def test_point_set_gives_its_coordinates():
    pts = vz.PointSet.from_xyz([1.0, 2.5, NAN], [3.0, 4.0, 5.0], [-6.0, INF, 7.0])
    out = pts.to_numpy()
    assert out.shape == (3, 3) and out.dtype == np.float64
    assert same_bits(out, np.array(pts.xyz(), dtype=np.float64))
    assert vz.PointSet.from_xyz([], [], []).to_numpy().shape == (0, 3)


def test_log_view_gives_depths_and_values(tmp_path):
    geo = vz.GeoData()
    w = make_well(geo, tmp_path)
    md = [100.0, 100.5, 101.0, 101.5]
    w.sidetrack("").assign_log("GR", md, [50.0, NAN, 70.0, -INF])
    view = w.log("GR")
    depths, values = view.to_numpy()
    assert same_bits(depths, np.array(view.md())) and same_bits(values, np.array(view.values()))
    assert depths.ndim == values.ndim == 1


# ---- numpy absent --------------------------------------------------------------


def test_without_numpy_the_array_doors_say_how_to_install_it():
    script = textwrap.dedent(
        """
        import sys
        sys.modules["numpy"] = None  # an import of numpy now fails
        import voridez as vz
        g = vz.GridGeometry(0.0, 0.0, 1.0, 1.0, 2, 2)
        s = vz.Surface.constant(g, 1.0)
        for call in (s.to_numpy, lambda: vz.Surface.from_numpy(g, [[1, 2], [3, 4]])):
            try:
                call()
            except ImportError as e:
                print(e)
        print(s.stats().count)  # the rest of the surface works without numpy
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[:2] == [
        "Surface.to_numpy requires numpy \u2014 `pip install numpy`",
        "Surface.from_numpy requires numpy \u2014 `pip install numpy`",
    ]
    assert lines[2] == "4"
