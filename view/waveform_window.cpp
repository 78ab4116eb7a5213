/*
 * Shows a waveform in its own window: the plot above, and below it a panel with check boxes, the
 * cursor readout and a table of measurements. Keys, wheel and mouse edit one shared set of view
 * options through setters that clamp their input and end in Changed, which repaints, refreshes the
 * readout and starts a short delay. After the delay a worker thread measures a range of rows, and
 * a polling timer on the window's thread takes up the result under a lock if its generation is the
 * latest asked for. The worker itself touches no widget.
 */
#include "view/waveform_window.h"

#include "view/plot_painter.h"
#include "view/range_save.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include <xcb/xcb.h>

namespace {
// The closest look: this many rows across the plot.
constexpr double kFewestRows = 8.0;
constexpr double kZoomStep = 0.5; // per wheel notch and per key
constexpr double kPanShare = 0.1; // of the rows in view, per arrow key
constexpr int kClickSlop = 3;     // pixels a click may move and stay a click
constexpr int kMeasureDelayMs = 40, kMeasurePollMs = 10;

// The order matters: UpdateReadout fills the first four columns and TakeUpMeasurements the
// remaining six, counting from index 4.
const char* const kColumns[] = {"channel", "at t₁", "at t₂", "ΔV",  "min",
                                "max",     "p-p",   "mean",  "RMS", "frequency"};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace

WaveformWindow::WaveformWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QString::fromUtf8("波形"));
    setObjectName(QStringLiteral("waveform"));
    setAccessibleName(QStringLiteral("waveform"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt erases nothing before a paint with this set, so paintEvent must cover every pixel above
    // the panel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // The program's icon where the program's resources are linked, else the
    // theme's (the desktop entry installs it there).
    const QString icon = QStringLiteral(":/icons/128.ico");
    setWindowIcon(QFile::exists(icon) ? QIcon(icon)
                                      : QIcon::fromTheme(QStringLiteral("vellobrin")));

    m_options.legendHidden = true; // so a click shows a hidden channel again
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("panel"));
    m_panel->setAutoFillBackground(true); // the window paints only the plot
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(8, 2, 8, 6);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    // RebuildPanel finds this layout by its name, so the two strings must stay the same.
    row->setObjectName(QStringLiteral("channels"));
    m_lanesBox = new QCheckBox(QStringLiteral("lanes"), m_panel);
    m_lanesBox->setObjectName(QStringLiteral("lanes"));
    m_lanesBox->setChecked(true);
    // Focus by Tab only: a click on the box leaves the keyboard with the window, and its shortcut
    // keys go on working. The channel boxes and the table do the same.
    m_lanesBox->setFocusPolicy(Qt::TabFocus);
    QObject::connect(m_lanesBox, &QCheckBox::toggled, this, [this](bool on) { SetLanes(on); });
    // Channel boxes are later inserted from index 0, which puts them to the left of this stretch
    // and keeps the lanes box at the right edge.
    row->addStretch(1);
    row->addWidget(m_lanesBox);
    column->addLayout(row);
    m_readout = new QLabel(m_panel);
    m_readout->setObjectName(QStringLiteral("cursors"));
    m_readout->setAccessibleName(QStringLiteral("cursors"));
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_readout);
    m_table = new QTableWidget(0, kColumnCount, m_panel);
    m_table->setObjectName(QStringLiteral("measurements"));
    m_table->setAccessibleName(QStringLiteral("measurements"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::TabFocus);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    QStringList headers;
    for (const char* h : kColumns)
        headers << QString::fromUtf8(h);
    m_table->setHorizontalHeaderLabels(headers);
    column->addWidget(m_table);

    m_measureSoon.setSingleShot(true);
    m_measureSoon.setInterval(kMeasureDelayMs);
    QObject::connect(&m_measureSoon, &QTimer::timeout, this, [this] { StartMeasuring(); });
    // The worker only stores its result. This timer looks for it on the window's thread, where
    // widgets may be changed.
    m_measurePoll.setInterval(kMeasurePollMs);
    QObject::connect(&m_measurePoll, &QTimer::timeout, this, [this] { TakeUpMeasurements(); });

    setMinimumSize(480, 320);
    resize(900, 600);
    RebuildPanel();
    // The filter reads xcb event structures, which arrive only on this platform.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QCoreApplication::instance()->installNativeEventFilter(&m_goneWatch);
}

