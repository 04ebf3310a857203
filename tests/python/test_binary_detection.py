"""Binary files are never text: detection calls bytes that hold a NUL and are
not UTF-16 text `Unknown`, whatever they would look like read as Latin-1 and
whatever their name says, so a shapefile is never a LAS file of a well; an
IRAP binary grid is known by its first record, never as a classic one.
UTF-16 LAS files still read, in either
byte order, with or without a byte-order mark, whatever their name. Messages
quote the bytes they name with their control characters escaped."""

import struct
import warnings

import pytest

from voridez import FormatKind, GeoData, PointSet, PolygonSet, StructuredMeshSurface, Surface, detect
from project_files import las, shared, warnings_as_errors, write_shapefile

# A coordinate whose little-endian bytes hold a line feed followed by '~':
# read as Latin-1 text, the shapefile has a line starting with '~'.
TILDE_X = struct.unpack("<d", b"\x00\x00\x0a\x7e\x00\x00\x24\x40")[0]
SQUARE = [(TILDE_X, 0.0), (TILDE_X, 1.0), (TILDE_X + 1.0, 1.0), (TILDE_X + 1.0, 0.0), (TILDE_X, 0.0)]


def tilde_shapefile(path):
    shp = write_shapefile(path, 5, [[SQUARE]])
    assert b"\n~" in path.read_bytes()
    return shp


def irap_binary(path):
    """An IRAP binary grid of 2 x 3 nodes: Fortran records, big-endian."""

    def record(fmt, *values):
        body = struct.pack(">" + fmt, *values)
        return struct.pack(">i", len(body)) + body + struct.pack(">i", len(body))

    rows = [record("2f", 1.0 + 2 * j, 2.0 + 2 * j) for j in range(3)]
    path.write_bytes(record("iiffffff", -996, 3, 0.0, 50.0, 0.0, 100.0, 50.0, 50.0) + record("ifff", 2, 0.0, 0.0, 0.0)
                     + record("7i", *[0] * 7) + b"".join(rows))
    return str(path)


@pytest.mark.parametrize(
    "make",
    [lambda tmp: tilde_shapefile(tmp / "outline.shp"), lambda tmp: tilde_shapefile(tmp / "outline.las")],
    ids=["shapefile holding a tilde line", "binary named as a LAS file"],
)
def test_binary_content_is_unknown(tmp_path, make):
    assert detect(make(tmp_path)) == FormatKind.Unknown


def test_a_shapefile_beside_a_well_is_not_a_skipped_las_file(tmp_path):
    folder = tmp_path / "W1"
    las(folder / "W1.las", ["GR"], [1000, 1010])
    tilde_shapefile(folder / "W1.shp")
    geo = GeoData()
    with warnings.catch_warnings():
        warnings_as_errors()
        well = geo.load_well("W1", files=str(folder))
    assert well.sidetrack("").mnemonics() == ["GR"]
    # The shapefile itself still loads as polygons.
    assert geo.load_polygons("outline", str(folder / "W1.shp")).rings() == [[[x, y, 0.0] for x, y in SQUARE]]


# An IRAP binary grid is known for what it is, whatever its name: the
# project's loader reads it, and the text grid readers send it to the binary
# one (rather than read it as text whose first token is no id).
@pytest.mark.parametrize("name", ["top.gri", "top.dat", "top"])
def test_an_irap_binary_grid_is_known_whatever_its_name(tmp_path, name):
    path = irap_binary(tmp_path / name)
    assert detect(path) == FormatKind.IrapBinaryGrid
    surface = GeoData().load_surface("top", path)
    assert (surface.ncol, surface.nrow) == (2, 3)
    assert surface.history() == [f"surface.load_irap_binary(path={path})"]
    for load, reader in [(Surface.load_irap_classic, "IRAP classic"), (Surface.load_cps3_grid, "CPS-3 grid"),
                         (Surface.load_zmap, "ZMAP+")]:
        with pytest.raises(ValueError) as info:
            load(path)
        assert str(info.value) == (
            f"unsupported format: {load.__name__}: '{path}': {reader}: the file is an IRAP binary grid; "
            "load_irap_binary reads it"
        )


