"""The package as a Python user meets it: classes under their own names,
reprs that say what an object is, exceptions and warnings catchable by kind,
integers out of range as wrong values."""

import errno
import os
import pathlib
import warnings

import pytest

import voridez as vz
from project_files import irap_grid


def test_warning_classes_form_one_family():
    assert issubclass(vz.VoridezWarning, UserWarning)
    for kind in (vz.LoadWarning, vz.GeometryWarning, vz.VoridezDeprecationWarning):
        assert issubclass(kind, vz.VoridezWarning) and kind.__module__ == "voridez"
    # Python's own filters still treat a deprecation as one.
    assert issubclass(vz.VoridezDeprecationWarning, DeprecationWarning)


@pytest.mark.parametrize(
    "cls, base",
    [(vz.VoridezFileNotFoundError, FileNotFoundError), (vz.VoridezPermissionError, PermissionError),
     (vz.VoridezOSError, OSError)],
)
def test_io_errors_are_both_the_os_error_and_a_value_error(cls, base):
    assert issubclass(cls, base) and issubclass(cls, ValueError) and cls.__module__ == "voridez"


def test_one_filter_raises_every_voridez_warning_and_no_other(tmp_path):
    # A grid with more values than nodes reads, with a LoadWarning.
    path = irap_grid(tmp_path / "g.irap", 2, 2, [1, 2, 3, 4, 5])
    with warnings.catch_warnings():
        warnings.filterwarnings("error", category=vz.VoridezWarning)
        with pytest.raises(vz.LoadWarning):
            vz.GeoData().load_surface("s", path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.filterwarnings("ignore", category=vz.LoadWarning)
        surface = vz.GeoData().load_surface("s", path)
    assert caught == [] and surface.ncol == 2


def test_a_folder_where_a_file_is_wanted_is_an_os_error(tmp_path):
    with pytest.raises(OSError) as info:
        vz.Surface.load_irap_classic(tmp_path)
    assert type(info.value) is vz.VoridezOSError and info.value.errno == errno.EISDIR
    assert str(info.value) == f"I/O error: '{tmp_path}': {os.strerror(errno.EISDIR)} (os error {errno.EISDIR})"


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_an_unreadable_file_is_a_permission_error(tmp_path):
    path = irap_grid(tmp_path / "g.irap", 2, 2, [1, 2, 3, 4])
    os.chmod(path, 0)
    try:
        with pytest.raises(PermissionError) as info:
            vz.Surface.load_irap_classic(path)
        assert isinstance(info.value, ValueError) and info.value.errno == errno.EACCES
    finally:
        os.chmod(path, 0o600)


@pytest.mark.parametrize(
    "make",
    [lambda: vz.GridGeometry(0, 0, 25, 25, -1, 3, 0, False),
     lambda: vz.GridGeometry(0, 0, 25, 25, 3, 2**64),
     lambda: vz.GridGeometry(0, 0, 25, 25, 3, -(2**70))],
    ids=["negative", "2^64", "far below"],
)
def test_integers_out_of_range_are_wrong_values(make):
    with pytest.raises(ValueError) as info:
        make()
    assert not isinstance(info.value, OverflowError)
    assert info.value.__notes__[0].startswith("while processing 'n")


def test_reprs_say_what_an_object_is(tmp_path):
    geo = vz.GeoData("ft")
    assert repr(geo) == "GeoData(unit='ft', wells=0, surfaces=0, point_sets=0, polygon_sets=0)"
    surface = geo.load_surface("maps/s", irap_grid(tmp_path / "g.irap", 2, 3, [1, 2, 3, 4, 5, 6]))
    geo.add_surface("t", surface.to_tri_surface())
    geo.add_points("p", surface.to_tri_surface().to_points())
    assert repr(geo) == "GeoData(unit='ft', wells=0, surfaces=2, point_sets=1, polygon_sets=0)"
    assert repr(surface) == "Surface(ncol=2, nrow=3)"
    assert repr(surface.attr) == "AttrAccessor(names=[])"
    surface.set_attr("porosity", vz.Surface.constant(surface.geometry, 7.0))
    assert repr(surface.attr) == "AttrAccessor(names=['porosity'])"
    for obj in (geo, surface, surface.attr, surface.geometry, surface.stats(), surface.bbox()):
        assert not repr(obj).startswith("<"), repr(obj)


def test_paths_of_every_form_give_the_same_history(tmp_path):
    path = irap_grid(tmp_path / "g.irap", 2, 2, [1, 2, 3, 4])
    text = str(path)
    for given in (text, pathlib.Path(text), os.fsencode(text)):
        assert vz.Surface.load_irap_classic(given).history() == [f"surface.load_irap_classic(path={text})"]
