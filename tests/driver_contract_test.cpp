// The driver contract the program relies on, run against every driver
// library: each build of this file links one of them directly and names two
// of its devices (VELLOBRIN_TEST_DEVICE, VELLOBRIN_TEST_OTHER_DEVICE). Real
// time only, with bounded waits, since a real instrument has no virtual
// clock; what only the simulator defines (its codes, texts, exact counts) is
// checked in its own suite.
#include "driver/caio.h"
#include "support/board_probe.h"
#include "support/driver_contract.h"
#include "support/error_text.h"
#include "support/utf8_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Drives a device through its whole life, from opening and configuring to starting, polling,
// reading, stopping and closing, and checks the result codes, counts and samples that come back.
// The Driver fixture opens and resets one device for each of its tests, and the helpers below take
// that id and bring the device to a known state: configured, running, or ended after five samples.
// Two tables feed parameterized tests, one with calls that must succeed and one with calls that
// must be refused without effect. The last tests need no open device at the start and check the
// device listing and the error texts. Buffers are filled with a marker value before a call, so an
// untouched or overrun place shows.
const std::string kDevice = VELLOBRIN_TEST_DEVICE;
// Must name a different device from kDevice: the tests expect the two to have different ids and
// separate settings and runs.
const std::string kOther = VELLOBRIN_TEST_OTHER_DEVICE;

// A run no test sees end by itself: a thousand seconds at 100 us.
constexpr float kLongInterval = 100.0f;
constexpr int32_t kLongRun = 10000000;

using Clock = std::chrono::steady_clock;

// Polls as the program does until the run has ended, for at most a minute;
// meanwhile the count only rises and never passes the stop count.
int32_t AwaitEnd(int16_t id, int32_t stop) {
    // A steady clock keeps the limit right when the system time is changed. This function returns
    // a value, so it cannot use the ASSERT macros, which need a void function; it records failures
    // and carries on instead.
    const auto giveUp = Clock::now() + 60s;
    int32_t last = 0;
    while (IsBusy(id) && Clock::now() < giveUp) {
        const int32_t n = SamplingCountOf(id);
        // The last count is the lower bound for the next one: after 40, a reading of 39 fails, and
        // so does stop + 1. Equal readings pass, as a slow board may take no sample between two
        // polls.
        if (n < last || n > stop) {
            ADD_FAILURE() << "count " << n << " after " << last << ", stop count " << stop;
            break;
        }
        last = n;
        std::this_thread::sleep_for(1ms);
    }
    // Reached after a normal end, a timeout or a bad count, so a run that hangs is reported here.
    // The count is then read afresh, because samples may have arrived since the last poll; callers
    // compare it with what they expect.
    EXPECT_FALSE(IsBusy(id)) << "still running";
    return SamplingCountOf(id);
}

// Waits, for at most a minute, until the run has taken at least n samples.
void AwaitCount(int16_t id, int32_t n) {
    const auto giveUp = Clock::now() + 60s;
    while (SamplingCountOf(id) < n && Clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    // The loop ends on success or on timeout, and this check tells the two apart. A failure
    // returns from this helper only, not from the test that called it.
    ASSERT_GE(SamplingCountOf(id), n) << "too few samples after a minute";
}

// The program's configuration steps, with the given channels.
void Configure(int16_t id, std::vector<int16_t> channels, float interval, int32_t samples) {
    // Both resets come before the settings, since a device reset clears the channels and would
    // undo anything set earlier.
    ASSERT_EQ(AioResetProcess(id), 0);
    ASSERT_EQ(AioResetDevice(id), 0);
    for (int16_t c = 0; c < 4; ++c) {
        // Each of the four channels is set explicitly, on or off, so the outcome does not depend
        // on what was enabled before. Numbers outside 0 to 3 in the list are ignored here and show
        // up in the channel count check below.
        const bool on = std::find(channels.begin(), channels.end(), c) != channels.end();
        ASSERT_EQ(AioSetAiChannel(id, c, on ? 1 : 0), 0) << c;
    }
    ASSERT_EQ(AioSetAiRangeAll(id, 0), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, interval), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, samples), 0);
    // The list must hold distinct channels: {0, 0} would enable one channel but have size two, and
    // fail here.
    ASSERT_EQ(ChannelsOf(id), static_cast<int16_t>(channels.size()));
    // The size is worked out in 32 bits: 5 samples give 6 * 8 + 1 = 49, and kLongRun gives
    // 80000009. Sample counts above 268435454 would overflow.
    ASSERT_EQ(AioSetAiMemorySize(id, (samples + 1) * 8 + 1), 0);
    ASSERT_EQ(AioStopAi(id), 0);
}

