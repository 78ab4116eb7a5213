// The sigrok driver library on libsigrok's demo device: device names, its
// refusals and their texts.
#include "driver/caio.h"
#include "sigrok/errors.h"
#include "sigrok/samples.h"
#include "support/error_text.h"
#include "support/resident_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace err = srcaio::err;

// Drives the Aio calls against libsigrok's demo driver and checks the returned code, the error
// text and the data read back. Two tables feed parameterized tests: one of device names that
// AioInit must refuse, one of calls that must fail on an open device. The fixture opens a fresh
// device for each test, while the longer runs open their own and go through channel, clock, stop
// times and start before polling status and reading. The last test leaves the Aio calls aside and
// works on the sample store directly.
struct NameCase {
    const char* name;
    std::string device;
    int32_t code;
    const char* inText; // what the text must name
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, AreRefusedWithWhatWasLookedForAndAnExample) {
    const NameCase& c = GetParam();
    // AioInit takes a mutable char pointer and the parameter is const, so the name is copied
    // first.
    std::string device = c.device;
    // An arbitrary value that shows whether a refused AioInit writes to the id; it must still be
    // -7 afterwards.
    int16_t id = -7;
    ASSERT_EQ(AioInit(device.data(), &id), c.code);
    EXPECT_EQ(id, -7);
    const std::string text = TextOf(c.code);
    EXPECT_NE(text.find(c.inText), std::string::npos) << text;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the case name instead of raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

// The last argument turns each case name into a test name suffix, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, Names,
    ::testing::Values(
        NameCase{"UnknownDriver", "nosuchdriver", err::kUnknownDriver,
                 "\"nosuchdriver\" (例: demo"},
        NameCase{"Empty", "", err::kUnknownDriver, "例: demo"},
        NameCase{"VeryLong", std::string(100000, 'x'), err::kUnknownDriver, "xxx..."},
        NameCase{"ControlBytes", "de\x01mo\xff", err::kUnknownDriver, "\"de?mo?\""},
        NameCase{"UnknownOption", "demo:bogus=1", err::kBadOption, "\"bogus\""},
        NameCase{"OptionOfAnotherDriver", "demo:conn=/dev/null", err::kBadOption, "\"conn\""},
        NameCase{"UnreadableValue", "demo:analog_channels=four", err::kBadOption, "\"four\""},
        NameCase{"NoAnalogChannel", "demo:analog_channels=0", err::kNoAnalogChannel,
                 "analog_channels=4"},
        NameCase{"NothingFound", "hantek-6xxx", err::kNoDevice, "\"hantek-6xxx\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two analog channels are opened, so channels 0 and 1 exist while 2 and 3 are valid numbers that
// this device lacks. The refusal table relies on that difference.
class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = "demo:analog_channels=2";
        ASSERT_EQ(AioInit(name.data(), &id), 0);
    }
    // GoogleTest runs this even when SetUp failed, in which case the id passed is still -1.
    void TearDown() override { AioExit(id); }
    int16_t id = -1;
};

struct Refusal {
    const char* name;
    // Takes the id as an argument because the table is built before any device is open.
    std::function<int32_t(int16_t)> call;
    int32_t code;
    const char* inText;
};

// Channel 2 is in range but absent, giving kMissingChannel, while 4 is out of range, giving
// kBadChannel. For the intervals, 0.0001 µs would be 10 GHz against a top of 1 GHz (0.001 µs), and
// 2e6 µs would be 0.5 Hz against a bottom of 1 Hz (1e6 µs).
const Refusal kRefusals[] = {
    {"MissingChannel", [](int16_t id) { return AioSetAiChannel(id, 2, 1); }, err::kMissingChannel,
     "A0, A1"},
    {"ChannelOutOfRange", [](int16_t id) { return AioSetAiChannel(id, 4, 0); }, err::kBadChannel,
     "4"},
    {"RangeOne", [](int16_t id) { return AioSetAiRangeAll(id, 1); }, err::kBadRange, "1"},
    {"IntervalNaN",
     [](int16_t id) { return AioSetAiSamplingClock(id, std::numeric_limits<float>::quiet_NaN()); },
     err::kBadInterval, "nan"},
    {"IntervalZero", [](int16_t id) { return AioSetAiSamplingClock(id, 0.0f); }, err::kBadInterval,
     "0 µs"},
    // Faster than the demo's 1 GHz: the shortest interval is named.
    {"IntervalTooShort", [](int16_t id) { return AioSetAiSamplingClock(id, 0.0001f); },
     err::kBadInterval, "近い間隔: 0.001 µs"},
    // Slower than 1 Hz: the longest is named.
    {"IntervalTooLong", [](int16_t id) { return AioSetAiSamplingClock(id, 2e6f); },
     err::kBadInterval, "近い間隔: 1e+06 µs"},
    {"StopTimesZero", [](int16_t id) { return AioSetAiStopTimes(id, 0); }, err::kBadStopTimes, "0"},
    {"MemoryBeyondTheHost",
     [](int16_t id) { return AioSetAiMemorySize(id, std::numeric_limits<int32_t>::max()); },
     err::kBadMemorySize, "MiB"},
    {"StartWithoutChannel", [](int16_t id) { return AioStartAi(id); }, err::kNoChannel, ""},
    {"IdNotOpen", [](int16_t) { return AioStartAi(99); }, err::kNotOpen, "99"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one from Demo.
class Refused : public Demo, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WithItsCodeAndTextAndNoEffect) {
    const Refusal& r = GetParam();
    const int32_t code = r.call(id);
    // 2^31 - 1 samples of 4 bytes are about 8 GiB, which a host with enough memory may accept, so
    // acceptance skips this one case instead of failing it.
    if (code == 0 && r.code == err::kBadMemorySize) {
        GTEST_SKIP() << "this host holds 8 GiB of samples";
    }
    ASSERT_EQ(code, r.code);
    const std::string text = TextOf(code);
    EXPECT_NE(text.find(r.inText), std::string::npos) << text;
    // A refused call must leave the fixture's device as opened: no channel enabled and, below, no
    // run in progress. The case using id 99 is checked on this device too.
    int16_t channels = -1;
    ASSERT_EQ(AioGetAiChannels(id, &channels), 0);
    EXPECT_EQ(channels, 0);
    int32_t status = -1;
    ASSERT_EQ(AioGetAiStatus(id, &status), 0);
    EXPECT_EQ(status, 0);
}

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

INSTANTIATE_TEST_SUITE_P(Demo, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Demo, IntervalsBecomeTheNearestRateStep) {
    // 0.3 µs and 7 µs are not whole rates (about 3333333.3 Hz and 142857.1 Hz) and must still be
    // accepted; 0.001 µs and 1e6 µs are the two ends of the range.
    for (float us : {0.1f, 0.3f, 7.0f, 1000.0f, 0.001f, 1e6f}) {
        EXPECT_EQ(AioSetAiSamplingClock(id, us), 0) << us;
    }
}

TEST_F(Demo, ASecondNameOfTheSameDriverIsAnotherDevice) {
    std::string other = "demo:analog_channels=4";
    int16_t second = -1;
    ASSERT_EQ(AioInit(other.data(), &second), 0);
    EXPECT_NE(second, id);
    EXPECT_EQ(AioSetAiChannel(second, 3, 1), 0);
    // Both devices are open here, so channel 3 succeeding on one and failing on the other shows
    // that the channel count belongs to the id, not to the driver.
    EXPECT_EQ(AioSetAiChannel(id, 3, 1), err::kMissingChannel);
    EXPECT_EQ(AioExit(second), 0);
}

TEST_F(Demo, AFailureOfAnotherCodeGetsOnlyItsOwnText) {
    // Leaves a failure with its own details behind, so the next lines can show that asking for a
    // different code returns that code's general text.
    ASSERT_EQ(AioSetAiRangeAll(id, 5), err::kBadRange);
    EXPECT_EQ(TextOf(err::kBadStopTimes), "サンプリング回数が不正です (1 以上)");
    EXPECT_EQ(TextOf(12345), "不明なエラーです (コード 12345)");
    EXPECT_EQ(AioGetErrorString(0, nullptr), err::kNullPointer);
}

// A caller that reads as the session goes: the library unmaps each block of
// samples once read, so resident memory stays where it was after the first
// pieces, far below the samples taken.
TEST(Streaming, ReadingAsTheSessionGoesKeepsMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
    // At 4 bytes each these come to 78125 KiB, far above the 8192 KiB of growth allowed below, so
    // keeping the samples would fail the test.
    constexpr int32_t kSamples = 20000000;
    std::string name = "demo";
    int16_t id = -1;
    ASSERT_EQ(AioInit(name.data(), &id), 0);
    ASSERT_EQ(AioSetAiChannel(id, 0, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 0.1f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, kSamples), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    std::vector<float> piece(1 << 16);
    int64_t read = 0;
    long settled = 0;
    long most = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int32_t status = AIS_BUSY;
    while (std::chrono::steady_clock::now() < giveUp) {
        // Goes in as the room in the buffer and comes back as the number of samples read.
        int32_t n = static_cast<int32_t>(piece.size());
        ASSERT_EQ(AioGetAiSamplingDataEx(id, &n, piece.data()), 0);
        read += n;
        // The baseline is taken only after 2,000,000 samples, so start-up allocations do not count
        // as growth. Zero means not yet taken.
        if (settled == 0 && read >= 2000000) {
            settled = ResidentKiB();
        }
        most = std::max(most, ResidentKiB());
        if (n == 0) {
            // Status is asked only after an empty read, and the loop ends only on an empty read
            // that follows an idle status. Samples that arrive between the last read and the end
            // of the run are thus still collected; leaving as soon as the status turns idle could
            // lose them.
            if (!(status & AIS_BUSY)) {
                break;
            }
            ASSERT_EQ(AioGetAiStatus(id, &status), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(read, kSamples);
    std::printf("resident after 2,000,000 samples read: %ld KiB, most until %d: %ld KiB "
                "(the samples: %lld KiB)\n",
                settled, kSamples, most, static_cast<long long>(kSamples) * 4 / 1024);
    EXPECT_LE(most - settled, 8192) << "KiB grown while reading";
    EXPECT_EQ(AioExit(id), 0);
}

// A device whose rate cannot be set or that cannot limit samples is refused
// at AioInit. The demo device lets both be set, so only the texts of those
// refusals can be seen here.
TEST(CannotRunAsAsked, TheCodesSayWhichSettingTheDeviceLacks) {
    EXPECT_EQ(TextOf(err::kFixedRate), "デバイスのサンプリングレートを設定できません");
    EXPECT_EQ(TextOf(err::kNoSampleLimit), "デバイスのサンプル数の上限を設定できません");
    std::string name = "demo";
    int16_t id = -1;
    ASSERT_EQ(AioInit(name.data(), &id), 0) << TextOf(err::kFixedRate);
    EXPECT_EQ(AioExit(id), 0);
}

// A device that ends the session by itself before the stop count, as one
// unplugged mid-run does: demo with a frame limit stops after one frame.
TEST(EndedEarly, IsReportedOnceAtTheNextStatusAndTheSamplesStayReadable) {
    std::string name = "demo:analog_channels=2:limit_frames=1";
    int16_t id = -1;
    ASSERT_EQ(AioInit(name.data(), &id), 0);
    ASSERT_EQ(AioSetAiChannel(id, 1, 1), 0);
    ASSERT_EQ(AioSetAiSamplingClock(id, 1.0f), 0);
    // At 1 µs a sample this count would take 100 seconds, beyond the 60 second deadline, so the
    // run can end in time only by the frame limit.
    ASSERT_EQ(AioSetAiStopTimes(id, 100000000), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    int32_t status = AIS_BUSY;
    int32_t code = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (code == 0 && (status & AIS_BUSY) && std::chrono::steady_clock::now() < giveUp) {
        code = AioGetAiStatus(id, &status);
    }
    ASSERT_EQ(code, err::kEndedEarly);
    EXPECT_NE(TextOf(code).find(" / 100000000"), std::string::npos) << TextOf(code);
    // The error is handed out by one status call; the next succeeds and shows the device idle.
    ASSERT_EQ(AioGetAiStatus(id, &status), 0) << "reported once";
    EXPECT_EQ(status, 0);
    int32_t count = -1;
    ASSERT_EQ(AioGetAiSamplingCount(id, &count), 0);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 100000000);
    // One channel is enabled, so one float per sample is enough; with more channels the size would
    // have to be multiplied by their number.
    std::vector<float> data(static_cast<std::size_t>(count));
    int32_t room = count;
    ASSERT_EQ(AioGetAiSamplingDataEx(id, &room, data.data()), 0);
    EXPECT_EQ(room, count);
    // The demo's packets say volts, DC.
    char unit[AIO_UNIT_TEXT_SIZE] = {};
    char quantity[AIO_UNIT_TEXT_SIZE] = {};
    ASSERT_EQ(AioGetAiChannelUnit(id, 1, unit, sizeof unit, quantity, sizeof quantity), 0);
    EXPECT_STREQ(unit, "V");
    EXPECT_STREQ(quantity, "voltage DC");
    EXPECT_EQ(AioExit(id), 0);
}

} // namespace

// A reader that falls behind (a capture into a slow pipe) meets a bound on
// the samples held for it, instead of the machine's memory; reading frees
// room again.
TEST(HeldSamples, AreBoundedAndReadingFreesRoom) {
    srcaio::Samples samples;
    constexpr int64_t kBlock = 65536;
    // The limit is 4 x 65536 x 2 x 4 = 2097152 bytes, shared by both positions, and the loop below
    // fills it exactly without throwing.
    samples.Reset(2, 100 * kBlock, 4 * kBlock * 2 * sizeof(float)); // four blocks
    std::vector<float> values(kBlock, 1.0f), out(kBlock * 2);
    for (int block = 0; block < 4; ++block)
        for (int position = 0; position < 2; ++position)
            samples.Append(position, values.data(), values.size(), 1);
    EXPECT_THROW(samples.Append(0, values.data(), values.size(), 1), srcaio::Samples::HeldTooMuch);
    // Reads 65536 samples of both positions, which is why the output holds twice that many floats.
    // This frees one block per position, so the append that follows fits again.
    EXPECT_EQ(samples.Read(out.data(), kBlock), kBlock);
    EXPECT_NO_THROW(samples.Append(1, values.data(), values.size(), 1));
    EXPECT_GE(srcaio::Samples::HeldLimitBytes(), int64_t{64} << 20);
}
