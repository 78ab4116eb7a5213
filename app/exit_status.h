// The exit statuses of the command-line commands: one per kind of outcome,
// so a script can tell them apart. --help and the manual page list them.
#ifndef VELLOBRIN_APP_EXIT_STATUS_H
#define VELLOBRIN_APP_EXIT_STATUS_H

enum ExitStatus : int {
    kExitCompleted = 0,   // every sample asked for is in the file
    kExitInternal = 1,    // none of the others: a fault of the program itself, said as such
    kExitUsage = 2,       // an option or its value refused, or the driver library not loadable
    kExitDevice = 3,      // the driver reported an error, or the board ended short
    kExitOutput = 4,      // the output or metadata file could not be created or written
    kExitNoMemory = 5,    // the buffers of the capture could not be obtained
    kExitInterrupt = 130, // stopped by SIGINT (Ctrl+C): what was taken is in the file
    kExitTerminate = 143, // stopped by SIGTERM: what was taken is in the file
};

#endif
