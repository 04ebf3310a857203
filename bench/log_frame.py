"""A bore's logs as a pandas frame and back: 100,000 depths x 20 curves.
`Sidetrack.to_pandas` beside building the same frame from numpy arrays of the
curves (`pandas.DataFrame` of a dict of columns, indexed by MD), the floor
any door to pandas stands on; `Sidetrack.from_pandas` of that frame beside
`assign_log` of each column's numpy arrays. The requirement: to_pandas
within 3 times the floor."""

from pathlib import Path

import numpy as np
import pandas as pd

from voridez import GeoData
from _timing import best

ROWS, CURVES = 100_000, 20
RUNS = 7


def main():
    rng = np.random.default_rng(17)
    md = 1000.0 + 0.1524 * np.arange(ROWS)
    curves = {f"C{k:02d}": rng.normal(50.0 * (k + 1), 5.0, ROWS) for k in range(CURVES)}
    curves["C00"][ROWS // 3: ROWS // 3 + 40] = np.nan
    geo = GeoData()
    # A well of the demo's field to hang the curves on.
    well = geo.load_well("W", files=Path(__file__).parent.parent / "examples" / "data" / "wells" / "NF-1")
    target = well.sidetrack("")
    frame = pd.DataFrame(curves, index=pd.Index(md, name="MD"))
    target.from_pandas(frame, overwrite=True)
    names = list(curves)

    floor, _ = best(lambda: pd.DataFrame(curves, index=pd.Index(md, name="MD")), RUNS)
    t_out, got = best(lambda: target.to_pandas(names), RUNS)
    assert got.equals(frame)
    print(f"log frame: {ROWS:,} depths x {CURVES} curves")
    print(f"  pandas.DataFrame of the numpy curves              {floor * 1e3:8.2f} ms")
    print(f"  Sidetrack.to_pandas                               {t_out * 1e3:8.2f} ms   {t_out / floor:5.2f} x that")
    t_in, _ = best(lambda: target.from_pandas(frame, overwrite=True), RUNS)

    def assign_each():
        for name, values in curves.items():
            target.assign_log(name, md, values, overwrite=True)

    t_assign, _ = best(assign_each, RUNS)
    print(f"  Sidetrack.from_pandas                             {t_in * 1e3:8.2f} ms   "
          f"{t_in / t_assign:5.2f} x assign_log of each column ({t_assign * 1e3:.2f} ms)")


if __name__ == "__main__":
    main()
