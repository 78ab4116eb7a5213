// The board's input signals: a pure function of (channel, sample index),
// served from one precomputed period per channel.
#ifndef VELLOBRIN_SIMULATOR_SIGNAL_H
#define VELLOBRIN_SIMULATOR_SIGNAL_H

#include <cstdint>

namespace simboard {

inline constexpr int kChannels = 4;

// The value of physical channel 0..3 at sample index s; NaN otherwise.
float SignalAt(int channel, int64_t sample);

// Writes samples first .. first + count - 1, each as one value per position,
// position p holding channel channelOf[p] (each 0..3). out has room for
// count * positions values. first and count are not negative.
void FillSamples(const int8_t* channelOf, int positions, int64_t first, int64_t count, float* out);

} // namespace simboard

#endif
