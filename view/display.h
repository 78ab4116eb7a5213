// The display a command's window is shown on, opened as every command of
// the view opens it.
#ifndef VELLOBRIN_VIEW_DISPLAY_H
#define VELLOBRIN_VIEW_DISPLAY_H

#include <QApplication>

#include <memory>

// The Qt application for a window, into *own unless one runs already: 0, or
// 8 (no display) once "vellobrin COMMAND: no display ...; WITHOUT" is said on
// standard error.
int OpenDisplay(const char* command, const char* without, std::unique_ptr<QApplication>* own);

#endif
