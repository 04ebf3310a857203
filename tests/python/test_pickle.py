"""Pickling: the value classes come back equal through every protocol from 2
(values and coordinates bit for bit, geometry, lanes with their metadata,
history, display name), `copy` follows, a view of a project element comes
back as an owned copy of its current value, damaged state is refused, and the
handles that live in a project refuse with a TypeError that says what to
pickle instead."""

import copy
import json
import math
import mmap
import os
import pickle
import subprocess
import sys

import pytest

import voridez as vz
from surface_grids import bits, make_grid, values_of  # noqa: F401 (fixture)
from well_fixtures import standard_well

PROTOCOLS = list(range(2, pickle.HIGHEST_PROTOCOL + 1))

# Values whose bits a careless copy loses: signed zero, the smallest
# subnormal, the largest finite value and an undefined node.
ROWS = [
    [1.5, -0.0, 5e-324, math.nan],
    [1.7976931348623157e308, -2.25, 0.1, 3.0],
    [7.0, math.nan, -1e-300, 1e15 + 0.3],
]


def lanes(obj, read):
    return [(n, obj.attr_metadata(n), bits(read(n))) for n in obj.attr_names()]


def observed(obj):
    """Everything a script can read back from `obj`, floats as bits."""
    kind = type(obj).__name__
    if kind == "GridGeometry":
        fields = ["xori", "yori", "xinc", "yinc", "ncol", "nrow", "rotation_deg", "yflip"]
        return (obj.name, bits([getattr(obj, f) for f in fields]), bits(obj.edge.rings()))
    if kind == "Surface":
        return (obj.name, observed(obj.geometry), bits(values_of(obj)), obj.history(), obj.primary_metadata,
                lanes(obj, lambda n: values_of(obj.attr(n))))
    if kind == "StructuredMeshSurface":
        return (obj.name, bits([obj.x(), obj.y(), obj.values()]), obj.history(), obj.primary_metadata,
                bits(obj.edge.rings()), lanes(obj, lambda n: obj.attr(n).values()))
    if kind == "TriSurface":
        return (obj.name, bits(obj.points()), obj.triangles(), bits(obj.values()), obj.history(),
                obj.primary_metadata, bits(obj.edge.rings()), obj.components, lanes(obj, lambda n: obj.attr(n).values()))
    if kind == "PointSet":
        return (obj.name, bits(obj.xyz()), obj.history(), [(n, bits(obj.attr(n))) for n in obj.attr_names()])
    if kind == "PolygonSet":
        return (obj.name, bits(obj.rings()), obj.history(), [(n, bits(obj.attr(n))) for n in obj.attr_names()])
    raise AssertionError(kind)


FACIES = {"id": "facies", "label": "Facies", "kind": "categorical", "units": "code",
          "codes": {"2": {"label": "sand", "color": "#FFCC00"}, "-1": {"label": "shale", "color": None}}}


@pytest.fixture
def surface(make_grid):
    """A rotated, flipped grid with special values, two lanes (one
    categorical with codes) and a history of several entries."""
    s = make_grid(ROWS, xori=1000.5, yori=-2000.25, xinc=12.5, yinc=7.25, rotation=33.3, yflip=True)
    s.set_attr("porosity", s * 0.01, {"label": "PHIE", "units": "v/v"})
    s.set_attr("facies", vz.Surface.constant(s.geometry, 2.0), FACIES)
    return s


def geojson_polygons(tmp_path):
    path = tmp_path / "field.geojson"
    outer = [[0, 0], [0, 40], [40, 40], [40, 0], [0, 0]]
    lake = [[10, 10], [20, 10], [20, 20], [10, 20], [10, 10]]
    island = [[100, 100], [100.5, 130], [131, 100], [100, 100]]
    path.write_text(json.dumps({"type": "MultiPolygon", "coordinates": [[outer, lake], [island]]}))
    polygons = vz.PolygonSet.load_geojson(str(path))
    polygons.set_attr("rank", [1.0, -0.0])
    return polygons


