// The header and row text of each layout: the default is the dialog's bytes,
// the time column is exact at any row, exact values read back to the same
// float.
#include "export/csv_layout.h"
#include "support/reference_csv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the text of CSV headers and rows in two ways: against tables of literal lines, and by
// properties that must hold over many values. Nearly all row checks go through one helper, which
// sizes a buffer for the layout, formats into it and cuts it to what was written. The property
// tests compare default rows with a reference formatter, parse exact values back to floats, and
// subtract the times of neighbouring rows as whole numbers. Random input comes from fixed seeds,
// so a failure repeats.
__extension__ typedef __int128 Int128;

constexpr CsvLayout kDefault{};

// The fields go by position: time column, exact values, interval in microseconds. The bare {false,
// true, 0} used below is therefore exact values without a time.
CsvLayout Timed(float intervalUs, bool exact = false) {
    return {true, exact, intervalUs};
}

std::string RowText(const std::vector<float>& values, int64_t sample, const CsvLayout& layout) {
    const int channels = static_cast<int>(values.size());
    // The formatter is given no buffer size, so this room has to cover the longest row the layout
    // can make.
    std::string out(CsvRowRoom(channels, layout), '\0');
    char* const end = FormatCsvRow(values.data(), channels, sample, layout, out.data());
    // The returned pointer is one past the last character written; the unused room behind it is
    // cut off.
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

// GoogleTest takes only letters, digits and underscores in a parameter name, so "0.1 us, first"
// becomes "0_1_us__first". Two cases must not become the same name. The cast matters because
// isalnum is undefined for a negative char.
std::string Named(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

struct HeaderCase {
    const char* name;
    int32_t ticks[4];
    bool time;
    const char* text;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class Header : public testing::TestWithParam<HeaderCase> {};

TEST_P(Header, NamesTheColumns) {
    const HeaderCase& c = GetParam();
    // The interval is set even where the time is off, so those cases also show that it leaves no
    // trace in the header.
    EXPECT_EQ(CsvHeaderText(c.ticks, {c.time, false, 0.1f}), c.text);
}

const HeaderCase kHeaders[] = {
    {"all", {1, 1, 1, 1}, false, "CH0,CH1,CH2,CH3,\r\n"},
    {"none", {0, 0, 0, 0}, false, "\r\n"},
    {"only exactly 1 ticks", {2, -1, 1, 0}, false, "CH2,\r\n"},
    {"time and all", {1, 1, 1, 1}, true, "TIME_S,CH0,CH1,CH2,CH3,\r\n"},
    {"time alone", {0, 0, 0, 0}, true, "TIME_S,\r\n"},
    {"time and some", {0, 1, 0, 1}, true, "TIME_S,CH1,CH3,\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, Header, testing::ValuesIn(kHeaders),
                         [](const auto& info) { return Named(info.param.name); });

struct RowCase {
    const char* name;
    std::vector<float> values;
    int64_t sample;
    CsvLayout layout;
    const char* text;
};

void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

class Row : public testing::TestWithParam<RowCase> {};

TEST_P(Row, IsTheText) {
    const RowCase& c = GetParam();
    EXPECT_EQ(RowText(c.values, c.sample, c.layout), c.text);
}

const int64_t kMostSample = 2147483647; // 2^31 - 1

// The interval in seconds, in its shortest decimal form, sets the number of decimals, and the
// sample multiplies its digits. 0.3 us is 0.0000003 s, so sample 2147483647 gives 6442450941 with
// seven decimals, 644.2450941, although 0.3f is not exactly 0.3. A whole number of seconds has no
// point. Values have commas only between them, but a time is followed by one even when no value
// comes after it.
const RowCase kRows[] = {
    {"default", {0.1f, -2.5f, 12.3456f}, 7, kDefault, "0.100,-2.500,12.346\r\n"},
    {"default, no values", {}, 0, kDefault, "\r\n"},
    {"default, wide",
     {3.4028235e38f, -0.0f},
     0,
     kDefault,
     "340282346638528859811704183484516925440.000,-0.000\r\n"},
    {"0.1 us, first", {1.0f}, 0, Timed(0.1f), "0.0000000,1.000\r\n"},
    {"0.1 us, second", {1.0f}, 1, Timed(0.1f), "0.0000001,1.000\r\n"},
    {"0.1 us, ten millionth", {1.0f}, 10'000'000, Timed(0.1f), "1.0000000,1.000\r\n"},
    {"0.1 us, last", {1.0f}, kMostSample, Timed(0.1f), "214.7483647,1.000\r\n"},
    {"0.1 us, far beyond 2^31", {}, 4611686018427387904, Timed(0.1f), "461168601842.7387904,\r\n"},
    {"0.1 us, largest sample", {}, INT64_MAX, Timed(0.1f), "922337203685.4775807,\r\n"},
    {"1 us", {0.5f}, 1'234'567, Timed(1.0f), "1.234567,0.500\r\n"},
    {"10 us", {0.5f}, 3, Timed(10.0f), "0.00003,0.500\r\n"},
    {"10 us, last", {0.5f}, kMostSample, Timed(10.0f), "21474.83647,0.500\r\n"},
    {"3 us, last", {0.5f}, kMostSample, Timed(3.0f), "6442.450941,0.500\r\n"},
    {"0.3 us, last", {0.5f}, kMostSample, Timed(0.3f), "644.2450941,0.500\r\n"},
    {"0.001 us", {}, 123'456'789, Timed(0.001f), "0.123456789,\r\n"},
    {"1 s, no decimals", {}, 5, Timed(1e6f), "5,\r\n"},
    {"10 s", {}, 5, Timed(1e7f), "50,\r\n"},
    {"10 s, first", {}, 0, Timed(1e7f), "0,\r\n"},
    {"largest interval",
     {},
     kMostSample,
     Timed(FLT_MAX),
     "730750781987730450000000000000000000000000,\r\n"},
    {"smallest interval",
     {},
     kMostSample,
     Timed(0x1p-149f),
     "0.000000000000000000000000000000000000000002147483647,\r\n"},
    {"zero interval", {}, 42, Timed(0.0f), "0,\r\n"},
    {"no interval", {}, 42, Timed(NAN), "nan,\r\n"},
    {"time and wide values",
     {3.4028235e38f},
     1,
     Timed(0.1f),
     "0.0000001,340282346638528859811704183484516925440.000\r\n"},
    {"exact", {0.1f, -2.5f, 12.3456f}, 0, {false, true, 0}, "0.1,-2.5,12.3456\r\n"},
    {"exact, edges",
     {-0.0f, 0x1p-149f, FLT_MAX, 1e-7f},
     0,
     {false, true, 0},
     "-0,1e-45,3.4028235e+38,1e-07\r\n"},
    {"exact, not numbers",
     {NAN, -NAN, INFINITY, -INFINITY},
     0,
     {false, true, 0},
     "nan,-nan,inf,-inf\r\n"},
    {"exact and timed", {0.25f, 1e10f}, 2, Timed(0.1f, true), "0.0000002,0.25,1e+10\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, Row, testing::ValuesIn(kRows),
                         [](const auto& info) { return Named(info.param.name); });

// The default layout is the plain "%5.3f" row, for values of every kind.
TEST(DefaultLayout, IsTheReferenceRow) {
    std::mt19937 random(17);
    for (int n = 0; n < 20'000; ++n) {
        std::vector<float> values(1 + n % 4);
        // Every third row takes raw bit patterns, which bring in NaNs, infinities and huge values;
        // the others stay within 120 of zero. As the widths repeat every four rows, each width
        // gets both kinds.
        for (float& v : values)
            v = n % 3 == 0 ? std::bit_cast<float>(static_cast<uint32_t>(random()))
                           : std::uniform_real_distribution<float>(-120.0f, 120.0f)(random);
        // The row number goes in as the sample, yet the reference never sees it: without a time
        // column it must not show.
        ASSERT_EQ(RowText(values, n, kDefault),
                  ReferenceRow(values.data(), static_cast<int>(values.size())));
    }
}

// Every exact value reads back to its own bits; a NaN to a NaN of its sign.
TEST(ExactLayout, ReadsBackToTheSameFloat) {
    // Both zeros, the smallest and largest denormals and the ends of the normal range. 16777217
    // has no float of its own and is stored as 16777216.
    std::vector<float> values = {0.0f,    -0.0f,    0x1p-149f,        -0x1p-149f,  FLT_MIN,
                                 FLT_MAX, -FLT_MAX, 0x1.fffffcp-127f, 16777217.0f, 0.1f,
                                 NAN,     -NAN,     INFINITY,         -INFINITY};
    std::mt19937 random(71);
    for (int n = 0; n < 200'000; ++n)
        values.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
    for (const float v : values) {
        const std::string text = RowText({v}, 0, {false, true, 0});
        ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
        float back = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 2, back);
        ASSERT_EQ(error, std::errc{}) << text;
        // The parse must stop right at the line end, or a number followed by stray characters
        // would pass.
        ASSERT_EQ(end, text.data() + text.size() - 2) << text;
        // The text of a NaN carries its sign but not its payload, so its bits cannot be compared.
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(back)) << text;
            EXPECT_EQ(std::signbit(back), std::signbit(v)) << text;
        } else {
            // Bits rather than values, since -0 and 0 compare equal as floats.
            ASSERT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(v)) << text;
        }
    }
}

// Rows one interval apart differ by exactly the interval's digits, with the
// same number of decimals, across carries and at the far end of the range.
TEST(TimeColumn, StepsByExactlyTheInterval) {
    struct Case {
        float us;
        // For 2.5 us, 0.0000025 s has seven decimals and counts 25 units of the last one.
        int64_t digits; // of the interval, in units of its last decimal
        std::size_t decimals;
    };
    const Case cases[] = {{0.1f, 1, 7}, {1.0f, 1, 6}, {10.0f, 1, 5},
                          {3.0f, 3, 6}, {0.7f, 7, 7}, {2.5f, 25, 7}};
    for (const Case& c : cases) {
        // The second start crosses a carry: at 0.1 us, sample 9999999 is 0.9999999 and the next is
        // 1.0000000. The last start is divided by 100 so that even 25 units a sample stay within
        // 64 bits.
        for (const int64_t from : {int64_t{0}, int64_t{9'999'990}, kMostSample - 20,
                                   int64_t{1} << 40, INT64_MAX / 100 - 20}) {
            // Below any time, so the first row of a run has nothing to be compared with.
            Int128 before = -1;
            for (int64_t s = from; s < from + 20; ++s) {
                std::string text = RowText({}, s, Timed(c.us));
                text.resize(text.size() - 3); // ",\r\n"
                const auto point = text.find('.');
                ASSERT_EQ(text.size() - point - 1, c.decimals) << text;
                // Without its point the time is a whole number of last decimals, 0.0000025 giving
                // 25, so the difference below is exact, with no floating-point rounding.
                text.erase(point, 1);
                Int128 now = 0;
                for (const char d : text)
                    now = now * 10 + (d - '0');
                if (before >= 0) {
                    ASSERT_TRUE(now - before == c.digits) << c.us << " at " << s << ": " << text;
                }
                before = now;
            }
        }
    }
}

} // namespace
