"""LAS files as they arrive from other tools, loaded through `GeoData.load_well`:
the first curve is the depth, every column is kept and no sample is made up,
quoted texts stay one value, rows without a depth are left out, the memory a
file takes stays in proportion to it, logs recorded upwards come ascending,
LAS 3.0 section arrays and their runs, a NULL line without a value, and a
depth unit other than the project's. Small files written by the tests show
each case; the real files of the shared folder are read in place."""

import math
import warnings
from pathlib import Path

import pytest

import voridez
from project_files import shared, without_vertical, write

V2_HEAD = "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n NULL. -999.25 : n\n~Curve\n"
V3_HEAD = "~Version\n VERS. 3.0 : v\n~Well\n NULL. -999.25 : n\n~Log_Definition\n"


def las(version, curves, rows):
    """A LAS file of `version` ("2.0" or "3.0"): its definition lines and its
    data rows (data from line len(head) + len(curves) + 1 on)."""
    head, data = (V2_HEAD, "~A\n") if version == "2.0" else (V3_HEAD, "~Log_Data | Log_Definition\n")
    return head + curves + data + rows


def first_data_line(version, curves):
    return (V2_HEAD if version == "2.0" else V3_HEAD).count("\n") + curves.count("\n") + 2


def load(path, unit="m"):
    """The main bore of a well loaded from one file, and the warnings the load
    gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        bore = voridez.GeoData(unit).load_well("W", files=str(path)).sidetrack("")
    return bore, without_vertical([str(w.message) for w in caught if w.category is voridez.LoadWarning])


def values(bore, mnemonic):
    return [None if math.isnan(v) else v for v in bore.log(mnemonic).values()]


VERSIONS = pytest.mark.parametrize("version", ["2.0", "3.0"])


# ---- the first curve is the depth --------------------------------------------


@VERSIONS
@pytest.mark.parametrize(
    "curves, depth_rows, logs",
    [
        # TVD after the depth is a log, not the depth.
        ("TDEP.M : d\nGR.API : g\nTVD.M : t\n", "1000 10 990\n1001 11 991\n", ["GR", "TVD"]),
        # A file converted from LIS: the depth named X, a TIME curve later.
        ("X.M : d\nTIME.S : t\nGR.API : g\n", "1000 5 10\n1001 6 11\n", ["TIME", "GR"]),
        # A depth listed second stays a curve of its own.
        ("RES.OHMM : r\nDEPT.M : d\nGR.API : g\n", "1000 2000 10\n1001 2001 11\n", ["DEPT", "GR"]),
    ],
    ids=["TVD after the depth", "X then TIME", "DEPT second"],
)
def test_the_first_curve_is_the_depth(tmp_path, version, curves, depth_rows, logs):
    bore, _ = load(write(tmp_path / "W.las", las(version, curves, depth_rows)))
    assert bore.mnemonics() == logs
    for mnemonic in logs:
        assert bore.log(mnemonic).md() == [1000.0, 1001.0]
    assert values(bore, logs[0]) == [float(r.split()[1]) for r in depth_rows.splitlines()]
    assert bore.md_range() == (1000.0, 1001.0)


@VERSIONS
def test_a_depth_column_of_null_values_is_refused(tmp_path, version):
    path = write(tmp_path / "W.las", las(version, "DEPT.M : d\nGR.API : g\n", "-999.25 1\n-999.25 2\n"))
    with pytest.raises(ValueError, match=r"no md/depth curve: the index curve 'DEPT' holds no number"):
        load(path)


# ---- every column kept, no sample made up --------------------------------------


@VERSIONS
def test_surplus_columns_in_every_row_are_curves(tmp_path, version):
    curves = "DEPT.M : d\nGR.API : g\nRHOB.G/C3 : r\n"
    rows = "1000 10 2.1 7 8\n1001 11 2.2 9 10\n"
    bore, _ = load(write(tmp_path / "W.las", las(version, curves, rows)))
    assert bore.mnemonics() == ["GR", "RHOB", "UNKNOWN", "UNKNOWN:2"]
    assert values(bore, "UNKNOWN") == [7, 9]
    assert values(bore, "UNKNOWN:2") == [8, 10]


@VERSIONS
@pytest.mark.parametrize("long_row", [1, 2], ids=["first row", "second row"])
def test_a_row_longer_than_the_others_is_refused_naming_its_line(tmp_path, version, long_row):
    curves = "DEPT.M : d\nGR.API : g\n"
    rows = ["1000 10", "1001 11", "1002 12"]
    rows[long_row - 1] += " 99"
    path = write(tmp_path / "W.las", las(version, curves, "\n".join(rows) + "\n"))
    line = first_data_line(version, curves) + long_row - 1
    message = (
        f"parse error: LAS: '{path}': line {line} holds 3 values but 2 curves are defined and not every row holds as many"
    )
    with pytest.raises(ValueError) as refused:
        load(path)
    assert str(refused.value) == message

    # In a well folder the file is skipped, and the reason told.
    folder = tmp_path / "well"
    write(folder / "W.las", open(path).read())
    write(folder / "W_ok.las", las(version, curves, "1000 10\n"))
    with pytest.warns(UserWarning, match=rf"load_well: skipped '.*W\.las': parse error: LAS: .* line {line} holds 3"):
        bore = voridez.GeoData("m").load_well("W", files=str(folder)).sidetrack("")
    assert bore.mnemonics() == ["GR"]


@VERSIONS
def test_rows_without_data_are_skipped_and_told_once(tmp_path, version):
    curves = "DEPT.M : d\nGR.API : g\nRHOB.G/C3 : r\n"
    # A title line inside the data, a short row, and the fragment of a cut-off
    # export at the end: a depth alone.
    rows = "DEPTH GR RHOB\n9616 10 2.1\n9617 11\n9618 12 2.3\n59\n"
    path = write(tmp_path / "W.las", las(version, curves, rows))
    bore, told = load(path)
    assert bore.log("GR").md() == [9616.0, 9617.0, 9618.0]
    assert values(bore, "RHOB") == [2.1, None, 2.3]
    line = first_data_line(version, curves)
    assert told == [
        f"load_well: '{path}': skipped 2 data rows holding only a depth or a depth that is not a number, "
        f"the first on line {line}",
        f"load_well: '{path}': 1 data row holds fewer values than the curves, the first at depth 9617 (2 values "
        "for 3 curves): the curves past a row's last value are NULL in it",
    ]


def test_a_comma_row_of_one_value_is_a_depth_alone(tmp_path):
    text = "~Version\n VERS. 3.0\n DLM. COMMA\n~Well\n NULL. -999.25\n~Log_Definition\nDEPT.M\nGR.API\n"
    path = write(tmp_path / "W.las", text + "~Log_Data\n1000,10,\n1001,,\n1002\n")
    bore, told = load(path)
    assert bore.log("GR").md() == [1000.0, 1001.0]
    assert values(bore, "GR") == [10, None]
    assert len(told) == 1 and "skipped 1 data row " in told[0] and "line 12" in told[0]


def test_a_table_out_of_proportion_to_the_file_is_refused_before_it_is_built(tmp_path):
    # 20,000 curve definitions over 20,000 rows of one value: 330 KB of file,
    # 400 million values once the curves the rows leave out were filled.
    curves = "".join(f"C{k}.U\n" for k in range(20000))
    rows = "".join(f"{k}\n" for k in range(20000))
    path = write(tmp_path / "W.las", "~Version\n VERS. 3.0\n~Curve\n" + curves + "~Log_Data\n" + rows)
    with pytest.raises(ValueError) as refused:
        load(path)
    assert str(refused.value) == (
        f"out of range: LAS 3.0: '{path}': a table of 20000 rows × 20000 curves does not fit in memory"
    )


# ---- quoted texts ---------------------------------------------------------------


@pytest.mark.parametrize(
    "version, dlm, rows",
    [
        ("3.0", "", '1000 "Bed Boundary" 10\n1001 "Fault" 11\n'),
        ("3.0", " DLM. COMMA : d\n", '1000,"Bed Boundary",10\n1001,"Fault",11\n'),
        ("2.0", " DLM. COMMA : d\n", '1000,"Bed Boundary",10\n1001,"silt",11\n'),
        ("2.0", "", '1000,"Bed Boundary",10\n1001,"very fine sand",11\n'),
    ],
    ids=["3.0 blanks", "3.0 commas", "2.0 commas", "2.0 commas without DLM"],
)
def test_a_quoted_text_is_one_value(tmp_path, version, dlm, rows):
    text = las(version, "DEPT.M : d\nLITH. : l\nDIP.DEG : p\n", rows).replace("~Well\n", dlm + "~Well\n")
    path = write(tmp_path / "W.las", text)
    bore, told = load(path)
    assert bore.mnemonics() == ["LITH", "DIP"]
    assert values(bore, "DIP") == [10, 11]
    assert values(bore, "LITH") == [None, None]
    # The text column is no log: told, the first text as written.
    assert told == [
        f"load_well: '{path}': 2 cells that are no number read as NULL, the first '\"Bed Boundary\"' at depth 1000"
    ]


# ---- rows without a depth ---------------------------------------------------------


@VERSIONS
@pytest.mark.parametrize(
    "rows, md, at",
    [
        # Recorded upwards, the last row's depth the null value.
        ("1002 2\n1001 1\n-999.25 0\n", [1001.0, 1002.0], 2),
        ("1000 1\n1001 2\nnan 3\n", [1000.0, 1001.0], 2),
        ("1000 1\n-999.25 2\n1001 3\n", [1000.0, 1001.0], 1),
    ],
    ids=["null depth, upwards", "NaN depth last", "null depth inside"],
)
def test_a_row_without_a_depth_is_left_out_and_told(tmp_path, version, rows, md, at):
    curves = "DEPT.M : d\nGR.API : g\n"
    path = write(tmp_path / "W.las", las(version, curves, rows))
    bore, told = load(path)
    assert bore.log("GR").md() == md
    assert bore.md_range() == (md[0], md[-1])
    line = first_data_line(version, curves) + at
    assert told == [
        f"load_well: '{path}': skipped 1 data row holding only a depth or a depth that is not a number, "
        f"the first on line {line}"
    ]


def test_a_real_null_value_that_is_a_depth_of_the_log_stays():
    # NULL 999.25 in a log sampled every 0.25 m from 999 m: the row at 999.25
    # is a depth of the log.
    bore, told = load(shared("las/lasio_null_equals_index.las"))
    assert bore.log("DT").md() == [999.0, 999.25, 999.5]
    assert told == []


# ---- rows separated by commas without a DLM line ---------------------------------


@pytest.mark.parametrize(
    "curves, rows, logs",
    [
        ("DEPT.M : d\nGR.API : g\nRHOB.G/C3 : r\n", "9616,10,2.1\n9617,11,2.2\n59\n", ["GR", "RHOB"]),
        # One curve defined, a surplus column in every row.
        ("DEPT.M : d\n", "9616,10\n9617,11\n59\n", ["UNKNOWN"]),
    ],
    ids=["curves defined", "a surplus column"],
)
def test_a_cut_off_comma_row_is_skipped_without_a_dlm_line(tmp_path, curves, rows, logs):
    path = write(tmp_path / "W.las", las("2.0", curves, rows))
    bore, told = load(path)
    assert bore.mnemonics() == logs
    assert bore.log(logs[0]).md() == [9616.0, 9617.0]
    assert values(bore, logs[0]) == [10, 11]
    surplus = [
        f"load_well: '{path}': 2 data rows hold more values than the 1 curve defined, the first at depth 9616: "
        "the column beyond them is kept as a curve named 'UNKNOWN'"
    ]
    assert told == [
        f"load_well: '{path}': skipped 1 data row holding only a depth or a depth that is not a number, "
        f"the first on line {first_data_line('2.0', curves) + 2}"
    ] + (surplus if logs == ["UNKNOWN"] else [])


# ---- memory in proportion to the file ---------------------------------------------


@VERSIONS
def test_one_row_of_many_values_is_refused_before_it_is_built(tmp_path, version):
    row = " ".join(["1"] * 100000)
    path = write(tmp_path / "W.las", las(version, "DEPT.M : d\nGR.API : g\n", row + "\n"))
    reader = "LAS" if version == "2.0" else "LAS 3.0"
    with pytest.raises(ValueError) as refused:
        load(path)
    assert str(refused.value) == (
        f"out of range: {reader}: '{path}': a table of 1 rows × 100000 curves does not fit in memory"
    )


def test_a_later_data_section_out_of_proportion_is_refused(tmp_path):
    curves = "".join(f"C{k}.U\n" for k in range(2000))
    rows = "".join(f"{k}\n" for k in range(20000))
    path = write(tmp_path / "W.las", las("2.0", curves, "0 " + " ".join(["1"] * 1999) + "\n~A\n" + rows))
    with pytest.raises(ValueError) as refused:
        load(path)
    assert str(refused.value) == (
        f"out of range: LAS: '{path}': a table of 20001 rows × 2000 curves does not fit in memory"
    )


# ---- logs recorded upwards ------------------------------------------------------

UPWARDS = "104 14\n103 13\n102 12\n101 11\n100 10\n"


@VERSIONS
def test_a_log_recorded_upwards_comes_ascending(tmp_path, version):
    bore, told = load(write(tmp_path / "W.las", las(version, "DEPT.M : d\nGR.API : g\n", UPWARDS)))
    assert told == []
    log = bore.log("GR")
    assert log.md() == [100.0, 101.0, 102.0, 103.0, 104.0]
    assert values(bore, "GR") == [10, 11, 12, 13, 14]
    assert bore.md_range() == (100.0, 104.0)
    assert log.at_md(102.5) == pytest.approx(12.5)
    bore.add_top("A", 101.0)
    bore.add_top("B", 104.0)
    stats = bore.zone_stats("GR", zone="A")
    assert (stats.count, stats.min, stats.max) == (3, 11, 13)


@VERSIONS
def test_depths_that_rise_and_fall_are_kept_as_read_and_told(tmp_path, version):
    curves = "DEPT.M : d\nGR.API : g\n"
    path = write(tmp_path / "W.las", las(version, curves, "100 1\n101 2\n100.5 3\n102 4\n"))
    bore, told = load(path)
    assert bore.log("GR").md() == [100.0, 101.0, 100.5, 102.0]
    line = first_data_line(version, curves) + 2
    assert told == [
        f"load_well: '{path}': the depths neither only rise nor only fall (the order breaks on line {line}); "
        "the rows are kept as read"
    ]


def test_a_real_log_recorded_upwards():
    bore, _ = load(shared("las/lasio_1.2_sample.las"))
    assert bore.log("DT").md() == [1669.75, 1669.875, 1670.0]
    assert bore.md_range() == (1669.75, 1670.0)
    assert bore.log("ILD").at_md(1669.8) == pytest.approx(105.6)


# ---- LAS 3.0 section arrays -----------------------------------------------------


RUNS = (
    "~Version\n VERS. 3.0\n~Well\n NULL. -999.25\n"
    "~Log_Definition[1]\n DEPT.M : d\n GR.API : g\n"
    "~Log_Data[1] | Log_Definition[1]\n1000 10\n1001 11\n"
    "~Core_Definition\n CDEP.M : d\n POR.V/V : p\n"
    "~Core_Data | Core_Definition\n1000.5 0.2\n"
    "~Log_Definition[2]\n DEPT.M : d\n GR.API : g\n RES.OHMM : r\n"
    "~Log_Data[2] | Log_Definition[2]\n2000 20 5\n2001 21 6\n"
)


def test_every_run_of_the_log_group_is_read(tmp_path):
    path = write(tmp_path / "W.las", RUNS)
    bore, told = load(path)
    # The second run's curves are logs on their own depths, a mnemonic the
    # first run carries numbered as the logging runs of several files are.
    assert bore.mnemonics() == ["GR", "GR:2", "RES"]
    assert bore.log("GR").md() == [1000.0, 1001.0]
    assert bore.log("GR:2").md() == [2000.0, 2001.0]
    assert values(bore, "RES") == [5, 6]
    assert bore.md_range() == (1000.0, 2001.0)
    assert told == [
        f"load_well: '{path}': 1 data section not read: ~Core_Data",
        f"load_well: well 'W': the logging runs of one file, '{path}', carry the same mnemonic; the curves are "
        "numbered in load order: 'GR' from its first run, 'GR:2' from ~Log_Data[2]",
    ]


def test_runs_beside_other_files_of_the_bore_are_numbered_in_load_order(tmp_path):
    folder = tmp_path / "W"
    runs = write(folder / "W_a.las", RUNS)
    other = write(folder / "W_b.las", las("2.0", "DEPT.M : d\nRES.OHMM : r\n", "3000 7\n"))
    bore, told = load(folder)
    assert bore.mnemonics() == ["GR", "GR:2", "RES", "RES:2"]
    assert bore.log("RES:2").md() == [3000.0]
    assert told[-1] == (
        "load_well: well 'W': several files carry the same mnemonic; the curves are numbered in load order: "
        f"'GR' from '{runs}', 'GR:2' from '{runs} ~Log_Data[2]'; 'RES' from '{runs} ~Log_Data[2]', "
        f"'RES:2' from '{other}'"
    )


def test_each_runs_curves_are_told_from_that_run(tmp_path):
    # Runs of one and of two curves: each log's source is its own run.
    text = V3_HEAD.replace("~Log_Definition\n", "~Curve\n DEPT.M : d\n GR.API : g\n~Ascii\n1000 1\n")
    text += "~Curve\n DEPT.M : d\n GR.API : g\n RES.OHMM : r\n~Ascii\n2000 2 5\n"
    text += "~Curve\n DEPT.M : d\n GR.API : g\n~Ascii\n3000 3\n~Ascii\n4000 4\n"
    path = write(tmp_path / "W.las", text)
    bore, told = load(path)
    assert bore.mnemonics() == ["GR", "GR:2", "RES", "GR:3", "GR:4"]
    assert [bore.log(m).md() for m in ("GR", "RES", "GR:4")] == [[1000.0], [2000.0], [4000.0]]
    assert told == [
        f"load_well: well 'W': the logging runs of one file, '{path}', carry the same mnemonic; the curves are "
        "numbered in load order: 'GR' from its first run, 'GR:2' from ~Ascii[2], 'GR:3' from ~Ascii[3], "
        "'GR:4' from ~Ascii[4]"
    ]


def test_the_warning_of_many_runs_stays_within_a_few_paths(tmp_path):
    # 300 runs of GR and RES in one file under a long folder path: every
    # curve is numbered, and the warning names the first ten and counts the
    # others instead of repeating the path for each of 600 curves.
    folder = tmp_path
    for _ in range(4):
        folder = folder / ("d" * 200)
    text = V3_HEAD.replace("~Log_Definition\n", "")
    for k in range(300):
        text += f"~Curve\n DEPT.M : d\n GR.API : g\n RES.OHMM : r\n~Ascii\n{1000 + k} 1 2\n"
    path = write(folder / "W.las", text)
    bore, told = load(path)
    assert bore.mnemonics()[-2:] == ["GR:300", "RES:300"]
    assert told == [
        f"load_well: well 'W': the logging runs of one file, '{path}', carry the same mnemonic; the curves are "
        "numbered in load order: 'GR' from its first run, 'GR:2' from ~Ascii[2], 'GR:3' from ~Ascii[3], 'GR:4' from "
        "~Ascii[4], 'GR:5' from ~Ascii[5], 'GR:6' from ~Ascii[6], 'GR:7' from ~Ascii[7], 'GR:8' from ~Ascii[8], "
        "'GR:9' from ~Ascii[9], 'GR:10' from ~Ascii[10] and 589 more numbered curves"
    ]


def test_a_run_past_the_bounds_leaves_the_log_and_the_other_runs(tmp_path):
    # The second run: 2,000 curves over 20,000 rows of one value, far more
    # than its bytes can describe; the third is read.
    defs = "".join(f"C{k}.U\n" for k in range(2000))
    rows = "".join(f"{k}\n" for k in range(20000))
    text = V3_HEAD + "DEPT.M\nGR.API\n~Log_Data\n1000 1\n1001 2\n"
    text += "~Log_Definition[2]\n" + defs + "~Log_Data[2]\n" + rows
    text += "~Log_Definition[3]\nDEPT.M\nRES.OHMM\n~Log_Data[3]\n2000 5\n"
    path = write(tmp_path / "W.las", text)
    bore, told = load(path)
    assert bore.mnemonics() == ["GR", "RES"]
    assert values(bore, "GR") == [1, 2]
    assert bore.log("RES").md() == [2000.0]
    assert told == [
        f"load_well: '{path}': skipped the data section ~Log_Data[2]: with it the file would make 2004 curves "
        "of 40000006 values in all, more than it can describe"
    ]


# ---- a NULL line without a value -------------------------------------------------


@VERSIONS
def test_a_null_line_without_a_value_reads(tmp_path, version):
    text = las(version, "DEPT.M : d\nGR.API : g\n", "1000 -999.25\n1001 7\n").replace("NULL. -999.25 : n", "NULL.   :")
    bore, _ = load(write(tmp_path / "W.las", text))
    assert values(bore, "GR") == [None, 7]


# ---- feet and metres -------------------------------------------------------------


@VERSIONS
@pytest.mark.parametrize(
    "project, depth, strt, told",
    [
        ("m", "DEPT.F", "", "F"),
        ("m", "DEPT.FT", "", "FT"),
        ("m", "DEPT.feet", "", "feet"),
        ("m", "DEPT.", " STRT.FT 1000 : s\n", "FT"),
        ("ft", "DEPT.M", "", "M"),
        ("ft", "DEPT.METRES", "", "METRES"),
        ("m", "DEPT ..1IN", "", ".1IN"),
        ("ft", "DEPT ..1IN", "", ".1IN"),
        ("m", "DEPT.M", " STRT.FT 1000 : s\n", None),
        ("ft", "DEPT.FT", "", None),
        # An index in time is told as such, whatever the STRT line says.
        ("m", "ETIM.S", " STRT.FT 0 : s\n", ("time", "S")),
        ("m", "ETIM.MS", "", ("time", "MS")),
        ("m", "DEPT.", "", None),
    ],
    ids=lambda v: v.strip().replace(" ", "") if isinstance(v, str) else str(v),
)
def test_a_depth_unit_other_than_the_projects_is_told(tmp_path, version, project, depth, strt, told):
    text = las(version, depth + " : d\nGR.API : g\n", "1000 1\n1001 2\n").replace("~Well\n", "~Well\n" + strt)
    path = write(tmp_path / "W.las", text)
    bore, got = load(path, unit=project)
    assert bore.log("GR").md() == [1000.0, 1001.0]  # nothing converted
    if told is None:
        want = []
    elif isinstance(told, tuple):
        want = [time_note(path, told[1])]
    else:
        want = [
            f"load_well: '{path}': depth unit '{told}' is not the project unit '{project}'; "
            "depths are stored as written, not converted"
        ]
    assert got == want


@VERSIONS
@pytest.mark.parametrize("encoding", ["utf-8", "latin-1"])
def test_a_unit_before_a_no_break_space_is_told(tmp_path, version, encoding):
    text = las(version, "DEPT.F\u00a0 : d\nGR.API : g\n", "1000 1\n1001 2\n")
    path = tmp_path / "W.las"
    path.write_bytes(text.encode(encoding))
    _, told = load(path)
    assert told == [
        f"load_well: '{path}': depth unit 'F' is not the project unit 'm'; depths are stored as written, "
        "not converted"
    ]


def time_note(path, unit):
    return f"load_well: '{path}': index unit '{unit}' is a unit of time; the file's samples are placed by time, not depth"


def test_real_files_in_tenths_of_an_inch_and_in_seconds():
    path = shared("las/lasio_2.0_tenth_inch_index.las")
    _, told = load(path)
    assert told == [
        f"load_well: '{path}': depth unit '.1IN' is not the project unit 'm'; depths are stored as written, "
        "not converted"
    ]
    path = shared("las/lasio_2.0_time_index.las")
    bore, told = load(path)
    assert told == [
        f"load_well: '{path}': the data end at depth 1.5 while the header's STOP is 39.9: the file may be cut short; "
        "the 6 samples read are kept",
        time_note(path, "S"),
    ]
    assert bore.log("BFR1").md()[:2] == [0.0, 0.3]


# ---- cells read otherwise than as one number ----------------------------------


@VERSIONS
def test_numbers_run_together_keep_the_curves_after_them(tmp_path, version):
    # A fixed-width column overflowing runs two numbers together: split at
    # the sign between them, or (two points) NULL in the two curves the cell
    # stands for; the last value stays the last curve's either way.
    curves = "DEPT.M : d\nA.U : a\nB.U : b\nC.U : c\nD.U : d\n"
    rows = "1000 1 2 3 9\n1001 4 5.5-66 7\n1002 4 5.51166.0 8\n1003 1 2 3 9\n"
    path = write(tmp_path / "W.las", las(version, curves, rows))
    bore, told = load(path)
    assert values(bore, "A") == [1, 4, 4, 1]
    assert values(bore, "B") == [2, 5.5, None, 2]
    assert values(bore, "C") == [3, -66, None, 3]
    assert values(bore, "D") == [9, 7, 8, 9]
    assert told == [
        f"load_well: '{path}': 2 data rows hold two numbers run together without a blank, the first at depth 1001: "
        "1 cell split at the sign between the numbers, 1 cell that cannot be split left NULL in the curves it spans"
    ]


@pytest.mark.parametrize("version", ["2.0", "3.0", "3.0 TAB"])
def test_a_decimal_comma_reads_where_commas_separate_no_values(tmp_path, version):
    sep = "\t" if version == "3.0 TAB" else " "
    text = las(version[:3], "DEPT.M : d\nPHIE.V/V : p\n", f"1000{sep}0,25\n1001{sep}0,5\n1002{sep}1,2,3\n")
    if version == "3.0 TAB":
        text = text.replace("VERS. 3.0 : v\n", "VERS. 3.0 : v\n DLM. TAB : d\n")
    path = write(tmp_path / "W.las", text)
    bore, told = load(path)
    assert values(bore, "PHIE") == [0.25, 0.5, None]
    assert told == [
        f"load_well: '{path}': read 2 values written with a decimal comma, the first '0,25' at depth 1000",
        f"load_well: '{path}': 1 cell that is no number read as NULL, the first '1,2,3' at depth 1002",
    ]


DELIMITED = pytest.mark.parametrize(
    "version, sep", [("2.0", " "), ("3.0", " "), ("2.0", "\t"), ("3.0", "\t"), ("2.0", ","), ("3.0", ",")],
    ids=["2.0 blanks", "3.0 blanks", "2.0 TAB", "3.0 TAB", "2.0 COMMA", "3.0 COMMA"],
)


def delimited(version, curves, rows, sep):
    """A LAS file whose rows (written with blanks) are separated by `sep`,
    declared on a DLM line."""
    text = las(version, curves, rows.replace(" ", sep))
    dlm = {" ": "", "\t": " DLM. TAB : d\n", ",": " DLM. COMMA : d\n"}[sep]
    return text.replace(f"VERS. {version} : v\n", f"VERS. {version} : v\n{dlm}")


@DELIMITED
def test_cells_that_are_no_number_are_null_and_told(tmp_path, version, sep):
    curves = "DEPT.M : d\nA.U : a\nB.U : b\nC.U : c\n"
    cells = ["abc", "1.2.3", "--5", "0x1A"] + (["1,234,5"] if sep != "," else [])
    rows = "1000 1 2 3\n" + "".join(f"{1001 + k} {c} 2 3\n" for k, c in enumerate(cells))
    path = write(tmp_path / "W.las", delimited(version, curves, rows, sep))
    bore, told = load(path)
    assert values(bore, "A") == [1] + [None] * len(cells)
    assert values(bore, "B") == [2] * (len(cells) + 1)
    assert told == [
        f"load_well: '{path}': {len(cells)} cells that are no number read as NULL, the first 'abc' at depth 1001"
    ]


@DELIMITED
def test_a_value_beyond_the_float_range_is_null_and_told(tmp_path, version, sep):
    curves = "DEPT.M : d\nA.U : a\nB.U : b\n"
    path = write(tmp_path / "W.las", delimited(version, curves, "1000 1e400 2\n1001 3 -1E+999\n1002 inf 5\n", sep))
    bore, told = load(path)
    # A number too large for a double is no infinity; "inf" as written is one.
    assert values(bore, "A") == [None, 3, math.inf]
    assert values(bore, "B") == [2, None, 5]
    assert told == [
        f"load_well: '{path}': 2 values beyond the range of 64-bit floats read as NULL, the first '1e400' at depth 1000"
    ]


@DELIMITED
def test_rows_with_fewer_values_than_the_curves_are_told(tmp_path, version, sep):
    curves = "DEPT.M : d\nA.U : a\nB.U : b\nC.U : c\n"
    path = write(tmp_path / "W.las", delimited(version, curves, "1000 1 2 3\n1001 11.5 3.1\n1002 4\n1003 7 8 9\n", sep))
    bore, told = load(path)
    assert values(bore, "A") == [1, 11.5, 4, 7]
    assert values(bore, "B") == [2, 3.1, None, 8]
    assert values(bore, "C") == [3, None, None, 9]
    assert told == [
        f"load_well: '{path}': 2 data rows hold fewer values than the curves, the first at depth 1001 (3 values for "
        "4 curves): the curves past a row's last value are NULL in it"
    ]


@pytest.mark.parametrize("version", ["2.0", "3.0"])
@pytest.mark.parametrize("sep", ["\t", ","], ids=["TAB", "COMMA"])
def test_a_run_on_cell_between_delimiters_nulls_only_its_own_curve(tmp_path, version, sep):
    # The delimiters place every cell: numbers run together in one cell are
    # no number in that cell's curve, and the cells after it keep theirs, in
    # rows as long as the curves and in short ones.
    curves = "DEPT.M : d\nA.U : a\nB.U : b\nC.U : c\n"
    rows = "1000 1.12.1 2 3\n1001 1 5.5-66 3\n1002 7.020101130.188 8\n1003 4 5 6\n"
    path = write(tmp_path / "W.las", delimited(version, curves, rows, sep))
    bore, told = load(path)
    assert values(bore, "A") == [None, 1, None, 4]
    assert values(bore, "B") == [2, None, 8, 5]
    assert values(bore, "C") == [3, 3, None, 6]
    assert told == [
        f"load_well: '{path}': 1 data row holds fewer values than the curves, the first at depth 1002 (3 values for "
        "4 curves): the curves past a row's last value are NULL in it",
        f"load_well: '{path}': 3 cells that are no number read as NULL, the first '1.12.1' at depth 1000",
    ]


# ---- a file cut short ----------------------------------------------------------

NF1 = Path(__file__).resolve().parents[2] / "examples" / "data" / "wells" / "NF-1" / "NF-1.las"


def nf1_head_and_rows(rows):
    """NF-1.las's header (STRT 1600, STOP 2080, STEP 0.5) and its first rows."""
    lines = NF1.read_bytes().split(b"\n")
    start = next(k for k, line in enumerate(lines) if line.startswith(b"~A")) + 1
    return b"\n".join(lines[: start + rows]) + b"\n"


