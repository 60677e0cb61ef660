// Parameter assertions and log counting.
#include <gtest/gtest.h>

#include "foundation/OVLog.h"

using namespace ov;

TEST(OVLogTest, CountsLinesEvenWhenQuiet) {
    bool was = OVLogSetQuiet(true);
    unsigned long before = OVLogCount();
    OVLog("hello %d", 1);
    EXPECT_EQ(OVLogCount(), before + 1);
    OVLogSetQuiet(was);
}

TEST(OVLogDeathTest, ParameterAssertionNamesTheCondition) {
    int width = -1;
    EXPECT_DEATH(OVParameterAssert(width > 0), "Invalid parameter not satisfying: width > 0");
}
