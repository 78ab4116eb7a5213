#include "view/preview.h"

#include "view/waveform_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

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

// The worker hands its picture over with a call queued to the window, which
// Qt runs on the GUI thread and drops with the window: no Qt object is used
// from the worker but to post that call, and a picture that is no longer the
// latest asked for is dropped on arrival.
struct WaveformPreview::Impl {
    ~Impl() {
        worker = {};   // asks it to stop and joins it, before the window goes
        delete window; // and with it any picture still on its way
    }
    // On the GUI thread.
    void TakeUp(int generation, std::shared_ptr<const Waveform> waveform) {
        if (generation != requested)
            return;
        window->SetWaveform(std::move(waveform));
        shown = requested;
    }

    PreviewWindow* const window = new PreviewWindow;
    std::jthread worker;
    std::weak_ptr<const HeldData> last;
    const HeldData* lastAddress = nullptr;
    int requested = 0; // pictures asked for, and the latest shown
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
    if (!data) {
        impl.TakeUp(generation, nullptr);
        return;
    }
    Impl* self = &impl;
    impl.worker =
        std::jthread([data, names = std::move(names), generation, self](std::stop_token stop) {
            std::shared_ptr<const Waveform> waveform = WaveformFromHeld(data, names, stop);
            if (!waveform)
                return; // stopped: a newer picture is on its way
            // The window is deleted only after this thread is joined; the
            // call goes with it if it is deleted before Qt delivers it.
            QMetaObject::invokeMethod(
                self->window,
                [self, generation, waveform = std::move(waveform)]() mutable {
                    self->TakeUp(generation, std::move(waveform));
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
