#pragma once
/// `Result<T>`: a value or an Error, and the propagation macros
/// (`VZ_TRY`, `VZ_ASSIGN_OR_RETURN`).

#include <expected>

#include "expected_macros.hpp"
#include "foundation/error.hpp"

namespace vz {

template <class T>
using Result = std::expected<T, Error>;

/// Shorthand for a failed result: `return fail(Error::parse("..."));`
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

/// `r`, its failure naming the file `path` that the operation `op` read
/// (see `in_file`).
template <class T>
Result<T> in_file(Result<T> r, std::string_view op, const std::filesystem::path& path) {
    if (!r) return fail(in_file(std::move(r).error(), op, path));
    return r;
}

}  // namespace vz
