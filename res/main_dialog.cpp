// The main dialog's template: every control in tab order, in dialog units.
#include "framework/dlgtemplate.h"
#include "res/resource.h"

#include <cstring>
#include <iterator>

namespace {

constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr std::uint32_t kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
// WS_GROUP on a label begins a new group, so the four channel check boxes, lying between two
// labels, form one of their own.
constexpr std::uint32_t kLabel = kChild | WS_GROUP | SS_LEFT;
// Without ES_AUTOHSCROLL, typing would stop at the right edge of the field.
constexpr std::uint32_t kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// An auto check box flips its own mark on a click, with no handler to do it.
constexpr std::uint32_t kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;

// The numbers are x, y, width and height: the group box at 12, 12 is 198 by 150, so it ends at
// 210, 162, clear of the buttons that start at 222. Moving a row changes the tab order even when
// nothing moves on screen; the button at y 84 already comes before the one at y 60. Labels share
// IDC_STATIC, so that id cannot single one out.
const ControlTemplate kMainControls[] = {
    {ControlKind::PushButton, 1, "IDOK", "終了", 222, 108, 72, 18, kButton},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "デバイス名", 23, 36, 30, 8, kLabel},
    {ControlKind::Edit, IDC_DEVICE_NAME, "IDC_DEVICE_NAME", "", 84, 30, 54, 14, kEdit},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "使用チャネル", 24, 60, 36, 8, kLabel},
    {ControlKind::CheckBox, IDC_CH0, "IDC_CH0", "CH0", 84, 54, 29, 10, kCheck},
    {ControlKind::CheckBox, IDC_CH1, "IDC_CH1", "CH1", 114, 54, 29, 10, kCheck},
    {ControlKind::CheckBox, IDC_CH2, "IDC_CH2", "CH2", 144, 54, 29, 10, kCheck},
    {ControlKind::CheckBox, IDC_CH3, "IDC_CH3", "CH3", 174, 54, 29, 10, kCheck},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "サンプリング速度", 24, 84, 45, 8, kLabel},
    {ControlKind::Edit, IDC_SAMPLING_CLOCK, "IDC_SAMPLING_CLOCK", "", 84, 78, 54, 14, kEdit},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "usec", 144, 84, 15, 8, kLabel},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "サンプル点数", 24, 108, 36, 8, kLabel},
    {ControlKind::Edit, IDC_SAMPLE_COUNT, "IDC_SAMPLE_COUNT", "", 84, 102, 54, 14, kEdit},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "点 / ch", 144, 108, 23, 8, kLabel},
    {ControlKind::PushButton, IDC_START, "IDC_START", "収集開始", 222, 36, 72, 18, kButton},
    {ControlKind::PushButton, IDC_SAVE, "IDC_SAVE", "データ保存", 222, 84, 72, 18, kButton},
    {ControlKind::PushButton, IDC_STOP, "IDC_STOP", "収集停止", 222, 60, 72, 18, kButton},
    {ControlKind::GroupBox, IDC_STATIC, "IDC_STATIC", "収集設定", 12, 12, 198, 150,
     kChild | BS_GROUPBOX},
    {ControlKind::Edit, IDC_STATUS, "IDC_STATUS", "", 12, 174, 282, 54,
     kEdit | ES_MULTILINE | WS_VSCROLL, "ステータス"},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "保存データの間引き", 24, 132, 55, 8, kLabel},
    {ControlKind::Edit, IDC_THINNING, "IDC_THINNING", "", 84, 126, 55, 14, kEdit},
    {ControlKind::Label, IDC_STATIC, "IDC_STATIC", "サンプルおき", 144, 132, 34, 8, kLabel},
};

// The size, 307 by 243, must hold every control: the furthest edges now are 294 across and 228
// down. The row count is taken from the array, so a new row needs no change here.
const DialogTemplate kMainDialog = {
    IDD_MAIN_DIALOG,
    "大量サンプルの一括取得",
    0,
    0,
    307,
    243,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
    WS_EX_APPWINDOW,
    "MS UI Gothic",
    9,
    kMainControls,
    std::size(kMainControls),
};

// The result points to a constant that lasts as long as the program, so it is not to be freed.
// Another id gives null.
const DialogTemplate* FindDialog(UINT id) {
    return id == IDD_MAIN_DIALOG ? &kMainDialog : nullptr;
}

const char* IconPath(UINT id) {
    return id == IDR_MAINFRAME ? ":/icons/128.ico" : nullptr;
}

// A new dialog or icon goes into the two lookups above; this table stays as it is.
const AfxResources kResources = {&FindDialog, &IconPath};

} // namespace

const AfxResources& VellobrinResources() {
    return kResources;
}
