"""Zone tables as pandas data frames: the three shapes, rounding, empty
cells, net conditioning, the stratigraphic order of the zone categories
across bores, the arguments, and pandas as an optional dependency."""

import math
import shutil
import sys
import types
import warnings

import pandas as pd
import pytest

from voridez import GeoData, NetSettings
from project_files import shared, write
from view_fixtures import add_well, load_tops, survey

DEPTHS = [float(d) for d in range(100, 900, 10)]


def logs(depths=DEPTHS, phie=lambda d: d / 3000, sw=lambda d: 0.3):
    return (depths, {"PHIE": [phie(d) for d in depths], "SW": [sw(d) for d in depths]})


@pytest.fixture
def field(tmp_path):
    """W1 carries the zones B and C, W2 the zones A, B and C; the tops file
    makes the project's column A, B, C. PHIE = md / 3000, SW = 0.3."""
    geo = GeoData()
    add_well(geo, tmp_path, "W1", bores={"": 1000}, logs={"": logs()})
    add_well(geo, tmp_path, "W2", bores={"": 1000}, logs={"": logs()})
    load_tops(geo, tmp_path, [("W1", "B", 300), ("W1", "C", 500), ("W2", "A", 200), ("W2", "B", 400), ("W2", "C", 600)])
    return geo


def zone_spans(depths, top, base):
    """(md, span) of the samples in [top, base): each stands for the stretch
    half-way to its neighbours, cut at the zone's top and base; the zone's
    first and last samples reach them where the curve goes on beyond them,
    and the curve's end samples stand for half their step beyond themselves."""
    inside = [k for k, d in enumerate(depths) if top <= d < base]
    first, last = inside[0], inside[-1]
    upper = top if first > 0 else max(top, depths[0] - (depths[1] - depths[0]) / 2)
    lower = base if last + 1 < len(depths) else min(base, depths[-1] + (depths[-1] - depths[-2]) / 2)
    bounds = [upper] + [(depths[k] + depths[k + 1]) / 2 for k in inside[:-1]] + [lower]
    return [(depths[k], b - a) for k, a, b in zip(inside, bounds, bounds[1:])]


def weighted_mean(pairs):
    return sum(v * w for v, w in pairs) / sum(w for _, w in pairs)


def mean_phie(top, base, depths=DEPTHS, net_from=-math.inf):
    """The thickness-weighted mean PHIE of the zone [top, base), of its
    samples from `net_from` down."""
    return weighted_mean([(d / 3000, w) for d, w in zone_spans(depths, top, base) if d >= net_from])


# ---- shapes ---------------------------------------------------------------------


def test_tidy_frame(field):
    df = field.wells.zone_table("PHIE", stats=["mean", "count"])
    assert list(df.columns) == ["zone", "bore", "mean", "count"]
    assert isinstance(df.index, pd.RangeIndex)
    assert list(df["bore"]) == ["W1", "W1", "W2", "W2", "W2"]
    assert list(df["zone"]) == ["B", "C", "A", "B", "C"]
    assert df["mean"].dtype == "float64" and df["count"].dtype == "float64"
    assert df["mean"][0] == pytest.approx(mean_phie(300, 500))
    assert df["count"].tolist() == [20.0, 40.0, 20.0, 20.0, 30.0]


def test_zone_categories_follow_the_column_not_the_first_bore(field):
    # W1 meets B and C before W2 brings A: first-met order would be B, C, A.
    df = field.wells.zone_table("PHIE")
    zone = df["zone"]
    assert zone.dtype == "category" and zone.cat.ordered
    assert list(zone.cat.categories) == ["A", "B", "C"]
    assert list(df.sort_values("zone", kind="stable")["zone"]) == ["A", "B", "B", "C", "C"]
    # the order survives a pivot
    assert list(field.wells.zone_table("PHIE", pivot=True).index) == ["A", "B", "C"]


def test_zones_outside_the_column_follow_in_the_order_met(tmp_path, field):
    add_well(field, tmp_path, "W3", bores={"": 1000}, logs={"": logs()}, tops=[("Q", 150), ("P", 250)])
    df = field.wells.zone_table("PHIE")
    assert list(df["zone"].cat.categories) == ["A", "B", "C", "Q", "P"]
    # a project without a column keeps the order met
    geo = GeoData()
    add_well(geo, tmp_path, "V", bores={"": 1000}, logs={"": logs()}, tops=[("Q", 150), ("P", 250)])
    assert list(geo.wells.zone_table("PHIE")["zone"].cat.categories) == ["Q", "P"]


