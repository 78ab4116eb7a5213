/*
 * Joins the form, the window's messages and the acquisition runs through the dialog's fields.
 * UpdateData moves values between controls and fields by way of DoDataExchange, and FormSettings
 * hands the fields to a run. Board starts each Acquisition from the device fields and KeepState
 * writes its state back. While a run polls, it calls back into BetweenPolls, Progress and
 * DeviceError, so other handlers can change the same fields before it goes on.
 */
#include "dialog/VellobrinDlg.h"

#include "framework/app.h"
#include "framework/ddx.h"
#include "framework/paintdc.h"
#include "framework/pump.h"

#include <cstdarg>
#include <cstdio>

namespace {
const AFX_MSGMAP_ENTRY kEntries[] = {
    AfxMessage(WM_PAINT, &CVellobrinDlg::OnPaint),
    AfxMessage(WM_QUERYDRAGICON, &CVellobrinDlg::OnQueryDragIcon),
    AfxCommand(IDOK, &CVellobrinDlg::OnBnClickedExit),
    AfxCommand(IDC_START, &CVellobrinDlg::OnBnClickedStart),
    AfxCommand(IDC_STOP, &CVellobrinDlg::OnBnClickedStop),
    AfxCommand(IDC_SAVE, &CVellobrinDlg::OnBnClickedSave),
    AfxEndOfMap(),
};

[[gnu::format(printf, 1, 0)]] std::string FormatTextV(const char* format, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy taken before it.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatTextV(format, args);
    va_end(args);
    return out;
}
} // namespace

// Messages without an entry here are looked up in CDialog's map.
const AFX_MSGMAP CVellobrinDlg::messageMap = {&CDialog::messageMap, kEntries};

const AFX_MSGMAP* CVellobrinDlg::GetMessageMap() const {
    return &messageMap;
}

CVellobrinDlg::CVellobrinDlg(AioDriverTable driver, CWnd* pParent)
    : CDialog(IDD, pParent), m_hIcon(AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr),
      m_strDeviceName("AIO000"), m_bChannel{1, 0, 0, 0}, m_fSamplingClock(0.1f),
      m_lSampleCount(1000000), m_lThinning(0), m_sId(kNoDevice), m_bStopRequested(false),
      m_sChannels(0), m_lSamplingCount(0), m_driver(driver) {
}

// Esc and the close box end the dialog without the exit command; the device
// is closed here so that no way out leaves the board open.
CVellobrinDlg::~CVellobrinDlg() {
    Board().Close();
    ReleaseHeldData();
}

// One list serves both directions. A refresh meant only for the status therefore writes every
// field, replacing whatever was typed since the last UpdateData(TRUE).
void CVellobrinDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_DEVICE_NAME, m_strDeviceName);
    DDX_Check(pDX, IDC_CH0, m_bChannel[0]);
    DDX_Check(pDX, IDC_CH1, m_bChannel[1]);
    DDX_Check(pDX, IDC_CH2, m_bChannel[2]);
    DDX_Check(pDX, IDC_CH3, m_bChannel[3]);
    DDX_Text(pDX, IDC_SAMPLING_CLOCK, m_fSamplingClock);
    DDX_Text(pDX, IDC_SAMPLE_COUNT, m_lSampleCount);
    DDX_Text(pDX, IDC_THINNING, m_lThinning);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
}

BOOL CVellobrinDlg::OnInitDialog() {
    if (!CDialog::OnInitDialog())
        return FALSE;
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    m_pData = nullptr;
    return TRUE;
}

IconPosition CenteredIconPosition(int clientWidth, int clientHeight, int iconWidth,
                                  int iconHeight) {
    // Adding 1 rounds an odd remainder up: a width of 37 with an icon of 32 gives (5 + 1) / 2 = 3.
    // An icon larger than the client area gives zero or a negative offset.
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

void CVellobrinDlg::OnPaint() {
    if (IsIconic()) {
        // Constructed even though little is drawn: it validates the update region, without which
        // Windows would keep sending WM_PAINT.
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect rect;
        GetClientRect(&rect);
        const IconPosition at = CenteredIconPosition(
            rect.Width(), rect.Height(), GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
        dc.DrawIcon(at.x, at.y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HICON CVellobrinDlg::OnQueryDragIcon() {
    return m_hIcon;
}

void CVellobrinDlg::SetStatus(const std::string& text) {
    m_strStatus = text;
}

void CVellobrinDlg::AppendStatus(const std::string& text) {
    m_strStatus += text;
}

void CVellobrinDlg::FormatStatus(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is complete before the assignment, so an argument may point into m_strStatus
    // itself.
    m_strStatus = FormatTextV(format, args);
    va_end(args);
}

// The board asks the driver for the code's text, as for any failed step.
void CVellobrinDlg::ReportAioError(int32_t code, const char* label) {
    Board().Check(code, label);
}

Acquisition CVellobrinDlg::Board() {
    // The state is built from the fields' present values, not tied to them: a caller that goes on
    // after a step must call KeepState, or the next Board starts from the old device id.
    return Acquisition(m_driver, *this, {m_sId, m_sChannels, m_lSamplingCount});
}

void CVellobrinDlg::KeepState(const Acquisition& board) {
    m_sId = board.State().device;
    m_sChannels = board.State().channels;
    m_lSamplingCount = board.State().taken;
}

AcquisitionSettings CVellobrinDlg::FormSettings() const {
    AcquisitionSettings s;
    s.deviceName = m_strDeviceName;
    // The thinning is not handed over; it is read when rows are saved. The fields must already
    // hold the form, hence UpdateData(TRUE) before a start.
    for (int n = 0; n < 4; ++n)
        s.channels[n] = m_bChannel[n];
    s.intervalUs = m_fSamplingClock;
    s.samplesPerChannel = m_lSampleCount;
    return s;
}

void CVellobrinDlg::BetweenPolls(AcquisitionState& state) {
    // Pump first, then read the fields: in the other order the run would go on with the device id
    // from before a nested start or exit.
    PumpPendingMessages();
    state = {m_sId, m_sChannels, m_lSamplingCount};
}

// The percentage of the form's count as it is now, which a run nested in the
// pump may have read again, not of the count this run asked for.
void CVellobrinDlg::Progress(int32_t taken, int32_t) {
    m_lSamplingCount = taken;
    // Replaces the whole status, so successive percentages do not pile up as the appended error
    // lines do.
    FormatStatus("データ収集中：%d%%\r", ProgressPercent(m_lSamplingCount, m_lSampleCount));
    UpdateData(FALSE);
}

void CVellobrinDlg::DeviceError(int32_t code, const std::string& driverText, const char* label) {
    AppendStatus(FormatText("関数\"%s\"でエラーが発生しました。\r\n", label));
    AppendStatus(FormatText("エラーコード:%d\r\n", code));
    // The driver's text goes in as an argument, never as the format, so a % in it is shown as it
    // stands.
    AppendStatus(FormatText("エラー内容：%s\r\n", driverText.c_str()));
    UpdateData(FALSE);
}

// Once the dialog was closed under a run, its calls fail on the closed
// device, and there is no one left to tell.
bool CVellobrinDlg::Listening() const {
    return !m_bClosedDuringRun;
}

void CVellobrinDlg::PumpPendingMessages() {
    AfxPumpPendingMessages();
}

void CVellobrinDlg::ReleaseHeldData() {
    // Drops only the dialog's share. A start does this before asking for its new buffer, so the
    // old one can be freed first unless a suspended save still holds it.
    m_pData = nullptr;
}
