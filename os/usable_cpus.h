// The CPUs this process may really use: those of its affinity mask, and those
// the CPU quota of its cgroup allows, which is how a container is limited
// (two CPUs on a 64-core host still show 64 in the mask).
#ifndef VELLOBRIN_OS_USABLE_CPUS_H
#define VELLOBRIN_OS_USABLE_CPUS_H

#include <algorithm>
#include <string>
#include <string_view>

struct UsableCpuCounts {
    int affinity = 0; // CPUs in the affinity mask
    int quota = 0;    // CPUs the quota allows, or 0 for no quota

    // The CPUs to count on: the fewer of the two, at least 1.
    int Cpus() const { return std::max(quota > 0 ? std::min(affinity, quota) : affinity, 1); }
};

// The counts now; the quota is the least of those set on the way from the
// process's own cgroup (v2) to the root.
UsableCpuCounts UsableCpus();

// The cgroup v2 path in the text of /proc/self/cgroup (its "0::" line), or
// "" when there is none.
std::string CgroupPath(std::string_view procSelfCgroup);
// The CPUs a cgroup's cpu.max allows ("quota period", rounded up), or 0 for
// no limit ("max ...", or text that is not a quota).
int CpusOfQuota(std::string_view cpuMax);

#endif