WaveformWindow::~WaveformWindow() {
    m_worker = {}; // asks it to stop and joins it, before the window goes
}

// The close is posted, so that it runs in the event loop, not inside Qt's
// handling of the display's events.
bool WaveformWindow::GoneWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                                  qintptr*) {
    if (gone || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of the type marks an event sent by another client; it is masked off so that both
    // kinds match.
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY)
        return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    // internalWinId, unlike winId, does not create a native window as a side effect; 0 means there
    // is none yet.
    if (window->internalWinId() == 0 || destroyed->window != window->internalWinId())
        return false;
    // Set before the close is posted, so a repeated notification posts no second one. The window
    // is also the context of the queued call, which Qt drops if the window is destroyed first.
    // Returning false lets Qt handle the event as well.
    gone = true;
    QMetaObject::invokeMethod(
        window, [w = window] { w->close(); }, Qt::QueuedConnection);
    return false;
}

// Hidden flags are sized before RebuildPanel asks which channels are shown, and the table gets its
// rows there before ShowAll, through Changed, fills them. Cursors are cleared because their rows
// belong to the former waveform. A null waveform leaves an empty view.
void WaveformWindow::SetWaveform(std::shared_ptr<const Waveform> waveform) {
    m_waveform = std::move(waveform);
    m_options.hidden.assign(m_waveform ? static_cast<std::size_t>(m_waveform->Channels()) : 0,
                            false);
    m_options.cursors[0] = m_options.cursors[1] = std::nullopt;
    m_activeCursor = 0;
    RebuildPanel();
    ShowAll();
}

double WaveformWindow::Rows() const {
    return m_waveform ? static_cast<double>(m_waveform->Rows()) : 0.0;
}

// The height is at least 1, so the picture always has a pixel row even when the panel takes the
// whole window.
QSize WaveformWindow::CanvasSize() const {
    return {width(), std::max(height() - m_panel->height(), 1)};
}

PlotLayout WaveformWindow::Layout() const {
    return LayOutPlot(m_waveform.get(), CanvasSize(), m_options);
}

void WaveformWindow::ShowAll() {
    ShowRows(0.0, std::max(Rows(), 1.0));
}

// Limits the span first and then moves the start, so a view pushed past an edge keeps its width:
// with 1000 rows, -50 to 150 becomes 0 to 200. A file of 5 rows cannot show 8, so its smallest
// span is 5. A span that is not finite becomes the whole file, and a start that is not finite
// becomes 0.
void WaveformWindow::ShowRows(double x0, double x1) {
    const double rows = std::max(Rows(), 1.0);
    double span = std::clamp(x1 - x0, std::min(kFewestRows, rows), rows);
    if (!std::isfinite(span))
        span = rows;
    x0 = std::clamp(std::isfinite(x0) ? x0 : 0.0, 0.0, rows - span);
    m_options.x0 = x0;
    m_options.x1 = x0 + span;
    Changed();
}

double WaveformWindow::RowsPerPixel() const {
    return (m_options.x1 - m_options.x0) / std::max(Layout().plot.width(), 1);
}

// Positions outside the plot count as its nearest edge. With the plot starting at pixel 60 and 800
// wide, pixel 260 is a quarter of the way across; in a view of 100 to 500 that is row 200.
double WaveformWindow::RowAt(int x) const {
    const QRect plot = Layout().plot;
    const double share =
        std::clamp(static_cast<double>(x - plot.left()) / std::max(plot.width(), 1), 0.0, 1.0);
    return m_options.x0 + share * (m_options.x1 - m_options.x0);
}

