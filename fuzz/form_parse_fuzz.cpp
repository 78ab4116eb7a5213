// The form's number reading against the C library's scanf, which it follows:
// the same verdict and the same value for every text, except where the
// framework departs on purpose (framework/numparse.h):
// - an integer outside 32 bits is refused (scanf gives a 64-bit value);
// - a float beyond the float range becomes an infinity of its sign;
// - where glibc's scanf starts a longer form that the text does not complete
//   ("0x" with no hex digit, an "infinity" cut short) and so refuses, the
//   number in front is read: the value scanf gives for the longest leading
//   part that it reads whole.
#include "framework/numparse.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Mismatch(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s differs from scanf for \"", what);
    for (unsigned char c : text)
        std::fprintf(stderr, std::isprint(c) ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "\"\n");
    std::abort();
}

// The value scanf "%lf" gives for the longest leading part of text that it
// reads to its end; false when there is none.
bool LongestScannedPrefix(const std::string& text, double& value) {
    for (std::size_t n = text.size(); n > 0; --n) {
        const std::string part = text.substr(0, n);
        int used = -1;
        if (std::sscanf(part.c_str(), "%lf%n", &value, &used) == 1 &&
            used == static_cast<int>(part.size()))
            return true;
    }
    return false;
}

void CheckInt(const std::string& text) {
    const std::string head = text.substr(0, 63);
    long expected = 0;
    const bool scanned = std::sscanf(head.c_str(), "%ld", &expected) == 1;
    const bool fits = scanned && expected >= INT32_MIN && expected <= INT32_MAX;
    std::int32_t got = 0;
    const bool ok = AfxParseInt32(text, got);
    if (ok != fits || (ok && got != expected))
        Mismatch("AfxParseInt32", text);
}

void CheckFloat(const std::string& text) {
    const std::string head = text.substr(0, 399).c_str(); // up to a NUL, as scanf reads
    double wide = 0;
    const bool scanned = std::sscanf(head.c_str(), "%lf", &wide) == 1;
    float got = 0;
    const bool ok = AfxParseFloat(text, got);
    if (scanned ? !ok : LongestScannedPrefix(head, wide) != ok)
        Mismatch("AfxParseFloat", text);
    if (!ok)
        return;
    if (std::isnan(wide)) {
        if (!std::isnan(got) || std::signbit(got) != std::signbit(wide))
            Mismatch("AfxParseFloat", text);
        return;
    }
    const float expected = std::fabs(wide) >= 3.4028235677973366e38
                               ? (std::signbit(wide) ? -INFINITY : INFINITY)
                               : static_cast<float>(wide);
    if (std::memcmp(&got, &expected, sizeof got) != 0)
        Mismatch("AfxParseFloat", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckInt(text);
    CheckFloat(text);
    return 0;
}
