// `vellobrin capture` and `vellobrin devices`: the board's run and the CSV
// writer without the window, for scripts.
#ifndef VELLOBRIN_APP_CAPTURE_H
#define VELLOBRIN_APP_CAPTURE_H

#include <string>
#include <vector>

// Each takes the arguments after the command's name and returns the exit
// status (app/exit_status.h).
int RunCapture(const std::vector<std::string>& args);
int RunDevices(const std::vector<std::string>& args);

#endif