def point_set():
    points = vz.PointSet.from_xyz([0.0, 1.0, -0.0, 2.5], [5e-324, 1e300, 3.0, 0.5], [math.nan, -7.0, 1.0, 0.0])
    points.set_attr("amp", [1.0, math.nan, -0.0, math.inf])
    points.set_attr("flag", 3.0)
    return points


def in_project(kind, value, stored="group/ Top "):
    """The project's view of `value` stored under `stored` (its display name
    is the trimmed leaf, "Top")."""
    geo = vz.GeoData()
    return {"surface": geo.add_surface, "points": geo.add_points, "polygons": geo.add_polygons}[kind](stored, value)


# (id, maker): every value class, owned and as a project view.
VALUES = [
    ("geometry", lambda s, tmp: vz.GridGeometry(1.0, 2.0, 0.1, -3.5, 7, 0, rotation_deg=-1e-17, yflip=True)),
    ("surface geometry", lambda s, tmp: s.geometry),
    ("geometry of an undefined surface", lambda s, tmp: vz.Surface.constant(s.geometry, math.nan).geometry),
    ("surface", lambda s, tmp: s),
    ("surface view", lambda s, tmp: in_project("surface", s)),
    ("structured", lambda s, tmp: s.to_structured_mesh()),
    ("structured view", lambda s, tmp: in_project("surface", s.to_structured_mesh())),
    ("triangulated", lambda s, tmp: s.to_tri_surface()),
    ("triangulated from points",
     lambda s, tmp: vz.PointSet.from_xyz([0, 10, 20] * 3, [0] * 3 + [10] * 3 + [20] * 3,
                                         [1, 2, -0.0, 4, math.nan, 0.1, 7, 8, 5e-324]).to_tri_surface()),
    ("points", lambda s, tmp: point_set()),
    ("points view", lambda s, tmp: in_project("points", point_set())),
    ("polygons", lambda s, tmp: geojson_polygons(tmp)),
    ("polygons view", lambda s, tmp: in_project("polygons", geojson_polygons(tmp))),
    ("empty points", lambda s, tmp: vz.PointSet.from_xyz([], [], [])),
    ("empty polygons", lambda s, tmp: vz.PolygonSet.from_rings([])),
]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("make", [m for _, m in VALUES], ids=[i for i, _ in VALUES])
def test_values_come_back_equal(make, protocol, surface, tmp_path):
    original = make(surface, tmp_path)
    back = pickle.loads(pickle.dumps(original, protocol=protocol))
    assert type(back) is type(original)
    assert observed(back) == observed(original)


@pytest.mark.parametrize("make", [m for _, m in VALUES], ids=[i for i, _ in VALUES])
def test_copy_and_deepcopy_give_equal_objects_of_their_own(make, surface, tmp_path):
    original = make(surface, tmp_path)
    for dup in (copy.copy(original), copy.deepcopy(original)):
        assert dup is not original
        assert observed(dup) == observed(original)


def test_the_surface_fixture_holds_what_the_comparison_must_catch(surface):
    # Guards the table above: a comparison of empty or plain data proves nothing.
    assert surface.history()[0].startswith("surface.load_irap_classic")
    assert surface.attr_names() == ["porosity", "facies"]
    assert surface.attr_metadata("facies")["codes"]["2"]["label"] == "sand"
    assert surface.geometry.yflip and surface.geometry.rotation_deg == 33.3
    assert bits(values_of(surface)[0][1]) == bits(-0.0)
    assert [x.name for x in (in_project("surface", surface), surface.geometry)] == ["Top", None]


def test_a_view_pickles_its_current_value_and_comes_back_owned(surface):
    geo = vz.GeoData()
    view = geo.add_surface("depth", surface)
    geo.replace_surface("depth", surface + 100.0)
    data = pickle.dumps(view)
    geo.delete_surface("depth")
    with pytest.raises(ValueError, match=r"^no surface 'depth'$"):
        view.ncol
    back = pickle.loads(data)
    assert back.name == "depth"
    assert bits(values_of(back)) == bits(values_of(surface + 100.0))
    # A stale view has no value to pickle.
    with pytest.raises(ValueError, match=r"^no surface 'depth'$"):
        pickle.dumps(view)


