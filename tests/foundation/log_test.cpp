// Parameter assertions and log counting.
#include <gtest/gtest.h>

#include "foundation/OVLog.h"

using namespace ov;

// Checks that the log counts lines while quiet, and that a failed parameter assertion reports its
// condition: with NDEBUG it logs once and carries on, otherwise it ends the process. The quiet
// flag outlives a test, so the value returned by OVLogSetQuiet is put back.
TEST(OVLogTest, CountsLinesEvenWhenQuiet) {
    bool was = OVLogSetQuiet(true);
    unsigned long before = OVLogCount();
    OVLog("hello %d", 1);
    EXPECT_EQ(OVLogCount(), before + 1);
    OVLogSetQuiet(was);
}

TEST(OVLogDeathTest, ParameterAssertionNamesTheCondition) {
    int width = -1;
#ifdef NDEBUG
    // Without assertions the failure is logged once and execution carries on.
    const bool was = OVLogSetQuiet(false);
    const unsigned long before = OVLogCount();
    testing::internal::CaptureStderr();
    OVParameterAssert(width > 0);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(OVLogCount(), before + 1);
    EXPECT_NE(logged.find("Invalid parameter not satisfying: width > 0"), std::string::npos) << logged;
    // A condition that holds adds no line, so the count stays at before + 1.
    OVParameterAssert(width < 0);
    EXPECT_EQ(OVLogCount(), before + 1);
    OVLogSetQuiet(was);
#else
    EXPECT_DEATH(OVParameterAssert(width > 0), "Invalid parameter not satisfying: width > 0");
#endif
}
