#include "system/usablecores.h"

#ifdef __EMSCRIPTEN__

namespace wpxconv::detail {

// WebAssembly is built without threads: the calling thread is the only core.
unsigned usableCores() { return 1; }

}  // namespace wpxconv::detail

#else

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

#include "system/memoryleft.h"

namespace wpxconv::detail {

namespace {

// The cores a quota "max" or "<quota> <period>" (cgroup v2's cpu.max) gives
// room for, rounded up; 0 when there is no quota.
unsigned coresOfQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<unsigned>((quota + period - 1) / period);
}

// The cgroup (v2) the process is in, as a path under /sys/fs/cgroup.
std::string ownCgroupDirectory() {
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line)) {
        if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
    }
    return "/sys/fs/cgroup";
}

// The quota of one cgroup (v2) directory; 0 for none.
unsigned quotaCoresOf(const std::string& directory) {
    std::ifstream limit(directory + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(limit >> quota >> period) || quota == "max") return 0;
    try {
        return coresOfQuota(std::stoll(quota), period);
    } catch (const std::exception&) {
        return 0;  // unreadable: no limit known
    }
}

// The smallest quota on the way from the process's cgroup up to the root:
// a parent's quota holds for all below it.
unsigned cgroupQuotaCores() {
    const std::string root = "/sys/fs/cgroup";
    unsigned smallest = 0;
    for (std::string directory = ownCgroupDirectory(); directory.size() >= root.size();
         directory = directory.substr(0, directory.rfind('/'))) {
        const unsigned quota = quotaCoresOf(directory);
        if (quota > 0 && (smallest == 0 || quota < smallest)) smallest = quota;
        if (directory == root) break;
    }
    if (smallest > 0) return smallest;
    std::ifstream quotaV1("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::ifstream periodV1("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    long long quotaMicroseconds = 0;
    long long period = 0;
    if (quotaV1 >> quotaMicroseconds && periodV1 >> period) return coresOfQuota(quotaMicroseconds, period);
    return 0;
}

// What the paths with threads take beyond the one-thread paths, at most:
// a stack, and a job's room for encoding or decoding.
constexpr std::size_t threadedPathBytes = std::size_t{2} << 20;

unsigned affinityCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::thread::hardware_concurrency();
}

}  // namespace

unsigned usableCores() {
    unsigned count = affinityCores();
    const unsigned quota = cgroupQuotaCores();
    if (quota > 0) count = std::min(count, quota);
    // The paths with threads hold more than the one-thread paths even when
    // the pools start no worker: a job's room beside the calling thread's
    // own, and a thread's stack. So where the limits on memory leave no room
    // for those, the run takes the one-thread paths, and works wherever one
    // core does.
    if (count > 1 && !memoryToSpare(threadedPathBytes)) return 1;
    return std::max(1u, count);
}

}  // namespace wpxconv::detail

#endif
