"""Bytes old writers leave after the end of a text: the DOS end-of-file mark
(Ctrl-Z, 0x1A) and NUL padding to a block. Detection, the well folder's walk
and every reader see the text before them, whatever the file's size; a NUL or
Ctrl-Z anywhere else is no end mark. Files holding binary data are told so,
with what the call reads."""

import struct
import warnings

import pytest

from voridez import FormatKind, GeoData, PointSet, PolygonSet, StructuredMeshSurface, Surface, detect
from project_files import las, warnings_as_errors

WRAPPED_LAS = (
    "~Version information\n"
    " VERS.   2.0 : CWLS log ASCII standard - version 2.0\n"
    " WRAP.   YES : several lines per depth step\n"
    "~Well information\n"
    " STRT.M  1000.0 :\n STOP.M  1001.0 :\n STEP.M  0.5 :\n NULL.  -999.25 :\n"
    "~Curve information\n"
    " DEPT.M : depth\n GR.GAPI : gamma ray\n PHIE.V/V : porosity\n SW.V/V : saturation\n"
    "~A\n"
    "1000.0\n 50.0 0.21\n 0.40\n"
    "1000.5\n 60.0 0.22\n 0.45\n"
    "1001.0\n 70.0 0.23\n 0.50\n"
)
IRAP = "-996 2 25 25\n1000 1025 2000 2025\n2 0 1000 2000\n0  0  0  0  0  0  0\n1 2 3 4\n"
CPS3 = "FSASCI 0 1 COMPUTED 0 1e30\nFSLIMI 0 10 0 20\nFSNROW 2 2\nFSXINC 10 20\n->\n1 2 3 4\n"
XYZ = "1 2 3\n4 5 6\n7 8 9\n"
POLYGONS = "0 0 0\n1 0 0\n1 1 0\n999 999 999\n"
EARTHVISION = "# Type: scattered data\n# Grid_size: 2 x 2\n# End:\n0 0 1 1 1\n10 0 2 2 1\n0 10 3 1 2\n10 10 4 2 2\n"
GEOJSON = '{"type": "Point", "coordinates": [1, 2, 3]}\n'


def grid_values(surface):
    return surface.to_structured_mesh().values()


def well_logs(path):
    bore = GeoData("m").load_well("W", files=path).sidetrack("")
    return {m: bore.log(m).values() for m in bore.mnemonics()}


READS = {
    "wrapped LAS": (WRAPPED_LAS, "w.las", FormatKind.Las, well_logs),
    "LAS": (None, "l.las", FormatKind.Las, well_logs),
    "IRAP classic grid": (IRAP, "g.irap", FormatKind.IrapClassicGrid, lambda p: grid_values(Surface.load_irap_classic(p))),
    "CPS-3 grid": (CPS3, "g.cps3grid", FormatKind.Cps3Grid, lambda p: grid_values(GeoData().load_surface("s", p))),
    "IRAP points": (XYZ, "p.xyz", FormatKind.IrapClassicPoints, lambda p: GeoData().load_points("p", p).xyz()),
    "IRAP polygons": (POLYGONS, "p.pol", FormatKind.IrapClassicPoints,
                      lambda p: PolygonSet.load_irap_polygons(p).rings()),
    "EarthVision grid": (EARTHVISION, "e.grd", FormatKind.EarthVisionGrid,
                         lambda p: StructuredMeshSurface.load_earthvision_grid(p).values()),
    "GeoJSON": (GEOJSON, "p.geojson", FormatKind.GeoJson, lambda p: PointSet.load_geojson(p).xyz()),
}

# Ends as old writers leave them: a DOS end-of-file mark alone or after the
# last line end, NUL padding to a block, both with line ends between them.
TAILS = {
    "ctrl-z": b"\x1a",
    "line end and ctrl-z": b"\r\n\x1a",
    "nul padding": b"\x00" * 300,
    "ctrl-z then nul padding": b"\x1a" + b"\x00" * 511,
    "marks with line ends between": b"\x1a\r\n\x00\x00\n\x1a",
}


