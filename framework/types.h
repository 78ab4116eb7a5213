// The framework's basic types and constants, named as the program's platform
// names them so that handlers read like the behaviour they implement.
#ifndef VELLOBRIN_FRAMEWORK_TYPES_H
#define VELLOBRIN_FRAMEWORK_TYPES_H

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// An icon loaded from the application's resources; owned by the framework
// for the life of the process.
struct AfxIcon;
using HICON = AfxIcon*;

// A paint context handle (see CPaintDC).
struct AfxPaintContext;
using HDC = AfxPaintContext*;

// Window messages the program routes or sends.
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_COMMAND = 0x0111;

constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// Dialog results and standard commands.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr UINT ID_HELP = 57670;

// Message box styles: one OK button, and an icon.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONSTOP = 0x00000010;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;

// File chooser flags.
constexpr UINT OFN_OVERWRITEPROMPT = 0x00000002;
constexpr UINT OFN_HIDEREADONLY = 0x00000004;

// System metrics.
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
int GetSystemMetrics(int index);

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Common controls start-up. Qt needs none; kept so start-up reads as written.
constexpr std::uint32_t ICC_WIN95_CLASSES = 0x000000FF;
struct INITCOMMONCONTROLSEX {
    std::uint32_t dwSize;
    std::uint32_t dwICC;
};
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

#endif
