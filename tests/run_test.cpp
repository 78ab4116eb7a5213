// The acquisition class on its own, driven as a caller without a pump
// drives it, on the simulated board's virtual clock: the calls it makes,
// reading while the board runs, the observer's calls, failures and closing.
#include "acquisition/acquisition.h"
#include "simulator/sim_control.h"
#include "support/linked_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a command line's observer sees, with the clock moved between polls so
// the board takes samples without any wait.
struct Recorder : AcquisitionObserver {
    // Counts the poll first, then moves the virtual clock, then calls onPoll. A handler therefore
    // sees its own poll already in polls and the samples of that step already due.
    void BetweenPolls(AcquisitionState&) override {
        ++polls;
        sim::AdvanceClock(step);
        if (onPoll)
            onPoll();
    }
    // Kept as pairs of taken and asked, so a test can look at the first and the last report by
    // themselves.
    void Progress(int32_t taken, int32_t asked) override { progress.emplace_back(taken, asked); }
    // The label arrives as a pointer and is kept as a string, so a test can compare it after the
    // acquisition is gone.
    void DeviceError(int32_t code, const std::string& text, const char* label) override {
        errors.push_back({code, text, label});
    }
    bool Listening() const override { return listening; }

    struct Error {
        int32_t code;
        std::string text, label;
    };
    // At the fixture's interval of 10 us, a step of 100 us gives 10 samples a poll, so 1000
    // samples take 100 polls.
    std::chrono::nanoseconds step = 100us;
    std::function<void()> onPoll;
    int polls = 0;
    std::vector<std::pair<int32_t, int32_t>> progress;
    std::vector<Error> errors;
    bool listening = true;
};

// Asks the driver directly, and the simulator records that call too. A test that looks at the last
// recorded calls has to copy the list before it comes here.
std::string TextOf(int32_t code) {
    char text[AIO_ERROR_STRING_SIZE] = {};
    AioGetErrorString(code, text);
    return text;
}

class Run : public ::testing::Test {
protected:
    // The simulator's clock, failures and call list belong to the process, not to the fixture, so
    // they are reset before the settings are made and again in TearDown.
    void SetUp() override {
        sim::Reset();
        sim::UseVirtualClock();
        sim::SetRecording(true);
        settings.deviceName = "AIO002";
        settings.channels[0] = 1;
        settings.channels[1] = 0;
        settings.channels[2] = 1;
        settings.channels[3] = 2; // only a tick of exactly 1 counts
        settings.intervalUs = 10.0f;
        settings.samplesPerChannel = 1000;
    }
    void TearDown() override { sim::Reset(); }

    static std::vector<std::string> Ops() {
        std::vector<std::string> out;
        for (const sim::Call& c : sim::Calls())
            out.push_back(c.op);
        return out;
    }
    // Each comparison adds 0 or 1. The count covers direct calls from the test as well as those
    // made through the acquisition.
    static int CountOf(const std::string& op) {
        int n = 0;
        for (const sim::Call& c : sim::Calls())
            n += c.op == op;
        return n;
    }

    AcquisitionSettings settings;
    Recorder observer;
};

// Pins both order and arguments. All four channels are written, the unticked ones as 0, and
// channel 3 with its tick of 2 goes out as 0 as well.
TEST_F(Run, StartMakesTheDialogsCallsInItsOrder) {
    Acquisition run(LinkedDriver(), observer);
    ASSERT_TRUE(run.Start(settings));
    const std::string id = std::to_string(run.State().device);
    EXPECT_EQ(id, "3");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"AioInit", "AIO002"},
        {"AioResetProcess", id},
        {"AioResetDevice", id},
        {"AioSetAiChannel", id + ",0,1"},
        {"AioSetAiChannel", id + ",1,0"},
        {"AioSetAiChannel", id + ",2,1"},
        {"AioSetAiChannel", id + ",3,0"},
        {"AioSetAiRangeAll", id + ",0"},
        {"AioSetAiSamplingClock", id + ",10"},
        {"AioSetAiStopTimes", id + ",1000"},
        {"AioGetAiChannels", id},
        {"AioSetAiMemorySize", id + ",4005"},
        {"AioStopAi", id},
        {"AioStartAi", id},
    };
    const std::vector<sim::Call> calls = sim::Calls();
    // The sizes have to agree before the loop, which indexes both lists by the length of expected.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].op, expected[i].first) << i;
        EXPECT_EQ(calls[i].args, expected[i].second) << calls[i].op;
    }
    // Channels 0 and 2 are on, so the state says 2, although four channel calls were made.
    EXPECT_EQ(run.State().channels, 2);
    EXPECT_TRUE(run.Busy());
    EXPECT_EQ(observer.polls, 0) << "no poll of its own";
}

