/*
 * Computes the four test waveforms and serves them in bulk. SignalAt evaluates the formula for one
 * sample; Tables stores a full period of those results per channel, and FillSamples copies from
 * it, interleaving channels and wrapping at the period's end. Both routes therefore yield the same
 * values for the same sample index.
 */
#include "simulator/signal.h"

#include "simulator/sim_control.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

namespace simboard {

namespace {

constexpr int64_t kPeriod = sim::kSignalPeriod;
constexpr int64_t kWave = sim::kWavePeriod;
static_assert(kPeriod % kWave == 0, "the tables hold a whole number of wave periods");

// The % operator keeps the dividend's sign, so a negative index is shifted up: -1 with period 1000
// becomes 999.
int64_t Wrap(int64_t s, int64_t period) {
    const int64_t r = s % period;
    return r < 0 ? r + period : r;
}

double Compute(int channel, int64_t s) {
    const int64_t k = Wrap(s, kWave);
    switch (channel) {
    case 0: // sine, 8 V peak
        return 8.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(k) /
                              static_cast<double>(kWave));
    case 1: // triangle, -8 V at k = 0 up to +8 V at k = 500 and back
        // Both halves meet at the peak: k = 499 gives 0.032 * 249 = 7.968, k = 500 gives 0.032 *
        // 250 = 8 and k = 501 gives 7.968 again.
        return 0.032 * static_cast<double>(k < kWave / 2 ? k - kWave / 4 : 3 * kWave / 4 - k);
    case 2: // square, +5 V for the first half of the period, -5 V for the second
        return k < kWave / 2 ? 5.0 : -5.0;
    default: // ramp from -10 V in 1 mV steps; the exact quotient keeps its sign at 0
        // Climbs to 9.999 V at sample 19999, then drops back to -10 V.
        return static_cast<double>(Wrap(s, kPeriod) - kPeriod / 2) / 1000.0;
    }
}

using Table = std::array<std::array<float, kPeriod>, kChannels>;

// A function-local static, so it is filled once, even if another file's initializer asks for it
// before tablesBuilt is set.
const Table& Tables() {
    static const Table table = [] {
        Table t{};
        for (int c = 0; c < kChannels; ++c) {
            for (int64_t s = 0; s < kPeriod; ++s) {
                t[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)] = SignalAt(c, s);
            }
        }
        return t;
    }();
    return table;
}

// Built while the library loads, so no read pays for it.
[[maybe_unused]] const bool tablesBuilt = (Tables(), true);

// N positions known at compile time let the compiler unroll the inner loop.
template <int N> float* Interleave(const float* const* rows, int64_t k, int64_t n, float* out) {
    for (int64_t i = k; i < k + n; ++i) {
        for (int p = 0; p < N; ++p) {
            *out++ = rows[p][i];
        }
    }
    return out;
}

float* InterleaveAny(const float* const* rows, int positions, int64_t k, int64_t n, float* out) {
    for (int64_t i = k; i < k + n; ++i) {
        for (int p = 0; p < positions; ++p) {
            *out++ = rows[p][i];
        }
    }
    return out;
}

} // namespace

float SignalAt(int channel, int64_t sample) {
    if (channel < 0 || channel >= kChannels) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(Compute(channel, sample));
}

void FillSamples(const int8_t* channelOf, int positions, int64_t first, int64_t count, float* out) {
    if (positions <= 0 || count <= 0) {
        return;
    }
    const Table& table = Tables();
    constexpr int kInline = 8;
    // Up to eight positions need no heap allocation; a larger forced count does.
    std::array<const float*, kInline> inlineRows{};
    std::unique_ptr<const float*[]> heapRows;
    const float** rows = inlineRows.data();
    if (positions > kInline) {
        heapRows = std::make_unique<const float*[]>(static_cast<std::size_t>(positions));
        rows = heapRows.get();
    }
    for (int p = 0; p < positions; ++p) {
        // Several positions may share a row, as when a forced count above 4 repeats channels.
        rows[p] = table[static_cast<std::size_t>(channelOf[p])].data();
    }
    int64_t k = Wrap(first, kPeriod);
    while (count > 0) {
        // Each pass stops at the table's end: first = 19990 with count = 30 copies 10 samples from
        // 19990, then 20 from 0.
        const int64_t n = std::min(count, kPeriod - k);
        switch (positions) {
        case 1:
            std::memcpy(out, rows[0] + k, static_cast<std::size_t>(n) * sizeof(float));
            out += n;
            break;
        case 2:
            out = Interleave<2>(rows, k, n, out);
            break;
        case 3:
            out = Interleave<3>(rows, k, n, out);
            break;
        case 4:
            out = Interleave<4>(rows, k, n, out);
            break;
        default:
            out = InterleaveAny(rows, positions, k, n, out);
            break;
        }
        count -= n;
        k = 0;
    }
}

} // namespace simboard
