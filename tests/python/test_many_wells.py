"""examples/many_wells.py: the net zone table of many wells, one well per
task, equal to the table of one project holding every well.

The field is 40 copies of the bundled wells with their tops, some written
the ways real tops files differ: well texts in another case and spacing,
tops named in capitals, two tops at one depth listed against the field's
order, a well whose picks cross the field's order, a second tops file,
picks of a well that has no folder. Every copy's identifier begins with its
original's (NF-3 and NF-3_2), so a row must go to the longest name it
begins with."""

import importlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import types
import warnings
from pathlib import Path

import pytest

pd = pytest.importorskip("pandas")

import voridez as vz  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
BUNDLED = EXAMPLES / "data"
COPIES = 8  # of the five bundled wells


@pytest.fixture(scope="module")
def mw():
    # Imported as a user's script imports it, from the import path, which the
    # workers of a local cluster start with, so that they find it too.
    with pytest.MonkeyPatch.context() as patch:
        patch.syspath_prepend(str(EXAMPLES))
        yield importlib.import_module("many_wells")


# ---- the field ------------------------------------------------------------------------


def bundled_rows():
    """The bundled tops file: its header, then each row as its 11 fields."""
    text = (BUNDLED / "tops" / "field_tops.txt").read_text()
    header, body = text.split("END HEADER\n")
    return header + "END HEADER\n", [shlex.split(line) for line in body.splitlines() if line.strip()]


def row_line(fields):
    return " ".join(f'"{f}"' if i in (5, 9, 10) else f for i, f in enumerate(fields))


def copy_rows(rows, k):
    """The bundled rows for copy k of every well, k's twists applied."""
    out = []
    for fields in rows:
        well, _, bore = fields[10].partition(" ")
        text = well if k == 0 else f"{well}_{k}"
        text = f"{text} {bore}".strip()
        surface = fields[9]
        if k == 1:  # another case and spacing ("nf 3 1 main"), tops named in capitals
            text = text.lower().replace("-", " ").replace("_", " ")
            surface = surface.upper()
        out.append(fields[:9] + [surface, text])
    if k in (1, 2):
        # Etive picked at Ness's depth. In copy 2 it is listed first, and the
        # column puts Ness first: Ness is empty, Etive takes the interval.
        # In copy 1, spelled in capitals, they are the same tops: NESS is
        # empty, ETIVE takes the interval.
        ness = {f[10]: f[6] for f in out if f[9].lower() == "ness"}
        etive = [f[:6] + [ness[f[10]]] + f[7:] for f in out if f[9].lower() == "etive" and f[10] in ness]
        rest = [f for f in out if f[9].lower() != "etive" or f[10] not in ness]
        out = etive + rest if k == 2 else rest + etive
    if k == 3:  # NF-2_3 meets Ness above Tarbert, against every other well
        mds = {f[9]: f[6] for f in out if f[10] == "NF-2_3"}
        swap = {"Tarbert": mds["Ness"], "Ness": mds["Tarbert"]}
        out = [f[:6] + [swap[f[9]]] + f[7:] if f[10] == "NF-2_3" and f[9] in swap else f for f in out]
    return out


def make_field(root):
    header, rows = bundled_rows()
    os.makedirs(root / "tops")
    field, more = [], []
    for k in range(COPIES):
        for well in sorted(os.listdir(BUNDLED / "wells")):
            shutil.copytree(BUNDLED / "wells" / well, root / "wells" / (well if k == 0 else f"{well}_{k}"))
        (more if k == 4 else field).extend(copy_rows(rows, k))
    # Picks of a well the field has no folder for.
    field += [f[:10] + ["NF-9"] for f in rows if f[10] == "NF-1"]
    for name, part in (("field_tops.txt", field), ("more_tops.txt", more)):
        (root / "tops" / name).write_text(header + "\n".join(row_line(f) for f in part) + "\n")
    return root


UNKNOWN = "picks of 'NF-9' name no well folder"


@pytest.fixture(scope="module")
def field(tmp_path_factory):
    return make_field(tmp_path_factory.mktemp("field"))


@pytest.fixture(scope="module")
def serial(mw, field):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the project is told of NF-9's picks too
        return mw.serial_zone_table(str(field))


def assert_same_table(got, want):
    pd.testing.assert_frame_equal(got, want, check_exact=True)