def body(tmp_path, kind):
    text, name, _, _ = READS[kind]
    if text is None:
        return open(las(tmp_path / "clean" / name, ["GR", "PHIE"], [1000, 1000.5, 1001]), "rb").read(), name
    return text.encode(), name


@pytest.mark.parametrize("tail", TAILS)
@pytest.mark.parametrize("kind", READS)
def test_a_text_reads_the_same_with_end_marks_after_it(tmp_path, kind, tail):
    content, name = body(tmp_path, kind)
    _, _, format_kind, read = READS[kind]
    clean = tmp_path / "a" / name
    padded = tmp_path / "b" / name
    for path, data in [(clean, content), (padded, content + TAILS[tail])]:
        path.parent.mkdir()
        path.write_bytes(data)
    assert detect(str(padded)) == detect(str(clean)) == format_kind
    with warnings.catch_warnings():
        warnings_as_errors()
        assert read(str(padded)) == read(str(clean))


def test_a_wrapped_las_file_ending_in_ctrl_z_reads_its_last_step(tmp_path):
    path = tmp_path / "w.las"
    path.write_bytes(WRAPPED_LAS.encode() + b"\x1a")
    assert well_logs(str(path)) == {"GR": [50.0, 60.0, 70.0], "PHIE": [0.21, 0.22, 0.23], "SW": [0.4, 0.45, 0.5]}


def test_a_well_folder_reads_its_padded_las_file(tmp_path):
    folder = tmp_path / "W1"
    clean = las(tmp_path / "clean.las", ["GR"], [1000, 1010])
    folder.mkdir()
    (folder / "W1.las").write_bytes(open(clean, "rb").read() + b"\x00" * 1024)
    with warnings.catch_warnings():
        warnings_as_errors()
        well = GeoData().load_well("W1", files=str(folder))
    assert well.log("GR").values() == [100.0, 101.0]


