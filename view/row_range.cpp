/*
 * Turns the optional texts of two bounds into a half-open range of row numbers. The whole file is
 * set as the range first and each given bound then narrows it. Both bounds share one parser and
 * one rounding rule, so a range that ends at some time and another that starts there neither
 * overlap nor leave a row out.
 */
#include "view/row_range.h"

#include "view/measurements.h"

#include <charconv>
#include <cmath>
#include <map>

namespace {

bool Bound(const char* name, const std::optional<std::string>& text, double secondsPerRow,
           int64_t rows, int64_t* row, std::string* why) {
    if (!text)
        return true;
    const bool seconds = secondsPerRow > 0.0;
    double value = 0.0;
    const char* begin = text->data();
    const char* stop = begin + text->size();
    const auto [next, ec] = std::from_chars(begin, stop, value);
    const std::string unit(next, stop);
    static const std::map<std::string, double> units = {{"", 1.0},    {"s", 1.0},   {"ms", 1e-3},
                                                        {"us", 1e-6}, {"µs", 1e-6}, {"ns", 1e-9}};
    const auto found = units.find(unit);
    // from_chars also accepts inf and nan, hence the finite check. Trailing text lands in unit and
    // fails the lookup.
    if (ec != std::errc() || !std::isfinite(value) || found == units.end() ||
        (!seconds && !unit.empty())) {
        *why = std::string("--") + name + " " + *text + ": expected " +
               (seconds ? "seconds, such as 0.5, 2ms or 150us"
                        : "a row number (the file has no capture record that gives seconds)");
        return false;
    }
    const double at = seconds ? value * found->second / secondsPerRow : value;
    // Rounds up to the first row at or after the bound: 2.5 gives row 3. The 1e-9 absorbs division
    // error, so 3.0000000001 still gives 3. Limits are applied before the cast, which must not see
    // a value too large for int64_t.
    const double whole = std::ceil(at - 1e-9);
    *row = whole <= 0.0                         ? 0
           : whole >= static_cast<double>(rows) ? rows
                                                : static_cast<int64_t>(whole);
    return true;
}

} // namespace

bool RowRange(const std::optional<std::string>& from, const std::optional<std::string>& to,
              double secondsPerRow, int64_t rows, int64_t* first, int64_t* end, std::string* why) {
    *first = 0;
    *end = rows;
    if (!Bound("from", from, secondsPerRow, rows, first, why) ||
        !Bound("to", to, secondsPerRow, rows, end, why))
        return false;
    // An empty file ends here too, even with neither bound given.
    if (*first >= *end) {
        std::string asked;
        if (from)
            asked += "--from " + *from;
        if (to)
            asked += (asked.empty() ? "--to " : " --to ") + *to;
        *why = "--from and --to hold no rows of the file (" + asked + "; it has " +
               std::to_string(rows) + " rows" +
               (secondsPerRow > 0.0
                    ? ", " + EngineeringText(static_cast<double>(rows) * secondsPerRow, "s")
                    : std::string()) +
               ")";
        return false;
    }
    return true;
}
