// The simulated board's own devices, limits and result codes. Private to the
// simulator; tests include it through sim_control.h.
#ifndef VELLOBRIN_SIMULATOR_CONSTANTS_H
#define VELLOBRIN_SIMULATOR_CONSTANTS_H

#include <cstdint>

namespace sim {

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
inline constexpr int32_t kNoSuchIndex = 10012;   // a device index outside 0..7
inline constexpr int32_t kBadTextSize = 10013;   // a text buffer of a size below 1
} // namespace err

} // namespace sim

#endif
