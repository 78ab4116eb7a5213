// What the driver contract suite, run on every driver library, and the
// simulator's own suite share: the shape of a row per operation, and the
// calls every driver library refuses. Each suite checks them its own way:
// the shared one by the table alone, the simulator's with its exact codes
// and its virtual clock.
#ifndef VELLOBRIN_TESTS_DRIVER_CONTRACT_H
#define VELLOBRIN_TESTS_DRIVER_CONTRACT_H

#include "driver/caio.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline int32_t Init(std::string name, int16_t* id) {
    return AioInit(name.data(), id);
}

// AioInit with an id output that must stay untouched; no name passes null.
inline int32_t InitRefused(std::optional<std::string> name) {
    int16_t out = -7;
    const int32_t r = name ? AioInit(name->data(), &out) : AioInit(nullptr, &out);
    EXPECT_EQ(out, -7);
    return r;
}

// One row per operation: the call, and a check of what the program relies on.
struct Operation {
    const char* name;
    std::function<void(int16_t id)> prepare;
    std::function<int32_t(int16_t id)> call;
    std::function<void(int16_t id)> verify;
};

// Rows show by name in test listings, not as bytes.
inline void PrintTo(const Operation& o, std::ostream* os) {
    *os << o.name;
}

inline void Nothing(int16_t) {
}

// A row on an open device: the call succeeds, then its check.
inline void RunOperation(const Operation& o, int16_t id) {
    o.prepare(id);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(o.call(id), 0);
    o.verify(id);
}

// A refused call and the state it leaves: a run goes on only where the row
// started one, and the device stays open unless the row closed it.
struct Refusal {
    enum class Leaves { Idle, Running, Closed };
    const char* name;
    // On an open, idle device with channel 2 enabled; device is its name.
    std::function<int32_t(int16_t id, const std::string& device)> call;
    Leaves leaves = Leaves::Idle;
};

inline void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

// Every row names the call it makes; the refusal comes from that call alone.
inline const std::vector<Refusal>& DriverRefusals() {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    using Leaves = Refusal::Leaves;
    static const std::vector<Refusal> rows = {
        {"NameUnknown", [](int16_t, const std::string&) { return InitRefused("NOSUCHDEVICE"); }},
        {"NameEmpty", [](int16_t, const std::string&) { return InitRefused(""); }},
        {"NameVeryLong",
         [](int16_t, const std::string& device) {
             return InitRefused(device + std::string(100000, 'X'));
         }},
        {"NameNull", [](int16_t, const std::string&) { return InitRefused(std::nullopt); }},
        {"IdPointerNull", [](int16_t, const std::string& device) { return Init(device, nullptr); }},
        {"IdNegative", [](int16_t, const std::string&) { return AioStartAi(-1); }},
        {"IdZero", [](int16_t, const std::string&) { return AioStartAi(0); }},
        {"IdLowest",
         [](int16_t, const std::string&) {
             return AioResetDevice(std::numeric_limits<int16_t>::min());
         }},
        {"IdOfUnopenedDevice",
         [](int16_t id, const std::string&) {
             return AioSetAiChannel(static_cast<int16_t>(id + 1), 0, 1);
         }},
        {"IdAfterExit",
         [](int16_t id, const std::string&) {
             EXPECT_EQ(AioExit(id), 0);
             return AioExit(id);
         },
         Leaves::Closed},
        {"ChannelNegative",
         [](int16_t id, const std::string&) { return AioSetAiChannel(id, -1, 1); }},
        {"ChannelFour", [](int16_t id, const std::string&) { return AioSetAiChannel(id, 4, 1); }},
        {"ChannelHighest",
         [](int16_t id, const std::string&) { return AioSetAiChannel(id, 32767, 0); }},
        {"EnableTwo", [](int16_t id, const std::string&) { return AioSetAiChannel(id, 0, 2); }},
        {"EnableNegative",
         [](int16_t id, const std::string&) { return AioSetAiChannel(id, 1, -1); }},
        {"RangeOne", [](int16_t id, const std::string&) { return AioSetAiRangeAll(id, 1); }},
        {"RangeNegative", [](int16_t id, const std::string&) { return AioSetAiRangeAll(id, -1); }},
        {"IntervalNaN",
         [=](int16_t id, const std::string&) { return AioSetAiSamplingClock(id, kNaN); }},
        {"IntervalInfinite",
         [=](int16_t id, const std::string&) { return AioSetAiSamplingClock(id, kInf); }},
        {"IntervalMinusInfinite",
         [=](int16_t id, const std::string&) { return AioSetAiSamplingClock(id, -kInf); }},
        {"IntervalZero",
         [](int16_t id, const std::string&) { return AioSetAiSamplingClock(id, 0.0f); }},
        {"IntervalMinusZero",
         [](int16_t id, const std::string&) { return AioSetAiSamplingClock(id, -0.0f); }},
        {"IntervalNegative",
         [](int16_t id, const std::string&) { return AioSetAiSamplingClock(id, -1.0f); }},
        {"StopTimesZero", [](int16_t id, const std::string&) { return AioSetAiStopTimes(id, 0); }},
        {"StopTimesLowest",
         [](int16_t id, const std::string&) {
             return AioSetAiStopTimes(id, std::numeric_limits<int32_t>::min());
         }},
        {"MemorySizeZero",
         [](int16_t id, const std::string&) { return AioSetAiMemorySize(id, 0); }},
        {"MemorySizeNegative",
         [](int16_t id, const std::string&) { return AioSetAiMemorySize(id, -5); }},
        {"StartWhileRunning",
         [](int16_t id, const std::string&) {
             EXPECT_EQ(AioStartAi(id), 0);
             return AioStartAi(id);
         },
         Leaves::Running},
        {"ChannelsNull",
         [](int16_t id, const std::string&) { return AioGetAiChannels(id, nullptr); }},
        {"CountNull",
         [](int16_t id, const std::string&) { return AioGetAiSamplingCount(id, nullptr); }},
        {"StatusNull", [](int16_t id, const std::string&) { return AioGetAiStatus(id, nullptr); }},
        {"RoomNull",
         [](int16_t id, const std::string&) {
             float d[4];
             return AioGetAiSamplingDataEx(id, nullptr, d);
         }},
        {"DataNull",
         [](int16_t id, const std::string&) {
             int32_t n = 0;
             return AioGetAiSamplingDataEx(id, &n, nullptr);
         }},
        {"RoomNegative",
         [](int16_t id, const std::string&) {
             float d[4] = {-99, -99, -99, -99};
             int32_t n = -1;
             const int32_t r = AioGetAiSamplingDataEx(id, &n, d);
             EXPECT_EQ(n, -1);
             EXPECT_EQ(d[0], -99);
             return r;
         }},
        {"ErrorStringNull",
         [](int16_t, const std::string&) { return AioGetErrorString(0, nullptr); }},
    };
    return rows;
}

#endif
