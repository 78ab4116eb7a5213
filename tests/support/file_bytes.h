// A file's bytes, and a comparison of two files' bytes that shows where they
// part: files can be large, so a difference shows where it starts, not all
// of both.
#ifndef VELLOBRIN_TESTS_SUPPORT_FILE_BYTES_H
#define VELLOBRIN_TESTS_SUPPORT_FILE_BYTES_H

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
           << at << ":\n  actual:   ..." << ::testing::PrintToString(actual.substr(from, 80))
           << "\n  expected: ..." << ::testing::PrintToString(expected.substr(from, 80));
}

#endif
