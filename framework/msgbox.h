#ifndef VELLOBRIN_FRAMEWORK_MSGBOX_H
#define VELLOBRIN_FRAMEWORK_MSGBOX_H

#include "framework/types.h"

#include <string>

// A modal message box captioned with the application's name, with one OK
// button (MB_OK) and the icon the type names. Returns IDOK once it is closed.
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

#endif
