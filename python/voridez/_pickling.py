"""Reading pickles of voridez objects written by earlier versions.

Objects pickle today as ``(Class._from_pickle, state)``, found by the class's
name in ``voridez``. Earlier versions, whose classes could not be found by
name, named :func:`restore` instead; it stays so that their pickles load.
"""

from . import _voridez

# The classes whose objects pickle.
_PICKLED = frozenset(
    {"GridGeometry", "Surface", "StructuredMeshSurface", "TriSurface", "PointSet", "PolygonSet"}
)


def restore(class_name, *state):
    """The object of class ``class_name`` rebuilt from its pickled ``state``."""
    if class_name not in _PICKLED:
        raise ValueError(f"no pickled voridez class {class_name!r}")
    return getattr(_voridez, class_name)._from_pickle(*state)
