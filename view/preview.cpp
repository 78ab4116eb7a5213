#include "view/preview.h"

#include "view/waveform_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <mutex>
#include <new>
#include <system_error>

#include <thread>

namespace {

// While a modal dialog runs, Qt blocks every window that is not its own, so
// the preview makes itself the dialog's (transient) window when it is
// blocked: it then takes the wheel, the mouse and the keys again, stays
// beside the dialog, and is no child the dialog would destroy.
class PreviewWindow : public WaveformWindow {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowBlocked) {
            QWindow* modal = QGuiApplication::modalWindow();
            if (modal && windowHandle() && modal != windowHandle()) {
                windowHandle()->setTransientParent(modal);
                MoveBeside(*modal);
            }
        }
        return WaveformWindow::event(e);
    }

private:
    // To the right of the dialog, else to its left, narrowed to the room
    // there is, down to the window's least width.
    void MoveBeside(const QWindow& dialog) {
        if (m_placed)
            return;
        m_placed = true;
        const QRect d = dialog.frameGeometry();
        const QScreen* screen = dialog.screen();
        if (!screen) {
            move(d.right() + kGap, d.top());
            return;
        }
        const QRect room = screen->availableGeometry();
        const int frame = frameGeometry().width() - width();
        const int right = room.right() - d.right() - kGap - frame;
        const int left = d.left() - kGap - room.left() - frame;
        const bool toRight = right >= width() || right >= left;
        const int w = std::max(std::min(width(), toRight ? right : left), minimumWidth());
        resize(w, height());
        const int x = toRight ? std::min(d.right() + kGap, room.right() - w - frame)
                              : std::max(d.left() - kGap - w - frame, room.left());
        move(x, std::clamp(d.top(), room.top(),
                           std::max(room.top(), room.bottom() - frameGeometry().height())));
    }
    static constexpr int kGap = 12;
    bool m_placed = false;
};

} // namespace

// The worker hands its picture over under a lock, and a timer of the GUI
// thread, running only while a picture is being built, takes it up: no Qt
// call ever crosses from the worker.
struct WaveformPreview::Impl {
    Impl() {
        poll.setInterval(kPollMs);
        QObject::connect(&poll, &QTimer::timeout, window, [this] { TakeUp(); });
    }
    ~Impl() {
        worker = {}; // asks it to stop and joins it, before the window goes
        poll.stop();
        delete window;
    }
    void TakeUp() {
        std::shared_ptr<const Waveform> waveform;
        bool failed = false;
        {
            const std::lock_guard lock(mutex);
            if (readyGeneration != requested)
                return;
            waveform = std::move(ready);
            failed = readyFailed;
        }
        poll.stop();
        if (!failed)
            window->SetWaveform(std::move(waveform));
        shown = requested;
    }

    static constexpr int kPollMs = 15;
    PreviewWindow* window = new PreviewWindow;
    QTimer poll;
    std::jthread worker;
    std::weak_ptr<const HeldData> last;
    const HeldData* lastAddress = nullptr;
    int requested = 0; // pictures asked for, and the latest shown
    int shown = 0;
    std::mutex mutex; // guards the three below
    std::shared_ptr<const Waveform> ready;
    bool readyFailed = false;
    int readyGeneration = 0;
};

WaveformPreview::WaveformPreview() : m_impl(std::make_unique<Impl>()) {
}
WaveformPreview::~WaveformPreview() = default;

WaveformWindow* WaveformPreview::Window() {
    return m_impl->window;
}

void WaveformPreview::Show() {
    m_impl->window->show();
}

void WaveformPreview::OnSamplesHeld(const HeldDataPtr& data, std::vector<std::string> names) {
    Impl& impl = *m_impl;
    if (data && data.get() == impl.lastAddress && !impl.last.expired())
        return;
    impl.last = data;
    impl.lastAddress = data.get();
    const int generation = ++impl.requested;
    impl.worker = {};
    impl.poll.start();
    if (!data) {
        const std::lock_guard lock(impl.mutex);
        impl.ready = nullptr;
        impl.readyFailed = false;
        impl.readyGeneration = generation;
        return;
    }
    Impl* self = &impl;
    impl.worker =
        std::jthread([data, names = std::move(names), generation, self](std::stop_token stop) {
            std::shared_ptr<const Waveform> waveform = WaveformFromHeld(data, names, stop);
            if (!waveform)
                return; // stopped: a newer picture is on its way
            const std::lock_guard lock(self->mutex);
            self->ready = std::move(waveform);
            self->readyGeneration = generation;
        });
}

bool WaveformPreview::WaitUntilShown(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (m_impl->shown != m_impl->requested) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
