"""Many wells on Dask (examples/many_wells.py): wells per second of the net
PHIE zone table over 400 copies of the bundled wells with their tops, from
one project holding them all, and one well per task on 8 worker processes.

Twice: the wells as bundled (some 1,000 to 1,700 samples of 4 curves), and
logged 20 times as densely (20,000 to 34,000 samples, the size of a well
logged over its whole depth). The tasks are also run one after another in
this process, which gives what a task costs besides Dask. The Dask figures time `net_zone_table` against a
running local cluster: splitting the tops files, the tasks (each loads its
well and computes its table) and joining the frames; starting the cluster
is timed apart, and so is one whole run that starts its own. Every table is
checked equal to the serial one."""

import os
import shutil
import sys
import tempfile
import time

from _timing import best

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")
sys.path.insert(0, EXAMPLES)  # before a cluster starts: its workers import many_wells from there

import many_wells as mw  # noqa: E402

COPIES = 80  # of the 5 bundled wells
WORKERS = 8
DENSE = 20  # samples to each step of the bundled logs in the second field
REPEAT = 3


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


def make_field(root, density=1):
    """COPIES copies of every bundled well folder, W_k for copy k, its logs
    `density` times as dense, and one tops file holding every copy's rows.
    The copies are links to one copy of each file (made beside the field)."""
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
    for k in range(COPIES):
        for well in sorted(os.listdir(originals)):
            shutil.copytree(os.path.join(originals, well), os.path.join(field, "wells", f"{well}_{k}"),
                            copy_function=os.link)
        for line in rows:
            head, _, text = line.rstrip().rpartition(' "')
            well, _, bore = text.rstrip('"').partition(" ")
            out.append(f'{head} "{well}_{k}{" " + bore if bore else ""}"')
    with open(os.path.join(field, "tops", "field_tops.txt"), "w") as f:
        f.write(header + "END HEADER\n" + "\n".join(out) + "\n")
    return field


def run(label, field, cluster):
    """The figures of one field: serial, the tasks in this process, and on
    the running cluster."""
    import pandas as pd

    wells = len(mw.well_ids(field))
    samples = sum(sum(1 for _ in open(os.path.join(folder, name))) for folder, _, names in os.walk(field)
                  for name in names if name.endswith(".las")) // wells
    print(f"  {label}: {wells} wells, some {samples:,} LAS lines each")
    t_serial, serial = best(lambda: mw.serial_zone_table(field), REPEAT)
    print(f"    serial, one project          {t_serial:7.2f} s  {wells / t_serial:8.0f} wells/s")
    t_split, (tasks, files) = best(lambda: mw.well_tasks(field), REPEAT)
    # The tasks one after another in this process: what a task costs
    # besides Dask (its own project, its share of the tops, its own frame).
    t_tasks, table = best(lambda: mw.gather_table([mw.well_task(*task, files=files) for task in tasks], files),
                          REPEAT)
    pd.testing.assert_frame_equal(table, serial, check_exact=True)
    print(f"    the tasks in this process    {t_tasks:7.2f} s  {wells / t_tasks:8.0f} wells/s  "
          f"(the driver's split of the tops {t_split * 1e3:.0f} ms of it)")
    t_dask, table = best(lambda: mw.net_zone_table(field, scheduler=cluster.scheduler_address), REPEAT)
    pd.testing.assert_frame_equal(table, serial, check_exact=True)
    print(f"    {WORKERS} workers, running cluster {t_dask:7.2f} s  {wells / t_dask:8.0f} wells/s")
    return field, serial


def main():
    try:
        from dask.distributed import LocalCluster
    except ImportError:
        print('wells on Dask: skipped (dask with distributed is not installed: pip install ".[dask]")')
        return
    import pandas as pd

    print(f"wells on Dask: net PHIE zone table of {COPIES} copies of the bundled five wells, "
          f"serial and one well per task on {WORKERS} worker processes ({os.cpu_count()} cores)")
    with tempfile.TemporaryDirectory() as bundled, tempfile.TemporaryDirectory() as dense:
        t0 = time.perf_counter()
        with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
            print(f"  cluster started in {time.perf_counter() - t0:.1f} s")
            field, serial = run("as bundled (logs every 0.5 m)", make_field(bundled), cluster)
            run(f"logged every {0.5 / DENSE:g} m", make_field(dense, DENSE), cluster)
        t0 = time.perf_counter()
        table = mw.net_zone_table(field, workers=WORKERS)
        t_whole = time.perf_counter() - t0
        pd.testing.assert_frame_equal(table, serial, check_exact=True)
        wells = len(mw.well_ids(field))
        print(f"  as bundled, one run starting and stopping its own cluster: {t_whole:.2f} s, "
              f"{wells / t_whole:.0f} wells/s")


if __name__ == "__main__":
    main()
