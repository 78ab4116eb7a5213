// The waveform window beside the dialog (vellobrin --preview): empty until a
// run completes its read, then the held samples of the latest such run. The
// pyramid is built on a worker thread of its own, so a run or a save in the
// dialog never waits for it; the worker holds the buffer only while it
// builds, and the window reads samples again only while the dialog still
// holds them. Plain C++, so the application object can own one.
#ifndef VELLOBRIN_VIEW_PREVIEW_H
#define VELLOBRIN_VIEW_PREVIEW_H

#include "acquisition/held_data.h"

#include <memory>
#include <string>
#include <vector>

class WaveformWindow;

class WaveformPreview {
public:
    WaveformPreview();
    ~WaveformPreview();
    WaveformPreview(const WaveformPreview&) = delete;
    WaveformPreview& operator=(const WaveformPreview&) = delete;

    // Shows the window without taking the focus; once the dialog shows, the
    // window moves beside it and takes input while the dialog is modal.
    void Show();

    // A run has completed its read: these are the held samples now, their
    // channels named by position. The same buffer again changes nothing.
    void OnSamplesHeld(const HeldDataPtr& data, std::vector<std::string> names);

    // Until the pyramid of the latest samples is shown (for tests): false
    // after timeoutMs.
    bool WaitUntilShown(int timeoutMs);

    // The window itself (for tests).
    WaveformWindow* Window();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

#endif
