// Sampling on the virtual clock, reading the samples back, and the signals.
#include "support/board_fixture.h"
#include "support/resident_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The tests start a run with known settings, move the virtual clock by an exact time and compare
// the count and the samples with values worked out by hand or by sim::SignalValue. The count is
// the number of whole intervals elapsed, capped at the stop count, and reading does not lower it.
// Reads take samples oldest first from a position that a new start puts back to zero. Sample
// values depend only on channel and sample index, so the signal tests at the end support the data
// checks before them.
constexpr float kUnwritten = -99.0f;

// The ASSERT checks in Setup and Start leave only the helper when they fail; the calling test goes
// on.
class Sampling : public BoardTest {
protected:
    // Called by tests, unlike GoogleTest's own SetUp. The device reset comes first because the
    // loop only switches channels on, so channels from an earlier run would otherwise remain.
    void Setup(std::vector<int16_t> channels, float intervalUs, int32_t stop) {
        ASSERT_EQ(AioResetDevice(id), 0);
        for (int16_t c : channels) {
            ASSERT_EQ(AioSetAiChannel(id, c, 1), 0);
        }
        ASSERT_EQ(AioSetAiSamplingClock(id, intervalUs), 0);
        ASSERT_EQ(AioSetAiStopTimes(id, stop), 0);
    }
    void Start(std::vector<int16_t> channels, float intervalUs, int32_t stop) {
        Setup(std::move(channels), intervalUs, stop);
        ASSERT_EQ(AioStartAi(id), 0);
    }
    // Reads with the given room into a buffer with a spare sample's worth of
    // guard values; returns the values written, checking the guard.
    std::vector<float> Read(int32_t room, int valuesPerSample, int32_t* written = nullptr) {
        const auto vps = static_cast<std::size_t>(valuesPerSample);
        // The last extra value keeps the buffer from being empty when a sample has no values. With
        // room 10 and 2 values per sample it holds 23 values, of which at least 3 must stay
        // untouched.
        std::vector<float> buf((static_cast<std::size_t>(room) + 1) * vps + 1, kUnwritten);
        int32_t n = room;
        EXPECT_EQ(AioGetAiSamplingDataEx(id, &n, buf.data()), 0);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, room);
        // A negative n has already failed the check above; the clamp keeps it from turning into a
        // huge unsigned size.
        const std::size_t used = static_cast<std::size_t>(std::max(n, 0)) * vps;
        for (std::size_t i = used; i < buf.size(); ++i) {
            EXPECT_EQ(buf[i], kUnwritten) << "written past the samples at " << i;
        }
        // With no values per sample the returned vector is empty whatever was read, so this is the
        // only way to learn the sample count.
        if (written) {
            *written = n;
        }
        buf.resize(used);
        return buf;
    }
};

// Count after a time: the whole intervals elapsed, capped at the stop count.
struct TimingCase {
    const char* name;
    float intervalUs;
    int32_t stop;
    std::chrono::nanoseconds elapsed;
    int32_t count;
    bool busy;
};

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// 0.7f lies just below 0.7, so an interval cut to 699 ns would give 1000 samples after 699300 ns;
// 999 requires rounding to 700 ns. The largest stop count needs 64-bit time, about 2.1e11 ns. In
// the last row the number of whole intervals does not fit 32 bits, so the cap must apply before
// the count is narrowed.
const TimingCase kTiming[] = {
    {"NothingAtStart", 0.1f, 10, 0ns, 0, true},
    {"JustBeforeFirst", 0.1f, 10, 99ns, 0, true},
    {"First", 0.1f, 10, 100ns, 1, true},
    {"OneShortOfStop", 0.1f, 10, 999ns, 9, true},
    {"ReachesStop", 0.1f, 10, 1000ns, 10, false},
    {"CappedAtStop", 0.1f, 10, 1h, 10, false},
    {"OddInterval", 0.7f, 1000, 700ns * 999, 999, true},
    {"OddIntervalJustShort", 0.7f, 1000, 700ns * 999 - 1ns, 998, true},
    {"LongerInterval", 33.3f, 100000, 33300ns * 12345, 12345, true},
    {"SlowestBoard", 1e9f, 3, 2000s, 2, true},
    {"MillionAtTenthOfASecond", 0.1f, 1000000, 100ms, 1000000, false},
    {"LargestStop", 0.1f, kMax32, 100ns * int64_t{kMax32}, kMax32, false},
    {"LargestStopOneShort", 0.1f, kMax32, 100ns * int64_t{kMax32} - 1ns, kMax32 - 1, true},
    {"FarFuture", 0.1f, kMax32, std::chrono::nanoseconds::max(), kMax32, false},
};

