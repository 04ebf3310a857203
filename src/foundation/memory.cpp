#include "foundation/memory.hpp"

#include <cstdint>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vz {

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Whether huge pages can be asked for without the call waiting on them.
// Where the kernel compacts memory for an allocation that asks (its defrag
// setting "always", "madvise" or "defer+madvise"), a fault on a machine
// whose memory is fragmented waits for that compaction: a 4,000 x 4,000
// grid's first read in a process took 2 to 2.8 s where plain pages take a
// tenth of that. Only where the kernel gives huge pages it has free and
// leaves compaction to the background ("defer", "never") is the request
// free of that wait.
bool huge_pages_without_waiting() {
    static const bool without = [] {
        std::ifstream f("/sys/kernel/mm/transparent_hugepage/defrag");
        std::string setting;
        std::getline(f, setting);
        // The setting in force is the one in brackets.
        return setting.find("[defer]") != std::string::npos || setting.find("[never]") != std::string::npos;
    }();
    return without;
}
#endif

}  // namespace

std::vector<double> large_zeros(std::size_t n) {
    std::vector<double> out;
    out.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The advice covers the whole pages inside the allocation; the kernel
    // backs with huge pages those of its huge-page-aligned stretches it can,
    // and ignores it where they are off. A refusal changes nothing else.
    const long size = huge_pages_without_waiting() ? sysconf(_SC_PAGESIZE) : 0;
    if (size > 0) {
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
