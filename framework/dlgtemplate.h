// Dialog templates: a window and its controls described as data, in dialog
// units, the way a resource script describes them.
#ifndef VELLOBRIN_FRAMEWORK_DLGTEMPLATE_H
#define VELLOBRIN_FRAMEWORK_DLGTEMPLATE_H

#include "framework/types.h"

#include <cstddef>
#include <cstdint>

enum class ControlKind { PushButton, Label, Edit, CheckBox, GroupBox };

// Window styles of controls and dialogs used by templates.
constexpr std::uint32_t WS_POPUP = 0x80000000;
constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_CAPTION = 0x00C00000;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_VSCROLL = 0x00200000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000; // on a dialog, not a control
constexpr std::uint32_t DS_MODALFRAME = 0x00000080;
constexpr std::uint32_t DS_SETFONT = 0x00000040;
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;

constexpr std::uint32_t BS_PUSHBUTTON = 0x00000000;
constexpr std::uint32_t BS_AUTOCHECKBOX = 0x00000003;
constexpr std::uint32_t BS_GROUPBOX = 0x00000007;
constexpr std::uint32_t SS_LEFT = 0x00000000;
constexpr std::uint32_t ES_MULTILINE = 0x00000004;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x00000080;
constexpr std::uint32_t ES_WANTRETURN = 0x00001000;

constexpr int IDC_STATIC = -1;

struct ControlTemplate {
    ControlKind kind;
    int id;             // IDC_STATIC for labels and group boxes
    const char* idName; // the control's object name, e.g. "IDC_START"
    const char* text;   // UTF-8
    int x, y, cx, cy;   // dialog units
    std::uint32_t style;
    // What a screen reader calls a control that no label names; UTF-8.
    const char* accessibleName = nullptr;
};

struct DialogTemplate {
    UINT id;
    const char* caption; // UTF-8
    int x, y, cx, cy;    // dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
    const char* fontName;
    int pointSize;
    const ControlTemplate* controls; // in tab order
    std::size_t controlCount;
};

// The resources a program supplies to the framework: its dialog templates and
// icons, looked up by resource id.
struct AfxResources {
    const DialogTemplate* (*findDialog)(UINT id);
    const char* (*iconPath)(UINT id); // a Qt resource path such as ":/icons/128.ico"
};
void AfxSetResources(const AfxResources* resources);
const AfxResources* AfxGetResources();

#endif
