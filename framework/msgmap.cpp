/*
 * Routes messages and commands to member handlers by walking the tables from the most derived
 * class to CCmdTarget's empty one, whose null base ends the search. The first match wins, so a
 * derived entry hides its base's.
 */
#include "framework/msgmap.h"

#include "framework/exception.h"

#include <new>

namespace {
const AFX_MSGMAP_ENTRY kCmdTargetEntries[] = {AfxEndOfMap()};
}

const AFX_MSGMAP CCmdTarget::messageMap = {nullptr, kCmdTargetEntries};

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return &messageMap;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT id) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pBaseMap)
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e)
            if (e->nMessage == message && (message != WM_COMMAND || e->nID == id))
                return e;
    return nullptr;
}

bool CCmdTarget::OnCmdMsg(UINT message, UINT id) {
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, id);
    // Entries for handlers returning an icon have a null pfn and count as not routed here.
    if (!entry || !entry->pfn)
        return false;
    try {
        (this->*entry->pfn)();
    } catch (const CException& e) {
        e.ReportError();
    } catch (const std::bad_alloc&) {
        AfxReportOutOfMemory();
    }
    return true;
}
