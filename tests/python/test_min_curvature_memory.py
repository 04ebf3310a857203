"""PointSet.to_surface(..., "min_curvature") gives one surface whatever the
memory: a child interpreter under an address-space limit, which the solver
reads as the memory it may use, returns the surface of an unlimited run."""

import json
import math
import os
import subprocess
import sys

import pytest

import voridez as vz

# The solve of a 200 x 200 lattice needs some 20 MB of the 400 MB (half the
# address space) it allows itself.
LIMIT = 800 * 1024 * 1024
GEOMETRY = (1000.0, 2000.0, 10.0, 10.0, 200, 200)


def _spread(count):
    xs, ys, zs = [], [], []
    for k in range(count):
        u = math.fmod(0.7548776662 * k + 0.31, 1.0)
        v = math.fmod(0.5698402910 * k + 0.17, 1.0)
        xs.append(1000.0 + 1990.0 * u)
        ys.append(2000.0 + 1990.0 * v)
        zs.append(1500.0 + 40.0 * math.sin(u * 9.0) * math.cos(v * 7.0) + 12.0 * u)
    return xs, ys, zs


CASES = {
    "scattered picks": _spread(400),
    # Four picks far apart on a large map.
    "four picks": ([1091.0, 2807.0, 1211.0, 2994.0], [2360.0, 2851.0, 2035.0, 2636.0], [16.9, 47.3, 80.4, 33.2]),
    # Five picks far apart.
    "five picks far apart": ([1000.0 + 1990.0 * f for f in (0.8440, 0.2588, 0.7834, 0.5831, 0.2817)],
                             [2000.0 + 1990.0 * f for f in (0.7576, 0.5110, 0.3032, 0.9077, 0.7554)],
                             [70.37, 2.73, 89.35, -13.99, 18.83]),
    # Four picks on one line: their line, no slope across it.
    "four picks on a line": ([1050.0, 1170.0, 1290.0, 1410.0], [2070.0, 2160.0, 2250.0, 2340.0],
                             [20.0, 58.5, 40.9, -3.5]),
}

CHILD = """
import json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
import voridez as vz
xs, ys, zs = json.loads(sys.stdin.read())
surface = vz.PointSet.from_xyz(xs, ys, zs).to_surface(vz.GridGeometry(*{geometry}), "min_curvature")
print(json.dumps(surface.to_structured_mesh().values()))
"""


def _surface(points):
    return vz.PointSet.from_xyz(*points).to_surface(vz.GridGeometry(*GEOMETRY), "min_curvature")


@pytest.mark.skipif(sys.platform == "win32", reason="address-space limits are a POSIX facility")
@pytest.mark.parametrize("case", sorted(CASES))
def test_an_address_space_limit_gives_the_same_surface(case):
    points = CASES[case]
    unlimited = _surface(points).to_structured_mesh().values()
    child = subprocess.run(
        [sys.executable, "-c", CHILD.format(limit=LIMIT, geometry=GEOMETRY)],
        input=json.dumps(points), capture_output=True, text=True, env=dict(os.environ), check=False,
    )
    assert child.returncode == 0, child.stderr
    limited = json.loads(child.stdout)
    flat_u = [v for row in unlimited for v in row]
    flat_l = [v for row in limited for v in row]
    assert len(flat_l) == len(flat_u) == 200 * 200
    assert all(math.isfinite(v) for v in flat_l)
    width = max(flat_u) - min(flat_u)
    assert flat_l == flat_u