// Keeps the row under x where it is. In a view of 0 to 1000, a factor of 0.5 a quarter of the way
// across holds row 250 and gives 125 to 625. The span is limited here as well as in ShowRows
// because the start is worked out from it: at the closest zoom an unlimited span would shift the
// view on each further step.
void WaveformWindow::ZoomAt(double factor, int x) {
    const QRect plot = Layout().plot;
    const double share =
        std::clamp(static_cast<double>(x - plot.left()) / std::max(plot.width(), 1), 0.0, 1.0);
    const double at = m_options.x0 + share * (m_options.x1 - m_options.x0);
    const double rows = std::max(Rows(), 1.0);
    const double span =
        std::clamp((m_options.x1 - m_options.x0) * factor, std::min(kFewestRows, rows), rows);
    ShowRows(at - share * span, at - share * span + span);
}

void WaveformWindow::PanBy(double rows) {
    ShowRows(m_options.x0 + rows, m_options.x1 + rows);
}

// Reached from a check box, a legend click or a digit key. In the last two cases the box must be
// brought into line, and its signal is blocked because it would call this method again.
// RebuildPanel then sets the table's row count before Changed writes into the rows.
void WaveformWindow::SetHidden(int channel, bool hidden) {
    if (channel < 0 || static_cast<std::size_t>(channel) >= m_options.hidden.size())
        return;
    m_options.hidden[static_cast<std::size_t>(channel)] = hidden;
    QCheckBox* box = m_channelBoxes[static_cast<std::size_t>(channel)];
    if (box->isChecked() == hidden) {
        const QSignalBlocker quiet(box);
        box->setChecked(!hidden);
    }
    RebuildPanel();
    Changed();
}

void WaveformWindow::SetLanes(bool lanes) {
    m_options.lanes = lanes;
    if (m_lanesBox->isChecked() != lanes) {
        const QSignalBlocker quiet(m_lanesBox);
        m_lanesBox->setChecked(lanes);
    }
    Changed();
}

// An empty row clears the cursor. Otherwise it is held between 0 and the last row, 999 for 1000
// rows, so that there is a sample to read at it. A fraction is kept here and dropped where a whole
// row is needed.
void WaveformWindow::SetCursor(int k, std::optional<double> row) {
    if (k < 0 || k > 1)
        return;
    if (row)
        row = std::clamp(std::isfinite(*row) ? *row : 0.0, 0.0, std::max(Rows() - 1.0, 0.0));
    m_options.cursors[k] = row;
    Changed();
}

// The check boxes and the table's rows follow the waveform's channels.
void WaveformWindow::RebuildPanel() {
    auto* row = m_panel->findChild<QHBoxLayout*>(QStringLiteral("channels"));
    const int channels = m_waveform ? m_waveform->Channels() : 0;
    // SetHidden comes through here from inside a box's own signal. Count and names are unchanged
    // then, so this test keeps the boxes; deleting them would destroy the sender while it is still
    // signalling.
    if (static_cast<int>(m_channelBoxes.size()) != channels ||
        (channels > 0 && m_channelBoxes[0]->text() != Q(m_waveform->names[0]))) {
        for (QCheckBox* box : m_channelBoxes)
            delete box;
        m_channelBoxes.clear();
        for (int c = 0; c < channels; ++c) {
            const std::string& name = m_waveform->names[static_cast<std::size_t>(c)];
            auto* box = new QCheckBox(Q(name), m_panel);
            box->setObjectName(Q("show " + name));
            box->setChecked(true);
            box->setFocusPolicy(Qt::TabFocus);
            QPalette palette = box->palette();
            palette.setColor(QPalette::WindowText, ChannelColour(name, c));
            box->setPalette(palette);
            // Connected after the box is checked, so setting its first state does not call
            // SetHidden.
            QObject::connect(box, &QCheckBox::toggled, this,
                             [this, c](bool on) { SetHidden(c, !on); });
            row->insertWidget(c, box);
            m_channelBoxes.push_back(box);
        }
    }
    int shown = 0;
    for (int c = 0; c < channels; ++c)
        shown += m_options.Shown(c) ? 1 : 0;
    m_table->setRowCount(shown);
    // Adds up header, rows and frame so that the table fits without scrolling. Room for one row
    // remains when no channel is shown, which keeps the panel from collapsing.
    const int tableHeight = m_table->horizontalHeader()->sizeHint().height() +
                            std::max(shown, 1) * m_table->verticalHeader()->defaultSectionSize() +
                            2 * m_table->frameWidth() + 2;
    m_table->setFixedHeight(tableHeight);
    // The window has no layout of its own: the panel is pinned to the bottom edge by hand here and
    // again on each resize, and CanvasSize gives the plot what is left.
    const int panelHeight = m_panel->layout()->sizeHint().height();
    m_panel->setGeometry(0, height() - panelHeight, width(), panelHeight);
}

void WaveformWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int panelHeight = m_panel->layout()->sizeHint().height();
    m_panel->setGeometry(0, height() - panelHeight, width(), panelHeight);
}

void WaveformWindow::Changed() {
    update();
    UpdateReadout();
    // Starting a running timer begins its delay again, so a drag or a turning wheel leads to a
    // measurement only once it pauses. Without raw samples there is nothing to measure.
    if (m_waveform && m_waveform->raw)
        m_measureSoon.start();
}

// The cursors' times and each shown channel's values at them, now; the
// measurements as "…" until the worker has them.
void WaveformWindow::UpdateReadout() {
    const Waveform* w = m_waveform.get();
    const bool seconds = w && w->secondsPerRow > 0.0;
    auto time = [&](double row) {
        return seconds ? EngineeringText(row * w->secondsPerRow, "s")
                       : (w ? w->rowUnit : std::string("row")) + " " +
                             std::to_string(static_cast<int64_t>(std::floor(row)));
    };
    std::string text;
    const auto& c = m_options.cursors;
    for (int k = 0; k < 2; ++k)
        text += std::string(k ? "    " : "") + (k ? "t₂ = " : "t₁ = ") + (c[k] ? time(*c[k]) : "—");
    if (c[0] && c[1]) {
        // Counts whole rows, as the samples do: cursors at 10.9 and 20.1 are 10 rows apart, which
        // at 1 ms a row gives 10 ms and 100 Hz. The difference is negative when the second cursor
        // lies to the left; the frequency uses its magnitude, and a zero difference shows a dash.
        const double rows = std::floor(*c[1]) - std::floor(*c[0]);
        if (seconds) {
            const double dt = rows * w->secondsPerRow;
            text += "    Δt = " + EngineeringText(dt, "s") +
                    "    1/Δt = " + (dt != 0.0 ? EngineeringText(1.0 / std::fabs(dt), "Hz") : "—");
        } else {
            text += "    Δt = " + std::to_string(static_cast<int64_t>(rows)) + " " +
                    (w ? w->rowUnit : "row") + "s";
        }
    }
    const bool between = c[0] && c[1];
    text += between ? "    (measured between the cursors)" : "    (measured over the visible rows)";
    m_readout->setText(Q(text));
    m_readout->setAccessibleDescription(Q(text));

    std::vector<float> at[2];
    // One row holds one value per channel, so the result is indexed by channel. No cursor, no
    // samples or a failed read, as when the held buffer is gone, leaves the vector empty, and the
    // cells show a dash.
    for (int k = 0; k < 2; ++k)
        if (w && c[k] && w->raw && !w->raw->Read(static_cast<int64_t>(*c[k]), 1, &at[k]))
            at[k].clear();
    // Counts shown channels only, in channel order. This matches the row count set by RebuildPanel
    // and the list StartMeasuring gives the worker, so result i belongs in row i.
    int row = 0;
    for (int ch = 0; w && ch < w->Channels(); ++ch) {
        if (!m_options.Shown(ch))
            continue;
        const std::string values[2] = {
            at[0].empty() ? "—" : EngineeringText(at[0][static_cast<std::size_t>(ch)], "V"),
            at[1].empty() ? "—" : EngineeringText(at[1][static_cast<std::size_t>(ch)], "V")};
        const std::string delta =
            at[0].empty() || at[1].empty()
                ? "—"
                : EngineeringText(static_cast<double>(at[1][static_cast<std::size_t>(ch)]) -
                                      at[0][static_cast<std::size_t>(ch)],
                                  "V");
        const std::string cells[] = {w->names[static_cast<std::size_t>(ch)], values[0], values[1],
                                     delta};
        // cells has just four entries; the columns after them get a placeholder that also wipes
        // measurements of the former view.
        for (int col = 0; col < kColumnCount; ++col) {
            // Without the samples (a pyramid alone) no measurement is coming.
            const QString cell = col < 4 ? Q(cells[col]) : QString::fromUtf8(w->raw ? "…" : "—");
            if (QTableWidgetItem* item = m_table->item(row, col))
                item->setText(cell);
            else
                m_table->setItem(row, col, new QTableWidgetItem(cell));
        }
        m_table->item(row, 0)->setForeground(
            ChannelColour(w->names[static_cast<std::size_t>(ch)], ch));
        ++row;
    }
    // Puts the view into words for assistive technology, which cannot read the painted plot.
    std::string description = "no waveform";
    if (w) {
        description.clear();
        for (int ch = 0; ch < w->Channels(); ++ch)
            if (m_options.Shown(ch))
                description +=
                    (description.empty() ? "" : ", ") + w->names[static_cast<std::size_t>(ch)];
        description = (description.empty() ? std::string("every channel hidden") : description) +
                      (m_options.lanes ? " in lanes" : " overlaid") + ", from " +
                      time(m_options.x0) + " to " + time(m_options.x1);
    }
    setAccessibleDescription(Q(description));
}

