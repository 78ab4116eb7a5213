// The command line's own pieces: the nearest command to a mistyped word, and
// outside text shown as one bounded line.
#include "cli/options.h"
#include "cli/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NearestWord, NamesTheCommandMeantAndNothingFarOff) {
    const std::vector<std::string> commands = {"capture", "devices", "view", "plot", "stats"};
    struct Case {
        const char* typed;
        const char* meant;
    };
    for (const Case& c : {Case{"veiw", "view"}, Case{"captrue", "capture"}, Case{"plto", "plot"},
                          Case{"device", "devices"}, Case{"stat", "stats"}, Case{"x", ""},
                          Case{"frobnicate", ""}, Case{"", ""}})
        EXPECT_EQ(NearestWord(c.typed, commands), c.meant) << c.typed;
}

TEST(EscapedText, KeepsALineAndItsCharactersWholeWithinItsBound) {
    struct Case {
        std::string text;
        std::size_t most;
        std::string shown;
    };
    const Case cases[] = {
        {"AIO000", 200, "AIO000"},
        {"a\tb\nc\rd\\e", 200, "a\\tb\\nc\\rd\\\\e"},
        {"esc\x1b[31m", 200, "esc\\x1b[31m"},
        {"\xff\xfe ok", 200, "\\xff\\xfe ok"},
        {"\xc0\xaf", 200, "\\xc0\\xaf"},          // an overlong '/'
        {"\xed\xa0\x80", 200, "\\xed\\xa0\\x80"}, // a surrogate
        {"\xc2\x85", 200, "\\xc2\\x85"},          // C1 control NEL
        {"大量サンプル", 200, "大量サンプル"},
        {"大量サンプル", 7, "大量..."}, // never half a character
        {std::string(100000, 'A'), 200, std::string(200, 'A') + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapedText(c.text, c.most), c.shown) << c.text.substr(0, 20);
}

} // namespace
