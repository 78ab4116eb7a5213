/* The driver interface as a table of function pointers, one per function of
 * caio.h (VELLOBRIN_FOR_EACH_DRIVER_FUNCTION) and named as it, so that a call
 * through it reads as the call itself: driver.AioInit(name, &id). Each member
 * has the type of the function's own declaration. The program holds the table
 * that its loader filled from the library chosen at start and passes it by
 * value; nothing of the program calls a driver function by its linked name.
 * An optional function's member is null when the library does not have it. */
#ifndef VELLOBRIN_DRIVER_CAIO_TABLE_H
#define VELLOBRIN_DRIVER_CAIO_TABLE_H

#include "driver/caio.h"

#ifdef __cplusplus
extern "C" {
#define VELLOBRIN_DRIVER_MEMBER(name, kind) decltype(::name)* name;
#else
#define VELLOBRIN_DRIVER_MEMBER(name, kind) __typeof__(name)* name;
#endif

typedef struct AioDriverTable {
    VELLOBRIN_FOR_EACH_DRIVER_FUNCTION(VELLOBRIN_DRIVER_MEMBER)
} AioDriverTable;

#undef VELLOBRIN_DRIVER_MEMBER

#ifdef __cplusplus
}
#endif

#endif
