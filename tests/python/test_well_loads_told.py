"""Tops and well folders taken as given, and told where they go: a pick a
bore already holds is not stored again (loading a tops file twice leaves the
project as one load does), and a revised file's picks are told or, asked
for, replace the held ones; picks of wells the project does not hold, of
bores a well lacks, and picks that land on a bore without a trajectory
beside bores with one, are told; a well folder says which LAS files its
selection by name left out and which files it skipped as binary; and of
several LAS files of one bore, the file named after the well keeps the plain
curve names. Each warning is one UserWarning attributed to the caller's
line."""

import inspect
import os
import shlex
import warnings
from pathlib import Path

import pytest

from voridez import GeoData, LoadWarning
from project_files import las, petrel_tops, wellpath, write
from view_fixtures import add_well, load_tops

HELD = "are already held by their bores (the same name, MD and kind) and were not added again"
BINARY = b"\x00\x00\x00\x00DLIS\x00\x01\x02" * 8


def told(call, vertical=False):
    """Runs `call` (a one-line lambda on the caller's line); returns its
    result and the texts of the warnings it issued, each checked to be a
    UserWarning naming that line. Without `vertical`, the word that a well
    without a survey is taken as vertical is left out of the texts (tested on
    its own)."""
    caller = inspect.currentframe().f_back
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    for w in caught:
        assert w.category is LoadWarning
        assert (w.filename, w.lineno) == (caller.f_code.co_filename, caller.f_lineno)
    texts = [str(w.message) for w in caught]
    return result, [t for t in texts if vertical or ": no survey: taken as vertical" not in t]


def phie_las(path, values, top=1000.0):
    """A LAS 2.0 file of PHIE sampled every metre from `top`."""
    text = "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n NULL. -999.25 : n\n~Curve\nDEPT.M : d\nPHIE.V/V : p\n~A\n"
    text += "".join(f"{top + k} {v}\n" for k, v in enumerate(values))
    return write(path, text)


def survey(path):
    """A vertical survey from md 0 to 3000."""
    return wellpath(path, 100.0, 200.0, 25.0, [(0, 0), (3000, 3000)])


def surveyed_bores(root, key, labels):
    """A project and the well `key` loaded from a folder holding one survey
    per bore label, named "{key}_{label}.wellpath"."""
    for label in labels:
        survey(root / key / f"{key}_{label}.wellpath")
    geo = GeoData("m")
    return geo, geo.load_well(key, files=str(root / key))


# ---- tops loaded twice -------------------------------------------------------------


def test_tops_loaded_twice_are_stored_once(tmp_path):
    pd = pytest.importorskip("pandas")
    survey(tmp_path / "W-1" / "W-1.wellpath")
    phie_las(tmp_path / "W-1" / "W-1.las", [0.20, 0.25, 0.30, 0.21, 0.18, 0.22])
    geo = GeoData("m")
    well = geo.load_well("W-1", files=str(tmp_path / "W-1"))
    path = petrel_tops(
        tmp_path / "t.tops",
        [("Horizon", "A", "W-1", 1000.0), ("Horizon", "B", "W-1", 1002.0), ("Horizon", "C", "W-1", 1004.0),
         ("Other", "OWC", "W-1", 1003.0)],
    )
    count, texts = told(lambda: geo.load_well_tops(path))
    assert (count, texts) == (3, [])
    once = (well.tops(), well.contacts(), repr(well.top("B")), well.zone_table("PHIE", include_empty=True))

    count, texts = told(lambda: geo.load_well_tops(path))
    assert count == 0
    assert texts == [f"load_well_tops: '{path}': 3 tops and 1 contact {HELD}"]
    assert well.tops() == once[0] == [("A", 1000.0), ("B", 1002.0), ("C", 1004.0)]
    assert well.contacts() == once[1] == [("OWC", 1003.0)]
    # B is the interval down to C again, not one of thickness 0 down to its
    # own copy; its mean is that of the samples at 1002 and 1003.
    assert repr(well.top("B")) == once[2] == 'Interval(name="B", top_md=1002, base_md=1004)'
    assert well.top("B").PHIE.mean == pytest.approx((0.30 + 0.21) / 2)
    table = well.zone_table("PHIE", include_empty=True)
    assert list(table["zone"]) == ["A", "B", "C"]
    pd.testing.assert_frame_equal(table, once[3])
    assert geo.well_top_set("A") == [("W-1", "", 1000.0, (100.0, 200.0, -975.0))]


