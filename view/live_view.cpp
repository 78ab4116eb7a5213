#include "view/live_view.h"

#include "cli/exit_status.h"
#include "export/csv_rows.h"
#include "view/display.h"
#include "view/envelope.h"
#include "view/file_waveform.h"
#include "view/waveform_window.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace {

// The frame's period, and the span of the run that rolls by while it runs.
constexpr int kFrameMs = 66;
constexpr double kRollSeconds = 10.0;
// The longest the window waits for the capture's first rows.
constexpr int kFirstRowsMs = 500;

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1})
        sigaddset(&set, s);
    return set;
}

// The capture running beside the window, for the exit Qt takes when its
// display is gone (it ends the process then, from its event loop): the
// capture goes on to its end without the window, and the process ends with
// its status, its file put in place, never cut off as FILE.part.
struct Running {
    std::thread* worker;
    std::atomic<bool>* closed;
    std::mutex* lock;
    const int* status;
    const char* command;
};
std::atomic<Running*> g_running{nullptr};

void FinishTheCapture() {
    Running* r = g_running.exchange(nullptr);
    if (!r || r->worker->get_id() == std::this_thread::get_id())
        return;
    r->closed->store(true);
    if (r->worker->joinable()) {
        std::fprintf(stderr,
                     "vellobrin %s: the display is gone; the capture goes on without its "
                     "window\n",
                     r->command);
        r->worker->join();
    }
    int status;
    {
        const std::lock_guard hold(*r->lock);
        status = *r->status;
    }
    std::fflush(stdout);
    std::_Exit(status);
}

} // namespace

struct LiveView::Impl {
    std::unique_ptr<QApplication> own;
    sigset_t stops = StopSignals();
    const char* command = "";

    // The capture's thread's own.
    int channels = 0;
    int64_t nextRow = 0;
    BlockReducer reducer{1};
    std::vector<MinMax> read; // this read's pairs
    bool broken = false;

    // Handed over under the lock.
    std::mutex lock;
    std::vector<MinMax> pending;
    int64_t pendingBlocks = 0, pendingRows = 0;
    std::atomic<bool> closed{false};
    bool done = false;
    int status = kExitInternal;
    std::string inPlace;
    std::shared_ptr<Waveform> loaded;
    bool loadDone = false;
    bool begun = false; // the capture has written rows
    std::condition_variable change;

    void Hand(int64_t blocks, int64_t rows) {
        {
            const std::lock_guard hold(lock);
            pending.insert(pending.end(), read.begin(), read.end());
            pendingBlocks += blocks;
            pendingRows += rows;
            if (begun)
                return;
            begun = true;
        }
        change.notify_all();
    }
};

LiveView::LiveView() : m_impl(std::make_unique<Impl>()) {
}

LiveView::~LiveView() = default;

std::unique_ptr<LiveView> LiveView::Open(const char* command, int* status) {
    std::unique_ptr<LiveView> view(new LiveView);
    view->m_impl->command = command;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &view->m_impl->stops, &before);
    *status = OpenDisplay(command, "without --view the capture needs none", &view->m_impl->own);
    if (*status != kExitCompleted) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return nullptr;
    }
    return view;
}

void LiveView::Rows(const float* first, std::size_t stride, int channels, int64_t firstRow,
                    int64_t rows) {
    Impl& d = *m_impl;
    if (d.broken || rows <= 0 || d.closed.load(std::memory_order_relaxed))
        return;
    if (channels != d.channels || firstRow != d.nextRow) {
        d.broken = true;
        return;
    }
    d.nextRow += rows;
    d.read.clear();
    d.reducer.Add(first, stride, rows, &d.read);
    const auto blocks = static_cast<int64_t>(d.read.size()) / channels;
    d.Hand(blocks, blocks * Envelope::kBaseBlock);
}

