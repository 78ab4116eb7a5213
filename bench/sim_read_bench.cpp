// Read speed of the simulated board: a four-channel run taken to completion
// on the virtual clock, then read back, timing the reads only.
//
// Usage: sim_read_bench samples [repeats]
#include "driver/caio.h"
#include "simulator/sim_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The spot check in TimedRun reads the last channel as a literal 3, so this count and that index
// have to change together.
constexpr int kChannels = 4;

// True means the driver call returned 0. Any other code is printed with the call's name, which
// lets callers chain checks with || and simply leave.
bool Check(int32_t result, const char* what) {
    if (result != 0) {
        std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(result));
    }
    return result == 0;
}

// Runs a board to the end, then reads it in pieces of `chunk` samples.
// Returns the seconds spent in the reads, or a negative value on failure.
double TimedRun(int16_t id, int32_t samples, int32_t chunk, std::vector<float>& buffer) {
    if (!Check(AioStartAi(id), "AioStartAi")) {
        return -1;
    }
    // A year of virtual time passes before the timer starts, so the run itself is not part of the
    // measured seconds.
    sim::AdvanceClock(std::chrono::hours(24 * 365));
    int32_t read = 0;
    const auto begin = std::chrono::steady_clock::now();
    while (read < samples) {
        // The count goes in as the request and comes back as what was delivered, so the loop
        // advances by the latter. With 2500 samples and a chunk of 1000 the requests are 1000,
        // 1000 and 500. A count of zero is a failure, or the loop would never end.
        int32_t n = std::min(chunk, samples - read);
        if (!Check(AioGetAiSamplingDataEx(
                       id, &n, buffer.data() + static_cast<std::size_t>(read) * kChannels),
                   "AioGetAiSamplingDataEx") ||
            n <= 0) {
            return -1;
        }
        read += n;
    }
    const auto end = std::chrono::steady_clock::now();
    // Spot-check the copy so the reads cannot be left out.
    const std::size_t last = static_cast<std::size_t>(samples - 1);
    if (buffer[last * kChannels + 3] != sim::SignalValue(3, samples - 1)) {
        std::fprintf(stderr, "wrong data\n");
        return -1;
    }
    return std::chrono::duration<double>(end - begin).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s samples [repeats]\n", argv[0]);
        return 2;
    }
    const long samplesArg = std::strtol(argv[1], nullptr, 10);
    const long repeatsArg = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
    // Text that is no number parses as 0 and is refused here. The upper bounds make the narrowing
    // casts below lossless.
    if (samplesArg < 1 || samplesArg > 100000000 || repeatsArg < 1 || repeatsArg > 1000) {
        std::fprintf(stderr, "samples 1..100000000, repeats 1..1000\n");
        return 2;
    }
    const auto samples = static_cast<int32_t>(samplesArg);
    const int repeats = static_cast<int>(repeatsArg);

    sim::Reset();
    sim::UseVirtualClock();
    char name[] = "AIO000";
    int16_t id = -1;
    if (!Check(AioInit(name, &id), "AioInit")) {
        return 1;
    }
    for (int16_t c = 0; c < kChannels; ++c) {
        if (!Check(AioSetAiChannel(id, c, 1), "AioSetAiChannel")) {
            return 1;
        }
    }
    if (!Check(AioSetAiSamplingClock(id, 0.1f), "AioSetAiSamplingClock") ||
        !Check(AioSetAiStopTimes(id, samples), "AioSetAiStopTimes")) {
        return 1;
    }
    // Sized for the largest read and filled with zeros here, so its memory is already touched
    // before a timed read writes to it.
    std::vector<float> buffer(static_cast<std::size_t>(samples) * kChannels);

    std::printf("%d samples x %d channels, %d repeats\n", static_cast<int>(samples), kChannels,
                repeats);
    // Each size is capped at the run's length: 5000 samples give chunks of 5000, 5000 and 1000.
    for (int32_t chunk :
         {samples, std::min<int32_t>(samples, 65536), std::min<int32_t>(samples, 1000)}) {
        double best = 1e300;
        double total = 0;
        for (int r = 0; r < repeats; ++r) {
            const double seconds = TimedRun(id, samples, chunk, buffer);
            if (seconds < 0) {
                return 1;
            }
            best = std::min(best, seconds);
            total += seconds;
        }
        // The floor of 1e-12 seconds below keeps a run too short for the clock from dividing by
        // zero.
        const double values = static_cast<double>(samples) * kChannels;
        std::printf(
            "reads of %8d samples: best %.3f ms, %.1f M values/s best, %.1f M values/s mean\n",
            static_cast<int>(chunk), best * 1e3, values / std::max(best, 1e-12) / 1e6,
            values * repeats / std::max(total, 1e-12) / 1e6);
    }
    AioExit(id);
    return 0;
}
