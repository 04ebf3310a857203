"""A calculated log of 1,000,000 samples assigned from numpy arrays onto a
bore, then summarised over 50 zones: plain zone statistics, net-conditioned
statistics (porosity and water saturation resampled at every sample) and the
whole-curve statistics. Assigning reads the arrays' memory (no Python float
per sample); the statistics run on the stored samples without copying them.

Then a 19 MB LAS file (100,000 depth steps x 20 curves) loaded into a fresh
project again and again in one process: the time and the page faults (pages
the process touches afresh) of the first load and of the later ones, which
reuse the memory the loads before them gave back.
"""

import pathlib
import resource
import tempfile
import time

import numpy as np

from voridez import GeoData
from _las_files import write_las
from _timing import best

N = 1_000_000
ZONES = 50
REPEAT = 5
TD = 10_000.0
LAS_STEPS, LAS_CURVES = 100_000, 20


def vertical_well(geo, folder):
    survey = (
        "# WELL HEAD X-COORDINATE: 0 (m)\n# WELL HEAD Y-COORDINATE: 0 (m)\n"
        "# WELL DATUM (KB, Kelly bushing, from MSL): 0 (m)\n# MD X Y Z TVD DX DY TWT INCL DLS AZIM\n"
        f"0 0 0 0 0 0 0 0 0 0 0\n{TD!r} 0 0 {-TD!r} {TD!r} 0 0 0 0 0 0\n"
    )
    (folder / "w.wellpath").write_text(survey)
    return geo.load_well("W", files=str(folder))


def main():
    rng = np.random.default_rng(3)
    md = np.linspace(0.0, TD, N, endpoint=False)
    perm = rng.lognormal(3.0, 1.0, N)
    phi = rng.uniform(0.0, 0.35, N)
    sw = rng.uniform(0.1, 1.0, N)

    with tempfile.TemporaryDirectory() as tmp:
        geo = GeoData()
        well = vertical_well(geo, pathlib.Path(tmp))
        bore = well.sidetrack("")
        for k in range(ZONES):
            bore.add_top(f"Z{k:02d}", k * TD / ZONES)

        t_assign, _ = best(lambda: bore.assign_log("PERM", md, perm, unit="mD", overwrite=True), REPEAT)
        t_assign_list, _ = best(lambda: bore.assign_log("PERM", md.tolist(), perm.tolist(), overwrite=True), REPEAT)
        bore.assign_log("PHIE", md, phi)
        bore.assign_log("SW", md, sw)

        rows = bore.zone_stats("PERM")
        assert len(rows) == ZONES and sum(s.count for _, s in rows) == N
        t_zone, _ = best(lambda: bore.zone_stats("PERM"), REPEAT)
        t_net, _ = best(lambda: bore.net_zone_stats("PERM"), REPEAT)
        t_net_geo, _ = best(lambda: bore.net_zone_stats("PERM", geomean=True), REPEAT)
        t_whole, _ = best(lambda: bore.log_stats("PERM"), REPEAT)
        t_view, _ = best(lambda: well.Z07.log("PERM").values_md(), REPEAT)
        net = sum(s.count for _, s in bore.net_zone_stats("PERM"))

    print(f"well logs: a {N:,}-sample curve on one bore, {ZONES} zones")
    print(f"  assign_log (numpy arrays)    {t_assign * 1e3:8.1f} ms")
    print(f"  assign_log (lists)           {t_assign_list * 1e3:8.1f} ms  ({t_assign_list / t_assign:.1f}x)")
    print(f"  zone_stats                   {t_zone * 1e3:8.1f} ms  ({N / t_zone / 1e6:.1f} M samples/s)")
    print(f"  net_zone_stats               {t_net * 1e3:8.1f} ms  ({net:,} net samples)")
    print(f"  net_zone_stats(geomean)      {t_net_geo * 1e3:8.1f} ms")
    print(f"  log_stats (whole curve)      {t_whole * 1e3:8.1f} ms")
    print(f"  one zone's values_md         {t_view * 1e3:8.1f} ms  ({N // ZONES:,} samples)")
    repeated_las_loads()


def repeated_las_loads():
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "repeat.las"
        write_las(path, LAS_STEPS, LAS_CURVES)
        loads = []
        for _ in range(REPEAT + 1):
            faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            t0 = time.perf_counter()
            well = GeoData().load_well("W", files=str(path))
            seconds = time.perf_counter() - t0
            loads.append((seconds, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults))
            del well
        size = path.stat().st_size / 1e6
    (first_t, first_f), later = loads[0], loads[1:]
    print(f"LAS loads: a {size:.0f} MB file ({LAS_STEPS:,} depth steps x {LAS_CURVES} curves) loaded {len(loads)} times")
    print(f"  first load                   {first_t * 1e3:8.1f} ms  {first_f:,} page faults")
    print(f"  later loads (least, most)    {min(t for t, _ in later) * 1e3:8.1f} ms  "
          f"{min(f for _, f in later):,} to {max(f for _, f in later):,} page faults")


if __name__ == "__main__":
    main()
