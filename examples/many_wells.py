"""Many wells at once: the net porosity zone table of every well of a field,
batch by batch on a local process pool, a Dask cluster or this process.

    pip install ".[dask]"                 # dask, distributed, pandas and tqdm
    python3 examples/many_wells.py ROOT [--batch N] [--workers N] [--scheduler ADDRESS | --pool]

ROOT is laid out as examples/data is: one folder per well under wells/ (its
surveys and LAS logs; the folder's name is the well's identifier) and the
field's tops files under tops/. `voridez.field.zone_table` routes the tops
to their wells once, infers the field's stratigraphic column once, and
computes each batch of wells in a project of its own on the executor: a
local Dask cluster of --workers worker processes by default, the running
cluster whose scheduler is at ADDRESS, or a local process pool (--pool).
The table it prints holds the same rows and values as one project holding
every well and tops file (the net PHIE zone table of the README: PHIE >=
0.10, SW <= 0.6, VSH <= 0.4, not pivoted).

The workers read the well folders themselves: on a cluster of several
machines ROOT must be on a file system they share, under the same path.
"""

import argparse
import concurrent.futures
import contextlib
from collections.abc import Iterator
from typing import Any

import pandas as pd

import voridez as vz

CURVE = "PHIE"
CUT = vz.NetSettings(phi_min=0.10, sw_max=0.6, vsh_max=0.4)
VSH = "VSH"


@contextlib.contextmanager
def executor(scheduler: str | None, workers: int | None, pool: bool) -> Iterator[concurrent.futures.Executor]:
    """A process pool, or the executor of a Dask client: of the cluster at
    `scheduler`, else of a local cluster of `workers` processes."""
    if pool:
        with concurrent.futures.ProcessPoolExecutor(workers) as processes:
            yield processes
        return
    from dask import distributed as untyped

    distributed: Any = untyped  # its classes carry no annotations
    if scheduler is not None:
        with distributed.Client(scheduler) as client:
            yield client.get_executor()
        return
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client.get_executor()


def net_zone_table(root: str, batch: int = 50, scheduler: str | None = None, workers: int | None = None,
                   pool: bool = False) -> pd.DataFrame:
    """The net PHIE zone table of every well under `root`."""
    with executor(scheduler, workers, pool) as ex:
        return vz.field.zone_table(root, CURVE, cut=CUT, vsh=VSH, batch=batch, executor=ex)


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("root", help="the field's folder (wells/<id>/ folders, tops files in tops/)")
    parser.add_argument("--batch", type=int, default=50, help="wells per task (default 50)")
    parser.add_argument("--workers", type=int, help="local worker processes (default: one per core)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    where.add_argument("--pool", action="store_true", help="a local process pool in place of Dask")
    args = parser.parse_args()
    table = net_zone_table(args.root, args.batch, args.scheduler, args.workers, args.pool)
    pd.set_option("display.width", 120)
    print(table.to_string())


if __name__ == "__main__":
    main()
