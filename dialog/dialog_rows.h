// Where the save's rows come from: the main dialog's held data and thinning,
// and its progress point.
#ifndef VELLOBRIN_DIALOG_DIALOG_ROWS_H
#define VELLOBRIN_DIALOG_DIALOG_ROWS_H

#include "dialog/VellobrinDlg.h"

// Handlers run at each progress point, so the writer re-reads the held data
// and the thinning there: a run that completes meanwhile supplies the
// remaining rows, and an exit that releases the data leaves the writer on the
// buffer it already holds.
struct DialogRows {
    CVellobrinDlg& dlg;
    HeldDataPtr Data() const { return dlg.m_pData; }
    int32_t Thinning() const { return dlg.m_lThinning; }
    void Progress(int percent) {
        dlg.PumpPendingMessages();
        dlg.FormatStatus("データ保存中：%d%%\r", percent);
        dlg.UpdateData(FALSE);
    }
};

#endif
