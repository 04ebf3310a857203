"""voridez: subsurface-geoscience data with a C++ core.

Everything public comes from the compiled extension ``voridez._voridez``,
re-exported here under the same names.
"""

from . import _voridez
from ._voridez import *  # noqa: F401,F403
from ._voridez import __version__ as __version__
from ._ufuncs import array_ufunc as _array_ufunc

__all__ = list(_voridez.__all__)

# numpy asks a surface how to apply its ufuncs before taking its array.
setattr(_voridez.Surface, "__array_ufunc__", _array_ufunc)
