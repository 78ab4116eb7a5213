// The program's commands: `capture` and `devices` run without a window,
// `view` and `plot` are the waveform view's (view/commands.h); with no
// command, the dialog runs as the framework starts it.
#ifndef VELLOBRIN_APP_COMMANDS_H
#define VELLOBRIN_APP_COMMANDS_H

int VellobrinMain(int argc, char** argv);

#endif
