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

Outcome Acquire(const std::string& device, const std::vector<int>& channels, float us, int32_t count) {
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
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
                const float ours = run.data[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)];
                const float theirs = cli[static_cast<std::size_t>(c)][i];
                ASSERT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0)
                    << "CH" << c << " sample " << i << ": " << ours << " against " << theirs;
            }
        }
        // The fake's ramp: byte (i + 64 n) mod 256, 1 V a division over 25 steps.
        EXPECT_FLOAT_EQ(run.data[0], (0 - 127) * 0.04f);
    }
}

} // namespace
