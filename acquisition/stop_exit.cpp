// The "収集停止" and exit commands.
#include "acquisition/caio.h"
#include "dialog/VellobrinDlg.h"

// Usually delivered from inside a running acquisition's pump; the run sees
// the flag at its next status check.
void CVellobrinDlg::OnBnClickedStop() {
    const int32_t ret = AioStopAi(m_sId);
    if (ret != 0) {
        ReportAioError(ret, "AioStopAi");
        return;
    }
    m_bStopRequested = true;
    SetStatus("データ取得を停止しました\r\n");
    UpdateData(FALSE);
}

void CVellobrinDlg::OnBnClickedExit() {
    // Before any start there is no device to close.
    if (m_sId != kNoDevice)
        AioExit(m_sId);
    m_bDeviceOpen = false;
    ReleaseHeldData();
    CDialog::OnOK();
}
