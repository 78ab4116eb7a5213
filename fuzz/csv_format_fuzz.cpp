// The CSV number formatter against snprintf("%5.3f"): the same bytes for
// every float, in the default rounding mode that the program runs in.
#include "export/csv_format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(uint32_t))
        return 0;
    uint32_t bits;
    std::memcpy(&bits, data, sizeof bits);
    float value;
    std::memcpy(&value, &bits, sizeof value);

    char got[kFormatValueBufferSize];
    const std::size_t length = FormatValue(value, got);
    char expected[64];
    const int n = std::snprintf(expected, sizeof expected, "%5.3f", static_cast<double>(value));
    if (n < 0 || length != static_cast<std::size_t>(n) || std::memcmp(got, expected, length) != 0) {
        std::fprintf(stderr, "FormatValue(bits 0x%08x) gave \"%.*s\", snprintf \"%s\"\n",
                     static_cast<unsigned>(bits), static_cast<int>(length), got, expected);
        std::abort();
    }
    return 0;
}