class Timing : public Sampling, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(Timing, CountIsWholeIntervalsCappedAtStop) {
    const TimingCase& c = GetParam();
    Start({0}, c.intervalUs, c.stop);
    sim::AdvanceClock(c.elapsed);
    EXPECT_EQ(Count(), c.count);
    // Busy is false once the count reaches the stop count, even though nobody stopped the board.
    EXPECT_EQ(Busy(), c.busy);
}

// Lets GoogleTest print the row's name in failures in place of its bytes.
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Clock, Timing, ::testing::ValuesIn(kTiming),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sampling, CountRisesStepByStepThenBusyClears) {
    Start({0}, 0.1f, 50);
    int32_t last = 0;
    for (int step = 0; step < 1000; ++step) {
        ASSERT_TRUE(Busy()) << step;
        // 7 ns does not divide the 100 ns interval, so leftovers must carry over: 14 steps make 98
        // ns and no sample, 15 make 105 ns and one. The stop is reached at step 715, with 5005 ns,
        // well within the loop's limit.
        sim::AdvanceClock(7ns);
        const int32_t n = Count();
        ASSERT_GE(n, last);
        ASSERT_EQ(n, std::min(50, (step + 1) * 7 / 100));
        last = n;
        // Leave before the next pass, which asserts that the board is still busy.
        if (n == 50) {
            break;
        }
    }
    EXPECT_EQ(last, 50);
    EXPECT_FALSE(Busy());
}

TEST_F(Sampling, StopFreezesTheCount) {
    Start({0}, 1.0f, 100);
    sim::AdvanceClock(40us);
    ASSERT_EQ(AioStopAi(id), 0);
    EXPECT_FALSE(Busy());
    // Without the stop, this second would have carried the count to 100.
    sim::AdvanceClock(1s);
    EXPECT_EQ(Count(), 40);
    // The samples taken stay readable.
    int32_t n = 0;
    Read(100, 1, &n);
    EXPECT_EQ(n, 40);
}

TEST_F(Sampling, RestartBeginsAgainFromSampleZero) {
    Start({3}, 1.0f, 100);
    sim::AdvanceClock(30us);
    // Moves the read position to 10, so the later data check also proves that the restart puts it
    // back to 0 and drops the 20 unread samples.
    Read(10, 1);
    ASSERT_EQ(AioStopAi(id), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(Busy());
    sim::AdvanceClock(5us);
    EXPECT_EQ(Count(), 5);
    const std::vector<float> data = Read(100, 1);
    ASSERT_EQ(data.size(), 5u);
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(data[static_cast<std::size_t>(s)], sim::SignalValue(3, s));
    }
}

