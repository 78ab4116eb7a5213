// The capture: open and start the board as the dialog's start does, write
// the samples while it runs, and say plainly how it ended.
#include "app/capture.h"

#include "acquisition/acquisition.h"
#include "app/capture_options.h"
#include "app/capture_writer.h"
#include "app/driver_loader.h"
#include "app/hdf5_capture_writer.h"
#include "app/metadata.h"
#include "app/progress_line.h"
#include "app/stop_signals.h"
#include "cli/exit_status.h"
#include "cli/text.h"
#include "os/output_file.h"

#include <algorithm>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>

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

// How long the loop rests between reads: about the board's time for most
// of a read's room, so each read comes back nearly full (large writes, few
// wake-ups), and never so long that the file stops growing visibly or a
// stop waits.
std::chrono::microseconds RestFor(int32_t room, float intervalUs) {
    const double us = 0.75 * static_cast<double>(room) * static_cast<double>(intervalUs);
    return std::chrono::microseconds(static_cast<int64_t>(std::clamp(us, 1000.0, 50000.0)));
}

// Sleeps for t, or less when a signal comes (sleep_for would sleep on).
void Rest(std::chrono::microseconds t) {
    timespec ts{static_cast<time_t>(t.count() / 1000000),
                static_cast<long>(t.count() % 1000000) * 1000};
    ::nanosleep(&ts, nullptr);
}

// Each column's unit and quantity as the driver gives them (empty where it
// does not), asked while the device is open.
void ReadUnits(const Acquisition& run, CaptureRecord* record) {
    const auto ask = run.Driver().AioGetAiChannelUnit;
    const int16_t id = run.State().device;
    for (const int c : record->channels) {
        char unit[AIO_UNIT_TEXT_SIZE] = {}, quantity[AIO_UNIT_TEXT_SIZE] = {};
        if (!ask || id == AcquisitionState::kNoDevice ||
            ask(id, static_cast<int16_t>(c), unit, sizeof unit, quantity, sizeof quantity) != 0)
            unit[0] = quantity[0] = '\0';
        unit[sizeof unit - 1] = quantity[sizeof quantity - 1] = '\0';
        record->units.emplace_back(unit);
        record->quantities.emplace_back(quantity);
    }
}

