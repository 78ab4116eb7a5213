// The Qt window behind a CWnd, its dialog keys and close handling, and paint
// contexts.
#include "framework/dialog.h"
#include "framework/window_impl.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

AfxWindow::~AfxWindow() {
    delete widget;
}

QWidget* AfxWindow::Control(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

// The event is held only while the WM_PAINT handler runs. CPaintDC opens its painter, and
// DefaultPaint draws, only when it is set, so neither can paint outside a paint. A routing result
// of false means no handler took the message, and Qt's own painting follows.
void AfxWindow::DeliverPaint(QPaintEvent* event) {
    paintEvent = event;
    if (!owner->OnCmdMsg(WM_PAINT, 0))
        widget->DefaultPaint();
    paintEvent = nullptr;
}

AfxDialogWindow::AfxDialogWindow(AfxWindow* window, QWidget* parent)
    : QDialog(parent), m_window(window) {
}

void AfxDialogWindow::DefaultPaint() {
    if (m_window->paintEvent)
        QDialog::paintEvent(m_window->paintEvent);
}

void AfxDialogWindow::paintEvent(QPaintEvent* event) {
    m_window->DeliverPaint(event);
}

void AfxDialogWindow::HandleDialogKey(QKeyEvent* event) {
    // Accepted before the pump test, so that Enter or Escape pressed during a pump is swallowed
    // here and does not travel on to a parent widget.
    event->accept();
    if (AfxIsPumping())
        return;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused push button takes Enter as its own click; with the focus anywhere else, Enter
        // means IDOK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            m_window->owner->OnCmdMsg(WM_COMMAND, IDOK);
        break;
    case Qt::Key_Escape:
        m_window->owner->OnCmdMsg(WM_COMMAND, IDCANCEL);
        break;
    default:
        event->ignore();
        break;
    }
}

void AfxDialogWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        HandleDialogKey(event);
        break;
    default:
        QDialog::keyPressEvent(event);
        break;
    }
}

// The multi-line status box does not take Enter as a line break: the key goes
// to the dialog, as it does from a single-line edit.
bool AfxDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            HandleDialogKey(key);
            // Returning true keeps the key from the watched control, which would otherwise act on
            // it as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool AfxDialogWindow::focusNextPrevChild(bool next) {
    if (AfxIsPumping())
        return true; // Tab stays with the focused control during a pump
    return QDialog::focusNextPrevChild(next);
}

// The close box, Alt+F4 and the window manager's close all become IDCANCEL,
// routed like any command; the window goes only when a handler ends it.
void AfxDialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    m_window->owner->OnCmdMsg(WM_COMMAND, IDCANCEL);
}

// QDialog's reject() would hide the window at once; this override leaves that decision to the
// IDCANCEL handler.
void AfxDialogWindow::reject() {
    m_window->owner->OnCmdMsg(WM_COMMAND, IDCANCEL);
}

CWnd::CWnd() = default;
CWnd::~CWnd() = default;

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_pWindow)
        return 0;
    switch (message) {
    case WM_SETICON: {
        auto* icon = reinterpret_cast<HICON>(lParam);
        // ICON_BIG picks the big slot and any other wParam the small one. A null icon empties its
        // slot but leaves the Qt window icon as it was, and both sizes set that same window icon,
        // so the last one sent shows.
        HICON& slot = wParam == ICON_BIG ? m_pWindow->bigIcon : m_pWindow->smallIcon;
        HICON previous = slot;
        slot = icon;
        if (icon && m_pWindow->widget)
            m_pWindow->widget->setWindowIcon(icon->icon);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND: {
        // The painter is set only while a CPaintDC is open during a paint; at other times nothing
        // is filled, yet the answer is still 1.
        if (QPainter* p = m_pWindow->painter)
            p->fillRect(m_pWindow->widget->rect(), m_pWindow->widget->palette().window());
        return 1;
    }
    default:
        return 0;
    }
}

BOOL CWnd::IsIconic() const {
    return m_pWindow &&
           (m_pWindow->forcedIconic || (m_pWindow->widget && m_pWindow->widget->isMinimized()));
}

void CWnd::GetClientRect(CRect* rect) const {
    *rect = CRect{};
    if (m_pWindow && m_pWindow->widget) {
        rect->right = m_pWindow->widget->width();
        rect->bottom = m_pWindow->widget->height();
    }
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    default:
        return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

struct AfxPaintContext {
    AfxWindow* window;
    QPainter painter;
};

// Qt lets a widget be painted only from its paint event, so the painter begins only while
// DeliverPaint holds one. A context made at another time still has a handle, but its painter stays
// inactive.
CPaintDC::CPaintDC(CWnd* pWnd) : m_hDC(new AfxPaintContext{pWnd->GetSafeHwnd(), {}}) {
    AfxWindow* w = m_hDC->window;
    if (w && w->paintEvent && w->widget) {
        m_hDC->painter.begin(w->widget);
        w->painter = &m_hDC->painter;
    }
}

CPaintDC::~CPaintDC() {
    // The window forgets the painter before it is destroyed, or a later WM_ICONERASEBKGND would
    // draw through a dangling pointer. The comparison leaves alone a painter that another context
    // has registered.
    if (m_hDC->window && m_hDC->window->painter == &m_hDC->painter)
        m_hDC->window->painter = nullptr;
    if (m_hDC->painter.isActive())
        m_hDC->painter.end();
    delete m_hDC;
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    if (!hIcon || !m_hDC->window)
        return FALSE;
    // The position is noted even when the painter is inactive, so AfxTestLastIconDraw reports the
    // request, not proof of pixels drawn.
    m_hDC->window->lastIconX = x;
    m_hDC->window->lastIconY = y;
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    if (m_hDC->painter.isActive())
        m_hDC->painter.drawPixmap(x, y, hIcon->icon.pixmap(cx, cy));
    return TRUE;
}
