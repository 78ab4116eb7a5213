// Test-control state shared by the entry points: the lock, faults, hooks,
// forced values and the call record.
#ifndef VELLOBRIN_SIMULATOR_CONTROL_H
#define VELLOBRIN_SIMULATOR_CONTROL_H

#include <cstdint>
#include <mutex>
#include <string>

namespace simboard {

// Held for the whole of every entry point and control. Recursive, because a
// hook runs inside a call and may itself call into the driver.
std::recursive_mutex& Lock();

// The count AioGetAiChannels reports and reads follow, or -1.
int16_t ForcedChannels();

bool Recording();

// AioGetErrorString fills the whole buffer with no terminator.
bool UnterminatedErrorText();

// What the start of a call decided.
struct CallStart {
    bool failed = false; // an injected fault: return code, do nothing else
    int32_t code = 0;
    std::size_t slot = 0; // index in the record, when recorded
    uint64_t generation = 0;
    bool recorded = false;
};

// Counts the call against faults and hooks, records it (args when recording)
// and runs the hooks due, in that order.
CallStart BeginCall(const char* op, std::string args);
// Fills in the recorded result; returns result.
int32_t EndCall(const CallStart& start, int32_t result);

} // namespace simboard

#endif