class Capture {
public:
    Capture(const CaptureOptions& options, const LoadedDriver& driver,
            CaptureRowsObserver* rows = nullptr)
        : m_o(options), m_device(EscapedText(options.device, 200)),
          m_progress(!options.quiet, options.count), m_observer(m_device, m_progress),
          m_run(driver.table, m_observer), m_rowsSeen(rows) {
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
    // closed and the file ends as any failure does.
    int OutOfMemory() { return Fail(kExitNoMemory, "not enough memory for the capture's buffers"); }
    // The file the run put in place with its rows; empty for none.
    const std::string& InPlace() const { return m_inPlace; }

private:
    int Fail(int status, const std::string& message);
    int Finish(int status);
    bool ReadTaken(CaptureOutput& writer, int64_t upTo);
    void NoteBehind(CaptureOutput& writer);
    int64_t PossibleSamples() const;

    const CaptureOptions& m_o;
    // The device's name as messages show it: one line, of a bounded length.
    const std::string m_device;
    ProgressLine m_progress;
    CaptureObserver m_observer;
    Acquisition m_run;
    CaptureRecord m_record;
    OutputFile m_file;
    std::unique_ptr<CaptureOutput> m_output;
    int64_t m_rows = 0;
    bool m_saidBehind = false;
    CaptureRowsObserver* m_rowsSeen;
    std::string m_inPlace;
    std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
};

int Capture::Fail(int status, const std::string& message) {
    const std::string rows =
        " (" + std::to_string(m_rows) + " rows written" +
        (m_rows == 0 && m_file.IsRegularFile() ? "; " + m_o.output + " is left as it was"
                                               : std::string()) +
        ")";
    Say(message + rows);
    m_record.outcome = "failed";
    m_record.error = message + rows;
    return Finish(status);
}

// Closes the device, puts the file in place and writes the record beside it;
// a file or record that cannot be put in place is a failure of its own, said
// after the capture's. A run that wrote no row leaves the old file and its
// record as they were.
int Capture::Finish(int status) {
    // A capture that failed while the board ran stops it before closing.
    if (m_run.Busy())
        m_run.Stop();
    ReadUnits(m_run, &m_record);
    m_run.Close();
    m_record.end = SystemClock::now();
    m_record.rowsWritten = m_rows;
    SetAbortMessage({});
    // The HDF5 file takes the record's end into its attributes, and is
    // closed, before it is put in place.
    if (m_output && m_rows > 0 && m_output->Error().empty() && !m_output->Finish(m_record)) {
        Say("cannot write " + m_o.output + ": " + m_output->Error() + " (" +
            std::to_string(m_output->RowsWritten()) + " rows written)");
        if (status == kExitCompleted || status >= 128)
            status = kExitOutput;
    }
    m_output.reset();
    if (m_rows == 0) {
        m_file.Discard();
        return status;
    }
    const bool regular = m_file.IsRegularFile();
    std::string reason;
    if (!m_file.Commit(&reason)) {
        Say("cannot write " + m_o.output + ": " + reason);
        return status == kExitCompleted || status >= 128 ? kExitOutput : status;
    }
    if (regular && m_o.output != "-")
        m_inPlace = m_o.output;
    std::string path = m_o.metadataPath;
    // An HDF5 file holds its record as attributes.
    if (path.empty() && m_o.metadata && regular && !m_o.hdf5)
        path = m_o.output + ".json";
    if (!m_o.metadata || path.empty())
        return status;
    if (!WriteMetadata(path, m_record, &reason)) {
        Say("cannot write the metadata " + path + ": " + reason);
        return status == kExitCompleted || status >= 128 ? kExitOutput : status;
    }
    return status;
}

// Once, when the board is further ahead of the file than the rest between
// two reads explains: the output (a slow disk, pipe or FIFO) cannot keep up.
void Capture::NoteBehind(CaptureOutput& writer) {
    const int64_t behind = int64_t{m_run.State().taken} - m_record.samplesTaken;
    m_record.maxSamplesBehind = std::max(m_record.maxSamplesBehind, behind);
    writer.SetBehind(behind > 2 * int64_t{writer.Room()});
    const double seconds = static_cast<double>(behind) * m_o.intervalUs / 1e6;
    const double rests = static_cast<double>(behind) * m_o.intervalUs /
                         static_cast<double>(RestFor(writer.Room(), m_o.intervalUs).count());
    if (m_saidBehind || seconds < 0.25 || rests < 4)
        return;
    m_saidBehind = true;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    m_progress.Finish(m_record.samplesTaken);
    Say("the output cannot keep up with the board: " + std::to_string(behind) + " samples (" +
        text +
        " s of the board) are not yet written; the record gives the "
        "most (max_samples_behind)");
}

// The most samples a board at the interval can have taken since the run
// began, with room for a clock a little fast and a read's worth.
int64_t Capture::PossibleSamples() const {
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - m_began)
            .count();
    const double samples = us / static_cast<double>(m_o.intervalUs) * 1.01 + kReadValues;
    return samples >= 9e18 ? INT64_MAX : static_cast<int64_t>(samples);
}

// Reads what the driver has taken, up to the upTo'th sample of the run,
// writing it. Between every two reads, however full they come back, a stop
// is heard (the caller stops the board) and the progress line drawn.
bool Capture::ReadTaken(CaptureOutput& writer, int64_t upTo) {
    const int stopBefore = StopSignal();
    for (;;) {
        const int64_t left = upTo - m_record.samplesTaken;
        if (left <= 0)
            return true;
        const auto room = static_cast<int32_t>(std::min<int64_t>(writer.Room(), left));
        int32_t n = 0;
        if (!m_run.ReadTaken(writer.ReadBuffer(), room, &n))
            return false;
        if (n <= 0)
            return true;
        m_record.samplesTaken += n;
        if (!writer.Samples(n))
            return false;
        m_progress.Update(m_record.samplesTaken);
        if (n < room || StopSignal() != stopBefore)
            return true;
    }
}

