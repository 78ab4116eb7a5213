// The model of one analog input board and the table of devices.
//
// Time is read lazily: every operation that depends on it takes the clock
// reading and brings the run up to date first; no thread runs behind it.
#ifndef VELLOBRIN_SIMULATOR_BOARD_H
#define VELLOBRIN_SIMULATOR_BOARD_H

#include "simulator/signal.h"

#include <array>
#include <cstdint>

namespace simboard {

// What the operations set; a run uses the values in force at its start.
struct Settings {
    std::array<bool, kChannels> enabled{}; // none after a reset
    int16_t range = 0;
    float intervalUs = 1000.0f;
    int32_t stopTimes = 1000;
    int32_t memorySize = 1000;
};

class Board {
public:
    const Settings& settings() const { return settings_; }

    // Each returns 0 or the refusal's code, and changes nothing when refusing.
    int32_t SetChannel(int16_t channel, int16_t enabled);
    int32_t SetRange(int16_t range);
    int32_t SetInterval(float us);
    int32_t SetStopTimes(int32_t times);
    int32_t SetMemorySize(int32_t size);

    // Channels enabled in the settings.
    int16_t EnabledCount() const;

    int32_t Start(int64_t now);
    // Freezes the count where it is; idle boards stay as they are.
    void Stop(int64_t now);
    // Back to the default settings, idle, nothing taken.
    void ResetDevice();
    // Idle, nothing taken; settings stay.
    void ResetProcess();

    int32_t Count(int64_t now);
    bool Busy(int64_t now);

    // Copies up to room of the oldest unread samples with valuesPerSample
    // values each (forced: >= 0 replaces the run's channels, see README) and
    // returns how many were written.
    int32_t Read(int64_t now, int32_t room, int16_t forced, float* out);

    // Keeps the time elapsed in a run when the clock in use changes.
    void Rebase(int64_t oldNow, int64_t newNow);

private:
    void Update(int64_t now);

    Settings settings_;
    bool running_ = false;
    int64_t startNs_ = 0;
    int64_t intervalPs_ = 0;
    int32_t runStop_ = 0;
    int32_t count_ = 0;
    int32_t readPos_ = 0;
    std::array<int8_t, kChannels> runChannels_{};
    int runChannelCount_ = 0;
};

// The device table. Open returns 0 and the id, or kUnknownDevice; a device
// already open keeps its state and id. name is not null.
int32_t Open(const char* name, int16_t* id);
// The open device of that id, or nullptr.
Board* Find(int16_t id);
void Close(int16_t id);
void CloseAll();
// What every device of the table is, for a listing.
const char* DeviceDescription();
// Rebases the run of every open device (see Board::Rebase).
void RebaseAll(int64_t oldNow, int64_t newNow);

} // namespace simboard

#endif
