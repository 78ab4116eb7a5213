#include "app/progress_line.h"

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace {

std::string Duration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        return "--:--";
    const auto whole = static_cast<long long>(seconds);
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%04.1f", whole / 60,
                      seconds - static_cast<double>(whole / 60 * 60));
    return text;
}

std::string Rate(double perSecond) {
    char text[48];
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.1f M", perSecond / 1e6);
    else if (perSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f k", perSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f ", perSecond);
    return text;
}

} // namespace

ProgressLine::ProgressLine(bool enabled, int64_t total)
    : m_shown(enabled && ::isatty(STDERR_FILENO) == 1), m_total(total), m_start(Clock::now()),
      m_last(m_start) {
}

std::string ProgressLine::Text(int64_t taken, int64_t total, double elapsed) {
    const int64_t percent = total > 0 ? taken * 100 / total : 100;
    const double rate = elapsed > 0 ? static_cast<double>(taken) / elapsed : 0;
    const double left = rate > 0 ? static_cast<double>(total - taken) / rate : -1;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%3lld%%  %lld of %lld samples  %s elapsed  %ssamples/s  %s left",
                  static_cast<long long>(percent), static_cast<long long>(taken),
                  static_cast<long long>(total), Duration(elapsed).c_str(), Rate(rate).c_str(),
                  Duration(left).c_str());
    return text;
}

void ProgressLine::Update(int64_t taken) {
    if (!m_shown)
        return;
    const Clock::time_point now = Clock::now();
    if (m_drawn && now - m_last < std::chrono::milliseconds(100))
        return;
    m_last = now;
    m_drawn = true;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    // Back to the line's start, the text, then clear what a longer text left.
    std::fprintf(stderr, "\r%s\033[K", Text(taken, m_total, elapsed).c_str());
    std::fflush(stderr);
}

void ProgressLine::Finish(int64_t taken) {
    if (!m_drawn)
        return;
    m_drawn = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
    std::fprintf(stderr, "\r%s\033[K\n", Text(taken, m_total, elapsed).c_str());
    std::fflush(stderr);
}
