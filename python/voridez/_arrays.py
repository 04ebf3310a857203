"""numpy's functions on voridez's surfaces.

Every class hands numpy its numbers through ``__array__`` (the compiled
module: a surface's primary values in their own shape, a point set's (n, 3)
coordinates). Left at that, ``numpy.sqrt(surface)`` would give a bare array
and lose the lattice, so numpy asks a surface's ``__array_ufunc__`` first,
and it answers here, the same way for `Surface`, `StructuredMeshSurface` and
`TriSurface`:

- the arithmetic and functions a `Surface` has of its own (``+ - * /``,
  ``sqrt``, ``exp``, ``log``, ``log10``, ``abs``, ``negative``, ``power``)
  are its own methods and operators, whose history says what they did;
- any other element-wise function of surfaces on the same lattice and plain
  numbers gives a surface of that lattice (``_with_values``, no lanes, the
  history noting the function), or, where its result is true/false
  (``isnan``, ``isfinite``, comparisons), the bool array of the values'
  shape;
- anything else is NotImplemented, for numpy to refuse as it does.

``-s``, ``abs(s)`` and ``s ** k`` of the mesh surfaces go through the same
door (`Surface` has them built in, numpy or not).
"""

import numbers
from typing import Any

from . import _voridez

SURFACES = (_voridez.Surface, _voridez.StructuredMeshSurface, _voridez.TriSurface)

# ufunc name -> the Surface method of one operand.
_UNARY = {"sqrt": "sqrt", "exp": "exp", "log": "ln", "log10": "log10", "absolute": "abs", "negative": "__neg__"}
# ufunc name -> the Surface operator's method, as left and as right operand.
_BINARY = {
    "add": ("__add__", "__radd__"),
    "subtract": ("__sub__", "__rsub__"),
    "multiply": ("__mul__", "__rmul__"),
    "divide": ("__truediv__", "__rtruediv__"),
    "true_divide": ("__truediv__", "__rtruediv__"),  # numpy before 2.0
}
_LATTICE = ("xori", "yori", "xinc", "yinc", "ncol", "nrow", "rotation_deg", "yflip")


def _scalar(value: object) -> float | None:
    """A number as a plain Python float (numpy's scalars included), else None."""
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        return float(value)
    return None


def _own_method(self: Any, name: str, inputs: tuple[Any, ...]) -> Any:
    """A Surface's own method or operator for the ufunc `name`, or NotImplemented."""
    if len(inputs) == 1 and inputs[0] is self and name in _UNARY:
        return getattr(self, _UNARY[name])()
    if len(inputs) == 2 and name in _BINARY:
        left, right = inputs
        forward, reflected = _BINARY[name]
        if isinstance(left, _voridez.Surface):
            other = right if isinstance(right, _voridez.Surface) else _scalar(right)
            if other is not None:
                return getattr(left, forward)(other)
        elif right is self:
            number = _scalar(left)
            if number is not None:
                return getattr(right, reflected)(number)
    if len(inputs) == 2 and name == "power" and inputs[0] is self:
        exponent = _scalar(inputs[1])
        if exponent is not None:
            return self.powf(exponent)
    return NotImplemented


def _same_lattice(a: Any, b: Any) -> bool:
    """Whether two surfaces of one class share their nodes."""
    import numpy

    if type(a) is not type(b):
        return False
    if isinstance(a, _voridez.Surface):
        ga, gb = a.geometry, b.geometry
        return all(getattr(ga, k) == getattr(gb, k) for k in _LATTICE)
    if isinstance(a, _voridez.StructuredMeshSurface):
        return bool(numpy.array_equal(a.x(), b.x(), equal_nan=True)
                    and numpy.array_equal(a.y(), b.y(), equal_nan=True))
    return bool(a.shell.nodes() == b.shell.nodes() and a.triangles() == b.triangles())


def array_ufunc(self: Any, ufunc: Any, method: str, *inputs: Any, **kwargs: Any) -> Any:
    """numpy's element-wise function `ufunc` of `inputs`, one of them `self`."""
    if method != "__call__" or kwargs or ufunc.nout != 1:
        return NotImplemented
    if isinstance(self, _voridez.Surface):
        own = _own_method(self, ufunc.__name__, inputs)
        if own is not NotImplemented:
            return own
    import numpy

    operands = []
    for x in inputs:
        if isinstance(x, SURFACES):
            if not _same_lattice(x, self):
                raise ValueError(f"geometry mismatch: numpy.{ufunc.__name__} of surfaces on different lattices")
            operands.append(numpy.asarray(x))
        elif _scalar(x) is not None or isinstance(x, (bool, numpy.bool_)):
            operands.append(x)
        else:
            return NotImplemented
    result = ufunc(*operands)
    if result.dtype == numpy.bool_:
        return result
    return self._with_values(result, ufunc.__name__)


def negative(self: Any) -> Any:
    """``-surface``: `numpy.negative` of it."""
    import numpy

    return numpy.negative(self)


def absolute(self: Any) -> Any:
    """``abs(surface)``: `numpy.absolute` of it."""
    import numpy

    return numpy.absolute(self)


def power(self: Any, exponent: Any, modulo: Any = None) -> Any:
    """``surface ** exponent``: `numpy.power` with a number exponent."""
    import numpy

    if modulo is not None or _scalar(exponent) is None:
        return NotImplemented
    return numpy.power(self, exponent)


def install() -> None:
    """Gives every surface class numpy's door (the package does this once)."""
    for cls in SURFACES:
        setattr(cls, "__array_ufunc__", array_ufunc)
    for cls in (_voridez.StructuredMeshSurface, _voridez.TriSurface):
        setattr(cls, "__neg__", negative)
        setattr(cls, "__abs__", absolute)
        setattr(cls, "__pow__", power)
