#include "system/memoryleft.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace wpxconv::detail {

namespace {

constexpr std::uint64_t leastReserve = std::uint64_t{4} << 20;

struct MemoryInUse {
    std::uint64_t addressSpace = 0;
    std::uint64_t data = 0;
};

// From /proc/self/statm, read without allocating, as a worker's thread may
// ask: its size in pages, then resident, shared, text, library and data.
bool readMemoryInUse(MemoryInUse& inUse) {
    const int descriptor = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    char text[128];
    const ssize_t length = read(descriptor, text, sizeof text - 1);
    close(descriptor);
    if (length <= 0) return false;
    text[length] = '\0';
    unsigned long long pages[6];
    if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2], &pages[3], &pages[4],
                    &pages[5]) != 6) {
        return false;
    }
    const auto pageSize = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    inUse.addressSpace = pages[0] * pageSize;
    inUse.data = pages[5] * pageSize;
    return true;
}

// Whether a limit leaves byteCount beside what is used, and the reserve.
bool leaves(rlim_t limit, std::uint64_t used, std::size_t byteCount) {
    if (limit == RLIM_INFINITY) return true;
    const std::uint64_t reserve = std::max<std::uint64_t>(leastReserve, limit / 8);
    return used <= limit && byteCount <= limit - used && reserve <= limit - used - byteCount;
}

}  // namespace

bool memoryToSpare(std::size_t byteCount) {
    rlimit addressSpace{};
    rlimit data{};
    if (getrlimit(RLIMIT_AS, &addressSpace) != 0) addressSpace.rlim_cur = RLIM_INFINITY;
    if (getrlimit(RLIMIT_DATA, &data) != 0) data.rlim_cur = RLIM_INFINITY;
    if (addressSpace.rlim_cur == RLIM_INFINITY && data.rlim_cur == RLIM_INFINITY) return true;
    MemoryInUse inUse;
    if (!readMemoryInUse(inUse)) return true;
    return leaves(addressSpace.rlim_cur, inUse.addressSpace, byteCount) && leaves(data.rlim_cur, inUse.data, byteCount);
}

}  // namespace wpxconv::detail