// A capture's loop: poll, read what was taken, until the board is done and
// nothing is left. The pieces are the run's samples, each once, in order.
TEST_F(Run, ReadingAfterEachPollHandsOutEverySampleOnce) {
    // The buffer has room for 64 samples of two channels, 128 floats, well above the 10 samples
    // that one poll brings.
    Acquisition run(LinkedDriver(), observer);
    ASSERT_TRUE(run.Start(settings));
    std::vector<float> all;
    std::vector<float> piece(2 * 64);
    int readsWhileBusy = 0;
    for (;;) {
        ASSERT_TRUE(run.Poll());
        // Starts at -1, so a read that succeeds without writing its count fails the check below.
        int32_t n = -1;
        ASSERT_TRUE(run.ReadTaken(piece.data(), 64, &n));
        ASSERT_GE(n, 0);
        all.insert(all.end(), piece.begin(), piece.begin() + 2 * n);
        readsWhileBusy += run.Busy() && n > 0;
        // Both conditions are needed: a finished board may still hold samples not yet read, and a
        // read of 0 while it runs just means nothing new has come.
        if (!run.Busy() && n == 0)
            break;
    }
    // Shows that data came out during the run and not in one piece at its end.
    EXPECT_GT(readsWhileBusy, 10);
    ASSERT_EQ(all.size(), 2000u);
    for (int s = 0; s < 1000; ++s) {
        // Samples are interleaved in the order of the active channels: sample 3 is at 6 and 7, and
        // the second value is from channel 2, not channel 1.
        ASSERT_EQ(all[2 * s], sim::SignalValue(0, s)) << s;
        ASSERT_EQ(all[2 * s + 1], sim::SignalValue(2, s)) << s;
    }
    // 10 samples a poll, counted as they come, of the 1000 asked.
    ASSERT_FALSE(observer.progress.empty());
    EXPECT_EQ(observer.progress.front(), std::make_pair(10, 1000));
    EXPECT_EQ(observer.progress.back(), std::make_pair(1000, 1000));
    EXPECT_EQ(run.State().taken, 1000);
}

TEST_F(Run, AStopBetweenPollsEndsTheRunAndKeepsWhatWasTaken) {
    // The stop comes from inside the fifth poll, after the clock has moved, so five steps of 10
    // samples are kept. That same poll must already see the board stopped, or polls would reach 6.
    Acquisition run(LinkedDriver(), observer);
    ASSERT_TRUE(run.Start(settings));
    observer.onPoll = [&] {
        if (observer.polls == 5) {
            EXPECT_TRUE(run.Stop());
        }
    };
    do {
        ASSERT_TRUE(run.Poll());
    } while (run.Busy());
    EXPECT_EQ(observer.polls, 5);
    EXPECT_EQ(run.State().taken, 50);
    const std::shared_ptr<HeldData> data = run.NewBuffer();
    ASSERT_NE(data, nullptr);
    // A return of 0 means the read succeeded; the buffer then counts the 50 samples taken and not
    // the 1000 asked for.
    EXPECT_EQ(run.ReadInto(*data), 0);
    EXPECT_EQ(data->Samples(), 50);
    EXPECT_EQ(data->Channels(), 2);
    EXPECT_EQ(data->Sample(49)[1], sim::SignalValue(2, 49));
}

// nth counts from 1 among the calls of op alone. The label is separate because it may differ from
// the call: AioSetAiRangeAll is reported as AioSetAiRange.
struct StepCase {
    const char* op;
    int nth;
    const char* label;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.op << " #" << c.nth;
}

class Failing : public Run, public ::testing::WithParamInterface<StepCase> {};

