// The driver contract the program relies on, one table run against every
// driver library: each build of this file links one of them directly and
// names its device (VELLOBRIN_TEST_DEVICE). Real time only, with bounded
// waits, since a real instrument has no virtual clock.
#include "driver/caio.h"
#include "support/board_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

int32_t Init(std::string name, int16_t* id) {
    return AioInit(name.data(), id);
}

// Polls as the program does until the run has ended, for at most a minute.
void AwaitEnd(int16_t id) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (IsBusy(id) && std::chrono::steady_clock::now() < giveUp) {
    }
    EXPECT_FALSE(IsBusy(id)) << "still running after a minute";
}

class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Init(VELLOBRIN_TEST_DEVICE, &id), 0);
        ASSERT_EQ(AioResetDevice(id), 0);
    }
    void TearDown() override { AioExit(id); }

    // The program's configuration steps, with the given channels.
    void Configure(std::vector<int16_t> channels, float interval, int32_t samples) {
        ASSERT_EQ(AioResetProcess(id), 0);
        ASSERT_EQ(AioResetDevice(id), 0);
        for (int16_t c = 0; c < 4; ++c) {
            const bool on = std::find(channels.begin(), channels.end(), c) != channels.end();
            ASSERT_EQ(AioSetAiChannel(id, c, on ? 1 : 0), 0) << c;
        }
        ASSERT_EQ(AioSetAiRangeAll(id, 0), 0);
        ASSERT_EQ(AioSetAiSamplingClock(id, interval), 0);
        ASSERT_EQ(AioSetAiStopTimes(id, samples), 0);
        int16_t n = -1;
        ASSERT_EQ(AioGetAiChannels(id, &n), 0);
        ASSERT_EQ(n, static_cast<int16_t>(channels.size()));
        ASSERT_EQ(AioSetAiMemorySize(id, (samples + 1) * 8 + 1), 0);
        ASSERT_EQ(AioStopAi(id), 0);
    }

    int16_t id = -1;
};

TEST_F(Contract, InitAgainGivesTheSameIdOfTheOpenDevice) {
    int16_t again = -1;
    ASSERT_EQ(Init(VELLOBRIN_TEST_DEVICE, &again), 0);
    EXPECT_EQ(again, id);
    EXPECT_GT(id, 0);
}

TEST_F(Contract, ARunEndsByItselfAtTheStopCountAndHandsOutEverySample) {
    constexpr int32_t kSamples = 500;
    Configure({0, 1, 2, 3}, 1.0f, kSamples);
    ASSERT_EQ(AioStartAi(id), 0);
    AwaitEnd(id);
    EXPECT_EQ(SamplingCountOf(id), kSamples);

    // Never more than the room, the rest on the next read, then nothing.
    std::vector<float> data(4 * (kSamples + 10), -99.0f);
    int32_t room = 200;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &room, data.data()), 0);
    EXPECT_EQ(room, 200);
    EXPECT_EQ(data[4 * 200], -99.0f);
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
    for (int s = 0; s < kSamples && !differ; ++s) {
        differ = data[4 * s] != data[4 * s + 1] || data[4 * s + 2] != data[4 * s + 3];
    }
    EXPECT_TRUE(differ);
}

TEST_F(Contract, StopMidRunFreezesTheCountAndKeepsTheSamplesTaken) {
    Configure({0, 2}, 100.0f, 100000000); // ten thousand seconds
    ASSERT_EQ(AioStartAi(id), 0);
    EXPECT_TRUE(IsBusy(id));
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (SamplingCountOf(id) < 5 && std::chrono::steady_clock::now() < giveUp) {
    }
    ASSERT_EQ(AioStopAi(id), 0);
    AwaitEnd(id);
    const int32_t taken = SamplingCountOf(id);
    EXPECT_GE(taken, 5);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(SamplingCountOf(id), taken);
    std::vector<float> data(2 * static_cast<std::size_t>(taken) + 2, -99.0f);
    int32_t room = taken + 1;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &room, data.data()), 0);
    EXPECT_EQ(room, taken);
    EXPECT_EQ(data[2 * static_cast<std::size_t>(taken)], -99.0f);
    EXPECT_EQ(AioStopAi(id), 0) << "stop when idle";
}

TEST_F(Contract, StartingAgainBeginsAFreshRun) {
    Configure({1}, 1.0f, 50);
    ASSERT_EQ(AioStartAi(id), 0);
    AwaitEnd(id);
    ASSERT_EQ(AioStopAi(id), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 30), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    AwaitEnd(id);
    EXPECT_EQ(SamplingCountOf(id), 30);
}

// Calls in an order the program can make them: each gives a result, none
// crashes or hangs.
TEST_F(Contract, CallsInAnyOrderGiveAResult) {
    float data[8] = {};
    int32_t room = 2;
    EXPECT_EQ(AioGetAiSamplingDataEx(id, &room, data), 0) << "read before any start";
    EXPECT_EQ(room, 0);
    EXPECT_EQ(AioStopAi(id), 0);
    EXPECT_EQ(AioStopAi(id), 0);
    Configure({0}, 1.0f, 1000000);
    ASSERT_EQ(AioStartAi(id), 0);
    EXPECT_EQ(AioExit(id), 0) << "exit while running";
    EXPECT_NE(AioExit(id), 0) << "exit twice";
    int32_t status = 0;
    const int32_t closed = AioGetAiStatus(id, &status);
    EXPECT_NE(closed, 0);
    char text[AIO_ERROR_STRING_SIZE + 1];
    std::memset(text, 0x7f, sizeof text);
    EXPECT_EQ(AioGetErrorString(closed, text), 0);
    EXPECT_EQ(text[AIO_ERROR_STRING_SIZE], 0x7f);
    EXPECT_GT(strnlen(text, AIO_ERROR_STRING_SIZE), 0u);
    EXPECT_LT(strnlen(text, AIO_ERROR_STRING_SIZE),
              static_cast<std::size_t>(AIO_ERROR_STRING_SIZE));
    ASSERT_EQ(Init(VELLOBRIN_TEST_DEVICE, &id), 0) << "opens again after exit";
}

TEST_F(Contract, RefusalsAreNonZeroWithATextAndChangeNothing) {
    const std::function<int32_t()> refused[] = {
        [&] { return AioSetAiChannel(id, 4, 1); },
        [&] { return AioSetAiChannel(id, 0, 2); },
        [&] { return AioSetAiRangeAll(id, 1); },
        [&] { return AioSetAiSamplingClock(id, 0.0f); },
        [&] { return AioSetAiSamplingClock(id, -1.0f); },
        [&] { return AioSetAiStopTimes(id, 0); },
        [&] { return AioSetAiMemorySize(id, 0); },
        [&] { return AioGetAiChannels(id, nullptr); },
        [&] {
            int32_t room = -1;
            float d[1];
            return AioGetAiSamplingDataEx(id, &room, d);
        },
        [&] { return AioStartAi(-1); },
        [&] { return AioInit(nullptr, &id); },
    };
    ASSERT_EQ(AioSetAiChannel(id, 1, 1), 0);
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        const int32_t code = refused[i]();
        EXPECT_NE(code, 0) << i;
        char text[AIO_ERROR_STRING_SIZE] = {};
        EXPECT_EQ(AioGetErrorString(code, text), 0) << i;
        EXPECT_GT(std::strlen(text), 0u) << i;
    }
    int16_t n = -1;
    ASSERT_EQ(AioGetAiChannels(id, &n), 0);
    EXPECT_EQ(n, 1);
}

} // namespace
