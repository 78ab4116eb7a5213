// The automatic measurements of a bench oscilloscope, over the samples
// themselves (never the pyramid): minimum, maximum, peak-to-peak, mean, RMS
// and the frequency of the fundamental, for each channel of rows
// [first, end) of samples stored channel after channel within each row.
// Plain C++, so the window, `vellobrin stats` and a benchmark share it.
//
// The frequency counts rising crossings of the middle of the range with a
// hysteresis of a tenth of the peak-to-peak on either side, so noise smaller
// than that never counts as a period: a crossing is the first row above
// mid + pp/10 after one below mid - pp/10. With two crossings or more, the
// rows from the first to the last are a whole number of periods.
#ifndef VELLOBRIN_VIEW_MEASUREMENTS_H
#define VELLOBRIN_VIEW_MEASUREMENTS_H

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct Measurement {
    int64_t rows = 0; // rows with a number (NaN left out)
    double min = 0.0, max = 0.0, mean = 0.0, rms = 0.0;
    double PeakToPeak() const { return max - min; }
    // Whole periods between the first and last rising crossing, and the rows
    // they take: the period is periodRows / periods rows.
    int64_t periods = 0;
    int64_t periodRows = 0;
    // Cycles per row; none with fewer than two crossings.
    std::optional<double> CyclesPerRow() const {
        if (periods < 1 || periodRows <= 0)
            return std::nullopt;
        return static_cast<double>(periods) / static_cast<double>(periodRows);
    }
};

// One Measurement per channel in channels (positions in each row), over rows
// [first, end) of values (rows x stride floats). threads 0: the cores the
// process may use. Empty when asked to stop first.
std::vector<Measurement> Measure(const float* values, int stride, int64_t first, int64_t end,
                                 const std::vector<int>& channels, int threads = 0,
                                 std::stop_token stop = {});

// A value in engineering notation with digits significant digits and the
// SI prefix that puts it in [1, 1000): "-8.000 V", "12.50 mV", "1.000 kHz";
// "—" for NaN.
std::string EngineeringText(double value, const std::string& unit, int digits = 4);

#endif