def test_an_unpickled_object_is_independent_of_its_original(surface):
    back = pickle.loads(pickle.dumps(surface))
    back.set_attr("extra", back * 2.0)
    assert surface.attr_names() == ["porosity", "facies"]
    points = point_set()
    again = pickle.loads(pickle.dumps(points))
    again.set_attr("amp", 0.0)
    assert bits(points.attr("amp")) == bits([1.0, math.nan, -0.0, math.inf])


def test_an_unpickled_surface_saves_and_reopens(surface, tmp_path):
    back = pickle.loads(pickle.dumps(surface, protocol=2))
    geo = vz.GeoData()
    geo.add_surface("top", back)
    path = str(tmp_path / "p.zedod")
    geo.save(path)
    reopened = vz.GeoData.open(path).surface("top")
    assert reopened.name == "top"
    assert observed(reopened.geometry)[1:] == observed(surface.geometry)[1:]
    assert observed(reopened)[2:] == observed(surface)[2:]


def test_a_fresh_interpreter_unpickles_without_importing_anything_first(surface, tmp_path):
    # What a worker process of a pool does: nothing of voridez imported yet.
    # The child pickles what it got back, and that must be what was sent.
    originals = [surface, point_set(), surface.geometry, geojson_polygons(tmp_path)]
    script = (
        "import pickle, sys\n"
        "objs = pickle.loads(sys.stdin.buffer.read())\n"
        "sys.stdout.buffer.write(pickle.dumps(objs))\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script], input=pickle.dumps(originals), capture_output=True,
                          env=env, check=True)
    back = pickle.loads(done.stdout)
    assert [observed(o) for o in back] == [observed(o) for o in originals]


def mapped(data, tmp_path):
    """A read-only view of `data` mapped from a file, as a worker maps the
    file a driver wrote."""
    path = tmp_path / "payload"
    path.write_bytes(data)
    with open(path, "rb") as f:
        return memoryview(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ))


@pytest.mark.parametrize("make", [m for _, m in VALUES], ids=[i for i, _ in VALUES])
def test_protocol_5_moves_a_payload_out_of_band_and_takes_it_back_from_any_buffer(make, surface, tmp_path):
    # Out of band, a payload stays out of the pickle's stream: it comes back
    # from a mapped file's pages, a bytearray or the bytes, read in place.
    original = make(surface, tmp_path)
    buffers = []
    stream = pickle.dumps(original, protocol=5, buffer_callback=buffers.append)
    if type(original).__name__ == "GridGeometry":
        assert buffers == []
        return
    (payload,) = [bytes(b.raw()) for b in buffers]
    assert payload not in stream and len(stream) < 200
    for given in (mapped(payload, tmp_path), bytearray(payload), payload):
        assert observed(pickle.loads(stream, buffers=[given])) == observed(original)
    # Without a buffer_callback, and under older protocols, the stream holds it.
    assert payload in pickle.dumps(original, protocol=5) and payload in pickle.dumps(original, protocol=4)


@pytest.mark.parametrize("at, in_place", [(64, True), (64 + 3, False)], ids=["values aligned", "not aligned"])
def test_a_surface_reads_a_read_only_mapping_in_place_and_holds_it(make_grid, tmp_path, at, in_place):
    # A surface unpickled from a read-only buffer reads its values there
    # where they lie aligned (a worker touches only the pages of the nodes it
    # reads) and holds the buffer until it goes; misplaced, they are copied.
    # (A surface with lanes does so only where every lane lies aligned too.)
    surface = make_grid(ROWS, xori=1000.5, yori=-2000.25, xinc=12.5, yinc=7.25, rotation=33.3, yflip=True)
    buffers = []
    stream = pickle.dumps(surface, protocol=5, buffer_callback=buffers.append)
    path = tmp_path / "scratch"
    path.write_bytes(bytes(at) + buffers[0].raw())
    with open(path, "rb") as f:
        m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    back = pickle.loads(stream, buffers=[memoryview(m)[at:]])
    if in_place:
        with pytest.raises(BufferError):
            m.close()  # the surface holds the mapping
    else:
        m.close()
    del m
    path.unlink()
    # Everything reads as the original's, derived surfaces included, and a
    # lane set or the surface pickled again leaves the values as they are.
    derived = back.plus(back)
    assert observed(back) == observed(surface)
    back.set_attr("porosity", back * 0.5)
    assert back.to_numpy().tobytes() == surface.to_numpy().tobytes()
    assert observed(pickle.loads(pickle.dumps(back))) == observed(back)
    del back
    assert derived.to_numpy().tobytes() == surface.plus(surface).to_numpy().tobytes()