def cut_note(path, last, stop, samples):
    return (
        f"load_well: '{path}': the data end at depth {last} while the header's STOP is {stop}: the file may be cut "
        f"short; the {samples} samples read are kept"
    )


def test_an_interrupted_copy_is_told_and_its_samples_kept(tmp_path):
    # An interrupted copy: the header, the first 10 rows, then the NUL bytes
    # of the space the copy had taken.
    path = tmp_path / "NF-1.las"
    path.write_bytes(nf1_head_and_rows(10) + b"\0" * 4096)
    bore, told = load(path)
    assert bore.log("GR").md() == [1600 + 0.5 * k for k in range(10)]
    assert values(bore, "GR")[-1] == 129.6122
    assert told == [cut_note(path, 1604.5, 2080, 10)]


UPWARD = (
    "~Version\n VERS. {v} : v\n WRAP. NO : w\n~Well\n STRT.M 1010 : s\n STOP.M {stop} : s\n STEP.M {step} : s\n"
    " NULL. -999.25 : n\n~Curve\nDEPT.M : d\nGR.API : g\nRT.OHMM : r\n~A\n1010 50 2\n1009.5 51 3\n1009 52 4\n"
)


@pytest.mark.parametrize(
    "text, tail, note",
    [
        # A download broken off inside a row: the row is left out (told
        # below), and the data end short of STOP.
        (nf1_head_and_rows(10), b"   1605.00    94.28", (1604.5, 2080, 10)),
        # Recorded upwards (a negative STEP): short of STOP above the data.
        (UPWARD.format(v="2.0", stop=1000, step=-0.5).encode(), b"\0" * 512, (1009, 1000, 3)),
        (UPWARD.format(v="3.0", stop=1000, step=-0.5).encode(), b"\0" * 512, (1009, 1000, 3)),
        # Within one step of STOP, a STEP of 0 (irregular sampling), no STOP.
        (UPWARD.format(v="2.0", stop=1008.5, step=-0.5).encode(), b"\0" * 512, None),
        (UPWARD.format(v="2.0", stop=1000, step=0).encode(), b"\0" * 512, None),
        (UPWARD.replace(" STOP.M {stop} : s\n", "").format(v="2.0", step=-0.5).encode(), b"\0" * 512, None),
        # Cut at a row's end, with nothing after it: the data alone cannot
        # tell a cut from a header written for more data, and either way the
        # user should know that STOP is not reached.
        (nf1_head_and_rows(10), b"", (1604.5, 2080, 10)),
        (UPWARD.format(v="2.0", stop=1000, step=-0.5).encode(), b"", (1009, 1000, 3)),
        # A whole file padded with NUL bytes.
        (NF1.read_bytes(), b"\0" * 4096, None),
    ],
    ids=["broken inside a row", "upwards 2.0", "upwards 3.0", "within a step", "STEP 0", "no STOP",
         "whole rows", "whole rows upwards", "whole file padded"],
)
def test_data_ending_short_of_stop_are_told(tmp_path, text, tail, note):
    path = tmp_path / "W.las"
    path.write_bytes(text + tail)
    _, told = load(path)
    told = [t for t in told if "the file ends inside" not in t]
    assert told == ([cut_note(path, *note)] if note else [])


