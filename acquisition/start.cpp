// The "収集開始" command: configure the board from the form, sample, poll
// until the board is done or a stop is asked for, then take the samples.
#include "dialog/VellobrinDlg.h"
#include "driver/caio.h"

#include <vector>

namespace {
// Board memory to ask for: (samples + 1) x k + 1, k by channels in use, in
// 32-bit arithmetic that wraps as the driver's word does (defined here).
int32_t MemorySize(int32_t sampleCount, int16_t channels) {
    const uint32_t k = (channels == 3 || channels == 4) ? 8u : 4u;
    const uint32_t size = (static_cast<uint32_t>(sampleCount) + 1u) * k + 1u;
    return static_cast<int32_t>(size);
}

// Counts a run in progress for as long as its handler runs.
class RunInProgress {
public:
    explicit RunInProgress(int& runs) : m_runs(runs) { ++m_runs; }
    ~RunInProgress() { --m_runs; }
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;

private:
    int& m_runs;
};
} // namespace

void CVellobrinDlg::OnBnClickedStart() {
    if (m_nRunsInProgress >= kMaxRunsAtOnce)
        return;
    const RunInProgress inProgress(m_nRunsInProgress);
    const uint64_t run = ++m_nRunsStarted;
    int32_t status = 0;

    m_bStopRequested = false;
    UpdateData(TRUE);

    std::vector<char> name(m_strDeviceName.begin(), m_strDeviceName.end());
    name.push_back('\0');
    if (!Succeeded(AioInit(name.data(), &m_sId), "AioInit"))
        return;

    if (!Succeeded(AioResetProcess(m_sId), "AioResetProcess"))
        return;
    if (!Succeeded(AioResetDevice(m_sId), "AioResetDevice"))
        return;
    for (int16_t n = 0; n < 4; ++n) {
        if (!Succeeded(AioSetAiChannel(m_sId, n, m_bChannel[n] == 1 ? 1 : 0), "AioSetAiChannel"))
            return;
    }
    if (!Succeeded(AioSetAiRangeAll(m_sId, 0), "AioSetAiRange"))
        return;
    if (!Succeeded(AioSetAiSamplingClock(m_sId, m_fSamplingClock), "AioSetAiSamplingClock"))
        return;
    if (!Succeeded(AioSetAiStopTimes(m_sId, m_lSampleCount), "AioSetAiStopTimes"))
        return;
    if (!Succeeded(AioGetAiChannels(m_sId, &m_sChannels), "AioGetAiChannels"))
        return;
    if (!Succeeded(AioSetAiMemorySize(m_sId, MemorySize(m_lSampleCount, m_sChannels)),
                   "AioSetAiMemorySize"))
        return;
    if (!Succeeded(AioStopAi(m_sId), "AioStopAi"))
        return;
    if (!Succeeded(AioStartAi(m_sId), "AioStartAi"))
        return;

    // Any handler may run inside the pump: a stop sets the flag, a nested
    // start or the exit command changes the id and the fields read below.
    do {
        PumpPendingMessages();
        if (!Succeeded(AioGetAiSamplingCount(m_sId, &m_lSamplingCount), "AioGetAiSamplingCount"))
            return;
        FormatStatus("データ収集中：%d%%\r", ProgressPercent(m_lSamplingCount, m_lSampleCount));
        UpdateData(FALSE);
        if (!Succeeded(AioGetAiStatus(m_sId, &status), "AioGetAiStatus"))
            return;
    } while ((status & AIS_BUSY) && !m_bStopRequested);

    SetStatus("データ収集が完了しました\r\n");
    UpdateData(FALSE);

    if (!Succeeded(AioGetAiSamplingCount(m_sId, &m_lSamplingCount), "AioGetAiSamplingCount"))
        return;

    // A board hands each sample out once. A run started in this one's pump
    // has read the board, and its samples are the held data: this run has
    // nothing left to take and must not replace them. Its read's result is
    // this run's too: a failed one is reported again, never called complete.
    if (m_nLastRunRead > run) {
        if (!Succeeded(m_lLastReadResult, "AioGetAiSamplingDataEx"))
            return;
        AppendStatus("データ取得が完了しました\r\n");
        UpdateData(FALSE);
        return;
    }

    ReleaseHeldData();
    std::shared_ptr<HeldData> data = HeldData::Allocate(m_sChannels, m_lSamplingCount);
    if (!data) {
        SetStatus("データ保存用メモリの確保ができません");
        UpdateData(FALSE);
        return;
    }
    m_pData = data;
    m_nLastRunRead = run;

    // No pump between here and the end: nothing else sees the buffer before
    // its stored count is set from what the driver wrote.
    const int32_t ret = AioGetAiSamplingDataEx(m_sId, &m_lSamplingCount, data->Values());
    data->SetSamples(m_lSamplingCount);
    m_lLastReadResult = ret;
    if (!Succeeded(ret, "AioGetAiSamplingDataEx"))
        return;

    AppendStatus("データ取得が完了しました\r\n");
    UpdateData(FALSE);
}
