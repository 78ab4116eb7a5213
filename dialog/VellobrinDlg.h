// The main dialog: all of the program's state and all of its handlers.
#ifndef VELLOBRIN_DIALOG_VELLOBRINDLG_H
#define VELLOBRIN_DIALOG_VELLOBRINDLG_H

#include "acquisition/acquisition.h"
#include "acquisition/held_data.h"
#include "driver/caio_table.h"
#include "framework/dialog.h"
#include "res/resource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The dialog is the observer of its runs: it pumps between two polls,
// shows their progress and reports their device errors in the status log.
class CVellobrinDlg : public CDialog, private AcquisitionObserver {
public:
    // All calls of the board go through driver.
    explicit CVellobrinDlg(AioDriverTable driver, CWnd* pParent = nullptr);
    ~CVellobrinDlg() override;

    enum { IDD = IDD_MAIN_DIALOG };

    // The id held while no device is open (before the first open, and once
    // the device is closed): a value no driver hands out, so a call made with
    // it is refused, never undefined. Any other id is a device open, which
    // every way out of the dialog closes.
    static constexpr int16_t kNoDevice = AcquisitionState::kNoDevice;

    // Runs in progress at once, each nested in the pump of the one before. A
    // start clicked while this many run is ignored, so that no number of
    // clicks can exhaust the stack.
    static constexpr int kMaxRunsAtOnce = 8;

    // Form fields, in binding order, and the state behind them.
    HICON m_hIcon;
    std::string m_strDeviceName;
    int32_t m_bChannel[4];
    float m_fSamplingClock;
    int32_t m_lSampleCount;
    int32_t m_lThinning;
    std::string m_strStatus;
    int16_t m_sId;
    bool m_bStopRequested;
    // The held samples. Shared, so that a save suspended in a pump keeps
    // reading a live buffer whatever a nested handler does to this field.
    HeldDataPtr m_pData;
    int16_t m_sChannels;
    int32_t m_lSamplingCount;
    // Told the held samples whenever a run completes its read, and again when
    // a run that a nested run interrupted completes on that run's samples:
    // for a view beside the dialog. Set by the application; may be empty.
    // Called inside the start handler, so it must return at once.
    std::function<void(const HeldDataPtr&)> m_onSamplesHeld;

    // Command handlers.
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnBnClickedExit();
    void OnBnClickedSave();
    void SaveCsv(const std::string& path);

    // Window handlers.
    void OnPaint();
    HICON OnQueryDragIcon();

    // Status log. After each change the caller refreshes the form.
    void SetStatus(const std::string& text);
    void AppendStatus(const std::string& text);
    [[gnu::format(printf, 2, 3)]] void FormatStatus(const char* format, ...);

    // A failed step's three lines in the status log, with the driver's text
    // for a non-zero code; nothing once the dialog was closed under a run.
    void ReportAioError(int32_t code, const char* label);
    void PumpPendingMessages();

protected:
    const AFX_MSGMAP* GetMessageMap() const override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;

private:
    static const AFX_MSGMAP messageMap;
    AioDriverTable m_driver;
    // Starts in progress, and the serial numbers of the latest run started
    // and of the latest that took samples from the board.
    int m_nRunsInProgress = 0;
    uint64_t m_nRunsStarted = 0;
    uint64_t m_nLastRunRead = 0;
    // The result of that run's sample read.
    int32_t m_lLastReadResult = 0;
    // Set when the dialog was closed under a run (see Listening).
    bool m_bClosedDuringRun = false;
    void ReleaseHeldData();

    // A run on the device fields m_sId, m_sChannels and m_lSamplingCount.
    // They are the run's state: handed in here and after every pump, and
    // taken back after every step (KeepState), so each driver call writes
    // them as a direct call would, and a run resumes on what a run nested in
    // its pump left.
    Acquisition Board();
    void KeepState(const Acquisition& board);
    AcquisitionSettings FormSettings() const;

    // AcquisitionObserver.
    void BetweenPolls(AcquisitionState& state) override;
    void Progress(int32_t taken, int32_t asked) override;
    void DeviceError(int32_t code, const std::string& driverText, const char* label) override;
    bool Listening() const override;
};

// Where a minimised window draws its icon: centred in the client area.
struct IconPosition {
    int x, y;
};
IconPosition CenteredIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

#endif
