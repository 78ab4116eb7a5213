/*
 * Models a sampling run by arithmetic on clock readings. Start copies the interval, stop count and
 * enabled channels out of the settings, so later setter calls leave the current run alone. Update
 * derives the sample count from the time elapsed since the start, so Count, Busy, Start, Stop and
 * Read call it before they look at the run. Read hands out the samples between readPos_ and
 * count_, with values from FillSamples. Boards live in a file-wide table that Open, Find and Close
 * index by id; nothing here locks it.
 */
#include "simulator/board.h"

#include "simulator/constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace simboard {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// now - start without overflow, never below 0.
int64_t Elapsed(int64_t now, int64_t start) {
    int64_t d = 0;
    if (__builtin_sub_overflow(now, start, &d)) {
        // The subtraction overflows only when the operands differ in sign, so comparing them tells
        // which end to clamp to.
        return now > start ? kInt64Max : 0;
    }
    return std::max<int64_t>(d, 0);
}

// Whole intervals in elapsed ns, exactly: floor(elapsed * 1000 / intervalPs).
int64_t IntervalsIn(int64_t elapsedNs, int64_t intervalPs) {
    // Multiplying elapsedNs by 1000 first would overflow past about 9.2e15 ns, some 106 days. For
    // 250 ns at 100000 ps, q is 0, r is 250 and the result is 250000 / 100000 = 2.
    const int64_t q = elapsedNs / intervalPs;
    const int64_t r = elapsedNs % intervalPs; // < 1e15, so r * 1000 fits
    return q * 1000 + r * 1000 / intervalPs;
}

// Index i belongs to id i + 1; an empty slot is a closed device.
std::array<std::optional<Board>, sim::kDeviceCount> devices;

} // namespace

int32_t Board::SetChannel(int16_t channel, int16_t enabled) {
    if (channel < 0 || channel >= kChannels) {
        return sim::err::kBadChannel;
    }
    if (enabled != 0 && enabled != 1) {
        return sim::err::kBadEnable;
    }
    settings_.enabled[static_cast<std::size_t>(channel)] = enabled == 1;
    return 0;
}

int32_t Board::SetRange(int16_t range) {
    if (range != 0) {
        return sim::err::kBadRange;
    }
    settings_.range = range;
    return 0;
}

int32_t Board::SetInterval(float us) {
    // NaN would pass both comparisons, so isfinite has to reject it. The lower limit also keeps
    // intervalPs_, a divisor in Update, above 0.
    if (!std::isfinite(us) || us < sim::kMinIntervalUs || us > sim::kMaxIntervalUs) {
        return sim::err::kBadInterval;
    }
    settings_.intervalUs = us;
    return 0;
}

int32_t Board::SetStopTimes(int32_t times) {
    if (times < 1) {
        return sim::err::kBadStopTimes;
    }
    settings_.stopTimes = times;
    return 0;
}

int32_t Board::SetMemorySize(int32_t size) {
    if (size < 1) {
        return sim::err::kBadMemorySize;
    }
    settings_.memorySize = size;
    return 0;
}

int16_t Board::EnabledCount() const {
    return static_cast<int16_t>(
        std::count(settings_.enabled.begin(), settings_.enabled.end(), true));
}

int32_t Board::Start(int64_t now) {
    // Ends a run that has already reached its stop count, so only one still sampling is refused.
    Update(now);
    if (running_) {
        return sim::err::kRunning;
    }
    running_ = true;
    startNs_ = now;
    // To the nearest picosecond: 0.1f us is then exactly 100 ns.
    intervalPs_ = std::llround(static_cast<double>(settings_.intervalUs) * 1e6);
    runStop_ = settings_.stopTimes;
    count_ = 0;
    readPos_ = 0;
    runChannelCount_ = 0;
    // Packs the enabled channels in ascending order: with 1 and 3 enabled, runChannels_ starts
    // with 1, 3 and the count is 2.
    for (int c = 0; c < kChannels; ++c) {
        if (settings_.enabled[static_cast<std::size_t>(c)]) {
            runChannels_[static_cast<std::size_t>(runChannelCount_++)] = static_cast<int8_t>(c);
        }
    }
    return 0;
}

