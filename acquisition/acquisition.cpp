/*
 * Takes a board through a whole run by way of a table of driver functions, with the device id,
 * channel count and sample count shared between steps in m_state. Start fills in the id and
 * channels; Poll and Count refresh the sample count, which NewBuffer then uses as its size. The
 * steps hand their driver results to Check, which turns a nonzero code into a false return and a
 * report to the observer. Close is the exception and ignores its result.
 */
#include "acquisition/acquisition.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// Board memory to ask for: (samples + 1) x k + 1, k by channels in use, in
// 32-bit arithmetic that wraps as the driver's word does (defined here).
int32_t MemorySize(int32_t sampleCount, int16_t channels) {
    const uint32_t k = (channels == 3 || channels == 4) ? 8u : 4u;
    const uint32_t size = (static_cast<uint32_t>(sampleCount) + 1u) * k + 1u;
    return static_cast<int32_t>(size);
}
} // namespace

Acquisition::Acquisition(AioDriverTable driver, AcquisitionObserver& observer,
                         AcquisitionState state)
    : m_driver(driver), m_observer(observer), m_state(state) {
}

bool Acquisition::Check(int32_t result, const char* label) {
    if (result == 0)
        return true;
    if (!m_observer.Listening())
        return false;
    // Zeroed first, so a driver that writes nothing yields an empty text.
    char text[AIO_ERROR_STRING_SIZE] = {};
    m_driver.AioGetErrorString(result, text);
    // A driver may fill the buffer without a terminator: read no further.
    m_observer.DeviceError(result, std::string(text, strnlen(text, sizeof text)), label);
    return false;
}

bool Acquisition::Start(const AcquisitionSettings& s) {
    m_asked = s.samplesPerChannel;
    // Cleared before the first call that can fail, so a failed restart does not still look busy
    // from the run before.
    m_busy = false;
    std::vector<char> name(s.deviceName.begin(), s.deviceName.end());
    name.push_back('\0');
    // The id goes straight into m_state, so when a later step fails Close still finds the device
    // to release.
    if (!Check(m_driver.AioInit(name.data(), &m_state.device), "AioInit"))
        return false;
    const int16_t id = m_state.device;
    if (!Check(m_driver.AioResetProcess(id), "AioResetProcess"))
        return false;
    if (!Check(m_driver.AioResetDevice(id), "AioResetDevice"))
        return false;
    // Unticked channels are set to 0 explicitly: ticks {1, 0, 2, 0} send 1, 0, 0, 0.
    for (int16_t n = 0; n < 4; ++n) {
        if (!Check(m_driver.AioSetAiChannel(id, n, s.channels[n] == 1 ? 1 : 0), "AioSetAiChannel"))
            return false;
    }
    if (!Check(m_driver.AioSetAiRangeAll(id, 0), "AioSetAiRange"))
        return false;
    if (!Check(m_driver.AioSetAiSamplingClock(id, s.intervalUs), "AioSetAiSamplingClock"))
        return false;
    if (!Check(m_driver.AioSetAiStopTimes(id, s.samplesPerChannel), "AioSetAiStopTimes"))
        return false;
    // Must precede the memory size, which depends on it: 1000 samples need 1001 x 4 + 1 = 4005 on
    // two channels, 8009 on three.
    if (!Check(m_driver.AioGetAiChannels(id, &m_state.channels), "AioGetAiChannels"))
        return false;
    if (!Check(m_driver.AioSetAiMemorySize(id, MemorySize(s.samplesPerChannel, m_state.channels)),
               "AioSetAiMemorySize"))
        return false;
    if (!Check(m_driver.AioStopAi(id), "AioStopAi"))
        return false;
    if (!Check(m_driver.AioStartAi(id), "AioStartAi"))
        return false;
    m_busy = true;
    return true;
}

bool Acquisition::Poll() {
    // Comes first because the observer may change m_state; the calls below then use the id it
    // left.
    m_observer.BetweenPolls(m_state);
    if (!Count())
        return false;
    m_observer.Progress(m_state.taken, m_asked);
    int32_t status = 0;
    if (!Check(m_driver.AioGetAiStatus(m_state.device, &status), "AioGetAiStatus"))
        return false;
    // The count was read before this status, so samples may have arrived in between; a caller
    // counts or reads once more after the board goes idle.
    m_busy = (status & AIS_BUSY) != 0;
    return true;
}

bool Acquisition::Count() {
    return Check(m_driver.AioGetAiSamplingCount(m_state.device, &m_state.taken),
                 "AioGetAiSamplingCount");
}

bool Acquisition::ReadTaken(float* out, int32_t room, int32_t* written) {
    // In and out: the room on the way in, the samples delivered on the way out.
    int32_t n = std::max(room, 0);
    if (!Check(m_driver.AioGetAiSamplingDataEx(m_state.device, &n, out), "AioGetAiSamplingDataEx"))
        return false;
    // Never more than the room, whatever a driver writes back.
    *written = std::clamp(n, 0, std::max(room, 0));
    return true;
}

std::shared_ptr<HeldData> Acquisition::NewBuffer() const {
    return HeldData::Allocate(m_state.channels, m_state.taken);
}

int32_t Acquisition::ReadInto(HeldData& data) {
    // Lends the field to the driver as the buffer's capacity; the call overwrites it with the
    // number of samples read.
    m_state.taken = data.Room();
    const int32_t ret =
        m_driver.AioGetAiSamplingDataEx(m_state.device, &m_state.taken, data.Values());
    data.SetSamples(m_state.taken);
    Check(ret, "AioGetAiSamplingDataEx");
    return ret;
}

bool Acquisition::Stop() {
    return Check(m_driver.AioStopAi(m_state.device), "AioStopAi");
}

void Acquisition::Close() {
    if (m_state.device != AcquisitionState::kNoDevice)
        m_driver.AioExit(m_state.device);
    // Makes a second Close do nothing; channels and taken keep their values.
    m_state.device = AcquisitionState::kNoDevice;
}

int ProgressPercent(int32_t done, int32_t total) {
    if (total <= 0)
        return 0;
    const int64_t percent = int64_t{done} * 100 / total; // fits: |done| * 100 < 2^38
    // Guards the narrowing: INT32_MAX of 1 gives 214748364700, returned as INT32_MAX.
    return static_cast<int>(std::clamp<int64_t>(percent, INT32_MIN, INT32_MAX));
}