int Capture::Run() {
    m_record.start = SystemClock::now();
    std::string reason;
    if (!m_file.Open(m_o.output, &reason)) {
        // Ctrl+C while a FIFO waits for its reader: a stop before the run.
        if (m_file.Interrupted() && StopSignal() != 0) {
            Say("stopped while " + m_o.output + " waited for a reader; nothing was taken");
            return 128 + StopSignal();
        }
        return Fail(kExitOutput, "cannot create " + m_o.output + ": " + reason);
    }
    if (m_o.hdf5 && !m_file.IsRegularFile())
        return Fail(kExitOutput, "cannot create " + m_o.output +
                                     ": an HDF5 file needs a regular file it can seek in, not a "
                                     "device or FIFO");
    if (m_file.IsRegularFile())
        SetAbortMessage("vellobrin capture: ended at once; the rows written are in " +
                        m_file.Temporary() + ", and no record was written\n");
    else if (m_o.metadata && m_o.metadataPath.empty() && m_o.output != "-" && !m_o.hdf5)
        Say("no record beside " + m_o.output +
            ": it is not a regular file (--metadata PATH writes one)");

    AcquisitionSettings settings;
    settings.deviceName = m_o.device;
    for (int n = 0; n < 4; ++n)
        settings.channels[n] = m_o.channelTicks[n];
    settings.intervalUs = m_o.intervalUs;
    settings.samplesPerChannel = m_o.count;
    if (!m_run.Start(settings))
        return Fail(kExitDevice, m_observer.Error());

    // Values that are not the channels asked for would be written under
    // their headers, in the wrong columns or as rows of nothing.
    const int16_t channels = m_run.State().channels;
    const auto asked = static_cast<int16_t>(m_record.channels.size());
    if (channels != asked)
        return Fail(kExitDevice, "device " + m_device + ": the driver reports " +
                                     std::to_string(channels) + " channels in use where " +
                                     std::to_string(asked) + " were set");
    const int32_t room = std::max(kReadValues / asked, 1);
    if (m_o.hdf5)
        m_output = std::make_unique<Hdf5CaptureWriter>(m_file.Temporary(), channels,
                                                       int64_t{m_o.thinning} + 1, room, m_record);
    else
        m_output =
            std::make_unique<CaptureWriter>(m_file, channels, int64_t{m_o.thinning} + 1,
                                            CsvLayout{m_o.time, m_o.exact, m_o.intervalUs}, room);
    CaptureOutput& writer = *m_output;
    writer.SetObserver(m_rowsSeen);
    bool ok = writer.Header(m_o.channelTicks);

    const std::chrono::microseconds rest = RestFor(room, m_o.intervalUs);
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
        const auto woke = std::chrono::steady_clock::now();
        ok = m_run.Poll();
        if (ok)
            NoteBehind(writer);
        ok = ok && ReadTaken(writer, m_o.count);
        if (ProgressAsked())
            Say(ProgressLine::Text(
                m_record.samplesTaken, m_o.count,
                std::chrono::duration<double>(SystemClock::now() - m_record.start).count()));
        // Every sample asked for is read: a board still busy is stopped
        // on the way out.
        if (!ok || !m_run.Busy() || stopSignal != 0 || m_record.samplesTaken >= m_o.count)
            break;
        if (StopSignal() == 0)
            Rest(rest - std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - woke));
    }
    // What was taken after the last read of the loop: no more than the
    // board says it took, nor than was asked, nor (after a stop) than it can
    // have taken since the start at its interval, whatever a read claims.
    if (ok && m_run.Count()) {
        int64_t upTo = std::min<int64_t>(m_o.count, std::max(m_run.State().taken, 0));
        if (stopSignal != 0)
            upTo = std::min(upTo, PossibleSamples());
        ok = ReadTaken(writer, upTo);
    }
    m_rows = writer.RowsWritten();
    m_progress.Finish(m_record.samplesTaken);

    if (!writer.Error().empty())
        return Fail(kExitOutput, "cannot write " + m_file.Name() + ": " + writer.Error());
    if (!m_observer.Error().empty())
        return Fail(kExitDevice, m_observer.Error());
    if (stopSignal != 0) {
        m_record.outcome = "stopped";
        if (m_rows == 0)
            Say("stopped before the first sample" + (m_file.IsRegularFile()
                                                         ? "; " + m_o.output + " is left as it was"
                                                         : std::string()));
        return Finish(128 + stopSignal);
    }
    if (m_record.samplesTaken < m_o.count)
        return Fail(kExitDevice, "device " + m_device + ": the board ended after " +
                                     std::to_string(m_record.samplesTaken) + " of " +
                                     std::to_string(m_o.count) + " samples");
    m_record.outcome = "completed";
    return Finish(kExitCompleted);
}

