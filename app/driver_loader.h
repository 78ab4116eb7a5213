// The driver library the program calls, chosen at start, as a table.
#ifndef VELLOBRIN_APP_DRIVER_LOADER_H
#define VELLOBRIN_APP_DRIVER_LOADER_H

#include "driver/caio_table.h"

#include <optional>
#include <string>
#include <vector>

// A driver of the project, which --driver names.
struct KnownDriver {
    std::string name;
    std::string description; // one line, for --help and the manual page
};

// simulator (the default) and sigrok, in the order --help lists them.
const std::vector<KnownDriver>& KnownDrivers();

struct LoadedDriver {
    AioDriverTable table;
    std::string name;    // as chosen: a known driver's name, or the path given
    std::string library; // the path of the library loaded
};

// choice "" loads whatever libcaio.so the dynamic loader finds first
// (LD_LIBRARY_PATH, then the program's RUNPATH, which names the simulator);
// a known driver's name loads that driver from beside the program; any other
// text is the path of a library with the driver interface. Nothing, with a
// message, when it cannot be loaded or lacks a function (AioQueryDevice may
// be missing: its member is then null). Once loaded, the library stays for
// the life of the process.
std::optional<LoadedDriver> LoadDriver(const std::string& choice, std::string* error);

#endif
