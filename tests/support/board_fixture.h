// A freshly reset simulated board on the virtual clock, with AIO000 open, for
// tests that call the driver interface themselves.
#ifndef VELLOBRIN_TESTS_BOARD_FIXTURE_H
#define VELLOBRIN_TESTS_BOARD_FIXTURE_H

#include "driver/caio.h"
#include "simulator/sim_control.h"
#include "support/board_probe.h"

#include <gtest/gtest.h>

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::UseVirtualClock();
        char name[] = "AIO000";
        ASSERT_EQ(AioInit(name, &id), 0);
    }
    void TearDown() override { sim::Reset(); }

    int32_t Count() { return SamplingCountOf(id); }
    bool Busy() { return IsBusy(id); }

    int16_t id = -1;
};

#endif
