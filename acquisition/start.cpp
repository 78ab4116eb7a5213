// The "収集開始" command: configure the board from the form, sample, poll
// until the board is done or a stop is asked for, then take the samples.
#include "acquisition/caio.h"
#include "dialog/VellobrinDlg.h"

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

void CVellobrinDlg::OnBnClickedStart() {
    int32_t ret;
    int32_t status = 0;

    m_bStopRequested = false;
    UpdateData(TRUE);

    std::vector<char> name(m_strDeviceName.begin(), m_strDeviceName.end());
    name.push_back('\0');
    ret = AioInit(name.data(), &m_sId);
    if (ret != 0) {
        ReportAioError(ret, "AioInit");
        return;
    }
    m_bDeviceOpen = true;

    ret = AioResetProcess(m_sId);
    if (ret != 0) {
        ReportAioError(ret, "AioResetProcess");
        return;
    }
    ret = AioResetDevice(m_sId);
    if (ret != 0) {
        ReportAioError(ret, "AioResetDevice");
        return;
    }
    for (int16_t n = 0; n < 4; ++n) {
        ret = AioSetAiChannel(m_sId, n, m_bChannel[n] == 1 ? 1 : 0);
        if (ret != 0) {
            ReportAioError(ret, "AioSetAiChannel");
            return;
        }
    }
    ret = AioSetAiRangeAll(m_sId, 0);
    if (ret != 0) {
        ReportAioError(ret, "AioSetAiRange");
        return;
    }
    ret = AioSetAiSamplingClock(m_sId, m_fSamplingClock);
    if (ret != 0) {
        ReportAioError(ret, "AioSetAiSamplingClock");
        return;
    }
    ret = AioSetAiStopTimes(m_sId, m_lSampleCount);
    if (ret != 0) {
        ReportAioError(ret, "AioSetAiStopTimes");
        return;
    }
    ret = AioGetAiChannels(m_sId, &m_sChannels);
    if (ret != 0) {
        ReportAioError(ret, "AioGetAiChannels");
        return;
    }
    ret = AioSetAiMemorySize(m_sId, MemorySize(m_lSampleCount, m_sChannels));
    if (ret != 0) {
        ReportAioError(ret, "AioSetAiMemorySize");
        return;
    }
    ret = AioStopAi(m_sId);
    if (ret != 0) {
        ReportAioError(ret, "AioStopAi");
        return;
    }
    ret = AioStartAi(m_sId);
    if (ret != 0) {
        ReportAioError(ret, "AioStartAi");
        return;
    }

    // Any handler may run inside the pump: a stop sets the flag, a nested
    // start or the exit command changes the id and the fields read below.
    do {
        PumpPendingMessages();
        ret = AioGetAiSamplingCount(m_sId, &m_lSamplingCount);
        if (ret != 0) {
            ReportAioError(ret, "AioGetAiSamplingCount");
            return;
        }
        FormatStatus("データ収集中：%d%%\r", ProgressPercent(m_lSamplingCount, m_lSampleCount));
        UpdateData(FALSE);
        ret = AioGetAiStatus(m_sId, &status);
        if (ret != 0) {
            ReportAioError(ret, "AioGetAiStatus");
            return;
        }
    } while ((status & AIS_BUSY) && !m_bStopRequested);

    SetStatus("データ収集が完了しました\r\n");
    UpdateData(FALSE);

    ret = AioGetAiSamplingCount(m_sId, &m_lSamplingCount);
    if (ret != 0) {
        ReportAioError(ret, "AioGetAiSamplingCount");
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

    // No pump between here and the end: nothing else sees the buffer before
    // its stored count is set from what the driver wrote.
    const int32_t room = m_lSamplingCount;
    ret = AioGetAiSamplingDataEx(m_sId, &m_lSamplingCount, data->values.get());
    data->samples = m_lSamplingCount < 0 ? 0 : m_lSamplingCount > room ? room : m_lSamplingCount;
    if (ret != 0) {
        ReportAioError(ret, "AioGetAiSamplingDataEx");
        return;
    }

    AppendStatus("データ取得が完了しました\r\n");
    UpdateData(FALSE);
}
