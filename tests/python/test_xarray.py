"""Surfaces as xarray DataArrays and back: node positions, undefined nodes,
attributes, and a round trip that gives the surface bit for bit."""

import math
import os

import numpy as np
import pytest

import voridez as vz
from project_files import SHARED, irap_grid, shared

xarray = pytest.importorskip("xarray")

ZMAP_FILES = [
    "dsurf_test_pet_rect.zmap", "dsurf_test_pet_rect_blank.zmap", "dsurf_test_pet_sq.zmap",
    "dsurf_test_rms_rect.zmap", "dsurf_test_rms_rect_blank.zmap", "dsurf_test_rms_sq.zmap",
    "xtgeo_topreek_nonrota.zmap", "xtgeo_zmap_example.zmap", "xtgeo_zmap_example2.zmap",
    "xtgeo_zmap_example3_trailing_commas.zmap",
]


def zmap_by_hand(path):
    """What a ZMAP+ file's text says, read here without the library: the node
    positions along x and y (its header's extent split evenly, y rising), and
    the values as (nrow, ncol) rows of rising y, NaN where the file writes
    its null value. The file lists each column from the top row down."""
    with open(path, encoding="latin-1") as f:
        lines = [line.strip() for line in f if line.strip() and not line.lstrip().startswith("!")]
    at = [k for k, line in enumerate(lines) if line.startswith("@")]
    head = [field.strip() for field in ",".join(lines[at[0] + 1:at[1]]).split(",")]
    null = float(head[1] or head[2])
    nrow, ncol = int(head[5]), int(head[6])
    xmin, xmax, ymin, ymax = (float(v) for v in head[7:11])
    body = [float(v) for line in lines[at[1] + 1:] if not line.startswith("+") for v in line.replace(",", " ").split()]
    assert len(body) == nrow * ncol
    x = np.array([xmin + i * (xmax - xmin) / (ncol - 1) for i in range(ncol)])
    y = np.array([ymin + j * (ymax - ymin) / (nrow - 1) for j in range(nrow)])
    values = np.full((nrow, ncol), np.nan)
    for i in range(ncol):
        for k in range(nrow):
            v = body[i * nrow + k]
            values[nrow - 1 - k, i] = np.nan if v == null else v
    return x, y, values


@pytest.mark.parametrize("name", ZMAP_FILES)
def test_real_zmap_grids_give_the_positions_and_values_their_files_hold(name):
    path = shared(f"zmap/{name}")
    da = vz.Surface.load_zmap(path).to_xarray()
    x, y, values = zmap_by_hand(path)
    assert da.dims == ("y", "x") and da.coords["x"].dims == ("x",) and da.coords["y"].dims == ("y",)
    # Positions to the files' own precision (the header's extent is written
    # with four decimals).
    np.testing.assert_allclose(da.coords["x"].values, x, rtol=0, atol=1e-4)
    np.testing.assert_allclose(da.coords["y"].values, y, rtol=0, atol=1e-4)
    np.testing.assert_array_equal(np.isnan(da.values), np.isnan(values))
    np.testing.assert_allclose(da.values, values, rtol=1e-12, equal_nan=True)


@pytest.mark.parametrize("name", ZMAP_FILES)
def test_a_round_trip_through_xarray_gives_the_surface_bit_for_bit(name):
    surface = vz.Surface.load_zmap(shared(f"zmap/{name}"))
    back = vz.Surface.from_xarray(surface.to_xarray())
    fields = ("xori", "yori", "xinc", "yinc", "ncol", "nrow", "rotation_deg", "yflip")
    assert [getattr(back.geometry, k) for k in fields] == [getattr(surface.geometry, k) for k in fields]
    assert back.to_numpy().tobytes() == surface.to_numpy().tobytes()


def small(tmp_path, **lattice):
    path = irap_grid(tmp_path / "g.irap", 3, 2, [1, 2, None, 4, 5, 6], **lattice)
    return vz.GeoData().load_surface("maps/Top", path)


