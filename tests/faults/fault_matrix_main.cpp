// Test entry for the fault matrix: the window rows bring up a display of their own, and it goes here.
#include <gtest/gtest.h>

#include "tests/faults/FaultMatrix.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fault_matrix::ShutDownWindows();
    return result;
}
