"""numpy's door on every value class: `numpy.asarray` gives the numbers,
`from_numpy` takes them back, and numpy's element-wise functions (and -s,
abs(s), s ** k) of surfaces give surfaces of the same lattice, or bool
arrays where the answer is true or false."""

import math

import numpy as np
import pytest

import voridez as vz

NAN = math.nan
GEOM = vz.GridGeometry(100.0, 200.0, 10.0, 20.0, 3, 4, 15.0, False)
VALUES = np.array([[1.0, -2.0, 3.0, NAN], [4.0, 5.0, -6.0, 7.0], [0.5, NAN, 8.0, 9.0]])


def surfaces():
    """One surface of each kind holding VALUES' numbers."""
    regular = vz.Surface.from_numpy(GEOM, VALUES)
    return {"Surface": regular, "StructuredMeshSurface": regular.to_structured_mesh(),
            "TriSurface": regular.to_tri_surface()}


KINDS = ["Surface", "StructuredMeshSurface", "TriSurface"]


def values_of(s):
    """The numbers numpy sees, by the class's own accessor."""
    if isinstance(s, vz.TriSurface):
        return np.array(s.values())
    return s.to_numpy()


@pytest.mark.parametrize("kind", KINDS)
def test_asarray_gives_the_values(kind):
    s = surfaces()[kind]
    array = np.asarray(s)
    assert array.dtype == np.float64 and array.shape == values_of(s).shape
    np.testing.assert_array_equal(array, values_of(s))
    assert np.asarray(s, dtype=np.float32).dtype == np.float32


def test_asarray_of_points_gives_their_coordinates():
    points = vz.PointSet.from_xyz([1, 2], [3, 4], [5, NAN])
    np.testing.assert_array_equal(np.asarray(points), points.to_numpy())
    assert np.asarray(points).shape == (2, 3)


@pytest.mark.parametrize(
    "call, want",
    [
        (lambda s: -s, lambda v: -v),
        (abs, np.abs),
        (lambda s: s ** 2, lambda v: v ** 2),
        (lambda s: s ** 0.5, lambda v: v ** 0.5),
        (np.sin, np.sin),
        (lambda s: np.maximum(s, 2.0), lambda v: np.maximum(v, 2.0)),
        (lambda s: np.hypot(s, s), lambda v: np.hypot(v, v)),
        (lambda s: np.float64(3.0) - np.floor(s), lambda v: 3.0 - np.floor(v)),
    ],
    ids=["-s", "abs", "s**2", "s**0.5", "sin", "maximum", "hypot", "3-floor"],
)
@pytest.mark.parametrize("kind", KINDS)
def test_element_wise_functions_give_a_surface_of_the_same_lattice(kind, call, want):
    s = surfaces()[kind]
    with np.errstate(invalid="ignore"):
        got = call(s)
        expected = want(values_of(s))
    assert type(got) is type(s)
    np.testing.assert_array_equal(values_of(got), expected)
    assert got.bbox().xmin == s.bbox().xmin and got.bbox().ymax == s.bbox().ymax
    assert got.history()[:len(s.history())] == s.history() and len(got.history()) > len(s.history())


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("fn", [np.isnan, np.isfinite, lambda s: np.greater(s, 2.0)], ids=["isnan", "isfinite", ">"])
def test_true_or_false_answers_are_bool_arrays(kind, fn):
    s = surfaces()[kind]
    got = fn(s)
    assert isinstance(got, np.ndarray) and got.dtype == np.bool_
    with np.errstate(invalid="ignore"):
        np.testing.assert_array_equal(got, fn(values_of(s)))


def test_a_function_a_surface_has_keeps_its_history():
    s = surfaces()["Surface"]
    assert np.negative(s).history()[-1] == "surface.mul_scalar(-1)"
    assert (s ** 3).history()[-1] == "surface.powf_scalar(3)"
    assert abs(s).history()[-1] == "surface.abs()"
    assert np.sin(s).history() == s.history() + ["surface.ufunc(sin)"]


def test_surfaces_on_different_lattices_are_refused():
    s = surfaces()["Surface"]
    other = vz.Surface.from_numpy(vz.GridGeometry(0.0, 0.0, 10.0, 20.0, 3, 4, 15.0, False), VALUES)
    with pytest.raises(ValueError, match="geometry mismatch"):
        np.hypot(s, other)
    mesh = surfaces()["StructuredMeshSurface"]
    with pytest.raises(ValueError, match="geometry mismatch"):
        np.hypot(mesh, other.to_structured_mesh())
    with pytest.raises(ValueError, match="geometry mismatch"):
        np.hypot(s, mesh)  # a lattice and a mesh are not one lattice


@pytest.mark.parametrize("call", [lambda s: s ** s, lambda s: 2 ** s, lambda s: np.add(s, "x"), np.modf])
@pytest.mark.parametrize("kind", ["StructuredMeshSurface", "TriSurface"])
def test_what_a_mesh_surface_cannot_answer_fails(kind, call):
    with pytest.raises(TypeError):
        call(surfaces()[kind])


def test_point_sets_from_numpy():
    xyz = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, NAN]])
    points = vz.PointSet.from_numpy(xyz)
    np.testing.assert_array_equal(points.to_numpy(), xyz)
    assert points.history() == ["points.from_numpy"]
    assert len(vz.PointSet.from_numpy(np.empty((0, 3)))) == 0
    for bad in (np.zeros((2, 2)), np.zeros(3), [[1.0, 2.0, "z"]]):
        with pytest.raises(ValueError, match="PointSet.from_numpy"):
            vz.PointSet.from_numpy(bad)


def test_structured_mesh_surfaces_from_numpy():
    mesh = surfaces()["StructuredMeshSurface"]
    x, y = np.array(mesh.x()).T, np.array(mesh.y()).T  # rows listed outer: back to [i, j]
    again = vz.StructuredMeshSurface.from_numpy(x, y, mesh.to_numpy())
    np.testing.assert_array_equal(again.to_numpy(), mesh.to_numpy())
    assert again.node_xy(2, 3) == mesh.node_xy(2, 3)
    assert again.history() == ["structured_surface.from_numpy"]
    with pytest.raises(ValueError, match="do not fit"):
        vz.StructuredMeshSurface.from_numpy(x, y[:2], mesh.to_numpy())
    with pytest.raises(ValueError, match="must be 2-D"):
        vz.StructuredMeshSurface.from_numpy(x.ravel(), y.ravel(), mesh.to_numpy().ravel())
