// The test controls: injected faults, hooks, the call record and Reset.
#include "support/board_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every test drives the simulated driver through its normal calls and shows that the test controls
// bend exactly the call they aim at. A fault replaces the result of the nth call of an operation,
// a hook runs code just before it, and the record keeps calls in the order they began. The count
// for a fault or hook starts when it is set, so it must be set after any calls that should not
// count. The fixture leaves a run in progress on the virtual clock, which stands still unless a
// test or hook advances it.
constexpr int32_t kInjected = 777;

class Controls : public BoardTest {
protected:
    // AIO000 sampling CH0 and CH1 every microsecond, 10 samples taken of 100.
    void SetUp() override {
        // The base set-up must come first, because the calls below need an open id.
        BoardTest::SetUp();
        sim::SetRecording(true);
        ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
        ASSERT_EQ(AioSetAiChannel(id, 1, 1), 0);
        ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
        ASSERT_EQ(AioSetAiStopTimes(id, 100), 0);
        ASSERT_EQ(AioStartAi(id), 0);
        // 10 us at 1 us per sample gives 10 samples, leaving 90 of the 100 to go, so the board is
        // still busy when a test body begins.
        sim::AdvanceClock(10us);
        // Recording is already on during set-up, so its calls are dropped here; tests that check
        // exact record sizes rely on starting from an empty record.
        sim::ClearCalls();
    }
};

// One row per operation: a call whose outputs start as sentinels and must
// stay so when the call is made to fail.
struct FaultCase {
    // Used for setting the fault, matching the record and naming the test, so it must be spelled
    // as the simulator spells the operation.
    const char* op;
    std::function<int32_t(int16_t id)> call;
};

// Both arguments must deduce the same T. An int16_t output compared with a plain -7 therefore
// needs the explicit <int16_t>.
template <typename T> T Untouched(T value, T sentinel) {
    EXPECT_EQ(value, sentinel) << "an output was written";
    return value;
}

// The setters use values that differ from the fixture's, so a setting that slipped through shows
// up later: channel 1 off would give 1 channel instead of 2, a 2 us interval would give 2 samples
// after 5 us instead of 5, and a stop count of 7 would end the last run at 7 instead of 100.
const FaultCase kFaults[] = {
    {"AioInit",
     [](int16_t) {
         char name[] = "AIO002";
         int16_t out = -7;
         const int32_t r = AioInit(name, &out);
         Untouched<int16_t>(out, -7);
         int32_t status = 0;
         // AIO000 and AIO001 have ids 1 and 2 in these tests, so id 3 is the one probed for
         // AIO002.
         EXPECT_EQ(AioGetAiStatus(3, &status), sim::err::kNotOpen) << "the device opened";
         return r;
     }},
    {"AioExit", [](int16_t id) { return AioExit(id); }},
    {"AioResetProcess", [](int16_t id) { return AioResetProcess(id); }},
    {"AioResetDevice", [](int16_t id) { return AioResetDevice(id); }},
    {"AioSetAiChannel", [](int16_t id) { return AioSetAiChannel(id, 1, 0); }},
    {"AioSetAiRangeAll", [](int16_t id) { return AioSetAiRangeAll(id, 0); }},
    {"AioSetAiSamplingClock", [](int16_t id) { return AioSetAiSamplingClock(id, 2.0f); }},
    {"AioSetAiStopTimes", [](int16_t id) { return AioSetAiStopTimes(id, 7); }},
    {"AioGetAiChannels",
     [](int16_t id) {
         int16_t n = -7;
         const int32_t r = AioGetAiChannels(id, &n);
         Untouched<int16_t>(n, -7);
         return r;
     }},
    {"AioSetAiMemorySize", [](int16_t id) { return AioSetAiMemorySize(id, 5); }},
    {"AioStopAi", [](int16_t id) { return AioStopAi(id); }},
    {"AioStartAi",
     [](int16_t id) {
         // The run is stopped first so that a status of 0 after the failed start proves that the
         // start had no effect.
         EXPECT_EQ(AioStopAi(id), 0);
         const int32_t r = AioStartAi(id);
         int32_t status = -1;
         EXPECT_EQ(AioGetAiStatus(id, &status), 0);
         EXPECT_EQ(status, 0) << "the board started";
         EXPECT_EQ(AioStartAi(id), 0); // back to running for the common checks
         return r;
     }},
    {"AioGetAiSamplingCount",
     [](int16_t id) {
         int32_t n = -7;
         const int32_t r = AioGetAiSamplingCount(id, &n);
         Untouched(n, -7);
         return r;
     }},
    {"AioGetAiStatus",
     [](int16_t id) {
         int32_t status = -7;
         const int32_t r = AioGetAiStatus(id, &status);
         Untouched(status, -7);
         return r;
     }},
    {"AioGetAiSamplingDataEx",
     [](int16_t id) {
         // Room for 4 samples of the fixture's 2 channels.
         float data[8] = {-99, -99, -99, -99, -99, -99, -99, -99};
         int32_t n = 4;
         const int32_t r = AioGetAiSamplingDataEx(id, &n, data);
         Untouched(n, 4);
         for (float v : data) {
             Untouched(v, -99.0f);
         }
         return r;
     }},
    {"AioGetErrorString",
     [](int16_t) {
         char text[AIO_ERROR_STRING_SIZE];
         // Even an empty message would overwrite the first character with its terminator, so
         // checking text[0] is enough.
         std::memset(text, 'x', sizeof text);
         const int32_t r = AioGetErrorString(0, text);
         Untouched(text[0], 'x');
         return r;
     }},
};

