// The driver contract the program relies on, the refusals and the error texts.
#include "driver/caio.h"
#include "driver/utf8.h"
#include "simulator/sim_control.h"
#include "support/board_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

int32_t Init(std::string name, int16_t* id) {
    return AioInit(name.data(), id);
}

class Board : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::UseVirtualClock();
        ASSERT_EQ(Init("AIO000", &id), 0);
    }
    void TearDown() override { sim::Reset(); }

    int32_t Count() { return SamplingCountOf(id); }
    bool Busy() { return IsBusy(id); }
    int16_t Channels() {
        int16_t n = -1;
        EXPECT_EQ(AioGetAiChannels(id, &n), 0);
        return n;
    }
    // Sets the form's defaults: CH0 only, 0.1 us, the given number of samples.
    void Configure(int32_t samples) {
        ASSERT_EQ(AioResetDevice(id), 0);
        ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
        ASSERT_EQ(AioSetAiRangeAll(id, 0), 0);
        ASSERT_EQ(AioSetAiSamplingClock(id, 0.1f), 0);
        ASSERT_EQ(AioSetAiStopTimes(id, samples), 0);
        ASSERT_EQ(AioSetAiMemorySize(id, samples), 0);
    }

    int16_t id = -1;
};

// One row per operation: the call, and a check of what the program relies on.
struct ContractCase {
    const char* name;
    std::function<void(int16_t id)> prepare;
    std::function<int32_t(int16_t id)> call;
    std::function<void(int16_t id)> verify;
};

int32_t CountOf(int16_t id) {
    int32_t n = -1;
    EXPECT_EQ(AioGetAiSamplingCount(id, &n), 0);
    return n;
}

bool BusyOf(int16_t id) {
    int32_t status = -1;
    EXPECT_EQ(AioGetAiStatus(id, &status), 0);
    return (status & AIS_BUSY) != 0;
}

int16_t ChannelsOf(int16_t id) {
    int16_t n = -1;
    EXPECT_EQ(AioGetAiChannels(id, &n), 0);
    return n;
}

void StartFive(int16_t id) {
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 5), 0);
    ASSERT_EQ(AioStartAi(id), 0);
}

void Nothing(int16_t) {
}

