"""Depths in arrays: 10^6 measured depths along a deviated bore of 300
survey stations answered by `Sidetrack.tvd`, `xyz` and `md_at_tvd` in one
call each, beside `numpy.interp` on the same stations (linear between them,
where voridez follows the minimum-curvature arc), and `LogView.at_md_many`
beside `numpy.interp` on the log's own samples. Depths in MD order (a log's,
a grid's) and shuffled. The requirement is a loop in C: within 10 times
numpy.interp's time."""

import os
import pathlib
import tempfile

import numpy as np

from voridez import GeoData
from _timing import best

DEPTHS = 10**6
STATIONS = 300
RUNS = 5


def survey(path, n):
    """A .wellpath of n stations building and turning: inclination 0 to 60
    degrees, azimuth 20 to 140, positions by the average-angle rule (close
    enough to a real survey: the file gives them, the bore takes them as
    they are)."""
    md = np.linspace(0.0, 3000.0, n)
    inc = np.radians(60.0 * np.clip((md - 500.0) / 2000.0, 0.0, 1.0))
    azi = np.radians(20.0 + 120.0 * md / 3000.0)
    step, mid_inc, mid_azi = np.diff(md), (inc[1:] + inc[:-1]) / 2, (azi[1:] + azi[:-1]) / 2
    x = np.concatenate([[0.0], np.cumsum(step * np.sin(mid_inc) * np.sin(mid_azi))])
    y = np.concatenate([[0.0], np.cumsum(step * np.sin(mid_inc) * np.cos(mid_azi))])
    tvd = np.concatenate([[0.0], np.cumsum(step * np.cos(mid_inc))])
    rows = "".join(
        f"{m!r} {a!r} {b!r} {-t!r} {t!r} 0 0 0 {i!r} 0 {z!r}\n"
        for m, a, b, t, i, z in zip(*(map(float, c) for c in (md, x, y, tvd, np.degrees(inc), np.degrees(azi))))
    )
    path.write_text(
        "# WELL HEAD X-COORDINATE: 0 (m)\n# WELL HEAD Y-COORDINATE: 0 (m)\n"
        "# WELL DATUM (KB, Kelly bushing, from MSL): 0 (m)\n# MD X Y Z TVD DX DY TWT INCL DLS AZIM\n" + rows
    )
    return md, tvd


def line(label, t, floor):
    print(f"  {label:<46} {t * 1e3:8.2f} ms   {t / floor:5.2f} x numpy.interp")


def main():
    rng = np.random.default_rng(11)
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp) / "W"
        folder.mkdir()
        md, tvd = survey(folder / "W.wellpath", STATIONS)
        bore = GeoData().load_well("W", files=str(folder)).sidetrack("")
        in_order = np.linspace(0.0, 3000.0, DEPTHS)
        shuffled = rng.permutation(in_order)
        log_md = np.arange(0.0, 3000.0, 0.1524)
        bore.assign_log("GR", log_md, rng.normal(80.0, 20.0, log_md.size))
        view = bore.log("GR")
        gr = view.to_numpy()[1]
        print(f"depth arrays: {DEPTHS:,} depths along a bore of {STATIONS} stations, a log of {log_md.size:,} samples")
        for name, depths in (("in MD order", in_order), ("shuffled", shuffled)):
            floor, _ = best(lambda: np.interp(depths, md, tvd), RUNS)
            print(f" depths {name}: numpy.interp on the stations {floor * 1e3:.2f} ms")
            line("Sidetrack.tvd", best(lambda: bore.tvd(depths), RUNS)[0], floor)
            line("Sidetrack.xyz", best(lambda: bore.xyz(depths), RUNS)[0], floor)
            tvds = np.interp(depths, md, tvd)
            line("Sidetrack.md_at_tvd", best(lambda: bore.md_at_tvd(tvds), RUNS)[0], floor)
            log_floor, _ = best(lambda: np.interp(depths, log_md, gr), RUNS)
            print(f" depths {name}: numpy.interp on the log's samples {log_floor * 1e3:.2f} ms")
            line("LogView.at_md_many", best(lambda: view.at_md_many(depths), RUNS)[0], log_floor)


if __name__ == "__main__":
    main()
