// Ctrl+C and SIGTERM during a capture: the first asks the loop to stop the
// board as the dialog's stop button does, so every sample taken is written;
// a second ends the process at once, leaving the file as it is.
#ifndef VELLOBRIN_APP_STOP_SIGNALS_H
#define VELLOBRIN_APP_STOP_SIGNALS_H

#include <string>

// Installs the handlers, and ignores SIGPIPE and SIGXFSZ, so a reader of
// standard output that goes away or a file past its size limit is a write
// error, never the end of the process.
void InstallStopSignals();
// 0 while no stop was asked for, else the signal's number.
int StopSignal();
// A file the second signal removes before it ends the process: a metadata
// file being written under its temporary name. Empty for none.
void SetFileToRemoveOnAbort(const std::string& path);

#endif