# ---- picks of wells the project does not hold ---------------------------------------


def field(tmp_path):
    """Five wells W-1 ... W-5 (a survey each) and a tops file with A, B and
    C in every well and an OWC contact in W-1: 15 tops and a contact."""
    for k in range(1, 6):
        survey(tmp_path / f"W-{k}" / f"W-{k}.wellpath")
    picks = [("Horizon", name, f"W-{k}", 1000.0 + 10 * k + 100 * n)
             for k in range(1, 6) for n, name in enumerate("ABC")]
    return petrel_tops(tmp_path / "field.tops", picks + [("Other", "OWC", "W-1", 1150.0)])


@pytest.mark.parametrize(
    "loaded, count, missing",
    [
        # Tops before wells: nothing assigned, every well named.
        (0, 0, "15 tops and 1 contact name no well of the project and were not stored: 'W-1', 'W-2', 'W-3', 'W-4', "
               "'W-5'"),
        # Two wells of five: their six tops; the others' nine tops told.
        (2, 6, "9 tops name no well of the project and were not stored: 'W-3', 'W-4', 'W-5'"),
        (5, 15, None),
    ],
)
def test_picks_of_wells_not_loaded_are_told(tmp_path, loaded, count, missing):
    path = field(tmp_path)
    geo = GeoData("m")
    for k in range(1, loaded + 1):
        geo.load_well(f"W-{k}", files=str(tmp_path / f"W-{k}"))
    assigned, texts = told(lambda: geo.load_well_tops(path))
    assert assigned == count
    assert texts == ([] if missing is None else [f"load_well_tops: '{path}': {missing} (load the wells before their tops)"])
    assert [row[0] for row in geo.well_top_set("A")] == [f"W-{k}" for k in range(1, loaded + 1)]
    # The column comes from every pick of the file, stored or not, once the
    # load adds a top; a load that adds none leaves it as it was.
    assert geo.strat_order == (["A", "B", "C"] if count else [])


def test_past_ten_wells_the_rest_are_counted(tmp_path):
    path = petrel_tops(tmp_path / "t.tops", [("Horizon", "A", f"G{k}", 10.0) for k in range(1, 14)])
    assigned, texts = told(lambda: GeoData().load_well_tops(path))
    names = ", ".join(f"'G{k}'" for k in range(1, 11))
    assert (assigned, texts) == (0, [
        f"load_well_tops: '{path}': 13 tops name no well of the project and were not stored: {names} and 3 more wells "
        "(load the wells before their tops)"
    ])


# ---- picks on a bore without a trajectory --------------------------------------------


@pytest.mark.parametrize(
    "main, warned",
    [
        # The main hole named by the well id: its picks go to the main bore
        # "", which has no survey when the folder's files name their bores.
        ("NF-3", True),
        ("NF-3 main", False),
    ],
)
def test_picks_on_a_bore_without_a_trajectory_are_told(tmp_path, main, warned):
    geo, well = surveyed_bores(tmp_path, "NF-3", ["main", "st1"])
    assert well.bores() == ["", "main", "st1"]
    path = petrel_tops(
        tmp_path / "t.tops",
        [("Horizon", "A", main, 1000.0), ("Horizon", "B", main, 1100.0), ("Horizon", "A", "NF-3 st1", 1200.0)],
    )
    count, texts = told(lambda: geo.load_well_tops(path))
    # Routing is as it was; only the count of tops on the main bore is told.
    assert count == 3
    bore = "" if warned else "main"
    assert [(r[0], r[1], r[2]) for r in geo.well_top_set("A")] == [("NF-3", bore, 1000.0), ("NF-3", "st1", 1200.0)]
    assert texts == ([
        f"load_well_tops: '{path}': 2 tops of well 'NF-3' land on its main bore, which has no trajectory, while its "
        "bores 'main', 'st1' have one (a pick reaches a bore when its well text names it, as 'NF-3 main', 'NF-3 st1' "
        "do)"
    ] if warned else [])


