"""The typical road through voridez, on the bundled synthetic North Field.

    make demo                               # set-up, build, then this script
    python3 examples/demo.py [--data DIR] [--out DIR]

Loads five wells (one with a sidetrack) and their Petrel tops, shows the
stratigraphic order inferred from the picks, tabulates the zones with net
cutoffs, crosses every bore with the Top Tarbert depth map and conforms the
Tarbert tops to it, grids the scattered picks of the same horizon and contours
the grid, writes a computed curve of NF-1 as a LAS file, then saves the
project, opens it again and looks inside. Without --out the files go to a
temporary folder.

The steps are functions returning what they made; `road` runs them in order
and `report` prints the results (the test suite runs the same road).
"""

import argparse
import os
import tempfile
from types import SimpleNamespace
from typing import Any

import pandas as pd

import voridez as vz

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

MAP = "Top Tarbert"  # the depth map, as stored in the project
HORIZON = "Tarbert"  # the formation top that map is a surface of
PICKS = "Top Tarbert picks"
GRIDDED = "Top Tarbert from picks"
OUTLINE = "Licence outline"
CONTOUR_INTERVAL = 25.0  # m

# Net pay: porous, hydrocarbon-bearing, clean. Shale volume only counts when
# the zone tables name its curve (vsh="VSH").
CUTOFFS = vz.NetSettings(phi_min=0.10, sw_max=0.6, vsh_max=0.4)


def bore_label(well: str | None, bore: str | None) -> str:
    """How the zone tables label a bore: the well alone for the main bore."""
    return f"{well}" if not bore else f"{well} {bore}"


# ---- the steps -----------------------------------------------------------------


def load_field(data: str) -> tuple[vz.GeoData, int]:
    """A project in metres with the wells, their tops and the maps."""
    geo = vz.GeoData("m")
    wells_dir = os.path.join(data, "wells")
    for well_id in sorted(os.listdir(wells_dir)):
        geo.load_well(well_id, files=os.path.join(wells_dir, well_id))
    assigned = geo.load_well_tops(os.path.join(data, "tops", "field_tops.txt"))
    geo.load_surface(MAP, os.path.join(data, "maps", "top_tarbert.irap"))
    geo.load_points(PICKS, os.path.join(data, "maps", "top_tarbert_picks.poi"))
    geo.load_polygons(OUTLINE, os.path.join(data, "maps", "field_outline.pol"))
    return geo, assigned


def well_summary(geo: vz.GeoData) -> pd.DataFrame:
    """One row per bore with a trajectory: where it is, its datum, how deep it
    was logged and what was logged."""
    wells = geo.wells.to_pandas()
    wells = wells[wells["trajectory"]]  # NF-3's main entry holds no survey of its own
    wells.index = pd.Index([bore_label(well, bore) for well, bore in zip(wells["well"], wells["bore"])], name="bore")
    wells["curves"] = wells["curves"].str.join(" ")
    return wells[["x", "y", "kb", "md_max", "curves"]]


def picks_table(geo: vz.GeoData) -> pd.DataFrame:
    """The tops as loaded: measured depth of each pick, bores by tops in
    stratigraphic order (a missing pick shows as NaN)."""
    tops = geo.tops_table()
    tops = tops[tops["kind"] == "top"]
    tops.index = [bore_label(well, bore) for well, bore in zip(tops["well"], tops["bore"])]
    table = tops.rename_axis("bore").pivot(columns="name", values="md")
    return table[geo.strat_order].rename_axis(columns="top")


def zone_tables(geo: vz.GeoData, cut: vz.NetSettings) -> tuple[pd.DataFrame, pd.DataFrame]:
    """Net porosity per zone and bore (pivoted), and the field summary per zone
    (aggregated: thickness along hole, the thickness the logs cover and the
    net part of it, net-to-gross, net porosity and saturation)."""
    wells = geo.wells
    net_phie = wells.zone_table("PHIE", pivot=True, decimals=3, include_empty=True, cut=cut, vsh="VSH")
    # Every bore's cell, its net samples or none: net over logged thickness,
    # 0 where no sample is net.
    thickness = wells.zone_table("PHIE", stats=["gross", "logged", "net", "ntg"], aggregate=True,
                                 include_empty=True, cut=cut, vsh="VSH")
    net_phi = wells.zone_table("PHIE", stats=["mean"], aggregate=True, cut=cut, vsh="VSH")
    net_sw = wells.zone_table("SW", stats=["mean"], aggregate=True, cut=cut, vsh="VSH")
    cells = thickness.join(net_phi.rename(columns={"mean": "phie_net"}))
    cells = cells.join(net_sw.rename(columns={"mean": "sw_net"}))
    field = pd.DataFrame(cells.xs("all", level="bore"))[["gross", "logged", "net", "ntg", "phie_net", "sw_net"]]
    field = field.rename(columns={"gross": "gross_m", "logged": "logged_m", "net": "net_m"})
    return net_phie, field.reindex(geo.strat_order).round(3)


