// Copying UTF-8 text into a fixed buffer without splitting a character, as
// every driver library's AioGetErrorString does. For the driver libraries'
// C++ code; the interface itself stays C.
#ifndef VELLOBRIN_DRIVER_UTF8_H
#define VELLOBRIN_DRIVER_UTF8_H

#include <cstddef>
#include <cstring>
#include <string_view>

namespace caio {

// Writes text into out[0 .. size-1], zero-terminated. When it does not fit,
// the cut moves back to the start of the character it would split.
inline void CopyUtf8Truncated(std::string_view text, char* out, std::size_t size) {
    if (size == 0) {
        return;
    }
    std::size_t n = text.size();
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace caio

#endif
