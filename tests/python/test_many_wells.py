"""voridez.field: a field's zone table and its wells' crossings with a
surface, batch by batch on an executor, equal to one project holding every
well and tops file; and examples/many_wells.py, which calls it.

The zone tables' field is 8 copies of the bundled wells with their tops,
some written the ways real tops files differ: well texts in another case
and spacing, tops named in capitals, two tops at one depth listed against
the field's order, a well whose picks cross the field's order, a second
tops file revising some picks, copies without any tops, picks of a well
that has no folder. Every copy's identifier begins with its original's
(NF-3 and NF-3_2), so a row must go to the longest name it begins with."""

import concurrent.futures
import contextlib
import mmap
import multiprocessing
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import types
import warnings
from pathlib import Path

import pytest

pd = pytest.importorskip("pandas")

import voridez as vz  # noqa: E402
from voridez import field as vzfield  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
BUNDLED = EXAMPLES / "data"
COPIES = 8  # of the five bundled wells
NO_TOPS = 6  # the copy whose wells have no tops
CUT = {"phi_min": 0.10, "sw_max": 0.6, "vsh_max": 0.4}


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
    if k == 2:
        # Etive picked at Ness's depth, listed first.
        ness = {f[10]: f[6] for f in out if f[9].lower() == "ness"}
        etive = [f[:6] + [ness[f[10]]] + f[7:] for f in out if f[9].lower() == "etive" and f[10] in ness]
        rest = [f for f in out if f[9].lower() != "etive" or f[10] not in ness]
        out = etive + rest
    if k == 3:  # NF-2_3 meets Ness above Tarbert, against every other well
        mds = {f[9]: f[6] for f in out if f[10] == "NF-2_3"}
        swap = {"Tarbert": mds["Ness"], "Ness": mds["Tarbert"]}
        out = [f[:6] + [swap[f[9]]] + f[7:] if f[10] == "NF-2_3" and f[9] in swap else f for f in out]
    return out


def revised(rows):
    """Copy 5's Ness picks 3 m deeper: a revision of picks held already."""
    return [f[:6] + [f"{float(f[6]) + 3:.2f}"] + f[7:] for f in rows if f[9] == "Ness"]


def make_field(root):
    header, rows = bundled_rows()
    os.makedirs(root / "tops")
    field, more = [], []
    for k in range(COPIES):
        for well in sorted(os.listdir(BUNDLED / "wells")):
            shutil.copytree(BUNDLED / "wells" / well, root / "wells" / (well if k == 0 else f"{well}_{k}"))
        if k == NO_TOPS:
            continue
        (more if k == 4 else field).extend(copy_rows(rows, k))
        if k == 5:
            more.extend(revised(copy_rows(rows, k)))
    # Picks of a well the field has no folder for.
    field += [f[:10] + ["NF-9"] for f in rows if f[10] == "NF-1"]
    for name, part in (("field_tops.txt", field), ("more_tops.txt", more)):
        (root / "tops" / name).write_text(header + "\n".join(row_line(f) for f in part) + "\n")
    return root


def one_project(root, tops=True):
    """One project holding every well of `root`, and its tops files when
    `tops`."""
    geo = vz.GeoData("m")
    for well_id in vzfield.well_ids(str(root)):
        geo.load_well(well_id, files=str(root / "wells" / well_id))
    for path in vzfield.tops_files(str(root)) if tops else []:
        geo.load_well_tops(path)
    return geo


def net_table(geo):
    return geo.wells.zone_table("PHIE", cut=vz.NetSettings(**CUT), vsh="VSH")


def field_table(root, **kwargs):
    return vzfield.zone_table(str(root), "PHIE", cut=vz.NetSettings(**CUT), vsh="VSH", progress=False, **kwargs)


@pytest.fixture(scope="module")
def field(tmp_path_factory):
    return make_field(tmp_path_factory.mktemp("field"))


@pytest.fixture(scope="module")
def serial(field):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the project is told of NF-9's picks, the revision, the crossing well
        return net_table(one_project(field))


def assert_same_table(got, want):
    pd.testing.assert_frame_equal(got, want, check_exact=True)


