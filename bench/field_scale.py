"""A field of many wells on an executor (`voridez.field`) beside one project
holding every well, in the same run, on the same files.

Two fields of copies of the bundled wells with their tops: 2,000 copies of
the five (10,000 wells, logs every 0.5 m), and 80 copies logged 20 times as
densely (400 wells, the size of wells logged over their whole depth). On
each: the net PHIE zone table of the README from one project that loads
every well and tops file, and from `voridez.field.zone_table` on a local
process pool and on a local Dask cluster of 1 and of 8 workers, in wells per
second. Then the crossings of 400 wells (80 copies, as bundled and logged 20
times as densely) and of the 10,000 with a 2,000 x 2,000 surface: what a
batch of 5 bores costs beside one of 400 once the surface's crossing index
is built, and one project beside `voridez.field.intersections` on 1 and 8
workers (the surface reaching each worker once; the field's tasks read the
surveys, not the logs of the bores those place, where the project loads
every well whole, as a user's script does). Every table and frame is
checked equal to one project's.

`python3 bench/field_scale.py crossings` (or `zone_tables`) runs one part.

The machine is shared: its load average is printed before and after, and
its ceiling is measured the same way, the same batches of a task on the
same executors, no file and no voridez: plain Python arithmetic (bound by
the cores) and copies of arrays larger than the caches (bound by memory),
what 8 workers give over 1 on this machine at this time.

A lone worker's kernels take every core (a LAS file read on all of them),
where 8 workers' take one each: the zone tables are timed on one worker
both ways, and 8 workers' rate is given over each, the one-core figure
being the workers' own scaling, the one the ceiling measures. The zone
tables' batches are cut so that each of 8 workers has at least four of them
(50 wells at most): with one batch a worker, the slowest batch sets the
end, and batches of the bundled wells differ three times over in their
logs. The crossings take the call's own batches (one a worker), one
project and the executors timed in turn, round after round.
"""

import concurrent.futures
import os
import shutil
import sys
import tempfile

import pandas as pd

import voridez as vz
from _timing import best

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")
sys.path.insert(0, EXAMPLES)  # the example's own cutoffs and curve

WORKERS = (1, 8)
MOST_WELLS_A_BATCH = 50
BATCHES_A_WORKER = 4
REPEAT = 2
# Rounds of the crossings, one project and every executor in turn.
CROSSING_ROUNDS = 5
CURVE = "PHIE"
CUT = vz.NetSettings(phi_min=0.10, sw_max=0.6, vsh_max=0.4)
VSH = "VSH"
GRID = 2000
# MiB of each of the two arrays a memory-bound task copies between: together
# more than this machine's last-level cache (300 MiB).
COPIED = 160


