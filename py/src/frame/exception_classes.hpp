#pragma once
/// The package's own exception and warning classes.
///
/// A failure of the operating system (a file that does not exist, a folder
/// that cannot be written) is raised as a class that is both the OSError
/// subclass Python would raise for it and a ValueError, so `except
/// FileNotFoundError` and the `except ValueError` that every core failure
/// answers both catch it. Every warning is a `VoridezWarning` (a
/// UserWarning); a warning names its kind where it is raised, and the kind
/// picks the subclass here, once.
///
/// The classes are made once per process, at module initialisation (the
/// module registers them), and never released: an error may be converted
/// while the interpreter lock is released, and then only reads the class
/// pointer made before.

#include "frame/py_err.hpp"

namespace vz::py {

/// What a warning is about; each kind is one warning class.
enum class WarningKind {
    /// Anything else voridez tells the user (VoridezWarning itself).
    General,
    /// A file was read, but some of its data was left out, repaired or
    /// guessed (LoadWarning).
    Load,
    /// A lattice, mesh or solver result is not what was asked for in full:
    /// nodes left undefined, a fallback geometry, a lattice a format cannot
    /// hold exactly (GeometryWarning).
    Geometry,
    /// A deprecated argument or method (VoridezDeprecationWarning, also a
    /// DeprecationWarning).
    Deprecation,
};

/// The class of operating-system failures an error becomes.
enum class OsErrorKind { FileNotFound, Permission, Other };

/// Makes every class (lock held); called once by module initialisation
/// before anything can raise or warn.
PyResult<void> make_exception_classes();

/// The warning class of `kind` (made by `make_exception_classes`).
PyObject* warning_class(WarningKind kind);
/// The OSError-and-ValueError class of `kind`.
PyObject* os_error_class(OsErrorKind kind);

/// Module makers, one per class, for the registry.
PyResult<Ref> voridez_warning_object(PyObject* module);
PyResult<Ref> load_warning_object(PyObject* module);
PyResult<Ref> geometry_warning_object(PyObject* module);
PyResult<Ref> deprecation_warning_object(PyObject* module);
PyResult<Ref> file_not_found_error_object(PyObject* module);
PyResult<Ref> permission_error_object(PyObject* module);
PyResult<Ref> os_error_object(PyObject* module);

}  // namespace vz::py