@pytest.mark.parametrize("version", ["2.0", "3.0", "3.0 COMMA"])
@pytest.mark.parametrize(
    "last, kept, cut",
    [
        # Broken off after a cell: the row lacks values.
        ("1002 5", [1000, 1001], True),
        ("1002", [1000, 1001], True),
        # Broken off inside the last number: the row holds every value, but
        # the NUL bytes of an interrupted copy follow it.
        ("1002 5 6.2\0\0\0\0", [1000, 1001], True),
        # A writer that ends its last row without a line end.
        ("1002 5 6", [1000, 1001, 1002], False),
        ("1002 5 6  ", [1000, 1001, 1002], False),
        # Cut at a line end, or a short row with its line end: no cut shows.
        ("", [1000, 1001], False),
        ("1002 5\n", [1000, 1001, 1002], False),
    ],
    ids=["after a cell", "after the depth", "inside a number, NUL after", "no line end", "blanks after",
         "at a line end", "short row ended"],
)
def test_a_row_cut_by_the_end_of_the_file_is_left_out_and_told(tmp_path, version, last, kept, cut):
    curves = "DEPT.M : d\nA.U : a\nB.U : b\n"
    rows = "1000 1 2\n1001 3 4\n" + last
    text = las(version[:3], curves, rows)
    if version.endswith("COMMA"):
        text = las("3.0", curves, rows.replace(" ", ",")).replace("VERS. 3.0 : v\n", "VERS. 3.0 : v\n DLM. COMMA : d\n")
    path = tmp_path / "W.las"
    path.write_bytes(text.encode())
    bore, told = load(path)
    assert bore.log("A").md() == kept
    line = first_data_line(version[:3], curves) + 2 + (1 if version.endswith("COMMA") else 0)
    assert [t for t in told if "the file ends inside" in t] == (
        [f"load_well: '{path}': the file ends inside the data row on line {line}: the row is left out"] if cut else []
    )