def batch_for(wells):
    """Wells a batch: at least `BATCHES_A_WORKER` batches for each of the
    most workers timed, `MOST_WELLS_A_BATCH` at most."""
    return max(1, min(MOST_WELLS_A_BATCH, wells // (BATCHES_A_WORKER * max(WORKERS))))


def load_text():
    return f"load average {', '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} cores"


# ---- the fields ---------------------------------------------------------------------


def densify_las(path, factor):
    """Rewrites a bundled LAS file (samples every 0.5 m, its data last) with
    `factor` samples to each of its steps, each holding the values of the
    sample it follows: the well logged over the same interval at a finer
    step."""
    with open(path) as f:
        lines = f.read().splitlines()
    start = next(at for at, line in enumerate(lines) if line.startswith(("~A", "~Log_Data"))) + 1
    head = [line.replace("0.5000 : STEP", f"{0.5 / factor:.4f} : STEP") for line in lines[:start]]
    rows = [line for line in lines[start:] if line.strip()]
    out = []
    for at, line in enumerate(rows):
        comma = "," in line
        fields = line.split(",") if comma else line.split()
        md = float(fields[0])
        for k in range(factor if at + 1 < len(rows) else 1):
            fields[0] = f"{md + k * 0.5 / factor:.4f}"
            out.append(",".join(fields) if comma else " ".join(fields))
    with open(path, "w") as f:
        f.write("\n".join(head + out) + "\n")


def make_field(root, copies, density=1):
    """`copies` copies of every bundled well folder, W_k for copy k, their
    logs `density` times as dense, and one tops file holding every copy's
    rows. The copies are links to one copy of each file (made beside the
    field)."""
    data = os.path.join(EXAMPLES, "data")
    originals = os.path.join(root, "originals")
    shutil.copytree(os.path.join(data, "wells"), originals)
    if density > 1:
        for folder, _, names in os.walk(originals):
            for name in names:
                if name.endswith(".las"):
                    densify_las(os.path.join(folder, name), density)
    field = os.path.join(root, "field")
    with open(os.path.join(data, "tops", "field_tops.txt")) as f:
        header, body = f.read().split("END HEADER\n")
    rows = [line for line in body.splitlines() if line.strip()]
    os.makedirs(os.path.join(field, "tops"))
    out = []
    for k in range(copies):
        for well in sorted(os.listdir(originals)):
            shutil.copytree(os.path.join(originals, well), os.path.join(field, "wells", f"{well}_{k:04d}"),
                            copy_function=os.link)
        for line in rows:
            head, _, text = line.rstrip().rpartition(' "')
            well, _, bore = text.rstrip('"').partition(" ")
            out.append(f'{head} "{well}_{k:04d}{" " + bore if bore else ""}"')
    with open(os.path.join(field, "tops", "field_tops.txt"), "w") as f:
        f.write(header + "END HEADER\n" + "\n".join(out) + "\n")
    return field


def one_project(field):
    geo = vz.GeoData("m")
    for well_id in vz.field.well_ids(field):
        geo.load_well(well_id, files=os.path.join(field, "wells", well_id))
    for path in vz.field.tops_files(field):
        geo.load_well_tops(path)
    return geo


# ---- executors ----------------------------------------------------------------------


def set_environment(values):
    os.environ.update(values)


class Pools:
    """A local process pool and a local Dask cluster of n workers (one
    thread each), started before the timing and kept for every run; with
    `one_core`, the library's kernels in the workers run on one thread
    (VORIDEZ_NUM_THREADS set in the workers' environment)."""

    def __init__(self, n, one_core=False):
        self.n = n
        env = {"VORIDEZ_NUM_THREADS": "1"} if one_core else {}
        self.pool = concurrent.futures.ProcessPoolExecutor(n, initializer=set_environment, initargs=(env,))
        self.pool.submit(int).result()  # the workers started
        self.client = None
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            print('    (no Dask: pip install ".[dask]")')
            return
        self.cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None,
                                    env=env)
        self.client = Client(self.cluster)

    def executors(self):
        yield "process pool", self.pool
        if self.client is not None:
            yield "Dask cluster", self.client.get_executor(pure=False)

    def close(self):
        self.pool.shutdown()
        if self.client is not None:
            self.client.close()
            self.cluster.close()


def arithmetic(n):
    """Plain Python work, no file and no voridez: the machine's ceiling."""
    total = 0
    for k in range(n):
        total += k * k % 7
    return total


def copying(mib):
    """Memory-bound work: two arrays of `mib` MiB (together beyond the
    caches) made and copied into each other 16 times."""
    import numpy as np

    a, b = np.ones(mib << 17), np.ones(mib << 17)
    for _ in range(8):
        np.copyto(b, a)
        np.copyto(a, b)
    return float(a[0])


def ceiling(pools, batches=64):
    """Batches per second of `arithmetic` and of `copying` on each executor,
    through the same batching as the field's calls: {(job, executor): rate}."""
    out = {}
    for job, jobs in (("arithmetic", [(400_000 + k,) for k in range(batches)]), ("copying", [(COPIED,)] * batches)):
        task = arithmetic if job == "arithmetic" else copying
        for label, executor in pools.executors():
            t, _ = best(lambda: list(vz.field._run(task, jobs, executor, False, "ceiling")), REPEAT)
            out[job, label] = batches / t
    return out


# ---- the runs -----------------------------------------------------------------------


def zone_tables(label, field, pools_by_n, one_core):
    wells = len(vz.field.well_ids(field))
    batch = batch_for(wells)
    print(f"  {label}: {wells:,} wells, {batch} a batch")
    t, geo = best(lambda: one_project(field), 1)
    t_table, want = best(lambda: geo.wells.zone_table(CURVE, cut=CUT, vsh=VSH), REPEAT)
    serial = wells / (t + t_table)
    print(f"    one project                 {t + t_table:8.2f} s  {serial:8.0f} wells/s  (its zone table "
          f"{t_table * 1e3:.0f} ms of it)")
    def rate(executor):
        t, got = best(lambda: vz.field.zone_table(field, CURVE, cut=CUT, vsh=VSH, batch=batch, executor=executor,
                                                  progress=False), REPEAT)
        pd.testing.assert_frame_equal(got, want, check_exact=True)
        return t

    rates = {}
    for n, pools in [(1, one_core), *pools_by_n.items()]:
        for name, executor in pools.executors():
            t = rate(executor)
            key = (name, n if pools is not one_core else "one core")
            rates[key] = wells / t
            if pools is one_core:
                who, extra = "1 worker on one core", ""
            elif n == 1:
                who, extra = "1 worker", f"  {wells / t / serial:5.2f} x one project"
            else:
                who, extra = f"{n} workers", (f"  {rates[key] / rates[name, 1]:5.2f} x 1 worker, "
                                               f"{rates[key] / rates[name, 'one core']:5.2f} x 1 on one core")
            print(f"    {name:13s} {who:21s} {t:8.2f} s  {wells / t:8.0f} wells/s{extra}")
    return rates


def crossing_surface():
    """The bundled Top Tarbert map resampled onto 2,000 x 2,000 nodes over
    its own extent."""
    bundled = vz.Surface.load_irap_classic(os.path.join(EXAMPLES, "data", "maps", "top_tarbert.irap"))
    g = bundled.geometry
    span_x, span_y = (g.ncol - 1) * g.xinc, (g.nrow - 1) * g.yinc
    target = vz.GridGeometry(g.xori, g.yori, span_x / (GRID - 1), span_y / (GRID - 1), GRID, GRID)
    return bundled.resample(target)


def crossings(label, field, pools_by_n):
    surface = crossing_surface()
    geo = one_project(field)
    bores, wells = [], []
    for well in geo.wells.iter():
        wells.append(well.id)
        bores.append(len(well.sidetracks()))
    reach = {sum(bores[:k]): wells[:k] for k in range(len(wells) + 1)}
    five, four_hundred = reach[5], reach[400]
    print(f"  crossings of {len(wells)} wells, {label}, with a {GRID:,} x {GRID:,} surface")
    t_first, _ = best(lambda: geo.wells.filter(lambda w: w.id in five).intersections(surface), 1)
    t5, _ = best(lambda: geo.wells.filter(lambda w: w.id in five).intersections(surface), 5)
    t400, _ = best(lambda: geo.wells.filter(lambda w: w.id in four_hundred).intersections(surface), REPEAT)
    print(f"    first call, building the index  {t_first * 1e3:8.1f} ms")
    print(f"    5 bores   {t5 * 1e3:8.1f} ms;  400 bores {t400 * 1e3:8.1f} ms:  5 cost {t5 / t400:.3f} of 400")

    def project_run():
        g = one_project(field)
        return vz.field.crossing_frames(g.wells.intersections(surface))

    # One project and every executor in turn, round after round, each the
    # least of its rounds: a spell of load on this shared machine then falls
    # on all of them alike rather than on whichever ran during it.
    calls = {"one project": project_run}
    for n, pools in pools_by_n.items():
        for name, executor in pools.executors():
            calls[name, n] = (lambda executor=executor: vz.field.intersections(field, surface, executor=executor,
                                                                                 progress=False))
    times, want = {}, None
    for _ in range(CROSSING_ROUNDS):
        for key, call in calls.items():
            t, got = best(call, 1)
            times[key] = min(t, times.get(key, t))
            if key == "one project":
                want = got
            else:
                for g, w in zip(got, want):
                    pd.testing.assert_frame_equal(g, w, check_exact=True)
    t_one = times.pop("one project")
    print(f"    one project (loading the wells)  {t_one:8.2f} s  ({load_text()} after {CROSSING_ROUNDS} rounds)")
    print("    the call's own batches: one a worker; beside each, the executor's own time for as many empty tasks")
    for (name, n), t in times.items():
        executor = dict(pools_by_n[n].executors())[name]
        empty = [()] * len(vz.field._crossing_batches(wells, None, vz.field._workers(executor)))
        t_empty, _ = best(lambda: list(vz.field._run(int, empty, executor, False, "empty")), REPEAT)
        print(f"    {name:13s} {n} worker{'s' if n > 1 else ' '}  {t:8.2f} s  {t_one / t:5.2f} x one project  "
              f"({len(empty)} empty tasks {t_empty:.2f} s)")


def main(parts):
    print(f"field scale: voridez.field beside one project; {load_text()}")
    with tempfile.TemporaryDirectory() as tmp:
        dense = make_field(os.path.join(tmp, "dense"), 80, density=20)
        pools_by_n = {n: Pools(n) for n in WORKERS}
        one_core = Pools(1, one_core=True) if "zone_tables" in parts else None
        try:
            rates = {n: ceiling(pools) for n, pools in pools_by_n.items()}
            for job, name in rates[1]:
                what = "plain arithmetic" if job == "arithmetic" else f"copies of {COPIED} MiB arrays"
                print(f"  the machine's ceiling on a {name}, {what} in the same batches: "
                      f"{rates[1][job, name]:.1f} batches/s on 1 worker, {rates[8][job, name]:.1f} on 8 "
                      f"({rates[8][job, name] / rates[1][job, name]:.2f} x)")
            many = make_field(os.path.join(tmp, "many"), 2000)
            if "zone_tables" in parts:
                zone_tables("2,000 copies of the bundled wells", many, pools_by_n, one_core)
                zone_tables("400 wells logged every 0.025 m", dense, pools_by_n, one_core)
            if "crossings" in parts:
                crossings("as bundled", make_field(os.path.join(tmp, "copies"), 80), pools_by_n)
                crossings("logged every 0.025 m", dense, pools_by_n)
                crossings("as bundled", many, pools_by_n)
        finally:
            for pools in [*pools_by_n.values(), *([one_core] if one_core else [])]:
                pools.close()
    print(f"  after: {load_text()}")


if __name__ == "__main__":
    main(sys.argv[1:] or ["zone_tables", "crossings"])