def test_the_field_shows_what_it_should(serial):
    # The reference table holds every copy and the twists took effect: a
    # wrong field would make the equality below hold trivially.
    bores = set(serial["bore"])
    # NF-5 lies below the contact: no net sample, no row.
    wells = {well if k == 0 else f"{well}_{k}" for well in ["NF-1", "NF-2", "NF-3", "NF-4"] for k in range(COPIES)}
    assert {b.split(" ")[0] for b in bores} == wells
    assert {"NF-3_2 st1", "NF-3_1 main", "NF-4_4"} <= bores
    # Names that differ in letter case only are one top, spelled as first
    # held; NF-2_3's Ness above Tarbert is outvoted.
    assert list(serial["zone"].cat.categories) == ["Draupne", "Tarbert", "Ness", "Etive"]  # no net Dunlin
    assert not set(serial["zone"].astype(str)) & {"DRAUPNE", "TARBERT", "NESS", "ETIVE"}
    # Etive at Ness's depth: Ness is empty, Etive takes the interval.
    nf1 = serial[serial["bore"] == "NF-1_2"]
    assert "Ness" not in set(nf1["zone"]) and "Etive" in set(nf1["zone"])


# ---- the rule a row's well is found by, against the library's own ----------------------


def library_well(ids, text, scratch):
    """The well of `ids` (loaded in this order, without files) that a project
    gives a pick of well text `text`, or None. A pick naming a bore its well
    lacks is left out, told with the well it named."""
    bare = scratch / "bare.csv"  # a well loads from a file: one top, removed again
    bare.write_text("name,md\nBARE,0\n")
    path = scratch / "one_pick.txt"
    path.write_text(f'BEGIN HEADER\nEND HEADER\n0 0 0 -999 -999 "-" 100 -999 Horizon "T" "{text}"\n')
    geo = vz.GeoData("m")
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")  # told that the wells hold no files, or that the pick has no well
        for well_id in ids:
            geo.load_well(well_id, files=str(bare)).sidetrack("").remove_top("BARE")
        geo.load_well_tops(str(path))
    holders = [well for well, _, _, _ in geo.well_top_set("T")]
    lacking = [re.search(r"a bore its well lacks .* \(of well '(.*?)';", str(w.message)) for w in told]
    return holders[0] if holders else next((m.group(1) for m in lacking if m), None)


@pytest.mark.parametrize(
    "ids, text, expected",
    [
        (["NF-1"], "NF-1", "NF-1"),
        (["NF-1"], "  nf 1 ", "NF-1"),  # trimmed, case and separators ignored
        (["15/9-A1"], "15_9_A1 B", "15/9-A1"),  # a bore of it
        (["NF-1", "NF-10"], "NF-10", "NF-10"),
        (["NF-1"], "NF-10", None),  # a longer name is another well
        (["NF-3", "NF-3_2"], "NF-3_2 st1", "NF-3_2"),  # the longest name it begins with
        (["NF-3", "NF-3_2"], "NF-3 st1", "NF-3"),
        (["A B", "A-B"], "a_b", "A B"),  # one key for two folders: the first
        (["W"], "Wx", None),
        (["W"], "X", None),
    ],
)
def test_rows_go_to_the_well_the_library_gives_them(mw, tmp_path, ids, text, expected):
    assert library_well(ids, text, tmp_path) == expected
    assert mw.WellFinder(ids)(text) == expected


# ---- the tasks, in this process and on Dask ---------------------------------------------


def run_in_process(mw, root):
    tasks, files = mw.well_tasks(str(root))
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        frames = [mw.well_task(*task, files=files) for task in tasks]
    assert [str(w.message) for w in told] == []  # a task says nothing of its placeholder or other wells
    assert os.listdir(mw.scratch()) == ["column.csv"]  # and leaves no share of the tops files behind
    return mw.gather_table(frames, files)


def test_tasks_give_the_serial_table(mw, field, serial):
    with pytest.warns(UserWarning, match=UNKNOWN):
        got = run_in_process(mw, field)
    assert_same_table(got, serial)


def make_bundled_without_tops(root):
    shutil.copytree(BUNDLED / "wells", root / "wells")
    return root


def make_empty(root):
    os.makedirs(root / "wells")
    return root


def make_bundled_then(name, text):
    """The bundled field with one more file in tops/, loaded last."""
    def make(root):
        shutil.copytree(BUNDLED, root / "field")
        (root / "field" / "tops" / name).write_text(text)
        return root / "field"
    return make


CONTACTS_ONLY = bundled_rows()[0] + '0 0 -1905 -999 -999 "-" 1930 -999 Other "OWC" "NF-2"\n'


