#include "app/commands.h"

#include "app/capture.h"
#include "app/capture_options.h"
#include "app/convert.h"
#include "framework/app.h"
#include "view/commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "-help") == 0)
            return true;
    return false;
}

} // namespace

int VellobrinMain(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "capture") == 0)
        return RunCapture({argv + 2, argv + argc});
    if (argc >= 2 && std::strcmp(argv[1], "devices") == 0)
        return RunDevices({argv + 2, argv + argc});
    if (argc >= 2 && std::strcmp(argv[1], "view") == 0)
        return RunViewCommand({argv + 2, argv + argc});
    if (argc >= 2 && std::strcmp(argv[1], "plot") == 0)
        return RunPlotCommand({argv + 2, argv + argc});
    if (argc >= 2 && std::strcmp(argv[1], "convert") == 0)
        return RunConvert({argv + 2, argv + argc});
    const int status = AfxWinMain(argc, argv);
    // The dialog's help, then the commands': one text, from which the manual
    // page is made too.
    if (status == 0 && AsksForHelp(argc, argv)) {
        std::printf(
            "\nCommands:\n"
            "  vellobrin capture ...  take samples and write them as CSV or HDF5 while the "
            "board runs (no display needed)\n"
            "  vellobrin devices ...  list the devices each driver can open (no "
            "display needed)\n"
            "  vellobrin view FILE    show a saved file in the waveform window\n"
            "  vellobrin plot FILE    draw a saved file as PNG (no display needed)\n"
            "  vellobrin convert IN OUT  a saved CSV to HDF5, or an HDF5 capture to CSV\n\n");
        const std::string helps[] = {CaptureHelp(), DevicesHelp(), ViewHelp(), PlotHelp(),
                                     ConvertHelp()};
        for (const std::string& help : helps) {
            if (&help != &helps[0])
                std::fputs("\n", stdout);
            std::fputs(help.c_str(), stdout);
        }
    }
    return status;
}
