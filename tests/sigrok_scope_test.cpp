// The sigrok driver library on an oscilloscope whose rate follows its
// timebase and which hands out frames: libsigrok's rigol-ds driver talking
// to the fake DS1054Z of support/fake_scope.py on a loopback port. Its
// values against sigrok-cli's reading of the same fake, the timebases, the
// frame's size, the channels, the unit, and the link's faults.
#include "driver/caio.h"
#include "sigrok/errors.h"
#include "support/error_text.h"
#include "support/fake_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace err = srcaio::err;

// How a run through the library's calls, in the dialog's order, ended.
struct Outcome {
    std::string step; // the failing call, empty when all succeeded
    int32_t code = 0;
    std::string text;
    std::vector<float> data; // channels x count, side by side
    double seconds = 0;      // from the start to the end of sampling
};

Outcome Acquire(const std::string& device, const std::vector<int>& channels, float us,
                int32_t count) {
    Outcome run;
    std::string name = device;
    int16_t id = -1;
    auto failed = [&](const char* step, int32_t code) {
        if (code != 0 && run.step.empty()) {
            run.step = step;
            run.code = code;
            run.text = TextOf(code);
        }
        return code != 0;
    };
    if (failed("AioInit", AioInit(name.data(), &id)))
        return run;
    const bool set = !failed("AioResetDevice", AioResetDevice(id)) && [&] {
        for (int c = 0; c < 4; ++c) {
            const bool on = std::find(channels.begin(), channels.end(), c) != channels.end();
            if (failed("AioSetAiChannel", AioSetAiChannel(id, static_cast<int16_t>(c), on)))
                return false;
        }
        return !failed("AioSetAiRangeAll", AioSetAiRangeAll(id, 0)) &&
               !failed("AioSetAiSamplingClock", AioSetAiSamplingClock(id, us)) &&
               !failed("AioSetAiStopTimes", AioSetAiStopTimes(id, count)) &&
               !failed("AioSetAiMemorySize", AioSetAiMemorySize(id, count));
    }();
    const auto start = std::chrono::steady_clock::now();
    if (set && !failed("AioStartAi", AioStartAi(id))) {
        int32_t status = AIS_BUSY;
        const auto giveUp = start + std::chrono::seconds(60);
        while ((status & AIS_BUSY) && std::chrono::steady_clock::now() < giveUp) {
            if (failed("AioGetAiStatus", AioGetAiStatus(id, &status)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int32_t taken = 0;
        AioGetAiSamplingCount(id, &taken);
        run.data.resize(static_cast<std::size_t>(taken) * channels.size());
        int32_t room = taken;
        AioGetAiSamplingDataEx(id, &room, run.data.data());
        run.data.resize(static_cast<std::size_t>(room) * channels.size());
    }
    AioExit(id);
    return run;
}

// sigrok-cli's frame of the fake, each channel's floats as libsigrok gave
// them (its session file keeps them as they are).
std::vector<std::vector<float>> SigrokCliFrame(const FakeScope& scope, const std::string& channels,
                                               int count) {
    const std::string file = testing::TempDir() + "sigrok_scope_test.sr";
    std::remove(file.c_str());
    const std::string command = "sigrok-cli -d " + scope.Device() + " -C " + channels +
                                " --frames 1 -O srzip -o " + file + " >/dev/null 2>&1";
    std::vector<std::vector<float>> out;
    if (std::system(command.c_str()) != 0)
        return out;
    const std::string dump = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                             "[sys.stdout.buffer.write(z.read('analog-1-%d-1' % (k + 1))) "
                             "for k in range(int(sys.argv[2]))]\" " +
                             file + " " + std::to_string(count);
    FILE* pipe = popen(dump.c_str(), "r");
    std::vector<float> all;
    float v = 0;
    while (pipe && std::fread(&v, sizeof v, 1, pipe) == 1)
        all.push_back(v);
    if (pipe)
        pclose(pipe);
    std::remove(file.c_str());
    const std::size_t each = all.size() / static_cast<std::size_t>(count);
    for (int k = 0; k < count; ++k)
        out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(each) * k,
                         all.begin() + static_cast<std::ptrdiff_t>(each) * (k + 1));
    return out;
}

class Scope : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scope = new FakeScope(); }
    static void TearDownTestSuite() {
        delete scope;
        scope = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(scope->Ready()) << "the fake scope did not start"; }
    static FakeScope* scope;
};