class Fault : public Controls, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Fault, ReturnsTheCodeAndDoesNothingElse) {
    const FaultCase& c = GetParam();
    sim::FailNth(c.op, 1, kInjected);
    // The start case restarts the board itself, which puts the count back to 0, so the checks for
    // 10 samples taken cannot apply to it.
    const bool startCase = std::string(c.op) == "AioStartAi";
    EXPECT_EQ(c.call(id), kInjected);

    const std::vector<sim::Call> calls = sim::Calls();
    bool recorded = false;
    // Some cases make further calls, so the failing one is searched for instead of expected at a
    // fixed index. The result must match too, since the start case also records a successful
    // AioStartAi.
    for (const sim::Call& call : calls) {
        recorded = recorded || (call.op == c.op && call.result == kInjected);
    }
    EXPECT_TRUE(recorded) << "the failing call is not in the record";

    // Still open, same channels, nothing read, the run going on as before.
    int16_t channels = -1;
    ASSERT_EQ(AioGetAiChannels(id, &channels), 0);
    EXPECT_EQ(channels, 2);
    EXPECT_TRUE(Busy());
    if (!startCase) {
        EXPECT_EQ(Count(), 10);
        float first[2] = {};
        int32_t n = 1;
        ASSERT_EQ(AioGetAiSamplingDataEx(id, &n, first), 0);
        EXPECT_EQ(first[0], sim::SignalValue(0, 0)) << "samples were consumed";
    }
    // The interval and the stop count set before still hold.
    ASSERT_EQ(AioStopAi(id), 0);
    // A restart counts from 0 with the stored settings: 5 us gives 5 samples, and a further second
    // is far more than the remaining 95 need.
    ASSERT_EQ(AioStartAi(id), 0);
    sim::AdvanceClock(5us);
    EXPECT_EQ(Count(), 5);
    sim::AdvanceClock(1s);
    EXPECT_EQ(Count(), 100);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase; failures then show the operation and not raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.op;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, Fault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.op); });

// If all operations shared one counter, the second status call would be the third call overall and
// fail too early.
TEST_F(Controls, FaultHitsOnlyTheNthCallOfItsOperation) {
    sim::FailNth("AioGetAiStatus", 3, kInjected);
    int32_t status = 0;
    int32_t n = 0;
    EXPECT_EQ(AioGetAiStatus(id, &status), 0);
    EXPECT_EQ(AioGetAiSamplingCount(id, &n), 0); // other operations do not count
    EXPECT_EQ(AioGetAiStatus(id, &status), 0);
    EXPECT_EQ(AioGetAiStatus(id, &status), kInjected);
    EXPECT_EQ(AioGetAiStatus(id, &status), 0);
}

// The faults are set in reverse order to show that only n decides. The call that fails with 1001
// still counts, which makes the next one number 2.
TEST_F(Controls, SeveralFaultsOnOneOperation) {
    sim::FailNth("AioGetAiSamplingCount", 2, 2002);
    sim::FailNth("AioGetAiSamplingCount", 1, 1001);
    int32_t n = 0;
    EXPECT_EQ(AioGetAiSamplingCount(id, &n), 1001);
    EXPECT_EQ(AioGetAiSamplingCount(id, &n), 2002);
    EXPECT_EQ(AioGetAiSamplingCount(id, &n), 0);
}

// An injected code of 0 is still a fault: the call reports success but skips its work.
TEST_F(Controls, AnInjectedZeroStillWritesNothing) {
    sim::FailNth("AioGetAiSamplingCount", 1, 0);
    int32_t n = -7;
    EXPECT_EQ(AioGetAiSamplingCount(id, &n), 0);
    EXPECT_EQ(n, -7);
}

