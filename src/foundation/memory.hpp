#pragma once
/// Memory exhaustion as a value.
///
/// A small file can describe a table far larger than the machine holds. The
/// readers size their tables from what the file holds and run their work
/// through `guard_memory`, so an allocation that cannot be served becomes an
/// `Error` naming what was being built instead of an exception that would end
/// the calling process.

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/result.hpp"

namespace vz {

/// `OutOfRange` "{what} does not fit in memory".
inline Error memory_error(std::string_view what) {
    return Error::out_of_range(std::string(what) + " does not fit in memory");
}

/// Runs `work` (which returns a `Result`); an allocation failure inside it
/// becomes the error that `on_exhausted()` builds. `on_exhausted` runs after
/// the work's memory is released, so it may allocate its message.
template <class Work, class OnExhausted>
auto guard_memory(Work&& work, OnExhausted&& on_exhausted) -> std::invoke_result_t<Work> {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return fail(std::forward<OnExhausted>(on_exhausted)());
}

/// `n` zeros, for a large array that is then written all over (a grid read
/// from a file). On Linux its pages are faulted in on every core (a byte
/// of each written) before the calling thread writes the zeros, which then
/// take no page's fault. The vector's memory is asked to be backed by
/// huge pages where the system gives them on request (Linux's transparent
/// huge pages), so that a fault brings 2 MiB rather than 4 KiB and writes
/// scattered across it (rows of values placed into their columns) stay
/// within the reach of the address cache. They are asked for only where the
/// system does not make the call wait for them (compacting its memory to
/// free a huge page). Elsewhere, or for a small array, it is a plain vector
/// of zeros.
std::vector<double> large_zeros(std::size_t n);

}  // namespace vz
