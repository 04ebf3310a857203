#pragma once
/// The boundary between core failures and Python exceptions: every core
/// `Error` reaches Python as a ValueError carrying its display text; a
/// failure of the operating system on a file as the voridez class that is
/// both the matching OSError (FileNotFoundError, PermissionError or OSError
/// itself, its `errno` set) and a ValueError.

#include <optional>
#include <string_view>
#include <utility>

#include "foundation/error.hpp"
#include "foundation/result.hpp"
#include "frame/py_err.hpp"

namespace vz::py {

/// The system's error number that an I/O failure's text ends with
/// ("... (os error N)"), if any.
std::optional<int> os_error_number(std::string_view text);

/// A core failure as a (lazily built) exception whose only argument is the
/// error's display text, rendered now. Needs no interpreter lock.
PyErr into_py_err(const Error& e);

/// A core result as a binding result: the value, or the exception of its
/// error.
template <class T>
PyResult<T> from_core(Result<T>&& r) {
    if (!r) return raise(into_py_err(r.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

}  // namespace vz::py
