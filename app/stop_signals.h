// The signals that end a capture: SIGINT (Ctrl+C), SIGTERM, SIGHUP (the
// terminal gone) and SIGQUIT. The first asks the loop to stop the board as
// the dialog's stop button does, so every sample taken is written and the
// file put in place; a second ends the process at once with status 9,
// leaving what was written under its temporary name and no record.
// SIGUSR1 asks for one progress line on standard error, as dd gives one.
#ifndef VELLOBRIN_APP_STOP_SIGNALS_H
#define VELLOBRIN_APP_STOP_SIGNALS_H

#include <string>

// Installs the handlers, and ignores SIGPIPE and SIGXFSZ, so a reader of
// standard output that goes away or a file past its size limit is a write
// error, never the end of the process.
void InstallStopSignals();
// 0 while no stop was asked for, else the signal's number.
int StopSignal();
// Whether SIGUSR1 came since the last call.
bool ProgressAsked();
// A file the second signal removes before it ends the process: a record
// being written under its temporary name. Empty for none.
void SetFileToRemoveOnAbort(const std::string& path);
// The line the second signal writes to standard error before it ends the
// process (where the rows are left). Empty for none.
void SetAbortMessage(const std::string& line);

#endif
