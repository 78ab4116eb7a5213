// `vellobrin capture` and `vellobrin devices`: the board's run and the CSV
// writer without the window, for scripts.
#ifndef VELLOBRIN_APP_CAPTURE_H
#define VELLOBRIN_APP_CAPTURE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CaptureRowsObserver;

// What a capture shows while it runs.
struct CaptureShape {
    std::vector<std::string> names; // the columns' channels, CHn
    double secondsPerRow = 0.0;     // the interval times the thinning's step
    std::string output;             // as --output names it
};

// The window of `capture --view`, which the program's dispatch gives: the
// capture itself stays plain C++ and knows no window system.
class CaptureView {
public:
    virtual ~CaptureView() = default;
    // Before the driver, the board or the output is touched: 0 when the
    // window can be shown, else the status to end with, already said.
    virtual int Open() = 0;
    // Runs capture on a thread of its own while the window shows what it
    // writes, and returns its status once both are done. capture tells its
    // rows to the observer given, and names the file it put in place, if
    // any, for the window to read for close looks and measurements.
    using Run = std::function<int(CaptureRowsObserver*, std::string* fileInPlace)>;
    virtual int Show(const CaptureShape& shape, const Run& capture) = 0;
};

// Each takes the arguments after the command's name and returns the exit
// status (cli/exit_status.h). Without a view, --view ends with status 8.
int RunCapture(const std::vector<std::string>& args, CaptureView* view = nullptr);
int RunDevices(const std::vector<std::string>& args);

#endif