def test_categories_are_the_whole_column_so_tables_of_other_wells_join(field):
    # Filtered to B and C, or a well without A: still the column's three
    # names, so tables of parts of a field concatenate as one zone type.
    df = field.wells.zone_table("PHIE", zones=["b", "C"])
    assert list(df["zone"].cat.categories) == ["A", "B", "C"]
    assert sorted(set(df["zone"])) == ["B", "C"]
    w1, w2 = (field.wells.filter(lambda w, i=i: w.id == i).zone_table("PHIE") for i in ("W1", "W2"))
    joined = pd.concat([w1, w2], ignore_index=True)
    assert joined["zone"].dtype == w1["zone"].dtype == w2["zone"].dtype
    pd.testing.assert_frame_equal(joined, field.wells.zone_table("PHIE"), check_exact=True)
    # a pivot's zones are those with rows, in the column's order
    assert list(field.well("W1").zone_table("PHIE", pivot=True).index) == ["B", "C"]


@pytest.mark.parametrize(
    "stats, columns",
    [
        (["mean"], ["W1", "W2"]),
        (["mean", "count"], [("mean", "W1"), ("mean", "W2"), ("count", "W1"), ("count", "W2")]),
        # one statistic asked for twice is still one statistic: flat columns
        (["mean", "mean"], ["W1", "W2"]),
    ],
)
def test_pivoted_frame(field, stats, columns):
    df = field.wells.zone_table("PHIE", stats=stats, pivot=True)
    assert df.index.name == "zone"
    assert list(df.columns) == columns
    assert df.columns.names[-1] == "bore"
    assert math.isnan(df.loc["A", columns[0]])  # W1 has no zone A


def test_aggregated_frame(field):
    df = field.wells.zone_table("PHIE", stats=["mean", "count"], aggregate=True)
    assert list(df.index.names) == ["zone", "bore"]
    assert list(df.columns) == ["mean", "count"]
    # zone blocks in the column's order, each opened by its pooled row
    assert list(df.index) == [("A", "all"), ("A", "W2"), ("B", "all"), ("B", "W1"), ("B", "W2"),
                              ("C", "all"), ("C", "W1"), ("C", "W2")]
    assert all(type(z) is str for z in df.index.get_level_values("zone"))
    assert df.loc[("B", "all"), "count"] == 40.0
    pooled = [(d / 3000, w) for d, w in zone_spans(DEPTHS, 300, 500) + zone_spans(DEPTHS, 400, 600)]
    assert df.loc[("B", "all"), "mean"] == pytest.approx(weighted_mean(pooled))


def test_decimals_round_the_final_frame(field):
    df = field.wells.zone_table("PHIE", pivot=True, decimals=2)
    raw = field.wells.zone_table("PHIE", pivot=True)
    assert df.loc["B", "W1"] == round(raw.loc["B", "W1"], 2) != raw.loc["B", "W1"]
    assert df.equals(raw.round(2))
    tidy = field.wells.zone_table("PHIE", stats=["mean", "std"], decimals=3)
    assert tidy["std"].tolist() == [round(v, 3) for v in field.wells.zone_table("PHIE", stats=["std"])["std"]]


def test_duplicate_statistics_give_one_column(field):
    df = field.wells.zone_table("PHIE", stats=["mean", "count", "mean"])
    assert list(df.columns) == ["zone", "bore", "mean", "count"]
    agg = field.wells.zone_table("PHIE", stats=["count", "count"], aggregate=True)
    assert list(agg.columns) == ["count"]


def test_empty_statistics_give_zone_and_bore_only(field):
    df = field.wells.zone_table("PHIE", stats=[])
    assert list(df.columns) == ["zone", "bore"]
    assert len(df) == 5


# ---- cells ------------------------------------------------------------------------


def test_empty_cells_are_dropped_unless_asked_for(tmp_path):
    geo = GeoData()
    # logs from 400 on: the zone A [200, 400) has no sample
    add_well(geo, tmp_path, "W", bores={"": 1000}, logs={"": logs([float(d) for d in range(400, 900, 10)])},
             tops=[("A", 200), ("B", 400)])
    df = geo.well("W").zone_table("PHIE", stats=["mean", "count", "gross"])
    assert list(df["zone"]) == ["B"]  # A lies above the curve
    df = geo.well("W").zone_table("PHIE", stats=["mean", "count", "gross"], include_empty=True)
    assert list(df["zone"]) == ["A", "B"]
    assert math.isnan(df["mean"][0]) and df["count"][0] == 0.0 and df["gross"][0] == 200.0
    # a curve the bore lacks still gives its zones with include_empty
    df = geo.well("W").zone_table("NOPE", stats=["gross"], include_empty=True)
    assert df["gross"].tolist() == [200.0, 600.0]
    assert len(geo.well("W").zone_table("NOPE")) == 0


