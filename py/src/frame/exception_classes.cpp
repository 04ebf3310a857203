/*
 * Builds the package's exception and warning classes and hands out pointers to them.
 * make_exception_classes walks kSpecs in order, makes each class from its name, docstring and
 * bases, and stores it in g_classes at the same index. Slot names those indexes, so the enum and
 * the table must keep one order. After that, warning_class and os_error_class map a kind to its
 * stored pointer, and the makers at the end return the same classes as a Ref.
 */
#include "frame/exception_classes.hpp"

#include <array>
#include <cstddef>

namespace vz::py {

namespace {

// Each class: its qualified name, docstring and bases (a missing second base
// is null). Bases that are this package's own classes come earlier in the
// table, so they exist when a later class is made.
enum Slot : std::size_t {
    kWarning,
    kLoadWarning,
    kGeometryWarning,
    kDeprecationWarning,
    kFileNotFound,
    kPermission,
    kOsError,
    // Stands after the last slot, so it equals the number of classes and sizes both arrays.
    kCount,
};

struct ClassSpec {
    const char* name;
    const char* doc;
    // A function rather than a pointer, because own() must read g_classes after the base has been
    // made; when the table is set up the slot is still null.
    PyObject* (*base)();
    PyObject* (*second_base)();
};

// Null until made; a filled entry holds a reference that is never given up, and own() lends it
// without adding one.
std::array<PyObject*, kCount> g_classes{};

PyObject* own(Slot s) { return g_classes[s]; }

const std::array<ClassSpec, kCount> kSpecs{{
    {"voridez.VoridezWarning",
     "Base class of every warning voridez gives (a UserWarning).\n\n"
     "Silence or raise them apart from other warnings, e.g.\n"
     "`warnings.filterwarnings(\"error\", category=voridez.VoridezWarning)`.",
     [] { return PyExc_UserWarning; }, nullptr},
    {"voridez.LoadWarning",
     "A file was read, but some of its data was left out, repaired or guessed\n"
     "(unreadable cells, more values than nodes, a bore without a survey, ...).",
     [] { return own(kWarning); }, nullptr},
    {"voridez.GeometryWarning",
     "A lattice, mesh or solver result is not all that was asked for: nodes left\n"
     "undefined, a fallback geometry, or a lattice a file format cannot hold\n"
     "exactly.",
     [] { return own(kWarning); }, nullptr},
    {"voridez.VoridezDeprecationWarning",
     "A deprecated method or argument; the message names the replacement. Also a\n"
     "DeprecationWarning, so Python's default filters treat it as one.",
     [] { return own(kWarning); }, [] { return PyExc_DeprecationWarning; }},
    {"voridez.VoridezFileNotFoundError",
     "A file or folder that does not exist: both a FileNotFoundError and the\n"
     "ValueError every voridez failure is.",
     [] { return PyExc_FileNotFoundError; }, [] { return PyExc_ValueError; }},
    {"voridez.VoridezPermissionError",
     "A file or folder the process may not read or write: both a PermissionError\n"
     "and the ValueError every voridez failure is.",
     [] { return PyExc_PermissionError; }, [] { return PyExc_ValueError; }},
    {"voridez.VoridezOSError",
     "Any other failure of the operating system on a file: both an OSError and\n"
     "the ValueError every voridez failure is.",
     [] { return PyExc_OSError; }, [] { return PyExc_ValueError; }},
}};

// Turns an unmade class into a SystemError, where own() passes the null on for the caller to test,
// as into_py_err does with os_error_class.
PyResult<Ref> class_object(Slot s) {
    if (!g_classes[s]) return raise(PyErr::system_error("voridez's exception classes are not made yet"));
    return Ref::borrow(g_classes[s]);
}

}  // namespace

PyResult<void> make_exception_classes() {
    for (std::size_t i = 0; i < kCount; ++i) {
        // A call repeated after a failure part-way makes just the missing classes; those already
        // made stay the same objects.
        if (g_classes[i]) continue;
        const ClassSpec& spec = kSpecs[i];
        Ref bases;
        if (spec.second_base) {
            // The order of the bases is the order of attribute lookup: for kFileNotFound,
            // FileNotFoundError comes before ValueError.
            VZ_ASSIGN_OR_RETURN(bases, checked(PyTuple_Pack(2, spec.base(), spec.second_base())));
        } else {
            VZ_ASSIGN_OR_RETURN(bases, checked(PyTuple_Pack(1, spec.base())));
        }
        VZ_ASSIGN_OR_RETURN(Ref cls, checked(PyErr_NewExceptionWithDoc(spec.name, spec.doc, bases.get(), nullptr)));
        g_classes[i] = cls.release();  // kept for the life of the process
    }
    return {};
}

PyObject* warning_class(WarningKind kind) {
    switch (kind) {
        case WarningKind::General: return own(kWarning);
        case WarningKind::Load: return own(kLoadWarning);
        case WarningKind::Geometry: return own(kGeometryWarning);
        case WarningKind::Deprecation: return own(kDeprecationWarning);
    }
    // Reached only by a value outside the enumerators, which gets the base warning class.
    return own(kWarning);
}

PyObject* os_error_class(OsErrorKind kind) {
    switch (kind) {
        case OsErrorKind::FileNotFound: return own(kFileNotFound);
        case OsErrorKind::Permission: return own(kPermission);
        case OsErrorKind::Other: return own(kOsError);
    }
    return own(kOsError);
}

PyResult<Ref> voridez_warning_object(PyObject*) { return class_object(kWarning); }
PyResult<Ref> load_warning_object(PyObject*) { return class_object(kLoadWarning); }
PyResult<Ref> geometry_warning_object(PyObject*) { return class_object(kGeometryWarning); }
PyResult<Ref> deprecation_warning_object(PyObject*) { return class_object(kDeprecationWarning); }
PyResult<Ref> file_not_found_error_object(PyObject*) { return class_object(kFileNotFound); }
PyResult<Ref> permission_error_object(PyObject*) { return class_object(kPermission); }
PyResult<Ref> os_error_object(PyObject*) { return class_object(kOsError); }

}  // namespace vz::py
