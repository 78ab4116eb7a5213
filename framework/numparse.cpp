#include "framework/numparse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {
// Reading numbers is independent of the user's locale: the form always uses
// a period as the decimal point, as it shows its own values.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}
} // namespace

bool AfxParseInt32(const std::string& text, std::int32_t& out) {
    const std::string head = text.substr(0, 63);
    const char* s = head.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll_l(s, &end, 10, CLocale());
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool AfxParseFloat(const std::string& text, float& out) {
    const std::string head = text.substr(0, 399);
    const char* s = head.c_str();
    char* end = nullptr;
    const double d = strtod_l(s, &end, CLocale());
    if (end == s)
        return false;
    // FLT_MAX plus half an ulp: from there on, rounding to float overflows.
    constexpr double kFloatOverflow = 3.4028235677973366e38;
    if (std::isnan(d))
        out = std::signbit(d) ? -NAN : NAN;
    else if (std::fabs(d) >= kFloatOverflow)
        out = std::signbit(d) ? -INFINITY : INFINITY;
    else
        out = static_cast<float>(d);
    return true;
}
