#include "framework/display.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// Whether Qt has a Wayland platform plugin where it looks for its
// platforms. Without one, Qt goes on to X whatever WAYLAND_DISPLAY says.
bool HasWaylandPlugin() {
    QStringList folders;
    if (const char* own = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << QString::fromLocal8Bit(own);
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + "/platforms";
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({"*qwayland*"}, QDir::Files).isEmpty())
            return true;
    return false;
}

// Whether a Wayland compositor listens at WAYLAND_DISPLAY (a name in
// XDG_RUNTIME_DIR, or a path).
bool WaylandListens(const char* name) {
    std::string path = name;
    if (path.empty())
        return false;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool listens =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listens;
}

} // namespace

AfxDisplayProbe::AfxDisplayProbe(int argc, char** argv) {
    const std::string platform = Setting(argc, argv, "platform", "QT_QPA_PLATFORM");
    if (!platform.empty() && platform != "xcb")
        return;
    // Wayland only where Qt can start on it; otherwise it goes on to X, and
    // without one would abort.
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY");
        platform.empty() && wayland && HasWaylandPlugin() && WaylandListens(wayland))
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
