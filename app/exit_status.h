// The exit statuses of the command-line commands: one per kind of outcome,
// so a script can tell them apart. --help and the manual page list them.
#ifndef VELLOBRIN_APP_EXIT_STATUS_H
#define VELLOBRIN_APP_EXIT_STATUS_H

enum ExitStatus : int {
    kExitCompleted = 0, // every sample asked for is in the file
    kExitInternal = 1,  // none of the others: a fault of the program itself, said as such
    kExitUsage = 2,     // an option or its value refused, or the driver library not loadable
    kExitDevice = 3,    // the driver reported an error, or the board ended short
    kExitOutput = 4,    // the output or metadata file could not be created or written
    kExitNoMemory = 5,  // the buffers of the capture could not be obtained
    kExitAborted = 9,   // ended at once by a second signal: no record, rows under NAME.part
    // Stopped by a signal: 128 + its number, and what was taken is in the file.
    kExitHangUp = 129,    // SIGHUP
    kExitInterrupt = 130, // SIGINT (Ctrl+C)
    kExitQuit = 131,      // SIGQUIT
    kExitTerminate = 143, // SIGTERM
};

#endif
