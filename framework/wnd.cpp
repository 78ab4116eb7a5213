// The Qt window behind a CWnd: its dialog keys and close handling.
#include "framework/wnd.h"

#include "framework/pump.h"
#include "framework/wnd_p.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include <xcb/xcb.h>

AfxWindow::~AfxWindow() {
    delete widget;
}

QWidget* AfxWindow::Control(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

void AfxWindow::Command(UINT id) {
    if (!ended)
        owner->OnCmdMsg(WM_COMMAND, id);
}

void AfxWindow::DeliverPaint(QPaintEvent* event) {
    paintEvent = event;
    if (!owner->OnCmdMsg(WM_PAINT, 0))
        widget->DefaultPaint();
    paintEvent = nullptr;
}

AfxDialogWindow::AfxDialogWindow(AfxWindow* window, QWidget* parent)
    : QDialog(parent), m_window(window) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QCoreApplication::instance()->installNativeEventFilter(this);
}

// Another X client may destroy the window (xdotool windowclose, a desktop's
// kill action). Qt keeps the widget as if shown and the program would run on
// with no window, for good: the framework takes it as the close box. The
// close is posted, so that it runs in the event loop or the next pump, not
// inside Qt's handling of the display's events.
bool AfxDialogWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_bGone || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY)
        return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (internalWinId() == 0 || destroyed->window != internalWinId())
        return false;
    m_bGone = true;
    QMetaObject::invokeMethod(
        this, [this] { m_window->Command(IDCANCEL); }, Qt::QueuedConnection);
    return false;
}

void AfxDialogWindow::DefaultPaint() {
    if (m_window->paintEvent)
        QDialog::paintEvent(m_window->paintEvent);
}

void AfxDialogWindow::paintEvent(QPaintEvent* event) {
    m_window->DeliverPaint(event);
}

void AfxDialogWindow::HandleDialogKey(QKeyEvent* event) {
    event->accept();
    if (AfxIsPumping())
        return;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            m_window->Command(IDOK);
        break;
    case Qt::Key_Escape:
        m_window->Command(IDCANCEL);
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
    m_window->Command(IDCANCEL);
}

void AfxDialogWindow::reject() {
    m_window->Command(IDCANCEL);
}

CWnd::CWnd() = default;
CWnd::~CWnd() = default;

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_pWindow)
        return 0;
    switch (message) {
    case WM_SETICON: {
        auto* icon = reinterpret_cast<HICON>(lParam);
        HICON& slot = wParam == ICON_BIG ? m_pWindow->bigIcon : m_pWindow->smallIcon;
        HICON previous = slot;
        slot = icon;
        if (icon && m_pWindow->widget)
            m_pWindow->widget->setWindowIcon(icon->icon);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND: {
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