FakeScope* Scope::scope = nullptr;

TEST_F(Scope, OneFrameOfOneToFourChannelsIsBitExactAgainstSigrokCli) {
    const char* names[] = {"CH1", "CH1,CH2", "CH1,CH2,CH3", "CH1,CH2,CH3,CH4"};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(names[n - 1]);
        std::vector<int> channels;
        for (int c = 0; c < n; ++c)
            channels.push_back(c);
        const Outcome run = Acquire(scope->Device(), channels, 10.0f, 1200);
        ASSERT_EQ(run.code, 0) << run.step << ": " << run.text;
        const auto cli = SigrokCliFrame(*scope, names[n - 1], n);
        ASSERT_EQ(cli.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(run.data.size(), 1200u * static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) {
            ASSERT_EQ(cli[static_cast<std::size_t>(c)].size(), 1200u);
            for (std::size_t i = 0; i < 1200; ++i) {
                const float ours =
                    run.data[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)];
                const float theirs = cli[static_cast<std::size_t>(c)][i];
                ASSERT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0)
                    << "CH" << c << " sample " << i << ": " << ours << " against " << theirs;
            }
        }
        // The fake's ramp: byte (i + 64 n) mod 256, 1 V a division over 25 steps.
        EXPECT_FLOAT_EQ(run.data[0], (0 - 127) * 0.04f);
    }
}

// Opened once for the tests that set and ask without acquiring.
class ScopeOpen : public Scope {
protected:
    void SetUp() override {
        Scope::SetUp();
        std::string name = scope->Device();
        ASSERT_EQ(AioInit(name.data(), &id), 0) << TextOf(err::kNoDevice);
    }
    void TearDown() override { AioExit(id); }

    // The timebase the fake was last told, in seconds.
    double LastTimebase() const {
        const std::string log = scope->Log();
        const std::size_t at = log.rfind(":TIM:SCAL ");
        return at == std::string::npos ? 0.0 : std::strtod(log.c_str() + at + 10, nullptr);
    }

    int16_t id = -1;
};

// Every timebase of the fake and the interval the device reports for it:
// 1200 points over 12 divisions, the rate rounded down to a whole hertz
// from a float, so 50 ms gives 1999 Hz and not 2000.
struct TimebaseRow {
    double seconds;
    float us;
};

const TimebaseRow kTimebases[] = {
    {5e-9, 5e-05f},       {10e-9, 0.0001f},    {20e-9, 0.0002f},      {50e-9, 0.0005f},
    {100e-9, 0.001f},     {500e-9, 0.005f},    {1e-6, 0.01f},         {2e-6, 0.02f},
    {5e-6, 0.05f},        {10e-6, 0.1f},       {20e-6, 0.2f},         {50e-6, 0.5f},
    {100e-6, 1.0f},       {200e-6, 2.0f},      {500e-6, 5.0f},        {1e-3, 10.0f},
    {2e-3, 20.0f},        {5e-3, 50.0f},       {10e-3, 100.0f},       {20e-3, 200.0f},
    {50e-3, 500.250125f}, {100e-3, 1001.001f}, {200e-3, 2004.00802f}, {500e-3, 5000.0f},
    {1.0, 10000.0f},      {2.0, 20000.0f},     {5.0, 50000.0f},       {10.0, 100000.0f},
    {20.0, 200000.0f},    {50.0, 500000.0f},
};

TEST_F(ScopeOpen, EachIntervalATimebaseGivesSetsThatTimebase) {
    for (const TimebaseRow& row : kTimebases) {
        SCOPED_TRACE(row.us);
        ASSERT_EQ(AioSetAiSamplingClock(id, row.us), 0) << TextOf(err::kBadInterval);
        // libsigrok sends the float nearest the timebase, to nine decimals.
        EXPECT_NEAR(LastTimebase(), row.seconds, row.seconds * 1e-7);
    }
}

struct RefusedInterval {
    float us;
    const char* named;
};