TEST_F(Controls, HookRunsJustBeforeTheNthCall) {
    // The hook's 5 us are visible to the very call it precedes, hence 15. The third count is also
    // 15 because the hook runs once.
    sim::OnCall("AioGetAiSamplingCount", 2, [] { sim::AdvanceClock(5us); });
    EXPECT_EQ(Count(), 10);
    int32_t status = 0;
    EXPECT_EQ(AioGetAiStatus(id, &status), 0); // other operations do not count
    EXPECT_EQ(Count(), 15);
    EXPECT_EQ(Count(), 15);
}

TEST_F(Controls, HookMayCallTheDriver) {
    sim::OnCall("AioGetAiStatus", 1, [this] { EXPECT_EQ(AioStopAi(id), 0); });
    EXPECT_FALSE(Busy());
    const std::vector<sim::Call> calls = sim::Calls();
    // The outer call gets its row before the hook runs and its result afterwards, so it stands
    // ahead of the stop made inside it.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "AioGetAiStatus"); // in the order the calls began
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[1].op, "AioStopAi");
    EXPECT_EQ(calls[1].result, 0);
}

// The hook is spent before it runs; otherwise the inner call would trigger it again without end.
TEST_F(Controls, HookMayCallTheSameOperationWithoutRunningAgain) {
    int runs = 0;
    int32_t inner = -1;
    sim::OnCall("AioGetAiSamplingCount", 1, [&] {
        ++runs;
        EXPECT_EQ(AioGetAiSamplingCount(id, &inner), 0);
    });
    EXPECT_EQ(Count(), 10);
    EXPECT_EQ(inner, 10);
    EXPECT_EQ(Count(), 10);
    EXPECT_EQ(runs, 1);
}

// A nested call counts as the next call of its operation.
TEST_F(Controls, NestedCallsCountTowardsFaults) {
    // The outer call is number 1 and is counted before its hook runs, so the inner call is number
    // 2 and takes the fault while the outer one succeeds.
    sim::FailNth("AioGetAiSamplingCount", 2, kInjected);
    int32_t inner = -1;
    int32_t innerResult = -1;
    sim::OnCall("AioGetAiSamplingCount", 1,
                [&] { innerResult = AioGetAiSamplingCount(id, &inner); });
    EXPECT_EQ(Count(), 10);
    EXPECT_EQ(innerResult, kInjected);
    EXPECT_EQ(inner, -1);
}

// The id is looked up after the hook has run, not before.
TEST_F(Controls, HookThatClosesTheDeviceMakesTheCallFindItClosed) {
    sim::OnCall("AioGetAiSamplingDataEx", 1, [this] { EXPECT_EQ(AioExit(id), 0); });
    float data[4];
    int32_t n = 2;
    EXPECT_EQ(AioGetAiSamplingDataEx(id, &n, data), sim::err::kNotOpen);
    EXPECT_EQ(n, 2);
}

// The hook runs even though the call then fails, and the fault still prevents the stop itself.
TEST_F(Controls, HookAndFaultOnTheSameCall) {
    bool ran = false;
    sim::OnCall("AioStopAi", 1, [&] { ran = true; });
    sim::FailNth("AioStopAi", 1, kInjected);
    EXPECT_EQ(AioStopAi(id), kInjected);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(Busy());
}

TEST_F(Controls, HookMayAddHooksAndClearTheRecord) {
    int second = 0;
    sim::OnCall("AioGetAiStatus", 1, [&] {
        sim::ClearCalls();
        // Set during a call, this hook counts from the next one: the first Busy() leaves second at
        // 0 and the following one raises it to 1.
        sim::OnCall("AioGetAiStatus", 1, [&] { ++second; });
    });
    EXPECT_TRUE(Busy());
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(sim::Calls().empty()); // the call in progress was cleared with the rest
    EXPECT_TRUE(Busy());
    EXPECT_EQ(second, 1);
    ASSERT_EQ(sim::Calls().size(), 1u);
}

TEST_F(Controls, HookMayResetEverything) {
    // Reset discards the hooks while one of them is running, and the call then carries on against
    // a closed device.
    sim::OnCall("AioStartAi", 1, [] { sim::Reset(); });
    EXPECT_EQ(AioStartAi(id), sim::err::kNotOpen);
}

