// The driver library the program calls, chosen at start.
#ifndef VELLOBRIN_APP_DRIVER_LOADER_H
#define VELLOBRIN_APP_DRIVER_LOADER_H

#include <string>

// choice "" loads whatever libcaio.so the dynamic loader finds first
// (LD_LIBRARY_PATH, then the program's RUNPATH, which names the simulator);
// "simulator" and "sigrok" load that driver from beside the program; any
// other text is the path of a library with the driver interface. False,
// with a message, when it cannot be loaded or lacks a function; nothing is
// then loaded. Once loaded, the library stays for the life of the process.
bool LoadDriver(const std::string& choice, std::string* error);

#endif