TEST_F(ScopeOpen, AnIntervalNoTimebaseGivesIsRefusedNamingItsNeighbours) {
    const RefusedInterval rows[] = {
        {300.0f, "300 µs (近い間隔: 200 µs, 500.25 µs)"},
        // 50 ms reports 1999 Hz: the interval it gives is named, not 500.
        {500.0f, "500 µs (近い間隔: 200 µs, 500.25 µs)"},
        {3.0f, "3 µs (近い間隔: 2 µs, 5 µs)"},
        {1e-6f, "近い間隔: 5e-05 µs)"},
        {1e7f, "近い間隔: 500000 µs)"},
    };
    ASSERT_EQ(AioSetAiSamplingClock(id, 10.0f), 0);
    for (const RefusedInterval& row : rows) {
        SCOPED_TRACE(row.us);
        ASSERT_EQ(AioSetAiSamplingClock(id, row.us), err::kBadInterval);
        const std::string text = TextOf(err::kBadInterval);
        EXPECT_NE(text.find(row.named), std::string::npos) << text;
        // The timebase set before is set again.
        EXPECT_NEAR(LastTimebase(), 1e-3, 1e-12);
    }
}

TEST_F(ScopeOpen, ACountUpToOneFrameIsTakenAndBeyondItRefusedNamingTheMost) {
    // Opened at 200 ms a division, whose 499 Hz (for 500) would hide two
    // points of the frame: it is measured at a faster timebase and 200 ms
    // set back.
    ASSERT_EQ(AioSetAiSamplingClock(id, 2004.00802f), 0);
    ASSERT_EQ(AioExit(id), 0);
    std::string name = scope->Device();
    ASSERT_EQ(AioInit(name.data(), &id), 0);
    EXPECT_NEAR(LastTimebase(), 0.2, 1e-7);
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 10.0f), 0);
    EXPECT_EQ(AioSetAiStopTimes(id, 1200), 0);
    EXPECT_EQ(AioSetAiStopTimes(id, 1), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 1201), err::kBeyondFrame);
    const std::string text = TextOf(err::kBeyondFrame);
    EXPECT_NE(text.find("1201 (1 フレームは最大 1200 サンプル"), std::string::npos) << text;
    // Memory holds more, but libsigrok reports no rate for it.
    EXPECT_NE(text.find("Memory"), std::string::npos) << text;
}

TEST_F(Scope, AShortRunIsTheFramesFirstSamples) {
    const Outcome run = Acquire(scope->Device(), {1, 3}, 1.0f, 5);
    ASSERT_EQ(run.code, 0) << run.step << ": " << run.text;
    ASSERT_EQ(run.data.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) {
        // CH2 starts at byte 64, CH4 at 192.
        EXPECT_FLOAT_EQ(run.data[2 * i], (static_cast<float>(i) + 64 - 127) * 0.04f) << i;
        EXPECT_FLOAT_EQ(run.data[2 * i + 1], (static_cast<float>(i) + 192 - 127) * 0.04f) << i;
    }
}

TEST_F(Scope, EachChannelsUnitIsWhatTheDeviceGaveForIt) {
    std::string name = scope->Device();
    int16_t id = -1;
    ASSERT_EQ(AioInit(name.data(), &id), 0);
    char unit[AIO_UNIT_TEXT_SIZE] = "x";
    char meaning[AIO_UNIT_TEXT_SIZE] = "x";
    ASSERT_EQ(AioGetAiChannelUnit(id, 0, unit, sizeof unit, meaning, sizeof meaning), 0);
    EXPECT_STREQ(unit, "") << "before any run";
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiChannel(id, 2, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 10.0f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 100), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    int32_t status = AIS_BUSY;
    while (status & AIS_BUSY)
        ASSERT_EQ(AioGetAiStatus(id, &status), 0);
    for (int16_t c : {0, 2}) {
        ASSERT_EQ(AioGetAiChannelUnit(id, c, unit, sizeof unit, meaning, sizeof meaning), 0);
        EXPECT_STREQ(unit, "V") << c;
        EXPECT_STREQ(meaning, "voltage") << c;
    }
    EXPECT_EQ(AioGetAiChannelUnit(id, 4, unit, sizeof unit, meaning, sizeof meaning),
              err::kBadChannel);
    EXPECT_EQ(AioGetAiChannelUnit(id, 0, nullptr, 1, meaning, 1), err::kNullPointer);
    EXPECT_EQ(AioGetAiChannelUnit(id, 0, unit, 0, meaning, 1), err::kBadTextSize);
    EXPECT_EQ(AioExit(id), 0);
}

