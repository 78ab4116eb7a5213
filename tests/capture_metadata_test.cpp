// The pieces of the capture's record that a JSON reader and the time axis
// depend on: string escaping, the interval's decimals, the UTC stamps.
#include "app/metadata.h"
#include "export/shortest_text.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using metadata_detail::JsonString;
using metadata_detail::RowIntervalSeconds;
using metadata_detail::SamplingRateHz;
using metadata_detail::UtcIso8601;

struct TextCase {
    const char* name;
    // A std::string rather than a char pointer, so that a case can carry a zero byte. Such cases
    // pass their length: std::string("a\0b", 3) keeps all three bytes, where the pointer alone
    // would stop after the a.
    std::string text;
    std::string json;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonStringTest, IsAValidUtf8JsonLiteral) {
    EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    , JsonStringTest,
    ::testing::Values(TextCase{"Plain", "AIO000", "\"AIO000\""},
                      TextCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      TextCase{"ControlCharacters", std::string("\r\n\t\x01\x1f\x7f", 6),
                               "\"\\r\\n\\t\\u0001\\u001f\\u007f\""},
                      TextCase{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                      TextCase{"Utf8KeptAsItIs", "エラー ±10 V 😀", "\"エラー ±10 V 😀\""},
                      TextCase{"StrayContinuationByte", "a\x80z", "\"a\\ufffdz\""},
                      TextCase{"CutSequence", "a\xe3\x82", "\"a\\ufffd\\ufffd\""},
                      TextCase{"OverlongSlash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
                      TextCase{"Surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
                      TextCase{"BeyondUnicode", "\xf4\x90\x80\x80",
                               "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntervalCase {
    const char* name;
    float intervalUs;
    // Samples left out between two rows, so rows are thinning + 1 intervals apart: 0.1 us with 3
    // gives 0.4 us, or 4e-07 s. At 2147483647 the sum no longer fits in 32 bits, and 2147483648 x
    // 0.1 us must still come out as 214.7483648 s.
    int32_t thinning;
    const char* shortest;
    const char* rowSeconds;
    const char* rateHz;
};

void PrintTo(const IntervalCase& c, std::ostream* os) {
    *os << c.name;
}

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

// From the interval's shortest decimal, so 0.1f is 0.1 us and its row
// interval 1e-07 s, not the binary neighbours the float's own value gives.
TEST_P(IntervalTest, TimesComeFromTheShortestDecimal) {
    const IntervalCase& c = GetParam();
    EXPECT_EQ(ShortestText(c.intervalUs), c.shortest);
    EXPECT_EQ(RowIntervalSeconds(c.intervalUs, c.thinning), c.rowSeconds);
    // The rate is 1,000,000 / interval and ignores the thinning: 0.1 us gives 1e+07 both with 0
    // and with 3. The text differs from ShortestText's, which writes 1000 where this one writes
    // 1000.0.
    EXPECT_EQ(SamplingRateHz(c.intervalUs), c.rateHz);
}

INSTANTIATE_TEST_SUITE_P(
    , IntervalTest,
    ::testing::Values(
        IntervalCase{"TheDefault", 0.1f, 0, "0.1", "1e-07", "1e+07"},
        IntervalCase{"ThinnedByThree", 0.1f, 3, "0.1", "4e-07", "1e+07"},
        IntervalCase{"Whole", 1000.0f, 1, "1000", "0.002", "1000.0"},
        IntervalCase{"LargestThinning", 0.1f, 2147483647, "0.1", "214.7483648", "1e+07"},
        IntervalCase{"Third", 0.3333333f, 2, "0.3333333", "9.999999e-07", "3000000.30000003"},
        IntervalCase{"Large", 1e9f, 0, "1e+09", "1000.0", "0.001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UtcIso8601, HasMillisecondsAndAZone) {
    using namespace std::chrono;
    EXPECT_EQ(UtcIso8601(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcIso8601(system_clock::time_point{milliseconds{1798184711123}}),
              "2026-12-25T07:45:11.123Z");
    // Truncated, not rounded: .9996 s is still in second 0.
    EXPECT_EQ(UtcIso8601(system_clock::time_point{microseconds{999600}}),
              "1970-01-01T00:00:00.999Z");
    // Before the epoch the split must round down: -1 ms is second -1 plus 999 ms. Rounding toward
    // zero would give second 0 and a negative millisecond part.
    EXPECT_EQ(UtcIso8601(system_clock::time_point{milliseconds{-1}}), "1969-12-31T23:59:59.999Z");
}

} // namespace