void WaveformWindow::StartMeasuring() {
    const Waveform* w = m_waveform.get();
    // Shares ownership of the samples, so the worker can go on reading them even if the waveform
    // or buffer is replaced meanwhile.
    std::shared_ptr<const float> values = w && w->raw ? w->raw->Values() : nullptr;
    std::vector<int> channels;
    for (int c = 0; w && c < w->Channels(); ++c)
        if (m_options.Shown(c))
            channels.push_back(c);
    // A row partly in view counts: 10.4 to 20.2 measures rows 10 to 20, with 21 as the open end.
    // Two cursors take precedence over the view, in either order and with both rows included: 30.7
    // and 12.2 give [12, 31).
    int64_t first = static_cast<int64_t>(std::floor(m_options.x0));
    int64_t end = static_cast<int64_t>(std::ceil(m_options.x1));
    if (m_options.cursors[0] && m_options.cursors[1]) {
        const auto a = static_cast<int64_t>(*m_options.cursors[0]);
        const auto b = static_cast<int64_t>(*m_options.cursors[1]);
        first = std::min(a, b);
        end = std::max(a, b) + 1;
    }
    const int64_t rows = w ? w->Rows() : 0;
    first = std::clamp<int64_t>(first, 0, rows);
    // Clamped from first upwards, so the range can be empty but never reversed.
    end = std::clamp<int64_t>(end, first, rows);
    int generation;
    {
        const std::lock_guard hold(m_lock);
        // From here on a result with an earlier number no longer matches and is not taken up.
        generation = ++m_asked;
    }
    const int stride = w ? w->Channels() : 0;
    // Assigning to a jthread asks the former worker to stop and joins it, on the window's thread;
    // Measure gets the token so that this wait can be short. All inputs are captured by value, and
    // only the result fields are shared, under the lock.
    m_worker = std::jthread(
        [this, values, stride, first, end, channels, generation](std::stop_token stop) {
            std::vector<Measurement> result;
            // Without samples the empty result is still stored, so the poll ends and the
            // placeholders turn into dashes.
            if (values)
                result = Measure(values.get(), stride, first, end, channels, 0, stop);
            if (stop.stop_requested())
                return;
            const std::lock_guard hold(m_lock);
            m_result = std::move(result);
            m_resultChannels = channels;
            m_resultGeneration = generation;
        });
    m_measurePoll.start();
}

