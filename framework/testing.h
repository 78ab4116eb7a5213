// Seams for tests of programs built on the framework. Program code never
// includes this header.
#ifndef VELLOBRIN_FRAMEWORK_TESTING_H
#define VELLOBRIN_FRAMEWORK_TESTING_H

#include "framework/types.h"

#include <functional>
#include <string>

class CFileDialog;
class CWnd;
class QIcon;
class QWidget;

// The dialog's window and one of its controls (by id).
QWidget* AfxTestWidget(CWnd& wnd);
QWidget* AfxTestControl(CWnd& wnd, int id);

// Replaces every message box: the hook gets the text, caption and style, and
// returns the button "pressed". An empty function restores the real boxes.
using AfxMessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void AfxSetMessageBoxHook(AfxMessageBoxHook hook);

// Replaces the file chooser: the hook sees the chooser's settings, sets the
// chosen path and returns IDOK or IDCANCEL.
using AfxFileDialogHook = std::function<INT_PTR(const CFileDialog& dlg, std::string& path)>;
void AfxSetFileDialogHook(AfxFileDialogHook hook);

// Lays out now the texts that multi-line edits hold back until the end of a
// screen frame, so a test can read what the window shows.
void AfxTestShowPendingTexts(CWnd& wnd);

// Makes IsIconic() answer true, since an offscreen window is never minimised.
void AfxTestSetIconic(CWnd& wnd, bool iconic);
// Where the last DrawIcon of a paint context of this window drew, or -1, -1.
void AfxTestLastIconDraw(CWnd& wnd, int* x, int* y);
// Delivers a paint to the window now, through its routing table.
void AfxTestPaint(CWnd& wnd);
// Runs WM_QUERYDRAGICON through the window's routing table.
HICON AfxTestQueryDragIcon(CWnd& wnd);
// The icon the window was given with WM_SETICON (ICON_BIG or ICON_SMALL).
HICON AfxTestWindowIcon(CWnd& wnd, WPARAM which);
// The base units the dialog's template was laid out with.
struct DialogBaseUnits;
DialogBaseUnits AfxTestBaseUnits(CWnd& wnd);
// The images behind an icon handle; a null icon for a null handle.
QIcon AfxTestIconOf(HICON icon);

#endif