@pytest.fixture(scope="module")
def distributed():
    return pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def distributed_cluster(distributed):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as running:
        yield running


@pytest.fixture(scope="module")
def client(distributed_cluster):
    """A client of the local cluster, Dask's default while it lives."""
    with distributed_cluster.get_client() as running:
        yield running


@pytest.fixture(scope="module")
def executors(client):
    """No executor, a process pool, a Dask cluster's executor (2 workers each)."""
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        yield {"this process": None, "process pool": pool, "Dask": client.get_executor()}


def test_the_field_shows_what_it_should(field, serial):
    # The reference table holds the copies and the twists took effect: a
    # wrong field would make the equalities below hold trivially.
    wells = {b.split(" ")[0] for b in serial["bore"]}
    assert {"NF-1", "NF-1_1", "NF-3_2", "NF-4_4", "NF-2_3"} <= wells
    assert not any(w.endswith(f"_{NO_TOPS}") for w in wells)  # no tops, no zone
    geo = one_project(field)
    assert [n.lower() for n in geo.strat_order][:3] == ["draupne", "tarbert", "ness"]  # NF-2_3 outvoted
    nf2_3 = geo.well("NF-2_3").sidetrack("")
    assert [name for name, _ in nf2_3.tops()][:3] != ["Draupne", "Tarbert", "Ness"]
    revised_ness = dict(geo.well("NF-1_5").sidetrack("").tops())["Ness"]
    held_ness = dict(geo.well("NF-1").sidetrack("").tops())["Ness"]
    assert revised_ness == held_ness  # the revision was not taken, as one project does not take it


# ---- the zone table on executors ------------------------------------------------------------


@pytest.mark.parametrize("batch", [1, 7, 50])
def test_the_field_table_is_one_projects(field, serial, executors, batch):
    for name, executor in executors.items():
        with warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            got = field_table(field, batch=batch, executor=executor)
        assert_same_table(got, serial)
        # The picks of no well are told once, by the driver, whatever the batches.
        unknown = [w for w in told if "NF-9" in str(w.message)]
        assert len(unknown) == 1 and issubclass(unknown[0].category, vz.LoadWarning), name


