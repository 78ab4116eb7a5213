// The window titled "波形": one waveform, zoomed and panned in time with the
// mouse (wheel around the pointer, drag) or the keyboard (+, -, arrows;
// Home shows every row; Escape closes it). It shows itself without taking
// the focus, so the dialog beside it keeps it.
#ifndef VELLOBRIN_VIEW_WAVEFORM_WINDOW_H
#define VELLOBRIN_VIEW_WAVEFORM_WINDOW_H

#include "view/waveform.h"

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <memory>

// Destroyed by another X client (xdotool windowclose, a desktop's kill
// action), it closes as by its close box, rather than stay shown in Qt's
// eyes with no window on the screen.
class WaveformWindow : public QWidget {
public:
    explicit WaveformWindow(QWidget* parent = nullptr);

    // Shows every row of the new waveform (none: the empty plot).
    void SetWaveform(std::shared_ptr<const Waveform> waveform);
    const Waveform* Shown() const { return m_waveform.get(); }

    // The rows [First(), Last()) in view.
    double First() const { return m_x0; }
    double Last() const { return m_x1; }
    void ShowRows(double x0, double x1);
    void ShowAll();
    // factor < 1 zooms in, keeping the row at pixel column x where it is.
    void ZoomAt(double factor, int x);
    void PanBy(double rows);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct GoneWatch : QAbstractNativeEventFilter {
        explicit GoneWatch(WaveformWindow* w) : window(w) {}
        bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override;
        WaveformWindow* window;
        bool gone = false;
    };

    double RowsPerPixel() const;
    double Rows() const;

    std::shared_ptr<const Waveform> m_waveform;
    QImage m_picture; // painted anew at each paint, kept for its memory
    double m_x0 = 0.0, m_x1 = 1.0;
    bool m_dragging = false;
    QPoint m_dragStart;
    double m_dragX0 = 0.0;
    GoneWatch m_goneWatch{this};
};

#endif
