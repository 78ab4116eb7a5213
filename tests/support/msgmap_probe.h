// Looking into routing tables in tests.
#ifndef VELLOBRIN_TESTS_MSGMAP_PROBE_H
#define VELLOBRIN_TESTS_MSGMAP_PROBE_H

#include "framework/msgmap.h"

// Whether entry is one of map's own entries, not one of its bases'.
inline bool InTable(const AFX_MSGMAP* map, const AFX_MSGMAP_ENTRY* entry) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e)
        if (e == entry)
            return true;
    return false;
}

#endif