const ContractCase kContract[] = {
    {"Init", Nothing,
     [](int16_t) {
         int16_t other = -1;
         const int32_t r = Init("AIO003", &other);
         EXPECT_EQ(other, 4);
         return r;
     },
     [](int16_t) {
         int16_t again = -1;
         EXPECT_EQ(Init("AIO003", &again), 0);
         EXPECT_EQ(again, 4);
     }},
    {"ResetProcess", StartFive, [](int16_t id) { return AioResetProcess(id); },
     [](int16_t id) {
         EXPECT_FALSE(BusyOf(id));
         EXPECT_EQ(CountOf(id), 0);
         EXPECT_EQ(ChannelsOf(id), 1); // settings stay
     }},
    {"ResetDevice",
     [](int16_t id) {
         StartFive(id);
         sim::AdvanceClock(2us);
     },
     [](int16_t id) { return AioResetDevice(id); },
     [](int16_t id) {
         EXPECT_FALSE(BusyOf(id));
         EXPECT_EQ(CountOf(id), 0);
         EXPECT_EQ(ChannelsOf(id), 0);
         sim::AdvanceClock(1s);
         EXPECT_EQ(CountOf(id), 0);
     }},
    {"SetAiChannel", Nothing, [](int16_t id) { return AioSetAiChannel(id, 2, 1); },
     [](int16_t id) { EXPECT_EQ(ChannelsOf(id), 1); }},
    {"SetAiRangeAll", Nothing, [](int16_t id) { return AioSetAiRangeAll(id, 0); }, Nothing},
    {"SetAiSamplingClock", [](int16_t id) { ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0); },
     [](int16_t id) { return AioSetAiSamplingClock(id, 2.5f); },
     [](int16_t id) {
         ASSERT_EQ(AioSetAiStopTimes(id, 100), 0);
         ASSERT_EQ(AioStartAi(id), 0);
         sim::AdvanceClock(25us);
         EXPECT_EQ(CountOf(id), 10);
     }},
    {"SetAiStopTimes", [](int16_t id) { ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0); },
     [](int16_t id) { return AioSetAiStopTimes(id, 3); },
     [](int16_t id) {
         ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
         ASSERT_EQ(AioStartAi(id), 0);
         sim::AdvanceClock(2us);
         EXPECT_EQ(CountOf(id), 2);
         EXPECT_TRUE(BusyOf(id));
         sim::AdvanceClock(1h);
         EXPECT_EQ(CountOf(id), 3);
         EXPECT_FALSE(BusyOf(id));
     }},
    {"GetAiChannels",
     [](int16_t id) {
         ASSERT_EQ(AioSetAiChannel(id, 1, 1), 0);
         ASSERT_EQ(AioSetAiChannel(id, 3, 1), 0);
     },
     [](int16_t id) {
         int16_t n = -1;
         const int32_t r = AioGetAiChannels(id, &n);
         EXPECT_EQ(n, 2);
         return r;
     },
     Nothing},
    {"SetAiMemorySize", Nothing, [](int16_t id) { return AioSetAiMemorySize(id, 1000000); },
     Nothing},
    {"StopAiWhenIdle", Nothing, [](int16_t id) { return AioStopAi(id); },
     [](int16_t id) { EXPECT_FALSE(BusyOf(id)); }},
    {"StopAiWhenRunning",
     [](int16_t id) {
         StartFive(id);
         sim::AdvanceClock(2us);
     },
     [](int16_t id) { return AioStopAi(id); },
     [](int16_t id) {
         EXPECT_FALSE(BusyOf(id));
         EXPECT_EQ(CountOf(id), 2);
     }},
    {"StartAi",
     [](int16_t id) {
         ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
         ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
     },
     [](int16_t id) { return AioStartAi(id); },
     [](int16_t id) {
         EXPECT_TRUE(BusyOf(id));
         EXPECT_EQ(CountOf(id), 0);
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
    {"GetAiStatus", StartFive,
     [](int16_t id) {
         int32_t status = 0;
         const int32_t r = AioGetAiStatus(id, &status);
         EXPECT_EQ(status & AIS_BUSY, AIS_BUSY);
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
         EXPECT_EQ(AioGetAiStatus(id, &status), sim::err::kNotOpen);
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

class Contract : public Board, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(Contract, SucceedsAndDoesWhatTheProgramReliesOn) {
    const ContractCase& c = GetParam();
    c.prepare(id);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(c.call(id), 0);
    c.verify(id);
}

INSTANTIATE_TEST_SUITE_P(Operations, Contract, ::testing::ValuesIn(kContract),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Board, EveryNameOpensWithItsOwnPositiveIdAndReopensWithTheSame) {
    std::set<int16_t> ids;
    for (int n = 0; n < sim::kDeviceCount; ++n) {
        const std::string name = "AIO00" + std::to_string(n);
        int16_t first = -1;
        int16_t second = -1;
        ASSERT_EQ(Init(name, &first), 0) << name;
        ASSERT_EQ(Init(name, &second), 0) << name;
        EXPECT_GT(first, 0) << name;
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
    EXPECT_EQ(again, id);
    EXPECT_TRUE(Busy());
    EXPECT_EQ(Count(), 7);
}

TEST_F(Board, ExitThenInitGivesAFreshBoard) {
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    ASSERT_EQ(AioExit(id), 0);
    ASSERT_EQ(Init("AIO000", &id), 0);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Channels(), 0);
}

TEST_F(Board, DevicesAreIndependent) {
    int16_t other = -1;
    ASSERT_EQ(Init("AIO007", &other), 0);
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    sim::AdvanceClock(3us);
    EXPECT_EQ(ChannelsOf(other), 0);
    EXPECT_FALSE(BusyOf(other));
    EXPECT_EQ(CountOf(other), 0);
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

// The real clock: a short run ends by itself. Bounded by a generous timeout
// rather than asserting on time.
TEST_F(Board, RunsOnTheRealClock) {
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

// Every refusal: its own code, and nothing changed or written.
struct Refusal {
    const char* name;
    std::function<int32_t(int16_t id)> call;
    int32_t code;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

int32_t StartTwice(int16_t id) {
    EXPECT_EQ(AioStartAi(id), 0);
    return AioStartAi(id);
}

// AioInit with an id output that must stay untouched; no name passes null.
int32_t InitRefused(std::optional<std::string> name) {
    int16_t out = -7;
    const int32_t r = name ? AioInit(name->data(), &out) : AioInit(nullptr, &out);
    EXPECT_EQ(out, -7);
    return r;
}

namespace err = sim::err;

const Refusal kRefusals[] = {
    {"NameAio008", [](int16_t) { return InitRefused("AIO008"); }, err::kUnknownDevice},
    {"NameLowerCase", [](int16_t) { return InitRefused("aio000"); }, err::kUnknownDevice},
    {"NameBelowDigits", [](int16_t) { return InitRefused("AIO00/"); }, err::kUnknownDevice},
    {"NameShort", [](int16_t) { return InitRefused("AIO00"); }, err::kUnknownDevice},
    {"NameEmpty", [](int16_t) { return InitRefused(""); }, err::kUnknownDevice},
    {"NameOneTooLong", [](int16_t) { return InitRefused("AIO0000"); }, err::kUnknownDevice},
    {"NameVeryLong", [](int16_t) { return InitRefused("AIO000" + std::string(100000, 'X')); },
     err::kUnknownDevice},
    {"NameNull", [](int16_t) { return InitRefused(std::nullopt); }, err::kNullPointer},
    {"IdPointerNull", [](int16_t) { return Init("AIO001", nullptr); }, err::kNullPointer},
    {"IdNegative", [](int16_t) { return AioStartAi(-1); }, err::kNotOpen},
    {"IdZero", [](int16_t) { return AioStartAi(0); }, err::kNotOpen},
    {"IdBeyondDevices", [](int16_t) { return AioStartAi(sim::kDeviceCount + 1); }, err::kNotOpen},
    {"IdLowest", [](int16_t) { return AioResetDevice(std::numeric_limits<int16_t>::min()); },
     err::kNotOpen},
    {"IdOfUnopenedDevice",
     [](int16_t id) { return AioSetAiChannel(static_cast<int16_t>(id + 1), 0, 1); }, err::kNotOpen},
    {"IdAfterExit",
     [](int16_t id) {
         EXPECT_EQ(AioExit(id), 0);
         return AioExit(id);
     },
     err::kNotOpen},
    {"ChannelNegative", [](int16_t id) { return AioSetAiChannel(id, -1, 1); }, err::kBadChannel},
    {"ChannelFour", [](int16_t id) { return AioSetAiChannel(id, 4, 1); }, err::kBadChannel},
    {"ChannelHighest", [](int16_t id) { return AioSetAiChannel(id, 32767, 0); }, err::kBadChannel},
    {"EnableTwo", [](int16_t id) { return AioSetAiChannel(id, 0, 2); }, err::kBadEnable},
    {"EnableNegative", [](int16_t id) { return AioSetAiChannel(id, 1, -1); }, err::kBadEnable},
    {"RangeOne", [](int16_t id) { return AioSetAiRangeAll(id, 1); }, err::kBadRange},
    {"RangeNegative", [](int16_t id) { return AioSetAiRangeAll(id, -1); }, err::kBadRange},
    {"IntervalNaN", [](int16_t id) { return AioSetAiSamplingClock(id, kNaN); }, err::kBadInterval},
    {"IntervalInfinite", [](int16_t id) { return AioSetAiSamplingClock(id, kInf); },
     err::kBadInterval},
    {"IntervalMinusInfinite", [](int16_t id) { return AioSetAiSamplingClock(id, -kInf); },
     err::kBadInterval},
    {"IntervalZero", [](int16_t id) { return AioSetAiSamplingClock(id, 0.0f); }, err::kBadInterval},
    {"IntervalMinusZero", [](int16_t id) { return AioSetAiSamplingClock(id, -0.0f); },
     err::kBadInterval},
    {"IntervalNegative", [](int16_t id) { return AioSetAiSamplingClock(id, -1.0f); },
     err::kBadInterval},
    {"IntervalJustBelowMin",
     [](int16_t id) {
         return AioSetAiSamplingClock(id, std::nextafter(sim::kMinIntervalUs, 0.0f));
     },
     err::kBadInterval},
    {"IntervalJustAboveMax",
     [](int16_t id) {
         return AioSetAiSamplingClock(id, std::nextafter(sim::kMaxIntervalUs, kInf));
     },
     err::kBadInterval},
    {"StopTimesZero", [](int16_t id) { return AioSetAiStopTimes(id, 0); }, err::kBadStopTimes},
    {"StopTimesLowest",
     [](int16_t id) { return AioSetAiStopTimes(id, std::numeric_limits<int32_t>::min()); },
     err::kBadStopTimes},
    {"MemorySizeZero", [](int16_t id) { return AioSetAiMemorySize(id, 0); }, err::kBadMemorySize},
    {"MemorySizeNegative", [](int16_t id) { return AioSetAiMemorySize(id, -5); },
     err::kBadMemorySize},
    {"StartWhileRunning", StartTwice, err::kRunning},
    {"ChannelsNull", [](int16_t id) { return AioGetAiChannels(id, nullptr); }, err::kNullPointer},
    {"CountNull", [](int16_t id) { return AioGetAiSamplingCount(id, nullptr); }, err::kNullPointer},
    {"StatusNull", [](int16_t id) { return AioGetAiStatus(id, nullptr); }, err::kNullPointer},
    {"RoomNull",
     [](int16_t id) {
         float d[4];
         return AioGetAiSamplingDataEx(id, nullptr, d);
     },
     err::kNullPointer},
    {"DataNull",
     [](int16_t id) {
         int32_t n = 0;
         return AioGetAiSamplingDataEx(id, &n, nullptr);
     },
     err::kNullPointer},
    {"RoomNegative",
     [](int16_t id) {
         float d[4] = {-99, -99, -99, -99};
         int32_t n = -1;
         const int32_t r = AioGetAiSamplingDataEx(id, &n, d);
         EXPECT_EQ(n, -1);
         EXPECT_EQ(d[0], -99);
         return r;
     },
     err::kNegativeRoom},
    {"ErrorStringNull", [](int16_t) { return AioGetErrorString(0, nullptr); }, err::kNullPointer},
};

class Refused : public Board, public ::testing::WithParamInterface<Refusal> {};

// What a refused call must leave as it was: settings, run state and the data.
struct Snapshot {
    int16_t channels;
    int32_t count;
    bool busy;
    bool operator==(const Snapshot&) const = default;
};

TEST_P(Refused, WithItsOwnCodeAndNoEffect) {
    ASSERT_EQ(AioSetAiChannel(id, 2, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 10), 0);
    const std::string name = GetParam().name;
    const bool closes = name == "IdAfterExit";
    const bool starts = name == "StartWhileRunning";
    EXPECT_EQ(GetParam().call(id), GetParam().code);
    if (!closes) {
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
    ASSERT_EQ(AioGetErrorString(GetParam().code, text), 0);
    EXPECT_EQ(std::string(text).find("不明"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Board, BoundaryValuesAreAccepted) {
    EXPECT_EQ(AioSetAiSamplingClock(id, sim::kMinIntervalUs), 0);
    EXPECT_EQ(AioSetAiSamplingClock(id, sim::kMaxIntervalUs), 0);
    EXPECT_EQ(AioSetAiStopTimes(id, 1), 0);
    EXPECT_EQ(AioSetAiStopTimes(id, std::numeric_limits<int32_t>::max()), 0);
    EXPECT_EQ(AioSetAiMemorySize(id, 1), 0);
    for (int16_t c = 0; c < 4; ++c) {
        EXPECT_EQ(AioSetAiChannel(id, c, 1), 0);
        EXPECT_EQ(AioSetAiChannel(id, c, 0), 0);
    }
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
                             err::kNegativeRoom};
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
    for (int32_t code : {-1, 1, 9999, 10012, 777, std::numeric_limits<int32_t>::min()}) {
        char text[AIO_ERROR_STRING_SIZE] = {};
        ASSERT_EQ(AioGetErrorString(code, text), 0);
        const std::string s = text;
        EXPECT_NE(s.find("不明なエラー"), std::string::npos) << s;
        EXPECT_NE(s.find(std::to_string(code)), std::string::npos) << s;
    }
}

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t extra = b < 0x80         ? 0
                                  : (b >> 5) == 6  ? 1
                                  : (b >> 4) == 14 ? 2
                                  : (b >> 3) == 30 ? 3
                                                   : 9;
        if (extra == 9 || i + extra >= s.size() + (extra == 0)) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

TEST(ErrorString, SweepFitsTheBufferZeroTerminatedAsUtf8) {
    std::vector<int32_t> codes = {std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};
    for (int32_t c = -300; c <= 300; ++c) {
        codes.push_back(c);
    }
    for (int32_t c = 9900; c <= 10100; ++c) {
        codes.push_back(c);
    }
    for (int32_t code : codes) {
        // One byte past the buffer shows a write beyond it.
        char text[AIO_ERROR_STRING_SIZE + 1];
        std::memset(text, 0x7f, sizeof text);
        ASSERT_EQ(AioGetErrorString(code, text), 0) << code;
        ASSERT_EQ(text[AIO_ERROR_STRING_SIZE], 0x7f) << code;
        const std::size_t len = strnlen(text, AIO_ERROR_STRING_SIZE);
        ASSERT_LT(len, static_cast<std::size_t>(AIO_ERROR_STRING_SIZE)) << code;
        ASSERT_TRUE(ValidUtf8(std::string(text, len))) << code;
    }
}

// The copy behind AioGetErrorString, on texts too long for the buffer.
struct CutCase {
    const char* name;
    std::string text;
    std::size_t size;
    std::size_t expectedLength;
};

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8Cut, CutsOnACharacterBoundary) {
    const CutCase& c = GetParam();
    std::vector<char> out(c.size + 1, '\x7f');
    caio::CopyUtf8Truncated(c.text, out.data(), c.size);
    EXPECT_EQ(out[c.size], '\x7f');
    const std::string got(out.data());
    EXPECT_EQ(got.size(), c.expectedLength);
    EXPECT_EQ(got, c.text.substr(0, c.expectedLength));
    EXPECT_TRUE(ValidUtf8(got));
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Cut,
    ::testing::Values(CutCase{"Fits", "正常終了", 256, 12},
                      CutCase{"ExactlyFull", Repeat("あ", 85), 256, 255},
                      CutCase{"AsciiCut", std::string(300, 'a'), 256, 255},
                      CutCase{"ThreeByteSplit", "a" + Repeat("あ", 100), 256, 253},
                      CutCase{"ThreeByteSplitLate", "ab" + Repeat("あ", 100), 256, 254},
                      CutCase{"FourByteSplit", "a" + Repeat("\xF0\x9F\x98\x80", 100), 256, 253},
                      CutCase{"TwoByteSplit", Repeat("\xC3\xA9", 200), 256, 254},
                      CutCase{"OnlyTerminator", "abc", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
