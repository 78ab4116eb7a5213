// The capture: open and start the board as the dialog's start does, write
// the samples while it runs, and say plainly how it ended.
#include "app/capture.h"

#include "acquisition/acquisition.h"
#include "app/capture_options.h"
#include "app/capture_writer.h"
#include "app/driver_loader.h"
#include "app/exit_status.h"
#include "app/hdf5_capture_writer.h"
#include "app/metadata.h"
#include "app/progress_line.h"
#include "app/stop_signals.h"
#include "export/output_file.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

using SystemClock = std::chrono::system_clock;

// Values per read: a bounded buffer, so memory stays the same for any count.
constexpr int32_t kReadValues = 1 << 18;

void Say(const std::string& message) {
    std::fprintf(stderr, "vellobrin capture: %s\n", message.c_str());
}

// What the run tells: a device error as one line, and the progress line.
class CaptureObserver : public AcquisitionObserver {
public:
    CaptureObserver(const std::string& device, ProgressLine& progress)
        : m_device(device), m_progress(progress) {}

    void Progress(int32_t taken, int32_t) override { m_progress.Update(taken); }
    void DeviceError(int32_t code, const std::string& driverText, const char* label) override {
        if (m_error.empty())
            m_error = "device " + m_device + ": " + label + " failed with error " +
                      std::to_string(code) + ": " + driverText;
    }
    const std::string& Error() const { return m_error; }

private:
    const std::string& m_device;
    ProgressLine& m_progress;
    std::string m_error;
};

class Capture {
public:
    Capture(const CaptureOptions& options, const LoadedDriver& driver)
        : m_o(options), m_progress(!options.quiet, options.count),
          m_observer(options.device, m_progress), m_run(driver.table, m_observer) {
        m_record.driverName = driver.name;
        m_record.driverLibrary = driver.library;
        m_record.device = options.device;
        m_record.channels = options.Channels();
        m_record.intervalUs = options.intervalUs;
        m_record.samplesRequested = options.count;
        m_record.thinning = options.thinning;
        m_record.timeColumn = options.time;
        m_record.exactValues = options.exact;
        m_record.hdf5 = options.hdf5;
    }

    int Run();
    // After Run ran out of memory: its buffers are gone, the device is
    // closed and the record says so.
    int OutOfMemory() { return Fail(kExitNoMemory, "not enough memory for the capture's buffers"); }

private:
    int Fail(int status, const std::string& message);
    int Finish(int status);
    bool ReadTaken(CaptureOutput& writer);

    const CaptureOptions& m_o;
    ProgressLine m_progress;
    CaptureObserver m_observer;
    Acquisition m_run;
    CaptureRecord m_record;
    int64_t m_rows = 0;
    std::unique_ptr<CaptureOutput> m_output;
};

int Capture::Fail(int status, const std::string& message) {
    Say(message);
    m_record.outcome = "failed";
    m_record.error = message;
    return Finish(status);
}

// Closes the device and writes the record; a record that cannot be written
// is a failure of its own, said after the capture's.
int Capture::Finish(int status) {
    // A capture that failed while the board ran stops it before closing.
    if (m_run.Busy())
        m_run.Stop();
    m_run.Close();
    m_record.end = SystemClock::now();
    m_record.rowsWritten = m_rows;
    // The HDF5 file takes the record's end into its attributes.
    if (m_output && m_output->Error().empty() && !m_output->Finish(m_record)) {
        Say("cannot write " + m_o.output + ": " + m_output->Error() + " (" +
            std::to_string(m_output->RowsWritten()) + " rows written)");
        if (status == kExitCompleted || status >= 128)
            status = kExitOutput;
    }
    m_output.reset();
    const std::string path = m_o.MetadataFile();
    if (path.empty())
        return status;
    std::string reason;
    SetFileToRemoveOnAbort(MetadataTemporaryName(path));
    const bool written = WriteMetadata(path, m_record, &reason);
    SetFileToRemoveOnAbort({});
    if (!written) {
        Say("cannot write the metadata " + path + ": " + reason);
        return status == kExitCompleted || status >= 128 ? kExitOutput : status;
    }
    return status;
}

// Reads until the driver has nothing more that it has taken, writing it.
bool Capture::ReadTaken(CaptureOutput& writer) {
    for (;;) {
        int32_t n = 0;
        if (!m_run.ReadTaken(writer.ReadBuffer(), writer.Room(), &n))
            return false;
        if (n <= 0)
            return true;
        m_record.samplesTaken += n;
        if (!writer.Samples(n))
            return false;
        if (n < writer.Room())
            return true;
    }
}