// Leaves the run going when it returns; the caller waits, stops it or closes the device.
void Start(int16_t id, std::vector<int16_t> channels, float interval, int32_t samples) {
    Configure(id, std::move(channels), interval, samples);
    ASSERT_EQ(AioStartAi(id), 0);
}

// Two channels, so each sample takes two floats when read, and ChannelsOf gives 2 for as long as
// the settings last.
void StartLong(int16_t id) {
    Start(id, {0, 2}, kLongInterval, kLongRun);
}

// A run of five on CH0 that has ended.
void RunFive(int16_t id) {
    // Five samples at 1 us are over almost at once, so the tests that use this get a finished run
    // with a known count and unread data.
    Start(id, {0}, 1.0f, 5);
    EXPECT_EQ(AwaitEnd(id, 5), 5);
}

// Holds the open device's id for the test body. A test that closes the device and opens it again
// stores the new id here, so that TearDown closes the right one.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Init(kDevice, &id), 0);
        // Opening a device that is already open keeps its run and settings, so the reset is what
        // gives each test an idle device with no channels.
        ASSERT_EQ(AioResetDevice(id), 0);
    }
    // The result is not checked, because some tests close the device themselves and a second exit
    // is then refused.
    void TearDown() override { AioExit(id); }

    int16_t id = -1;
};

