// The waveform window of `vellobrin capture --view`: the rows drawn as they
// are written, the newest at the right, the last 10 s of the run rolling by
// (the whole run while it is shorter); once the capture ends, the whole of
// it, read again from the file put in place, to zoom and measure as
// `vellobrin view` does. The capture runs on a thread of its own and never
// waits for the window: each read is reduced to the pyramid's finest pairs
// (one per 64 rows) on the capture's thread and handed over under a short
// lock, and the window grows its pyramid from them at about 15 frames a
// second, so memory while it runs is the pyramid's, about 3.6 % of the
// samples. Plain C++, so the program's dispatch can reach it without Qt.
#ifndef VELLOBRIN_VIEW_LIVE_VIEW_H
#define VELLOBRIN_VIEW_LIVE_VIEW_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct LiveViewSetup {
    std::vector<std::string> names; // one per value of a row
    double secondsPerRow = 0.0;
    std::string caption; // the title's end, e.g. the output's name
};

class LiveView {
public:
    // Blocks the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1) in
    // the calling thread, so that neither it nor Qt's threads take them, and
    // opens the display as `vellobrin view` does. Nothing when there is
    // none: "vellobrin COMMAND: no display ..." is said and *status is 8.
    static std::unique_ptr<LiveView> Open(const char* command, int* status);
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Rows of the capture in the order written, row k at first + k * stride,
    // from the capture's thread; O(rows), and never a wait for the window.
    // A row out of order or another count of channels than the setup's ends
    // what is shown (never samples misplaced); after the window closed, rows
    // are dropped.
    void Rows(const float* first, std::size_t stride, int channels, int64_t firstRow, int64_t rows);

    // Shows the window and runs capture on a thread of its own, where the
    // stop signals are unblocked (a stop cuts its waits as without the
    // window), until both are done; capture's status. capture names the file
    // it put in place, if any, which the window then reads for close looks
    // and measurements; without one it keeps to the pyramid. stopSignal
    // tells whether a stop was heard: one during the capture closes the
    // window with it; after it, one closes the window (the capture's status
    // stays). Closing the window leaves the capture running, and so does a
    // display that goes away (Qt then ends the process: it ends once the
    // capture has, with its status).
    int Run(const LiveViewSetup& setup, const std::function<int(std::string* fileInPlace)>& capture,
            int (*stopSignal)());

private:
    LiveView();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

#endif
