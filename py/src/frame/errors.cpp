/*
 * Picks the Python exception for a core error: a ValueError unless its kind is I/O, when the
 * number at the end of its message chooses the class and is passed on as errno.
 */
#include "frame/errors.hpp"

#include <cerrno>
#include <charconv>

#include "frame/exception_classes.hpp"

namespace vz::py {

std::optional<int> os_error_number(std::string_view text) {
    constexpr std::string_view kOpen = " (os error ";
    if (!text.ends_with(')')) return std::nullopt;
    const std::size_t at = text.rfind(kOpen);
    if (at == std::string_view::npos) return std::nullopt;
    // For "x (os error 13)", at is 1 and the size 15, so 15 - 1 - 1 - 11 leaves the 2 characters
    // "13".
    const std::string_view digits = text.substr(at + kOpen.size(), text.size() - 1 - at - kOpen.size());
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars stops at the first non-digit, so "2x" is refused only by the end check.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return n;
}

PyErr into_py_err(const Error& e) {
    const bool io = e.kind() == ErrorKind::Io || (e.tools() && e.tools()->kind() == ToolsErrorKind::Io);
    if (!io) return PyErr::value_error(e.display());
    const std::optional<int> number = os_error_number(e.message());
    OsErrorKind kind = OsErrorKind::Other;
    if (number == ENOENT) kind = OsErrorKind::FileNotFound;
    else if (number == EACCES || number == EPERM) kind = OsErrorKind::Permission;
    PyObject* type = os_error_class(kind);
    if (!type) return PyErr::value_error(e.display());  // before the module made its classes
    return PyErr::new_err(type, e.display()).with_errno(number);
}

}  // namespace vz::py
