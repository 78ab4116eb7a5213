#include "acquisition/held_data.h"

#include <new>

std::shared_ptr<HeldData> HeldData::Allocate(int32_t channels, int32_t samples) {
    const int64_t count = int64_t{channels} * int64_t{samples};
    if (channels < 0 || samples < 0 || count * int64_t{sizeof(float)} > int64_t{UINT32_MAX})
        return nullptr;
    std::shared_ptr<HeldData> held(new (std::nothrow) HeldData);
    if (!held)
        return nullptr;
    // Zero-filled, so elements a failed read leaves unwritten read as 0.0;
    // a zero count still gets a real allocation. calloc takes fresh pages
    // as they come, zero already, so the buffer becomes resident only as the
    // read fills it, while the driver frees its own copy.
    held->m_values.reset(static_cast<float*>(
        std::calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(float))));
    if (!held->m_values)
        return nullptr;
    held->m_channels = static_cast<int16_t>(channels);
    held->m_room = samples;
    return held;
}
