// Test controls of the simulated board. Only tests include this header; the
// program knows nothing of it.
#ifndef VELLOBRIN_SIMULATOR_SIM_CONTROL_H
#define VELLOBRIN_SIMULATOR_SIM_CONTROL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Closes every device and clears faults, forced values, hooks and the call
// record; the real monotonic clock is in use again.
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

// Stops or resumes the call record (on after load and after Reset), so a long
// run of calls such as a benchmark need not keep a record of each.
void SetRecording(bool on);

// AioGetErrorString fills all of its 256 bytes with 'x' and no terminator,
// as a careless driver may. Reset ends it.
void FillErrorTextUnterminated(bool on);

// The value the board delivers for a physical channel (0..3) at a sample
// index counted from the start of a run; NaN for any other channel. Each
// channel's signal is periodic in kSignalPeriod samples. See README.md.
float SignalValue(int channel, int64_t sample);

// Every waveform repeats after this many samples; the CH3 ramp is this long.
inline constexpr int64_t kSignalPeriod = 20000;
// CH0 to CH2 repeat after this many samples.
inline constexpr int64_t kWavePeriod = 1000;

// Device names are "AIO000" to "AIO007"; "AIO00n" opens with id n + 1.
inline constexpr int kDeviceCount = 8;

// Limits of the sampling interval in microseconds, both inclusive.
inline constexpr float kMinIntervalUs = 0.1f;
inline constexpr float kMaxIntervalUs = 1e9f;

// The board's result codes. Each has its own text from AioGetErrorString.
namespace err {
inline constexpr int32_t kUnknownDevice = 10001; // no device of that name
inline constexpr int32_t kNotOpen = 10002;       // id of no open device
inline constexpr int32_t kBadChannel = 10003;    // channel outside 0..3
inline constexpr int32_t kBadEnable = 10004;     // enable value not 0 or 1
inline constexpr int32_t kBadRange = 10005;      // range code other than 0
inline constexpr int32_t kBadInterval = 10006;   // interval not finite or outside limits
inline constexpr int32_t kBadStopTimes = 10007;  // stop count below 1
inline constexpr int32_t kBadMemorySize = 10008; // memory size below 1
inline constexpr int32_t kRunning = 10009;       // start while sampling goes on
inline constexpr int32_t kNullPointer = 10010;   // a pointer argument is null
inline constexpr int32_t kNegativeRoom = 10011;  // read with a room below 0
} // namespace err

} // namespace sim

#endif