# Every text reader refuses bytes holding a NUL as binary, where it read them
# as numbers before ("bad z '\\06'", or a grid of whatever parsed).
POINTS = b"1 2 3\n4 5 \x006\n"
CPS3 = b"FSNROW 2 2\nFSLIMI 0 1 0 1\n->\n1 2\x00 3 4\n"


@pytest.mark.parametrize(
    "load, reader, name, content",
    [
        (Surface.load_irap_classic, "IRAP classic", "g.irap", POINTS),
        (Surface.load_cps3_grid, "CPS-3 grid", "g.cps3grid", CPS3),
        (StructuredMeshSurface.load_earthvision_grid, "EarthVision grid", "g.grd", POINTS),
        (PointSet.load_irap_points, "IRAP points", "p.xyz", POINTS),
        (PointSet.load_csv, "points CSV", "p.csv", b"x,y,z\n1,2,3\x00\n4,5,6\n"),
        (PointSet.load_geojson, "GeoJSON points", "p.geojson", b'{"type": "Point", "coordinates": [1, 2\x00]}'),
        (PolygonSet.load_irap_polygons, "IRAP polygons", "p.pol", POINTS),
        (PolygonSet.load_cps3_lines, "CPS-3 lines", "p.cps3lines", b"->\n1 2 3\n4 5 \x006\n"),
        (PolygonSet.load_geojson, "GeoJSON polygons", "p.geojson", b'{"type": "Point", "coordinates": [1, 2\x00]}'),
    ],
)
def test_a_text_reader_refuses_nul_bytes_as_binary(tmp_path, load, reader, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        load(str(path))
    text = str(info.value)
    assert text.startswith("unsupported format: load_")
    assert text.endswith(
        f"'{path}': {reader}: the file holds binary data (a NUL byte at offset {content.index(0)}), not {reader} text"
    )


def test_utf16_text_is_told_apart_from_binary(tmp_path):
    path = tmp_path / "p.xyz"
    path.write_bytes("1 2 3\n4 5 6\n".encode("utf-16-le"))
    with pytest.raises(ValueError) as info:
        PointSet.load_irap_points(str(path))
    assert str(info.value) == (
        f"unsupported format: load_irap_points: '{path}': IRAP points: the file is UTF-16 text, which this reader "
        "does not take"
    )


UTF16_FORMS = {
    "utf-16-le with a mark": lambda text: b"\xff\xfe" + text.encode("utf-16-le"),
    "utf-16-be with a mark": lambda text: b"\xfe\xff" + text.encode("utf-16-be"),
    "utf-16-le": lambda text: text.encode("utf-16-le"),
    "utf-16-be": lambda text: text.encode("utf-16-be"),
}


# Whatever the file is named: the content says it is a LAS file.
@pytest.mark.parametrize("name", ["W1.las", "W1.txt", "W1"])
@pytest.mark.parametrize("form", UTF16_FORMS)
def test_utf16_las_files_of_a_well_still_read(tmp_path, form, name):
    folder = tmp_path / "W1"
    text = open(las(tmp_path / "plain.las", ["GR"], [1000, 1010])).read()
    folder.mkdir()
    (folder / name).write_bytes(UTF16_FORMS[form](text))
    assert detect(str(folder / name)) == FormatKind.Las
    with warnings.catch_warnings():
        warnings_as_errors()
        well = GeoData().load_well("W1", files=str(folder))
    assert well.log("GR").values() == [100.0, 101.0]


@pytest.mark.parametrize("name", ["lasio_enc_utf16le_bom.las", "lasio_enc_utf16be_nobom.las"])
def test_real_utf16_las_files_read(name):
    path = shared(f"las/{name}")
    assert detect(path) == FormatKind.Las
    assert len(GeoData().load_well("W", files=path).sidetrack("").mnemonics()) == 7
