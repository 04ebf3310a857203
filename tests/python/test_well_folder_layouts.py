"""Well folders laid out as users lay them out: the bundled NF-3 folder (a
main bore and one sidetrack, each with a survey and a LAS file) copied under
the names users give its files. The files named after the well are the main
bore's, a name of the well, a separator and a label is that bore, and a
sidetrack's LAS file without its survey keeps its curves on its own bore,
which then says it has no trajectory."""

import shutil
import warnings
from pathlib import Path

import pytest

from voridez import GeoData

NF3 = Path(__file__).resolve().parents[2] / "examples" / "data" / "wells" / "NF-3"
CURVES = ["GR", "PHIE", "SW", "VSH"]


def copy_nf3(folder, main, sidetrack, with_sidetrack_survey=True):
    """The bundled NF-3 files under the stems `main` and `sidetrack`."""
    folder.mkdir(parents=True)
    for ext in ("las", "wellpath"):
        shutil.copy(NF3 / f"NF-3_main.{ext}", folder / f"{main}.{ext}")
        if ext == "las" or with_sidetrack_survey:
            shutil.copy(NF3 / f"NF-3_st1.{ext}", folder / f"{sidetrack}.{ext}")
    return folder


def curves(bore):
    """Each curve's values, NaN as None so that equal curves compare equal."""
    return {m: [None if v != v else v for v in bore.log(m).values()] for m in CURVES}


def load(folder):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        well = GeoData("m").load_well("NF-3", files=str(folder))
    return well, [str(w.message) for w in caught]


@pytest.fixture(scope="module")
def bundled():
    """Each bore of the bundled folder: (curve values, trajectory span)."""
    well, _ = load(NF3)
    return {
        label: (curves(well.sidetrack(label)), well.sidetrack(label).md_range())
        for label in ("main", "st1")
    }


@pytest.mark.parametrize(
    "main, sidetrack, bores",
    [
        ("NF-3", "NF-3_st1", ["", "st1"]),
        ("NF-3", "NF-3-st1", ["", "st1"]),
        ("NF-3", "NF-3 st1", ["", "st1"]),
        ("NF-3", "NF-3_ST1", ["", "ST1"]),
        # The layout the field ships with keeps its labels.
        ("NF-3_main", "NF-3_st1", ["", "main", "st1"]),
    ],
)
def test_each_bore_keeps_its_survey_and_its_logs(tmp_path, bundled, main, sidetrack, bores):
    well, texts = load(copy_nf3(tmp_path / "NF-3", main, sidetrack))
    assert well.bores() == bores
    assert texts == []
    main_label, st_label = bores[-2], bores[-1]
    for label, source in ((main_label, "main"), (st_label, "st1")):
        bore = well.sidetrack(label)
        values, span = bundled[source]
        assert bore.mnemonics() == CURVES, label
        assert curves(bore) == values, label
        assert bore.md_range() == span, label
    assert well.is_multibore


@pytest.mark.parametrize(
    "main, sidetrack, label",
    [("NF-3", "NF-3_st1", "st1"), ("NF-3", "NF-3 ST1", "ST1"), ("NF-3_dev", "NF-3_st1", "st1")],
)
def test_a_sidetrack_without_its_survey_keeps_its_own_logs(tmp_path, bundled, main, sidetrack, label):
    folder = copy_nf3(tmp_path / "NF-3", main, sidetrack, with_sidetrack_survey=False)
    well, texts = load(folder)
    # The lone survey is the main bore's; the sidetrack's curves stay on
    # their bore rather than joining the main bore's as GR:2.
    assert well.bores() == ["", label]
    main_bore, st = well.sidetrack(""), well.sidetrack(label)
    assert main_bore.mnemonics() == CURVES and st.mnemonics() == CURVES
    assert curves(st) == bundled["st1"][0]
    assert main_bore.md_range() == bundled["main"][1]
    assert st.md_range() is None and not well.is_multibore
    assert texts == [
        f"load_well: well 'NF-3' bore '{label}' has logs ('{folder / (sidetrack + '.las')}') but no survey, so no "
        "trajectory: its logs, tops and zone tables work by MD, while TVD, positions and crossings need its survey"
    ]


