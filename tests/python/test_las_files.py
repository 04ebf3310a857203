"""LAS files as a user loads them: `GeoData.load_well` on one file, then the
curves by name. Small files written by the tests show each fault; the real
files of the shared folder check the same behaviour on exports of other tools."""

import math
import re
import warnings

import pytest

import voridez
from project_files import shared, without_vertical, write


def load(path, well_id="W"):
    """The main bore of a well loaded from one LAS file."""
    return voridez.GeoData("m").load_well(well_id, files=str(path)).sidetrack("")


def values(bore, mnemonic):
    return [None if math.isnan(v) else v for v in bore.log(mnemonic).values()]


def las2(curve_lines, rows, version_lines=""):
    return (
        "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n" + version_lines + "~Well\n NULL. -999.25 : n\n"
        "~Curve\n" + curve_lines + "~A\n" + rows
    )


def las3(curve_lines, rows):
    return (
        "~Version\n VERS. 3.0 : v\n~Well\n NULL. -999.25 : n\n"
        "~Log_Definition\n" + curve_lines + "~Log_Data | Log_Definition\n" + rows
    )


# ---- a curve without a mnemonic keeps its column ----------------------------


@pytest.mark.parametrize("make", [las2, las3], ids=["2.0", "3.0"])
@pytest.mark.parametrize("nameless", [" .OHMM  : resistivity\n", ".ILM .OHMM\n"])
def test_a_nameless_curve_keeps_its_column(tmp_path, make, nameless):
    curves = "DEPT.M : depth\nGR.API : gamma\n" + nameless + "RT.OHMM : deep\n"
    bore = load(write(tmp_path / "W.las", make(curves, "100 10 1 7\n101 11 2 8\n")))
    assert bore.mnemonics() == ["GR", "UNKNOWN", "RT"]
    assert values(bore, "GR") == [10, 11]
    assert values(bore, "UNKNOWN") == [1, 2]
    assert values(bore, "RT") == [7, 8]
    assert bore.log("RT").md() == [100, 101]


# ---- LAS 3.0: the log data under their own definitions -----------------------

V3_GROUPS = (
    "~Version\n VERS. 3.0 : v\n DLM. COMMA : d\n~Well\n NULL. -999.25 : n\n"
    "~Log_Definition\n DEPT.M : depth\n GR.API : gamma\n RHOB.K/M3 : density\n"
    "~Drilling_Definition\n DDEP.ft : depth\n ROP.ft/hr : rate\n"
    "~Perforations_Definition\n PERFT.M : top\n PERFB.M : base\n SHOTS.1/M : shots\n"
    "~Drilling_Data | Drilling_Definition\n322.0,24.0\n323.0,37.5\n"
    "~Perforations_Data | Perforations_Definition\n545.5,550.6,12\n"
    "~Log_Data | Log_Definition\n1670.0,45.2,2550\n1670.5,48.9,2551\n1671.0,-999.25,2549\n"
)


def test_v3_log_data_under_the_log_definitions(tmp_path):
    bore = load(write(tmp_path / "W.las", V3_GROUPS))
    assert bore.mnemonics() == ["GR", "RHOB"]
    assert bore.log("GR").md() == [1670.0, 1670.5, 1671.0]
    assert values(bore, "GR") == [45.2, 48.9, None]
    assert values(bore, "RHOB") == [2550, 2551, 2549]


def test_v3_sample_with_every_group_reads_its_logs():
    bore = load(shared("las/lasio_3.0_cwls_sample.las"))
    assert bore.mnemonics() == ["DT", "RHOB", "NPHI", "SFLU", "SFLA", "ILM", "ILD", "YME", "CDES"] + [
        f"NMR[{k}]" for k in range(1, 6)
    ]
    # The sample runs upwards; its rows come ascending.
    assert bore.log("ILD").md() == [1669.75, 1669.875, 1670.0]
    assert values(bore, "ILD") == [105.6, 105.6, 105.6]
    assert values(bore, "YME") == [2.85e12, 1.47e12, 1.45e12]


