// The rows that --from T --to T name, for every command that takes them.
#ifndef VELLOBRIN_VIEW_ROW_RANGE_H
#define VELLOBRIN_VIEW_ROW_RANGE_H

#include <cstdint>
#include <optional>
#include <string>

// [*first, *end) of a file of rows rows: T in seconds when secondsPerRow is
// positive (a unit may follow: 2ms, 150us), a row number otherwise; an absent
// bound is the file's start or end. Half-open: the rows whose time is at or
// after from and before to. False, with *why naming the option and its
// value, when a bound is no such number or the range holds no rows.
bool RowRange(const std::optional<std::string>& from, const std::optional<std::string>& to,
              double secondsPerRow, int64_t rows, int64_t* first, int64_t* end, std::string* why);

#endif
