/*
 * Supplies the time as either steady_clock or a settable counter, chosen by one flag that the two
 * Use functions flip.
 */
#include "simulator/clock.h"

#include <chrono>
#include <limits>

namespace simboard {

namespace {
bool virtualInUse = false;
int64_t virtualNs = 0;
} // namespace

int64_t NowNs() {
    if (virtualInUse) {
        return virtualNs;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void UseVirtualClock() {
    virtualInUse = true;
    virtualNs = 0;
}

void UseRealClock() {
    virtualInUse = false;
    virtualNs = 0;
}

void AdvanceVirtualClock(int64_t ns) {
    if (ns <= 0) {
        return;
    }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Compares against kMax - ns because adding first could overflow; ns is positive here, so the
    // subtraction cannot.
    virtualNs = virtualNs > kMax - ns ? kMax : virtualNs + ns;
}

} // namespace simboard
