#include "foundation/memory.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vz {

std::vector<double> large_zeros(std::size_t n) {
    std::vector<double> out;
    out.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The advice covers the whole pages inside the allocation; the kernel
    // backs with huge pages those of its huge-page-aligned stretches it can,
    // and ignores it where they are off. A refusal changes nothing else.
    if (const long size = sysconf(_SC_PAGESIZE); size > 0) {
        const auto page = static_cast<std::uintptr_t>(size);
        const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
        const std::uintptr_t first = (begin + page - 1) / page * page;
        const std::uintptr_t last = (begin + n * sizeof(double)) / page * page;
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    out.resize(n);
    return out;
}

}  // namespace vz
