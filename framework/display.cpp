#include "framework/display.h"

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

// The value of Qt's own option -name VALUE (or --name VALUE), the last given.
const char* QtOption(int argc, char** argv, const char* name) {
    const char* value = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-')
            ++arg;
        if (arg[0] == '-' && std::strcmp(arg + 1, name) == 0)
            value = argv[++i];
    }
    return value;
}

const char* Setting(int argc, char** argv, const char* option, const char* variable) {
    if (const char* given = QtOption(argc, argv, option))
        return given;
    const char* set = std::getenv(variable);
    return set ? set : "";
}

} // namespace

AfxDisplayProbe::AfxDisplayProbe(int argc, char** argv) {
    const std::string platform = Setting(argc, argv, "platform", "QT_QPA_PLATFORM");
    if (!platform.empty() && platform != "xcb")
        return;
    if (platform.empty() && std::getenv("WAYLAND_DISPLAY"))
        return;
    const std::string display = Setting(argc, argv, "display", "DISPLAY");
    if (display.empty()) {
        m_why = "no X display to show the dialog on (DISPLAY is not set)";
        return;
    }
    m_connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_connection) != 0) {
        Release();
        m_why = "cannot open the X display \"" + display + "\" to show the dialog on";
    }
}

AfxDisplayProbe::~AfxDisplayProbe() {
    Release();
}

void AfxDisplayProbe::Release() {
    if (m_connection)
        xcb_disconnect(m_connection); // also frees a connection that failed
    m_connection = nullptr;
}