BUNDLED_TOPS = NF3.parents[1] / "tops" / "field_tops.txt"
COLUMN = ["Draupne", "Tarbert", "Ness", "Etive", "Dunlin"]


def nf3_with_bundled_tops(folder):
    """NF-3 loaded from `folder`, then the bundled tops file (whose other
    wells are not loaded); the well and what the tops load told."""
    geo = GeoData("m")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        well = geo.load_well("NF-3", files=str(folder))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert geo.load_well_tops(str(BUNDLED_TOPS)) == 10
    return well, [str(w.message) for w in caught if "no well of the project" not in str(w.message)]


def test_a_surveyed_bore_under_a_label_beside_a_sidetracks_logs_keeps_its_label(tmp_path, bundled):
    # NF-3_main.* beside NF-3_st1.las, whose survey is missing: the folder
    # names two bores, and each keeps its own label, so the bundled picks of
    # "NF-3 main" find theirs.
    well, texts = nf3_with_bundled_tops(copy_nf3(tmp_path / "NF-3", "NF-3_main", "NF-3_st1", False))
    assert well.bores() == ["", "main", "st1"]
    assert well.sidetrack("main").md_range() == bundled["main"][1]
    assert curves(well.sidetrack("st1")) == bundled["st1"][0]
    assert [name for name, _ in well.sidetrack("main").tops()] == COLUMN
    assert [name for name, _ in well.sidetrack("st1").tops()] == COLUMN
    assert well.sidetrack("").tops() == []
    assert all("lacks" not in t for t in texts), texts


@pytest.mark.parametrize("sidetrack", ["NF-3_st1", "NF-3 st1"])
def test_the_bundled_tops_name_a_main_bore_named_after_the_well(tmp_path, sidetrack):
    # "NF-3 main" names the main bore where no bore is labelled main.
    well, texts = nf3_with_bundled_tops(copy_nf3(tmp_path / "NF-3", "NF-3", sidetrack))
    assert well.bores() == ["", "st1"]
    assert [name for name, _ in well.sidetrack("").tops()] == COLUMN
    assert [name for name, _ in well.sidetrack("st1").tops()] == COLUMN
    assert texts == []


@pytest.mark.parametrize("survey", ["NF-3_st1_survey", "NF-3_st1-DEV", "NF-3 st1 wellpath"])
def test_a_survey_named_apart_from_its_bores_logs_joins_them(tmp_path, bundled, survey):
    folder = copy_nf3(tmp_path / "NF-3", "NF-3", "NF-3_st1", False)
    shutil.copy(NF3 / "NF-3_st1.wellpath", folder / f"{survey}.wellpath")
    well, texts = load(folder)
    assert well.bores() == ["", "st1"]
    assert well.sidetrack("st1").md_range() == bundled["st1"][1]
    assert well.sidetrack("st1").mnemonics() == CURVES
    assert texts == []


