#include "view/preview.h"

#include "view/waveform_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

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

struct WaveformPreview::Impl {
    ~Impl() {
        worker = {}; // asks it to stop and joins it, before the window goes
        delete window;
    }
    PreviewWindow* window = new PreviewWindow;
    std::jthread worker;
    std::weak_ptr<const HeldData> last;
    const HeldData* lastAddress = nullptr;
    int requested = 0;
    int shown = 0;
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
    PreviewWindow* window = impl.window;
    Impl* self = &impl;
    impl.worker = std::jthread(
        [data, names = std::move(names), generation, window, self](std::stop_token stop) {
            std::shared_ptr<const Waveform> waveform;
            if (data) {
                waveform = WaveformFromHeld(data, names, stop);
                if (!waveform)
                    return;
            }
            // Queued to the window: dropped if the window has gone meanwhile.
            QMetaObject::invokeMethod(
                window,
                [window, waveform, generation, self] {
                    window->SetWaveform(waveform);
                    self->shown = generation;
                },
                Qt::QueuedConnection);
        });
}

bool WaveformPreview::WaitUntilShown(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (m_impl->shown != m_impl->requested) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return true;
}