def big_las(tmp_path, text_size):
    """A LAS file of about `text_size` bytes of text."""
    depths = [1000 + 0.5 * k for k in range(text_size // 13)]
    path = las(tmp_path / "text.las", ["GR"], depths)
    return open(path, "rb").read()


# Detection reads a file's head: padding that begins inside it and runs on
# past it is padding all the same, and only when it runs to the end.
@pytest.mark.parametrize(
    "after, kind",
    [(b"", FormatKind.Las), (b"\x1a\r\n", FormatKind.Las), (b"1", FormatKind.Unknown)],
    ids=["padding to the end", "padding, line end and ctrl-z", "a digit after the padding"],
)
def test_padding_across_the_detected_head(tmp_path, after, kind):
    text = big_las(tmp_path, 60_000)
    assert 50_000 < len(text) < 65_536
    path = tmp_path / "W1.las"
    path.write_bytes(text + b"\x00" * 20_000 + after)
    assert detect(str(path)) == kind


def test_utf16_text_padded_with_nul_characters_reads(tmp_path):
    text = open(las(tmp_path / "plain.las", ["GR"], [1000, 1010]), encoding="ascii").read()
    path = tmp_path / "u.las"
    path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le") + b"\x00\x00" * 8)
    assert detect(str(path)) == FormatKind.Las
    assert well_logs(str(path)) == {"GR": [100.0, 101.0]}


# A NUL or Ctrl-Z before the end of the text is part of it: refused as
# binary data, or read as the text it is.
@pytest.mark.parametrize(
    "load, name, content, message",
    [
        (Surface.load_irap_classic, "g.irap", IRAP.encode()[:-4] + b"\x003 4\n",
         "unsupported format: load_irap_classic: '{}': IRAP classic: the file holds binary data (a NUL byte at "
         "offset {}), not IRAP classic text"),
        (Surface.load_irap_classic, "g.irap", IRAP.encode()[:-4] + b"\x1a3 4\n" + b"\x1a",
         "parse error: load_irap_classic: '{}': IRAP classic: bad grid value '\\x1a3': invalid float literal"),
        (lambda p: GeoData().load_well("W", files=p), "l.las", WRAPPED_LAS.encode().replace(b" 60.0", b" \x0060.0"),
         "unsupported format: load_well: '{}': LAS: the file holds binary data (a NUL byte at offset {} of its "
         "text), not LAS text"),
    ],
    ids=["nul inside an irap grid", "ctrl-z inside an irap grid", "nul inside a las file"],
)
def test_marks_inside_the_text_are_not_cut(tmp_path, load, name, content, message):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        load(str(path))
    assert str(info.value) == message.format(path, content.find(0))


def irap_binary():
    record = struct.pack(">iiffffff", -996, 3, 0.0, 100.0, 0.0, 100.0, 50.0, 50.0)
    return struct.pack(">i", len(record)) + record + struct.pack(">i", len(record)) + bytes(64)


BINARY = bytes(range(256)) * 4

# A binary file is told for what it holds, with what the call reads, rather
# than for its extension or an internal kind.
@pytest.mark.parametrize(
    "call, op, name, content, reads",
    [
        (lambda g, p: g.load_points("p", p), "load_points", "p.poi", BINARY,
         "IRAP X Y Z, CSV and GeoJSON points and EarthVision grids"),
        (lambda g, p: g.load_points("p", p), "load_points", "p.xyz", BINARY,
         "IRAP X Y Z, CSV and GeoJSON points and EarthVision grids"),
        (lambda g, p: g.load_surface("s", p), "load_surface", "s.grd", BINARY,
         "IRAP classic and binary, CPS-3 and ZMAP+ grids"),
        (lambda g, p: g.load_polygons("p", p), "load_polygons", "p.pol", BINARY,
         "IRAP, CPS-3 lines and GeoJSON polygons and ESRI shapefiles (.shp)"),
        (lambda g, p: g.load_structured_surface("s", p), "load_structured_surface", "s.earthvisiongrid", BINARY,
         "EarthVision grids"),
        (lambda g, p: g.load_well("W", files=p), "load_well", "w.las", BINARY, "LAS, .wellpath and tops CSV files"),
    ],
    ids=["binary .poi", "binary .xyz", "binary surface", "binary polygons", "binary structured surface",
         "binary .las"],
)
def test_binary_data_is_told_with_what_the_call_reads(tmp_path, call, op, name, content, reads):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        call(GeoData(), str(path))
    assert str(info.value) == f"unsupported format: {op}: '{path}' holds binary data, not text; {op} reads {reads}"


@pytest.mark.parametrize(
    "call, name, content, message",
    [
        (lambda g, p: g.load_surface("s", p), "w.las", None,
         "unsupported format: load_surface: '{}' is a LAS file, not a supported surface format"),
        (lambda g, p: g.load_well("W", files=p), "notes.txt", b"hello\n",
         "unsupported format: load_well: '{}' is not a LAS, .wellpath or tops CSV file"),
        (lambda g, p: g.load_structured_surface("s", p), "g.irap", IRAP.encode(),
         "unsupported format: load_structured_surface: '{}' is an IRAP classic grid, not an EarthVision grid"),
        (lambda g, p: g.load_well("W", files=p), "w.dat", irap_binary(),
         "unsupported format: load_well: '{}' is an IRAP binary grid, not a LAS, .wellpath or tops CSV file"),
    ],
    ids=["las as a surface", "text of no format as a well", "irap grid as a structured surface",
         "irap binary grid as a well"],
)
def test_messages_name_formats_in_words(tmp_path, call, name, content, message):
    path = tmp_path / name
    if content is None:
        las(path, ["GR"], [1000, 1010])
    else:
        path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        call(GeoData(), str(path))
    assert str(info.value) == message.format(path)
