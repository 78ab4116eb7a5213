#include "export/csv_layout.h"

#include "export/shortest_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace {

__extension__ typedef unsigned __int128 Uint128;

// The interval as digits x 10^power of ten of µs, from its shortest text
// (0.1f is 1 x 10^-1), and the decimals a time of it takes in seconds.
struct Interval {
    uint32_t bits = 0;
    bool finite = false;
    bool negative = false;
    uint32_t digits = 0; // at most 9 of them
    int power = 0;
    int decimals = 0;
};

Interval Decompose(float us) {
    Interval in;
    in.bits = std::bit_cast<uint32_t>(us);
    in.finite = std::isfinite(us);
    if (!in.finite)
        return in;
    in.negative = std::signbit(us);
    const CsvDecimal d = ShortestDecimal(us);
    in.digits = d.digits;
    in.power = d.power;
    // In seconds the last digit stands for 10^(power - 6).
    in.decimals = in.digits == 0 ? 0 : std::max(0, 6 - in.power);
    return in;
}

// The interval of the last row made on this thread: a file has one, and its
// text costs more than the row.
const Interval& IntervalOf(float us) {
    thread_local Interval last = Decompose(0.0f);
    if (std::bit_cast<uint32_t>(us) != last.bits)
        last = Decompose(us);
    return last;
}

char* PutDigits(Uint128 v, int atLeast, char* out) {
    char digits[64]; // at most 60: a point's worth of zeros before 59 decimals
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    for (; n < atLeast; ++n)
        digits[n] = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

} // namespace

CsvDecimal ShortestDecimal(float value) {
    CsvDecimal d;
    char text[32];
    // "d.ddde+xx": the digits before 'e', and the power of the first.
    const auto end =
        std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific)
            .ptr;
    const char* p = text;
    int count = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') {
            d.digits = d.digits * 10 + static_cast<uint32_t>(*p - '0');
            ++count;
        }
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    d.power = exponent - (count - 1);
    for (; d.digits != 0 && d.digits % 10 == 0; d.digits /= 10)
        ++d.power;
    return d;
}

std::string CsvHeaderText(const int32_t (&channelTicks)[4], const CsvLayout& layout) {
    std::string text = layout.time ? "TIME_S," : "";
    for (int n = 0; n < 4; ++n) {
        if (channelTicks[n] == 1)
            text += {'C', 'H', static_cast<char>('0' + n), ','};
    }
    return text + "\r\n";
}

std::size_t CsvRowRoom(int channels, const CsvLayout& layout) {
    const auto values = static_cast<std::size_t>(std::max(channels, 0));
    return values * csv_detail::kValueRoom + (layout.time ? csv_detail::kTimeRoom : 0) + 2;
}

char* csv_detail::FormatLaidOutValue(float v, const CsvLayout& layout, char* out) {
    if (!layout.exact)
        return out + FormatValue(v, out);
    static_assert(kValueRoom >= kShortestTextRoom);
    return WriteShortestText(v, out);
}

char* csv_detail::FormatTimeColumn(int64_t sample, const CsvLayout& layout, char* out) {
    const Interval& in = IntervalOf(layout.intervalUs);
    if (!in.finite) {
        std::memcpy(out, "nan,", 4);
        return out + 4;
    }
    // |sample| < 2^63 and digits < 2^30: the product fits 128 bits.
    const uint64_t magnitude =
        sample < 0 ? uint64_t{0} - static_cast<uint64_t>(sample) : static_cast<uint64_t>(sample);
    const Uint128 product = Uint128{magnitude} * in.digits;
    if (product != 0 && (sample < 0) != in.negative)
        *out++ = '-';
    if (in.decimals == 0) {
        out = PutDigits(product, 1, out);
        // The interval is a whole number of seconds, or of tens of them.
        for (int n = in.power - 6; product != 0 && n > 0; --n)
            *out++ = '0';
    } else {
        char* const start = out;
        out = PutDigits(product, in.decimals + 1, out);
        const auto whole = out - start - in.decimals;
        std::memmove(start + whole + 1, start + whole, static_cast<std::size_t>(in.decimals));
        start[whole] = '.';
        ++out;
    }
    *out++ = ',';
    return out;
}

char* csv_detail::FormatLaidOutRow(const float* values, int channels, int64_t sample,
                                   const CsvLayout& layout, char* out) {
    if (layout.time)
        out = FormatTimeColumn(sample, layout, out);
    for (int c = 0; c < channels; ++c) {
        out = FormatLaidOutValue(values[c], layout, out);
        if (c + 1 < channels)
            *out++ = ',';
    }
    std::memcpy(out, "\r\n", 2);
    return out + 2;
}
