"""IRAP binary and ZMAP+ grids from a user's script: the real exports read
node for node as their siblings in other formats (and as xtgeo reads them),
what the writers put reads back here and in xtgeo, files cut short name the
file and both counts, and a rotated surface is refused by the ZMAP+ writer."""

import os

import numpy as np
import pytest

from voridez import FormatKind, GeoData, GridGeometry, Surface, detect
from project_files import shared

ROADS = ["static", "project"]
LOADERS = {"irap_binary": "load_irap_binary", "zmap": "load_zmap"}


def grid(surface):
    """The node values as an array indexed [column i, row j]."""
    return np.array(surface.to_structured_mesh().values()).T


def lattice(surface):
    g = surface.geometry
    return (g.xori, g.yori, g.xinc, g.yinc, g.ncol, g.nrow, g.rotation_deg, g.yflip)


def read(road, folder, name):
    path = shared(f"{folder}/{name}")
    if road == "static":
        surface = getattr(Surface, LOADERS[folder])(path)
    else:
        surface = GeoData().load_surface("s", path)
    assert surface.history() == [f"surface.{LOADERS[folder]}(path={path})"]
    return surface


# (file, ncol, nrow, rotation, undefined nodes) as the manifest of the shared
# files gives them (xtgeo's reading).
IRAP_BINARY = [
    ("xtgeo_zmap_example2.gri", 3, 4, 0.0, 1),
    ("xtgeo_reek_stooip_map.gri", 99, 117, 0.0, 5033),
    ("xtgeo_ib_test_horizon2.gri", 126, 100, -10.0, 1770),
    ("xtgeo_reek_hcmap_rotated.gri", 161, 181, -22.0, 0),
    ("xtgeo_drogon_01_topvolantis.gri", 175, 275, 30.0, 0),
    ("xtgeo_reek_perm_lay1.gri", 219, 246, 0.0, 219),
    ("xtgeo_topreek_rota.gri", 554, 451, 140.00001525878906, 71003),
    ("xtgeo_toptherys_genhash.gri", 572, 645, 0.0, 180917),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name, ncol, nrow, rotation, undefined", IRAP_BINARY, ids=[c[0] for c in IRAP_BINARY])
def test_real_irap_binary_grids(road, name, ncol, nrow, rotation, undefined):
    surface = read(road, "irap_binary", name)
    assert (surface.ncol, surface.nrow, surface.rotation_deg) == (ncol, nrow, rotation)
    values = grid(surface)
    assert np.isnan(values).sum() == undefined
    # Every number of the file is a float32: nothing is added by widening.
    assert np.array_equal(values.astype(np.float32).astype(float), values, equal_nan=True)
    g = surface.geometry
    assert all(np.float32(v) == v for v in (g.xori, g.yori, g.xinc, g.yinc))


def test_the_whole_last_row_of_the_perm_map_is_undefined():
    values = grid(read("static", "irap_binary", "xtgeo_reek_perm_lay1.gri"))
    assert np.isnan(values[:, -1]).all() and not np.isnan(values[:, :-1]).any()


# ZMAP+ exports beside the CPS-3 and IRAP classic exports of the same
# surfaces; the full Petrel grid has no IRAP sibling, RMS's serves.
ZMAP_SIBLINGS = [
    ("dsurf_test_pet_rect.zmap", "dsurf_test_pet_rect.cps", "dsurf_test_rms_rect.irap", 15),
    ("dsurf_test_pet_rect_blank.zmap", "dsurf_test_pet_rect_blank.cps", "dsurf_test_pet_rect_blank.irap", 10),
    ("dsurf_test_pet_sq.zmap", "dsurf_test_pet_sq.cps", "dsurf_test_pet_sq.irap", 9),
    ("dsurf_test_rms_rect.zmap", "dsurf_test_rms_rect.cps", "dsurf_test_rms_rect.irap", 15),
    ("dsurf_test_rms_rect_blank.zmap", "dsurf_test_rms_rect_blank.cps", "dsurf_test_rms_rect_blank.irap", 10),
    ("dsurf_test_rms_sq.zmap", "dsurf_test_rms_sq.cps", "dsurf_test_rms_sq.irap", 9),
]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("zmap, cps3, irap, defined", ZMAP_SIBLINGS, ids=[c[0] for c in ZMAP_SIBLINGS])
def test_real_zmap_exports_match_their_cps3_and_irap_siblings(road, zmap, cps3, irap, defined):
    got = read(road, "zmap", zmap)
    for sibling in (Surface.load_cps3_grid(shared(f"cps3/{cps3}")), Surface.load_irap_classic(shared(f"cps3/{irap}"))):
        assert lattice(got) == lattice(sibling)
        np.testing.assert_array_equal(grid(got), grid(sibling))  # NaN matches NaN
    assert np.count_nonzero(~np.isnan(grid(got))) == defined


@pytest.mark.parametrize("road", ROADS)
def test_zmap_and_irap_binary_exports_of_one_surface_agree(road):
    zmap = read(road, "zmap", "xtgeo_zmap_example2.zmap")
    gri = read(road, "irap_binary", "xtgeo_zmap_example2.gri")
    # Four decimals in the text, float32 in the binary file.
    np.testing.assert_allclose(grid(zmap), grid(gri), atol=5e-5)
    np.testing.assert_allclose(lattice(zmap)[:4], lattice(gri)[:4], atol=1e-3)
    assert lattice(zmap)[4:] == lattice(gri)[4:]
    # The hand-edited copy with trailing commas and its own comments.
    edited = read(road, "zmap", "xtgeo_zmap_example3_trailing_commas.zmap")
    assert lattice(edited) == lattice(zmap)
    np.testing.assert_array_equal(grid(edited), grid(zmap))


def test_big_zmap_export():
    surface = read("project", "zmap", "xtgeo_topreek_nonrota.zmap")
    assert lattice(surface) == (457599.125, 5927939.0, 50.0, 50.0, 205, 209, 0.0, False)
    values = grid(surface)
    assert np.isnan(values).sum() == 14338
    assert np.nanmax(values) == 1932.127


# ---- writing ---------------------------------------------------------------


def dome(geometry):
    i, j = np.meshgrid(np.arange(geometry.ncol), np.arange(geometry.nrow), indexing="ij")
    values = 1800.0 + 3.3 * i - 1.7 * j + 0.001234567 * i * j
    values[1, 2] = np.nan
    return values


def surface_on(tmp_path, geometry):
    """A surface with the dome's values on `geometry`, as a user has one: read
    from an IRAP classic file."""
    values = dome(geometry)
    g = geometry
    yinc = -g.yinc if g.yflip else g.yinc
    head = [f"-996 {g.nrow} {g.xinc!r} {yinc!r}", "0 0 0 0", f"{g.ncol} {g.rotation_deg!r} {g.xori!r} {g.yori!r}",
            "0 0 0 0 0 0 0"]
    flat = np.where(np.isnan(values), 9999900.0, values).T.ravel()  # rows outer
    path = tmp_path / "source.irap"
    path.write_text("\n".join(head + [repr(float(v)) for v in flat]) + "\n")
    return Surface.load_irap_classic(str(path))


@pytest.mark.parametrize(
    "geometry",
    [GridGeometry(456000.5, 6700000.5, 25.0, 12.5, 17, 9), GridGeometry(1000.0, 2000.0, 10.0, 10.0, 6, 5, 0.0, True)],
    ids=["plain", "rows running down"],
)
def test_what_the_writers_put_reads_back(tmp_path, geometry):
    surface = surface_on(tmp_path, geometry)
    want = grid(surface)
    np.testing.assert_array_equal(want, dome(geometry))
    gri, zmap = str(tmp_path / "top.gri"), str(tmp_path / "top.zmap")
    assert surface.save_irap_binary(gri) is None
    assert surface.save_zmap(zmap) is None
    assert detect(gri) is FormatKind.IrapBinaryGrid and detect(zmap) is FormatKind.ZmapGrid
    back = Surface.load_irap_binary(gri)
    assert lattice(back) == lattice(surface)
    np.testing.assert_array_equal(grid(back), want.astype(np.float32))
    again = GeoData().load_surface("z", zmap)
    # ZMAP+ has no flip: the same nodes come back on rows running up.
    if geometry.yflip:
        assert again.geometry.yori == geometry.yori - (geometry.nrow - 1) * geometry.yinc
        np.testing.assert_allclose(grid(again)[:, ::-1], want, rtol=1e-9)
    else:
        assert lattice(again)[:2] == lattice(surface)[:2]
        np.testing.assert_allclose(lattice(again)[2:4], lattice(surface)[2:4], rtol=1e-12)
        np.testing.assert_allclose(grid(again), want, rtol=1e-9)


def test_undefined_nodes_are_written_as_each_format_says(tmp_path):
    surface = GeoData().load_surface("s", shared("cps3/dsurf_test_pet_rect_blank.irap"))
    gri, zmap = str(tmp_path / "s.gri"), str(tmp_path / "s.zmap")
    surface.save_irap_binary(gri)
    surface.save_zmap(zmap)
    floats = np.frombuffer(open(gri, "rb").read()[100:], dtype=">f4").reshape(3, 7)[:, 1:6]
    assert np.count_nonzero(floats == np.float32(1e30)) == 5
    text = open(zmap).read()
    assert text.count("-99999.0") == 5 + 1  # the nodes and the header's null value
    np.testing.assert_array_equal(grid(Surface.load_zmap(zmap)), grid(surface))


def test_zmap_refuses_a_rotated_surface_and_leaves_the_file(tmp_path):
    surface = Surface.load_irap_binary(shared("irap_binary/xtgeo_reek_hcmap_rotated.gri"))
    path = tmp_path / "rotated.zmap"
    path.write_text("earlier")
    with pytest.raises(ValueError) as info:
        surface.save_zmap(str(path))
    assert str(info.value) == "unsupported: save_zmap: ZMAP+ holds no rotation; the surface is rotated -22 degrees"
    assert path.read_text() == "earlier"
    assert not os.path.exists(str(path) + ".tmp")


@pytest.mark.parametrize(
    "folder, name, keep, reason",
    [
        # 58 whole rows and 49 values of the next
        ("irap_binary", "xtgeo_reek_stooip_map.gri", 100 + 58 * (99 * 4 + 8) + 4 + 49 * 4 + 2,
         "IRAP binary: missing grid value: 11583 expected (99 columns \u00d7 117 rows), 5791 found"),
        # the last line cut after its first value
        ("zmap", "xtgeo_zmap_example.zmap", -60,
         "ZMAP+: missing grid value: 20 expected (4 columns \u00d7 5 rows), 16 found"),
    ],
    ids=["irap binary", "zmap"],
)
@pytest.mark.parametrize("road", ROADS)
def test_a_file_cut_short_names_the_file_and_both_counts(tmp_path, road, folder, name, keep, reason):
    data = open(shared(f"{folder}/{name}"), "rb").read()
    path = tmp_path / name
    path.write_bytes(data[:keep])
    geo = GeoData()
    with pytest.raises(ValueError) as info:
        getattr(Surface, LOADERS[folder])(str(path)) if road == "static" else geo.load_surface("s", str(path))
    # The project's loader passes on the reader's error, which names it.
    assert str(info.value) == f"parse error: {LOADERS[folder]}: '{path}': {reason}"
    assert geo.surfaces() == []


# ---- beside xtgeo (skipped where it is not installed) --------------------------


def test_what_the_writers_put_reads_back_in_xtgeo(tmp_path):
    xtgeo = pytest.importorskip("xtgeo")
    surface = Surface.load_irap_binary(shared("irap_binary/xtgeo_topreek_rota.gri"))
    flat = GeoData().load_surface("flat", shared("zmap/xtgeo_topreek_nonrota.zmap"))
    for source, fmt, name in [(surface, "irap_binary", "rota.gri"), (flat, "irap_binary", "flat.gri"),
                              (flat, "zmap_ascii", "flat.zmap")]:
        path = str(tmp_path / name)
        source.save_irap_binary(path) if fmt == "irap_binary" else source.save_zmap(path)
        theirs = xtgeo.surface_from_file(path, fformat=fmt)
        g = source.geometry
        assert (theirs.ncol, theirs.nrow) == (g.ncol, g.nrow)
        assert (theirs.xori, theirs.yori, theirs.xinc, theirs.yinc, theirs.rotation) == pytest.approx(
            (g.xori, g.yori, g.xinc, g.yinc, g.rotation_deg))
        np.testing.assert_array_equal(theirs.values.filled(np.nan), grid(source).astype(np.float32))