void WaveformWindow::TakeUpMeasurements() {
    std::vector<Measurement> result;
    std::vector<int> channels;
    {
        const std::lock_guard hold(m_lock);
        // Nothing current yet: returning with the timer still running means another look at the
        // next tick.
        if (m_resultGeneration != m_asked)
            return;
        result = m_result;
        channels = m_resultChannels;
        // Marks the result as taken, so that the same one is not taken up twice.
        m_resultGeneration = -1;
    }
    m_measurePoll.stop();
    const Waveform* w = m_waveform.get();
    const bool seconds = w && w->secondsPerRow > 0.0;
    for (std::size_t i = 0; i < channels.size() && static_cast<int>(i) < m_table->rowCount(); ++i) {
        std::string cells[6] = {"—", "—", "—", "—", "—", "—"};
        if (i < result.size() && result[i].rows > 0) {
            const Measurement& m = result[i];
            cells[0] = EngineeringText(m.min, "V");
            cells[1] = EngineeringText(m.max, "V");
            cells[2] = EngineeringText(m.PeakToPeak(), "V");
            cells[3] = EngineeringText(m.mean, "V");
            cells[4] = EngineeringText(m.rms, "V");
            // The frequency is optional and shows a dash when absent. With 0.02 cycles a row, 1 ms
            // a row gives 20 Hz; with no time scale the cell reads 1/(50 rows).
            if (const auto f = m.CyclesPerRow())
                cells[5] = seconds ? EngineeringText(*f / w->secondsPerRow, "Hz")
                                   : "1/(" + QString::number(1.0 / *f, 'g', 6).toStdString() + " " +
                                         w->rowUnit + "s)";
        }
        for (int col = 4; col < kColumnCount; ++col)
            if (QTableWidgetItem* item = m_table->item(static_cast<int>(i), col))
                item->setText(Q(cells[col - 4]));
    }
}

// Skips what is left of the delay, then blocks without running the event loop. The poll timer
// cannot fire meanwhile, so the result is taken up here. On a timeout the worker and the timer
// carry on, and the table is filled later by the event loop.
bool WaveformWindow::WaitForMeasurements(int timeoutMs) {
    if (m_measureSoon.isActive()) {
        m_measureSoon.stop();
        StartMeasuring();
    }
    QElapsedTimer clock;
    clock.start();
    while (true) {
        bool ready;
        {
            const std::lock_guard hold(m_lock);
            ready = m_resultGeneration == m_asked;
        }
        if (ready) {
            TakeUpMeasurements();
            return true;
        }
        if (!m_measurePoll.isActive())
            return true; // nothing on its way
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(1);
    }
}

void WaveformWindow::paintEvent(QPaintEvent*) {
    const QSize canvas = CanvasSize();
    // The image is kept between paints and made anew only when the canvas changes size.
    if (m_picture.size() != canvas)
        m_picture = QImage(canvas, QImage::Format_RGB32);
    PaintWaveform(&m_picture, m_waveform.get(), m_options);
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
    if (m_drag == Drag::kBand) {
        const QRect plot = Layout().plot;
        const int a =
            std::clamp(std::min(m_dragStart.x(), m_dragNow.x()), plot.left(), plot.right());
        const int b =
            std::clamp(std::max(m_dragStart.x(), m_dragNow.x()), plot.left(), plot.right());
        // The band is drawn over the copied picture, not into it, so the next paint removes it.
        // The outline is one pixel smaller than the fill because a one-pixel pen draws a rectangle
        // one pixel wider and higher than its size.
        painter.fillRect(QRect(a, plot.top(), b - a + 1, plot.height()), QColor(0, 114, 178, 48));
        painter.setPen(QColor(0, 114, 178));
        painter.drawRect(QRect(a, plot.top(), b - a, plot.height() - 1));
    }
}

void WaveformWindow::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch, and finer wheels report parts of it. One notch up gives a
    // factor of 0.5, two down give 4. A purely sideways turn is accepted but changes nothing.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0.0)
        ZoomAt(std::pow(kZoomStep, notches), static_cast<int>(event->position().x()));
    event->accept();
}

void WaveformWindow::mousePressEvent(QMouseEvent* event) {
    const bool band =
        event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    if (event->button() != Qt::LeftButton && !band)
        return QWidget::mousePressEvent(event);
    // A press stays undecided until the pointer moves far enough; only then does it become a pan
    // or a band, and otherwise its release is a click.
    m_drag = Drag::kPending;
    m_bandAsked = band;
    m_dragStart = m_dragNow = event->position().toPoint();
    m_dragX0 = m_options.x0;
}

void WaveformWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag == Drag::kNone)
        return QWidget::mouseMoveEvent(event);
    m_dragNow = event->position().toPoint();
    // Checked only while undecided, so a drag that returns to its starting point does not turn
    // back into a click.
    if (m_drag == Drag::kPending && std::abs(m_dragNow.x() - m_dragStart.x()) < kClickSlop &&
        std::abs(m_dragNow.y() - m_dragStart.y()) < kClickSlop)
        return;
    if (m_drag == Drag::kPending) {
        m_drag = m_bandAsked ? Drag::kBand : Drag::kPan;
        if (m_drag == Drag::kPan)
            setCursor(Qt::ClosedHandCursor);
    }
    if (m_drag == Drag::kBand) {
        update();
        return;
    }
    const double span = m_options.x1 - m_options.x0;
    // Worked out from the start at the press and the whole distance since, not step by step, so
    // going past an edge and back brings the old view back. At 2 rows a pixel, 30 pixels to the
    // right moves a start of 500 to 440.
    const double x0 = m_dragX0 - (m_dragNow.x() - m_dragStart.x()) * RowsPerPixel();
    ShowRows(x0, x0 + span);
}

void WaveformWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (m_drag == Drag::kNone)
        return QWidget::mouseReleaseEvent(event);
    const Drag drag = m_drag;
    // Cleared before acting, so the repaint that follows no longer draws the band.
    m_drag = Drag::kNone;
    unsetCursor();
    const QPoint at = event->position().toPoint();
    if (drag == Drag::kBand) {
        const int a = std::min(m_dragStart.x(), at.x()), b = std::max(m_dragStart.x(), at.x());
        // A band too narrow to mean a range zooms nowhere, but the window still has to repaint to
        // remove it.
        if (b - a >= kClickSlop)
            ShowRows(RowAt(a), RowAt(b));
        else
            update();
        return;
    }
    // A pan has already moved the view, and a right or Shift click without a drag does nothing.
    if (drag != Drag::kPending || m_bandAsked)
        return;
    // A click: on a legend entry it hides or shows the channel; in the plot
    // it places a cursor, the two in turn.
    const PlotLayout layout = Layout();
    for (std::size_t c = 0; c < layout.legend.size(); ++c)
        if (layout.legend[c].contains(at)) {
            // The current shown state is passed as the new hidden state, which flips the channel.
            SetHidden(static_cast<int>(c), m_options.Shown(static_cast<int>(c)));
            return;
        }
    if (layout.plot.contains(at) && m_waveform) {
        SetCursor(m_activeCursor, RowAt(at.x()));
        m_activeCursor = 1 - m_activeCursor;
    }
}

// An unset cursor is first placed in the middle of the view, without the step. After that, -10
// columns at 50 rows a pixel moves it back 500 rows, and at 0.02 rows a pixel 10 rows.
void WaveformWindow::MoveCursor(int columns) {
    auto& cursor = m_options.cursors[m_activeCursor];
    const double perPixel = RowsPerPixel();
    const double from = cursor ? *cursor : (m_options.x0 + m_options.x1) / 2;
    // At least a whole row, so a key always moves it when zoomed closer.
    const double step = columns * std::max(perPixel, 1.0);
    SetCursor(m_activeCursor, cursor ? from + step : from);
}

