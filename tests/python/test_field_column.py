"""The field's stratigraphic column and its tops as a user revises them, on
the bundled North Field: one column inferred from every top the project
holds, wells that disagree outvoted and named, one top whatever its letter
case, revisions told, tops CSV files through `load_well_tops`, and picks
beyond a bore's path refused as `add_top` refuses them."""

import warnings
from pathlib import Path

import pytest

from voridez import GeoData
from project_files import las, petrel_tops, write

DATA = Path(__file__).resolve().parents[2] / "examples" / "data"
FIELD_TOPS = DATA / "tops" / "field_tops.txt"
COLUMN = ["Draupne", "Tarbert", "Ness", "Etive", "Dunlin"]


def field():
    """The five bundled wells and their tops."""
    geo = GeoData("m")
    for well in sorted(p.name for p in (DATA / "wells").iterdir()):
        geo.load_well(well, files=str(DATA / "wells" / well))
    assert geo.load_well_tops(str(FIELD_TOPS)) == 29
    return geo


def told(call):
    """The result of `call` and the texts of the UserWarnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


def tops_file(path, picks):
    """A Petrel tops file of (well text, name, md) Horizon picks."""
    return petrel_tops(path, [("Horizon", name, well, md) for well, name, md in picks])


def test_a_file_of_one_pick_takes_its_place_in_the_whole_column(tmp_path):
    geo = field()
    # Heather between NF-2's Draupne (1897.71) and Tarbert (1961.26).
    assert geo.load_well_tops(tops_file(tmp_path / "h.tops", [("NF-2", "Heather", 1930.0)])) == 1
    assert geo.strat_order == ["Draupne", "Heather", "Tarbert", "Ness", "Etive", "Dunlin"]
    for well in geo.wells.iter():
        for bore in well.sidetracks():
            if bore.label == "" and well.id == "NF-3":
                continue  # NF-3's picks sit on its bores main and st1
            assert [name for name, _ in bore.tops()][:2] != ["Heather", "Draupne"]
    table = geo.wells.zone_table("PHIE", stats=["gross"], include_empty=True)
    assert list(table["zone"].cat.categories)[:3] == ["Draupne", "Heather", "Tarbert"]
    # The field's file again with one pick moved: the column stays whole.
    text = FIELD_TOPS.read_text().replace(" 2044.06 ", " 2045.06 ")
    revised = write(tmp_path / "revised.txt", text)
    assert geo.load_well_tops(revised, replace=True) == 1
    assert geo.strat_order == ["Draupne", "Heather", "Tarbert", "Ness", "Etive", "Dunlin"]


def test_a_well_that_disagrees_is_outvoted_and_named(tmp_path):
    geo = field()
    # NF-2 revised alone, Ness picked above Tarbert.
    path = tops_file(tmp_path / "nf2.tops", [("NF-2", "Ness", 1961.26), ("NF-2", "Tarbert", 2009.48)])
    count, texts = told(lambda: geo.load_well_tops(path, replace=True))
    assert count == 2
    assert geo.strat_order == COLUMN
    assert geo.well("NF-1").sidetrack("").zones()[1][0] == "Tarbert"
    assert texts[-1] == (
        f"load_well_tops: '{path}': bores disagree on the order of 1 pair of tops; the column takes the order most "
        "bores hold, or a hint's: 'Tarbert' above 'Ness' (4 bores: 'NF-1', 'NF-3 main', 'NF-3 st1', 'NF-4'; 1 the other way: "
        "'NF-2')"
    )
    # NF-2's own zones follow its picks: Ness above Tarbert there.
    assert [z[0] for z in geo.well("NF-2").sidetrack("").zones()][:3] == ["Draupne", "Ness", "Tarbert"]
    # A hint decides what the wells disagree on.
    hinted = tops_file(tmp_path / "nf5.tops", [("NF-5", "Tarbert", 1977.0)])
    from voridez import IngestSpec

    _, texts = told(lambda: geo.load_well_tops(hinted, ingest=IngestSpec(strat_hints=["Ness < Tarbert"])))
    assert geo.strat_order == ["Draupne", "Ness", "Tarbert", "Etive", "Dunlin"]
    assert texts == [
        f"load_well_tops: '{hinted}': bores disagree on the order of 1 pair of tops; the column takes the order most "
        "bores hold, or a hint's: 'Ness' above 'Tarbert' (1 bore: 'NF-2'; 5 the other way: 'NF-1', 'NF-3 main', "
        "'NF-3 st1', 'NF-4', 'NF-5'; a hint decides it)"
    ]


def test_top_changes_and_deletions_keep_the_column(tmp_path):
    geo = field()
    nf5 = geo.well("NF-5")
    # NF-5 has no Tarbert pick: a Heather added above its Draupne.
    nf5.add_top("Heather", 1900.0)
    assert geo.strat_order == ["Heather", "Draupne", "Tarbert", "Ness", "Etive", "Dunlin"]
    # Moved between its Draupne and Ness: no bore orders it and Tarbert, so
    # the earlier column keeps Heather first.
    nf5.replace_top("HEATHER", 2010.0)
    assert geo.strat_order == ["Draupne", "Heather", "Tarbert", "Ness", "Etive", "Dunlin"]
    nf5.remove_top("heather")
    assert geo.strat_order == COLUMN
    geo.well("NF-3").sidetrack("st1").add_top("Brent", 1950.0)  # between its Draupne and Tarbert
    assert geo.strat_order == ["Draupne", "Brent", "Tarbert", "Ness", "Etive", "Dunlin"]
    assert geo.delete_well_top("BRENT") == 1
    assert geo.strat_order == COLUMN
    geo.delete_well("NF-1")
    assert geo.strat_order == COLUMN


def test_a_top_in_another_letter_case_is_that_top(tmp_path):
    pytest.importorskip("pandas")
    geo = field()
    # NF-4's Tarbert revised as TARBERT 2 m deeper.
    path = tops_file(tmp_path / "nf4.tops", [("NF-4", "TARBERT", 1994.53)])
    assert geo.load_well_tops(path, replace=True) == 1
    assert geo.strat_order == COLUMN
    assert ("Tarbert", 1994.53) in geo.well("NF-4").tops()
    table = geo.wells.zone_table("PHIE", pivot=True)
    assert list(table.index) == ["Draupne", "Tarbert", "Ness", "Etive", "Dunlin"][: len(table.index)]
    assert "TARBERT" not in list(table.index)
    # A load that adds another top keeps one spelling too.
    assert geo.load_well_tops(tops_file(tmp_path / "nf5.tops", [("NF-5", "TARBERT", 1977.0)])) == 1
    assert geo.strat_order == COLUMN
    assert ("Tarbert", 1977.0) in geo.well("NF-5").tops()


def test_a_revision_tells_what_it_leaves_out_and_what_it_names_twice(tmp_path):
    geo = field()
    path = tops_file(tmp_path / "nf4.tops", [("NF-4", "Tarbert", 1994.0), ("NF-4", "Ness", 2046.0),
                                             ("NF-4", "Ness", 2050.0)])
    count, texts = told(lambda: geo.load_well_tops(path, replace=True))
    assert count == 2
    assert geo.well("NF-4").tops()[1:3] == [("Tarbert", 1994.0), ("Ness", 2046.0)]
    head = f"load_well_tops: '{path}': "
    assert texts == [
        head + "1 top repeats a name its bore already takes from this file at another MD, and the first of each name "
        "is taken: well 'NF-4' main bore, top 'Ness' MD 2050 (2046 taken)",
        head + "3 tops held by the bores this file revises are not in it and were kept at their MD (remove_top or "
        "delete_well_top removes a top): well 'NF-4' main bore, top 'Draupne' MD 1924.14; well 'NF-4' main bore, "
        "top 'Etive' MD 2089.43; well 'NF-4' main bore, top 'Dunlin' MD 2129.97",
    ]


def test_a_tops_csv_file_comes_through_load_well_tops(tmp_path):
    geo = field()
    csv = write(tmp_path / "tops.csv", "Well;Bore;Name;Kind;MD\nNF-3;st1;Heather;top;1950,5\nNF-3;MAIN;GOC;contact;"
                                       "1900\nNF-1;;heather;;1830\nNF-9;;Heather;;1\n;;Heather;;2\n")
    count, texts = told(lambda: geo.load_well_tops(csv))
    assert count == 2
    assert ("Heather", 1950.5) in geo.well("NF-3").sidetrack("st1").tops()
    assert geo.well("NF-3").sidetrack("main").contacts() == [("GOC", 1900.0)]
    assert ("Heather", 1830.0) in geo.well("NF-1").tops()
    assert geo.strat_order == ["Draupne", "Heather", "Tarbert", "Ness", "Etive", "Dunlin"]
    assert texts == [
        f"load_well_tops: '{csv}': 1 pick with a blank name or well, or an MD that is no finite number, was left "
        "out: well '', name 'Heather', MD 2",
        f"load_well_tops: '{csv}': 1 top names no well of the project and was not stored: 'NF-9' (load the wells "
        "before their tops)",
    ]
    # A CSV of name and md names no well.
    with pytest.raises(ValueError, match="a tops CSV file names each pick's well in a 'well' column"):
        geo.load_well_tops(write(tmp_path / "w.csv", "name,md\nA,1\n"))


def test_a_well_without_a_survey_is_vertical_and_said_so(tmp_path):
    path = las(tmp_path / "W" / "W.las", ["GR"], [1600, 1700, 2330])
    geo = GeoData("m")
    well, texts = told(lambda: geo.load_well("W", head=(10.0, 20.0), kb=30.0, files=str(tmp_path / "W")))
    assert texts == ["load_well: well 'W': no survey: taken as vertical from the well head (10, 20), KB 30"]
    assert well.sidetrack("").md_range() == (1600.0, 2330.0)
    # Tops above the logs: add_top and load_well_tops refuse them alike.
    with pytest.raises(ValueError, match=r"top MD 500 outside active trajectory range 1600..2330"):
        well.add_top("X", 500.0)
    tops = tops_file(tmp_path / "t.tops", [("W", "X", 500.0), ("W", "Y", 1650.0)])
    count, texts = told(lambda: geo.load_well_tops(tops))
    assert count == 1 and well.tops() == [("Y", 1650.0)]
    assert texts == [
        f"load_well_tops: '{tops}': 1 top lies outside its bore's trajectory and was not stored, as add_top refuses "
        "it: well 'W' main bore, top 'X' MD 500 (trajectory 1600..2330, assumed vertical)"
    ]
    assert path


@pytest.mark.parametrize("name", ["lasio_not_a_las_file.las", "irap_binary"])
def test_a_las_file_that_is_no_las_file_is_told(tmp_path, name):
    from project_files import shared

    folder = tmp_path / "W"
    las(folder / "W.las", ["GR"], [1000, 1010])
    if name == "irap_binary":
        source = Path(shared("irap_binary")).glob("*")
        data = next(iter(sorted(source))).read_bytes()
        kind = "an IRAP binary grid"
    else:
        data = Path(shared("las/" + name)).read_bytes()
        kind = "an IRAP X Y Z points file"  # comma-separated numbers
    (folder / "W_other.las").write_bytes(data)
    _, texts = told(lambda: GeoData("m").load_well("W", files=str(folder)))
    assert [t for t in texts if "W_other.las" in t] == [
        f"load_well: skipped '{folder / 'W_other.las'}': named as a LAS file, it reads as {kind}"
    ]