def test_each_worker_takes_its_share_of_the_cores(executors, monkeypatch):
    """A task's kernels share the machine's cores with the executor's other
    workers (2 here) while it runs; a count the worker's environment sets
    stands, and nothing stays set after the call."""
    variable = "VORIDEZ_NUM_THREADS"
    monkeypatch.delenv(variable, raising=False)
    share = str(max(1, len(os.sched_getaffinity(0)) // 2))
    for name, executor in executors.items():
        told = list(vzfield._run(os.getenv, [(variable,)] * 4, executor, False, "threads"))
        assert told == [None if executor is None else share] * 4, name
        if executor is not None:
            assert executor.submit(os.getenv, variable).result() is None, name
    monkeypatch.setenv(variable, "3")
    with concurrent.futures.ProcessPoolExecutor(2) as pool:  # its workers start with the variable set
        assert list(vzfield._run(os.getenv, [(variable,)] * 4, pool, False, "threads")) == ["3"] * 4


def test_the_dask_frame_computes_to_the_table(field, serial, client):
    pytest.importorskip("dask.dataframe")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frame = vzfield.zone_table_dask(str(field), "PHIE", cut=vz.NetSettings(**CUT), vsh="VSH", batch=7)
    assert frame.npartitions == -(-len(vzfield.well_ids(str(field))) // 7)
    assert_same_table(frame.compute().reset_index(drop=True), serial)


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
        make_bundled_then("z_contacts.txt", CONTACTS_ONLY),
        make_bundled_then("z_notes.txt", "picked by J. Doe, 2024\n"),
        make_bundled_then("z_tops.csv", "well,name,md\nNF-4,Ness,1901.5\nNF-4,Ness,1903\nnf-1,ETIVE,1\n"),
    ],
    ids=["bundled", "no tops", "no wells", "contacts last", "notes last", "CSV last"],
)
def test_small_fields_give_one_projects_table(tmp_path, make):
    root = make(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # both are told of a file without picks
        want = net_table(one_project(root))
        got = field_table(root, batch=2)
    assert_same_table(got, want)


def test_a_well_that_fails_to_load_fails_the_table_as_in_one_project(tmp_path, executors):
    root = tmp_path / "field"
    shutil.copytree(BUNDLED, root)
    survey = root / "wells" / "NF-2" / "NF-2.wellpath"
    lines = survey.read_text().splitlines()
    rows = [i for i, line in enumerate(lines) if not line.startswith("#")]
    lines[rows[3]], lines[rows[4]] = lines[rows[4]], lines[rows[3]]  # depths no longer increase
    survey.write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError) as serial:
        one_project(root)
    assert "NF-2.wellpath" in str(serial.value)
    for name, executor in executors.items():
        with pytest.raises(ValueError) as fielded:
            field_table(root, batch=2, executor=executor)
        assert str(fielded.value) == str(serial.value), name


@pytest.mark.parametrize("option", ["pivot", "aggregate"])
def test_tables_of_the_whole_field_at_once_are_refused(option):
    with pytest.raises(ValueError, match=f"{option}=True is made of every well at once"):
        vzfield.zone_table(str(BUNDLED), "PHIE", **{option: True})


# ---- the field's tops: routed once, loaded as rows ------------------------------------------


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
    return holders[0] if holders else next((m.group(1) for m in lacking if m), None), path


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
def test_route_tops_sends_a_pick_where_a_project_puts_it(tmp_path, ids, text, expected):
    held, path = library_well(ids, text, tmp_path)
    assert held == expected
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        routed = vz.route_tops([path], ids)
    assert list(routed["well"]) == ([expected] if expected else [])
    assert bool(told) == (expected is None)  # a pick of no well is told


def test_routed_rows_load_as_their_file_does(field):
    """A project loading the routed rows of each tops file holds what one
    loading the files holds: the same tops on the same bores, the same
    column."""
    by_file = one_project(field)
    by_rows = one_project(field, tops=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tops = vz.route_tops(vzfield.tops_files(str(field)), vzfield.well_ids(str(field)))
        for _, rows in tops.groupby("file", sort=False):
            by_rows.load_well_tops(rows)
    assert set(tops["kind"]) == {"top", "contact"} and tops["md"].dtype == "float64"
    assert by_rows.strat_order == by_file.strat_order
    for well in by_file.wells.iter():
        for bore in well.sidetracks():
            other = by_rows.well(well.id).sidetrack(bore.label)
            assert (other.tops(), other.contacts()) == (bore.tops(), bore.contacts()), (well.id, bore.label)


def test_the_column_inferred_once_is_one_projects(field):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tops = vz.route_tops(vzfield.tops_files(str(field)), vzfield.well_ids(str(field)))
        geo = one_project(field)
    with pytest.warns(vz.LoadWarning, match="bores disagree on the order of 1 pair of tops.*NF-2_3"):
        assert vz.infer_strat_order(tops) == geo.strat_order


def test_the_field_tops_cut_by_batch_are_the_routed_picks(field):
    """What the driver hands the batches: route_tops's picks, each batch's
    in the files' order, the column infer_strat_order gives, and the
    warnings of both, the bores that disagree named in the wells' order as
    one project names them."""
    ids, files = vzfield.well_ids(str(field)), vzfield.tops_files(str(field))
    with warnings.catch_warnings(record=True) as public:
        warnings.simplefilter("always")
        tops = vz.route_tops(files, ids)
        column = vz.infer_strat_order(tops)
    *_, project_note = [m for m in told(lambda: one_project(field))[1] if "disagree" in m]
    with warnings.catch_warnings(record=True) as private:
        warnings.simplefilter("always")
        # Batches of any sizes: the picks follow the batches given.
        batches = [ids[:3], ids[3:4], ids[4:11], ids[11:]]
        got_column, parts = vz._voridez._field_tops(files, batches)
    assert got_column == column
    given = [(str(w.message), w.category) for w in private]
    assert given[:-1] == [(str(w.message), w.category) for w in public][:-1]
    assert given[-1][0].partition(": bores")[2] == project_note.partition(": bores")[2]
    place = {well_id: k for k, part in enumerate(batches) for well_id in part}
    by_batch = tops.assign(batch=tops["well"].map(place)).sort_values("batch", kind="stable")
    assert len(parts) == len(batches)
    for k, part in enumerate(parts):
        want = by_batch[by_batch["batch"] == k].drop(columns="batch")
        assert {name: list(values) for name, values in part.items()} == {
            name: want[name].tolist() for name in tops.columns}, k


def test_strat_order_sets_the_column_and_refuses_one_that_lacks_a_held_top():
    geo = vz.GeoData("m")
    geo.load_well("NF-2", files=str(BUNDLED / "wells" / "NF-2"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        geo.load_well_tops(str(BUNDLED / "tops" / "field_tops.txt"))
    held = geo.strat_order
    column = ["Above all"] + held[::-1]
    geo.strat_order = column
    assert geo.strat_order == column
    # The zone tables list their zones in the column given.
    assert list(geo.wells.zone_table("PHIE")["zone"].cat.categories) == column
    with pytest.raises(ValueError, match=f"lacks.*'{held[-1]}'"):
        geo.strat_order = held[:-1]
    assert geo.strat_order == column  # a refused column changes nothing


# ---- the example -------------------------------------------------------------------------------


def test_the_script_prints_the_table(field, serial, distributed_cluster):
    done = subprocess.run([sys.executable, str(EXAMPLES / "many_wells.py"), str(field), "--batch", "7",
                           "--scheduler", distributed_cluster.scheduler_address],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    with pd.option_context("display.width", 120):
        assert done.stdout == serial.to_string() + "\n"


# ---- voridez.field: crossings of a field's wells with a surface ---------------------------

def make_crossing_field(root):
    """Three copies of the bundled wells; a well of NF-1's logs alone (no
    survey: a path assumed at its head); and SIDE, NF-1's survey with a LAS
    file that cannot be read, a sidetrack of logs without a survey (a bore
    of no trajectory) and one whose only LAS file cannot be read (no bore)."""
    for k in range(3):
        for well in sorted(os.listdir(BUNDLED / "wells")):
            shutil.copytree(BUNDLED / "wells" / well, root / "wells" / f"{well}_{k}")
    nf1 = BUNDLED / "wells" / "NF-1"
    os.makedirs(root / "wells" / "LOGS")
    shutil.copy(nf1 / "NF-1.las", root / "wells" / "LOGS" / "LOGS.las")
    side = root / "wells" / "SIDE"
    os.makedirs(side)
    shutil.copy(nf1 / "NF-1.wellpath", side / "SIDE.wellpath")
    shutil.copy(nf1 / "NF-1.las", side / "SIDE_st2.las")
    # The header alone: no curve, so no log.
    headless = "".join((nf1 / "NF-1.las").read_text().splitlines(keepends=True)[:12])
    for name in ("SIDE.las", "SIDE_st3.las"):
        (side / name).write_text(headless)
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
        for batch in (1, 4, 50, None):
            got = field_call(str(crossing_field), surface, batch=batch, executor=executor, progress=False)
            assert_same_crossings(got, want)


def told(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught]


def test_a_crossing_reads_only_the_logs_that_place_a_bore(crossing_field):
    """A well loaded for its crossings holds every bore, path and top that
    load_well gives it; logs only where they decide a bore's path or
    whether it is there."""
    for well_id in vzfield.well_ids(str(crossing_field)):
        folder = str(crossing_field / "wells" / well_id)
        full, full_told = told(lambda: vz.GeoData("m").load_well(well_id, files=folder))
        paths, paths_told = told(lambda: vz.GeoData("m")._load_well_paths(well_id, files=folder))
        assert [b.label for b in paths.sidetracks()] == [b.label for b in full.sidetracks()], well_id
        for a, b in zip(paths.sidetracks(), full.sidetracks()):
            mds = [0.0, 1650.5, 1999.0, 2100.0]
            assert (a.md_range(), a.tops(), a.contacts()) == (b.md_range(), b.tops(), b.contacts())
            assert pd.DataFrame(a.xyz(mds)).equals(pd.DataFrame(b.xyz(mds)))
            unplaced = (well_id, a.label) in {("LOGS", ""), ("SIDE", "st2")}
            assert a.mnemonics() == (b.mnemonics() if unplaced else []), (well_id, a.label)
        # What it does not read it does not tell of; the rest is told alike.
        assert paths_told == [m for m in full_told if "SIDE.las'" not in m]
    assert any("SIDE.las'" in m for m in told(lambda: one_project(crossing_field))[1])


def test_the_field_tells_what_concerns_its_crossings(crossing_field, executors):
    want, project_told = told(lambda: vzfield.crossing_frames(one_project(crossing_field).wells.intersections(
        west_half())))
    assert {"missing_trajectory", "outside_or_no_intersection"} <= set(want.skipped["reason"])
    crossing = [m for m in project_told if "SIDE.las'" not in m]  # a log of a bore its survey places
    assert any("no survey: taken as vertical" in m for m in crossing)
    assert any("'st2' has logs" in m for m in crossing) and any("SIDE_st3.las'" in m for m in crossing)
    for name, executor in executors.items():
        got, field_told = told(lambda: vzfield.intersections(str(crossing_field), west_half(), batch=3,
                                                             executor=executor, progress=False))
        assert_same_crossings(got, want)
        assert field_told == crossing, name


def test_failed_bores_are_rows_of_the_field_too(crossing_field, executors):
    surface = west_half()
    want = vzfield.crossing_frames(one_project(crossing_field).wells.intersections(surface, tolerance=0.0))
    assert len(want.hits) == 0 and set(want.failed["reason"]) == {"intersection_error"}
    got = vzfield.intersections(str(crossing_field), surface, tolerance=0.0, batch=3,
                                executor=executors["process pool"], progress=False)
    assert_same_crossings(got, want)


class RecordingPool(concurrent.futures.ProcessPoolExecutor):
    """A process pool that keeps what each batch was handed, and the size of
    each scratch file it was handed as the batch went."""

    def __init__(self, workers):
        super().__init__(workers)
        self.handed = []
        self.scratch_sizes = []

    def submit(self, fn, /, *args, **kwargs):
        self.handed.append(args)
        self.scratch_sizes += [os.path.getsize(a.packed) for a in args
                               if isinstance(a, vzfield._Pickled) and isinstance(a.packed, str)]
        return super().submit(fn, *args, **kwargs)


def recording_dask(client):
    from distributed.cfexecutor import ClientExecutor

    class RecordingDask(ClientExecutor):
        def submit(self, fn, *args, **kwargs):
            self.handed.append(args)
            return super().submit(fn, *args, **kwargs)

    executor = RecordingDask(client)
    executor.handed = []
    return executor


@pytest.mark.parametrize("elsewhere", [False, True], ids=["workers here", "Dask workers on other machines"])
def test_a_surface_reaches_the_workers_once_and_each_call_its_own(crossing_field, client, tmp_path, monkeypatch,
                                                                   elsewhere):
    # Scratch files of the sharing go here, so what is left behind shows.
    monkeypatch.setattr(vzfield, "_MEMORY_FOLDER", str(tmp_path))
    if elsewhere:  # the cluster's workers taken for another machine's: the surface is scattered to them
        monkeypatch.setattr(vzfield, "_all_here", lambda hosts: False)
    shallow = west_half()
    shifted = shallow + 40.0  # the same lattice, every crossing elsewhere
    wants = [vzfield.crossing_frames(one_project(crossing_field).wells.intersections(s)) for s in (shallow, shifted)]
    assert not wants[0].hits["md"].equals(wants[1].hits["md"])
    with RecordingPool(2) as pool:
        for executor in (pool, recording_dask(client)):
            # Surfaces in turn on the same workers: none takes the one before.
            for surface, want in [(shallow, wants[0]), (shifted, wants[1]), (shallow, wants[0])]:
                got = vzfield.intersections(str(crossing_field), surface, batch=2, executor=executor,
                                            progress=False)
                assert_same_crossings(got, want)
            batches = -(-len(vzfield.well_ids(str(crossing_field))) // 2)
            assert len(executor.handed) == 3 * batches  # three calls
            # The batches carried no surface: the workers had it once per call.
            kinds = (vz.Surface, vz.StructuredMeshSurface, vz.TriSurface)
            assert not [a for args in executor.handed for a in args if isinstance(a, kinds)]
            # Workers here map a scratch file; workers elsewhere are sent the bytes.
            shared = {a.packed for args in executor.handed for a in args if isinstance(a, vzfield._Pickled)}
            assert len(shared) == 3
            assert all(isinstance(p, str) for p in shared) is not (elsewhere and executor is not pool)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.skipif(vzfield.fcntl is None, reason="no file lock here: the surface is written before any batch")
def test_the_first_batches_start_before_the_surface_is_written(crossing_field):
    surface = west_half()
    want = vzfield.crossing_frames(one_project(crossing_field).wells.intersections(surface))
    with RecordingPool(2) as pool:  # four batches in flight
        assert_same_crossings(vzfield.intersections(str(crossing_field), surface, batch=2, executor=pool,
                                                    progress=False), want)
    sizes = pool.scratch_sizes
    assert len(sizes) == 9 and sizes[:4] == [0] * 4 and min(sizes[4:]) > 0


@pytest.mark.parametrize("name", ["T", "To", "Top Tarbert"])
def test_a_worker_reads_the_surface_in_place_from_the_scratch_file(tmp_path, name):
    # The layout places the surface's payload so that a worker mapping the
    # file reads the values from its pages rather than copying them, whatever
    # the length of the index before it (the name is in it): the surface
    # holds the mapping.
    surface = vz.GeoData().add_surface(name, west_half())
    path = tmp_path / "scratch.pickle"
    path.write_bytes(b"".join(bytes(piece) for piece in vzfield._packed(surface)))
    with open(path, "rb") as f:
        mapping = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    back = vzfield._unpacked(memoryview(mapping))
    with pytest.raises(BufferError):
        mapping.close()
    assert back.to_numpy().tobytes() == surface.to_numpy().tobytes()


@pytest.mark.parametrize("content", [b"", bytes(64)], ids=["empty", "its length never written"])
def test_a_batch_given_a_value_never_written_fails(tmp_path, content):
    scratch = tmp_path / "scratch.pickle"
    scratch.write_bytes(content)
    with pytest.raises(RuntimeError, match="never written"):
        vzfield._given(vzfield._Pickled("a call that failed", str(scratch)))
    # Read in a thread of its own while the batch loads its wells: the error
    # comes where the batch takes the value.
    taken = vzfield._reading(vzfield._Pickled("another call that failed", str(scratch)))
    with pytest.raises(RuntimeError, match="never written"):
        taken()


@pytest.mark.parametrize("memory, size, chosen", [
    ("memory", 1 << 20, "memory"),
    ("memory", 1 << 62, "temporary"),  # more than it has room for
    ("absent", 1, "temporary"),
])
def test_scratch_files_go_to_memory_where_it_has_room(tmp_path, monkeypatch, memory, size, chosen):
    folders = {"memory": tmp_path / "memory", "temporary": tmp_path / "temporary"}
    folders["memory"].mkdir()
    folders["temporary"].mkdir()
    monkeypatch.setattr(vzfield, "_MEMORY_FOLDER", str(folders.get(memory, tmp_path / "absent")))
    monkeypatch.setattr("tempfile.tempdir", str(folders["temporary"]))
    assert vzfield._scratch_folder(size) == str(folders[chosen])


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd") or "fork" not in multiprocessing.get_all_start_methods(),
                    reason="needs fork and /proc")
def test_pool_processes_forked_during_a_call_hold_no_scratch_file(crossing_field, tmp_path, monkeypatch):
    monkeypatch.setattr(vzfield, "_MEMORY_FOLDER", str(tmp_path))
    fork = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=fork) as pool:
        # The pool's processes start at its first batch, the scratch file open.
        vzfield.intersections(str(crossing_field), west_half(), executor=pool, progress=False)
        # The driver's descriptor is open for writing; a worker's own, open
        # for reading, is that of the mapping its surface reads, which it
        # keeps until its next batch.
        pids, held = list(pool._processes), []
        for pid in pids:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    flags = re.search(r"^flags:\s*(\d+)", Path(f"/proc/{pid}/fdinfo/{fd}").read_text(), re.M)
                    if int(flags.group(1), 8) & os.O_ACCMODE != os.O_RDONLY:
                        held.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
    assert pids and not [h for h in held if str(tmp_path) in h]


def test_crossings_unless_given_a_batch_cut_one_batch_a_worker(crossing_field, client):
    surface = west_half()
    want = vzfield.crossing_frames(one_project(crossing_field).wells.intersections(surface))
    wells = len(vzfield.well_ids(str(crossing_field)))
    assert wells == 17
    with RecordingPool(2) as pool:
        for executor in (pool, recording_dask(client)):  # two workers each
            assert_same_crossings(vzfield.intersections(str(crossing_field), surface, executor=executor,
                                                        progress=False), want)
            wells_handed = [len(a) for args in executor.handed for a in args if isinstance(a, list)]
            assert wells_handed == [9, 8]
    two = vzfield._workers(pool)
    assert vzfield._crossing_batches(["A", "B", "C"], None, two) == [["A", "B"], ["C"]]
    # Fewer wells than workers: a well a batch.
    assert vzfield._crossing_batches(["A", "B", "C"], None, two._replace(count=4)) == [["A"], ["B"], ["C"]]
    # In this process, one batch of every well.
    assert vzfield._crossing_batches(["A", "B", "C"], None, None) == [["A", "B", "C"]]
    assert vzfield._crossing_batches([], None, two) == []


def test_a_call_asks_the_dask_scheduler_of_its_workers_once(crossing_field, client):
    # Each question is a round trip to the scheduler, whatever the batches.
    from distributed.cfexecutor import ClientExecutor

    asked = []

    class Counting:
        def nthreads(self):
            asked.append("nthreads")
            return client.nthreads()

        def __getattr__(self, name):
            return getattr(client, name)

    got = vzfield.intersections(str(crossing_field), west_half(), batch=2, executor=ClientExecutor(Counting()),
                                progress=False)
    assert len(got.hits) and asked == ["nthreads"]


class Workers:
    """A Dask client as far as `_workers` asks it."""

    def __init__(self, *addresses):
        self.addresses = addresses

    def nthreads(self):
        if not self.addresses:
            raise OSError("no scheduler")
        return {address: 1 for address in self.addresses}


@pytest.mark.parametrize("client, here", [
    (Workers("tcp://127.0.0.1:40001", "tcp://127.0.0.1:40002"), True),
    (Workers("tcp://[::1]:40001", f"tcp://{socket.gethostname()}:40002"), True),
    # 192.0.2.0/24 is reserved for documentation: no machine holds it.
    (Workers("tcp://127.0.0.1:40001", "tcp://192.0.2.7:40002"), False),
    (Workers(), False),
], ids=["loopback", "this host's name", "one worker elsewhere", "a client that cannot tell"])
def test_dask_workers_read_the_scratch_file_only_when_all_run_here(client, here):
    assert vzfield._workers(types.SimpleNamespace(_client=client)).here is here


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


def test_the_driver_waits_on_running_batches_and_never_spins(monkeypatch):
    # One batch finishes per wait, the latest first: while the first is
    # still running, a wait given a finished batch would return at once and
    # the driver would loop without pause.
    executor = OutOfOrder()
    real_wait = concurrent.futures.wait
    waits = []

    def wait(futures, return_when):
        futures = list(futures)
        waits.append(len(futures))
        assert futures and not any(f.done() for f in futures)
        future, fn, args = executor.pending.pop()
        future.set_result(fn(*args))
        return real_wait(futures, return_when=return_when)

    monkeypatch.setattr(vzfield.concurrent.futures, "wait", wait)
    got = list(vzfield._run(abs, [(k,) for k in range(23)], executor, False, "test"))
    assert got == list(range(23))
    assert len(waits) <= 23  # a batch finished by every wait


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
