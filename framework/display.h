// Whether the program has a display to show its windows on. Private to
// framework/.
#ifndef VELLOBRIN_FRAMEWORK_DISPLAY_H
#define VELLOBRIN_FRAMEWORK_DISPLAY_H

#include <string>

struct xcb_connection_t;

// Looks, before Qt starts, for the X display Qt would start on. Not Ok, with
// the reason, when there is none to open: no DISPLAY, or one that cannot be
// reached; Qt would end the program with an abort there. Another platform
// (QT_QPA_PLATFORM, -platform, or Wayland where Qt takes it: its plugin is
// installed and a compositor listens at WAYLAND_DISPLAY) is left to Qt. The connection stays open
// until Release, once Qt has its own: an X server whose last client leaves resets, and refuses
// connections meanwhile.
class AfxDisplayProbe {
public:
    AfxDisplayProbe(int argc, char** argv);
    ~AfxDisplayProbe();
    AfxDisplayProbe(const AfxDisplayProbe&) = delete;
    AfxDisplayProbe& operator=(const AfxDisplayProbe&) = delete;

    bool Ok() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    void Release();

private:
    xcb_connection_t* m_connection = nullptr;
    std::string m_why;
};

#endif
