// The text of a saved file's header and of each of its rows: the one place
// that knows the columns, so a column option changes only this file.
#ifndef VELLOBRIN_EXPORT_CSV_LAYOUT_H
#define VELLOBRIN_EXPORT_CSV_LAYOUT_H

#include "export/csv_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// How a file's rows are shaped. The default is the dialog's save, byte for byte.
struct CsvLayout {
    bool time = false;    // a first column TIME_S: the row's time in seconds from the first sample
    bool exact = false;   // each value as the shortest text that reads back to the same float
                          // (std::to_chars), in place of "%5.3f"
    float intervalUs = 0; // the sampling interval in µs, for TIME_S
};

// The header: "TIME_S," when layout.time, then "CHn," for each n whose tick
// is exactly 1, then "\r\n".
std::string CsvHeaderText(const int32_t (&channelTicks)[4], const CsvLayout& layout);

// Bytes one row of `channels` values may take under layout, at most.
std::size_t CsvRowRoom(int channels, const CsvLayout& layout);

namespace csv_detail {

// Room a value and the separator after it may take in any layout: the
// shortest round-trip text of a float is at most 15 bytes, "%5.3f" 44.
inline constexpr std::size_t kValueRoom = kFormatValueBufferSize + 1;
// Room the time and its separator may take, at most 64: a sign, then at
// most 52 digits, or a point and at most 59 decimals (a float is at least
// 1e-45, and its shortest text has at most 9 digits).
inline constexpr std::size_t kTimeRoom = 96;

// Every layout but the default.
char* FormatLaidOutRow(const float* values, int channels, int64_t sample, const CsvLayout& layout,
                       char* out);

} // namespace csv_detail

// The row of sample number `sample` (its values values[0..channels)) at out,
// which has CsvRowRoom bytes; returns the end. With layout.time the row's
// time and a ',' come first; the values are separated by ',', with none after
// the last, and the row ends with "\r\n": the default layout gives the
// dialog's bytes.
//
// TIME_S is sample x interval, exact: the interval is taken as the shortest
// decimal that reads back to its float (0.1f is 0.1 µs), multiplied in
// integers, and always printed with the fewest decimals that hold the
// interval in seconds (7 for 0.1 µs: 0.0000000, 0.0000001, ...), so times
// never drift and line up. A zero interval gives "0" on every row, one that
// is not finite "nan". Exact values are std::to_chars' shortest text: "nan",
// "-nan", "inf", "-inf" for those (a NaN reads back as a NaN of the same
// sign, its payload is not kept), "-0" for minus zero.
//
// The shortest decimal that reads back to |value| (finite), as digits x
// 10^power with no trailing zero in digits: 0.1f is 1 x 10^-1, 0 is 0 x 10^0.
// TIME_S counts with it, and so does a record of the interval.
struct CsvDecimal {
    uint32_t digits = 0; // at most 9 of them
    int power = 0;
};
CsvDecimal ShortestDecimal(float value);

// Inline, as the default layout is the save's inner loop.
inline char* FormatCsvRow(const float* values, int channels, int64_t sample,
                          const CsvLayout& layout, char* out) {
    if (layout.time || layout.exact)
        return csv_detail::FormatLaidOutRow(values, channels, sample, layout, out);
    for (int c = 0; c + 1 < channels; ++c) {
        out += FormatValue(values[c], out);
        *out++ = ',';
    }
    if (channels > 0)
        out += FormatValue(values[channels - 1], out);
    std::memcpy(out, "\r\n", 2);
    return out + 2;
}

namespace csv_detail {

// One value's text under layout at out (kValueRoom bytes); returns its end.
char* FormatLaidOutValue(float v, const CsvLayout& layout, char* out);
// The time of sample under layout and a ',' after it at out (kTimeRoom
// bytes); returns its end.
char* FormatTimeColumn(int64_t sample, const CsvLayout& layout, char* out);

} // namespace csv_detail

#endif
