"""A bore's logs, a project's wells and its tops as pandas frames, and logs
assigned from a frame."""

import math
import sys

import numpy as np
import pandas as pd
import pytest

from voridez import GeoData
from well_fixtures import KB, HEAD, make_well, standard_well


@pytest.fixture
def geo():
    return GeoData()


def bore_of(geo, tmp_path, logs):
    """The main bore of a well without survey holding `logs` (mnemonic ->
    (md, values))."""
    well = make_well(geo, tmp_path, tops=[("T", 0.0)])
    bore = well.sidetrack("")
    for name, (md, values) in logs.items():
        bore.assign_log(name, md, values)
    return bore


def test_a_bores_logs_on_the_union_of_their_depths(geo, tmp_path):
    bore = bore_of(geo, tmp_path, {"A": ([1, 2, 2, 3], [10, 20, 21, 30]), "B": ([2, 2.5], [200, np.nan])})
    frame = bore.to_pandas()
    assert frame.index.name == "MD" and list(frame.columns) == ["A", "B"]
    assert list(frame.dtypes) == [np.float64, np.float64]
    np.testing.assert_array_equal(frame.index, [1, 2, 2, 2.5, 3])
    np.testing.assert_array_equal(frame["A"], [10, 20, 21, np.nan, 30])
    np.testing.assert_array_equal(frame["B"], [np.nan, 200, np.nan, np.nan, np.nan])
    # Some curves, in the order named, names matched without case.
    assert list(bore.to_pandas(["b", "A"]).columns) == ["B", "A"]
    with pytest.raises(ValueError, match=r"^not found: to_pandas: well 'W' has no log 'RT'$"):
        bore.to_pandas(["RT"])
    # The main bore's through the well.
    pd.testing.assert_frame_equal(geo.well("W").to_pandas(), frame)


def test_a_bore_without_logs_is_an_empty_frame(geo, tmp_path):
    frame = bore_of(geo, tmp_path, {}).to_pandas()
    assert frame.shape == (0, 0) and frame.index.name == "MD"


def test_a_frame_assigned_and_read_back_is_the_same_frame(geo, tmp_path):
    bore = bore_of(geo, tmp_path, {})
    md = pd.Index([1000.0, 1000.5, 1001.0], name="DEPT")
    frame = pd.DataFrame({"GR": [10.0, np.nan, 12.5], "N": [1, 2, 3], "FLAG": [True, False, True]}, index=md)
    bore.from_pandas(frame, unit={"GR": "API"})
    assert bore.mnemonics() == ["GR", "N", "FLAG"]
    assert [bore.log(m).unit for m in bore.mnemonics()] == ["API", "", ""]
    assert bore.log("GR").history() == ["log.new", "sidetrack.from_pandas(name=GR)"]
    back = bore.to_pandas()
    pd.testing.assert_frame_equal(back, frame.astype("float64").rename_axis("MD"))
    # A descending frame is stored ascending; overwrite replaces the curves.
    bore.from_pandas(frame.iloc[::-1] * 2, unit="X", overwrite=True)
    np.testing.assert_array_equal(bore.log("GR").to_numpy()[1], [20.0, np.nan, 25.0])
    assert bore.mnemonics() == ["GR", "N", "FLAG"] and bore.log("N").unit == "X"


