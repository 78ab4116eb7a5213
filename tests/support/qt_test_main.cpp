// main() for tests on real widgets: the program's start-up without a display.
#include "support/headless_program.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    HeadlessProgram program(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
