"""numpy's ufuncs on a Surface.

A Surface gives numpy its values through ``__array__``, so numpy would take
``numpy.sqrt(surface)`` or ``numpy.float64(2) * surface`` for arrays and
hand back bare arrays, losing the lattice. numpy asks ``__array_ufunc__``
first: the surface answers the element-wise functions and the arithmetic it
has with its own methods and operators, which keep geometry, lanes and
history, and leaves everything else to fail as numpy says.
"""

import numbers
from typing import Any

# ufunc name -> the surface method of one operand.
_UNARY = {"sqrt": "sqrt", "exp": "exp", "log": "ln", "log10": "log10", "absolute": "abs"}
# ufunc name -> the operator's method on the surface, as left and as right operand.
_BINARY = {
    "add": ("__add__", "__radd__"),
    "subtract": ("__sub__", "__rsub__"),
    "multiply": ("__mul__", "__rmul__"),
    "divide": ("__truediv__", "__rtruediv__"),
    "true_divide": ("__truediv__", "__rtruediv__"),  # numpy before 2.0
}


def _scalar(value: object) -> float | None:
    """A number as a plain Python float (numpy's scalars included), else None."""
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        return float(value)
    return None


def array_ufunc(self: Any, ufunc: Any, method: str, *inputs: Any, **kwargs: Any) -> Any:
    if method != "__call__" or kwargs:
        return NotImplemented
    name = ufunc.__name__
    if len(inputs) == 1 and inputs[0] is self and name in _UNARY:
        return getattr(self, _UNARY[name])()
    if len(inputs) == 2 and name in _BINARY:
        left, right = inputs
        forward, reflected = _BINARY[name]
        if isinstance(left, type(self)):
            other = right if isinstance(right, type(self)) else _scalar(right)
            if other is not None:
                return getattr(left, forward)(other)
        elif right is self:
            other = _scalar(left)
            if other is not None:
                return getattr(right, reflected)(other)
    if len(inputs) == 2 and name == "power" and inputs[0] is self:
        exponent = _scalar(inputs[1])
        if exponent is not None:
            return self.powf(exponent)
    return NotImplemented
