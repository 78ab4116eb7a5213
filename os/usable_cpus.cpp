/*
 * Counts the CPUs open to this process from two sources: its scheduler mask, and the cpu.max files
 * of its cgroup and the cgroups above it. UsableCpus does the reading, while CgroupPath and
 * CpusOfQuota only parse text handed to them. A source that cannot be read or parsed adds nothing
 * to its count, so no error is reported.
 */
#include "os/usable_cpus.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>

#include <sched.h>

namespace {

// A file that cannot be opened gives an empty string, which the parsers below answer with "" or 0.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

UsableCpuCounts UsableCpus() {
    UsableCpuCounts counts;
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        counts.affinity = CPU_COUNT(&cores);
    // A quota anywhere up the tree bounds this process too.
    std::string path = CgroupPath(ReadFile("/proc/self/cgroup"));
    while (!path.empty() && path.front() == '/') {
        const int here = CpusOfQuota(ReadFile("/sys/fs/cgroup" + path + "/cpu.max"));
        if (here > 0)
            counts.quota = counts.quota > 0 ? std::min(counts.quota, here) : here;
        // Cuts the last component: "/a/b" becomes "/a", then "", which ends the loop.
        path.resize(path.rfind('/'));
    }
    return counts;
}

std::string CgroupPath(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with("0::"))
            return std::string(line.substr(3));
        at = end + 1;
    }
    return {};
}

int CpusOfQuota(std::string_view text) {
    int64_t quota = 0, period = 0;
    const char* const end = text.data() + text.size();
    const auto [afterQuota, e1] = std::from_chars(text.data(), end, quota);
    if (e1 != std::errc{} || afterQuota == end || *afterQuota != ' ')
        return 0;
    const auto [afterPeriod, e2] = std::from_chars(afterQuota + 1, end, period);
    if (e2 != std::errc{} || (afterPeriod != end && *afterPeriod != '\n') || quota <= 0 ||
        period <= 0)
        return 0;
    // Rounded up: 150000 over 100000 is 1 + 1 = 2 CPUs. The cap below keeps the cast to int in
    // range.
    const int64_t cpus = quota / period + (quota % period != 0);
    return static_cast<int>(std::min<int64_t>(cpus, 1 << 20));
}
