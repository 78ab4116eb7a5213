// The driver table of the driver library a test links (the simulator, or the
// sigrok library), as the loader fills it from a loaded one.
#ifndef VELLOBRIN_TESTS_LINKED_DRIVER_H
#define VELLOBRIN_TESTS_LINKED_DRIVER_H

#include "driver/caio_table.h"

inline AioDriverTable LinkedDriver() {
    AioDriverTable table{};
#define VELLOBRIN_LINK(name, kind) table.name = &::name;
    VELLOBRIN_FOR_EACH_DRIVER_FUNCTION(VELLOBRIN_LINK)
#undef VELLOBRIN_LINK
    return table;
}

#endif
