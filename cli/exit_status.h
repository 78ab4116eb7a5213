// The exit statuses of every command, one per kind of outcome, so a script
// can tell them apart. Each command's --help lists the ones it can end with,
// from this one table; README and the manual page are made from those helps.
#ifndef VELLOBRIN_CLI_EXIT_STATUS_H
#define VELLOBRIN_CLI_EXIT_STATUS_H

#include <string>
#include <vector>

enum ExitStatus : int {
    kExitCompleted = 0,  // done as asked: every sample asked for is in the file, ...
    kExitInternal = 1,   // none of the others: a fault of the program itself, said as such
    kExitUsage = 2,      // a command, option or value refused, or the driver library not loadable
    kExitDevice = 3,     // the driver reported an error, or the board ended short
    kExitOutput = 4,     // the output or metadata file could not be created or written
    kExitNoMemory = 5,   // not enough memory
    kExitUnreadable = 6, // the input file cannot be read
    kExitMalformed = 7,  // the input file is not in the program's layout
    kExitNoDisplay = 8,  // no display to show a window on
    kExitAborted = 9,    // ended at once by a second signal: no record, rows under NAME.part
    // Stopped by a signal: 128 + its number, and what was taken is in the file.
    kExitHangUp = 129,    // SIGHUP
    kExitInterrupt = 130, // SIGINT (Ctrl+C)
    kExitQuit = 131,      // SIGQUIT
    kExitTerminate = 143, // SIGTERM
};

struct ExitStatusText {
    int status;
    std::string meaning; // wrapped by the help
};

// Every status with what it means, in order.
const std::vector<ExitStatusText>& ExitStatusTable();

#endif