// Each row has a name, a preparation, the call under test and a follow-up check. The call returns
// the driver's code and so uses EXPECT for its own checks; the other two return nothing and may
// use ASSERT. The names become test names, so they must be unique and made of letters, digits or
// underscores.
const Operation kOperations[] = {
    {"InitAgain", [](int16_t id) { ASSERT_GT(id, 0); },
     [](int16_t id) {
         // Starts at a value no open device has, so a call that reports success without writing an
         // id fails the comparison.
         int16_t again = -1;
         const int32_t r = Init(kDevice, &again);
         EXPECT_EQ(again, id);
         return r;
     },
     Nothing},
    {"InitAnother", Nothing,
     [](int16_t id) {
         int16_t other = -1;
         const int32_t r = Init(kOther, &other);
         EXPECT_GT(other, 0);
         EXPECT_NE(other, id);
         return r;
     },
     [](int16_t id) {
         // The id obtained by the call itself was local to it, so it is fetched again here. Two
         // opens must agree on one id, which is then closed so that the other device does not stay
         // open for later tests.
         int16_t first = -1;
         int16_t second = -1;
         ASSERT_EQ(Init(kOther, &first), 0);
         ASSERT_EQ(Init(kOther, &second), 0);
         EXPECT_EQ(first, second);
         EXPECT_NE(first, id);
         EXPECT_EQ(AioExit(first), 0);
     }},
    {"ResetProcess", StartLong, [](int16_t id) { return AioResetProcess(id); },
     [](int16_t id) {
         // A process reset ends the run and clears the count but keeps the two channels from
         // StartLong, whereas the device reset in the next row clears the channels too.
         EXPECT_FALSE(IsBusy(id));
         EXPECT_EQ(SamplingCountOf(id), 0);
         EXPECT_EQ(ChannelsOf(id), 2) << "settings stay";
     }},
    {"ResetDevice",
     [](int16_t id) {
         StartLong(id);
         // Without samples already taken, a count of zero after the reset would prove nothing.
         AwaitCount(id, 2);
     },
     [](int16_t id) { return AioResetDevice(id); },
     [](int16_t id) {
         EXPECT_FALSE(IsBusy(id));
         EXPECT_EQ(SamplingCountOf(id), 0);
         EXPECT_EQ(ChannelsOf(id), 0);
         // At 100 us a sample, a board still running would add about 200 samples in this time, so
         // a reset that only cleared the count would be caught.
         std::this_thread::sleep_for(20ms);
         EXPECT_EQ(SamplingCountOf(id), 0);
     }},
    {"SetAiChannel", Nothing, [](int16_t id) { return AioSetAiChannel(id, 2, 1); },
     [](int16_t id) { EXPECT_EQ(ChannelsOf(id), 1); }},
    {"SetAiRangeAll", Nothing, [](int16_t id) { return AioSetAiRangeAll(id, 0); }, Nothing},
    {"SetAiSamplingClock", [](int16_t id) { ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0); },
     [](int16_t id) { return AioSetAiSamplingClock(id, 2.5f); },
     [](int16_t id) {
         // The clock has no getter here, so the fractional interval is checked by its effect: a
         // run of 100 samples, about 250 us long, must still complete.
         ASSERT_EQ(AioSetAiStopTimes(id, 100), 0);
         ASSERT_EQ(AioStartAi(id), 0);
         EXPECT_EQ(AwaitEnd(id, 100), 100);
     }},
    {"SetAiStopTimes",
     [](int16_t id) {
         ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
         ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
     },
     [](int16_t id) { return AioSetAiStopTimes(id, 3); },
     [](int16_t id) {
         ASSERT_EQ(AioStartAi(id), 0);
         EXPECT_EQ(AwaitEnd(id, 3), 3);
         // At 1 us a sample, a board that ran on past its stop count would add thousands of
         // samples during this pause.
         std::this_thread::sleep_for(20ms);
         EXPECT_EQ(SamplingCountOf(id), 3);
     }},
    {"GetAiChannels",
     [](int16_t id) {
         // Channels 1 and 3 leave a gap, so the expected 2 is the number of enabled channels, not
         // the highest channel or a range.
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
     [](int16_t id) { EXPECT_FALSE(IsBusy(id)); }},
    {"StopAiAfterARunEnded", RunFive, [](int16_t id) { return AioStopAi(id); },
     [](int16_t id) { EXPECT_EQ(SamplingCountOf(id), 5); }},
    {"StartAi", [](int16_t id) { Configure(id, {0}, kLongInterval, kLongRun); },
     [](int16_t id) { return AioStartAi(id); },
     [](int16_t id) { EXPECT_TRUE(IsBusy(id)) << "a run of a thousand seconds"; }},
    {"GetAiSamplingCount", RunFive,
     [](int16_t id) {
         int32_t n = -1;
         const int32_t r = AioGetAiSamplingCount(id, &n);
         EXPECT_EQ(n, 5);
         return r;
     },
     Nothing},
    {"GetAiStatus", StartLong,
     [](int16_t id) {
         // Starts with the busy bit clear, so the bit must come from the driver. Only that bit is
         // compared; other status bits may be set.
         int32_t status = 0;
         const int32_t r = AioGetAiStatus(id, &status);
         EXPECT_EQ(status & AIS_BUSY, AIS_BUSY);
         return r;
     },
     [](int16_t id) {
         ASSERT_EQ(AioStopAi(id), 0);
         // Waits for the board to go idle rather than expecting it at the moment the stop call
         // returns.
         AwaitEnd(id, kLongRun);
         // Minus one has all bits set, so a call that wrote nothing would leave the busy bit on
         // and fail.
         int32_t status = -1;
         ASSERT_EQ(AioGetAiStatus(id, &status), 0);
         EXPECT_EQ(status & AIS_BUSY, 0);
     }},
    {"GetAiSamplingDataEx", RunFive,
     [](int16_t id) {
         // One channel means one float per sample. With 3 asked for out of 5 taken, data[0] to
         // data[2] must change and data[3] must keep the marker. This relies on -99 not being a
         // value the device measures.
         std::vector<float> data(8, -99.0f);
         int32_t n = 3;
         const int32_t r = AioGetAiSamplingDataEx(id, &n, data.data());
         EXPECT_EQ(n, 3);
         for (std::size_t s = 0; s < 3; ++s) {
             EXPECT_NE(data[s], -99.0f) << s;
         }
         EXPECT_EQ(data[3], -99.0f);
         return r;
     },
     Nothing},
    {"Exit", Nothing, [](int16_t id) { return AioExit(id); },
     [](int16_t id) {
         int32_t status = 0;
         EXPECT_NE(AioGetAiStatus(id, &status), 0);
     }},
    {"GetErrorString", Nothing,
     [](int16_t) {
         char text[AIO_ERROR_STRING_SIZE];
         // The buffer holds no zero before the call, so a terminator found within it was written
         // by the driver.
         std::memset(text, 'x', sizeof text);
         const int32_t r = AioGetErrorString(0, text);
         EXPECT_LT(strnlen(text, sizeof text), sizeof text);
         return r;
     },
     Nothing},
};