@pytest.mark.parametrize(
    "frame, kwargs, error, message",
    [
        (pd.DataFrame({"GR": [1.0, 2.0]}, index=[3.0, 1.0]), {}, None, None),
        (pd.DataFrame({"GR": [1.0, 2.0, 3.0]}, index=[1.0, 3.0, 2.0]), {}, ValueError,
         "from_pandas: the frame's index is not monotonic: measured depths must ascend (or descend)"),
        (pd.DataFrame({"GR": [1.0]}, index=["a"]), {}, ValueError,
         f"from_pandas: the frame's index holds {pd.Index(['a']).dtype}, not measured depths (set a numeric MD index "
         "first)"),
        (pd.DataFrame({"GR": [1.0, 2.0]}, index=[1.0, np.nan]), {}, ValueError,
         "from_pandas: the frame's index holds the depth NaN; measured depths must be finite"),
        (pd.DataFrame({"LITH": ["sand", "shale"]}, index=[1.0, 2.0]), {}, ValueError,
         f"from_pandas: column 'LITH' holds {pd.Series(['a']).dtype}, not numbers; a log holds numbers"),
        (pd.DataFrame({"GR": [1.0], "gr": [2.0]}, index=[1.0]), {}, ValueError,
         "from_pandas: columns 'GR' and 'gr' name one log (mnemonics match ASCII case-insensitively)"),
        (pd.DataFrame({0: [1.0]}, index=[1.0]), {}, TypeError,
         "from_pandas: column 0 is named by a int, not a str (a log's mnemonic)"),
        (pd.DataFrame({"OLD": [1.0]}, index=[1.0]), {}, ValueError, "log 'OLD' already exists on this bore"),
        (pd.DataFrame({"GR": [1.0]}, index=[1.0]), {"unit": 5}, TypeError,
         "from_pandas: unit must be a str, a dict of str by column or None, not int"),
        ({"GR": [1.0]}, {}, TypeError, "from_pandas: frame must be a pandas.DataFrame, not dict"),
    ],
    ids=["descending", "unsorted", "text index", "NaN depth", "text column", "one log twice", "int label",
         "existing", "bad unit", "a dict"],
)
def test_frames_that_make_no_logs_are_refused_whole(geo, tmp_path, frame, kwargs, error, message):
    bore = bore_of(geo, tmp_path, {"OLD": ([1.0], [0.0])})
    if error is None:
        bore.from_pandas(frame, **kwargs)
        return
    with pytest.raises(error) as info:
        bore.from_pandas(frame, **kwargs)
    assert str(info.value) == message
    assert bore.mnemonics() == ["OLD"]


def test_the_wells_of_a_view_as_a_table(geo, tmp_path):
    standard_well(geo, tmp_path, "W1")
    make_well(geo, tmp_path, "W2", tops=[("T", 5.0)])
    geo.well("W2").sidetrack("").assign_log("X", [10.0, 30.0], [1.0, 2.0])
    frame = geo.wells.to_pandas()
    assert list(frame.columns) == ["well", "bore", "x", "y", "kb", "crs", "md_min", "md_max", "trajectory", "curves"]
    assert list(frame["well"]) == ["W1", "W2"]
    first = frame.iloc[0]
    assert (first["x"], first["y"], first["kb"]) == (HEAD[0], HEAD[1], KB)
    assert (first["md_min"], first["md_max"], first["trajectory"]) == (95.0, 120.0, True)
    assert first["curves"] == ["GR", "PHIE"] and first["crs"] is None
    assert frame.iloc[1]["curves"] == ["X"] and not frame.iloc[1]["trajectory"]
    # A view narrowed, a well deleted: only the wells it still finds.
    geo.delete_well("W1")
    assert list(geo.wells.to_pandas()["well"]) == ["W2"]


def test_tops_and_contacts_as_a_table(geo, tmp_path):
    standard_well(geo, tmp_path, "W1")
    make_well(geo, tmp_path, "W2", tops=[("A", 50.0)])
    frame = geo.tops_table()
    assert list(frame.columns) == ["well", "bore", "name", "kind", "md", "tvd", "x", "y"]
    rows = frame.to_dict("records")
    assert rows[0] == {"well": "W1", "bore": "", "name": "A", "kind": "top", "md": 100.0, "tvd": 100.0 - KB,
                       "x": HEAD[0], "y": HEAD[1]}
    assert [r["name"] for r in rows] == ["A", "B", "A"]
    # A bore without a path: no TVD or position.
    assert math.isnan(rows[2]["tvd"]) and math.isnan(rows[2]["x"])
    assert GeoData().tops_table().shape == (0, 8)


def test_frames_need_pandas(geo, tmp_path, monkeypatch):
    bore = bore_of(geo, tmp_path, {"A": ([1.0], [1.0])})
    monkeypatch.setitem(sys.modules, "pandas", None)
    for call, name in ((bore.to_pandas, "to_pandas"), (geo.tops_table, "tops_table"), (geo.wells.to_pandas, "to_pandas"),
                       (lambda: bore.from_pandas(None), "from_pandas")):
        with pytest.raises(ImportError) as info:
            call()
        assert str(info.value) == f"{name} requires pandas \u2014 `pip install pandas`"
