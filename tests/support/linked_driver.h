// The driver table of the driver library a test links (the simulator, or the
// sigrok library), as the loader fills it from a loaded one.
#ifndef VELLOBRIN_TESTS_LINKED_DRIVER_H
#define VELLOBRIN_TESTS_LINKED_DRIVER_H

#include "driver/caio_table.h"

inline AioDriverTable LinkedDriver() {
    return {
        &AioInit,
        &AioExit,
        &AioResetProcess,
        &AioResetDevice,
        &AioSetAiChannel,
        &AioSetAiRangeAll,
        &AioSetAiSamplingClock,
        &AioSetAiStopTimes,
        &AioGetAiChannels,
        &AioSetAiMemorySize,
        &AioStopAi,
        &AioStartAi,
        &AioGetAiSamplingCount,
        &AioGetAiStatus,
        &AioGetAiSamplingDataEx,
        &AioGetErrorString,
        &AioQueryDevice,
        &AioGetAiChannelUnit,
    };
}

#endif
