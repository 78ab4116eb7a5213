#include "app/commands.h"

#include "app/capture.h"
#include "framework/app.h"

#include <cstring>
#include <string>
#include <vector>

int VellobrinMain(int argc, char** argv) {
    if (argc >= 2 &&
        (std::strcmp(argv[1], "capture") == 0 || std::strcmp(argv[1], "devices") == 0)) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        return std::strcmp(argv[1], "capture") == 0 ? RunCapture(args) : RunDevices(args);
    }
    return AfxWinMain(argc, argv);
}