class Operations : public Driver, public ::testing::WithParamInterface<Operation> {};

TEST_P(Operations, SucceedAndDoWhatTheProgramReliesOn) {
    RunOperation(GetParam(), id);
}

// The row's name is used as the test's suffix, so a failure points at the operation rather than at
// an index.
INSTANTIATE_TEST_SUITE_P(Table, Operations, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, ARunEndsByItselfAtTheStopCountAndHandsOutEverySample) {
    // Four channels make four floats per sample, stored together: sample s starts at data[4 * s].
    // The first read fills data[0] to data[799] and the second data[800] to data[1999], so the
    // markers are checked at 800 and 2000.
    constexpr int32_t kSamples = 500;
    Start(id, {0, 1, 2, 3}, 1.0f, kSamples);
    EXPECT_EQ(AwaitEnd(id, kSamples), kSamples);

    // Never more than the room, the rest on the next read, then nothing.
    std::vector<float> data(4 * (kSamples + 10), -99.0f);
    int32_t room = 200;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &room, data.data()), 0);
    EXPECT_EQ(room, 200);
    EXPECT_EQ(data[4 * 200], -99.0f);
    // Asks for 500 when 300 are left: the driver must lower the value to what it handed out.
    room = kSamples;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &room, data.data() + 4 * 200), 0);
    EXPECT_EQ(room, kSamples - 200);
    EXPECT_EQ(data[4 * kSamples], -99.0f);
    room = 10;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &room, data.data()), 0);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(SamplingCountOf(id), kSamples) << "reads do not lower the count";

    // Each channel position holds its own signal: not all positions equal.
    bool differ = false;
    // Compares neighbours within a sample, 0 with 1 and 2 with 3, and stops at the first
    // difference. One channel's value copied to all positions would leave them equal throughout.
    for (int s = 0; s < kSamples && !differ; ++s) {
        differ = data[4 * s] != data[4 * s + 1] || data[4 * s + 2] != data[4 * s + 3];
    }
    EXPECT_TRUE(differ);
}

TEST_F(Driver, StopMidRunFreezesTheCountAndKeepsTheSamplesTaken) {
    StartLong(id);
    EXPECT_TRUE(IsBusy(id));
    AwaitCount(id, 5);
    ASSERT_EQ(AioStopAi(id), 0);
    // The stop call may return before the board is idle, so the final count is taken only once the
    // run has ended.
    const int32_t taken = AwaitEnd(id, kLongRun);
    EXPECT_GE(taken, 5);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(SamplingCountOf(id), taken);
    // Room for one sample more than was taken, at two floats each. With 7 taken the buffer has 16
    // floats, the read asks for 8 samples, and data[14] must keep its marker.
    std::vector<float> data(2 * static_cast<std::size_t>(taken) + 2, -99.0f);
    int32_t room = taken + 1;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &room, data.data()), 0);
    EXPECT_EQ(room, taken);
    EXPECT_EQ(data[2 * static_cast<std::size_t>(taken)], -99.0f);
    EXPECT_EQ(AioStopAi(id), 0) << "stop when idle";
}