def test_net_conditioning(field):
    # PHIE >= 0.15 means md >= 450: in W1's zone B [300, 500) md 450..490
    cut = NetSettings(phi_min=0.15, sw_max=0.5, vsh_max=0.5)
    df = field.well("W1").zone_table("PHIE", stats=["mean", "count"], cut=cut)
    assert df["count"].tolist() == [5.0, 40.0]
    assert df["mean"][0] == pytest.approx(mean_phie(300, 500, net_from=450))
    # the water-saturation cutoff and the curve names take part
    assert len(field.well("W1").zone_table("PHIE", cut=NetSettings(phi_min=0.0, sw_max=0.2))) == 0
    assert len(field.well("W1").zone_table("PHIE", cut=NetSettings(phi_min=0.0), sw="NOSW")) == 0
    assert field.well("W1").zone_table("PHIE", stats=["count"], cut=NetSettings(phi_min=0.0),
                                       phi="SW")["count"].tolist() == [20.0, 40.0]
    # without cut the conditioning names are inert
    assert field.well("W1").zone_table("PHIE", sw="NOSW")["mean"][0] == pytest.approx(mean_phie(300, 500))


def test_weighted_by_sample_span(tmp_path):
    # two samples at 300 and 310, then one at 400 in the zone [300, 500):
    # thickness weights 5 (the curve starts on the top), 50 and 90 (half the
    # step of 90 below the curve's last sample)
    geo = GeoData()
    depths = [300.0, 310.0, 400.0]
    add_well(geo, tmp_path, "W", bores={"": 1000},
             logs={"": (depths, {"PHIE": [0.1, 0.2, 0.4], "SW": [0.3] * 3})}, tops=[("A", 300), ("B", 500)])
    w = geo.well("W")
    assert w.zone_table("PHIE", weighted=False)["mean"][0] == pytest.approx(0.7 / 3)
    assert w.zone_table("PHIE")["mean"][0] == pytest.approx((0.1 * 5 + 0.2 * 50 + 0.4 * 90) / 145)


# ---- net samples and their spans ---------------------------------------------------


def test_interbedded_net_sand_counts_only_its_own_thickness(tmp_path):
    # 100 m sampled every 0.5 m: a 3 m sand every 9 m, shale between. The
    # sands fine downwards, each a little better than the one above.
    depths = [1000.0 + 0.5 * k for k in range(200)]
    profile = [0.22, 0.25, 0.27, 0.26, 0.24, 0.15]
    sands, phie, sw, vsh = [], [], [], []
    for d in depths:
        bed, offset = divmod(d - 1000.0, 9.0)
        sand = offset < 3.0
        sands.append(sand)
        phie.append(profile[int(offset * 2)] + 0.002 * bed if sand else 0.04)
        sw.append(0.3 if sand else 0.9)
        vsh.append(0.1 if sand else 0.7)
    geo = GeoData()
    add_well(geo, tmp_path, "W", bores={"": 1200}, logs={"": (depths, {"PHIE": phie, "SW": sw, "VSH": vsh})},
             tops=[("A", 1000), ("B", 1100)])
    cut = NetSettings(phi_min=0.10, sw_max=0.6, vsh_max=0.4)
    df = geo.well("W").zone_table("PHIE", stats=["count", "sum", "mean"], zones=["A"], cut=cut, vsh="VSH")
    spans = [w for _, w in zone_spans(depths, 1000, 1100)]
    net = [(p, w) for p, sand, w in zip(phie, sands, spans) if sand]
    assert len(net) == 68  # 34 m of sand
    # every net sample stands for the 0.5 m around it (0.25 m at the curve's
    # ends, on the zone's top and above its base): the pore thickness and the
    # mean of the net samples, not of the sands stretched over the shale beds
    # between them
    assert sorted({w for _, w in net}) == [0.25, 0.5]
    assert df["count"][0] == 68.0
    assert df["sum"][0] == pytest.approx(sum(p * w for p, w in net), rel=1e-12)
    assert df["mean"][0] == pytest.approx(weighted_mean(net), rel=1e-12)


# Zone A [300, 310) sampled unevenly: the samples stand for 1, 1.5, 2.5, 2.5
# and 2.5 m of it (the first from the top, the last to the base). Zone B
# [310, 1000) holds a single sample, the curve's last.
SPAN_DEPTHS = [300.0, 302.0, 303.0, 307.0, 308.0, 400.0]
SPAN_VALUES = [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]


def uneven_well(geo, tmp_path, well_id, net):
    """A well with the curve K at SPAN_DEPTHS, net where `net` is 1."""
    phie = [0.2 if n else 0.02 for n in net]
    curves = {"K": SPAN_VALUES, "PHIE": phie, "SW": [0.3] * len(SPAN_DEPTHS)}
    add_well(geo, tmp_path, well_id, bores={"": 1000}, logs={"": (SPAN_DEPTHS, curves)},
             tops=[("A", 300), ("B", 310)])


