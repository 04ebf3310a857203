"""Computed elements into the project: add_surface, add_points and
add_polygons store a copy under a new name and hand back the project's own
view; a name an element already bears is refused naming it and the way to
free or replace it; what was added saves and reopens like a loaded
element."""

import math

import pytest

import voridez as vz
from surface_grids import bits, irap_text, make_grid, values_of  # noqa: F401 (fixture)

ROWS = [[1.0, 2.0, math.nan], [4.0, -0.0, 6.5]]


@pytest.fixture
def grid(make_grid):
    s = make_grid(ROWS, xori=100.0, yori=200.0, xinc=10.0, yinc=20.0, rotation=15.0)
    s.set_attr("porosity", s * 0.1, {"label": "PHIE", "units": "v/v"})
    return s


def gridded_points():
    """The README's gridding line: points onto an inferred lattice."""
    xs = [float(i * 50) for j in range(4) for i in range(5)]
    ys = [float(j * 50) for j in range(4) for i in range(5)]
    zs = [1000.0 + 0.5 * x - 0.25 * y for x, y in zip(xs, ys)]
    return vz.PointSet.from_xyz(xs, ys, zs).to_surface()


# (id, value maker, class of what comes back, how the project lists it)
SURFACES = [
    ("regular", lambda g: g, "Surface"),
    ("gridded from points", lambda g: gridded_points(), "Surface"),
    ("structured", lambda g: g.to_structured_mesh(), "StructuredMeshSurface"),
    ("triangulated", lambda g: g.to_tri_surface(), "TriSurface"),
]


@pytest.mark.parametrize("make, returned", [s[1:] for s in SURFACES], ids=[s[0] for s in SURFACES])
def test_add_surface_stores_a_copy_and_hands_back_the_projects_view(grid, make, returned):
    value = make(grid)
    geo = vz.GeoData()
    got = geo.add_surface("maps/ depth ", value)
    assert type(got).__name__ == returned
    assert got.name == "depth"
    stored = geo.surface("maps/ depth ")
    assert type(stored).__name__ == returned
    assert stored.history() == value.history()
    assert [type(x).__name__ for x in geo.surfaces()] == [returned]
    if returned == "Surface":
        assert bits(values_of(stored)) == bits(values_of(value))
        assert stored.attr_names() == value.attr_names()
        # A copy: changing the value afterwards leaves the project alone, and
        # the view follows what the project stores under the name.
        value.set_attr("later", value * 2.0)
        assert "later" not in got.attr_names()
        geo.replace_surface("maps/ depth ", value + 1.0)
        assert bits(values_of(got)) == bits(values_of(value + 1.0))
    else:
        assert bits(stored.values()) == bits(value.values())


def test_add_points_and_polygons_store_copies_and_hand_back_views(grid):
    points = vz.PointSet.from_xyz([1.0, 2.0], [3.0, 4.0], [5.0, math.nan])
    points.set_attr("amp", [0.5, -0.0])
    polygons = grid.geometry.edge
    geo = vz.GeoData()
    history = points.history()
    got_points = geo.add_points("wells/ picks", points)
    got_polygons = geo.add_polygons("outline", polygons)
    assert (got_points.name, got_polygons.name) == ("picks", "outline")
    points.set_attr("amp", 9.0)
    assert geo.points("wells/ picks").attr("amp")[0] == 0.5
    assert geo.polygons("outline").rings() == polygons.rings()
    assert geo.points("wells/ picks").history() == history
    assert len(history) == 2
    # The view follows the project: once the element goes, so does the view.
    geo.delete_points("wells/ picks")
    with pytest.raises(ValueError, match=r"^no point set 'wells/ picks'$"):
        got_points.xyz()


def test_a_view_of_the_same_project_can_be_added_under_a_new_name(grid):
    geo = vz.GeoData()
    first = geo.add_surface("a", grid)
    second = geo.add_surface("b", first)
    points = geo.add_points("p", vz.PointSet.from_xyz([1.0], [2.0], [3.0]))
    geo.add_points("q", points)
    assert [s.name for s in geo.surfaces()] == ["a", "b"]
    assert bits(values_of(second)) == bits(values_of(first))
    assert geo.points("q").xyz() == [(1.0, 2.0, 3.0)]


def project_with_one_of_each(grid, tmp_path):
    geo = vz.GeoData()
    geo.add_surface("reg", grid)
    geo.add_surface("str", grid.to_structured_mesh())
    geo.add_surface("tri", grid.to_tri_surface())
    geo.add_points("pts", vz.PointSet.from_xyz([1.0], [2.0], [3.0]))
    geo.add_polygons("pol", grid.geometry.edge)
    geo.put_model_section("sidecar", [], 1, b"\x00")
    return geo


SURFACE_TAKEN = "parse error: add_surface: surface '{}' already exists; replace_surface writes a changed surface back under it"
OTHER_KIND = "parse error: {}: name '{}' is already used by a {}; a project file holds one element per name"