int LiveView::Run(const LiveViewSetup& setup,
                  const std::function<int(std::string* fileInPlace)>& capture,
                  int (*stopSignal)()) {
    Impl& d = *m_impl;
    d.channels = static_cast<int>(setup.names.size());
    if (d.channels < 1 || d.channels > BlockReducer::kMostChannels)
        d.broken = true;
    d.reducer = BlockReducer(d.channels);

    auto live = std::make_shared<Waveform>();
    live->names = setup.names;
    live->secondsPerRow = setup.secondsPerRow;
    live->rowUnit = "row";
    live->caption = setup.caption + " — capturing";
    live->envelope = Envelope(d.channels, 0);
    live->envelope.BuildCoarser();
    const double rollRows = setup.secondsPerRow > 0.0 ? kRollSeconds / setup.secondsPerRow : 1e7;

    // Started before the window, so the capture does not wait for it. The
    // thread takes the stop signals the others block.
    std::thread worker([&d, &capture] {
        pthread_sigmask(SIG_UNBLOCK, &d.stops, nullptr);
        std::string inPlace;
        const int status = capture(&inPlace);
        d.read.clear();
        if (const int64_t tail = d.reducer.Tail(&d.read); tail > 0 && !d.broken)
            d.Hand(1, tail);
        {
            const std::lock_guard hold(d.lock);
            d.done = true;
            d.status = status;
            d.inPlace = inPlace;
        }
        d.change.notify_all();
    });
    // The exit hook is registered once the capture has written rows, so that
    // what it made on its way (the formatter's threads, the driver's state)
    // is destroyed by exit only after the hook; the window's event loop,
    // where Qt may call exit, waits for that (or a moment).
    Running running{&worker, &d.closed, &d.lock, &d.status, d.command};
    bool onExit = false;
    auto hookExit = [&] {
        if (onExit)
            return;
        // The formatter's shared threads are made when the file first falls
        // behind: made here, before the hook, they outlive it too.
        static_cast<void>(CsvRowFormatter::Threads());
        static const bool registered = std::atexit(&FinishTheCapture) == 0;
        onExit = true;
        if (registered)
            g_running = &running;
    };
    {
        std::unique_lock hold(d.lock);
        d.change.wait_for(hold, std::chrono::milliseconds(kFirstRowsMs),
                          [&d] { return d.begun || d.done; });
        if (d.begun && !d.done)
            hookExit();
    }

    QPointer<WaveformWindow> window = new WaveformWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false); // alone, it is the one to use
    window->setWindowTitle(QString::fromUtf8("波形 — ") + QString::fromStdString(live->caption));
    window->SetWaveform(live);

    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, [&d, &loop] {
        d.closed = true;
        loop.quit();
    });
    std::jthread loader;
    bool ended = false;
    std::vector<MinMax> taken;
    QTimer frame;
    frame.setInterval(kFrameMs);
    QObject::connect(&frame, &QTimer::timeout, [&] {
        int64_t blocks = 0, rows = 0;
        bool done = false, begun = false;
        std::shared_ptr<Waveform> file;
        {
            const std::lock_guard hold(d.lock);
            taken.swap(d.pending);
            d.pending.clear();
            blocks = d.pendingBlocks;
            rows = d.pendingRows;
            d.pendingBlocks = d.pendingRows = 0;
            done = d.done;
            begun = d.begun;
            if (d.loadDone) {
                file = std::move(d.loaded);
                d.loadDone = false;
            }
        }
        if (!window)
            return;
        if (begun && !done)
            hookExit();
        if (blocks > 0 || rows > 0) {
            const double before = static_cast<double>(live->Rows());
            const double x0 = window->First(), x1 = window->Last();
            live->envelope.Append(taken.data(), blocks, rows);
            const double now = static_cast<double>(live->Rows());
            // Rolls while the newest row is in view; a view panned back stays.
            if (!ended && x1 >= before - 0.5) {
                double span = x1 - x0;
                if (x0 <= 0.5)
                    span = std::max(span, std::min(now, rollRows));
                window->ShowRows(now - span, now);
            } else {
                window->update();
            }
        }
        if (done && !ended) {
            ended = true;
            if (stopSignal() != 0) {
                window->close();
                return;
            }
            worker.join();
            live->caption = setup.caption;
            window->setWindowTitle(QString::fromUtf8("波形 — ") +
                                   QString::fromStdString(live->caption));
            window->ShowAll();
            if (!d.inPlace.empty()) {
                loader = std::jthread([&d, path = d.inPlace] {
                    FileWaveform read;
                    std::shared_ptr<Waveform> w;
                    if (LoadWaveformFile(path, &read, true) == CsvStatus::kRead)
                        w = read.waveform;
                    const std::lock_guard hold(d.lock);
                    d.loaded = std::move(w);
                    d.loadDone = true;
                });
            }
            // From here on the stop signals come to this thread (the
            // loader, started before, keeps them blocked), and close the
            // window.
            pthread_sigmask(SIG_UNBLOCK, &d.stops, nullptr);
        }
        if (ended && stopSignal() != 0) {
            window->close();
            return;
        }
        if (file && file->Channels() == live->Channels()) {
            // The samples themselves: the same view, channels and cursors.
            if (file->secondsPerRow <= 0.0)
                file->secondsPerRow = live->secondsPerRow;
            const PlotOptions shown = window->Options();
            window->SetWaveform(file);
            for (int c = 0; c < file->Channels(); ++c)
                window->SetHidden(c, !shown.Shown(c));
            window->SetLanes(shown.lanes);
            window->ShowRows(shown.x0, shown.x1);
            for (int k = 0; k < 2; ++k)
                window->SetCursor(k, shown.cursors[k]);
            window->setWindowTitle(QString::fromUtf8("波形 — ") +
                                   QString::fromStdString(file->caption));
        }
    });
    frame.start();
    window->show();
    loop.exec();
    frame.stop();
    d.closed = true;
    if (worker.joinable())
        worker.join();
    g_running = nullptr;
    loader = {};
    const std::lock_guard hold(d.lock);
    return d.status;
}
