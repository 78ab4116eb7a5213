// The shortest text that reads back to the same number (std::to_chars): a
// float's own shortest ("0.1"), not that of the double it widens to
// ("0.10000000149011612"). NaN and infinities read "nan", "-nan", "inf",
// "-inf", minus zero "-0". The one helper for it; a row of exact values
// writes the same text in place (csv_layout.h).
#ifndef VELLOBRIN_EXPORT_SHORTEST_TEXT_H
#define VELLOBRIN_EXPORT_SHORTEST_TEXT_H

#include <charconv>
#include <concepts>
#include <string>

template <std::floating_point T> std::string ShortestText(T value) {
    char text[32]; // "-2.2250738585072014e-308" is the longest, 24
    return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

#endif
