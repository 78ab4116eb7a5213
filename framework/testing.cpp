/*
 * Lets a test read and change what the framework keeps behind a CWnd, going through GetSafeHwnd().
 * With no platform window, reads give null, -1 or default units, and the changes do nothing. The
 * drag icon query alone takes another path: it looks up the window's message map and calls the
 * handler found there directly.
 */
#include "framework/testing.h"

#include "framework/multiline_edit.h"
#include "framework/wnd_p.h"

QWidget* AfxTestWidget(CWnd& wnd) {
    return wnd.GetSafeHwnd() ? wnd.GetSafeHwnd()->widget : nullptr;
}

QWidget* AfxTestControl(CWnd& wnd, int id) {
    return wnd.GetSafeHwnd() ? wnd.GetSafeHwnd()->Control(id) : nullptr;
}

void AfxTestShowPendingTexts(CWnd& wnd) {
    if (AfxWindow* w = wnd.GetSafeHwnd())
        for (auto* edit : w->widget->findChildren<AfxMultiLineEdit*>())
            edit->FlushPendingText();
}

void AfxTestSetIconic(CWnd& wnd, bool iconic) {
    if (wnd.GetSafeHwnd())
        wnd.GetSafeHwnd()->forcedIconic = iconic;
}

void AfxTestLastIconDraw(CWnd& wnd, int* x, int* y) {
    AfxWindow* w = wnd.GetSafeHwnd();
    *x = w ? w->lastIconX : -1;
    *y = w ? w->lastIconY : -1;
}

void AfxTestPaint(CWnd& wnd) {
    // repaint() paints before it returns, where update() would only queue; Qt skips it for a
    // hidden widget.
    if (AfxWindow* w = wnd.GetSafeHwnd())
        w->widget->repaint();
}

HICON AfxTestQueryDragIcon(CWnd& wnd) {
    const AFX_MSGMAP_ENTRY* e = wnd.FindMessageEntry(WM_QUERYDRAGICON, 0);
    return e && e->pfnIcon ? (wnd.*(e->pfnIcon))() : nullptr;
}

HICON AfxTestWindowIcon(CWnd& wnd, WPARAM which) {
    AfxWindow* w = wnd.GetSafeHwnd();
    if (!w)
        return nullptr;
    return which == ICON_BIG ? w->bigIcon : w->smallIcon;
}

DialogBaseUnits AfxTestBaseUnits(CWnd& wnd) {
    return wnd.GetSafeHwnd() ? wnd.GetSafeHwnd()->base : DialogBaseUnits{};
}

QIcon AfxTestIconOf(HICON icon) {
    return icon ? icon->icon : QIcon();
}
