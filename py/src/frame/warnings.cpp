#include "frame/warnings.hpp"

namespace vz::py {

namespace {

// warnings.warn counts frames of Python code only. Called from native code the
// innermost Python frame is the user's line that called the binding, so level
// 1 names it; level 2 would name the line above it (and, from a script's top
// level, a frame outside __main__, where DeprecationWarning is hidden).
constexpr long kStackLevel = 1;

}  // namespace

PyResult<void> warn(WarningKind kind, std::string_view message) {
    PyObject* category = warning_class(kind);
    if (!category) return raise(PyErr::system_error("voridez's warning classes are not made yet"));
    VZ_ASSIGN_OR_RETURN(Ref module, checked(PyImport_ImportModule("warnings")));
    VZ_ASSIGN_OR_RETURN(Ref warn_fn, checked(PyObject_GetAttrString(module.get(), "warn")));
    VZ_ASSIGN_OR_RETURN(Ref text, make_str(message));
    VZ_ASSIGN_OR_RETURN(Ref level, checked(PyLong_FromLong(kStackLevel)));
    VZ_ASSIGN_OR_RETURN(Ref r, checked(PyObject_CallFunctionObjArgs(warn_fn.get(), text.get(), category,
                                                                    level.get(), nullptr)));
    return {};
}

PyResult<void> warn_all(WarningKind kind, const std::vector<std::string>& notes) {
    for (const std::string& note : notes) VZ_TRY(warn(kind, note));
    return {};
}

}  // namespace vz::py
