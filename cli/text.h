// Outside text (a driver's, a file's, a user's) as a line of a message or a
// listing shows it: one line, readable, of a bounded length.
#ifndef VELLOBRIN_CLI_TEXT_H
#define VELLOBRIN_CLI_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// The length of the UTF-8 character at p (at most n bytes there), 0 when the
// bytes there are no character (overlong forms, surrogates and code points
// beyond U+10FFFF included).
std::size_t Utf8Length(const unsigned char* p, std::size_t n);

// A backslash as \\, a tab, a line end or a carriage return as \t, \n, \r,
// any other control character and a byte that is no UTF-8 as \xNN; at most
// most bytes of the text, cut on a character boundary with "..." after.
std::string EscapedText(std::string_view text, std::size_t most = std::string_view::npos);

#endif
