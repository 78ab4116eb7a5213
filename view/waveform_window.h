// The window titled "波形": one waveform as a measuring instrument. The
// mouse wheel zooms by 2x around the pointer and a drag pans; a drag with
// Shift held, or with the right button, zooms to the band it spans; a click
// places the cursors in turn; a click on a legend entry hides or shows its
// channel. The keys: + and - zoom by 2x, the arrows pan, Home shows every
// row, L switches between lanes and one overlaid plot, a digit n hides or
// shows channel CHn, C places or removes both cursors, X chooses which one
// the keys move, [ and ] (or , and .) move it by a pixel column and { and }
// by ten, Escape closes the window.
//
// Below the plot: a check box per channel, the cursors' readout (t1, t2, Δt,
// 1/Δt) and a table of each shown channel's values at the cursors and its
// measurements over the visible rows, or between the cursors when both are
// placed, computed from the samples on a worker thread ("…" until done).
// It shows itself without taking the focus, so the dialog beside it keeps it.
#ifndef VELLOBRIN_VIEW_WAVEFORM_WINDOW_H
#define VELLOBRIN_VIEW_WAVEFORM_WINDOW_H

#include "view/measurements.h"
#include "view/plot_painter.h"
#include "view/waveform.h"

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QTableWidget;

// Destroyed by another X client (xdotool windowclose, a desktop's kill
// action), it closes as by its close box, rather than stay shown in Qt's
// eyes with no window on the screen.
class WaveformWindow : public QWidget {
public:
    explicit WaveformWindow(QWidget* parent = nullptr);
    ~WaveformWindow() override;

    // Shows every row of the new waveform (none: the empty plot).
    void SetWaveform(std::shared_ptr<const Waveform> waveform);
    const Waveform* Shown() const { return m_waveform.get(); }
    // The file the waveform was read from; "" (the default): none, and
    // nothing can be saved from the window.
    void SetSourceFile(std::string path) { m_source = std::move(path); }
    // The rows in view written to a file the chooser gives (key S); what
    // fails is said in a message box and the window stays as it was.
    void SaveVisibleRange();

    // The rows [First(), Last()) in view.
    double First() const { return m_options.x0; }
    double Last() const { return m_options.x1; }
    void ShowRows(double x0, double x1);
    void ShowAll();
    // factor < 1 zooms in, keeping the row at pixel column x where it is.
    void ZoomAt(double factor, int x);
    void PanBy(double rows);

    // The picture's options as they stand (channels hidden, lanes, cursors).
    const PlotOptions& Options() const { return m_options; }
    void SetHidden(int channel, bool hidden);
    void SetLanes(bool lanes);
    // Cursor k (0 or 1) at a row; none removes it.
    void SetCursor(int k, std::optional<double> row);
    // Where the plot is drawn within the window.
    PlotLayout Layout() const;
    // The measurements of the range they were last asked for are shown
    // (for tests): false after timeoutMs.
    bool WaitForMeasurements(int timeoutMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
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
    double RowAt(int x) const;
    QSize CanvasSize() const;
    void Changed();      // the view, a cursor or a channel changed
    void RebuildPanel(); // a new waveform
    void UpdateReadout();
    void StartMeasuring();
    void TakeUpMeasurements();
    void MoveCursor(int columns);

    std::shared_ptr<const Waveform> m_waveform;
    std::string m_source;
    PlotOptions m_options;
    int m_activeCursor = 0;
    QImage m_picture; // painted anew at each paint, kept for its memory

    enum class Drag { kNone, kPending, kPan, kBand };
    Drag m_drag = Drag::kNone;
    bool m_bandAsked = false;
    QPoint m_dragStart, m_dragNow;
    double m_dragX0 = 0.0;
    GoneWatch m_goneWatch{this};

    QWidget* m_panel = nullptr;
    std::vector<QCheckBox*> m_channelBoxes;
    QCheckBox* m_lanesBox = nullptr;
    QLabel* m_readout = nullptr;
    QTableWidget* m_table = nullptr;

    // The measurements: asked for a little after the last change, made on
    // the worker, handed over under the lock and taken up by a timer of the
    // window that runs only while they are on their way.
    QTimer m_measureSoon, m_measurePoll;
    std::mutex m_lock;
    int m_asked = 0; // the generation of the latest request
    std::vector<Measurement> m_result;
    std::vector<int> m_resultChannels;
    int m_resultGeneration = -1;
    std::jthread m_worker;
};

#endif