// Each failing call: false, one DeviceError with the driver's code and text
// and the step's label, and no call after it.
TEST_P(Failing, StepsTellTheObserverWithTheLabelAndGoNoFurther) {
    // Each stage runs if the one before it succeeded, so one body can reach any of the steps:
    // start, poll until done, count, then a single read. The failing call ends the chain wherever
    // it is.
    const StepCase& c = GetParam();
    constexpr int32_t kCode = 4321;
    sim::FailNth(c.op, c.nth, kCode);
    Acquisition run(LinkedDriver(), observer);
    bool ok = run.Start(settings);
    while (ok && run.Busy())
        ok = run.Poll();
    if (ok)
        ok = run.Count();
    if (ok) {
        // Room for 2000 samples of two channels, twice what the run takes, so one read is enough.
        std::vector<float> piece(2 * 2000);
        int32_t n = 0;
        ok = run.ReadTaken(piece.data(), 2000, &n);
    }
    EXPECT_FALSE(ok);
    // Copied here because TextOf below adds another AioGetErrorString to the recorded calls.
    const std::vector<std::string> ops = Ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops.back(), "AioGetErrorString");
    EXPECT_EQ(ops[ops.size() - 2], c.op);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].code, kCode);
    EXPECT_EQ(observer.errors[0].text, TextOf(kCode));
    EXPECT_EQ(observer.errors[0].label, c.label);
    // Exactly nth calls also rules out a retry: with AioSetAiChannel failing at 4, a fifth call
    // would show up here.
    EXPECT_EQ(CountOf(c.op), c.nth);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, Failing,
    ::testing::Values(StepCase{"AioInit", 1, "AioInit"},
                      StepCase{"AioResetProcess", 1, "AioResetProcess"},
                      StepCase{"AioResetDevice", 1, "AioResetDevice"},
                      StepCase{"AioSetAiChannel", 4, "AioSetAiChannel"},
                      StepCase{"AioSetAiRangeAll", 1, "AioSetAiRange"},
                      StepCase{"AioSetAiSamplingClock", 1, "AioSetAiSamplingClock"},
                      StepCase{"AioSetAiStopTimes", 1, "AioSetAiStopTimes"},
                      StepCase{"AioGetAiChannels", 1, "AioGetAiChannels"},
                      StepCase{"AioSetAiMemorySize", 1, "AioSetAiMemorySize"},
                      StepCase{"AioStopAi", 1, "AioStopAi"},
                      StepCase{"AioStartAi", 1, "AioStartAi"},
                      StepCase{"AioGetAiSamplingCount", 3, "AioGetAiSamplingCount"},
                      StepCase{"AioGetAiStatus", 2, "AioGetAiStatus"},
                      StepCase{"AioGetAiSamplingDataEx", 1, "AioGetAiSamplingDataEx"}),
    [](const auto& info) {
        return std::string(info.param.op) + "_" + std::to_string(info.param.nth);
    });

// The failure still comes back as false from Start; what is left out is the lookup of the text,
// not just the report.
TEST_F(Run, WithNoOneListeningAFailureAsksForNoText) {
    observer.listening = false;
    sim::FailNth("AioStartAi", 1, 99);
    Acquisition run(LinkedDriver(), observer);
    EXPECT_FALSE(run.Start(settings));
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_EQ(CountOf("AioGetErrorString"), 0);
}

// The driver fills the whole buffer and leaves no terminating zero. The text must then be exactly
// AIO_ERROR_STRING_SIZE characters, which a plain string conversion would run past.
TEST_F(Run, AnUnterminatedTextIsReadNoFurtherThanTheBuffer) {
    sim::FillErrorTextUnterminated(true);
    settings.deviceName = "NOSUCH";
    Acquisition run(LinkedDriver(), observer);
    EXPECT_FALSE(run.Start(settings));
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].code, sim::err::kUnknownDevice);
    EXPECT_EQ(observer.errors[0].text, std::string(AIO_ERROR_STRING_SIZE, 'x'));
    EXPECT_EQ(run.State().device, AcquisitionState::kNoDevice) << "a failed open writes no id";
}