void WaveformWindow::keyPressEvent(QKeyEvent* event) {
    const QRect plot = Layout().plot;
    const int centre = plot.left() + plot.width() / 2;
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && m_waveform) {
        // Digit n: the channel named CHn, or n, else the one at position n.
        const std::string digit(1, static_cast<char>('0' + (key - Qt::Key_0)));
        // Later passes run only while no channel is found. Key 1 picks CH1 if there is one, else a
        // channel named 1, else the one at index 1, the second. Digits are consumed even without a
        // match; with no waveform they go to the default case.
        int channel = -1;
        for (int c = 0; c < m_waveform->Channels() && channel < 0; ++c)
            if (m_waveform->names[static_cast<std::size_t>(c)] == "CH" + digit)
                channel = c;
        for (int c = 0; c < m_waveform->Channels() && channel < 0; ++c)
            if (m_waveform->names[static_cast<std::size_t>(c)] == digit)
                channel = c;
        if (channel < 0 && key - Qt::Key_0 < m_waveform->Channels())
            channel = key - Qt::Key_0;
        if (channel >= 0)
            SetHidden(channel, m_options.Shown(channel));
        return event->accept();
    }
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomAt(kZoomStep, centre);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        ZoomAt(1.0 / kZoomStep, centre);
        break;
    case Qt::Key_Left:
        PanBy(-(m_options.x1 - m_options.x0) * kPanShare);
        break;
    case Qt::Key_Right:
        PanBy((m_options.x1 - m_options.x0) * kPanShare);
        break;
    case Qt::Key_Home:
        ShowAll();
        break;
    case Qt::Key_L:
        SetLanes(!m_options.lanes);
        break;
    case Qt::Key_C:
        // Clears both cursors if either is set, else puts them at one and two thirds of the view:
        // 300 and 600 for 0 to 900. Either way the first cursor is the next to move.
        if (m_options.cursors[0] || m_options.cursors[1]) {
            m_options.cursors[0] = m_options.cursors[1] = std::nullopt;
            Changed();
        } else if (m_waveform) {
            const double span = m_options.x1 - m_options.x0;
            SetCursor(0, m_options.x0 + span / 3);
            SetCursor(1, m_options.x0 + 2 * span / 3);
        }
        m_activeCursor = 0;
        break;
    case Qt::Key_X:
        m_activeCursor = 1 - m_activeCursor;
        break;
    case Qt::Key_BracketLeft:
    case Qt::Key_Comma:
        MoveCursor(-1);
        break;
    case Qt::Key_BracketRight:
    case Qt::Key_Period:
        MoveCursor(1);
        break;
    case Qt::Key_BraceLeft:
    case Qt::Key_Less:
        MoveCursor(-10);
        break;
    case Qt::Key_BraceRight:
    case Qt::Key_Greater:
        MoveCursor(10);
        break;
    case Qt::Key_Escape:
        close();
        break;
    case Qt::Key_S:
        SaveVisibleRange();
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void WaveformWindow::SaveVisibleRange() {
    // Shown without waiting, so neither the window nor a test is held by it.
    auto say = [this](QMessageBox::Icon icon, const std::string& text) {
        auto* box = new QMessageBox(icon, QString::fromUtf8("表示範囲を保存"),
                                    QString::fromStdString(text), QMessageBox::Ok, this);
        // open returns at once, so the box lives on the heap and frees itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    if (m_source.empty() || !m_waveform || !CurrentRangeWriter()) {
        say(QMessageBox::Information, "There is no file behind this view to save rows from.");
        return;
    }
    const double rows = Rows();
    // Rounds as RowRange does, up to the first row at or after the edge: 10.4 and 20.2 save rows
    // 11 to 20. The measurements, in contrast, also count row 10, which is partly in view.
    const auto row = [rows](double x) {
        const double whole = std::ceil(std::clamp(x, 0.0, rows) - 1e-9);
        return static_cast<int64_t>(std::max(0.0, whole));
    };
    const int64_t first = row(First());
    const int64_t end = row(Last());
    if (first >= end) {
        say(QMessageBox::Information, "No row is in view.");
        return;
    }
    std::string suggested = m_source;
    // A dot counts as the start of an extension only after the last slash, so one in a directory
    // name is left alone and .csv is used. For run.csv and rows 11 to 21 the suggestion is
    // run-11-21.csv.
    const std::size_t dot = suggested.rfind('.');
    const std::size_t slash = suggested.rfind('/');
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash)
            ? std::string(".csv")
            : suggested.substr(dot);
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        suggested.resize(dot);
    suggested += "-" + std::to_string(first) + "-" + std::to_string(end) + extension;
    const std::string out = ChooseSaveFile(this, suggested);
    if (out.empty())
        return;
    std::string why;
    // The writer can fail by returning false with a reason or by throwing. Both end in the same
    // message, and no exception may pass out through Qt's event handling.
    try {
        if (CurrentRangeWriter()(m_source, out, first, end, &why))
            return;
    } catch (const std::exception& e) {
        why = e.what();
    }
    say(QMessageBox::Warning, "Cannot save the rows in view to " + out + ": " + why);
}
