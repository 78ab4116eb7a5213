#include "view/waveform_window.h"

#include "view/plot_painter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include <xcb/xcb.h>

namespace {
// The closest look: this many rows across the plot.
constexpr double kFewestRows = 8.0;
constexpr double kZoomStep = 0.8; // per wheel notch and per key
constexpr double kPanShare = 0.1; // of the rows in view, per arrow key
} // namespace

WaveformWindow::WaveformWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QString::fromUtf8("波形"));
    setObjectName(QStringLiteral("waveform"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(320, 200);
    resize(760, 420);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QCoreApplication::instance()->installNativeEventFilter(&m_goneWatch);
}

// The close is posted, so that it runs in the event loop, not inside Qt's
// handling of the display's events.
bool WaveformWindow::GoneWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                                  qintptr*) {
    if (gone || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY)
        return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (window->internalWinId() == 0 || destroyed->window != window->internalWinId())
        return false;
    gone = true;
    QMetaObject::invokeMethod(
        window, [w = window] { w->close(); }, Qt::QueuedConnection);
    return false;
}

void WaveformWindow::SetWaveform(std::shared_ptr<const Waveform> waveform) {
    m_waveform = std::move(waveform);
    ShowAll();
}

double WaveformWindow::Rows() const {
    return m_waveform ? static_cast<double>(m_waveform->Rows()) : 0.0;
}

void WaveformWindow::ShowAll() {
    ShowRows(0.0, std::max(Rows(), 1.0));
}

void WaveformWindow::ShowRows(double x0, double x1) {
    const double rows = std::max(Rows(), 1.0);
    double span = std::clamp(x1 - x0, std::min(kFewestRows, rows), rows);
    if (!std::isfinite(span))
        span = rows;
    x0 = std::clamp(std::isfinite(x0) ? x0 : 0.0, 0.0, rows - span);
    m_x0 = x0;
    m_x1 = x0 + span;
    update();
}

double WaveformWindow::RowsPerPixel() const {
    return (m_x1 - m_x0) / std::max(LayOutPlot(m_waveform.get(), size()).plot.width(), 1);
}

void WaveformWindow::ZoomAt(double factor, int x) {
    const QRect plot = LayOutPlot(m_waveform.get(), size()).plot;
    const double share =
        std::clamp(static_cast<double>(x - plot.left()) / std::max(plot.width(), 1), 0.0, 1.0);
    const double at = m_x0 + share * (m_x1 - m_x0);
    const double rows = std::max(Rows(), 1.0);
    const double span = std::clamp((m_x1 - m_x0) * factor, std::min(kFewestRows, rows), rows);
    ShowRows(at - share * span, at - share * span + span);
}

void WaveformWindow::PanBy(double rows) {
    ShowRows(m_x0 + rows, m_x1 + rows);
}

void WaveformWindow::paintEvent(QPaintEvent*) {
    if (m_picture.size() != size())
        m_picture = QImage(size(), QImage::Format_RGB32);
    PaintWaveform(&m_picture, m_waveform.get(), m_x0, m_x1);
    QPainter(this).drawImage(0, 0, m_picture);
}

void WaveformWindow::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0.0)
        ZoomAt(std::pow(kZoomStep, notches), static_cast<int>(event->position().x()));
    event->accept();
}

void WaveformWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_dragStart = event->position().toPoint();
    m_dragX0 = m_x0;
    setCursor(Qt::ClosedHandCursor);
}

void WaveformWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const double span = m_x1 - m_x0;
    const double x0 = m_dragX0 - (event->position().x() - m_dragStart.x()) * RowsPerPixel();
    ShowRows(x0, x0 + span);
}

void WaveformWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    unsetCursor();
}

void WaveformWindow::keyPressEvent(QKeyEvent* event) {
    const QRect plot = LayOutPlot(m_waveform.get(), size()).plot;
    const int centre = plot.left() + plot.width() / 2;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomAt(kZoomStep, centre);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        ZoomAt(1.0 / kZoomStep, centre);
        break;
    case Qt::Key_Left:
        PanBy(-(m_x1 - m_x0) * kPanShare);
        break;
    case Qt::Key_Right:
        PanBy((m_x1 - m_x0) * kPanShare);
        break;
    case Qt::Key_Home:
        ShowAll();
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}
