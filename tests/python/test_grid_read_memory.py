"""A large IRAP classic grid is read in blocks, never whole: reading a 4,000 x
4,000 grid takes at most 1.3 times its values' own size above what the
process held before the call (the file's text is some 170 MB, its values
128 MB)."""

import os
import subprocess
import sys

import numpy as np
import pytest

import voridez as vz

SIDE = 4000

CHILD = """
import sys
import voridez as vz

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024

before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from what the process holds now
surface = vz.Surface.{loader}(sys.argv[1])
print(status("VmHWM:") - before, surface.geometry.ncol * surface.geometry.nrow)
"""


def _peak_resettable():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


@pytest.mark.skipif(not sys.platform.startswith("linux") or not _peak_resettable(),
                    reason="the peak of a process's memory is read from Linux's /proc")
def test_a_large_irap_classic_read_takes_little_more_than_its_values(tmp_path):
    i = np.arange(SIDE, dtype=float) * 25.0
    x, y = np.meshgrid(i, i, indexing="ij")
    depth = np.round(-(2000.0 + 120.0 * np.sin(x / 1700.0) * np.cos(y / 2300.0) + 0.004 * (x - y)), 4)
    path = str(tmp_path / "large.irap")
    vz.Surface.from_numpy(vz.GridGeometry(450000.0, 6700000.0, 25.0, 25.0, SIDE, SIDE, 0.0, False),
                          depth).save_irap_classic(path)
    del x, y, depth
    child = subprocess.run([sys.executable, "-c", CHILD.format(loader="load_irap_classic"), path],
                           capture_output=True, text=True, env=dict(os.environ), check=False)
    assert child.returncode == 0, child.stderr
    peak, nodes = (int(v) for v in child.stdout.split())
    assert nodes == SIDE * SIDE
    assert peak <= 1.3 * nodes * 8, f"peak {peak / 1e6:.1f} MB for {nodes * 8 / 1e6:.0f} MB of values"