TEST_F(Driver, StartingAgainBeginsAFreshRun) {
    Start(id, {1}, 1.0f, 50);
    AwaitEnd(id, 50);
    ASSERT_EQ(AioStopAi(id), 0);
    // The second stop count is lower than the first on purpose: a count left over from the first
    // run would be 50, above 30, and fail.
    ASSERT_EQ(AioSetAiStopTimes(id, 30), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    EXPECT_EQ(AwaitEnd(id, 30), 30);
}

TEST_F(Driver, ReopenKeepsTheRunningDevice) {
    StartLong(id);
    AwaitCount(id, 5);
    const int32_t before = SamplingCountOf(id);
    int16_t again = -1;
    ASSERT_EQ(Init(kDevice, &again), 0);
    EXPECT_EQ(again, id);
    EXPECT_TRUE(IsBusy(id));
    // The run goes on between the two readings, so the count may be higher but not lower; a
    // restart by the second open would bring it back near zero.
    EXPECT_GE(SamplingCountOf(id), before);
}

TEST_F(Driver, ExitThenInitGivesAFreshDevice) {
    StartLong(id);
    ASSERT_EQ(AioExit(id), 0);
    // The new id replaces the old one so that TearDown closes it. The long run had two channels
    // and was still going, so idle, zero samples and zero channels show that exit dropped the
    // state that a plain reopen keeps.
    ASSERT_EQ(Init(kDevice, &id), 0);
    EXPECT_FALSE(IsBusy(id));
    EXPECT_EQ(SamplingCountOf(id), 0);
    EXPECT_EQ(ChannelsOf(id), 0);
}

TEST_F(Driver, DevicesAreIndependent) {
    int16_t other = -1;
    // Opened before the first device is configured and started, so settings or a run that leaked
    // across would show on it.
    ASSERT_EQ(Init(kOther, &other), 0);
    StartLong(id);
    AwaitCount(id, 5);
    EXPECT_EQ(ChannelsOf(other), 0);
    EXPECT_FALSE(IsBusy(other));
    EXPECT_EQ(SamplingCountOf(other), 0);
    const int32_t before = SamplingCountOf(id);
    // Closing one device must leave the other's run going, with its count not lowered.
    ASSERT_EQ(AioExit(other), 0);
    EXPECT_TRUE(IsBusy(id));
    EXPECT_GE(SamplingCountOf(id), before);
}

// Reads made while the board runs, one after the other, are the run's
// samples: the same as one read of the whole of an identical run, with none
// twice and none missing, and the count read with them never behind them.
TEST_F(Driver, ReadsWhileRunningHandOutEverySampleOnceInOrder) {
    // At 1 us a sample the run lasts about 0.2 seconds, long enough for many reads while it goes.
    constexpr int32_t kSamples = 200000;
    constexpr std::size_t kValues = 4;
    const std::vector<int16_t> channels = {0, 1, 2, 3};

    Start(id, channels, 1.0f, kSamples);
    std::vector<float> streamed;
    int readsWhileBusy = 0;
    // About a thousand samples arrive in each 1 ms pause, so the small rooms leave samples waiting
    // while the large ones can come back partly filled. Both cases must keep the order.
    const int32_t rooms[] = {1, 7, 4096, 333, 65536, 20000};
    const auto giveUp = Clock::now() + 60s;
    for (std::size_t turn = 0; Clock::now() < giveUp; ++turn) {
        // The busy state is read before the data. If the board was already idle and the read then
        // gives nothing, no sample can still come; asked the other way round, samples taken in
        // between could be missed.
        const bool busy = IsBusy(id);
        const int32_t counted = SamplingCountOf(id);
        const int32_t room = rooms[turn % std::size(rooms)];
        // One float more than the room needs, so there is a marker to check even when the read
        // fills the room completely.
        std::vector<float> piece(static_cast<std::size_t>(room) * kValues + 1, -99.0f);
        int32_t n = room;
        ASSERT_EQ(AioGetAiSamplingDataEx(id, &n, piece.data()), 0);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, room);
        ASSERT_EQ(piece[static_cast<std::size_t>(n) * kValues], -99.0f) << "wrote past the samples";
        streamed.insert(streamed.end(), piece.begin(), piece.begin() + n * kValues);
        // The same n is on both sides, so this checks that the samples from earlier turns do not
        // exceed the count read this turn. With 8 handed out before and n = 7, 15 samples are
        // stored and counted must be at least 8.
        ASSERT_LE(streamed.size(), static_cast<std::size_t>(counted + n) * kValues);
        if (busy && n > 0) {
            ++readsWhileBusy;
        }
        if (!busy && n == 0) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // If the whole run ended before reading began, the comparison below would pass without testing
    // reads during a run.
    EXPECT_GE(readsWhileBusy, 2) << "the samples were not read as the board went";
    ASSERT_EQ(streamed.size(), static_cast<std::size_t>(kSamples) * kValues);

    ASSERT_EQ(AioStopAi(id), 0);
    // Start resets the device and repeats the same settings. The values are compared exactly, so
    // the driver must produce the same signal from the start of each identical run.
    Start(id, channels, 1.0f, kSamples);
    ASSERT_EQ(AwaitEnd(id, kSamples), kSamples);
    std::vector<float> whole(static_cast<std::size_t>(kSamples) * kValues, -99.0f);
    int32_t n = kSamples;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &n, whole.data()), 0);
    ASSERT_EQ(n, kSamples);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(streamed[i], whole[i])
            << "sample " << i / kValues << ", position " << i % kValues;
    }
}

