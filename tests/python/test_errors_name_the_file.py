"""A file that cannot be read is named in the error, with the operation the
caller called, whichever reader refused it: "{op}: '{path}': {reason}". A
count that falls short says what was expected and what was found, an empty
file says it is empty, and a CSV file without the columns asked for lists
those it has."""

import pytest

from voridez import GeoData, PointSet, PolygonSet, StructuredMeshSurface, Surface
from project_files import write

IRAP_HEAD = "-996 2 25 25 0 25 0 25\n3 0 0 0\n0 0 0 0 0 0 0\n"

# (operation, call, file name, content, message after "{op}: '{path}'")
CASES = [
    ("load_irap_classic", Surface.load_irap_classic, "g.irap", IRAP_HEAD + "1 2 3 4\n",
     "parse error: {}: IRAP classic: missing grid value: 6 expected (3 columns \u00d7 2 rows), 4 found"),
    ("load_cps3_grid", Surface.load_cps3_grid, "g.cps3grid", "FSLIMI 0 1 0 1\n->\n1 2\n",
     "parse error: {}: CPS-3 grid: missing FSNROW"),
    ("load_earthvision_grid", StructuredMeshSurface.load_earthvision_grid, "g.grd", "#exported\n",
     "unsupported format: {}: EarthVision grid: no header markers and no data rows"),
    ("load_csv", PointSet.load_csv, "p.csv", "X_UTME,Y_UTMN,Z_TVDSS\n1,2,3\n",
     "not found: {}: points CSV: column 'x' (the header holds 'X_UTME', 'Y_UTMN', 'Z_TVDSS')"),
    ("load_irap_points", PointSet.load_irap_points, "p.xyz", "1 2 3\n4 5\n",
     "parse error: {}: XYZ: missing z in '4 5'"),
    ("load_geojson", PointSet.load_geojson, "p.geojson",
     '{"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": ["a", 1]}}',
     "parse error: {}: GeoJSON points: a position must be an array of numbers"),
    ("load_irap_polygons", PolygonSet.load_irap_polygons, "p.pol", "1 2 3\nx 2 3\n",
     "parse error: {}: XYZ: bad x 'x': invalid float literal"),
    ("load_shapefile", PolygonSet.load_shapefile, "p.shp", "short",
     "parse error: {}: shapefile: the .shp file is shorter than its 100-byte header"),
    # The project's loaders name themselves where they refuse a file; their
    # readers' failures name the reader the file went to.
    ("load_points", lambda p: GeoData().load_points("p", p), "p.poi", "",
     "parse error: {} is empty"),
    ("load_surface", lambda p: GeoData().load_surface("s", p), "s.gri", "", "parse error: {} is empty"),
    ("load_polygons", lambda p: GeoData().load_polygons("p", p), "p.txt", "", "parse error: {} is empty"),
    ("load_structured_surface", lambda p: GeoData().load_structured_surface("s", p), "s.earthvisiongrid", "",
     "parse error: {} is empty"),
    ("load_irap_classic", lambda p: GeoData().load_surface("s", p), "s.gri", IRAP_HEAD,
     "parse error: {}: IRAP classic: missing grid value: 6 expected (3 columns \u00d7 2 rows), 0 found"),
]


@pytest.mark.parametrize("op, call, name, content, message", CASES, ids=[f"{c[0]} {c[2]}" for c in CASES])
def test_the_error_names_the_operation_and_the_file(tmp_path, op, call, name, content, message):
    path = write(tmp_path / name, content)
    with pytest.raises(ValueError) as info:
        call(path)
    assert str(info.value) == message.format(f"{op}: '{path}'")


def test_an_empty_file_is_empty_whatever_its_reader(tmp_path):
    path = write(tmp_path / "p.xyz", "")
    # An empty file of points reads as no points, as before; a reader that
    # fails on it says the file is empty.
    assert len(PointSet.load_irap_points(path)) == 0
    empty_csv = write(tmp_path / "p.csv", "")
    with pytest.raises(ValueError) as info:
        PointSet.load_csv(empty_csv)
    assert str(info.value) == f"parse error: load_csv: '{empty_csv}' is empty"


def test_an_export_that_cannot_be_read_is_named_beside_its_points(tmp_path):
    points = write(tmp_path / "p.xyz", "1 2 3\n")
    export = write(tmp_path / "t.grd", "#exported\n")
    with pytest.raises(ValueError) as info:
        GeoData().load_points_with_topology("p", points, export)
    assert str(info.value) == (
        f"unsupported format: load_irap_points_with_topology: '{export}': EarthVision grid: no header markers "
        "and no data rows"
    )