# ---- well folders --------------------------------------------------------------------


@pytest.mark.parametrize(
    "well_id, names, mnemonics, tail",
    [
        # Selection by name keeps the survey and leaves the logs out.
        ("NF-1", ["logs.las"], [], "'logs.las'"),
        # Under an identifier no file carries, every file is used.
        ("X", ["logs.las"], ["PHIE"], None),
        ("NF-1", [f"run{k:02}.las" for k in range(12)], [],
         ", ".join(f"'run{k:02}.las'" for k in range(10)) + " and 2 more LAS files"),
    ],
)
def test_las_files_left_out_by_name_are_named(tmp_path, well_id, names, mnemonics, tail):
    folder = tmp_path / "NF-1"
    survey(folder / "NF-1.wellpath")
    for name in names:
        phie_las(folder / name, [0.2, 0.25])
    well, texts = told(lambda: GeoData("m").load_well(well_id, files=str(folder)))
    assert well.sidetrack("").mnemonics() == mnemonics
    assert texts == ([] if tail is None else [
        f"load_well: '{folder}' holds no LAS file of well 'NF-1'; files are chosen by the well's name, which leaves "
        f"out {tail}"
    ])


@pytest.mark.parametrize(
    "files, mnemonics, note",
    [
        ({"W1.wellpath": None, "W1.las": BINARY}, [],
         " holds no LAS file of well 'W1'; 'W1.las' holds binary data, not text, and is skipped"),
        # Nothing of the well is left: the load fails with the same text.
        ({"W1.las": BINARY}, None,
         " holds no LAS, .wellpath or tops CSV file of well 'W1'; 'W1.las' holds binary data, not text, and is skipped"),
        ({"W1.las": [0.2, 0.25], "W1_run2.las": BINARY}, ["PHIE"],
         ": 'W1_run2.las' holds binary data, not text, and is skipped"),
        ({"W1.wellpath": None, "W1.las": BINARY, "logs.las": [0.2, 0.25]}, [],
         " holds no LAS file of well 'W1'; files are chosen by the well's name, which leaves out 'logs.las'; "
         "'W1.las' holds binary data, not text, and is skipped"),
    ],
)
def test_binary_files_of_a_folder_are_named_as_binary(tmp_path, files, mnemonics, note):
    folder = tmp_path / "W1"
    folder.mkdir()
    for name, content in files.items():
        if content is None:
            survey(folder / name)
        elif isinstance(content, bytes):
            (folder / name).write_bytes(content)
        else:
            phie_las(folder / name, content)
    if mnemonics is None:
        with pytest.raises(ValueError) as info:
            GeoData("m").load_well("W1", files=str(folder))
        assert str(info.value) == f"not found: load_well: '{folder}'{note}"
        return
    well, texts = told(lambda: GeoData("m").load_well("W1", files=str(folder)))
    assert well.sidetrack("").mnemonics() == mnemonics
    assert texts == [f"load_well: '{folder}'{note}"]


# ---- several LAS files of one bore --------------------------------------------------


@pytest.mark.parametrize("survey_count", [0, 1])
def test_the_file_named_after_the_well_keeps_the_plain_names(tmp_path, survey_count):
    folder = tmp_path / "NF-1"
    if survey_count:
        survey(folder / "NF-1.wellpath")
    own = phie_las(folder / "NF-1.las", [0.20, 0.25, 0.30, 0.21])
    # A backup copy with other values sorts first (' ' before '.').
    copy = phie_las(folder / "NF-1 (copy).las", [0.25, 0.30, 0.35, 0.26])
    geo = GeoData("m")
    well, texts = told(lambda: geo.load_well("NF-1", files=str(folder)))
    assert texts == [
        f"load_well: well 'NF-1': several files carry the same mnemonic; '{own}', named after the well, keeps the "
        f"plain names and the others are numbered after it: 'PHIE' from '{own}', 'PHIE:2' from '{copy}'"
    ]
    assert well.log("PHIE").values() == [0.20, 0.25, 0.30, 0.21]
    assert well.log("PHIE:2").values() == [0.25, 0.30, 0.35, 0.26]
    path = petrel_tops(tmp_path / "t.tops", [("Horizon", "A", "NF-1", 1000.0), ("Horizon", "B", "NF-1", 1003.0)])
    geo.load_well_tops(path)
    # Zone A holds the samples at 1000, 1001 and 1002.
    assert well.top("A").PHIE.mean == pytest.approx(0.25)
    assert getattr(well.top("A"), "PHIE:2").mean == pytest.approx(0.30)


