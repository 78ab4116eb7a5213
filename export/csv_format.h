// The text of one saved value: exactly what "%5.3f" gives for it in the C
// locale, made without printf and without looking at the locale, so a save is
// fast and reads the same on every desktop.
#ifndef VELLOBRIN_EXPORT_CSV_FORMAT_H
#define VELLOBRIN_EXPORT_CSV_FORMAT_H

#if defined(__FAST_MATH__)
#error "FormatValue needs strict IEEE arithmetic: build without -ffast-math"
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Room FormatValue may use. The longest text is 44 bytes: a sign, the 39
// integer digits of FLT_MAX and ".000".
inline constexpr std::size_t kFormatValueBufferSize = 48;

namespace csv_detail {

// The digits of 0 .. count-1, each with leading zeros to `digits` places.
template <std::size_t digits, std::size_t count> struct DigitTable {
    char text[count][4];
    constexpr DigitTable() : text{} {
        for (std::size_t n = 0; n < count; ++n) {
            for (std::size_t i = 0, rest = n; i < digits; ++i, rest /= 10)
                text[n][digits - 1 - i] = static_cast<char>('0' + rest % 10);
        }
    }
};
inline constexpr DigitTable<3, 1000> kThreeDigits;
inline constexpr DigitTable<2, 100> kTwoDigits;

// Bytes p[0..sizeof(T)) as a T; p[0] is the lowest byte on this host.
template <class T> T Load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Every value FormatValue's inline part leaves: |v| >= 99, NaN, infinities.
std::size_t FormatRareValue(float v, char* out);

} // namespace csv_detail

// Writes the text of v to out (at least kFormatValueBufferSize bytes, not
// terminated) and returns its length. Three decimals, rounded from the exact
// binary value with the current rounding mode (ties to even by default); a
// set sign bit always shows, so -0.0f and tiny negatives give "-0.000"; NaN
// and the infinities are right-aligned in five: "  nan", " -nan", "  inf",
// " -inf".
//
// Inline, since a save formats millions of values, nearly all below 99 in
// magnitude: their text is made in a register and stored at once, which also
// lets the sink's copy of it be forwarded from that one store.
inline std::size_t FormatValue(float v, char* out) {
    using namespace csv_detail;
    const auto bits = std::bit_cast<uint32_t>(v);
    const uint32_t magnitudeBits = bits & 0x7fffffffu;
    if (std::endian::native != std::endian::little || magnitudeBits >= 0x42c60000u) // 99.0f
        return FormatRareValue(v, out);

    // A float has 24 significant bits and 1000 needs 7, so the product is
    // exact in a double. Adding 2^52 rounds it to an integer in the current
    // rounding mode, as printf rounds the exact value, and leaves that integer
    // in the low bits.
    const double scaled = static_cast<double>(std::bit_cast<float>(magnitudeBits)) * 1000.0;
    const auto thousandths = static_cast<uint32_t>(std::bit_cast<uint64_t>(scaled + 0x1p52));
    const uint32_t integer = thousandths / 1000; // below 100
    const uint64_t decimals = Load<uint32_t>(kThreeDigits.text[thousandths - integer * 1000]);

    uint64_t text; // the bytes of the text, the first in the lowest
    std::size_t length;
    if (integer < 10) {
        text = ('0' + integer) | uint64_t{'.'} << 8 | decimals << 16;
        length = 5;
    } else {
        text = Load<uint16_t>(kTwoDigits.text[integer]) | uint64_t{'.'} << 16 | decimals << 24;
        length = 6;
    }
    if (bits >> 31) {
        text = text << 8 | uint64_t{'-'};
        ++length;
    }
    std::memcpy(out, &text, sizeof text);
    return length;
}

#endif