void Board::Stop(int64_t now) {
    // Has to come before running_ is cleared: Update does nothing on an idle board, so the count
    // would stay at its last computed value.
    Update(now);
    running_ = false;
}

void Board::ResetDevice() {
    *this = Board{};
}

void Board::ResetProcess() {
    Settings kept = settings_;
    *this = Board{};
    settings_ = kept;
}

int32_t Board::Count(int64_t now) {
    Update(now);
    return count_;
}

bool Board::Busy(int64_t now) {
    Update(now);
    return running_;
}

int32_t Board::Read(int64_t now, int32_t room, int16_t forced, float* out) {
    Update(now);
    const int32_t n = std::min(room, count_ - readPos_);
    if (n <= 0) {
        return 0;
    }
    // A forced count equal to the run's own keeps the real channels: with 1 and 3 enabled, forced
    // 2 still reads 1 and 3. A forced 0 in a run with channels writes no values, yet the samples
    // count as read.
    if (forced < 0 || forced == runChannelCount_) {
        FillSamples(runChannels_.data(), runChannelCount_, readPos_, n, out);
    } else if (forced > 0) {
        // Position p carries channel p mod 4, whatever was enabled.
        std::vector<int8_t> channelOf(static_cast<std::size_t>(forced));
        for (int p = 0; p < forced; ++p) {
            channelOf[static_cast<std::size_t>(p)] = static_cast<int8_t>(p % kChannels);
        }
        FillSamples(channelOf.data(), forced, readPos_, n, out);
    }
    readPos_ += n;
    return n;
}

void Board::Rebase(int64_t oldNow, int64_t newNow) {
    if (running_) {
        // The new start may be negative: 3000 ns into a run, a switch to a clock reading 0 gives
        // -3000, and at 100 the elapsed time is 3100.
        startNs_ = newNow - Elapsed(oldNow, startNs_);
    }
}

void Board::Update(int64_t now) {
    if (!running_) {
        return;
    }
    const int64_t taken = IntervalsIn(Elapsed(now, startNs_), intervalPs_);
    // Compared in 64 bits before narrowing; below runStop_ the value fits int32_t. A late call
    // still reports exactly runStop_ samples.
    if (taken >= runStop_) {
        count_ = runStop_;
        running_ = false;
    } else {
        count_ = static_cast<int32_t>(taken);
    }
}

int32_t Open(const char* name, int16_t* id) {
    // Reads no further than one byte past the longest name, so a long or
    // unterminated-looking name is refused without being scanned or copied.
    constexpr std::size_t kNameLength = 6;
    // The length test runs first, so memcmp and name[5] see only characters that exist. "AIO003"
    // gives index 3 and id 4.
    if (strnlen(name, kNameLength + 1) != kNameLength || std::memcmp(name, "AIO00", 5) != 0) {
        return sim::err::kUnknownDevice;
    }
    const int index = name[5] - '0';
    if (index < 0 || index >= sim::kDeviceCount) {
        return sim::err::kUnknownDevice;
    }
    std::optional<Board>& slot = devices[static_cast<std::size_t>(index)];
    if (!slot) {
        slot.emplace();
    }
    *id = static_cast<int16_t>(index + 1);
    return 0;
}

Board* Find(int16_t id) {
    if (id < 1 || id > sim::kDeviceCount) {
        return nullptr;
    }
    std::optional<Board>& slot = devices[static_cast<std::size_t>(id - 1)];
    // Points into the table itself, so it must not be used after Close or CloseAll empties the
    // slot.
    return slot ? &*slot : nullptr;
}

void Close(int16_t id) {
    if (id >= 1 && id <= sim::kDeviceCount) {
        devices[static_cast<std::size_t>(id - 1)].reset();
    }
}

const char* DeviceDescription() {
    return "simulated board, 4 analog channels, ±10 V: CH0 sine, CH1 triangle, CH2 square, "
           "CH3 ramp";
}

void CloseAll() {
    for (auto& slot : devices) {
        slot.reset();
    }
}

void RebaseAll(int64_t oldNow, int64_t newNow) {
    for (auto& slot : devices) {
        if (slot) {
            slot->Rebase(oldNow, newNow);
        }
    }
}

} // namespace simboard
