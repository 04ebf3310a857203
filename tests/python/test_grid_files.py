"""CPS-3 and IRAP classic grid files read from a user's script: CPS-3 grids
whose values follow the header without a "->" line, and files whose value
count disagrees with their header (too few is an error, too many a warning
naming the file, both counts and what was done)."""

import inspect
import warnings

import numpy as np
import pytest

from voridez import GeoData, LoadWarning, Surface
from project_files import fixture, shared

# The two roads a user takes to a grid file: the surface's own loader and the
# project's, which detects the format.
ROADS = ["static", "project"]


def grid(surface):
    """The node values as an array indexed [row j, column i]."""
    return np.array(surface.to_structured_mesh().values())


def lattice(surface):
    g = surface.geometry
    return (g.xori, g.yori, g.xinc, g.yinc, g.ncol, g.nrow, g.rotation_deg, g.yflip)


def read(road, load, path):
    """The surface and the warnings the call issued, checked to name the
    caller's line."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = inspect.currentframe().f_lineno + 1
        surface = getattr(Surface, load)(path) if road == "static" else GeoData().load_surface("s", path)
    for w in caught:
        assert (w.category, w.filename, w.lineno) == (LoadWarning, __file__, line)
    return surface, [str(w.message) for w in caught]


# (CPS-3 export, IRAP classic export of the same surface, defined nodes). The
# Petrel exports have a "->" line, the RMS ones put the values right after
# FSXINC. The full Petrel grid has no IRAP sibling of its own; RMS's export of
# the same surface serves.
REAL_PAIRS = [
    ("dsurf_test_pet_rect.cps", "dsurf_test_rms_rect.irap", 15),
    ("dsurf_test_pet_rect_blank.cps", "dsurf_test_pet_rect_blank.irap", 10),
    ("dsurf_test_pet_sq.cps", "dsurf_test_pet_sq.irap", 9),
    ("dsurf_test_rms_rect.cps", "dsurf_test_rms_rect.irap", 15),
    ("dsurf_test_rms_rect_blank.cps", "dsurf_test_rms_rect_blank.irap", 10),
    ("dsurf_test_rms_sq.cps", "dsurf_test_rms_sq.irap", 9),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("cps3, irap, defined", REAL_PAIRS)
def test_real_cps3_exports_match_their_irap_siblings(road, cps3, irap, defined):
    got, told = read(road, "load_cps3_grid", shared(f"cps3/{cps3}"))
    want = Surface.load_irap_classic(shared(f"cps3/{irap}"))
    assert told == []
    assert lattice(got) == lattice(want)
    np.testing.assert_array_equal(grid(got), grid(want))  # NaN matches NaN
    assert np.count_nonzero(~np.isnan(grid(got))) == defined


# A grid without a "->" line, CRLF line ends, four values a line, a null node
# at (2, 0); node (i, j) holds -(1000 + 10 i + j).
NO_ARROW = fixture("cps3/values_after_header_crlf.cps")


@pytest.mark.parametrize("road", ROADS)
def test_cps3_values_right_after_the_header(road):
    surface, told = read(road, "load_cps3_grid", NO_ARROW)
    assert told == []
    assert (surface.ncol, surface.nrow) == (4, 3)
    i, j = np.meshgrid(np.arange(4), np.arange(3))
    want = -(1000.0 + 10 * i + j)
    want[0, 2] = np.nan
    np.testing.assert_array_equal(grid(surface), want)


def cps3_with(tmp_path, change):
    """The no-arrow fixture with its last value line changed."""
    text = open(NO_ARROW, newline="").read()
    head, last = text.rstrip("\r\n").rsplit("\r\n", 1)
    path = tmp_path / "changed.cps"
    path.write_bytes((head + "\r\n" + change(last) + "\r\n").encode())
    return str(path)


def irap_broken(kind):
    return shared(f"irap_grid/resdata_BROKEN_too_{kind}_values.irap")


# (loader, file maker, what follows "{op}: '{path}': " in the error)
SHORT = [
    ("load_irap_classic", lambda tmp: irap_broken("few"),
     "IRAP classic: missing grid value: 3871 expected (49 columns \u00d7 79 rows), 3660 found"),
    ("load_cps3_grid", lambda tmp: cps3_with(tmp, lambda last: last.rsplit(None, 1)[0]),
     "CPS-3 grid: missing grid value: 12 expected (4 columns \u00d7 3 rows), 11 found"),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("load, make, reason", SHORT, ids=[c[0] for c in SHORT])
def test_too_few_values_is_an_error_with_both_counts(tmp_path, road, load, make, reason):
    path = make(tmp_path)
    geo = GeoData()
    with pytest.raises(ValueError) as info:
        getattr(Surface, load)(path) if road == "static" else geo.load_surface("s", path)
    assert str(info.value) == f"parse error: {load}: '{path}': {reason}"
    assert geo.surfaces() == []


# (loader, file maker, what follows "{op}: '{path}': " in the warning)
LONG = [
    ("load_irap_classic", lambda tmp: irap_broken("many"),
     "IRAP classic: 3874 grid values for 3871 nodes (49 columns \u00d7 79 rows); "
     "the first 3871 are read and the rest ignored"),
    ("load_cps3_grid", lambda tmp: cps3_with(tmp, lambda last: last + "   -9999.0000    -8888.0000"),
     "CPS-3 grid: 14 grid values for 12 nodes (4 columns \u00d7 3 rows); "
     "the first 12 are read and the rest ignored"),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("load, make, reason", LONG, ids=[c[0] for c in LONG])
def test_too_many_values_reads_the_grid_and_warns_with_both_counts(tmp_path, road, load, make, reason):
    path = make(tmp_path)
    surface, told = read(road, load, path)
    assert told == [f"{load}: '{path}': {reason}"]
    # The grid is the one the first ncol × nrow values give: the surplus
    # takes no node.
    if load == "load_cps3_grid":
        np.testing.assert_array_equal(grid(surface), grid(Surface.load_cps3_grid(NO_ARROW)))
    else:
        assert (surface.ncol, surface.nrow) == (49, 79)
        values = grid(surface)
        assert not np.isnan(values).any()
        # The file's first and 3871st values, as written.
        assert (values[0, 0], values[-1, -1]) == (0.0051, -0.0014)


def test_a_warning_filter_that_raises_makes_the_load_raise(tmp_path):
    path = cps3_with(tmp_path, lambda last: last + " 7")
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        with pytest.raises(UserWarning, match="13 grid values for 12 nodes"):
            Surface.load_cps3_grid(path)
