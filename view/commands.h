// The view's commands, for the program's command dispatch: the words after
// the command's name in, the exit status out. Plain C++, so the program can
// call them without Qt's headers.
//
// Exit statuses (both commands; 2, 4 and 5 mean what they mean for capture):
//   0  done (warnings, such as a last line cut short, on standard error)
//   2  a bad or missing option, or a bad --size
//   4  the picture cannot be written (plot)
//   5  not enough memory for the picture
//   6  the file cannot be read: missing, no permission, a folder, ...
//   7  the file is not in the program's CSV or HDF5 layout, or is cut short
//      or damaged: the message names the file and the line or what is wrong
//   8  no display to show the window on (view)
#ifndef VELLOBRIN_VIEW_COMMANDS_H
#define VELLOBRIN_VIEW_COMMANDS_H

#include <string>
#include <vector>

namespace view_status {
inline constexpr int kDone = 0;
inline constexpr int kBadOption = 2;
inline constexpr int kUnwritable = 4;
inline constexpr int kNoMemory = 5;
inline constexpr int kUnreadable = 6;
inline constexpr int kMalformed = 7;
inline constexpr int kNoDisplay = 8;
} // namespace view_status

// The commands' --help texts, for the program's own help and manual page.
std::string ViewHelp();
std::string PlotHelp();

// vellobrin view FILE.csv: the waveform window on a saved file, until it is
// closed.
int RunViewCommand(const std::vector<std::string>& args);

// vellobrin plot FILE.csv --output FILE.png [--size WIDTHxHEIGHT]: the same
// picture rendered offscreen as PNG (--output -: to standard output).
int RunPlotCommand(const std::vector<std::string>& args);

#endif
