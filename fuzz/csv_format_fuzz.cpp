// The CSV number formatter against snprintf("%5.3f"): the same bytes for
// every float, in the default rounding mode that the program runs in. With
// more bytes, a row with the time column and exact values for any interval
// and sample number: it stays within its room, and its value reads back.
#include "export/csv_format.h"
#include "export/csv_layout.h"

#include <charconv>
#include <cmath>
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

    float interval;
    int64_t sample;
    if (size < sizeof bits + sizeof interval + sizeof sample)
        return 0;
    std::memcpy(&interval, data + sizeof bits, sizeof interval);
    std::memcpy(&sample, data + sizeof bits + sizeof interval, sizeof sample);
    const CsvLayout layout{true, true, interval};
    // Exactly the room, on the heap, so a byte past it is caught.
    const std::size_t room = CsvRowRoom(1, layout);
    char* const row = new char[room];
    const char* const end = FormatCsvRow(&value, 1, sample, layout, row);
    const auto used = static_cast<std::size_t>(end - row);
    const char* const comma = static_cast<const char*>(std::memchr(row, ',', used));
    float back = 0;
    const auto read = comma ? std::from_chars(comma + 1, end - 2, back) : std::from_chars_result{};
    const bool same =
        comma && read.ec == std::errc{} && read.ptr == end - 2 &&
        (std::isnan(value) ? std::isnan(back) : std::memcmp(&back, &value, sizeof back) == 0);
    if (used > room || !same) {
        std::fprintf(stderr, "row of bits 0x%08x, sample %lld: \"%.*s\" in %zu bytes of room\n",
                     static_cast<unsigned>(bits), static_cast<long long>(sample),
                     static_cast<int>(used), row, room);
        std::abort();
    }
    delete[] row;
    return 0;
}
