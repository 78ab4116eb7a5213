// FormatValue against the C library's "%5.3f", which is what a saved file
// has always held.
#include "export/csv_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace {

std::string Formatted(float v) {
    char out[kFormatValueBufferSize];
    const std::size_t n = FormatValue(v, out);
    EXPECT_LE(n, kFormatValueBufferSize);
    return std::string(out, n);
}

std::string Printed(float v) {
    char out[64];
    const int n = std::snprintf(out, sizeof out, "%5.3f", static_cast<double>(v));
    return std::string(out, static_cast<std::size_t>(n));
}

// Compares bit patterns first, first + stride, ... up to last (inclusive) and
// reports the first few that differ.
void ExpectSameAsPrintf(uint64_t first, uint64_t last, uint64_t stride) {
    int reported = 0;
    uint64_t differing = 0;
    for (uint64_t bits = first; bits <= last; bits += stride) {
        const float v = std::bit_cast<float>(static_cast<uint32_t>(bits));
        char mine[kFormatValueBufferSize];
        char theirs[64];
        const std::size_t n = FormatValue(v, mine);
        const int m = std::snprintf(theirs, sizeof theirs, "%5.3f", static_cast<double>(v));
        if (static_cast<std::size_t>(m) == n && std::string_view(mine, n) == theirs)
            continue;
        ++differing;
        if (reported++ < 5)
            ADD_FAILURE() << "bits 0x" << std::hex << bits << ": \"" << std::string(mine, n)
                          << "\" instead of \"" << theirs << "\"";
    }
    EXPECT_EQ(differing, 0u);
}

// The whole bit space with a prime stride, cut in eight so the parts run in
// parallel; each part starts at a different offset within the stride.
class WholeRange : public testing::TestWithParam<uint64_t> {};

TEST_P(WholeRange, MatchesPrintf) {
    const uint64_t part = GetParam();
    const uint64_t size = uint64_t{1} << 29;
    ExpectSameAsPrintf(part * size + part, part * size + size - 1, 211);
}

INSTANTIATE_TEST_SUITE_P(EighthsOfTheBitSpace, WholeRange, testing::Range<uint64_t>(0, 8),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                             return "Part" + std::to_string(info.param + 1) + "of8";
                         });

// Where saved values live, finer: [0, 2] and [-2, -0] from their patterns.
class SmallMagnitudes : public testing::TestWithParam<uint64_t> {};

TEST_P(SmallMagnitudes, MatchesPrintf) {
    const uint64_t sign = GetParam();
    ExpectSameAsPrintf(sign, sign + 0x40000000u, 127);
}

INSTANTIATE_TEST_SUITE_P(BothSigns, SmallMagnitudes, testing::Values(0u, 0x80000000u),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                             return std::string(info.param == 0 ? "Positive" : "Negative");
                         });

TEST(FormatValue, MatchesPrintfOnRandomPatterns) {
    std::mt19937 random(20240611);
    int reported = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        const float v = std::bit_cast<float>(static_cast<uint32_t>(random()));
        if (Formatted(v) != Printed(v) && reported++ < 5)
            ADD_FAILURE() << std::hexfloat << v << ": \"" << Formatted(v) << "\" instead of \""
                          << Printed(v) << "\"";
    }
    EXPECT_EQ(reported, 0);
}

// Every pattern around the places where the method changes or the text
// grows: zero and the denormals, 2^24 where values become integers, the
// powers of ten of the integer part, FLT_MAX and the infinities and NaNs.
TEST(FormatValue, MatchesPrintfAroundBoundaries) {
    const float centres[] = {0.0f,  FLT_MIN, 0.0005f, 1.0f,  9.9995f, 16777216.0f,
                             1e10f, 1e19f,   1e20f,   1e38f, FLT_MAX, INFINITY};
    for (const float centre : centres) {
        for (const uint32_t sign : {0u, 0x80000000u}) {
            const int64_t bits = std::bit_cast<uint32_t>(centre) | sign;
            const int64_t first = std::max<int64_t>(int64_t{sign}, bits - 20000);
            const int64_t last = std::min<int64_t>(int64_t{sign} + 0x7fffffff, bits + 20000);
            ExpectSameAsPrintf(static_cast<uint64_t>(first), static_cast<uint64_t>(last), 1);
        }
    }
}