int Capture::Run() {
    m_record.start = SystemClock::now();
    OutputFile file;
    std::string reason;
    if (!m_o.hdf5 && !file.Open(m_o.output, &reason))
        return Fail(kExitOutput,
                    "cannot create " + m_o.output + ": " + reason + " (0 rows written)");

    AcquisitionSettings settings;
    settings.deviceName = m_o.device;
    for (int n = 0; n < 4; ++n)
        settings.channels[n] = m_o.channelTicks[n];
    settings.intervalUs = m_o.intervalUs;
    settings.samplesPerChannel = m_o.count;
    if (!m_run.Start(settings))
        return Fail(kExitDevice, m_observer.Error() + " (0 rows written)");

    const int16_t channels = m_run.State().channels;
    const int perSample = channels > 0 ? channels : 1;
    const int32_t room = std::max(kReadValues / perSample, 1);
    if (m_o.hdf5)
        m_output = std::make_unique<Hdf5CaptureWriter>(m_o.output, channels,
                                                       int64_t{m_o.thinning} + 1, room, m_record);
    else
        m_output =
            std::make_unique<CaptureWriter>(file, channels, int64_t{m_o.thinning} + 1,
                                            CsvLayout{m_o.time, m_o.exact, m_o.intervalUs}, room);
    CaptureOutput& writer = *m_output;
    if (!writer.Header(m_o.channelTicks) && m_o.hdf5)
        return Fail(kExitOutput,
                    "cannot create " + m_o.output + ": " + writer.Error() + " (0 rows written)");
    bool ok = writer.Error().empty();

    int stopSignal = 0;
    while (ok) {
        if (stopSignal == 0 && (stopSignal = StopSignal()) != 0) {
            // As the stop button: the board ends where it is, and what it
            // took is still read and written.
            if (!m_run.Stop()) {
                ok = false;
                break;
            }
        }
        const int64_t before = m_record.samplesTaken;
        ok = m_run.Poll() && ReadTaken(writer);
        // Less than half a buffer new: wait a little rather than spin on the
        // driver with small reads (a writer as fast as HDF5's otherwise
        // polls the board a thousand times a second). A signal cuts the
        // wait short.
        if (!ok || !m_run.Busy() || stopSignal != 0)
            break;
        if (m_record.samplesTaken - before < writer.Room() / 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What was taken after the last read of the loop.
    if (ok && m_run.Count())
        ok = ReadTaken(writer);
    m_rows = writer.RowsWritten();
    m_progress.Finish(m_record.samplesTaken);

    const std::string rows = " (" + std::to_string(m_rows) + " rows written)";
    if (!writer.Error().empty())
        return Fail(kExitOutput, "cannot write " + (m_o.hdf5 ? m_o.output : file.Name()) + ": " +
                                     writer.Error() + rows);
    if (!file.Close(&reason))
        return Fail(kExitOutput, "cannot write " + file.Name() + ": " + reason + rows);
    if (!m_observer.Error().empty())
        return Fail(kExitDevice, m_observer.Error() + rows);
    if (stopSignal != 0) {
        m_record.outcome = "stopped";
        return Finish(stopSignal == SIGTERM ? kExitTerminate : kExitInterrupt);
    }
    if (m_record.samplesTaken < m_o.count)
        return Fail(kExitDevice, "device " + m_o.device + ": the board ended after " +
                                     std::to_string(m_record.samplesTaken) + " of " +
                                     std::to_string(m_o.count) + " samples" + rows);
    m_record.outcome = "completed";
    return Finish(kExitCompleted);
}

} // namespace

int RunCapture(const std::vector<std::string>& args) {
    CaptureOptions options;
    std::string message;
    if (const std::optional<int> status =
            StatusWithoutRun(ParseCaptureOptions(args, &options, &message), message, &Say))
        return *status;
    std::string error;
    const std::optional<LoadedDriver> driver = LoadDriver(options.driver, &error);
    if (!driver) {
        Say(error);
        return kExitUsage;
    }
    InstallStopSignals();
    try {
        Capture capture(options, *driver);
        try {
            return capture.Run();
        } catch (const std::bad_alloc&) {
            return capture.OutOfMemory();
        }
    } catch (const std::bad_alloc&) {
        Say("not enough memory for the capture");
        return kExitNoMemory;
    } catch (const std::exception& e) {
        // Never a crash that leaves no word: whatever it was, say it.
        Say(std::string("internal error: ") + e.what());
        return kExitInternal;
    }
}
