// What the simulated board itself defines beyond the driver contract: its
// device table, its exact counts and values on the virtual clock, its result
// codes and its error texts.
#include "driver/caio.h"
#include "simulator/sim_control.h"
#include "support/board_fixture.h"
#include "support/driver_contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

namespace err = sim::err;

class Board : public BoardTest {
protected:
    int16_t Channels() { return ChannelsOf(id); }
    // Sets the form's defaults: CH0 only, 0.1 us, the given number of samples.
    void Configure(int32_t samples) {
        ASSERT_EQ(AioResetDevice(id), 0);
        ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
        ASSERT_EQ(AioSetAiRangeAll(id, 0), 0);
        ASSERT_EQ(AioSetAiSamplingClock(id, 0.1f), 0);
        ASSERT_EQ(AioSetAiStopTimes(id, samples), 0);
        ASSERT_EQ(AioSetAiMemorySize(id, samples), 0);
    }
};

void StartFive(int16_t id) {
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 5), 0);
    ASSERT_EQ(AioStartAi(id), 0);
}

// The operations whose outcome the board fixes exactly: counts on the
// virtual clock, the signal's values, its codes and texts.
const Operation kExact[] = {
    {"ResetDevice",
     [](int16_t id) {
         StartFive(id);
         sim::AdvanceClock(2us);
     },
     [](int16_t id) { return AioResetDevice(id); },
     [](int16_t id) {
         EXPECT_EQ(SamplingCountOf(id), 0);
         sim::AdvanceClock(1s);
         EXPECT_EQ(SamplingCountOf(id), 0);
     }},
    {"SetAiSamplingClock", [](int16_t id) { ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0); },
     [](int16_t id) { return AioSetAiSamplingClock(id, 2.5f); },
     [](int16_t id) {
         ASSERT_EQ(AioSetAiStopTimes(id, 100), 0);
         ASSERT_EQ(AioStartAi(id), 0);
         sim::AdvanceClock(25us);
         EXPECT_EQ(SamplingCountOf(id), 10);
     }},
    {"SetAiStopTimes", [](int16_t id) { ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0); },
     [](int16_t id) { return AioSetAiStopTimes(id, 3); },
     [](int16_t id) {
         ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
         ASSERT_EQ(AioStartAi(id), 0);
         sim::AdvanceClock(2us);
         EXPECT_EQ(SamplingCountOf(id), 2);
         EXPECT_TRUE(IsBusy(id));
         sim::AdvanceClock(1h);
         EXPECT_EQ(SamplingCountOf(id), 3);
         EXPECT_FALSE(IsBusy(id));
     }},
    // The board stops at once: the busy bit clears with the call.
    {"StopAiWhenRunning",
     [](int16_t id) {
         StartFive(id);
         sim::AdvanceClock(2us);
     },
     [](int16_t id) { return AioStopAi(id); },
     [](int16_t id) {
         EXPECT_FALSE(IsBusy(id));
         EXPECT_EQ(SamplingCountOf(id), 2);
     }},
    {"StartAi",
     [](int16_t id) {
         ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
         ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
     },
     [](int16_t id) { return AioStartAi(id); },
     [](int16_t id) {
         EXPECT_TRUE(IsBusy(id));
         EXPECT_EQ(SamplingCountOf(id), 0);
     }},
    {"GetAiSamplingCount",
     [](int16_t id) {
         StartFive(id);
         sim::AdvanceClock(4us);
     },
     [](int16_t id) {
         int32_t n = -1;
         const int32_t r = AioGetAiSamplingCount(id, &n);
         EXPECT_EQ(n, 4);
         return r;
     },
     Nothing},
    {"GetAiSamplingDataEx",
     [](int16_t id) {
         StartFive(id);
         sim::AdvanceClock(1s);
     },
     [](int16_t id) {
         std::vector<float> data(8, -99.0f);
         int32_t n = 3;
         const int32_t r = AioGetAiSamplingDataEx(id, &n, data.data());
         EXPECT_EQ(n, 3);
         for (int s = 0; s < 3; ++s) {
             EXPECT_EQ(data[static_cast<std::size_t>(s)], sim::SignalValue(0, s));
         }
         EXPECT_EQ(data[3], -99.0f);
         return r;
     },
     Nothing},
    {"Exit", Nothing, [](int16_t id) { return AioExit(id); },
     [](int16_t id) {
         int32_t status = 0;
         EXPECT_EQ(AioGetAiStatus(id, &status), err::kNotOpen);
     }},
    {"GetErrorString", Nothing,
     [](int16_t) {
         char text[AIO_ERROR_STRING_SIZE];
         const int32_t r = AioGetErrorString(0, text);
         EXPECT_STREQ(text, "正常終了");
         return r;
     },
     Nothing},
};

class Exact : public Board, public ::testing::WithParamInterface<Operation> {};

TEST_P(Exact, AsTheBoardDefinesIt) {
    RunOperation(GetParam(), id);
}

