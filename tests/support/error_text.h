// A driver's text for a code in tests, checked to end within the buffer and
// write no further.
#ifndef VELLOBRIN_TESTS_ERROR_TEXT_H
#define VELLOBRIN_TESTS_ERROR_TEXT_H

#include "driver/caio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

inline std::string TextOf(int32_t code) {
    char text[AIO_ERROR_STRING_SIZE + 1];
    std::memset(text, 0x7f, sizeof text);
    EXPECT_EQ(AioGetErrorString(code, text), 0) << code;
    EXPECT_EQ(text[AIO_ERROR_STRING_SIZE], 0x7f) << "wrote past the buffer for " << code;
    const std::size_t length = strnlen(text, AIO_ERROR_STRING_SIZE);
    EXPECT_LT(length, static_cast<std::size_t>(AIO_ERROR_STRING_SIZE)) << code;
    return std::string(text, length);
}

#endif