// CH0 to CH3 are the device's analog channels in order, whatever else it
// has; a channel beyond them is refused at its step.
TEST(ScopeModels, TheAnalogChannelsAreCh0ToCh3AndAMissingOneIsRefused) {
    struct Model {
        const char* idn;
        int channels;
    } models[] = {
        {"RIGOL TECHNOLOGIES,DS2072A,DS2A000000001,00.04.04", 2},
        // Logic channels between the analog ones.
        {"RIGOL TECHNOLOGIES,MSO1104Z,DS1ZA000000002,00.04.04.SP3", 4},
    };
    for (const Model& m : models) {
        SCOPED_TRACE(m.idn);
        FakeScope scope("none", m.idn);
        ASSERT_TRUE(scope.Ready());
        std::string name = scope.Device();
        int16_t id = -1;
        ASSERT_EQ(AioInit(name.data(), &id), 0) << TextOf(err::kNoDevice);
        for (int16_t c = 0; c < 4; ++c) {
            const int32_t code = AioSetAiChannel(id, c, 1);
            if (c < m.channels) {
                EXPECT_EQ(code, 0) << c;
            } else {
                ASSERT_EQ(code, err::kMissingChannel) << c;
                EXPECT_NE(TextOf(code).find("(アナログチャネル 2 本: CH1, CH2)"), std::string::npos)
                    << TextOf(code);
            }
        }
        EXPECT_EQ(AioExit(id), 0);
    }
}

// The link failing mid-frame ends the run with the library's error at the
// status read, within the documented bound, and the process survives.
struct LinkFault {
    const char* name;
    const char* fault;
    const char* idn;
    int32_t count; // one frame
    int32_t code;
    const char* inText;
};

class LinkFaults : public ::testing::TestWithParam<LinkFault> {};

TEST_P(LinkFaults, EndTheRunWithTheErrorAtTheStatusStepWithinTheBound) {
    const LinkFault& f = GetParam();
    FakeScope scope(f.fault, f.idn);
    ASSERT_TRUE(scope.Ready());
    const Outcome run = Acquire(scope.Device(), {0, 1}, 10.0f, f.count);
    EXPECT_EQ(run.step, "AioGetAiStatus");
    EXPECT_EQ(run.code, f.code) << run.text;
    EXPECT_NE(run.text.find(f.inText), std::string::npos) << run.text;
    // Two seconds of silence for 12 ms of frame, plus one read's bound.
    EXPECT_LT(run.seconds, 6.0);
    // The library stays usable: the same scope opens again.
    std::string name = scope.Device();
    int16_t id = -1;
    EXPECT_EQ(AioInit(name.data(), &id), 0);
    AioExit(id);
}

void PrintTo(const LinkFault& f, std::ostream* os) {
    *os << f.name;
}

INSTANTIATE_TEST_SUITE_P(
    Scope, LinkFaults,
    ::testing::Values(
        // The read waiting for the block fails after its bound, and
        // libsigrok ends the run on it.
        LinkFault{"StopsAnswering", "silent", "", 1200, err::kEndedEarly,
                  "0 / 1200 (rigol-ds: Error while reading block header"},
        LinkFault{"ShortBlock", "short-block", "", 1200, err::kEndedEarly,
                  "0 / 1200 (rigol-ds: Error while reading block data"},
        // libsigrok goes on sending into the closed connection: the run ends
        // when nothing has come for the bound.
        LinkFault{"ClosesTheConnection", "close", "", 1200, err::kLinkLost,
                  "(0 / 1200 サンプル; scpi_tcp: Send error: Broken pipe)"},
        // A model whose answers the fake gets wrong: its blocks do not parse.
        LinkFault{"AnswersGarbage", "none", "RIGOL TECHNOLOGIES,DS1052E,DS1ET0000000001,00.04.04",
                  600, err::kEndedEarly, "0 / 600 (rigol-ds: Error while reading block header"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