INSTANTIATE_TEST_SUITE_P(Operations, Exact, ::testing::ValuesIn(kExact),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Board, EveryNameOpensWithItsOwnIdAndReopensWithTheSame) {
    std::set<int16_t> ids;
    for (int n = 0; n < sim::kDeviceCount; ++n) {
        const std::string name = "AIO00" + std::to_string(n);
        int16_t first = -1;
        int16_t second = -1;
        ASSERT_EQ(Init(name, &first), 0) << name;
        ASSERT_EQ(Init(name, &second), 0) << name;
        EXPECT_EQ(first, n + 1) << name;
        EXPECT_EQ(first, second) << name;
        ids.insert(first);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(sim::kDeviceCount));
}

TEST_F(Board, ReopenKeepsTheRunningBoard) {
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    sim::AdvanceClock(7us);
    int16_t again = -1;
    ASSERT_EQ(Init("AIO000", &again), 0);
    EXPECT_TRUE(Busy());
    EXPECT_EQ(Count(), 7);
}

TEST_F(Board, ADeviceClosedBesideARunLeavesItsCount) {
    int16_t other = -1;
    ASSERT_EQ(Init("AIO007", &other), 0);
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    sim::AdvanceClock(3us);
    ASSERT_EQ(AioExit(other), 0);
    EXPECT_EQ(Count(), 3);
}

// The form's defaults: one channel, 0.1 us, a million samples, 0.1 s.
TEST_F(Board, FormDefaultsTakeAMillionSamplesInATenthOfASecond) {
    constexpr int32_t kSamples = 1000000;
    Configure(kSamples);
    ASSERT_EQ(Channels(), 1);
    ASSERT_EQ(AioStartAi(id), 0);
    sim::AdvanceClock(100ms - 1ns);
    EXPECT_EQ(Count(), kSamples - 1);
    EXPECT_TRUE(Busy());
    sim::AdvanceClock(1ns);
    EXPECT_EQ(Count(), kSamples);
    EXPECT_FALSE(Busy());
    std::vector<float> data(kSamples);
    int32_t n = kSamples;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &n, data.data()), 0);
    ASSERT_EQ(n, kSamples);
    for (int32_t s = 0; s < kSamples; s += 997) {
        ASSERT_EQ(data[static_cast<std::size_t>(s)], sim::SignalValue(0, s)) << s;
    }
    EXPECT_EQ(data.back(), sim::SignalValue(0, kSamples - 1));
}

// After a reset the real clock is in use again: a short run ends by itself.
// Bounded by a generous timeout rather than asserting on time.
TEST_F(Board, RunsOnTheRealClockAfterReset) {
    sim::Reset();
    ASSERT_EQ(Init("AIO000", &id), 0);
    Configure(100);
    ASSERT_EQ(AioStartAi(id), 0);
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (Busy() && std::chrono::steady_clock::now() < giveUp) {
    }
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Count(), 100);
}

// Every refusal: the board's own code for it, and nothing changed or written.
struct BoardRefusal {
    Refusal row;
    int32_t code;
};

// The refusals that are the board's own: its device names, its ids and its
// interval limits.
const BoardRefusal kBoardRefusals[] = {
    {{"NameAio008", [](int16_t, const std::string&) { return InitRefused("AIO008"); }},
     err::kUnknownDevice},
    {{"NameLowerCase", [](int16_t, const std::string&) { return InitRefused("aio000"); }},
     err::kUnknownDevice},
    {{"NameBelowDigits", [](int16_t, const std::string&) { return InitRefused("AIO00/"); }},
     err::kUnknownDevice},
    {{"NameShort", [](int16_t, const std::string&) { return InitRefused("AIO00"); }},
     err::kUnknownDevice},
    {{"NameOneTooLong", [](int16_t, const std::string&) { return InitRefused("AIO0000"); }},
     err::kUnknownDevice},
    {{"IdBeyondDevices",
      [](int16_t, const std::string&) { return AioStartAi(sim::kDeviceCount + 1); }},
     err::kNotOpen},
    {{"IntervalJustBelowMin",
      [](int16_t id, const std::string&) {
          return AioSetAiSamplingClock(id, std::nextafter(sim::kMinIntervalUs, 0.0f));
      }},
     err::kBadInterval},
    {{"IntervalJustAboveMax",
      [](int16_t id, const std::string&) {
          return AioSetAiSamplingClock(
              id, std::nextafter(sim::kMaxIntervalUs, std::numeric_limits<float>::infinity()));
      }},
     err::kBadInterval},
};

constexpr int32_t kNoCode = 0;