// The state handed in stays where no call wrote it: a failed open keeps the
// device of before, and the run goes on with a state handed in between polls.
TEST_F(Run, TheStateHandedInIsKeptUntilACallWritesIt) {
    Acquisition first(LinkedDriver(), observer);
    ASSERT_TRUE(first.Start(settings));
    const AcquisitionState before = first.State();

    // first has already opened its device, so this refers to the next AioInit, the one made by
    // again.
    sim::FailNth("AioInit", 1, 7);
    Acquisition again(LinkedDriver(), observer, before);
    EXPECT_FALSE(again.Start(settings));
    EXPECT_EQ(again.State().device, before.device);
    EXPECT_EQ(again.State().channels, before.channels);

    // Between polls, the device is closed and another opened (as a nested
    // handler may do): the next calls go to what the observer handed in.
    int16_t other = -1;
    // A writable array, because the driver's open takes a plain char pointer.
    char name[] = "AIO005";
    struct Handing : Recorder {
        int16_t* device = nullptr;
        void BetweenPolls(AcquisitionState& state) override {
            Recorder::BetweenPolls(state);
            // Read after the base call, which runs onPoll. Until then other is still -1; AioInit
            // fills it there.
            state.device = *device;
        }
    } handing;
    handing.onPoll = [&] {
        ASSERT_EQ(AioExit(before.device), 0);
        ASSERT_EQ(AioInit(name, &other), 0);
    };
    handing.device = &other;
    Acquisition moved(LinkedDriver(), handing, before);
    sim::ClearCalls();
    ASSERT_TRUE(moved.Poll());
    EXPECT_EQ(moved.State().device, other);
    const std::vector<sim::Call> calls = sim::Calls();
    // The exit and the open made in the handler are the first two of the four, and the poll's own
    // calls follow. Both carry the new id, so the poll must take the device from the state after
    // the observer returns.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].op, "AioGetAiSamplingCount");
    EXPECT_EQ(calls[2].args, std::to_string(other));
    EXPECT_EQ(calls[3].op, "AioGetAiStatus");
    EXPECT_EQ(calls[3].args, std::to_string(other));
}

TEST_F(Run, CloseExitsTheDeviceOnceAndNothingBeforeAnyOpen) {
    Acquisition idle(LinkedDriver(), observer);
    idle.Close();
    EXPECT_EQ(CountOf("AioExit"), 0);

    Acquisition run(LinkedDriver(), observer);
    ASSERT_TRUE(run.Start(settings));
    const int16_t id = run.State().device;
    run.Close();
    // The first Close puts kNoDevice into the state, and the second finds nothing to exit.
    run.Close();
    EXPECT_EQ(CountOf("AioExit"), 1);
    EXPECT_EQ(run.State().device, AcquisitionState::kNoDevice);
    int32_t status = 0;
    // Asks the driver with the old id, to show that the board itself was closed and not just
    // forgotten.
    EXPECT_EQ(AioGetAiStatus(id, &status), sim::err::kNotOpen);
}

TEST_F(Run, ABufferBeyond32BitBytesIsNotObtained) {
    // 100 times 20,000,000 is 2,000,000,000 floats, which still fits 32 bits, but at four bytes
    // each that is 8,000,000,000 bytes, which does not.
    Acquisition run(LinkedDriver(), observer, {1, 100, 20000000});
    EXPECT_EQ(run.NewBuffer(), nullptr);
    // Zero samples is no failure: the caller gets a buffer with no room, not a null pointer.
    Acquisition empty(LinkedDriver(), observer, {1, 4, 0});
    const std::shared_ptr<HeldData> none = empty.NewBuffer();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Room(), 0);
}

// 199 of 200 is 99.5 and gives 99. The largest count times 100 needs more than 32 bits on the way,
// and where the result itself does not fit, as with 1 asked, it stays at 2147483647.
TEST(RunProgress, PercentIsTruncatedAndNeverDividesByZero) {
    EXPECT_EQ(ProgressPercent(50, 200), 25);
    EXPECT_EQ(ProgressPercent(199, 200), 99);
    EXPECT_EQ(ProgressPercent(5, 0), 0);
    EXPECT_EQ(ProgressPercent(5, -3), 0);
    EXPECT_EQ(ProgressPercent(2147483647, 2147483647), 100);
    EXPECT_EQ(ProgressPercent(2147483647, 1), 2147483647);
}

} // namespace