// No AioStopAi is needed between a run that reached its stop count and the next start.
TEST_F(Sampling, RestartAfterARunEndedByItself) {
    Start({0}, 1.0f, 5);
    sim::AdvanceClock(1s);
    ASSERT_FALSE(Busy());
    ASSERT_EQ(AioStartAi(id), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(Busy());
}

TEST_F(Sampling, SettingsMadeDuringARunApplyFromTheNextStart) {
    Start({0}, 1.0f, 100);
    ASSERT_EQ(AioSetAiSamplingClock(id, 10.0f), 0);
    ASSERT_EQ(AioSetAiStopTimes(id, 3), 0);
    ASSERT_EQ(AioSetAiChannel(id, 1, 1), 0);
    sim::AdvanceClock(20us);
    // The new 10 us interval would give 2 samples here, and the new stop count would allow no more
    // than 3.
    EXPECT_EQ(Count(), 20);
    EXPECT_EQ(Read(5, 1).size(), 5u); // still one value per sample
    ASSERT_EQ(AioStopAi(id), 0);
    ASSERT_EQ(AioStartAi(id), 0);
    sim::AdvanceClock(1s);
    EXPECT_EQ(Count(), 3);
    // Three samples of two channels, although there was room for five.
    EXPECT_EQ(Read(5, 2).size(), 6u);
}

TEST_F(Sampling, ReadingNeverReducesTheCount) {
    Start({0}, 1.0f, 100);
    sim::AdvanceClock(60us);
    Read(60, 1);
    // The count is the total taken, not the number still waiting to be read.
    EXPECT_EQ(Count(), 60);
}

TEST_F(Sampling, ReadBeforeAnyStartWritesNothing) {
    // Starts at -1 so that the 0 below must come from the read.
    int32_t n = -1;
    EXPECT_TRUE(Read(10, 1, &n).empty());
    EXPECT_EQ(n, 0);
}

TEST_F(Sampling, RoomZeroWritesNothing) {
    Start({0, 1}, 1.0f, 100);
    sim::AdvanceClock(50us);
    int32_t n = -1;
    EXPECT_TRUE(Read(0, 2, &n).empty());
    EXPECT_EQ(n, 0);
    // Nothing was consumed either.
    EXPECT_EQ(Read(1, 2)[0], sim::SignalValue(0, 0));
}

TEST_F(Sampling, MoreRoomThanTakenWritesOnlyWhatWasTaken) {
    Start({0, 3}, 1.0f, 100);
    sim::AdvanceClock(50us);
    int32_t n = 0;
    // Read also checks that the unused room for 950 samples was left alone.
    const std::vector<float> data = Read(1000, 2, &n);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(data.size(), 100u);
}

// Reads in pieces of whatever size come out as one unbroken sequence of
// the oldest samples first, also while sampling goes on.
TEST_F(Sampling, ReadsAreFirstInFirstOut) {
    Start({3}, 1.0f, 1000);
    std::vector<float> all;
    // The count rises by 150 before each read, up to 1000. The reads return 150, 1, 0, 7, 500, 242
    // and 100 samples, so both limits come into play: the room given and the samples waiting.
    const int32_t rooms[] = {300, 1, 0, 7, 500, 1000, 1000};
    for (int32_t room : rooms) {
        sim::AdvanceClock(150us);
        const int32_t before = Count();
        int32_t n = 0;
        const std::vector<float> part = Read(room, 1, &n);
        // What is waiting is the count minus everything read so far.
        EXPECT_EQ(n, std::min<int32_t>(room, before - static_cast<int32_t>(all.size())));
        all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(all.size(), 1000u);
    for (int s = 0; s < 1000; ++s) {
        ASSERT_EQ(all[static_cast<std::size_t>(s)], sim::SignalValue(3, s)) << s;
    }
    int32_t n = -1;
    Read(10, 1, &n);
    EXPECT_EQ(n, 0);
}

// A caller that reads as the board goes: the board keeps nothing of what was
// read, so resident memory stays where it was after the first pieces, for a
// count far beyond any buffer worth keeping.
TEST_F(Sampling, ReadingAsTheBoardGoesKeepsMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
    constexpr int32_t kSamples = 50000000;
    constexpr int32_t kRoom = 65536;
    Start({0}, 0.1f, kSamples);
    // Allocated and filled before the first measurement, so the buffer itself does not count as
    // growth.
    std::vector<float> piece(kRoom);
    int64_t read = 0;
    long settled = 0;
    long most = 0;
    while (read < kSamples) {
        sim::AdvanceClock(5ms); // 50,000 samples
        // Reads until nothing is left. The 50,000 samples of a step fit the room of 65,536, so one
        // read takes them and the next returns 0; n starts at 1 only to enter the loop.
        for (int32_t n = 1; n > 0;) {
            n = kRoom;
            ASSERT_EQ(AioGetAiSamplingDataEx(id, &n, piece.data()), 0);
            if (n > 0) {
                // The first and last values of each piece show that it begins and ends at the
                // right sample.
                ASSERT_EQ(piece[0], sim::SignalValue(0, read)) << read;
                ASSERT_EQ(piece[static_cast<std::size_t>(n - 1)],
                          sim::SignalValue(0, read + n - 1));
            }
            read += n;
        }
        // The baseline is taken once, after 20 steps, when one-time allocations have settled.
        if (settled == 0 && read >= 1000000) {
            settled = ResidentKiB();
        }
        most = std::max(most, ResidentKiB());
    }
    EXPECT_EQ(read, kSamples);
    EXPECT_FALSE(Busy());
    std::printf("resident after 1,000,000 samples read: %ld KiB, most until %d: %ld KiB "
                "(the samples: %lld KiB)\n",
                settled, kSamples, most, static_cast<long long>(kSamples) * 4 / 1024);
    // Keeping all samples would take about 195,000 KiB, so an allowance of 1024 KiB still exposes
    // a board that holds on to them.
    EXPECT_LE(most - settled, 1024) << "KiB grown while reading";
}

// Every set of channels: values side by side, in ascending channel order.
class ChannelSets : public Sampling, public ::testing::WithParamInterface<int> {};

TEST_P(ChannelSets, SamplesHoldTheEnabledChannelsInOrder) {
    std::vector<int16_t> channels;
    for (int16_t c = 0; c < 4; ++c) {
        // Bit c of the parameter stands for channel c, so 5 gives channels 0 and 2.
        if (GetParam() & (1 << c)) {
            channels.push_back(c);
        }
    }
    Start(channels, 0.1f, 30000);
    int16_t reported = -1;
    ASSERT_EQ(AioGetAiChannels(id, &reported), 0);
    ASSERT_EQ(reported, static_cast<int16_t>(channels.size()));
    sim::AdvanceClock(1s);
    // Over the end of a table period, so the copy wraps.
    int32_t n = 0;
    const std::vector<float> data = Read(30000, reported, &n);
    // Samples are counted even when no channel is enabled: the empty set also reports 30000, with
    // no values behind them.
    ASSERT_EQ(n, 30000);
    for (int64_t s = 0; s < n; ++s) {
        for (std::size_t p = 0; p < channels.size(); ++p) {
            // With channels 0 and 2, the channel 2 value of sample 3 is at index 3 * 2 + 1 = 7.
            ASSERT_EQ(data[static_cast<std::size_t>(s) * channels.size() + p],
                      sim::SignalValue(channels[p], s))
                << "sample " << s << " position " << p;
        }
    }
}

// The enabled channels of a set, e.g. "CH0_CH2" for 0b0101.
std::string ChannelSetName(const testing::TestParamInfo<int>& info) {
    std::string name;
    for (int c = 0; c < 4; ++c) {
        if (info.param & (1 << c)) {
            name += (name.empty() ? "CH" : "_CH") + std::to_string(c);
        }
    }
    // GoogleTest does not accept an empty test name.
    return name.empty() ? "None" : name;
}

// The upper bound is excluded, so this covers 0 to 15, the 16 subsets of four channels.
INSTANTIATE_TEST_SUITE_P(AllSubsets, ChannelSets, ::testing::Range(0, 16), ChannelSetName);

// A forced count: position p carries channel p mod 4, unless the count
// equals the enabled set, which then stays as it is.
struct ForcedCase {
    const char* name;
    std::vector<int16_t> enabled;
    int16_t forced;
    std::vector<int> expected; // channel per position
};

class Forced : public Sampling, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(Forced, ReadWritesTheForcedCountPerSample) {
    const ForcedCase& c = GetParam();
    Start(c.enabled, 1.0f, 100);
    // Set after the start: a forced count affects a run already in progress.
    sim::ForceChannels(c.forced);
    int16_t reported = -1;
    ASSERT_EQ(AioGetAiChannels(id, &reported), 0);
    EXPECT_EQ(reported, c.forced);
    sim::AdvanceClock(40us);
    int32_t n = 0;
    const std::vector<float> data = Read(30, c.forced, &n);
    ASSERT_EQ(n, 30);
    // In the Zero case this expects no values, while n is still 30.
    ASSERT_EQ(data.size(), 30u * c.expected.size());
    for (std::size_t s = 0; s < 30; ++s) {
        for (std::size_t p = 0; p < c.expected.size(); ++p) {
            ASSERT_EQ(data[s * c.expected.size() + p],
                      sim::SignalValue(c.expected[p], static_cast<int64_t>(s)));
        }
    }
    // -1 ends the forcing. 0 could not serve for that, because it is a count that can be forced.
    sim::ForceChannels(-1);
    ASSERT_EQ(AioGetAiChannels(id, &reported), 0);
    EXPECT_EQ(reported, static_cast<int16_t>(c.enabled.size()));
}

void PrintTo(const ForcedCase& c, std::ostream* os) {
    *os << c.name;
}

// FewerThanEnabled shows that the enabled set does not matter once the counts differ: channels 1
// to 3 are on, yet position 0 carries channel 0. SameAsEnabled keeps 2 and 3 and does not become 0
// and 1.
INSTANTIATE_TEST_SUITE_P(Counts, Forced,
                         ::testing::Values(ForcedCase{"MoreThanEnabled", {0}, 2, {0, 1}},
                                           ForcedCase{"BeyondFour", {3}, 6, {0, 1, 2, 3, 0, 1}},
                                           ForcedCase{"FewerThanEnabled", {1, 2, 3}, 1, {0}},
                                           ForcedCase{"SameAsEnabled", {2, 3}, 2, {2, 3}},
                                           ForcedCase{"NoneEnabled", {}, 3, {0, 1, 2}},
                                           ForcedCase{"Zero", {0, 1}, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sampling, ManyForcedPositions) {
    Start({0}, 1.0f, 10);
    sim::ForceChannels(1000);
    sim::AdvanceClock(1s);
    const std::vector<float> data = Read(10, 1000);
    ASSERT_EQ(data.size(), 10000u);
    // The last position of the last sample: 999 mod 4 is 3, so it carries channel 3.
    EXPECT_EQ(data[9 * 1000 + 999], sim::SignalValue(999 % 4, 9));
}

TEST_F(Sampling, AResetDeviceEndsTheRunAndForgetsItsSamples) {
    Start({0}, 1.0f, 100);
    sim::AdvanceClock(30us);
    // The device stays open, so the status, count and read calls below still succeed.
    ASSERT_EQ(AioResetDevice(id), 0);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Count(), 0);
    int32_t n = -1;
    Read(10, 1, &n);
    EXPECT_EQ(n, 0);
}

TEST_F(Sampling, SwitchingToTheVirtualClockKeepsTheRunsElapsedTime) {
    // Returns to the real clock and closes the device, which is why it is opened again before the
    // start.
    sim::Reset();
    char name[] = "AIO001";
    ASSERT_EQ(AioInit(name, &id), 0);
    Start({0}, 1e9f, 10); // one sample per 1000 s: none in this test's lifetime
    sim::UseVirtualClock();
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(Busy());
    // The real time already elapsed is carried over, but it is far below the 1000 s needed for
    // another sample, so the count is 2.
    sim::AdvanceClock(2000s);
    EXPECT_EQ(Count(), 2);
}

// The signals themselves.
TEST(Signal, EveryChannelStaysWithinTheRangeAndRepeats) {
    for (int c = 0; c < 4; ++c) {
        const int64_t period = c == 3 ? sim::kSignalPeriod : sim::kWavePeriod;
        for (int64_t s = 0; s < sim::kSignalPeriod; ++s) {
            const float v = sim::SignalValue(c, s);
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), 10.0f) << c << " " << s;
            ASSERT_EQ(v, sim::SignalValue(c, s + period)) << c << " " << s;
            // The comparison is exact, so values must come from the index within the period and
            // not drift with s. For a period of 1000 the offset is about 1.2e11, beyond 32 bits.
            ASSERT_EQ(v, sim::SignalValue(c, s + 123456789 * period)) << c << " " << s;
        }
    }
}

TEST(Signal, WaveformsHaveTheirShapes) {
    const auto v = [](int c, int64_t s) { return sim::SignalValue(c, s); };
    // Sine: odd about the start, peak a quarter period in.
    EXPECT_EQ(v(0, 0), 0.0f);
    EXPECT_NEAR(v(0, 250), 8.0f, 1e-6);
    EXPECT_NEAR(v(0, 750), -8.0f, 1e-6);
    EXPECT_NEAR(v(0, 100), -v(0, 900), 1e-5);
    // Triangle: -8 V to +8 V in straight steps, and back.
    EXPECT_NEAR(v(1, 0), -8.0f, 1e-6);
    EXPECT_NEAR(v(1, 500), 8.0f, 1e-6);
    for (int64_t s = 1; s < 1000; ++s) {
        // 16 V over 500 samples is 0.032 V per step; the absolute value covers the rise and the
        // fall.
        ASSERT_NEAR(std::fabs(v(1, s) - v(1, s - 1)), 0.032f, 1e-5) << s;
    }
    // Square: two levels, half a period each.
    for (int64_t s = 0; s < 1000; ++s) {
        ASSERT_EQ(v(2, s), s < 500 ? 5.0f : -5.0f) << s;
    }
}

// NaN compares unequal to everything, itself included, so a data check on a wrong channel cannot
// pass by chance.
TEST(Signal, OtherChannelsAreNotANumber) {
    EXPECT_TRUE(std::isnan(sim::SignalValue(-1, 0)));
    EXPECT_TRUE(std::isnan(sim::SignalValue(4, 0)));
}

// The ramp printed with three decimals gives back the sample index.
TEST(Signal, RampGivesBackTheSampleIndex) {
    // The large bases show that precision does not suffer late in a run.
    for (int64_t base : {int64_t{0}, int64_t{20000} * 50, int64_t{1} << 40}) {
        for (int64_t k = 0; k < sim::kSignalPeriod; ++k) {
            char text[32];
            std::snprintf(text, sizeof text, "%5.3f",
                          static_cast<double>(sim::SignalValue(3, base + k)));
            // Undoes the ramp of 1 mV per sample from -10 V: a text of 2.345 gives 12.345 * 1000,
            // index 12345. Rounding absorbs the error of the decimal conversion.
            const long recovered = std::lround((std::strtod(text, nullptr) + 10.0) * 1000.0);
            ASSERT_EQ(recovered, (base + k) % sim::kSignalPeriod) << text;
            // A tiny negative value at the zero crossing would print like this and still give the
            // right index, so it needs a check of its own.
            ASSERT_STRNE(text, "-0.000");
        }
    }
}

// Two runs deliver identical data.
TEST_F(Sampling, RunsAreReproducible) {
    std::vector<float> first;
    for (int run = 0; run < 2; ++run) {
        // Start resets the device on each pass, so the second run inherits nothing from the first.
        Start({0, 1, 2, 3}, 0.1f, 25000);
        sim::AdvanceClock(1s);
        const std::vector<float> data = Read(25000, 4);
        ASSERT_EQ(data.size(), 100000u);
        if (run == 0) {
            first = data;
        } else {
            EXPECT_EQ(data, first);
        }
    }
}

} // namespace
