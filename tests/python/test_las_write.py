"""LAS files written by `Sidetrack.save_las`, read back by lasio and by
voridez itself, and the LAS header a bore keeps from the files it was loaded
from."""

import itertools
import math
import os
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import voridez
from project_files import fixture, shared, write

lasio = pytest.importorskip("lasio")

SHARED = os.environ.get("VZ_SHARED_DATA_DIR")
REAL_LAS = sorted(Path(SHARED, "las").glob("*.las")) if SHARED and Path(SHARED, "las").is_dir() else []


def load(path, unit="m", well_id="W"):
    """A project holding one well loaded from `path`, and its main bore."""
    geo = voridez.GeoData(unit)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        well = geo.load_well(well_id, files=str(path))
    return geo, well.sidetrack("")


def save(bore, path, **kwargs):
    """`save_las`, its warnings returned as texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        bore.save_las(str(path), **kwargs)
    return [str(w.message) for w in caught]


def expect_same_bits(a, b):
    """Two frames' index and values equal to the bit, NaN payloads aside
    (every NaN reads back as the reader's NaN)."""
    for x, y in ((a.index.to_numpy(dtype="float64"), b.index.to_numpy(dtype="float64")),
                 (a.to_numpy(dtype="float64"), b.to_numpy(dtype="float64"))):
        x, y = x.copy(), y.copy()
        x[np.isnan(x)] = np.nan
        y[np.isnan(y)] = np.nan
        np.testing.assert_array_equal(x.view(np.int64), y.view(np.int64))


def expect_same_file_content(bore, path, warned, unit="m", well_id="W"):
    """What lasio and voridez read from the written file is what the bore
    holds: mnemonics, units, descriptions, every value (NaN where NULL) and
    the header fields."""
    _, back = load(path, unit, well_id)
    names = back.mnemonics()
    # A name is written as it is, unless LAS cannot hold it (told).
    for m, n in zip(bore.mnemonics(), names):
        assert n == m or ("." in m or ":" in m or n.lower().startswith(m.lower() + "_")), (m, n)
    assert len({n.lower() for n in names}) == len(names)
    assert any("curves renamed" in w for w in warned) == (names != bore.mnemonics())
    frame = bore.to_pandas()
    # lasio: the same curves and values.
    las = lasio.read(str(path), mnemonic_case="preserve")
    assert [c.mnemonic for c in las.curves][1:] == names
    assert [c.unit for c in las.curves][1:] == [bore.log(m).unit for m in bore.mnemonics()]
    assert [c.descr for c in las.curves][1:] == [bore.log(m).description for m in bore.mnemonics()]
    np.testing.assert_array_equal(las.index, frame.index.to_numpy())
    for k, name in enumerate(names):
        np.testing.assert_array_equal(las[name], frame.iloc[:, k].to_numpy(), err_msg=name)
    assert las.well["WELL"].value == well_id
    # voridez: the same table to the bit, and the same header.
    expect_same_bits(back.to_pandas(), frame)
    expected = dict(bore.las_header)
    if "WELL" in expected:
        expected["WELL"] = dict(expected["WELL"], value=well_id)
    else:
        expected = {"WELL": {"value": well_id, "unit": "", "description": "WELL", "section": "Well"}, **expected}
    assert back.las_header == expected
    for m, n in zip(bore.mnemonics(), names):
        assert (back.log(n).unit, back.log(n).description) == (bore.log(m).unit, bore.log(m).description)


@pytest.mark.parametrize("path", REAL_LAS, ids=[p.name for p in REAL_LAS])
def test_every_real_file_that_loads_comes_back_whole(tmp_path, path):
    try:
        _, bore = load(path)
    except ValueError as e:
        pytest.skip(f"does not load: {e}")
    if not bore.mnemonics():
        pytest.skip("loads no curve")
    out = tmp_path / "out.las"
    warned = save(bore, out)
    expect_same_file_content(bore, out, warned)


# ---- fixtures of the rules -------------------------------------------------------

HEAD = "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n NULL. -999.25 : n\n COMP. ACME : Company\n"

CASES = {
    "irregular steps": (
        HEAD + "~Curve\n DEPT.M : d\n GR.API : Gamma ray\n RHOB.G/C3 : Density\n"
        "~A\n1000 10 2.1\n1000.1 11 2.2\n1000.35 -999.25 2.3\n1001 13 -999.25\n1003.5 14 2.5\n",
        "m",
    ),
    "decreasing depths": (
        HEAD + "~Curve\n DEPT.M : d\n GR.API : g\n~A\n1003 13\n1002 12\n1001 -999.25\n1000 10\n",
        "m",
    ),
    "extreme values": (
        HEAD + "~Curve\n DEPT.M : d\n A.U : a\n B.U : b\n"
        "~A\n1 1e300 -1e-300\n2 4.9406564584124654e-324 1.7976931348623157e308\n3 -0.0 0.30000000000000004\n"
        "4 inf -inf\n5 -999.25 123456789.12345678\n",
        "m",
    ),
    "a feet project": (
        "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n STRT.FT 100 : s\n NULL. -999.25 : n\n"
        " UWI. 05-123-45678 : Unique well id\n~Curve\n DEPT.FT : d\n GR.GAPI : g\n"
        "~Parameter\n BHT.DEGF 150 : Bottom hole temperature\n~Other\nFree text.\n~A\n100 1\n100.5 2\n101 3\n",
        "ft",
    ),
    # Values on every NULL the writer tries up to -(1e69 - 0.75): it writes
    # NULL as -1e70, 72 characters, in rows where two of three curves are NULL.
    "a long NULL": (
        "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n NULL. -1 : n\n"
        "~Curve\n DEPT.M : d\n A.U : a\n B.U : b\n C.U : c\n~A\n"
        + "".join(f"{k} {-(power - 0.75)!r} -1 -1\n" for k, power in enumerate(itertools.accumulate(
            range(66), lambda p, _: p * 10.0, initial=1000.0)))
        + "".join(f"{100 + k} -1 {k} -1\n{100.5 + k} -1 -1 {k}\n" for k in range(200)),
        "m",
    ),
    "repeated mnemonics and depths": (
        HEAD + "~Curve\n DEPT.M : d\n GR.API : first\n GR.API : second\n GR:2.API : third\n"
        "~A\n1 1 2 3\n2 4 5 6\n2 7 8 9\n3 10 11 12\n",
        "m",
    ),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_fixtures_come_back_whole(tmp_path, case):
    text, unit = CASES[case]
    _, bore = load(write(tmp_path / "W.las", text), unit)
    out = tmp_path / "out.las"
    warned = save(bore, out)
    expect_same_file_content(bore, out, warned, unit)


def test_curves_on_other_depths_write_null_where_they_have_no_sample(tmp_path):
    geo, bore = load(write(tmp_path / "W.las", CASES["irregular steps"][0]))
    bore.assign_log("BVW", [999.5, 1000.35, 1002.0], [0.1, 0.2, 0.3], unit="V/V")
    bore.assign_log("TINY", [1001.0], [1e-300])
    out = tmp_path / "out.las"
    warned = save(bore, out)
    assert warned == []
    expect_same_file_content(bore, out, warned)
    las = lasio.read(str(out))
    assert list(las.index) == [999.5, 1000, 1000.1, 1000.35, 1001, 1002, 1003.5]
    # NULL where a curve has no sample, never a value between its neighbours.
    np.testing.assert_array_equal(las["BVW"], [0.1, np.nan, np.nan, 0.2, np.nan, 0.3, np.nan])
    assert las.well["STEP"].value == 0
    # Only the curves named, in that order.
    bore.save_las(str(out), mnemonics=["bvw", "GR"])
    assert [c.mnemonic for c in lasio.read(str(out)).curves] == ["DEPT", "BVW", "GR"]


def test_a_value_at_null_moves_null_and_a_regular_step_is_written(tmp_path):
    _, bore = load(write(tmp_path / "W.las", CASES["a feet project"][0]), "ft")
    bore.assign_log("X", [100, 100.5, 101], [-999.25, 0.5, -9999.25])
    out = tmp_path / "out.las"
    save(bore, out)
    las = lasio.read(str(out))
    assert las.well["NULL"].value == -99999.25
    assert las.well["STEP"].value == 0.5 and las.well["STEP"].unit == "F"
    np.testing.assert_array_equal(las["X"], [-999.25, 0.5, -9999.25])


def test_names_lasio_would_merge_or_cut_are_renamed_and_told(tmp_path):
    _, bore = load(write(tmp_path / "W.las", CASES["repeated mnemonics and depths"][0]))
    assert bore.mnemonics() == ["GR", "GR:3", "GR:2"]
    bore.assign_log("A.B", [1, 2], [1, 2], unit="g/cm3 wet")
    out = tmp_path / "out.las"
    warned = save(bore, out)
    assert warned == [
        "save_las: well 'W': curves renamed so that LAS readers take each whole and apart from the others: "
        "'GR:3' as 'GR_3', 'GR:2' as 'GR_2', 'A.B' as 'A_B'",
        "save_las: well 'W': units written without white space, which ends a LAS unit: 'g/cm3 wet' as 'g/cm3_wet'",
    ]
    assert lasio.read(str(out)).keys() == ["DEPT", "GR", "GR_3", "GR_2", "A_B"]


def test_refusals_leave_the_file_as_it_was(tmp_path):
    geo, bore = load(write(tmp_path / "W.las", CASES["irregular steps"][0]))
    tops_only = geo.load_well("T", files=write(tmp_path / "T.csv", "name,md\nTop,100\n")).sidetrack("")
    bore.assign_log("NAN_MD", [1000.0, float("nan")], [1.0, 2.0])
    bore.assign_log("EMPTY", [], [])
    out = write(tmp_path / "out.las", "earlier")
    cases = [
        (tops_only, {}, "unsupported: save_las: well 'T' has no log to write"),
        (bore, {"mnemonics": []}, "unsupported: save_las: well 'W' has no log to write"),
        (bore, {"mnemonics": ["GR", "RT"]}, "not found: save_las: well 'W' has no log 'RT'"),
        (bore, {"mnemonics": ["GR", "gr"]}, "parse error: save_las: log 'gr' is named twice"),
        (bore, {"mnemonics": ["EMPTY"]}, "unsupported: save_las: well 'W': the logs to write hold no sample"),
        (bore, {}, "out of range: save_las: log 'NAN_MD' has a measured depth that is not finite (NaN, sample 1)"),
    ]
    for target, kwargs, message in cases:
        with pytest.raises(ValueError) as info:
            target.save_las(out, **kwargs)
        assert str(info.value) == message
        assert Path(out).read_text() == "earlier"
    with pytest.raises(ValueError, match="I/O error"):
        bore.save_las(str(tmp_path / "no" / "such" / "out.las"), mnemonics=["GR"])
    with pytest.raises(TypeError):
        bore.save_las(out, mnemonics="GR")


# ---- the header kept ---------------------------------------------------------------


def test_the_header_is_kept_shown_and_saved_with_the_project(tmp_path):
    geo, bore = load(write(tmp_path / "W.las", CASES["a feet project"][0]), "ft")
    expected = {
        "UWI": {"value": "05-123-45678", "unit": "", "description": "Unique well id", "section": "Well"},
        "BHT": {"value": "150", "unit": "DEGF", "description": "Bottom hole temperature", "section": "Parameter"},
    }
    assert bore.las_header == expected
    assert geo.well("W").las_header == expected
    assert (bore.log("GR").unit, bore.log("GR").description) == ("GAPI", "g")
    bore.assign_log("BVW", [100.0], [0.1], unit="V/V")
    assert (bore.log("bvw").unit, bore.log("bvw").description) == ("V/V", "")
    geo.save(str(tmp_path / "p.zedod"))
    again = voridez.GeoData.open(str(tmp_path / "p.zedod")).well("W").sidetrack("")
    assert again.las_header == expected
    assert again.log("GR").description == "g"


def test_a_project_saved_before_the_header_was_kept_opens_without_it(tmp_path):
    geo = voridez.GeoData.open(fixture("project/before_las_header.zedod"))
    bore = geo.well("W1").sidetrack("")
    assert bore.las_header == {} and geo.well("W1").las_header == {}
    assert bore.mnemonics() == ["GR", "RHOB", "BVW"]
    assert [bore.log(m).description for m in bore.mnemonics()] == ["", "", ""]
    assert bore.log("RHOB").unit == "G/C3"
    np.testing.assert_array_equal(bore.log("GR").to_numpy()[1], [45.5, 50.25, 61, np.nan, 70.125])
    # Saved again in the current schema, it opens the same.
    geo.save(str(tmp_path / "p.zedod"))
    back = voridez.GeoData.open(str(tmp_path / "p.zedod")).well("W1").sidetrack("")
    assert back.mnemonics() == bore.mnemonics() and back.tops() == bore.tops()


def test_files_of_one_bore_that_disagree_keep_the_first_and_tell_once(tmp_path):
    folder = tmp_path / "W"
    write(folder / "W.las", HEAD + " UWI. 1 : id\n~Curve\n DEPT.M : d\n GR.API : g\n~A\n1 10\n")
    write(
        folder / "W_run2.las",
        "~Version\n VERS. 2.0 : v\n~Well\n COMP. OTHER : Company\n UWI. 2 : id\n FLD. North : Field\n"
        "~Parameter\n BS.MM 200 : Bit\n~Curve\n DEPT.M : d\n RT.OHMM : r\n~A\n2 5\n",
    )
    geo = voridez.GeoData("m")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        well = geo.load_well("W", files=str(folder))
    told = [str(w.message) for w in caught if "disagree" in str(w.message)]
    assert told == [
        "load_well: well 'W': its LAS files disagree on header fields; the first file's are kept: "
        f"~Well COMP 'ACME' against 'OTHER' in '{folder / 'W_run2.las'}', ~Well UWI '1' against '2' in "
        f"'{folder / 'W_run2.las'}'"
    ]
    header = well.las_header
    assert [(k, v["value"]) for k, v in header.items()] == [("COMP", "ACME"), ("UWI", "1"), ("FLD", "North"), ("BS", "200")]


def test_repeated_header_mnemonics_are_numbered_in_the_dict(tmp_path):
    text = (
        "~Version\n VERS. 2.0 : v\n~Well\n LOC. A : first\n loc. B : second\n"
        "~Parameter\n LOC. C : third\n~Curve\n DEPT.M : d\n GR.API : g\n~A\n1 10\n"
    )
    _, bore = load(write(tmp_path / "W.las", text))
    assert list(bore.las_header) == ["LOC", "loc:2", "LOC:3"]
    assert [v["value"] for v in bore.las_header.values()] == ["A", "B", "C"]
