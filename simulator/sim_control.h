// Test controls of the simulated board. Only tests include this header; the
// program knows nothing of it.
#ifndef VELLOBRIN_SIMULATOR_SIM_CONTROL_H
#define VELLOBRIN_SIMULATOR_SIM_CONTROL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "simulator/constants.h"

namespace sim {

// Closes every device, clears faults, forced values, hooks and the call
// record and stops recording; the real monotonic clock is in use again.
void Reset();

// The nth call (1-based, counted from now) of the named operation, e.g.
// "AioStartAi", returns code and has no other effect.
void FailNth(const std::string& op, int n, int32_t code);

// AioGetAiChannels reports this count instead of the enabled channels.
// A negative value ends the forcing.
void ForceChannels(int16_t count);

// Replaces the monotonic clock with a virtual one that starts at 0 and moves
// only through AdvanceClock.
void UseVirtualClock();
void AdvanceClock(std::chrono::nanoseconds by);

// Runs fn just before the nth call (1-based, counted from now) of the named
// operation is carried out.
void OnCall(const std::string& op, int n, std::function<void()> fn);

// One record per call of the driver interface, in call order. args holds
// the inputs after the id-or-name, comma-separated with no spaces; the id or
// device name comes first. Floats are written with "%g".
// Output pointers are not listed; AioGetAiSamplingDataEx lists the room
// passed in and AioGetErrorString the code. A null name or room shows as
// "(null)". A call still being carried out (seen from an OnCall hook) shows
// result 0 until it returns.
struct Call {
    std::string op;
    std::string args;
    int32_t result;
};
std::vector<Call> Calls();
void ClearCalls();

// Starts or stops the call record. It is off after load and after Reset: it
// keeps every call, so only a test that reads it turns it on.
void SetRecording(bool on);

// AioGetErrorString fills all of its 256 bytes with 'x' and no terminator,
// as a careless driver may. Reset ends it.
void FillErrorTextUnterminated(bool on);

// The value the board delivers for a physical channel (0..3) at a sample
// index counted from the start of a run; NaN for any other channel. Each
// channel's signal is periodic in kSignalPeriod samples. See README.md.
float SignalValue(int channel, int64_t sample);

} // namespace sim

#endif
