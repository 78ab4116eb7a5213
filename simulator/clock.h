// The board's time base: the monotonic clock, or a virtual one for tests.
#ifndef VELLOBRIN_SIMULATOR_CLOCK_H
#define VELLOBRIN_SIMULATOR_CLOCK_H

#include <cstdint>

namespace simboard {

// Nanoseconds on the clock in use.
int64_t NowNs();

// Switches to the virtual clock, which then reads 0, or back to the real one.
void UseVirtualClock();
void UseRealClock();

// Moves the virtual clock on; negative steps are ignored, it saturates.
void AdvanceVirtualClock(int64_t ns);

} // namespace simboard

#endif