def test_the_file_named_after_the_bore_keeps_the_plain_names(tmp_path):
    folder = tmp_path / "NF-3"
    survey(folder / "NF-3_main.wellpath")
    survey(folder / "NF-3_st1.wellpath")
    own = phie_las(folder / "NF-3_st1.las", [0.20, 0.25])
    copy = phie_las(folder / "NF-3_st1 (copy).las", [0.25, 0.30])
    well, texts = told(lambda: GeoData("m").load_well("NF-3", files=str(folder)))
    assert texts == [
        f"load_well: well 'NF-3' bore 'st1': several files carry the same mnemonic; '{own}', named after the bore, "
        f"keeps the plain names and the others are numbered after it: 'PHIE' from '{own}', 'PHIE:2' from '{copy}'"
    ]
    assert well.sidetrack("st1").log("PHIE").values() == [0.20, 0.25]


# ---- revised tops ------------------------------------------------------------------

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "data"
REVISED = "have a name their bores already hold at another MD and were not added"


def bundled_field():
    """The bundled field's wells and tops, as the README's road loads them."""
    geo = GeoData("m")
    for well_id in sorted(os.listdir(EXAMPLES / "wells")):
        geo.load_well(well_id, files=str(EXAMPLES / "wells" / well_id))
    assert geo.load_well_tops(str(EXAMPLES / "tops" / "field_tops.txt")) == 29
    return geo


def rewritten_tops(path, shift=0.0, rename=str):
    """The bundled tops file with every pick `shift` m deeper (MD and Z) and
    its surface names through `rename`, as a revised export would be."""
    lines = []
    for line in (EXAMPLES / "tops" / "field_tops.txt").read_text().splitlines():
        fields = shlex.split(line)
        if len(fields) == 11 and fields[8] in ("Horizon", "Other"):
            fields[2] = f"{float(fields[2]) - shift:.2f}"
            fields[6] = f"{float(fields[6]) + shift:.2f}"
            fields[9] = rename(fields[9])
            line = " ".join(f'"{f}"' if k in (5, 9, 10) else f for k, f in enumerate(fields))
        lines.append(line)
    return write(path, "\n".join(lines) + "\n")


def picks_of(geo):
    """{(well, bore): (tops, contacts)} of every bore."""
    return {(w.id, b.label): (b.tops(), b.contacts()) for w in geo.wells.iter() for b in w.sidetracks()}


@pytest.mark.parametrize("replace", [False, True])
def test_a_revised_tops_file_is_told_or_replaces_the_tops(tmp_path, replace):
    pytest.importorskip("pandas")
    geo = bundled_field()
    before, column = picks_of(geo), geo.strat_order
    table = geo.wells.zone_table("PHIE", pivot=True)
    path = rewritten_tops(tmp_path / "field_tops_revised.txt", shift=2.0)
    count, texts = told(lambda: geo.load_well_tops(path, replace=replace))
    after = picks_of(geo)
    if replace:
        # Every top and the contact 2 m deeper, each once.
        assert (count, texts) == (29, [])
        for key, (tops, contacts) in before.items():
            assert after[key] == ([(n, pytest.approx(md + 2.0)) for n, md in tops],
                                  [(n, pytest.approx(md + 2.0)) for n, md in contacts])
    else:
        assert count == 0 and after == before
        assert len(texts) == 1 and texts[0].startswith(
            f"load_well_tops: '{path}': 29 tops and 1 contact {REVISED}: well 'NF-1' main bore, top 'Draupne' "
            "1797.27 -> 1799.27; well 'NF-1' main bore, top 'Tarbert' 1856.91 -> 1858.91; ")
        assert texts[0].endswith("and 25 more (held MD -> file MD; pass replace=True to move the held picks to the "
                                 "file's MDs)")
    assert geo.strat_order == column
    # One zone per top and bore: the README's pivoted table keeps its shape.
    revised = geo.wells.zone_table("PHIE", pivot=True)
    assert revised.shape == table.shape and list(revised.index) == list(table.index)
    assert (revised.fillna(-1) == table.fillna(-1)).all().all() != replace


