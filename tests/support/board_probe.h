// Reading a driver's count, busy bit and channels in use in tests, failing
// the test when the read itself fails.
#ifndef VELLOBRIN_TESTS_BOARD_PROBE_H
#define VELLOBRIN_TESTS_BOARD_PROBE_H

#include "driver/caio.h"

#include <gtest/gtest.h>

inline int32_t SamplingCountOf(int16_t id) {
    int32_t n = -1;
    EXPECT_EQ(AioGetAiSamplingCount(id, &n), 0);
    return n;
}

inline bool IsBusy(int16_t id) {
    int32_t status = -1;
    EXPECT_EQ(AioGetAiStatus(id, &status), 0);
    return (status & AIS_BUSY) != 0;
}

inline int16_t ChannelsOf(int16_t id) {
    int16_t n = -1;
    EXPECT_EQ(AioGetAiChannels(id, &n), 0);
    return n;
}

#endif