# Files with one data group read as before: the data section with the
# definition just before it.
@pytest.mark.parametrize(
    "name, mnemonics, first_md, rows",
    [
        ("lasio_3.0_phase_sections_latin1.las", ["AORIENT", "ALONG_DL", "ASTATE"], 0.0, 6),
        ("lasio_3.0_single_section.las", ["Bottom", "Delta", "Difference", "Flip", "Top"], 0.0, 161),
        (
            "lasio_3.0_tab_drilling.las",
            ["Total_Vertical_Depth", "Recording_date", "Clay-S", "Sand-FSS", "Sand-SIS"],
            18400.0,
            401,
        ),
    ],
)
def test_v3_real_files_with_one_group(name, mnemonics, first_md, rows):
    bore = load(shared("las/" + name))
    assert bore.mnemonics() == mnemonics
    md = bore.log(mnemonics[-1]).md()
    assert (md[0], len(md)) == (first_md, rows)


def test_v3_repeated_log_sections_are_runs_of_the_log():
    # Six ~Curve / ~Ascii pairs: the first is read as before, each later one
    # is a logging run of its own, its repeated mnemonics numbered.
    path = shared("las/lasio_3.0_repeated_ascii_sections.las")
    with pytest.warns(UserWarning, match=r"the logging runs of one file, '.*\.las', carry the same mnemonic; "
                      r"the curves are numbered in load order: 'TVD' from its first run, 'TVD:2' from ~Ascii\[2\], .*"
                      r" and 5 more numbered curves$"):
        bore = load(path)
    names = bore.mnemonics()
    assert names[:4] == ["AZIMUTH", "INCLINATION", "TVD", "TVDSS"]
    md = bore.log("TVDSS").md()
    assert (md[0], len(md)) == (268.0, 82)
    assert names[4:10] == ["THL", "TVD:2", "TVDBML", "TVDSS:2", "XOFFSET", "YOFFSET"]
    assert bore.log("L1_G").md()[:2] == [2967.5, 2968.0]
    assert values(bore, "L1_G")[0] == 21.8125


# ---- one text for both versions ----------------------------------------------


def encoded(text, form):
    """The bytes of `text` as one writer or another stores it."""
    return {
        "utf-8 bom": b"\xef\xbb\xbf" + text.encode("utf-8"),
        "latin-1": text.encode("latin-1"),
        "utf-16le bom": b"\xff\xfe" + text.encode("utf-16-le"),
        "utf-16be": text.encode("utf-16-be"),
    }[form]


@pytest.mark.parametrize("make", [las2, las3], ids=["2.0", "3.0"])
@pytest.mark.parametrize("eol", ["\n", "\r\n", "\r"], ids=["LF", "CRLF", "CR"])
@pytest.mark.parametrize("form", ["utf-8 bom", "latin-1", "utf-16le bom", "utf-16be"])
def test_every_encoding_and_line_end_reads_the_same(tmp_path, make, eol, form):
    text = make("DEPT.M : depth\nT\u00e9mp.DEGC : t\nGR.API : gamma\n", "100 7 10\n101 8 -999.25\n102 9 12\n")
    path = tmp_path / "W.las"
    path.write_bytes(encoded(text.replace("\n", eol), form))
    bore = load(path)
    assert bore.mnemonics() == ["T\u00e9mp", "GR"]
    assert bore.log("GR").md() == [100.0, 101.0, 102.0]
    assert values(bore, "T\u00e9mp") == [7, 8, 9]
    assert values(bore, "GR") == [10, None, 12]


# ---- LAS 2.0: rows separated by commas without a DLM line --------------------

COMMA_ROWS = "1000.5,45.2,-999.25\n1001.0, 48.9 , 0.21\n1001.5,,0.19\n"