def test_a_load_that_adds_nothing_keeps_the_column(tmp_path):
    geo = bundled_field()
    column = geo.strat_order
    # The same picks again, their names in capitals: held, the column kept
    # as the first load spelled it.
    path = rewritten_tops(tmp_path / "shouted.txt", rename=str.upper)
    count, texts = told(lambda: geo.load_well_tops(path))
    assert (count, texts) == (0, [f"load_well_tops: '{path}': 29 tops and 1 contact {HELD}"])
    assert geo.strat_order == column == ["Draupne", "Tarbert", "Ness", "Etive", "Dunlin"]
    assert geo.well("NF-1").sidetrack("").tops()[0][0] == "Draupne"


def test_picks_land_only_on_the_bore_they_name(tmp_path):
    geo, well = surveyed_bores(tmp_path, "W", ["main", "ST1"])
    assert well.bores() == ["", "ST1", "main"]
    path = petrel_tops(
        tmp_path / "t.tops",
        [("Horizon", "A", "W st1", 1100.0), ("Horizon", "B", "W_ST1", 1200.0), ("Horizon", "A", "W main", 1000.0),
         ("Horizon", "A", "W st2", 1150.0), ("Other", "OWC", "W-st2", 1300.0)],
    )
    count, texts = told(lambda: geo.load_well_tops(path))
    assert count == 3
    assert well.sidetrack("ST1").tops() == [("A", 1100.0), ("B", 1200.0)]
    assert well.sidetrack("main").tops() == [("A", 1000.0)]
    assert all(not b.contacts() for b in well.sidetracks()) and well.sidetrack("").tops() == []
    assert texts == [
        f"load_well_tops: '{path}': 1 top and 1 contact name a bore its well lacks and were not stored: 'W st2', "
        "'W-st2' (of well 'W'; a pick reaches a bore when its well text names it, as 'W', 'W ST1', 'W main' do)"
    ]


def test_a_tops_csv_naming_a_top_twice_keeps_the_first_and_pivots(tmp_path):
    pytest.importorskip("pandas")
    geo = GeoData("m")
    depths = [float(d) for d in range(100, 900, 10)]
    curves = {"PHIE": [d / 3000 for d in depths], "SW": [0.3] * len(depths)}
    # W's tops file holds A twice: one bore holds a name once, the first
    # pick, and the rest is told.
    message = (r"^load_well: well 'W': 1 top repeats a name its bore already takes from this file at another MD, "
               r"and the first of each name is taken: well 'W' main bore, top 'A' MD 500 \(300 taken\)$")
    with pytest.warns(UserWarning, match=message):
        well = add_well(geo, tmp_path, "W", bores={"": 1000}, logs={"": (depths, curves)},
                        tops=[("A", 300), ("B", 400), ("a", 500)])
    add_well(geo, tmp_path, "W2", bores={"": 1000}, logs={"": (depths, curves)})
    load_tops(geo, tmp_path, [("W2", "A", 200), ("W2", "B", 300)])
    assert geo.strat_order == ["A", "B"]
    assert well.sidetrack("").zones() == [("A", 300.0, 400.0), ("B", 400.0, 1000.0)]
    assert list(geo.wells.zone_table("PHIE", pivot=True).columns) == ["W", "W2"]
    # Moved by a revision, the top keeps its place.
    assert load_tops_replacing(geo, tmp_path, [("W", "A", 320)]) == 1
    assert well.sidetrack("").tops() == [("A", 320.0), ("B", 400.0)]


def load_tops_replacing(geo, root, picks):
    path = petrel_tops(Path(root) / "replacing.tops", [("Horizon", name, well, md) for well, name, md in picks])
    return geo.load_well_tops(path, replace=True)