// Calls in an order the program can make them: each gives a result, none
// crashes or hangs.
TEST_F(Driver, CallsInAnyOrderGiveAResult) {
    // Eight floats hold the two samples asked for even with all four channels on.
    float data[8] = {};
    int32_t room = 2;
    EXPECT_EQ(AioGetAiSamplingDataEx(id, &room, data), 0) << "read before any start";
    EXPECT_EQ(room, 0);
    EXPECT_EQ(AioStopAi(id), 0);
    EXPECT_EQ(AioStopAi(id), 0);
    // A million samples at 1 us last about a second, so the exit on the next line comes while the
    // board is running.
    Start(id, {0}, 1.0f, 1000000);
    EXPECT_EQ(AioExit(id), 0) << "exit while running";
    EXPECT_NE(AioExit(id), 0) << "exit twice";
    int32_t status = 0;
    const int32_t closed = AioGetAiStatus(id, &status);
    EXPECT_NE(closed, 0);
    EXPECT_FALSE(TextOf(closed).empty());
    // Leaves an open device behind for TearDown and shows that the refused second exit did not
    // block the name.
    ASSERT_EQ(Init(kDevice, &id), 0) << "opens again after exit";
}

TEST_F(Driver, BoundaryValuesAreAccepted) {
    EXPECT_EQ(AioSetAiStopTimes(id, 1), 0);
    EXPECT_EQ(AioSetAiStopTimes(id, std::numeric_limits<int32_t>::max()), 0);
    EXPECT_EQ(AioSetAiMemorySize(id, 1), 0);
    for (int16_t c = 0; c < 4; ++c) {
        // Each channel is switched on and off again, so none stays enabled.
        EXPECT_EQ(AioSetAiChannel(id, c, 1), 0);
        EXPECT_EQ(AioSetAiChannel(id, c, 0), 0);
    }
}