def test_a_surface_copies_a_writable_buffer(surface):
    # A buffer the caller may still write (a bytearray) is copied: the
    # surface stays as it was pickled.
    buffers = []
    stream = pickle.dumps(surface, protocol=5, buffer_callback=buffers.append)
    given = bytearray(buffers[0].raw())
    back = pickle.loads(stream, buffers=[given])
    given[:] = bytes(len(given))
    assert observed(back) == observed(surface)


def reduced(obj):
    """(the reconstructor, its arguments) as pickle records them."""
    fn, args = obj.__reduce__()
    return fn, list(args)


# (id, class name, changed argument index, new value, error type, message):
# state that no pickle of this system holds is refused with the decoder's
# error, never half built.
DAMAGED = [
    ("truncated in the values", "Surface", 2, lambda b: b[:100], ValueError,
     "parse error: deserialize: io error: unexpected end of file"),
    ("newer schema", "Surface", 1, lambda v: 3, ValueError, "parse error: unsupported surface element schema v3"),
    ("newer points schema", "PointSet", 1, lambda v: 9, ValueError,
     "parse error: unsupported 'points' element schema v9"),
    ("lying node count", "TriSurface", 2, lambda b: b"\x01" * 8 + b[8:], ValueError,
     "parse error: deserialize: io error: unexpected end of file"),
    ("not bytes-like", "PolygonSet", 2, lambda b: b.decode("latin-1"), TypeError,
     "a bytes-like object is required, not 'str'"),
    ("payload starting past its bytes", "Surface", 5, lambda at: 10**6, ValueError,
     "the payload starts at byte 1000000, past the {} bytes of data"),
]


@pytest.mark.parametrize("class_name, index, change, error, message",
                         [d[1:] for d in DAMAGED], ids=[d[0] for d in DAMAGED])
def test_damaged_state_is_refused(class_name, index, change, error, message, surface, tmp_path):
    value = {"Surface": surface, "PointSet": point_set(), "TriSurface": surface.to_tri_surface(),
             "PolygonSet": geojson_polygons(tmp_path)}[class_name]
    fn, args = reduced(value)
    assert fn == getattr(vz, class_name)._from_pickle
    assert type(fn(*args)) is type(value)
    args[index - 1] = change(args[index - 1])
    with pytest.raises(error) as info:
        fn(*args)
    assert str(info.value) == message.format(len(args[1]))


def test_pickles_name_the_classes_of_the_package(surface, tmp_path):
    # pickle finds the rebuilding function as an attribute of the class,
    # which it finds by name in voridez.
    data = pickle.dumps(surface)
    assert b"voridez" in data and b"_pickling" not in data
    assert pickle.loads(data).to_numpy().tobytes() == surface.to_numpy().tobytes()


def test_pickles_of_the_former_reconstructor_still_load(surface):
    # Earlier versions named voridez._pickling.restore with the class name
    # before the state: such pickles still load, and the restorer builds
    # only the classes that pickle.
    from voridez import _pickling

    _, state = reduced(surface)
    legacy = _pickling.restore("Surface", *state)
    assert legacy.to_numpy().tobytes() == surface.to_numpy().tobytes() and legacy.name == surface.name

    class Former:
        def __reduce__(self):
            return (_pickling.restore, ("Surface", *state))

    assert pickle.loads(pickle.dumps(Former())).to_numpy().tobytes() == surface.to_numpy().tobytes()
    with pytest.raises(ValueError, match="no pickled voridez class 'GeoData'"):
        _pickling.restore("GeoData", *state)