def crossings(geo: vz.GeoData, surface_name: str) -> vz.WellIntersectionSet:
    """Every bore of every well crossed with the map, in one call."""
    surface = geo.surface(surface_name)
    assert surface is not None, f"the project holds {surface_name!r}"
    return geo.wells.intersection(surface)


def tie_tops(geo: vz.GeoData, hits: vz.WellIntersectionSet, horizon: str) -> pd.DataFrame:
    """Conform the horizon's tops to the map: each crossing replaces the bore's
    pick, or adds one where the interpreter has none. Returns the mis-ties."""
    rows: list[dict[str, Any]] = []
    for hit in hits.hits:
        well = geo.well(hit.well or "")
        bore = well.sidetrack(hit.bore or "") if well is not None else None
        assert bore is not None, "a crossing names a bore of the project"
        pick = next((md for name, md in bore.tops() if name.lower() == horizon.lower()), None)
        if pick is None:
            bore.add_top(horizon, hit)
        else:
            bore.replace_top(horizon, hit)
        rows.append({"bore": bore_label(hit.well, hit.bore), "pick_md": pick, "map_md": hit.md,
                     "shift_m": None if pick is None else hit.md - pick, "tvdss": -hit.xyz[2],
                     "action": "added" if pick is None else "moved"})
    return pd.DataFrame(rows).set_index("bore")


def horizon_zone(geo: vz.GeoData, horizon: str) -> pd.DataFrame:
    """Thickness and mean porosity of one zone in every bore that has it."""
    table = geo.wells.zone_table("PHIE", stats=["gross", "mean"], zones=[horizon], decimals=3)
    return table.set_index("bore")[["gross", "mean"]].rename(columns={"gross": "gross_m", "mean": "phie"})


def owc_elevation(geo: vz.GeoData) -> float:
    """The oil-water contact seen in NF-1, as an elevation (m, negative down)."""
    well = geo.well("NF-1")
    assert well is not None
    contact = well.contact("OWC")
    assert contact is not None, "NF-1 carries the contact"
    tvd = well.tvd(contact[1])
    assert tvd is not None
    return -tvd


def grid_picks(geo: vz.GeoData, out: str, owc: float) -> SimpleNamespace:
    """Grid the scattered picks on the map's lattice by minimum curvature,
    compare with the map inside the licence, contour the grid and store it in
    the project, and write it as an IRAP classic file for other tools."""
    depth_map = geo.surface(MAP)
    outline = geo.polygons(OUTLINE)
    picks = geo.points(PICKS)
    assert isinstance(depth_map, vz.Surface) and outline is not None and picks is not None
    gridded = picks.to_surface(depth_map.geometry, "min_curvature")
    licence = outline.clip(gridded)
    difference = outline.clip(gridded.minus(depth_map)).stats()
    contours = licence.iso_lines(interval=CONTOUR_INTERVAL, simplify=1.0)
    owc_contour = licence.iso_lines(levels=[owc])[0][1]
    path = os.path.join(out, "top_tarbert_from_picks.irap")
    gridded.save_irap_classic(path)
    geo.add_surface(GRIDDED, gridded)
    return SimpleNamespace(surface=licence, difference=difference, contours=contours,
                           owc_contour=owc_contour, area_above_owc=licence.area_above(owc), irap=path)


def export_logs(geo: vz.GeoData, out: str) -> SimpleNamespace:
    """A computed curve out for other tools: the bulk volume of water of NF-1
    (PHIE x SW) from its logs as a pandas frame, assigned to the bore, and the
    bore's curves written as a LAS 2.0 file that keeps the header of the file
    they came from; read back with lasio where it is installed."""
    well = geo.well("NF-1")
    assert well is not None
    bore = well.sidetrack("")
    assert bore is not None
    logs = bore.to_pandas()
    bore.from_pandas((logs["PHIE"] * logs["SW"]).to_frame("BVW"), unit="V/V")
    path = os.path.join(out, "NF-1.las")
    bore.save_las(path)
    try:
        import lasio
    except ImportError:
        return SimpleNamespace(path=path, reader=None)
    las = lasio.read(path)
    return SimpleNamespace(path=path, reader=f"lasio {lasio.__version__}", curves=las.keys(), frame=las.df(),
                           company=las.well["COMP"].value)


def save_and_reopen(geo: vz.GeoData, out: str) -> tuple[str, dict[str, Any], vz.GeoData]:
    """Save the whole project, read its manifest, and open it again."""
    geo.display_name = "North Field demo"
    nf1 = geo.well("NF-1")
    geo.crs = nf1.crs if nf1 is not None else None
    path = os.path.join(out, "north_field.zedod")
    geo.save(path)
    return path, vz.GeoData.inspect(path), vz.GeoData.open(path)


def road(data: str, out: str) -> SimpleNamespace:
    """Walk the whole road on the field in `data`, writing files into `out`;
    returns everything a user would look at."""
    geo, assigned = load_field(data)
    r = SimpleNamespace(geo=geo, tops_assigned=assigned, strat_order=geo.strat_order)
    r.wells = well_summary(geo)
    r.picks = picks_table(geo)
    r.net_phie, r.field = zone_tables(geo, CUTOFFS)
    r.hits = crossings(geo, MAP)
    r.ties = tie_tops(geo, r.hits, HORIZON)
    r.tarbert_after = horizon_zone(geo, HORIZON)
    r.owc = owc_elevation(geo)
    r.grid = grid_picks(geo, out, r.owc)
    r.las = export_logs(geo, out)
    r.project_file, r.manifest, r.reopened = save_and_reopen(geo, out)
    return r


