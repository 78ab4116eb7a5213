// The form's number reading, on its own and without Qt, so that it can be
// checked against the C library's scanf by a fuzzer as well as by the tests.
#ifndef VELLOBRIN_FRAMEWORK_NUMPARSE_H
#define VELLOBRIN_FRAMEWORK_NUMPARSE_H

#include <cstdint>
#include <string>

// scanf's "%ld" on at most the first 63 characters: leading blanks and a
// sign, digits up to the first other character, in the C locale. A value
// outside 32 bits cannot be held in the field, so it is refused like a text
// with no number.
bool AfxParseInt32(const std::string& text, std::int32_t& out);

// scanf's "%lf" on at most the first 399 characters, in the C locale,
// narrowed to float. Beyond the float range the value becomes an infinity of
// its sign rather than an undefined conversion. Where the text starts a
// longer form that it does not complete ("0x" with no hex digit, an
// "infinity" cut short), the number in front of it is read ("0x" is 0,
// "infinf" an infinity), by the rule that reading stops at the first
// character that does not belong to the number; glibc's scanf, which can put
// back only one character, refuses such a text.
bool AfxParseFloat(const std::string& text, float& out);

#endif