@pytest.mark.parametrize("value", [value for _, value in VALUES if value is not None],
                         ids=[i for i, value in VALUES if value is not None])
def test_every_cut_of_a_payload_says_what_ran_out(value, surface, tmp_path):
    # A payload cut anywhere (a text's length read whole, its bytes not)
    # names what ran out, never an error ending in a bare "io error: ".
    obj = value(surface, tmp_path)
    if type(obj).__name__ == "GridGeometry":
        return
    fn, args = reduced(obj)
    data = args[1]
    told = set()
    for cut in range(len(data)):
        args[1] = data[:cut]
        with pytest.raises(ValueError) as info:
            fn(*args)
        text = str(info.value)
        assert not text.endswith(": "), text
        told.add(text.split(" (")[0])
    assert "parse error: deserialize: io error: unexpected end of file" in told


@pytest.fixture
def handles(tmp_path):
    geo = vz.GeoData()
    well = standard_well(geo, tmp_path)
    return {
        "GeoData": geo,
        "Well": well,
        "Sidetrack": well.sidetrack(""),
        "LogView": well.log("GR"),
        "Interval": well.top("A"),
        "WellsView": geo.wells,
    }


# What each refusal points to instead.
INSTEAD = {
    "GeoData": "GeoData.save(path) and pass the path",
    "Well": "pass the saved project's path and the well id",
    "Sidetrack": "the well id and the bore label",
    "LogView": "pickle the arrays of its to_numpy() (md, values) instead",
    "Interval": "pickle its name, top_md and base_md",
    "WellsView": "pass the saved project's path and the well ids",
}


@pytest.mark.parametrize("class_name", list(INSTEAD))
@pytest.mark.parametrize("how", ["pickle", "copy", "deepcopy"])
def test_handles_of_a_project_refuse_and_say_what_to_pickle(handles, class_name, how):
    obj = handles[class_name]
    assert type(obj).__name__ == class_name
    act = {"pickle": pickle.dumps, "copy": copy.copy, "deepcopy": copy.deepcopy}[how]
    with pytest.raises(TypeError) as info:
        act(obj)
    text = str(info.value)
    assert text.startswith(f"cannot pickle '{class_name}' object: ")
    assert INSTEAD[class_name] in text


# The frozen specs a task carries (a zone table's cut, a load's aliases).
SPECS = [
    ("net settings", lambda: vz.NetSettings(0.1, 0.6, -0.0)),
    ("default net settings", lambda: vz.NetSettings()),
    ("ingest spec", lambda: vz.IngestSpec(aliases={" Por ": "PHIE"}, strat_hints=["Ness < Etive", ("A", "B")],
                                          unit="feet")),
    ("empty ingest spec", lambda: vz.IngestSpec()),
]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("make", [m for _, m in SPECS], ids=[i for i, _ in SPECS])
def test_specs_come_back_equal(make, protocol):
    spec = make()
    for back in (pickle.loads(pickle.dumps(spec, protocol=protocol)), copy.deepcopy(spec)):
        assert type(back) is type(spec) and back is not spec
        assert back == spec
        assert back.to_dict() == spec.to_dict()
        assert repr(back) == repr(spec)


def test_a_surface_carries_its_crossing_index_to_other_processes(tmp_path):
    # Crossed once, a surface keeps what its crossings derive from it, and
    # its pickle carries it: the copy crosses as the original does.
    geo = vz.GeoData()
    well = standard_well(geo, tmp_path)
    surface = vz.Surface.constant(vz.GridGeometry(500.0, 1500.0, 50.0, 50.0, 21, 21), -100.0)
    before = reduced(surface)[1]
    surface._prepare_crossings()
    after = reduced(surface)[1]
    assert before[3] is None and after[3] == 50.0  # the median edge of a flat lattice of 50 m cells
    back = pickle.loads(pickle.dumps(surface))
    assert reduced(back)[1][3] == after[3]
    hits = [h.to_dict() for h in well.intersections(surface)]
    assert len(hits) == 1 and [h.to_dict() for h in well.intersections(back)] == hits
