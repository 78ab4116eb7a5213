/*
 * Makes outside text printable one character at a time: EscapedText asks Utf8Length how many bytes
 * stand at each position and copies or escapes that many, or escapes a single byte when the answer
 * is 0.
 */
#include "cli/text.h"

std::size_t Utf8Length(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be an overlong form, after ED one above 9F a
        // surrogate: ED A0 80 gives 0.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || length > n || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

std::string EscapedText(std::string_view text, std::size_t most) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && i < most) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
        // Measured against the whole text, not against most: a two-byte character with most 1 is
        // left out whole, where a shortened view would show its first byte as \xNN.
        const std::size_t length = Utf8Length(p, text.size() - i);
        if (length > 0 && i + length > most)
            break;
        // C2 80 to C2 9F are two-byte control characters; a non-zero length guarantees that p[1]
        // exists.
        const bool control = *p < 0x20 || *p == 0x7f || (*p == 0xC2 && length && p[1] < 0xA0);
        if (*p == '\\') {
            out += "\\\\";
        } else if (*p == '\t') {
            out += "\\t";
        } else if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\r') {
            out += "\\r";
        } else if (length == 0 || control) {
            for (std::size_t k = 0; k < (length ? length : 1); ++k) {
                out += "\\x";
                out += kHex[p[k] >> 4];
                out += kHex[p[k] & 15];
            }
        } else {
            out.append(text.data() + i, length);
        }
        i += length ? length : 1;
    }
    if (i < text.size())
        out += "...";
    return out;
}
