"""Rebuilding pickled voridez objects.

The extension's classes report the module ``builtins``, where pickle cannot
find them by name, so their ``__reduce__`` names :func:`restore` instead. It
looks the class up in the extension and hands the state to the class's own
private ``_from_pickle``, which decodes it (for surfaces, point sets and
polygon sets: the element payload a project file holds).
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
