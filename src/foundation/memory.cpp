#include "foundation/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "parallel/parallel_for.hpp"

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
#if defined(__linux__)
    const long size = sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::uintptr_t>(size > 0 ? size : 4096);
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + n * sizeof(double)) / page * page;
    // A huge page (2 MiB on x86-64 and most arm64 kernels) backs only an
    // aligned stretch of its own size: an allocation smaller than one (most
    // arrays of a project file) is left as it comes, without a system call.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
#if defined(MADV_HUGEPAGE)
    // The advice covers the whole pages inside the allocation; the kernel
    // backs with huge pages those of its huge-page-aligned stretches it can,
    // and ignores it where they are off. A refusal changes nothing else.
    if (last > first && last - first >= kHugePage && huge_pages_without_waiting())
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    // The pages are faulted in on every core before the zeros are written:
    // the calling thread then writes to memory that is there, instead of
    // taking each page's fault (the kernel clearing the page) in turn. Each
    // thread takes whole huge-page-aligned stretches (so that a huge page
    // is never split between threads) and writes a byte of each of their
    // pages. Asking the kernel to fault them in (MADV_POPULATE_WRITE) took
    // some three times as long as the writes (128 MiB on 8 threads: 36-44 ms
    // against 12-17).
    constexpr std::uintptr_t kTouch = kHugePage;
    if (last > first && last - first >= 2 * kTouch) {
        const std::uintptr_t from = first / kTouch * kTouch;
        const auto stretches = static_cast<std::size_t>((last - from + kTouch - 1) / kTouch);
        parallel::for_each_chunk(stretches, 1, [&](std::size_t s, std::size_t) {
            const std::uintptr_t a = std::max(first, from + s * kTouch);
            const std::uintptr_t b = std::min(last, from + (s + 1) * kTouch);
            for (std::uintptr_t q = a; q < b; q += page) *reinterpret_cast<volatile char*>(q) = 0;
        });
    }
#endif
    out.resize(n);
    return out;
}

}  // namespace vz
