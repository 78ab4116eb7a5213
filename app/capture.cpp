// The capture: open and start the board as the dialog's start does, write
// the samples while it runs, and say plainly how it ended.
#include "app/capture.h"

#include "app/capture_options.h"
#include "app/capture_writer.h"
#include "app/driver_loader.h"
#include "app/exit_status.h"
#include "app/metadata.h"
#include "app/output_file.h"
#include "app/progress_line.h"
#include "app/stop_signals.h"
#include "driver/caio.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <new>
#include <thread>

#include <unistd.h>

namespace {

using SystemClock = std::chrono::system_clock;

// Samples per read: a bounded buffer, so memory stays the same for any count.
constexpr int32_t kReadValues = 1 << 18;

void Say(const std::string& message) {
    std::fprintf(stderr, "vellobrin capture: %s\n", message.c_str());
}

// Board memory as the dialog asks for it.
int32_t MemorySize(int32_t sampleCount, int16_t channels) {
    const uint32_t k = (channels == 3 || channels == 4) ? 8u : 4u;
    return static_cast<int32_t>((static_cast<uint32_t>(sampleCount) + 1u) * k + 1u);
}

std::string DriverText(int32_t code) {
    char text[AIO_ERROR_STRING_SIZE + 1] = {};
    AioGetErrorString(code, text);
    text[AIO_ERROR_STRING_SIZE] = '\0';
    return text;
}

class Capture {
public:
    explicit Capture(const CaptureOptions& options) : m_o(options) {
        m_record.device = options.device;
        m_record.channels = options.Channels();
        m_record.intervalUs = options.intervalUs;
        m_record.samplesRequested = options.count;
        m_record.thinning = options.thinning;
        m_record.timeColumn = options.time;
        m_record.exactValues = options.exact;
        m_record.driverName = options.driver.empty() ? "default" : options.driver;
    }

    int Run();

private:
    bool Step(int32_t result, const char* label);
    int Fail(int status, const std::string& message);
    int Finish(int status);
    bool ReadAvailable(CaptureWriter& writer, std::vector<float>& buffer, int32_t room);

