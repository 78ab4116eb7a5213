// The shortest text that reads back to the same number (std::to_chars): a
// float's own shortest ("0.1"), not that of the double it widens to
// ("0.10000000149011612"). NaN and infinities read "nan", "-nan", "inf",
// "-inf", minus zero "-0". The one helper for it: the rows of exact values,
// the capture's record and the view's captions use it.
#ifndef VELLOBRIN_EXPORT_SHORTEST_TEXT_H
#define VELLOBRIN_EXPORT_SHORTEST_TEXT_H

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>

// Room for the text of any float or double: "-2.2250738585072014e-308" is 24.
inline constexpr std::size_t kShortestTextRoom = 32;

// The text at out (kShortestTextRoom bytes); returns its end.
template <std::floating_point T> char* WriteShortestText(T value, char* out) {
    return std::to_chars(out, out + kShortestTextRoom, value).ptr;
}

template <std::floating_point T> std::string ShortestText(T value) {
    char text[kShortestTextRoom];
    return {text, WriteShortestText(value, text)};
}

#endif
