#pragma once
/// Warnings through Python's warnings machinery. A warning is attributed to
/// the user's line that called the binding; when a warnings filter turns it
/// into an error, the error comes back and the caller raises it before doing
/// any work. Every warning names its kind, which picks its voridez warning
/// class (see exception_classes.hpp).

#include <string>
#include <string_view>
#include <vector>

#include "frame/exception_classes.hpp"
#include "frame/py_err.hpp"

namespace vz::py {

/// Issues `message` as a warning of `kind`'s class; the exception of a
/// failed import or `warn` call otherwise.
PyResult<void> warn(WarningKind kind, std::string_view message);
/// Issues each of `notes` (what a core operation had to tell) in order as a
/// warning of `kind`; stops at the first that fails.
PyResult<void> warn_all(WarningKind kind, const std::vector<std::string>& notes);
/// A deprecation (VoridezDeprecationWarning, a DeprecationWarning).
inline PyResult<void> warn_deprecated(std::string_view message) { return warn(WarningKind::Deprecation, message); }

}  // namespace vz::py
