// The text of one saved value: exactly what "%5.3f" gives for it in the C
// locale, made without printf and without looking at the locale, so a save is
// fast and reads the same on every desktop.
#ifndef VELLOBRIN_EXPORT_CSV_FORMAT_H
#define VELLOBRIN_EXPORT_CSV_FORMAT_H

#include <cstddef>

// Room FormatValue may use. The longest text is 44 bytes: a sign, the 39
// integer digits of FLT_MAX and ".000".
inline constexpr std::size_t kFormatValueBufferSize = 48;

// Writes the text of v to out (at least kFormatValueBufferSize bytes, not
// terminated) and returns its length. Three decimals, rounded from the exact
// binary value with the current rounding mode (ties to even by default); a
// set sign bit always shows, so -0.0f and tiny negatives give "-0.000"; NaN
// and the infinities are right-aligned in five: "  nan", " -nan", "  inf",
// " -inf".
std::size_t FormatValue(float v, char* out);

#endif
