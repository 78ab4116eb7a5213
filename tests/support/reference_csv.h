// What a saved file must hold, made the plain way: every value through the C
// library's "%5.3f", commas between, CR LF after each row.
#ifndef VELLOBRIN_TESTS_REFERENCE_CSV_H
#define VELLOBRIN_TESTS_REFERENCE_CSV_H

#include "acquisition/held_data.h"

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string ReferenceRow(const float* values, int channels) {
    std::string row;
    for (int i = 0; i < channels; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%5.3f", static_cast<double>(values[i]));
        if (i != 0)
            row += ',';
        row += text;
    }
    return row + "\r\n";
}

// The header line, then every (thinning + 1)-th sample of the held data.
inline std::string ReferenceCsv(const std::string& header, const HeldData& d, int32_t thinning) {
    std::string out = header + "\r\n";
    for (int64_t s = 0; s < d.Samples(); s += int64_t{thinning} + 1)
        out += ReferenceRow(d.Sample(static_cast<int32_t>(s)), d.Channels());
    return out;
}

#endif
