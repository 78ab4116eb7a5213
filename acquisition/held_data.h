// The held samples: one buffer of floats that carries its own dimensions.
//
// Handlers nest (see the pump in the dialog), so a reader such as a save may
// still be writing rows from a buffer that a newer run or the exit command has
// already replaced. Readers therefore hold a shared handle and bound every
// read by the dimensions kept here, never by the dialog's fields.
//
// Only the run that allocates a buffer fills it; everyone else holds it as
// HeldDataPtr, a handle to const. Whatever is set, 0 <= Samples() <= Room(),
// and the buffer has Room() x Channels() floats.
#ifndef VELLOBRIN_ACQUISITION_HELD_DATA_H
#define VELLOBRIN_ACQUISITION_HELD_DATA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class HeldData {
public:
    // A buffer of channels x samples floats, all 0.0, with no sample stored
    // yet; or nullptr when it cannot be obtained: a negative count, a byte
    // size beyond 32 bits, or no memory.
    static std::shared_ptr<HeldData> Allocate(int32_t channels, int32_t samples);

    int16_t Channels() const { return m_channels; } // values per sample
    int32_t Samples() const { return m_samples; }   // samples stored
    int32_t Room() const { return m_room; }         // samples the buffer has room for

    // Sample s < Samples(), channel position i is Sample(s)[i].
    const float* Sample(int32_t s) const {
        return m_values.get() + static_cast<std::size_t>(s) * static_cast<std::size_t>(m_channels);
    }

    // For the run that fills the buffer: where the values go, and how many
    // samples it stored (a count outside 0 to Room() is taken as the nearest
    // bound, so no reader reads past the buffer).
    float* Values() { return m_values.get(); }
    void SetSamples(int32_t samples) { m_samples = std::clamp(samples, 0, m_room); }

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };

    HeldData() = default;

    int16_t m_channels = 0;
    int32_t m_samples = 0;
    int32_t m_room = 0;
    std::unique_ptr<float[], Free> m_values;
};

using HeldDataPtr = std::shared_ptr<const HeldData>;

#endif
