"""Many wells on Dask (examples/many_wells.py): wells per second of the net
PHIE zone table over 400 copies of the bundled wells with their tops, from
one project holding them all, and one well per task on 8 worker processes.

The tasks are also run one after another in this process, which gives what
a task costs besides Dask. The Dask figures time `net_zone_table` against a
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
REPEAT = 3


def make_field(root):
    """COPIES copies of every bundled well folder, W_k for copy k, and one
    tops file holding every copy's rows."""
    data = os.path.join(EXAMPLES, "data")
    with open(os.path.join(data, "tops", "field_tops.txt")) as f:
        header, body = f.read().split("END HEADER\n")
    rows = [line for line in body.splitlines() if line.strip()]
    os.makedirs(os.path.join(root, "tops"))
    out = []
    for k in range(COPIES):
        for well in sorted(os.listdir(os.path.join(data, "wells"))):
            shutil.copytree(os.path.join(data, "wells", well), os.path.join(root, "wells", f"{well}_{k}"))
        for line in rows:
            head, _, text = line.rstrip().rpartition(' "')
            well, _, bore = text.rstrip('"').partition(" ")
            out.append(f'{head} "{well}_{k}{" " + bore if bore else ""}"')
    with open(os.path.join(root, "tops", "field_tops.txt"), "w") as f:
        f.write(header + "END HEADER\n" + "\n".join(out) + "\n")
    return len(mw.well_ids(root))


def main():
    try:
        from dask.distributed import LocalCluster
    except ImportError:
        print('wells on Dask: skipped (dask with distributed is not installed: pip install ".[dask]")')
        return
    import pandas as pd

    with tempfile.TemporaryDirectory() as root:
        wells = make_field(root)
        print(f"wells on Dask: net PHIE zone table of {wells} wells ({COPIES} copies of the bundled five), "
              f"{os.cpu_count()} cores")
        t_serial, serial = best(lambda: mw.serial_zone_table(root), REPEAT)
        print(f"  serial, one project           {t_serial:7.2f} s  {wells / t_serial:8.0f} wells/s")
        t_split, (tasks, column) = best(lambda: mw.well_tasks(root), REPEAT)
        print(f"  tops split for the tasks      {t_split * 1e3:7.1f} ms (in the driver, part of each run below)")
        # The tasks one after another in this process: what a task costs
        # besides Dask (its own project, its share of the tops, its own frame).
        t_tasks, table = best(lambda: mw.gather_table([mw.well_task(*task) for task in tasks], column), REPEAT)
        pd.testing.assert_frame_equal(table, serial, check_exact=True)
        print(f"  the tasks in this process     {t_tasks:7.2f} s  {wells / t_tasks:8.0f} wells/s")

        t0 = time.perf_counter()
        with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
            t_start = time.perf_counter() - t0
            address = cluster.scheduler_address
            t_dask, table = best(lambda: mw.net_zone_table(root, scheduler=address), REPEAT)
        pd.testing.assert_frame_equal(table, serial, check_exact=True)
        print(f"  {WORKERS} workers, running cluster  {t_dask:7.2f} s  {wells / t_dask:8.0f} wells/s  "
              f"(cluster started in {t_start:.1f} s)")
        t0 = time.perf_counter()
        table = mw.net_zone_table(root, workers=WORKERS)
        t_whole = time.perf_counter() - t0
        pd.testing.assert_frame_equal(table, serial, check_exact=True)
        print(f"  {WORKERS} workers, cluster started  {t_whole:7.2f} s  {wells / t_whole:8.0f} wells/s  "
              f"(one run, the cluster's start and stop included)")


if __name__ == "__main__":
    main()