@pytest.mark.parametrize(
    "net, cut, expected",
    [
        # unconditioned: the spans of the whole curve cut at the zone's top
        # and base; B's lone sample, the curve's last, stands for B from its
        # top to half the step of 92 below it
        ([1] * 6, None, {"A": [(10, 1), (20, 1.5), (30, 2.5), (40, 2.5), (50, 2.5)], "B": [(60, 136)]}),
        # shale samples removed: each net sample keeps its own half-gaps
        ([1, 0, 1, 0, 1, 1], NetSettings(phi_min=0.1), {"A": [(10, 1), (30, 2.5), (50, 2.5)], "B": [(60, 136)]}),
        # a lone net sample among removed ones: its own span, not 1.0
        ([0, 0, 1, 0, 0, 0], NetSettings(phi_min=0.1), {"A": [(30, 2.5)]}),
    ],
)
def test_net_samples_keep_their_own_spans(tmp_path, net, cut, expected):
    geo = GeoData()
    uneven_well(geo, tmp_path, "W", net)
    df = geo.well("W").zone_table("K", stats=["count", "sum", "mean"], cut=cut)
    assert list(df["zone"]) == list(expected)
    for row, pairs in zip(df.itertuples(), expected.values()):
        total = sum(v * w for v, w in pairs)
        assert row.count == len(pairs)
        assert row.sum == pytest.approx(total, rel=1e-12)
        assert row.mean == pytest.approx(total / sum(w for _, w in pairs), rel=1e-12)


def test_pooled_row_weighs_net_samples_by_their_own_spans(tmp_path):
    geo = GeoData()
    uneven_well(geo, tmp_path, "W1", [1, 0, 1, 0, 1, 1])
    # W2: K every metre through A, net at the even metres, each standing for 1 m
    # but the first, on the curve's start and A's top (0.5 m)
    depths = [float(d) for d in range(300, 310)]
    curves = {"K": [d - 200 for d in depths], "PHIE": [0.2 if d % 2 == 0 else 0.02 for d in depths],
              "SW": [0.3] * len(depths)}
    add_well(geo, tmp_path, "W2", bores={"": 1000}, logs={"": (depths, curves)}, tops=[("A", 300)])
    df = geo.wells.zone_table("K", stats=["count", "sum", "mean"], zones=["A"], aggregate=True,
                              cut=NetSettings(phi_min=0.1))
    pairs = [(10, 1), (30, 2.5), (50, 2.5), (100, 0.5)] + [(v, 1) for v in (102, 104, 106, 108)]
    total = sum(v * w for v, w in pairs)
    pooled = df.loc[("A", "all")]
    assert pooled["count"] == 8.0
    assert pooled["sum"] == pytest.approx(total, rel=1e-12)
    assert pooled["mean"] == pytest.approx(total / 10.5, rel=1e-12)
    assert pooled["sum"] == pytest.approx(df.loc[("A", "W1"), "sum"] + df.loc[("A", "W2"), "sum"], rel=1e-12)


# ---- bores -------------------------------------------------------------------------


@pytest.fixture
def multibore(tmp_path):
    geo = GeoData()
    add_well(geo, tmp_path, "15/9-A1", bores={"L1": 1000, "L2": 900}, logs={"L1": logs(), "L2": logs()})
    load_tops(geo, tmp_path, [("15/9-A1 L1", "A", 200), ("15/9-A1 L2", "A", 300)])
    return geo


def test_multibore_well_without_default_gives_every_bore(multibore):
    well = multibore.well("15/9-A1")
    assert well.is_multibore and well.default_bore is None
    df = well.zone_table("PHIE")
    assert list(df["bore"]) == ["L1", "L2"]
    assert list(multibore.wells.zone_table("PHIE")["bore"]) == ["15/9-A1 L1", "15/9-A1 L2"]


def test_main_bore_rows_are_labelled_by_the_empty_label(field):
    assert list(field.well("W1").zone_table("PHIE")["bore"]) == ["", ""]
    assert list(field.wells.zone_table("PHIE")["bore"])[:2] == ["W1", "W1"]


# ---- arguments and failures ----------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"stats": "mean"}, TypeError, "Can't extract `str` to `Vec`"),
        ({"zones": "A"}, TypeError, "Can't extract `str` to `Vec`"),
        ({"stats": ["mean", 1]}, TypeError, None),
        ({"pivot": 1}, TypeError, None),
        ({"include_empty": None}, TypeError, None),
        ({"weighted": None}, TypeError, None),
        ({"decimals": 2.0}, TypeError, None),
        ({"decimals": 2**70}, ValueError, None),
        ({"cut": object()}, TypeError, None),
        ({"phi": None}, TypeError, None),
        ({"vsh": 1}, TypeError, None),
    ],
)
def test_argument_errors(field, kwargs, error, text):
    with pytest.raises(error) as info:
        field.well("W1").zone_table("PHIE", **kwargs)
    name = next(iter(kwargs))
    assert f"while processing '{name}'" in info.value.__notes__
    if text:
        assert str(info.value) == text