def test_a_bore_without_trajectory_works_by_md_and_says_what_it_lacks(tmp_path):
    pd = pytest.importorskip("pandas")
    geo = GeoData("m")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        well = geo.load_well("NF-3", files=str(copy_nf3(tmp_path / "NF-3", "NF-3", "NF-3_st1", False)))
    st = well.sidetrack("st1")
    st.add_top("Tarbert", 2016.42)
    st.add_top("Ness", 2077.29)
    depths = st.log("PHIE").md()
    # The deepest zone ends where the logs end.
    assert st.zones() == [("Tarbert", 2016.42, 2077.29), ("Ness", 2077.29, depths[-1])]
    table = well.zone_table("PHIE", stats=["count"])
    rows = {(r.zone, r.bore): r["count"] for _, r in table.iterrows()}
    inside = lambda top, base: sum(1 for d in depths if top <= d < base)  # noqa: E731
    # The deepest zone also holds the bore's deepest sample, at its base.
    assert rows == {("Tarbert", "st1"): inside(2016.42, 2077.29), ("Ness", "st1"): inside(2077.29, depths[-1]) + 1}
    assert isinstance(table, pd.DataFrame)
    top = geo.load_surface("Top Tarbert", str(NF3.parents[1] / "maps" / "top_tarbert.irap"))
    lacks = "well 'NF-3' bore 'st1' has no trajectory (no survey was loaded for it), so "
    for call, told, answer in [
        (lambda: st.tvd(2050.0), "tvd: " + lacks + "no TVD", None),
        (lambda: st.xyz(2050.0), "xyz: " + lacks + "no position", None),
        (lambda: st.intersections(top), "intersections: " + lacks + "no crossings", []),
        (lambda: st.intersection(top), "intersections: " + lacks + "no crossings", None),
        # The well's own accessors, once that bore is the one they read.
        (lambda: well.set_default_bore("st1") or well.tvd(2050.0), "tvd: " + lacks + "no TVD", None),
        (lambda: well.md_at_tvd(1850.0), "md_at_tvd: " + lacks + "no MD at a TVD", None),
        (lambda: well.intersections(top), "intersections: " + lacks + "no crossings", []),
    ]:
        with pytest.warns(UserWarning) as caught:
            assert call() == answer
        assert [str(w.message) for w in caught] == [told]
    well.set_default_bore("")
    # The batch over the project's wells says so too, beside the main
    # bore's crossing.
    batch = geo.wells.intersections(top)
    assert [(h.well, h.bore) for h in batch] == [("NF-3", "")]
    assert [(r["well"], r["bore"], r["reason"], r["message"]) for r in batch.skipped] == [
        ("NF-3", "st1", "missing_trajectory", "bore has no trajectory")
    ]
    # The main bore, with its survey, answers without a word.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert well.sidetrack("").tvd(2000.0) is not None


def test_runs_and_copies_stay_on_the_bore_they_belong_to(tmp_path):
    folder = copy_nf3(tmp_path / "NF-3", "NF-3", "NF-3_st1")
    shutil.copy(NF3 / "NF-3_main.las", folder / "NF-3_run2.las")
    shutil.copy(NF3 / "NF-3_st1.las", folder / "NF-3_st1 (copy).las")
    well, _ = load(folder)
    assert well.bores() == ["", "st1"]
    assert well.sidetrack("").mnemonics() == CURVES + [m + ":2" for m in CURVES]
    # The copy sorts first; the file named after the bore keeps the names.
    assert well.sidetrack("st1").mnemonics() == [m + ":2" for m in CURVES] + CURVES
    original, _ = load(NF3)
    assert curves(well.sidetrack("st1")) == curves(original.sidetrack("st1"))


# Once picks land only on the bore their text names (the tops loader's
# matching of bore labels ignoring letter case), a tops file naming the bores
# as the renamed files do gives every layout the bundled field's table.
@pytest.mark.parametrize("main, sidetrack", [("NF-3", "NF-3_st1"), ("NF-3", "NF-3 ST1"), ("NF-3_main", "NF-3_st1")])
def test_renamed_layouts_give_the_bundled_net_table(tmp_path, main, sidetrack):
    pytest.importorskip("pandas")
    import voridez as vz

    bundled_tops = NF3.parents[1] / "tops" / "field_tops.txt"
    # The picks name the bores as the files do: "NF-3" for the main bore
    # named after the well, "NF-3 ST1" for NF-3 ST1.las.
    text = bundled_tops.read_text()
    text = text.replace('"NF-3 main"', f'"{main.replace("_", " ")}"').replace('"NF-3 st1"', f'"NF-3 {sidetrack[5:]}"')
    renamed_tops = tmp_path / "tops.txt"
    renamed_tops.write_text(text)
    cut = vz.NetSettings(phi_min=0.10, sw_max=0.6, vsh_max=0.4)

    def table(folder, tops):
        geo = GeoData("m")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            well = geo.load_well("NF-3", files=str(folder))
            geo.load_well_tops(str(tops))
        frame = well.zone_table("PHIE", cut=cut, vsh="VSH")
        return sorted((r.zone, r.bore.lower() or "main", round(r["mean"], 6)) for _, r in frame.iterrows())

    renamed = table(copy_nf3(tmp_path / "NF-3", main, sidetrack), renamed_tops)
    assert renamed == table(NF3, bundled_tops) and renamed