    const CaptureOptions& m_o;
    CaptureRecord m_record;
    int16_t m_id = -1;
    bool m_open = false;
    int64_t m_rows = 0;
    std::string m_deviceError;
};

bool Capture::Step(int32_t result, const char* label) {
    if (result == 0)
        return true;
    m_deviceError = "device " + m_o.device + ": " + label + " failed with error " +
                    std::to_string(result) + ": " + DriverText(result);
    return false;
}

int Capture::Fail(int status, const std::string& message) {
    Say(message);
    m_record.outcome = "failed";
    m_record.error = message;
    return Finish(status);
}

// Closes the device and writes the record; a record that cannot be written
// is a failure of its own, after the capture's.
int Capture::Finish(int status) {
    if (m_open)
        AioExit(m_id);
    m_open = false;
    m_record.end = SystemClock::now();
    m_record.rowsWritten = m_rows;
    const std::string path = m_o.MetadataFile();
    if (path.empty())
        return status;
    std::string reason;
    SetFileToRemoveOnAbort(path + ".tmp" + std::to_string(::getpid()));
    const bool written = WriteMetadata(path, m_record, &reason);
    SetFileToRemoveOnAbort({});
    if (!written) {
        Say("cannot write the metadata " + path + ": " + reason);
        return status == kExitCompleted || status >= 128 ? kExitOutput : status;
    }
    return status;
}

bool Capture::ReadAvailable(CaptureWriter& writer, std::vector<float>& buffer, int32_t room) {
    for (;;) {
        int32_t n = room;
        if (!Step(AioGetAiSamplingDataEx(m_id, &n, buffer.data()), "AioGetAiSamplingDataEx"))
            return false;
        if (n <= 0)
            return true;
        m_record.samplesTaken += n;
        if (!writer.Samples(buffer.data(), std::min(n, room)))
            return true;
        if (n < room)
            return true;
    }
}

int Capture::Run() {
    m_record.start = SystemClock::now();
    OutputFile file;
    std::string reason;
    if (!file.Open(m_o.output, &reason))
        return Fail(kExitOutput,
                    "cannot create " + m_o.output + ": " + reason + " (0 rows written)");

    std::vector<char> name(m_o.device.begin(), m_o.device.end());
    name.push_back('\0');
    if (!Step(AioInit(name.data(), &m_id), "AioInit"))
        return Fail(kExitDevice, m_deviceError);
    m_open = true;
    int16_t channels = 0;
    bool ok = Step(AioResetProcess(m_id), "AioResetProcess") &&
              Step(AioResetDevice(m_id), "AioResetDevice");
    for (int16_t n = 0; ok && n < 4; ++n)
        ok = Step(AioSetAiChannel(m_id, n, m_o.channelTicks[n] == 1 ? 1 : 0), "AioSetAiChannel");
    ok = ok && Step(AioSetAiRangeAll(m_id, 0), "AioSetAiRange") &&
         Step(AioSetAiSamplingClock(m_id, m_o.intervalUs), "AioSetAiSamplingClock") &&
         Step(AioSetAiStopTimes(m_id, m_o.count), "AioSetAiStopTimes") &&
         Step(AioGetAiChannels(m_id, &channels), "AioGetAiChannels") &&
         Step(AioSetAiMemorySize(m_id, MemorySize(m_o.count, channels)), "AioSetAiMemorySize") &&
         Step(AioStopAi(m_id), "AioStopAi") && Step(AioStartAi(m_id), "AioStartAi");
    if (!ok)
        return Fail(kExitDevice, m_deviceError);

    const int perSample = channels > 0 ? channels : 1;
    const int32_t room = std::max(kReadValues / perSample, 1);
    std::vector<float> buffer(static_cast<std::size_t>(room) * static_cast<std::size_t>(perSample));
    CaptureWriter writer(file, channels, int64_t{m_o.thinning} + 1,
                         CsvLayout{m_o.time, m_o.exact, m_o.intervalUs});
    writer.Header(m_o.channelTicks);
    ProgressLine progress(!m_o.quiet, m_o.count);

    int stopSignal = 0;
    int32_t status = 0;
    int32_t count = 0;
    do {
        if (stopSignal == 0 && (stopSignal = StopSignal()) != 0) {
            // As the stop button: the board ends where it is, and what it
            // took is still read and written.
            if (!Step(AioStopAi(m_id), "AioStopAi"))
                break;
        }
        if (!Step(AioGetAiSamplingCount(m_id, &count), "AioGetAiSamplingCount"))
            break;
        progress.Update(count);
        if (!Step(AioGetAiStatus(m_id, &status), "AioGetAiStatus"))
            break;
        const int64_t before = m_record.samplesTaken;
        if (!ReadAvailable(writer, buffer, room) || !writer.Error().empty())
            break;
        if (m_record.samplesTaken == before && (status & AIS_BUSY) && stopSignal == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while ((status & AIS_BUSY) && stopSignal == 0);

    if (m_deviceError.empty() && writer.Error().empty() &&
        Step(AioGetAiSamplingCount(m_id, &count), "AioGetAiSamplingCount"))
        ReadAvailable(writer, buffer, room);
    writer.Flush();
    m_rows = writer.RowsWritten();
    progress.Finish(m_record.samplesTaken);

    const std::string rows = " (" + std::to_string(m_rows) + " rows written)";
    if (!writer.Error().empty())
        return Fail(kExitOutput, "cannot write " + file.Name() + ": " + writer.Error() + rows);
    if (!file.Close(&reason))
        return Fail(kExitOutput, "cannot write " + file.Name() + ": " + reason + rows);
    if (!m_deviceError.empty())
        return Fail(kExitDevice, m_deviceError + rows);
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
    switch (ParseCaptureOptions(args, &options, &message)) {
    case ParseResult::kHelp:
        std::fputs(message.c_str(), stdout);
        return kExitCompleted;
    case ParseResult::kError:
        Say(message);
        return kExitUsage;
    case ParseResult::kRun:
        break;
    }
    std::string error;
    if (!LoadDriver(options.driver, &error)) {
        Say(error);
        return kExitUsage;
    }
    InstallStopSignals();
    try {
        Capture capture(options);
        return capture.Run();
    } catch (const std::bad_alloc&) {
        Say("not enough memory for the capture's buffers");
        return kExitNoMemory;
    }
}

int RunDevices(const std::vector<std::string>& args) {
    DevicesOptions options;
    std::string message;
    switch (ParseDevicesOptions(args, &options, &message)) {
    case ParseResult::kHelp:
        std::fputs(message.c_str(), stdout);
        return kExitCompleted;
    case ParseResult::kError:
        std::fprintf(stderr, "vellobrin devices: %s\n", message.c_str());
        return kExitUsage;
    case ParseResult::kRun:
        break;
    }
    std::fprintf(stderr, "vellobrin devices: not available yet\n");
    return kExitUsage;
}
