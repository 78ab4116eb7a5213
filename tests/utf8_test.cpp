// The copy behind every driver library's AioGetErrorString, on texts too
// long for the buffer.
#include "driver/utf8.h"
#include "support/utf8_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CutCase {
    const char* name;
    std::string text;
    // Bytes the copy may write, terminator included, so at most size - 1 bytes of text fit.
    std::size_t size;
    std::size_t expectedLength;
};

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8Cut, CutsOnACharacterBoundary) {
    const CutCase& c = GetParam();
    // One byte more than the copy is told of, filled with a marker: if the marker changes, the
    // copy wrote past its size.
    std::vector<char> out(c.size + 1, '\x7f');
    caio::CopyUtf8Truncated(c.text, out.data(), c.size);
    EXPECT_EQ(out[c.size], '\x7f');
    const std::string got(out.data());
    EXPECT_EQ(got.size(), c.expectedLength);
    EXPECT_EQ(got, c.text.substr(0, c.expectedLength));
    EXPECT_TRUE(ValidUtf8(got));
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Found by GoogleTest through argument-dependent lookup, so a failure names the case and not its
// raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

// With 256 bytes, 255 are left for text. ThreeByteSplit keeps 1 + 84 * 3 = 253, as another
// character would end at 256; FourByteSplit keeps 1 + 63 * 4 = 253. The names become test names,
// so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Cut,
    ::testing::Values(CutCase{"Fits", "正常終了", 256, 12},
                      CutCase{"ExactlyFull", Repeat("あ", 85), 256, 255},
                      CutCase{"AsciiCut", std::string(300, 'a'), 256, 255},
                      CutCase{"ThreeByteSplit", "a" + Repeat("あ", 100), 256, 253},
                      CutCase{"ThreeByteSplitLate", "ab" + Repeat("あ", 100), 256, 254},
                      CutCase{"FourByteSplit", "a" + Repeat("\xF0\x9F\x98\x80", 100), 256, 253},
                      CutCase{"TwoByteSplit", Repeat("\xC3\xA9", 200), 256, 254},
                      CutCase{"OnlyTerminator", "abc", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
