// One acquisition on a driver: open, configure and start the board, poll it,
// read what it has taken, stop it, close it. The window and the command line
// drive the same steps; what each does between two polls (pump its events,
// wait, write the samples read) and how it tells of progress and device
// errors is its observer's.
//
// A caller without a pump drives it so:
//
//     Acquisition run(driver, observer);
//     if (!run.Start(settings)) return;          // observer.DeviceError said why
//     std::vector<float> buffer(room * channels) // channels: run.State().channels
//     do {
//         if (!run.Poll()) return;               // BetweenPolls, count, status
//         int32_t n = 0;
//         if (!run.ReadTaken(buffer.data(), room, &n)) return;
//         ... n samples of run.State().channels values each ...
//     } while (run.Busy());
//     ... ReadTaken until it gives 0: the samples taken after the last read ...
//     run.Close();
//
// A stop (a button, or a signal's flag seen in BetweenPolls: a signal
// handler itself must not call the driver) is run.Stop(); the board then
// ends and Busy() clears at a following Poll, and every sample taken stays
// readable. Every step returns false when a driver call fails; the failure
// has then been told to the observer with the step's label, and nothing is
// undone. One thread at a time drives a run.
#ifndef VELLOBRIN_ACQUISITION_ACQUISITION_H
#define VELLOBRIN_ACQUISITION_ACQUISITION_H

#include "acquisition/held_data.h"
#include "driver/caio_table.h"

#include <cstdint>
#include <memory>
#include <string>

// What a run is asked to take.
struct AcquisitionSettings {
    std::string deviceName;
    // Channel n is used only when its tick is exactly 1.
    int32_t channels[4] = {1, 0, 0, 0};
    float intervalUs = 0.1f;
    int32_t samplesPerChannel = 1000000;
};

// What the board has told the run last. Each call writes its part only when
// it succeeds, so a failed step leaves the values before it.
struct AcquisitionState {
    // The id held while no device is open: a value no driver hands out, so a
    // call made with it is refused, never undefined.
    static constexpr int16_t kNoDevice = -1;

    int16_t device = kNoDevice; // from AioInit
    int16_t channels = 0;       // values per sample, from AioGetAiChannels
    int32_t taken = 0;          // samples taken, from AioGetAiSamplingCount
};

class AcquisitionObserver {
public:
    virtual ~AcquisitionObserver() = default;

    // At the start of each Poll, before the board is asked. A window pumps
    // its events here, and since its handlers nest, another run may open the
    // device again or close it meanwhile: such a caller hands the run what
    // that left in state. A command line may wait or write here.
    virtual void BetweenPolls(AcquisitionState& /*state*/) {}
    // After each count read in Poll: taken of asked samples.
    virtual void Progress(int32_t /*taken*/, int32_t /*asked*/) {}
    // A driver call failed: its code, the driver's text for it and the
    // step's label ("AioSetAiRange" for the range call).
    virtual void DeviceError(int32_t /*code*/, const std::string& /*driverText*/,
                             const char* /*label*/) {}
    // False when no one is left to tell: failures then end their step
    // without asking the driver for a text or calling DeviceError.
    virtual bool Listening() const { return true; }
};

class Acquisition {
public:
    // The driver's table is copied; the observer must outlive the run. A
    // caller that shares a device between runs (the window) hands in the
    // state it holds.
    Acquisition(AioDriverTable driver, AcquisitionObserver& observer, AcquisitionState state = {});

    // Opens settings.deviceName and configures and starts the board, in this
    // order, each call tested (label as named unless said):
    // AioInit, AioResetProcess, AioResetDevice, AioSetAiChannel for channels
    // 0 to 3 (1 only where the tick is exactly 1), AioSetAiRangeAll(0)
    // ("AioSetAiRange"), AioSetAiSamplingClock, AioSetAiStopTimes,
    // AioGetAiChannels, AioSetAiMemorySize((samples + 1) x k + 1, k = 8 for
    // 3 or 4 channels and 4 otherwise, wrapping in 32 bits), AioStopAi,
    // AioStartAi. Returns at the first failure.
    bool Start(const AcquisitionSettings& settings);

    // One turn of polling: observer.BetweenPolls, the count
    // ("AioGetAiSamplingCount"), observer.Progress, the status
    // ("AioGetAiStatus"). No wait of its own.
    bool Poll();
    // Whether the status read by the last Poll had the busy bit.
    bool Busy() const { return m_busy; }
    // The count alone, as after the polling ends.
    bool Count();

    // Up to room samples taken and not read before, into out (room x
    // State().channels floats); *written gets how many
    // ("AioGetAiSamplingDataEx"). For reading while the board runs.
    bool ReadTaken(float* out, int32_t room, int32_t* written);

    // The final read: a buffer for State().taken samples of State().channels
    // values, or null when it cannot be obtained (see HeldData::Allocate)...
    std::shared_ptr<HeldData> NewBuffer() const;
    // ...and the read into it; its stored count and State().taken become the
    // samples written ("AioGetAiSamplingDataEx"). The driver's result, 0 on
    // success.
    int32_t ReadInto(HeldData& data);

    // AioStopAi ("AioStopAi"); the run's samples stay readable.
    bool Stop();
    // AioExit, whose result is not tested, when a device is open; then no
    // device is.
    void Close();

    // True for a zero result; otherwise tells the observer of it under label.
    bool Check(int32_t result, const char* label);

    const AcquisitionState& State() const { return m_state; }
    void SetState(const AcquisitionState& state) { m_state = state; }
    const AioDriverTable& Driver() const { return m_driver; }

private:
    AioDriverTable m_driver;
    AcquisitionObserver& m_observer;
    AcquisitionState m_state;
    int32_t m_asked = 0;
    bool m_busy = false;
};

// Percentage of done in total, truncated, for the progress texts; 0 when
// total is not positive, and computed wide so no product overflows.
int ProgressPercent(int32_t done, int32_t total);

#endif