struct Expected {
    float value;
    const char* text;
};

TEST(FormatValue, TiesAndExtremes) {
    const Expected cases[] = {
        {0.1f, "0.100"},
        {-2.5f, "-2.500"},
        {12.3456f, "12.346"},
        {0.0f, "0.000"},
        {-0.0f, "-0.000"},
        // Not exactly halfway in binary: rounded from the value stored.
        {0.0005f, "0.001"},
        {-0.0005f, "-0.001"},
        {0.0015f, "0.002"},
        {9.9995f, "10.000"},
        {999.9995f, "1000.000"},
        {0.9995f, "0.999"},
        {1.0005f, "1.000"},
        // Exactly halfway: to even.
        {0.0625f, "0.062"},
        {0.1875f, "0.188"},
        {-2.5625f, "-2.562"},
        // Negatives rounding to zero keep their sign.
        {-0.0004f, "-0.000"},
        {-FLT_MIN, "-0.000"},
        {FLT_MIN, "0.000"},
        {std::bit_cast<float>(1u), "0.000"},
        {-std::bit_cast<float>(1u), "-0.000"},
        {std::bit_cast<float>(0x007fffffu), "0.000"},
        {123456.789f, "123456.789"},
        {1e7f, "10000000.000"},
        {16777215.0f, "16777215.000"},
        {16777216.0f, "16777216.000"},
        {16777218.0f, "16777218.000"},
        {-33554436.0f, "-33554436.000"},
        {1e19f, "9999999980506447872.000"},
        {18446744073709551616.0f, "18446744073709551616.000"},
        {1e20f, "100000002004087734272.000"},
        {FLT_MAX, "340282346638528859811704183484516925440.000"},
        {-FLT_MAX, "-340282346638528859811704183484516925440.000"},
        {INFINITY, "  inf"},
        {-INFINITY, " -inf"},
        {NAN, "  nan"},
        {-NAN, " -nan"},
        {std::bit_cast<float>(0x7f800001u), "  nan"}, // signalling
        {std::bit_cast<float>(0xffc12345u), " -nan"},
    };
    for (const Expected& c : cases)
        EXPECT_EQ(Formatted(c.value), c.text) << std::hexfloat << c.value;
}

// A locale whose decimal point is a comma: an installed one, or else one
// compiled into a scratch folder with the C library's own localedef.
const char* UseDecimalCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name))
            return name;
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("vellobrin_locale_" + std::to_string(::getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) > 1) // 1: warnings only
        return nullptr;
    setenv("LOCPATH", dir.c_str(), 1);
    const bool loaded = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    std::filesystem::remove_all(dir); // loaded (mapped) already
    return loaded ? "de_DE.UTF-8, compiled here" : nullptr;
}

// The decimal point stays a point whatever the desktop's locale says.
TEST(FormatValue, IgnoresTheLocale) {
    const char* chosen = UseDecimalCommaLocale();
    if (!chosen)
        GTEST_SKIP() << "no locale with a decimal comma can be had here";
    const bool comma = *std::localeconv()->decimal_point == ',';
    const std::string a = Formatted(-2.5f);
    const std::string b = Formatted(12.3456f);
    const std::string c = Formatted(FLT_MAX);
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_TRUE(comma) << chosen;
    EXPECT_EQ(a, "-2.500");
    EXPECT_EQ(b, "12.346");
    EXPECT_EQ(c, "340282346638528859811704183484516925440.000");
}

} // namespace