# ---- what the user sees ----------------------------------------------------------


def section(title: str) -> None:
    print(f"\n== {title} ==")


def report(r: SimpleNamespace) -> None:
    print(f"voridez {vz.__version__}")
    section("Wells")
    print(r.wells.to_string(float_format=lambda v: f"{v:.1f}"))
    section("Tops")
    print(f"{r.tops_assigned} picks assigned; stratigraphic order inferred from them (shallow to deep):")
    print("  " + ", ".join(r.strat_order))
    print(r.picks.to_string(float_format=lambda v: f"{v:.1f}", na_rep="-"))

    section(f"Zones, net cutoffs PHIE >= {CUTOFFS.phi_min}, SW <= {CUTOFFS.sw_max}, VSH <= {CUTOFFS.vsh_max}")
    print("Net porosity (thickness-weighted mean of net samples):")
    print(r.net_phie.to_string(na_rep="-"))
    print("\nField summary per zone (mean thickness along hole, m: gross, covered by the logs, net;")
    print("ntg = net / logged over all bores):")
    print(r.field.to_string(na_rep="-"))

    section(f"Crossings with the {MAP} map")
    summary = r.hits.summary()
    print(f"{summary['hits']} crossings, {summary['skipped']} bores skipped, {summary['failed']} failed")
    print(f"{HORIZON} tops conformed to the map (shift = map - pick, m MD):")
    print(r.ties.to_string(float_format=lambda v: f"{v:.2f}", na_rep="-"))
    print(f"\n{HORIZON} zone after the tie (all samples; NF-5 lies below the OWC):")
    print(r.tarbert_after.to_string(na_rep="-"))

    section("Gridding the scattered picks")
    g, d = r.grid, r.grid.difference
    print(f"{r.geo.points(PICKS).z_stats().count} picks -> {g.surface.ncol} x {g.surface.nrow} nodes "
          f"(minimum curvature, the map's lattice), clipped to the licence")
    print(f"grid - map inside the licence: mean {d.mean:+.2f} m, std {d.std:.2f} m, "
          f"P10 {d.p10:+.2f} m, P90 {d.p90:+.2f} m")
    levels = [level for level, lines in g.contours if lines]
    print(f"iso-lines every {CONTOUR_INTERVAL:g} m: {len(levels)} levels from {levels[0]:g} to {levels[-1]:g} m, "
          f"{sum(len(lines) for _, lines in g.contours)} polylines")
    closed = sum(1 for line in g.owc_contour if line[0] == line[-1])
    print(f"OWC contour at {r.owc:g} m: {len(g.owc_contour)} polyline(s), {closed} closed; "
          f"area above the contact {g.area_above_owc / 1e6:.2f} km2")
    print(f"grid added to the project as '{GRIDDED}' and written to {g.irap}")

    section("A computed curve out as LAS")
    if r.las.reader is None:
        print(f"NF-1's curves and BVW written to {r.las.path} (install lasio to read it back here)")
    else:
        bvw = r.las.frame["BVW"]
        print(f"NF-1's curves and BVW written to {r.las.path}; {r.las.reader} reads "
              f"{', '.join(r.las.curves)} of {r.las.company}")
        print(f"  BVW: {bvw.count()} samples from {bvw.index[0]:g} to {bvw.index[-1]:g} m, mean {bvw.mean():.4f}")

    section("Project file")
    size = os.path.getsize(r.project_file)
    print(f"saved {r.project_file} ({size / 1024:.0f} KiB)")
    m = r.manifest
    print(f"manifest: '{m['display_name']}', unit {m['unit']}, CRS {m['crs']}")
    kinds: dict[str, list[str]] = {}
    for kind, name in m["elements"]:
        kinds.setdefault(kind, []).append(name)
    for kind, names in kinds.items():
        print(f"  {kind:<9} {', '.join(names)}")
    again = r.reopened
    nf5 = again.well("NF-5")
    assert nf5 is not None
    print(f"reopened: {len(again.wells)} wells, unit {again.unit}, order {', '.join(again.strat_order)}")
    print(f"  NF-5 tops: {', '.join(f'{n} {md:.1f}' for n, md in nf5.tops())}")
    print(f"  surfaces: {', '.join(s.name or '' for s in again.surfaces())}")


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--data", default=DATA, help="the field's folder (default: examples/data)")
    parser.add_argument("--out", help="folder for the project file and the grid (default: a temporary one)")
    args = parser.parse_args()
    pd.set_option("display.width", 120)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        report(road(args.data, args.out))
    else:
        with tempfile.TemporaryDirectory() as out:
            report(road(args.data, out))
        print("\n(the files above were written to a temporary folder; --out DIR keeps them)")


if __name__ == "__main__":
    main()
