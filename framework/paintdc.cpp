// Paint contexts on a framework window.
#include "framework/paintdc.h"

#include "framework/wnd.h"
#include "framework/wnd_p.h"

#include <QPainter>

// Owned by one CPaintDC; while painting, the window borrows a pointer to the painter.
struct AfxPaintContext {
    AfxWindow* window;
    QPainter painter;
};

CPaintDC::CPaintDC(CWnd* pWnd) : m_hDC(new AfxPaintContext{pWnd->GetSafeHwnd(), {}}) {
    AfxWindow* w = m_hDC->window;
    // Qt allows painting on a widget only during its paint event; otherwise the painter stays
    // inactive.
    if (w && w->paintEvent && w->widget) {
        m_hDC->painter.begin(w->widget);
        w->painter = &m_hDC->painter;
    }
}

CPaintDC::~CPaintDC() {
    // Clears the window's pointer only if it is still this painter, before the painter is deleted.
    if (m_hDC->window && m_hDC->window->painter == &m_hDC->painter)
        m_hDC->window->painter = nullptr;
    if (m_hDC->painter.isActive())
        m_hDC->painter.end();
    delete m_hDC;
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    if (!hIcon || !m_hDC->window)
        return FALSE;
    // The position is recorded even when nothing is drawn.
    m_hDC->window->lastIconX = x;
    m_hDC->window->lastIconY = y;
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    if (m_hDC->painter.isActive())
        m_hDC->painter.drawPixmap(x, y, hIcon->icon.pixmap(cx, cy));
    return TRUE;
}
