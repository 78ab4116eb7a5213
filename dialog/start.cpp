// The "収集開始" command: configure the board from the form, sample, poll
// until the board is done or a stop is asked for, then take the samples.
#include "dialog/VellobrinDlg.h"

namespace {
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

    m_bStopRequested = false;
    UpdateData(TRUE);

    Acquisition board = Board();
    // A step's result, once the device fields hold what it wrote.
    const auto kept = [&](bool ok) {
        KeepState(board);
        return ok;
    };
    if (!kept(board.Start(FormSettings())))
        return;

    // Any handler may run inside the pump (BetweenPolls): a stop sets the
    // flag, a nested start or the exit command changes the device fields,
    // which the board takes up again there.
    do {
        if (!kept(board.Poll()))
            return;
    } while (board.Busy() && !m_bStopRequested);

    SetStatus("データ収集が完了しました\r\n");
    UpdateData(FALSE);

    if (!kept(board.Count()))
        return;

    // A board hands each sample out once. A run started in this one's pump
    // has read the board, and its samples are the held data: this run has
    // nothing left to take and must not replace them. Its read's result is
    // this run's too: a failed one is reported again, never called complete.
    if (m_nLastRunRead > run) {
        if (!board.Check(m_lLastReadResult, "AioGetAiSamplingDataEx"))
            return;
        AppendStatus("データ取得が完了しました\r\n");
        UpdateData(FALSE);
        if (m_onSamplesHeld && m_pData)
            m_onSamplesHeld(m_pData);
        return;
    }

    ReleaseHeldData();
    std::shared_ptr<HeldData> data = board.NewBuffer();
    if (!data) {
        SetStatus("データ保存用メモリの確保ができません");
        UpdateData(FALSE);
        return;
    }
    m_pData = data;
    m_nLastRunRead = run;

    // No pump between here and the end: nothing else sees the buffer before
    // its stored count is set from what the driver wrote.
    m_lLastReadResult = board.ReadInto(*data);
    KeepState(board);
    if (m_lLastReadResult != 0)
        return;

    AppendStatus("データ取得が完了しました\r\n");
    UpdateData(FALSE);
    if (m_onSamplesHeld)
        m_onSamplesHeld(m_pData);
}
