// The "収集停止" and exit commands.
#include "dialog/VellobrinDlg.h"

// Usually delivered from inside a running acquisition's pump; the run sees
// the flag at its next status check.
void CVellobrinDlg::OnBnClickedStop() {
    if (!Board().Stop())
        return;
    m_bStopRequested = true;
    SetStatus("データ取得を停止しました\r\n");
    UpdateData(FALSE);
}

void CVellobrinDlg::OnBnClickedExit() {
    // Before any start there is no device to close.
    Acquisition board = Board();
    board.Close();
    KeepState(board);
    ReleaseHeldData();
    CDialog::OnOK();
}

// Esc, the close box and the window manager's close end the dialog without the
// exit command. Under a run they close the device at once: the run, and any
// run nested in it, leaves its loop at its next call, so the program ends now
// rather than when the board is done, which at a long interval is hours.
void CVellobrinDlg::OnCancel() {
    if (m_nRunsInProgress > 0 && m_sId != kNoDevice) {
        Acquisition board = Board();
        board.Close();
        KeepState(board);
        m_bClosedDuringRun = true;
    }
    CDialog::OnCancel();
}