// The refusals of every driver library with the board's code for each, then
// the board's own.
std::vector<BoardRefusal> BoardRefusals() {
    const std::map<std::string, int32_t> codes = {
        {"NameUnknown", err::kUnknownDevice},
        {"NameEmpty", err::kUnknownDevice},
        {"NameVeryLong", err::kUnknownDevice},
        {"NameNull", err::kNullPointer},
        {"IdPointerNull", err::kNullPointer},
        {"IdNegative", err::kNotOpen},
        {"IdZero", err::kNotOpen},
        {"IdLowest", err::kNotOpen},
        {"IdOfUnopenedDevice", err::kNotOpen},
        {"IdAfterExit", err::kNotOpen},
        {"ChannelNegative", err::kBadChannel},
        {"ChannelFour", err::kBadChannel},
        {"ChannelHighest", err::kBadChannel},
        {"EnableTwo", err::kBadEnable},
        {"EnableNegative", err::kBadEnable},
        {"RangeOne", err::kBadRange},
        {"RangeNegative", err::kBadRange},
        {"IntervalNaN", err::kBadInterval},
        {"IntervalInfinite", err::kBadInterval},
        {"IntervalMinusInfinite", err::kBadInterval},
        {"IntervalZero", err::kBadInterval},
        {"IntervalMinusZero", err::kBadInterval},
        {"IntervalNegative", err::kBadInterval},
        {"StopTimesZero", err::kBadStopTimes},
        {"StopTimesLowest", err::kBadStopTimes},
        {"MemorySizeZero", err::kBadMemorySize},
        {"MemorySizeNegative", err::kBadMemorySize},
        {"StartWhileRunning", err::kRunning},
        {"ChannelsNull", err::kNullPointer},
        {"CountNull", err::kNullPointer},
        {"StatusNull", err::kNullPointer},
        {"RoomNull", err::kNullPointer},
        {"DataNull", err::kNullPointer},
        {"RoomNegative", err::kNegativeRoom},
        {"ErrorStringNull", err::kNullPointer},
    };
    std::vector<BoardRefusal> out;
    for (const Refusal& r : DriverRefusals()) {
        const auto code = codes.find(r.name);
        out.push_back({r, code == codes.end() ? kNoCode : code->second});
    }
    out.insert(out.end(), std::begin(kBoardRefusals), std::end(kBoardRefusals));
    return out;
}

void PrintTo(const BoardRefusal& r, std::ostream* os) {
    *os << r.row.name;
}

class Refused : public Board, public ::testing::WithParamInterface<BoardRefusal> {};

// What a refused call must leave as it was: settings, run state and the data.
struct Snapshot {
    int16_t channels;
    int32_t count;
    bool busy;
    bool operator==(const Snapshot&) const = default;
};

TEST_P(Refused, WithItsOwnCodeAndNoEffect) {
    const BoardRefusal& r = GetParam();
    ASSERT_NE(r.code, kNoCode) << "no code of the board for this refusal";
    ASSERT_EQ(AioSetAiChannel(id, 2, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 10), 0);
    EXPECT_EQ(r.row.call(id, "AIO000"), r.code);
    if (r.row.leaves != Refusal::Leaves::Closed) {
        const bool starts = r.row.leaves == Refusal::Leaves::Running;
        const Snapshot expected{1, 0, starts};
        EXPECT_EQ((Snapshot{Channels(), Count(), Busy()}), expected);
        // The interval and stop count in force are the ones set before.
        if (!starts) {
            ASSERT_EQ(AioStartAi(id), 0);
        }
        sim::AdvanceClock(5us);
        EXPECT_EQ(Count(), 5);
        sim::AdvanceClock(1s);
        EXPECT_EQ(Count(), 10);
    }
    char text[AIO_ERROR_STRING_SIZE];
    ASSERT_EQ(AioGetErrorString(r.code, text), 0);
    EXPECT_EQ(std::string(text).find("不明"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refused, ::testing::ValuesIn(BoardRefusals()),
                         [](const auto& info) { return std::string(info.param.row.name); });

TEST_F(Board, IntervalLimitsAreAccepted) {
    EXPECT_EQ(AioSetAiSamplingClock(id, sim::kMinIntervalUs), 0);
    EXPECT_EQ(AioSetAiSamplingClock(id, sim::kMaxIntervalUs), 0);
}

TEST(ErrorString, KnownCodesHaveDistinctTexts) {
    const int32_t known[] = {0,
                             err::kUnknownDevice,
                             err::kNotOpen,
                             err::kBadChannel,
                             err::kBadEnable,
                             err::kBadRange,
                             err::kBadInterval,
                             err::kBadStopTimes,
                             err::kBadMemorySize,
                             err::kRunning,
                             err::kNullPointer,
                             err::kNegativeRoom,
                             err::kNoSuchIndex,
                             err::kBadTextSize};
    std::set<std::string> texts;
    for (int32_t code : known) {
        char text[AIO_ERROR_STRING_SIZE] = {};
        ASSERT_EQ(AioGetErrorString(code, text), 0);
        EXPECT_GT(std::strlen(text), 0u) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(known));
}

TEST(ErrorString, UnknownCodesNameTheCode) {
    for (int32_t code : {-1, 1, 9999, 10014, 777, std::numeric_limits<int32_t>::min()}) {
        char text[AIO_ERROR_STRING_SIZE] = {};
        ASSERT_EQ(AioGetErrorString(code, text), 0);
        const std::string s = text;
        EXPECT_NE(s.find("不明なエラー"), std::string::npos) << s;
        EXPECT_NE(s.find(std::to_string(code)), std::string::npos) << s;
    }
}

} // namespace
