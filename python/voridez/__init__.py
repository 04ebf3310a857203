"""voridez: subsurface-geoscience data with a C++ core.

Everything public comes from the compiled extension ``voridez._voridez``,
re-exported here under the same names; the numpy and xarray doors of the
surfaces are written in Python and joined to their classes here.
"""

from . import _arrays, _voridez, _xarray
from ._voridez import *  # noqa: F401,F403
from ._voridez import __version__ as __version__
from . import field  # noqa: F401  (voridez.field: many wells on an executor)

__all__ = list(_voridez.__all__)

# numpy asks a surface how to apply its element-wise functions before it
# takes the surface's array.
_arrays.install()
setattr(_voridez.Surface, "to_xarray", _xarray.to_xarray)
setattr(_voridez.Surface, "from_xarray", staticmethod(_xarray.from_xarray))
