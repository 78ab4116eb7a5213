// Whether a text is well-formed UTF-8, for the checks of the driver
// libraries' error texts and of the cut behind them.
#ifndef VELLOBRIN_TESTS_UTF8_CHECK_H
#define VELLOBRIN_TESTS_UTF8_CHECK_H

#include <cstddef>
#include <string>

inline bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t extra = b < 0x80         ? 0
                                  : (b >> 5) == 6  ? 1
                                  : (b >> 4) == 14 ? 2
                                  : (b >> 3) == 30 ? 3
                                                   : 9;
        if (extra == 9 || i + extra >= s.size() + (extra == 0)) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

#endif