# (method, value kind, name, message): every refusal names the name and what
# to do instead.
REFUSED = [
    ("add_surface", "regular", "reg", SURFACE_TAKEN.format("reg")),
    ("add_surface", "regular", "tri", SURFACE_TAKEN.format("tri")),
    ("add_surface", "structured", "reg", SURFACE_TAKEN.format("reg")),
    ("add_surface", "triangulated", "str", SURFACE_TAKEN.format("str")),
    ("add_surface", "regular", "pts", OTHER_KIND.format("add_surface", "pts", "point set")),
    ("add_surface", "regular", "sidecar", OTHER_KIND.format("add_surface", "sidecar", "model section")),
    ("add_points", "points", "pts",
     "parse error: add_points: point set 'pts' already exists; delete_points or rename_points frees the name"),
    ("add_points", "points", "reg", OTHER_KIND.format("add_points", "reg", "surface")),
    ("add_polygons", "polygons", "pol",
     "parse error: add_polygons: polygon set 'pol' already exists; delete_polygons or rename_polygons frees the name"),
    ("add_polygons", "polygons", "tri", OTHER_KIND.format("add_polygons", "tri", "triangulated surface")),
]


def value_of(kind, grid):
    return {
        "regular": grid * 5.0,
        "structured": (grid * 5.0).to_structured_mesh(),
        "triangulated": (grid * 5.0).to_tri_surface(),
        "points": vz.PointSet.from_xyz([9.0], [9.0], [9.0]),
        "polygons": vz.PolygonSet.from_rings([]),
    }[kind]


def saved_elements(geo, tmp_path):
    path = tmp_path / "check.zedod"
    geo.save(str(path))
    return vz.GeoData.inspect(str(path))["elements"]


@pytest.mark.parametrize("method, kind, name, message", REFUSED)
def test_a_taken_name_is_refused_and_nothing_changes(grid, tmp_path, method, kind, name, message):
    geo = project_with_one_of_each(grid, tmp_path)
    before = saved_elements(geo, tmp_path)
    with pytest.raises(ValueError) as info:
        getattr(geo, method)(name, value_of(kind, grid))
    assert str(info.value) == message
    assert saved_elements(geo, tmp_path) == before
    assert bits(values_of(geo.surface("reg"))) == bits(values_of(grid))
    assert geo.points("pts").xyz() == [(1.0, 2.0, 3.0)]


@pytest.mark.parametrize(
    "method, value, message",
    [
        ("add_surface", lambda g: g.geometry, "add_surface surface must be Surface, StructuredMeshSurface, or TriSurface"),
        ("add_surface", lambda g: [[1.0]], "add_surface surface must be Surface, StructuredMeshSurface, or TriSurface"),
        ("add_points", lambda g: g, "'Surface' object is not an instance of 'PointSet'"),
        ("add_polygons", lambda g: vz.PointSet.from_xyz([1.0], [2.0], [3.0]),
         "'PointSet' object is not an instance of 'PolygonSet'"),
    ],
)
def test_a_value_of_the_wrong_class_is_a_type_error(grid, method, value, message):
    geo = vz.GeoData()
    with pytest.raises(TypeError) as info:
        getattr(geo, method)("x", value(grid))
    assert str(info.value) == message
    assert geo.surfaces() == [] and geo.points("x") is None and geo.polygons("x") is None


def test_added_elements_save_and_reopen_like_loaded_ones(grid, tmp_path):
    geo = vz.GeoData()
    geo.set_element_tags("reg", ["export"])
    geo.load_surface("loaded", str(write_irap(tmp_path)))
    project = project_with_one_of_each(grid, tmp_path)
    for name, value in [("reg", project.surface("reg")), ("str", project.surface("str")),
                        ("tri", project.surface("tri"))]:
        geo.add_surface(name, value)
    geo.add_points("pts", project.points("pts"))
    geo.add_polygons("pol", project.polygons("pol"))
    path = str(tmp_path / "added.zedod")
    geo.save(path)
    assert vz.GeoData.inspect(path)["elements"] == [
        ("surface", "loaded"), ("surface", "reg"), ("structured_mesh", "str"), ("tri_surface", "tri"),
        ("points", "pts"), ("polygons", "pol")]
    back = vz.GeoData.open(path)
    reg = back.surface("reg")
    assert bits(values_of(reg)) == bits(values_of(grid))
    assert reg.history() == grid.history()
    assert reg.attr_metadata("porosity") == grid.attr_metadata("porosity")
    structured = grid.to_structured_mesh()
    assert bits([back.surface("str").x(), back.surface("str").values()]) == bits([structured.x(), structured.values()])
    assert back.surface("tri").triangles() == grid.to_tri_surface().triangles()
    assert back.points("pts").xyz() == [(1.0, 2.0, 3.0)]
    assert back.polygons("pol").rings() == grid.geometry.edge.rings()
    # The tags set on the name before the surface came belong to it.
    exported = str(tmp_path / "tagged.zedod")
    vz.GeoData.export(path, exported, ["export"])
    assert vz.GeoData.inspect(exported)["elements"] == [("surface", "reg")]


def write_irap(tmp_path):
    path = tmp_path / "loaded.irap"
    path.write_text(irap_text(ROWS))
    return path
