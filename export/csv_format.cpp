#include "export/csv_format.h"

namespace {

using csv_detail::kTwoDigits;

// Every float of magnitude 2^24 or more is an integer, and all of them fit
// 128 bits (FLT_MAX < 2^128).
__extension__ typedef unsigned __int128 Uint128;

int DigitCount(uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Decimal digits of v, no leading zeros ("0" for zero); returns the end.
char* PutUnsigned(uint64_t v, char* out) {
    char* const end = out + DigitCount(v);
    char* p = end;
    while (v >= 100) {
        p -= 2;
        std::memcpy(p, kTwoDigits.text[v % 100], 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(p - 2, kTwoDigits.text[v], 2);
    else
        p[-1] = static_cast<char>('0' + v);
    return end;
}

// Exactly 19 digits of v < 10^19, with leading zeros.
char* PutNineteen(uint64_t v, char* out) {
    for (int i = 18; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return out + 19;
}

char* PutInteger(Uint128 v, char* out) {
    constexpr uint64_t kChunk = 10000000000000000000u; // 10^19
    const auto low = static_cast<uint64_t>(v % kChunk);
    v /= kChunk;
    if (v == 0)
        return PutUnsigned(low, out);
    const auto middle = static_cast<uint64_t>(v % kChunk);
    const auto high = static_cast<uint64_t>(v / kChunk);
    if (high != 0) {
        out = PutUnsigned(high, out);
        out = PutNineteen(middle, out);
    } else {
        out = PutUnsigned(middle, out);
    }
    return PutNineteen(low, out);
}

} // namespace

std::size_t csv_detail::FormatRareValue(float v, char* out) {
    const auto bits = std::bit_cast<uint32_t>(v);
    const bool negative = (bits >> 31) != 0;
    const uint32_t exponent = (bits >> 23) & 0xffu;
    const uint32_t fraction = bits & 0x7fffffu;

    if (exponent == 0xffu) {
        const char* text =
            fraction != 0 ? (negative ? " -nan" : "  nan") : (negative ? " -inf" : "  inf");
        std::memcpy(out, text, 5);
        return 5;
    }

    char* p = out;
    if (negative)
        *p++ = '-';

    if (exponent >= 151u) {
        // From 2^24 (exponent 127 + 24) on, the value is the integer
        // m * 2^(exponent - 150) with m the 24-bit significand.
        p = PutInteger(Uint128{fraction | 0x800000u} << (exponent - 150u), p);
        std::memcpy(p, ".000", 4);
        return static_cast<std::size_t>(p + 4 - out);
    }

    // As in FormatValue: exact product, rounded in the current mode. Below
    // 2^24 the product stays under 2^34.
    const double magnitude = static_cast<double>(std::bit_cast<float>(bits & 0x7fffffffu));
    const double scaled = magnitude * 1000.0;
    const double rounded = (scaled + 0x1p52) - 0x1p52;
    const auto thousandths = static_cast<uint64_t>(static_cast<int64_t>(rounded));
    const auto decimals = static_cast<uint32_t>(thousandths % 1000);
    p = PutUnsigned(thousandths / 1000, p);
    *p++ = '.';
    std::memcpy(p, csv_detail::kThreeDigits.text[decimals], 3);
    return static_cast<std::size_t>(p + 3 - out);
}