// A record named where it would replace something that is not a record: the
// output itself however spelled, or what a link, a device or a folder is.
std::string RefusedMetadataPath(const CaptureOptions& o) {
    const std::string& path = o.metadataPath;
    if (path.empty())
        return {};
    const std::string named = "--metadata \"" + path + "\" ";
    switch (KindOfPath(path)) {
    case PathKind::kSymlink:
        return named + "is a symbolic link: name the file itself";
    case PathKind::kFolder:
        return named + "is a folder";
    case PathKind::kOther:
        return named + "is not a regular file (a device, FIFO or socket)";
    default:
        break;
    }
    if (o.output != "-" && SameFile(path, o.output))
        return named + "is the output file itself";
    return {};
}

} // namespace

int RunCapture(const std::vector<std::string>& args, CaptureView* view) {
    CaptureOptions options;
    std::string message;
    if (const std::optional<int> status =
            StatusWithoutRun(ParseCaptureOptions(args, &options, &message), message, &Say))
        return *status;
    if (const std::string refused = RefusedMetadataPath(options); !refused.empty()) {
        Say(refused);
        return kExitUsage;
    }
    if (options.view) {
        if (!view) {
            Say("--view: this program has no waveform window");
            return kExitNoDisplay;
        }
        if (const int status = view->Open(); status != 0)
            return status;
    }
    std::string error;
    const std::optional<LoadedDriver> driver = LoadDriver(options.driver, &error);
    if (!driver) {
        Say(error);
        return kExitUsage;
    }
    InstallStopSignals();
    const CaptureView::Run run = [&](CaptureRowsObserver* rows, std::string* inPlace) {
        try {
            Capture capture(options, *driver, rows);
            int status;
            try {
                status = capture.Run();
            } catch (const std::bad_alloc&) {
                status = capture.OutOfMemory();
            }
            *inPlace = capture.InPlace();
            return status;
        } catch (const std::bad_alloc&) {
            Say("not enough memory for the capture");
            return static_cast<int>(kExitNoMemory);
        } catch (const std::exception& e) {
            // Never a crash that leaves no word: whatever it was, say it.
            Say(std::string("internal error: ") + e.what());
            return static_cast<int>(kExitInternal);
        }
    };
    std::string inPlace;
    if (!options.view)
        return run(nullptr, &inPlace);
    CaptureShape shape;
    for (const int c : options.Channels())
        shape.names.push_back("CH" + std::to_string(c));
    shape.secondsPerRow =
        static_cast<double>(options.intervalUs) * (static_cast<double>(options.thinning) + 1) / 1e6;
    shape.output = options.output;
    return view->Show(shape, run);
}
