// The capture's progress on a terminal: one line on standard error, redrawn
// at most ten times a second.
#ifndef VELLOBRIN_APP_PROGRESS_LINE_H
#define VELLOBRIN_APP_PROGRESS_LINE_H

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    // Shown only when enabled and standard error is a terminal.
    ProgressLine(bool enabled, int64_t total);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Samples taken so far; redraws when a tenth of a second has passed.
    void Update(int64_t taken);
    // Draws the last count and ends the line, so what follows on standard
    // error starts on a line of its own.
    void Finish(int64_t taken);

    // The text for taken samples after elapsed seconds (for tests).
    static std::string Text(int64_t taken, int64_t total, double elapsed);

private:
    using Clock = std::chrono::steady_clock;
    bool m_shown;
    bool m_drawn = false;
    int64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_last;
};

#endif