// The record: op, args as documented, result; one row per call.
TEST_F(Controls, RecordListsEveryCallWithItsArgumentsAndResult) {
    sim::ClearCalls();
    char name[] = "AIO001";
    int16_t two = -1;
    int16_t channels = 0;
    int32_t n = 0;
    float data[64];
    char text[AIO_ERROR_STRING_SIZE];
    AioInit(name, &two);
    // The expected rows contain the id 2 literally, so a different id must end the test here.
    ASSERT_EQ(two, 2);
    AioInit(nullptr, &two);
    AioResetProcess(two);
    AioResetDevice(two);
    AioSetAiChannel(two, 3, 1);
    AioSetAiRangeAll(two, 0);
    AioSetAiSamplingClock(two, 0.1f);
    AioSetAiSamplingClock(two, 2.5f);
    AioSetAiSamplingClock(two, std::numeric_limits<float>::quiet_NaN());
    AioSetAiStopTimes(two, 1000000);
    AioGetAiChannels(two, &channels);
    AioSetAiMemorySize(two, 1000);
    AioStartAi(two);
    AioGetAiSamplingCount(two, &n);
    AioGetAiStatus(two, &n);
    // The count is both input and output. The record keeps the 64 asked for, although no time has
    // passed and no samples are there to read.
    n = 64;
    AioGetAiSamplingDataEx(two, &n, data);
    AioGetAiSamplingDataEx(two, nullptr, data);
    AioStopAi(two);
    AioExit(two);
    AioGetErrorString(sim::err::kNotOpen, text);
    AioStartAi(-1);
    // Earlier AioStartAi calls do not count, so this hits the next one.
    sim::FailNth("AioStartAi", 1, kInjected);
    AioStartAi(id);

    namespace err = sim::err;
    const std::vector<sim::Call> expected = {
        {"AioInit", "AIO001", 0},
        {"AioInit", "(null)", err::kNullPointer},
        {"AioResetProcess", "2", 0},
        {"AioResetDevice", "2", 0},
        {"AioSetAiChannel", "2,3,1", 0},
        {"AioSetAiRangeAll", "2,0", 0},
        {"AioSetAiSamplingClock", "2,0.1", 0},
        {"AioSetAiSamplingClock", "2,2.5", 0},
        {"AioSetAiSamplingClock", "2,nan", err::kBadInterval},
        {"AioSetAiStopTimes", "2,1000000", 0},
        {"AioGetAiChannels", "2", 0},
        {"AioSetAiMemorySize", "2,1000", 0},
        {"AioStartAi", "2", 0},
        {"AioGetAiSamplingCount", "2", 0},
        {"AioGetAiStatus", "2", 0},
        {"AioGetAiSamplingDataEx", "2,64", 0},
        {"AioGetAiSamplingDataEx", "2,(null)", err::kNullPointer},
        {"AioStopAi", "2", 0},
        {"AioExit", "2", 0},
        {"AioGetErrorString", "10002", 0},
        {"AioStartAi", "-1", err::kNotOpen},
        {"AioStartAi", "1", kInjected},
    };
    const std::vector<sim::Call> calls = sim::Calls();
    // The loop indexes both lists with i, so a difference in length must stop the test first.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].op, expected[i].op) << i;
        EXPECT_EQ(calls[i].args, expected[i].args) << i;
        EXPECT_EQ(calls[i].result, expected[i].result) << i;
    }
}

TEST_F(Controls, RecordingCanBePausedAndCleared) {
    Busy();
    ASSERT_EQ(sim::Calls().size(), 1u);
    sim::ClearCalls();
    EXPECT_TRUE(sim::Calls().empty());
    // Calls made while recording is off are not added later, which is why the record holds a
    // single row at the end.
    sim::SetRecording(false);
    Busy();
    Count();
    EXPECT_TRUE(sim::Calls().empty());
    sim::SetRecording(true);
    Count();
    ASSERT_EQ(sim::Calls().size(), 1u);
    EXPECT_EQ(sim::Calls()[0].op, "AioGetAiSamplingCount");
}

TEST_F(Controls, ResetClearsEveryControl) {
    sim::FailNth("AioStartAi", 1, kInjected);
    bool hookRan = false;
    sim::OnCall("AioStartAi", 1, [&] { hookRan = true; });
    sim::ForceChannels(3);
    sim::Reset();

    int32_t status = 0;
    EXPECT_EQ(AioGetAiStatus(id, &status), sim::err::kNotOpen);
    char name[] = "AIO000";
    ASSERT_EQ(AioInit(name, &id), 0);
    int16_t channels = -1;
    ASSERT_EQ(AioGetAiChannels(id, &channels), 0);
    // Neither the forced 3 nor the fixture's 2 channels survive the reset.
    EXPECT_EQ(channels, 0);
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    // Ten samples at 0.1 us take 1 us of real time, so the wait below is short unless the run
    // fails to end.
    ASSERT_EQ(AioSetAiSamplingClock(id, 0.1f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 10), 0);
    EXPECT_EQ(AioStartAi(id), 0);
    EXPECT_FALSE(hookRan);
    EXPECT_TRUE(sim::Calls().empty()); // the record is off again until a test turns it on
    // On the real clock again: the short run ends without the clock being moved.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (Busy() && std::chrono::steady_clock::now() < giveUp) {
    }
    EXPECT_EQ(Count(), 10);
}

} // namespace
