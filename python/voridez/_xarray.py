"""Surfaces as xarray DataArrays and back (the `xarray` extra).

A DataArray of a surface has dims ("y", "x"): row j, column i, so that
`imshow` and `.plot()` draw it as a map. Its coordinates are the nodes'
world positions as the library computes them (`to_structured_mesh`): 1-D
`x` and `y` where x depends on the column alone and y on the row alone (an
unrotated lattice), else 2-D `x(y, x)` and `y(y, x)`. Undefined nodes are
NaN; the name, the primary lane's unit and the history go in `attrs`.

A DataArray becomes a surface when its `x` and `y` are 1-D and regular (in
either direction): each spacing is the one that regenerates the
coordinates, so a surface's own DataArray comes back bit for bit.
"""

import math
from typing import Any

from . import _voridez

# How far a coordinate may lie from the regular lattice through the first
# and last ones and still count as on it: a millionth of the spacing, far
# below any node's meaning and far above the rounding of positions written
# as origin + index * spacing.
_REGULAR = 1e-6
# How many neighbouring doubles of the spacing estimate are tried for the one
# that regenerates every coordinate exactly (the estimate is within a few
# roundings of it).
_ULPS = 8


def to_xarray(self: Any) -> Any:
    """The surface as an `xarray.DataArray` with dims ("y", "x"): the values
    (NaN where undefined), the nodes' world `x` and `y` (1-D for an unrotated
    lattice, else 2-D), and the name, unit and history in `attrs`."""
    import numpy
    import xarray

    mesh = self.to_structured_mesh()
    xs = numpy.asarray(mesh.x(), dtype=numpy.float64).reshape(self.nrow, self.ncol)
    ys = numpy.asarray(mesh.y(), dtype=numpy.float64).reshape(self.nrow, self.ncol)
    coords: dict[str, Any]
    if (xs == xs[:1, :]).all() and (ys == ys[:, :1]).all():
        coords = {"x": ("x", xs[0, :].copy()), "y": ("y", ys[:, 0].copy())}
    else:
        coords = {"x": (("y", "x"), xs), "y": (("y", "x"), ys)}
    attrs: dict[str, Any] = {"history": self.history()}
    metadata = self.primary_metadata
    if metadata and metadata.get("units"):
        attrs["units"] = metadata["units"]
    return xarray.DataArray(self.to_numpy().T, dims=("y", "x"), coords=coords, name=self.name, attrs=attrs)


def _spacing(axis: str, positions: Any) -> float:
    """The spacing of regular `positions` that regenerates them from the
    first; ValueError when they are not regular."""
    import numpy

    n = len(positions)
    if n < 2:
        raise ValueError(f"Surface.from_xarray: coordinate '{axis}' needs at least two nodes to give a spacing")
    first, last = float(positions[0]), float(positions[-1])
    estimate = (last - first) / (n - 1)
    index = numpy.arange(n, dtype=numpy.float64)
    if not numpy.isfinite(estimate) or estimate == 0.0 or not numpy.isfinite(positions).all():
        raise ValueError(f"Surface.from_xarray: coordinate '{axis}' is not a regular, finite, strictly monotonic axis")
    off = numpy.abs(positions - (first + index * estimate)).max()
    if off > _REGULAR * abs(estimate):
        raise ValueError(f"Surface.from_xarray: coordinate '{axis}' is irregular: a node lies {off:g} from the "
                         f"regular spacing {estimate:g} (more than {_REGULAR:g} of it)")
    candidate = estimate
    for _ in range(_ULPS):
        if (first + index * candidate == positions).all():
            return candidate
        candidate = math.nextafter(candidate, math.inf)
    candidate = estimate
    for _ in range(_ULPS):
        candidate = math.nextafter(candidate, -math.inf)
        if (first + index * candidate == positions).all():
            return candidate
    return estimate


def from_xarray(data: Any) -> Any:
    """A surface of a 2-D `xarray.DataArray` with dims "y" and "x" and regular
    1-D coordinates `x` and `y` (either direction; a falling y is a flipped
    lattice). Irregular or 2-D coordinates are refused with a ValueError.
    NaN values are undefined nodes."""
    import numpy

    if getattr(data, "ndim", None) != 2 or set(data.dims) != {"x", "y"}:
        raise ValueError("Surface.from_xarray: needs a 2-D DataArray with dims 'y' and 'x'")
    for axis in ("x", "y"):
        if axis not in data.coords or data.coords[axis].dims != (axis,):
            raise ValueError(f"Surface.from_xarray: needs a 1-D coordinate '{axis}' along dim '{axis}' "
                             "(a rotated lattice's 2-D coordinates do not make a regular surface)")
    xs = numpy.asarray(data.coords["x"].values, dtype=numpy.float64)
    ys = numpy.asarray(data.coords["y"].values, dtype=numpy.float64)
    xinc, yinc = _spacing("x", xs), _spacing("y", ys)
    # A y that falls with the row is the flipped lattice, as grid files hold it.
    geometry = _voridez.GridGeometry(float(xs[0]), float(ys[0]), xinc, abs(yinc), len(xs), len(ys), 0.0, yinc < 0)
    values = numpy.asarray(data.transpose("x", "y").values)
    return _voridez.Surface.from_numpy(geometry, values)