@pytest.mark.parametrize(
    "make",
    [
        lambda root: BUNDLED,
        make_bundled_without_tops,
        make_empty,
        # A last file without horizon picks leaves every bore without a
        # column: zones in depth order, the categories as the wells meet them.
        make_bundled_then("z_contacts.txt", CONTACTS_ONLY),
        make_bundled_then("z_notes.txt", "picked by J. Doe, 2024\n"),
    ],
    ids=["bundled", "no tops", "no wells", "contacts last", "notes last"],
)
def test_small_fields_give_the_serial_table(mw, tmp_path, make):
    root = make(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # both are told of a file without picks
        want = mw.serial_zone_table(str(root))
        got = run_in_process(mw, root)
    assert_same_table(got, want)


@pytest.fixture(scope="module")
def distributed():
    return pytest.importorskip("distributed")


def test_on_a_local_cluster_of_two_workers(mw, field, serial, distributed):
    with pytest.warns(UserWarning, match=UNKNOWN):
        got = mw.net_zone_table(str(field), workers=2)
    assert_same_table(got, serial)


@pytest.fixture(scope="module")
def cluster(mw, distributed):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as running:
        yield running


def test_on_a_running_cluster_by_its_address(mw, field, serial, cluster):
    with pytest.warns(UserWarning, match=UNKNOWN):
        got = mw.net_zone_table(str(field), scheduler=cluster.scheduler_address)
    assert_same_table(got, serial)


def test_the_script_prints_the_table(mw, field, serial, cluster):
    # Run as a script, its task travels with its code from __main__.
    done = subprocess.run([sys.executable, str(EXAMPLES / "many_wells.py"), str(field),
                           "--scheduler", cluster.scheduler_address],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    with pd.option_context("display.width", 120):
        assert done.stdout == serial.to_string() + "\n"


def test_a_well_that_fails_to_load_fails_the_table_as_in_one_project(mw, tmp_path, cluster):
    root = tmp_path / "field"
    shutil.copytree(BUNDLED, root)
    survey = root / "wells" / "NF-2" / "NF-2.wellpath"
    lines = survey.read_text().splitlines()
    rows = [i for i, line in enumerate(lines) if not line.startswith("#")]
    lines[rows[3]], lines[rows[4]] = lines[rows[4]], lines[rows[3]]  # depths no longer increase
    survey.write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError) as serial:
        mw.serial_zone_table(str(root))
    with pytest.raises(ValueError) as tasks:
        mw.net_zone_table(str(root), scheduler=cluster.scheduler_address)
    assert str(tasks.value) == str(serial.value)
    assert "NF-2.wellpath" in str(serial.value)


# ---- voridez.field: crossings of a field's wells with a surface ---------------------------

import concurrent.futures  # noqa: E402

from voridez import field as vzfield  # noqa: E402


def make_crossing_field(root):
    """Three copies of the bundled wells, and a well of NF-1's logs alone (no
    survey: a path assumed at its head)."""
    for k in range(3):
        for well in sorted(os.listdir(BUNDLED / "wells")):
            shutil.copytree(BUNDLED / "wells" / well, root / "wells" / f"{well}_{k}")
    os.makedirs(root / "wells" / "LOGS")
    shutil.copy(BUNDLED / "wells" / "NF-1" / "NF-1.las", root / "wells" / "LOGS" / "LOGS.las")
    return root


def west_half():
    """The bundled Top Tarbert over the west of the field only: the wells
    east of it miss it."""
    bundled = vz.Surface.load_irap_classic(str(BUNDLED / "maps" / "top_tarbert.irap"))
    g = bundled.geometry
    return bundled.resample(vz.GridGeometry(g.xori, g.yori, 20.0, 20.0, 170, 300))


SURFACES = {
    "regular": west_half,
    "structured": lambda: west_half().to_structured_mesh(),
    "triangulated": lambda: west_half().to_tri_surface(),
}


@pytest.fixture(scope="module")
def crossing_field(tmp_path_factory):
    return make_crossing_field(tmp_path_factory.mktemp("crossing_field"))


def one_project(root):
    geo = vz.GeoData("m")
    for well_id in vzfield.well_ids(str(root)):
        geo.load_well(well_id, files=str(root / "wells" / well_id))
    return geo


@pytest.fixture(scope="module")
def executors(distributed_cluster):
    """No executor, a process pool, a Dask cluster's executor (2 workers each)."""
    with concurrent.futures.ProcessPoolExecutor(2) as pool, distributed_cluster.get_client() as client:
        yield {"this process": None, "process pool": pool, "Dask": client.get_executor()}


@pytest.fixture(scope="module")
def distributed_cluster(distributed):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as running:
        yield running


def assert_same_crossings(got, want):
    assert isinstance(got, vzfield.FieldCrossings)
    for name in vzfield.FieldCrossings._fields:
        pd.testing.assert_frame_equal(getattr(got, name), getattr(want, name), check_exact=True)


@pytest.mark.parametrize("kind", list(SURFACES))
@pytest.mark.parametrize("single", [False, True], ids=["all", "single"])
def test_field_crossings_are_one_projects(crossing_field, executors, kind, single):
    surface = SURFACES[kind]()
    geo = one_project(crossing_field)
    call = geo.wells.intersection if single else geo.wells.intersections
    want = vzfield.crossing_frames(call(surface))
    # The field shows what it should: hits, and wells that miss the surface.
    assert len(want.hits) >= 3 and "outside_or_no_intersection" in set(want.skipped["reason"])
    field_call = vzfield.intersection if single else vzfield.intersections
    for name, executor in executors.items():
        for batch in (1, 4, 50):
            got = field_call(str(crossing_field), surface, batch=batch, executor=executor, progress=False)
            assert_same_crossings(got, want)


def test_failed_bores_are_rows_of_the_field_too(crossing_field, executors):
    surface = west_half()
    want = vzfield.crossing_frames(one_project(crossing_field).wells.intersections(surface, tolerance=0.0))
    assert len(want.hits) == 0 and set(want.failed["reason"]) == {"intersection_error"}
    got = vzfield.intersections(str(crossing_field), surface, tolerance=0.0, batch=3,
                                executor=executors["process pool"], progress=False)
    assert_same_crossings(got, want)


def test_a_surface_that_cannot_be_searched_fails_before_any_well(tmp_path, crossing_field):
    line = vz.Surface.constant(vz.GridGeometry(461000.0, 5931000.0, 10.0, 10.0, 5, 1), -1800.0)
    with pytest.raises(ValueError) as serial:
        one_project(crossing_field).wells.intersections(line)
    with pytest.raises(ValueError) as fielded:
        vzfield.intersections(str(crossing_field), line, progress=False)
    assert str(fielded.value) == str(serial.value)


# ---- voridez.field: running batches ----------------------------------------------------------


class OutOfOrder(concurrent.futures.Executor):
    """An executor of two workers that runs nothing until the caller waits,
    and then finishes what it was given last first."""

    _max_workers = 2

    def __init__(self):
        self.pending = []
        self.most_pending = 0

    def submit(self, fn, *args):
        future = concurrent.futures.Future()
        self.pending.append((future, fn, args))
        self.most_pending = max(self.most_pending, len(self.pending))
        return future

    def finish_all(self):
        for future, fn, args in reversed(self.pending):
            try:
                future.set_result(fn(*args))
            except Exception as e:
                future.set_exception(e)
        self.pending.clear()


def test_batches_come_back_in_order_and_few_at_a_time(monkeypatch):
    executor = OutOfOrder()
    real_wait = concurrent.futures.wait

    def wait(futures, return_when):
        executor.finish_all()
        return real_wait(futures, return_when=return_when)

    monkeypatch.setattr(vzfield.concurrent.futures, "wait", wait)
    jobs = [(k,) for k in range(23)]
    got = list(vzfield._run(abs, jobs, executor, False, "test"))
    assert got == list(range(23))
    assert executor.most_pending == 2 * 2  # two batches ahead per worker


class Failing(Exception):
    pass


def fails_at(k, bad):
    if k in bad:
        raise Failing(k)
    return k


def test_the_first_failure_in_order_is_raised_and_the_rest_cancelled(monkeypatch):
    executor = OutOfOrder()
    real_wait = concurrent.futures.wait

    def wait(futures, return_when):
        executor.finish_all()  # batch 7 fails before batch 5 in time
        return real_wait(futures, return_when=return_when)

    monkeypatch.setattr(vzfield.concurrent.futures, "wait", wait)
    with pytest.raises(Failing) as info:
        list(vzfield._run(fails_at, [(k, {5, 7}) for k in range(40)], executor, False, "test"))
    assert info.value.args == (5,)


def test_a_bar_counts_the_batches_where_tqdm_is_installed(monkeypatch):
    counted = []

    class Bar:
        def __init__(self, total, desc, unit):
            counted.append(("total", total, desc, unit))

        def update(self, n):
            counted.append(n)

        def close(self):
            counted.append("closed")

    auto = types.ModuleType("tqdm.auto")
    auto.tqdm = Bar
    monkeypatch.setitem(sys.modules, "tqdm", types.ModuleType("tqdm"))
    monkeypatch.setitem(sys.modules, "tqdm.auto", auto)
    assert list(vzfield._run(abs, [(1,), (-2,), (3,)], None, None, "crossings")) == [1, 2, 3]
    assert counted == [("total", 3, "crossings", "batch"), 1, 1, 1, "closed"]
    counted.clear()
    list(vzfield._run(abs, [(1,)], None, False, "crossings"))
    assert counted == []


def test_without_tqdm_the_calls_run_quietly_unless_a_bar_is_asked_for(monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)  # import fails
    assert list(vzfield._run(abs, [(-1,)], None, None, "crossings")) == [1]
    with pytest.raises(ImportError, match="pip install tqdm"):
        list(vzfield._run(abs, [(-1,)], None, True, "crossings"))


@pytest.mark.parametrize("batch", [0, -3, 2.5, True, "50"])
def test_batch_is_a_positive_count_of_wells(crossing_field, batch):
    with pytest.raises(ValueError, match="batch must be a positive number of wells"):
        vzfield.intersections(str(crossing_field), west_half(), batch=batch)
