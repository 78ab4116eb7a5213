// The view's commands as the program's dispatch runs them, for the tests of
// their command line: view_tool view|plot ARGS...
#include "view/commands.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s view|plot ARGS...\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "view")
        return RunViewCommand(args);
    if (command == "plot")
        return RunPlotCommand(args);
    std::fprintf(stderr, "%s: unknown command %s\n", argv[0], command.c_str());
    return 2;
}
