#include "system/memoryadvice.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace wpxconv::detail {

namespace {

constexpr std::size_t hugePageSize = std::size_t{2} << 20;

}  // namespace

void adviseLargeBuffer(void* data, std::size_t byteCount) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (byteCount < 2 * hugePageSize) return;
    // madvise wants whole pages: advise the huge pages that lie wholly inside the buffer.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + hugePageSize - 1) & ~(hugePageSize - 1);
    const std::uintptr_t last = (start + byteCount) & ~(hugePageSize - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)byteCount;
#endif
}

}  // namespace wpxconv::detail
