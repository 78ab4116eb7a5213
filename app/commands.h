// The program's commands: `capture`, `devices` and `plot` run without a
// window, `view` opens the waveform window on a file; with no command, the
// dialog runs as the framework starts it.
#ifndef VELLOBRIN_APP_COMMANDS_H
#define VELLOBRIN_APP_COMMANDS_H

int VellobrinMain(int argc, char** argv);

#endif