// Each refusal: non-zero with a text, and the settings, the run state and
// the data as they were.
class Refused : public Driver, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, NonZeroWithATextAndNoEffect) {
    constexpr int32_t kStop = 1000;
    // Values the checks below can recognise: one channel, and a stop count of 1000, which at 100
    // us runs for about a tenth of a second.
    ASSERT_EQ(AioSetAiChannel(id, 2, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 100.0f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, kStop), 0);
    const Refusal& r = GetParam();
    const int32_t code = r.call(id, kDevice);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(TextOf(code).empty());
    // With the device closed there are no settings or run left to ask about.
    if (r.leaves == Refusal::Leaves::Closed) {
        return;
    }
    EXPECT_EQ(ChannelsOf(id), 1);
    EXPECT_EQ(IsBusy(id), r.leaves == Refusal::Leaves::Running);
    // A call that leaves the device idle must not have taken samples, and the run is started here
    // to test the stop count. When the device is already running, that run is awaited instead.
    if (r.leaves == Refusal::Leaves::Idle) {
        EXPECT_EQ(SamplingCountOf(id), 0);
        ASSERT_EQ(AioStartAi(id), 0);
    }
    // The stop count in force is the one set before.
    EXPECT_EQ(AwaitEnd(id, kStop), kStop);
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refused, ::testing::ValuesIn(DriverRefusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// The listing: names that AioInit opens, with a line for a person, until a
// refusal past the last; the test device's driver among them.
TEST(QueryDevice, ListsDevicesThatOpenUntilARefusalPastTheLast) {
    std::vector<std::string> names;
    int32_t past = 0;
    // The limit of 1000 stops the loop if the driver never refuses an index; the check after the
    // loop then fails.
    for (int16_t index = 0; index < 1000 && past == 0; ++index) {
        char name[AIO_DEVICE_TEXT_SIZE];
        char description[AIO_DEVICE_TEXT_SIZE];
        // 0x7f is positive whether char is signed or not, so comparing a char with the literal
        // works on all compilers; 0xff would fail where char is signed.
        std::memset(name, 0x7f, sizeof name);
        std::memset(description, 0x7f, sizeof description);
        past = AioQueryDevice(index, name, sizeof name, description, sizeof description);
        if (past != 0) {
            EXPECT_EQ(name[0], 0x7f) << "wrote a name past the last device";
            EXPECT_EQ(description[0], 0x7f);
            EXPECT_FALSE(TextOf(past).empty());
            break;
        }
        // The terminator is confirmed within the buffer first, so the strlen calls and the string
        // copy below cannot run past its end.
        ASSERT_LT(strnlen(name, sizeof name), sizeof name);
        ASSERT_LT(strnlen(description, sizeof description), sizeof description);
        EXPECT_GT(std::strlen(name), 0u) << index;
        EXPECT_GT(std::strlen(description), 0u) << index;
        EXPECT_TRUE(ValidUtf8(description)) << index;
        names.push_back(name);
    }
    ASSERT_NE(past, 0) << "no end to the listing";
    ASSERT_FALSE(names.empty());
    // Takes the part before the colon, or the whole name if there is none: "a:b" gives "a". The
    // search below then looks for a listed name that begins with it.
    const std::string driver = kDevice.substr(0, kDevice.find(':'));
    EXPECT_NE(std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return n.rfind(driver, 0) == 0; }),
              names.end())
        << driver << " is not listed";
    // Opens the devices only after the listing is complete, and closes each before the next.
    for (const std::string& n : names) {
        int16_t id = -1;
        EXPECT_EQ(Init(n, &id), 0) << n;
        EXPECT_EQ(AioExit(id), 0) << n;
    }
}

// One set of arguments for AioQueryDevice. The flags choose between a real buffer and a null
// pointer, and the sizes are passed as given, so a null pointer can go with a valid size.
struct QueryRefusal {
    const char* name;
    int16_t index;
    bool nameBuffer, descriptionBuffer;
    int32_t nameSize, descriptionSize;
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const QueryRefusal& r, std::ostream* os) {
    *os << r.name;
}

