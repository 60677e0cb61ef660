// Death tests for parameter assertions. A build with NDEBUG (as packagers build Release) only logs a failed
// assertion and carries on, so there is no death to expect: such a test skips itself there.
#pragma once
#include <gtest/gtest.h>

#ifdef NDEBUG
#define OV_SKIP_WITHOUT_ASSERTIONS() GTEST_SKIP() << "parameter assertions only log in this build (NDEBUG)"
#else
#define OV_SKIP_WITHOUT_ASSERTIONS() static_cast<void>(0)
#endif