def test_statistic_names_are_checked_first(field):
    expected = (
        "zone_table: unknown stat 'Mean' (expected one of: mean, sum, count, min, max, std, p10, p50, p90, "
        "samples, gross, net, logged, ntg)"
    )
    for kwargs in ({}, {"pivot": True, "aggregate": True}):
        with pytest.raises(ValueError) as info:
            field.wells.zone_table("PHIE", stats=["mean", "Mean"], **kwargs)
        assert str(info.value) == expected
    with pytest.raises(ValueError) as info:
        field.well("W1").zone_table("PHIE", pivot=True, aggregate=True)
    assert str(info.value) == "zone_table: use either pivot=True or aggregate=True, not both"


def test_a_deleted_well_is_reported_before_the_statistics(field):
    well = field.well("W1")
    field.delete_well("W1")
    with pytest.raises(ValueError) as info:
        well.zone_table("PHIE", stats=["bogus"])
    assert str(info.value) == "no well 'W1'"
    # the view still lists W1 and skips it
    assert list(field.wells.zone_table("PHIE")["bore"]) == ["W2", "W2", "W2"]


def test_without_pandas_the_call_raises_import_error(field, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    for call in (field.well("W1").zone_table, field.wells.zone_table):
        with pytest.raises(ImportError) as info:
            call("PHIE")
        assert str(info.value) == "zone_table requires pandas \u2014 `pip install pandas`"
        assert info.value.__context__ is None and info.value.__cause__ is None
    # the statistics and the options are still checked before the import
    with pytest.raises(ValueError):
        field.wells.zone_table("PHIE", stats=["bogus"])


class RecordingPandas(types.ModuleType):
    """A stand-in for pandas that records the calls the builder makes and
    tries to change the project from inside them."""

    def __init__(self, geo):
        super().__init__("pandas")
        self.calls = []
        self.geo = geo

    def Categorical(self, values, **kwargs):
        self.calls.append(("Categorical", values, kwargs))
        return ("categorical", tuple(values))

    def DataFrame(self, columns):
        self.calls.append(("DataFrame", list(columns)))
        try:
            self.geo.set_tags(["changed"])
        except RuntimeError as e:
            self.calls.append(("blocked", str(e)))
        return RecordingFrame(self.calls)


class RecordingFrame:
    def __init__(self, calls):
        self.calls = calls

    def pivot(self, *args, **kwargs):
        self.calls.append(("pivot", args, list(kwargs.items())))
        return self

    def set_index(self, *args, **kwargs):
        self.calls.append(("set_index", args, kwargs))
        return self

    def round(self, *args, **kwargs):
        self.calls.append(("round", args, kwargs, [type(a) for a in args]))
        return self


def test_the_exact_pandas_calls_and_the_project_held_meanwhile(field, monkeypatch):
    fake = RecordingPandas(field)
    monkeypatch.setitem(sys.modules, "pandas", fake)
    field.wells.zone_table("PHIE", stats=["mean", "count"], pivot=True, decimals=2)
    assert fake.calls == [
        ("Categorical", ["B", "C", "A", "B", "C"], {"categories": ["A", "B", "C"], "ordered": True}),
        ("DataFrame", ["zone", "bore", "mean", "count"]),
        ("blocked", "Already borrowed"),
        ("pivot", (), [("index", "zone"), ("columns", "bore"), ("values", ["mean", "count"])]),
        ("round", (2,), {}, [int]),
    ]
    fake.calls.clear()
    field.well("W1").zone_table("PHIE", aggregate=True)
    assert fake.calls == [
        ("DataFrame", ["zone", "bore", "mean"]),
        ("blocked", "Already borrowed"),
        ("set_index", (["zone", "bore"],), {}),
    ]
    assert field.tags == []
    fake.calls.clear()
    field.wells.zone_table("PHIE", pivot=True)
    assert fake.calls[-1] == ("pivot", (), [("index", "zone"), ("columns", "bore"), ("values", "mean")])


def test_a_pandas_failure_propagates_unchanged(field, monkeypatch):
    class Broken(types.ModuleType):
        def Categorical(self, *args, **kwargs):
            raise KeyError("boom")

    monkeypatch.setitem(sys.modules, "pandas", Broken("pandas"))
    with pytest.raises(KeyError) as info:
        field.wells.zone_table("PHIE")
    assert info.value.args == ("boom",)
    # nothing stays borrowed
    field.set_tags(["ok"])


def test_help_and_signature(field):
    import inspect

    sig = "(self, /, curve, stats=None, zones=None, include_empty=False, pivot=False, aggregate=False, " \
          "weighted=True, decimals=None, cut=None, phi='PHIE', sw='SW', vsh=None)"
    assert str(inspect.signature(field.well("W1").zone_table)) == sig.replace("self, /, ", "")
    doc = type(field.well("W1")).zone_table.__doc__
    assert doc.splitlines()[0] == "A tidy per-`zone \u00d7 bore` table of `curve` across this well's bores, as a"
    assert doc.splitlines()[-1] == "span covers it. Zone names ignore letter case. Requires pandas."
    assert "`net` the spans of those passing `cut`" in doc


# ---- a sample beside a NULL ----------------------------------------------------------

# A sand of 20 samples every 0.5 m, zone A [1000, 1010): porous, oil-bearing
# and clean on every row, the rows of the LAS file being the log's first and
# last.
SAND = [1000.0 + 0.5 * k for k in range(20)]
SAND_CURVES = {"PHIE": [0.2 + 0.001 * k for k in range(20)], "SW": [0.3] * 20, "VSH": [0.1] * 20}
SAND_CUT = NetSettings(phi_min=0.1, sw_max=0.6, vsh_max=0.4)


def sand_well(tmp_path, curves):
    geo = GeoData()
    add_well(geo, tmp_path, "W", bores={"": 1200}, logs={"": (SAND, curves)}, tops=[("A", 1000), ("B", 1010)])
    return geo.well("W")


@pytest.mark.parametrize("curve", ["PHIE", "SW", "VSH"])
@pytest.mark.parametrize("row", [0, 1, 10, 18, 19], ids=["first", "below-first", "inside", "above-last", "last"])
def test_one_null_takes_only_its_own_sample_out_of_net(tmp_path, curve, row):
    curves = {name: list(values) for name, values in SAND_CURVES.items()}
    curves[curve][row] = None  # written as the file's NULL value
    w = sand_well(tmp_path, curves)
    spans = [w for _, w in zone_spans(SAND, 1000, 1010)]
    net = [(p, w) for k, (p, w) in enumerate(zip(SAND_CURVES["PHIE"], spans)) if k != row]
    df = w.zone_table("PHIE", stats=["count", "sum"], zones=["A"], cut=SAND_CUT, vsh="VSH")
    assert df["count"].tolist() == [19.0]
    # the pore thickness: every net sample stands for its 0.5 m (0.25 m at
    # the curve's ends)
    assert df["sum"][0] == pytest.approx(sum(p * w for p, w in net), rel=1e-12)
    [(zone, stats)] = [r for r in w.sidetrack("").net_zone_stats("PHIE", cut=SAND_CUT, vsh="VSH") if r[0] == "A"]
    assert (zone, stats.count) == ("A", 19)


def test_a_curve_written_on_every_other_row_keeps_its_samples(tmp_path):
    # SW spliced in at half the rate: a value on the even rows, NULL between
    curves = dict(SAND_CURVES, SW=[0.3 if k % 2 == 0 else None for k in range(20)])
    w = sand_well(tmp_path, curves)
    net = SAND_CURVES["PHIE"][::2]
    df = w.zone_table("PHIE", stats=["count", "sum"], zones=["A"], cut=SAND_CUT, vsh="VSH")
    assert df["count"].tolist() == [10.0]
    # the first sample starts the curve on the zone's top: 0.25 m
    assert df["sum"][0] == pytest.approx(0.5 * sum(net) - 0.25 * net[0], rel=1e-12)
    rows = dict(w.sidetrack("").net_zone_stats("PHIE", cut=SAND_CUT, vsh="VSH"))
    assert rows["A"].count == 10 and rows["A"].mean == pytest.approx(sum(net) / 10, rel=1e-12)


# ---- a lone sample weighs a length ------------------------------------------------------

FT = 0.3048  # m


def half_metre_well(geo, tmp_path, well_id, tops, scale=1.0, depth_unit="M"):
    """PHIE every 0.5 m from 1000 to 1010 m, 0.1 + k / 1000 at row k, in a
    project whose length unit is `scale` metres."""
    depths = [(1000.0 + 0.5 * k) / scale for k in range(21)]
    curves = {"PHIE": [0.1 + k / 1000 for k in range(21)], "SW": [0.3] * 21}
    add_well(geo, tmp_path, well_id, bores={"": 1200 / scale}, logs={"": (depths, curves)},
             tops=[(name, md / scale) for name, md in tops], depth_unit=depth_unit)
    return geo.well(well_id)


@pytest.mark.parametrize(
    "top, base, weight_m",
    [
        (1000.25, 1000.75, 0.5),  # half-way to each neighbour
        (1000.4, 1000.6, 0.2),  # no more than the zone's thickness
        (999.0, 1000.25, 0.5),  # the curve's first sample: half its step above it, to the base below
        (1009.9, 1010.2, 0.3),  # the curve's last sample: from the top, cut at the base
    ],
)
@pytest.mark.parametrize("unit, scale, depth_unit", [("m", 1.0, "M"), ("ft", FT, "FT")])
def test_a_zone_of_one_sample_weighs_the_length_it_stands_for(tmp_path, top, base, weight_m, unit, scale,
                                                              depth_unit):
    geo = GeoData(unit)
    w = half_metre_well(geo, tmp_path, "W", [("Above", 990), ("Z", top), ("Below", base)], scale, depth_unit)
    [phie] = [v for v, d in zip(w.log("PHIE").values(), w.log("PHIE").md()) if top <= d * scale < base]
    df = w.zone_table("PHIE", stats=["count", "sum", "mean"], zones=["Z"])
    assert df["count"].tolist() == [1.0]
    # pore thickness in the project's unit: the same length in metres
    assert df["sum"][0] * scale == pytest.approx(phie * weight_m, rel=1e-9)
    assert df["mean"][0] == pytest.approx(phie, rel=1e-12)
    # a net lone sample weighs alike
    net = w.zone_table("PHIE", stats=["sum"], zones=["Z"], cut=NetSettings(phi_min=0.05))
    assert net["sum"][0] == df["sum"][0]


def test_the_pooled_row_weighs_a_lone_sample_alike(tmp_path):
    geo = GeoData()
    # W1's zone Z holds the lone sample at 1000.5; W2's the five at 1000..1002
    half_metre_well(geo, tmp_path, "W1", [("Z", 1000.25), ("Below", 1000.75)])
    half_metre_well(geo, tmp_path, "W2", [("Z", 1000.0), ("Below", 1002.5)])
    df = geo.wells.zone_table("PHIE", stats=["count", "sum"], zones=["Z"], aggregate=True)
    assert df.loc[("Z", "W1"), "sum"] == pytest.approx(0.101 * 0.5, rel=1e-12)
    # the curve starts on W2's top (0.25 m); its fifth sample reaches the base (0.75 m)
    assert df.loc[("Z", "W2"), "sum"] == pytest.approx(
        0.25 * 0.1 + 0.5 * (0.101 + 0.102 + 0.103) + 0.75 * 0.104, rel=1e-12)
    pooled = df.loc[("Z", "all")]
    assert pooled["count"] == 6.0
    assert pooled["sum"] == pytest.approx(df.loc[("Z", "W1"), "sum"] + df.loc[("Z", "W2"), "sum"], rel=1e-12)


# ---- real logs: a zone weighs no more than it is thick ---------------------------------


@pytest.mark.parametrize(
    "name, curve, top, base, count, weighed",
    [
        # a 0.05 m log: two samples in 0.07 m weighed 0.10 m
        ("sa_6038187_2.0_nullm99999.las", "GAMN", 10.04, 10.11, 2, 0.07),
        ("sa_6038187_2.0_nullm99999.las", "GAMN", 10.0, 10.1, 2, 0.1),
        ("sa_6038187_2.0_nullm99999.las", "GAMN", 50.013, 57.987, 159, 7.974),
        # a 0.125 m log written deepest first: three samples in 0.30 m weighed 0.375 m
        ("lasio_1.2_sample_wrapped.las", "GR", 909.6, 909.9, 3, 0.3),
        # a zone wider than the log: its five samples and half a step beyond each end
        ("lasio_1.2_sample_wrapped.las", "GR", 909.4, 910.2, 5, 0.625),
    ],
)
def test_real_logs_weigh_their_zone_and_no_more(tmp_path, name, curve, top, base, count, weighed):
    folder = tmp_path / "W"
    folder.mkdir()
    shutil.copy(shared(f"las/{name}"), folder / "W.las")
    survey(folder / "W.wellpath", (1000.0, 2000.0), 0.0, 1000.0)
    write(folder / "W_tops.csv", f"name,md\nZ,{top}\nBelow,{base}\n")
    geo = GeoData("m")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        well = geo.load_well("W", files=str(folder))
    # every sample net: the weights add up to the net thickness, which is
    # the zone's wherever the log covers it
    cut = NetSettings(phi_min=-math.inf, sw_max=math.inf, vsh_max=math.inf)
    df = well.zone_table(curve, stats=["count", "gross", "sum", "mean"], zones=["Z"], cut=cut, phi=curve, sw=curve)
    [row] = df.itertuples()
    assert row.count == count
    assert row.gross == pytest.approx(base - top, abs=1e-9)
    net = row.sum / row.mean
    assert net == pytest.approx(weighed, rel=1e-9)
    assert net / row.gross <= 1 + 1e-12


# ---- every zone the curve covers, and thicknesses ----------------------------------------

BUNDLED = __import__("pathlib").Path(__file__).resolve().parents[2] / "examples" / "data"


def bundled_field():
    geo = GeoData("m")
    for well in ["NF-1", "NF-2", "NF-3", "NF-4", "NF-5"]:
        geo.load_well(well, files=str(BUNDLED / "wells" / well))
    geo.load_well_tops(str(BUNDLED / "tops" / "field_tops.txt"))
    return geo


def one_file_well(tmp_path, name, tops):
    """A well of one real LAS file (taken as vertical over its depths) with
    the given (name, md) tops."""
    folder = tmp_path / "W"
    folder.mkdir()
    shutil.copy(shared(f"las/{name}"), folder / "W.las")
    write(folder / "W_tops.csv", "name,md\n" + "".join(f"{n},{md}\n" for n, md in tops))
    geo = GeoData("ft")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return geo.load_well("W", files=str(folder))


@pytest.mark.parametrize(
    "name, curve, tops, at",
    [
        # a zone between the samples at 33 and 34 ft takes the one whose span covers it
        ("lasio_3.0_single_section.las", "Delta", [("A", 33.0), ("Z", 33.3), ("C", 33.4)], 33.0),
        # the bore's deepest zone ends at its deepest sample, which it holds
        ("kgs_2.0_wrapped_1001178549.las", "IDGR", [("A", 1783.5), ("Z", 1784.3)], 1784.5),
    ],
)
def test_every_zone_the_curve_covers_has_a_value(tmp_path, name, curve, tops, at):
    well = one_file_well(tmp_path, name, tops)
    df = well.zone_table(curve, stats=["count", "mean", "logged", "gross"])
    [row] = df[df["zone"] == "Z"].itertuples()
    log = well.log(curve)
    assert row.count == 1 and row.mean == pytest.approx(log.values()[log.md().index(at)], rel=1e-12)
    # the span it stands for covers the zone, no more
    assert row.logged == pytest.approx(row.gross, rel=1e-12)


def test_net_and_logged_thickness_and_net_to_gross():
    geo = bundled_field()
    cut = NetSettings(phi_min=0.10, sw_max=0.6, vsh_max=0.4)
    stats = ["gross", "net", "logged", "ntg", "count"]
    df = geo.wells.zone_table("PHIE", stats=stats, cut=cut, vsh="VSH", aggregate=True, include_empty=True)
    dunlin = df.loc[("Dunlin", "NF-1")]
    # NF-1's Dunlin runs to the end of its survey; its logs stop 19.75 m above.
    assert dunlin["gross"] == pytest.approx(122.53, abs=0.005)
    assert dunlin["logged"] == pytest.approx(102.78, abs=0.005)
    assert dunlin["net"] == 0 and dunlin["ntg"] == 0  # shale
    cells = df.drop(index="all", level="bore")
    assert (cells["net"] <= cells["logged"] + 1e-9).all() and (cells["logged"] <= cells["gross"] + 1e-9).all()
    # the pooled row: thicknesses as the bores' means, N/G as their summed net over summed logged
    tarbert = df.loc["Tarbert"]
    bores = tarbert.drop(index="all")
    assert tarbert.loc["all", "gross"] == pytest.approx(bores["gross"].mean())
    assert tarbert.loc["all", "net"] == pytest.approx(bores["net"].mean())
    assert tarbert.loc["all", "ntg"] == pytest.approx(bores["net"].sum() / bores["logged"].sum())
    assert 0.8 < tarbert.loc["all", "ntg"] <= 1
    # without cutoffs every logged sample is net
    plain = geo.wells.zone_table("PHIE", stats=["net", "logged", "ntg"])
    assert (plain["net"] == plain["logged"]).all() and (plain["ntg"] == 1).all()


def test_a_view_of_a_top_takes_every_bore_holding_it():
    geo = bundled_field()
    # NF-3's picks sit on its bores main and st1, NF-5 has no Tarbert pick.
    view = geo.wells.tops("Tarbert")
    assert [w.id for w in view.iter()] == ["NF-1", "NF-2", "NF-3", "NF-4"]
    # One Stats per bore holding the top, wells and bores in order: NF-1,
    # NF-2, NF-3 main, NF-3 st1, NF-4.
    stats = view.PHIE
    bores = [b for w in view.iter() for b in w.sidetracks() if any(z[0] == "Tarbert" for z in b.zones())]
    assert [b.label for b in bores] == ["", "", "main", "st1", ""]
    for bore, got in zip(bores, stats):
        [(_, top, base)] = [z for z in bore.zones() if z[0] == "Tarbert"]
        phie = [v for d, v in zip(bore.log("PHIE").md(), bore.log("PHIE").values()) if top <= d < base]
        assert got.count == len(phie) > 0
