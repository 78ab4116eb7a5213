// The held samples: one buffer of floats that carries its own dimensions.
//
// Handlers nest (see the pump in the dialog), so a reader such as a save may
// still be writing rows from a buffer that a newer run or the exit command has
// already replaced. Readers therefore hold a shared handle and bound every
// read by the dimensions kept here, never by the dialog's fields.
#ifndef VELLOBRIN_ACQUISITION_HELD_DATA_H
#define VELLOBRIN_ACQUISITION_HELD_DATA_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct HeldData {
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };

    int16_t channels = 0; // values per sample
    int32_t samples = 0;  // samples stored, never more than the room allocated
    std::size_t room = 0; // samples the buffer has room for
    std::unique_ptr<float[], Free> values;

    // Sample s, channel position i is values[s * channels + i].
    const float* Sample(int32_t s) const {
        return values.get() + static_cast<std::size_t>(s) * static_cast<std::size_t>(channels);
    }

    // A buffer of channels x samples floats, or nullptr when it cannot be
    // obtained: a negative count, a byte size beyond 32 bits, or no memory.
    static std::shared_ptr<HeldData> Allocate(int32_t channels, int32_t samples);
};

using HeldDataPtr = std::shared_ptr<const HeldData>;

#endif