@pytest.mark.parametrize("dlm", ["", " DLM. COMMA : d\n"], ids=["no DLM", "DLM COMMA"])
def test_comma_rows_read_as_comma_separated(tmp_path, dlm):
    curves = "DEPT.M : depth\nGR.API : gamma\nPHIE.V/V : porosity\n"
    bore = load(write(tmp_path / "W.las", las2(curves, COMMA_ROWS, version_lines=dlm)))
    assert bore.log("GR").md() == [1000.5, 1001.0, 1001.5]
    assert values(bore, "GR") == [45.2, 48.9, None]
    assert values(bore, "PHIE") == [None, 0.21, 0.19]


def told(path):
    """The warnings of loading one file, with the path the loader names."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        bore = load(path)
    return bore, without_vertical([str(w.message) for w in caught if w.category is voridez.LoadWarning])


# The values lasio 0.32 reads from the two real files, the rows in ascending
# depth.
def test_a_decimal_comma_among_blanks_reads_as_a_decimal_mark():
    path = shared("las/lasio_comma_decimal_mark.las")
    bore, warned = told(path)
    assert bore.log("SFLU").md() == [1669.75, 1669.875, 1670.0]
    assert values(bore, "SFLU") == [123.45, 123.42, 123.45]
    assert values(bore, "SFLA") == [123.45, 123.45, 123.45]
    assert warned[0] == (
        f"load_well: '{path}': read 1 value written with a decimal comma, the first '123,420' at depth 1669.875"
    )
    assert len(warned) == 2 and "the file may be cut short" in warned[1]  # its STOP, 1660, is never reached


def test_numbers_run_together_are_split_and_the_curves_after_them_kept():
    path = shared("las/lasio_null_runon_numbers.las")
    bore, warned = told(path)
    assert bore.log("C06").md() == [7684.0, 7684.5, 7685.0, 7685.5, 7686.0]
    assert values(bore, "C04") == [7.682, None, 7.33, None, 9.207]
    assert values(bore, "C05") == [4182.679, None, -19508.961, None, 4648.011]
    assert values(bore, "C06") == [10.515, 10.515, 10.424, 10.56, 10.609]
    assert values(bore, "C03") == [0.386, 0.402, 0.411, 0.412, 0.415]
    assert f"load_well: '{path}': 3 data rows hold two numbers run together without a blank, the first at depth " \
           "7685.5: 1 cell split at the sign between the numbers, 2 cells that cannot be split left NULL in the " \
           "curves they span" in warned


# ---- every real file of the shared folder ------------------------------------

# The LAS 1.2 files: (name, logs, samples, first md, last md).
LAS_1_2 = [
    ("alog_1.2_freeform_well_section.las", 8, 24, 0.0, 0.0),
    ("lasio_1.2_array_mnemonic_wide.las", 15, 1, 27.5, 27.5),
    ("lasio_1.2_dot_in_mnemonic.las", 4, 3, 1669.75, 1670.0),
    ("lasio_1.2_sample.las", 7, 3, 1669.75, 1670.0),
    ("lasio_1.2_sample_wrapped.las", 35, 5, 909.5, 910.0),
    ("lasio_bad_param_section.las", 7, 3, 1669.75, 1670.0),
    ("lasio_comma_decimal_mark.las", 7, 3, 1669.75, 1670.0),
    ("lasio_enc_cp1252.las", 7, 3, 1669.75, 1670.0),
    ("lasio_enc_utf8_bom.las", 7, 3, 1669.75, 1670.0),
    ("lasio_missing_null_line.las", 7, 3, 1669.75, 1670.0),
    ("lasio_null_err_token.las", 7, 3, 1669.75, 1670.0),
    ("lasio_null_runon_numbers.las", 6, 5, 7684.0, 7686.0),
]


@pytest.mark.parametrize("name, logs, samples, first, last", LAS_1_2, ids=[row[0] for row in LAS_1_2])
def test_las_1_2_files_load(name, logs, samples, first, last):
    path = shared("las/" + name)
    with open(path, encoding="latin-1") as f:
        assert re.search(r"VERS\.\s+1\.2", f.read())
    bore = load(path)
    assert len(bore.mnemonics()) == logs
    md = bore.log(bore.mnemonics()[-1]).md()
    assert (len(md), md[0], md[-1]) == (samples, first, last)


@pytest.mark.parametrize(
    "name, note",
    [
        # A STOP the data never reach is told, whatever the cause.
        ("lasio_2.0_stop_disagrees_with_data.las", "the data end at depth 1669.75 while the header's STOP is 1660: "
         "the file may be cut short; the 3 samples read are kept"),
        ("lasio_3.0_single_section.las", "the data end at depth 160 while the header's STOP is 163: "
         "the file may be cut short; the 161 samples read are kept"),
        # Data reaching STOP, or sampled irregularly (STEP 0): nothing.
        ("lasio_2.0_sample.las", None),
        ("lasio_1.2_sample.las", None),
        ("lasio_2.0_string_column_step0.las", None),
    ],
)
def test_real_files_whose_data_stop_short_of_stop_are_told(name, note):
    path = shared(f"las/{name}")
    _, warned = told(path)
    assert [w for w in warned if "cut short" in w] == ([f"load_well: '{path}': {note}"] if note else [])


# ---- a depth column without a number ------------------------------------------

TIME_INDEXED = las2(
    "TIME.HHMMSS : time\nDATE.D : date\nDEPT.M : bit depth\nGR.API : gamma\n",
    "00:00:00 01-Jan-20 1500.2435 126.56\n00:00:01 01-Jan-20 1500.3519 127.01\n",
)


def test_a_file_whose_index_holds_no_number_gives_no_logs(tmp_path):
    folder = tmp_path / "W"
    write(folder / "W.las", las2("DEPT.M : depth\nRHOB.G/C3 : density\n", "1500 2.31\n1501 2.35\n"))
    write(folder / "W_time.las", TIME_INDEXED)
    with pytest.warns(UserWarning, match=r"W_time\.las.*no md/depth curve: the index curve 'TIME' holds no number"):
        bore = load(folder)
    assert bore.mnemonics() == ["RHOB"]
    assert bore.log("RHOB").md() == [1500.0, 1501.0]


def test_loading_only_a_time_indexed_file_fails():
    path = shared("las/lasio_2.0_time_date_columns.las")
    with pytest.raises(ValueError, match="no md/depth curve: the index curve 'TIME' holds no number"):
        load(path)


# ---- line ends ------------------------------------------------------------------

# The layout of the CWLS samples: a "#" line first, a FIELD: line in the well
# section. With lone carriage returns ending its lines (old Macintosh
# exports), in UTF-8 or UTF-16, the file is still a LAS file by its content.
CWLS_LAYOUT = (
    "# LAS file written by a logging unit\n~VERSION INFORMATION\n VERS. 2.0 : v\n WRAP. NO : w\n"
    "~WELL INFORMATION\n FLD .  FIELD: NORTH FIELD\n NULL. -999.25 : n\n"
    "~CURVE INFORMATION\n DEPT.M : depth\n GR.API : gamma\n~A\n1000 10\n1001 11\n"
)


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16"])
@pytest.mark.parametrize("name", ["W.las", "W.txt"])
def test_a_file_with_lone_carriage_returns_is_loaded_with_the_others(tmp_path, encoding, name):
    folder = tmp_path / "W"
    folder.mkdir()
    path = folder / name
    path.write_bytes(CWLS_LAYOUT.replace("\n", "\r").encode(encoding))
    write(folder / "W_b.las", las2("DEPT.M : d\nRES.OHMM : r\n", "1000 7\n1001 8\n"))
    assert voridez.detect(str(path)) is voridez.FormatKind.Las
    bore = voridez.GeoData("m").load_well("W", files=str(folder)).sidetrack("")
    assert bore.mnemonics() == ["GR", "RES"]
    assert values(bore, "GR") == [10, 11]
    assert load(path).mnemonics() == ["GR"]
