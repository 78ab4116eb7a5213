// The view's commands, for the program's command dispatch: the words after
// the command's name in, the exit status out. Plain C++, so the program can
// call them without Qt's headers.
//
// Exit statuses: the program's one table (cli/exit_status.h); each
// command's help lists its own.
#ifndef VELLOBRIN_VIEW_COMMANDS_H
#define VELLOBRIN_VIEW_COMMANDS_H

#include "cli/exit_status.h"

#include <string>
#include <vector>

namespace view_status {
inline constexpr int kDone = kExitCompleted;
inline constexpr int kBadOption = kExitUsage;
inline constexpr int kUnwritable = kExitOutput;
inline constexpr int kNoMemory = kExitNoMemory;
inline constexpr int kUnreadable = kExitUnreadable;
inline constexpr int kMalformed = kExitMalformed;
inline constexpr int kNoDisplay = kExitNoDisplay;
} // namespace view_status

// The commands' tables, for the program's help, manual page and completion,
// and their --help texts.
struct CliCommand ViewCommand();
struct CliCommand PlotCommand();
struct CliCommand StatsCommand();
std::string ViewHelp();
std::string PlotHelp();
std::string StatsHelp();

// vellobrin view FILE.csv: the waveform window on a saved file, until it is
// closed.
int RunViewCommand(const std::vector<std::string>& args);

// vellobrin plot FILE.csv --output FILE.png|.svg|.pdf [--size WIDTHxHEIGHT]
// [--dpi N] [--channels LIST] [--from T] [--to T] [--lanes|--overlay]: the
// same picture rendered offscreen (--output -: to standard output).
int RunPlotCommand(const std::vector<std::string>& args);

// vellobrin stats FILE.csv [--channels LIST] [--from T] [--to T]
// [--format text|csv|json]: the window's measurements on standard output.
int RunStatsCommand(const std::vector<std::string>& args);

#endif