def test_the_data_array_carries_name_history_and_nan(tmp_path):
    surface = small(tmp_path)
    da = surface.to_xarray()
    assert da.name == "Top" and da.attrs["history"] == surface.history()
    assert da.shape == (2, 3) and math.isnan(float(da.values[0, 2]))
    assert da.values.tolist()[1] == [4.0, 5.0, 6.0]
    # A plot-ready map: rows along y, columns along x.
    assert da.coords["x"].values.tolist() == [1000.0, 1025.0, 1050.0]
    assert da.coords["y"].values.tolist() == [2000.0, 2025.0]


def test_a_rotated_lattice_has_two_dimensional_positions(tmp_path):
    surface = small(tmp_path, rot=30.0)
    da = surface.to_xarray()
    assert da.coords["x"].dims == ("y", "x") and da.coords["y"].dims == ("y", "x")
    for i in range(surface.ncol):
        for j in range(surface.nrow):
            assert (float(da.coords["x"][j, i]), float(da.coords["y"][j, i])) == surface.geometry.node_xy(i, j)
    with pytest.raises(ValueError, match="1-D coordinate 'x'"):
        vz.Surface.from_xarray(da)


@pytest.mark.parametrize("xs, ys", [([5.0, 3.0, 1.0], [10.0, 20.0]), ([1.0, 2.0, 3.0], [20.0, 10.0])],
                         ids=["x falling", "y falling"])
def test_coordinates_in_either_direction(xs, ys):
    values = np.arange(6.0).reshape(2, 3)
    da = xarray.DataArray(values, dims=("y", "x"), coords={"x": xs, "y": ys})
    surface = vz.Surface.from_xarray(da)
    for i, x in enumerate(xs):
        for j, y in enumerate(ys):
            assert surface.geometry.node_xy(i, j) == (x, y)
            assert surface.to_numpy()[i, j] == values[j, i]
    again = surface.to_xarray()
    assert again.coords["x"].values.tolist() == xs and again.coords["y"].values.tolist() == ys


@pytest.mark.parametrize(
    "da, message",
    [
        (xarray.DataArray(np.zeros((2, 3)), dims=("y", "x"), coords={"x": [0.0, 1.0, 3.0], "y": [0.0, 1.0]}),
         "coordinate 'x' is irregular"),
        (xarray.DataArray(np.zeros((1, 3)), dims=("y", "x"), coords={"x": [0.0, 1.0, 2.0], "y": [0.0]}),
         "coordinate 'y' needs at least two nodes"),
        (xarray.DataArray(np.zeros((2, 3)), dims=("y", "x"), coords={"x": [0.0, 0.0, 0.0], "y": [0.0, 1.0]}),
         "coordinate 'x' is not a regular"),
        (xarray.DataArray(np.zeros((2, 3)), dims=("row", "col")), "dims 'y' and 'x'"),
        (xarray.DataArray(np.zeros((2, 3)), dims=("y", "x")), "1-D coordinate 'x'"),
    ],
    ids=["irregular", "one row", "no spacing", "other dims", "no coordinates"],
)
def test_what_makes_no_regular_surface_is_refused(da, message):
    with pytest.raises(ValueError, match=message):
        vz.Surface.from_xarray(da)


def test_dims_in_the_other_order_read_the_same(tmp_path):
    surface = small(tmp_path)
    da = surface.to_xarray()
    back = vz.Surface.from_xarray(da.transpose("x", "y"))
    assert back.to_numpy().tobytes() == surface.to_numpy().tobytes()


@pytest.mark.skipif(not SHARED or not os.path.isdir(str(SHARED)), reason="shared data folder not available")
def test_rounded_positions_still_count_as_regular():
    # Positions printed to a few decimals lie off the regular lattice by far
    # less than a millionth of the spacing: still a regular surface.
    da = vz.Surface.load_zmap(shared("zmap/xtgeo_topreek_nonrota.zmap")).to_xarray()
    rounded = da.assign_coords(x=np.round(da.coords["x"].values, 6), y=np.round(da.coords["y"].values, 6))
    back = vz.Surface.from_xarray(rounded)
    assert back.ncol == da.sizes["x"] and back.nrow == da.sizes["y"]