class QueryRefused : public ::testing::TestWithParam<QueryRefusal> {};

TEST_P(QueryRefused, NonZeroWithATextAndNothingWritten) {
    const QueryRefusal& r = GetParam();
    char name[AIO_DEVICE_TEXT_SIZE];
    char description[AIO_DEVICE_TEXT_SIZE];
    std::memset(name, 0x7f, sizeof name);
    std::memset(description, 0x7f, sizeof description);
    const int32_t code =
        AioQueryDevice(r.index, r.nameBuffer ? name : nullptr, r.nameSize,
                       r.descriptionBuffer ? description : nullptr, r.descriptionSize);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(TextOf(code).empty());
    EXPECT_EQ(name[0], 0x7f);
    EXPECT_EQ(description[0], 0x7f);
}

// Each row has one bad argument and the rest usable, so a refusal can be traced to it. Index 0
// serves as the good index, since the listing must hold at least one device.
INSTANTIATE_TEST_SUITE_P(
    Arguments, QueryRefused,
    ::testing::Values(
        QueryRefusal{"IndexNegative", -1, true, true, 256, 256},
        QueryRefusal{"IndexLowest", std::numeric_limits<int16_t>::min(), true, true, 256, 256},
        QueryRefusal{"IndexHighest", std::numeric_limits<int16_t>::max(), true, true, 256, 256},
        QueryRefusal{"NameNull", 0, false, true, 256, 256},
        QueryRefusal{"DescriptionNull", 0, true, false, 256, 256},
        QueryRefusal{"NameSizeZero", 0, true, true, 0, 256},
        QueryRefusal{"DescriptionSizeNegative", 0, true, true, 256, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Small buffers: each text cut to its size, zero-terminated, on a character
// boundary, and nothing written past it.
TEST(QueryDevice, CutsEachTextToItsBuffer) {
    // Size 1 leaves room for the terminator alone. The sizes stop at 12 while the buffers hold 16,
    // so name[n] and description[n], the first bytes past the stated size, stay within the arrays.
    for (int32_t size = 1; size <= 12; ++size) {
        char name[16];
        char description[16];
        std::memset(name, 0x7f, sizeof name);
        std::memset(description, 0x7f, sizeof description);
        ASSERT_EQ(AioQueryDevice(0, name, size, description, size), 0) << size;
        const auto n = static_cast<std::size_t>(size);
        EXPECT_LT(strnlen(name, n), n) << size;
        EXPECT_LT(strnlen(description, n), n) << size;
        EXPECT_EQ(name[n], 0x7f) << size;
        EXPECT_EQ(description[n], 0x7f) << size;
        // A character of several bytes must be dropped whole when it does not fit: with size 6
        // there is room for five bytes, so a two-byte character starting at the fifth must be left
        // out.
        EXPECT_TRUE(ValidUtf8(description)) << size;
    }
}

// Around zero and the ranges of both libraries' codes, with the extremes:
// each text ends within the buffer, writes no further, and is UTF-8.
TEST(ErrorString, SweepFitsTheBufferZeroTerminatedAsUtf8) {
    std::vector<int32_t> codes = {std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};
    // Both ends are included, so with the two extremes the sweep covers 601 + 201 + 201 + 2 = 1005
    // codes.
    const std::pair<int32_t, int32_t> ranges[] = {{-300, 300}, {9900, 10100}, {19900, 20100}};
    for (const auto& [from, to] : ranges) {
        for (int32_t c = from; c <= to; ++c) {
            codes.push_back(c);
        }
    }
    for (int32_t code : codes) {
        ASSERT_TRUE(ValidUtf8(TextOf(code))) << code;
        // Stops at the first code for which the test has recorded a failure, including a non-fatal
        // one from a helper, so the code is named once instead of in a thousand messages.
        ASSERT_FALSE(HasFailure()) << code;
    }
}

} // namespace
