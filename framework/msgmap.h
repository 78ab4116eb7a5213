// Routing tables: window messages and commands to member handlers, as data.
// Each table names its base table; lookup walks derived to base, so a class
// routes what it lists and leaves the rest to its base class.
#ifndef VELLOBRIN_FRAMEWORK_MSGMAP_H
#define VELLOBRIN_FRAMEWORK_MSGMAP_H

#include "framework/types.h"

class CCmdTarget;

using AFX_PMSG = void (CCmdTarget::*)();
using AFX_PMSG_ICON = HICON (CCmdTarget::*)();

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;         // WM_PAINT, WM_COMMAND, ...
    UINT nID;              // command id for WM_COMMAND, 0 otherwise
    AFX_PMSG pfn;          // handler with no result, or
    AFX_PMSG_ICON pfnIcon; // handler returning an icon
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* pBaseMap;
    const AFX_MSGMAP_ENTRY* lpEntries; // ends with an entry whose nMessage is 0
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The entry that handles the message, searching base tables too.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT id) const;

    // Runs the handler of a command or message. Framework exceptions that
    // rise out of it are reported in a message box here, so none escapes
    // into the event loop. Returns false when nothing routes it.
    bool OnCmdMsg(UINT message, UINT id);

protected:
    static const AFX_MSGMAP messageMap;
};

// Entry builders. Handlers are members of the routing class; they are
// converted to the base member type, which is defined for non-virtual bases.
template <class T> constexpr AFX_MSGMAP_ENTRY AfxCommand(UINT id, void (T::*pfn)()) {
    return {WM_COMMAND, id, static_cast<AFX_PMSG>(pfn), nullptr};
}
template <class T> constexpr AFX_MSGMAP_ENTRY AfxMessage(UINT message, void (T::*pfn)()) {
    return {message, 0, static_cast<AFX_PMSG>(pfn), nullptr};
}
template <class T> constexpr AFX_MSGMAP_ENTRY AfxMessage(UINT message, HICON (T::*pfn)()) {
    return {message, 0, nullptr, static_cast<AFX_PMSG_ICON>(pfn)};
}
constexpr AFX_MSGMAP_ENTRY AfxEndOfMap() {
    return {0, 0, nullptr, nullptr};
}

#endif
