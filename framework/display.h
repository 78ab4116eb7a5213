// Whether the program has a display to show its windows on. Private to
// framework/.
#ifndef VELLOBRIN_FRAMEWORK_DISPLAY_H
#define VELLOBRIN_FRAMEWORK_DISPLAY_H

#include <string>

// False, with the reason, when Qt would start on the X display and there is
// none to open: no DISPLAY, or one that cannot be reached. Qt would end the
// program with an abort there. Another platform (QT_QPA_PLATFORM, -platform,
// or Wayland where Qt may take it) is left to Qt.
bool AfxHasDisplay(int argc, char** argv, std::string* why);

#endif
