#include "export/csv_format.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Every float of magnitude 2^24 or more is an integer, and all of them fit
// 128 bits (FLT_MAX < 2^128).
__extension__ typedef unsigned __int128 Uint128;

constexpr char kPairs[] = "00010203040506070809"
                          "10111213141516171819"
                          "20212223242526272829"
                          "30313233343536373839"
                          "40414243444546474849"
                          "50515253545556575859"
                          "60616263646566676869"
                          "70717273747576777879"
                          "80818283848586878889"
                          "90919293949596979899";

// The two digits of v < 100 as they lie in memory, first digit in the low byte.
uint16_t Pair(uint32_t v) {
    uint16_t pair;
    std::memcpy(&pair, kPairs + 2 * v, 2);
    return pair;
}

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
        const auto pair = static_cast<unsigned>(v % 100);
        v /= 100;
        p -= 2;
        std::memcpy(p, kPairs + 2 * pair, 2);
    }
    if (v >= 10)
        std::memcpy(p - 2, kPairs + 2 * v, 2);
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

// The text of m * 2^shift, an integer of up to 39 digits. Kept out of line:
// such values are rare, and the common path then needs no saved registers.
[[gnu::noinline]] char* PutLarge(uint32_t m, uint32_t shift, char* out) {
    out = PutInteger(Uint128{m} << shift, out);
    std::memcpy(out, ".000", 4);
    return out + 4;
}

} // namespace

std::size_t FormatValue(float v, char* out) {
    const auto bits = std::bit_cast<uint32_t>(v);
    const bool negative = (bits >> 31) != 0;
    const uint32_t exponent = (bits >> 23) & 0xffu;
    const uint32_t fraction = bits & 0x7fffffu;

    if (exponent == 0xffu) {
        const char* text = fraction != 0 ? (negative ? " -nan" : "  nan")
                                         : (negative ? " -inf" : "  inf");
        std::memcpy(out, text, 5);
        return 5;
    }

    char* p = out + (negative ? 1 : 0);
    out[0] = '-';

    // 127 + 24: from 2^24 on the value is an integer m * 2^(e - 23).
    if (exponent >= 151u)
        return static_cast<std::size_t>(PutLarge(fraction | 0x800000u, exponent - 150u, p) - out);

    // A float has 24 significant bits and 1000 needs 7, so the product is
    // exact in a double; below 2^24 it stays under 2^52, where adding and
    // taking away 2^52 rounds it to an integer in the current rounding mode,
    // as printf rounds the exact value. (This needs strict IEEE arithmetic:
    // never build it with -ffast-math.)
    const double magnitude = static_cast<double>(std::bit_cast<float>(bits & 0x7fffffffu));
    const double scaled = magnitude * 1000.0;
    const double rounded = (scaled + 0x1p52) - 0x1p52;
    const auto thousandths = static_cast<uint64_t>(static_cast<int64_t>(rounded));

    const auto integer = static_cast<uint32_t>(thousandths / 1000);
    const auto decimals = static_cast<uint32_t>(thousandths % 1000);

    // Saved voltages have one or two integer digits. Their text is made in a
    // register and stored at once, so the reader of out (the sink copying the
    // piece) gets it forwarded from that one store.
    if constexpr (std::endian::native == std::endian::little) {
        if (integer < 100) {
            const uint64_t fraction3 = static_cast<uint64_t>('0' + decimals / 100) |
                                       uint64_t{Pair(decimals % 100)} << 8;
            uint64_t word;
            std::size_t length;
            if (integer < 10) {
                word = ('0' + integer) | uint64_t{'.'} << 8 | fraction3 << 16;
                length = 5;
            } else {
                word = Pair(integer) | uint64_t{'.'} << 16 | fraction3 << 24;
                length = 6;
            }
            if (negative) {
                word = word << 8 | uint64_t{'-'};
                ++length;
            }
            std::memcpy(out, &word, sizeof word);
            return length;
        }
    }

    p = PutUnsigned(integer, p);
    p[0] = '.';
    p[1] = static_cast<char>('0' + decimals / 100);
    std::memcpy(p + 2, kPairs + 2 * (decimals % 100), 2);
    return static_cast<std::size_t>(p + 4 - out);
}
