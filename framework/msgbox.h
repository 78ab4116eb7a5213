#ifndef VELLOBRIN_FRAMEWORK_MSGBOX_H
#define VELLOBRIN_FRAMEWORK_MSGBOX_H

#include "framework/types.h"

#include <string>

// A modal message box captioned with the application's name. Returns the
// button pressed (IDOK, IDCANCEL, IDYES, IDNO).
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

#endif
