// Processor feature flags against the compiler's own detection, and the stopwatch's arithmetic.
#include "filters/cpu.h"

#include <gtest/gtest.h>

#include <thread>

// On x86-64 each flag is compared with a second source, either the compiler's builtin or the CPUID
// bits read directly.
TEST(SimdDetect, FlagsAgreeWithTheProcessor) {
    simd_detect();
#if defined(__x86_64__)
    // Constants will do for these two, since every x86-64 processor has SSE2.
    EXPECT_EQ(x64, 1);
    EXPECT_EQ(SSE2, 1);
    EXPECT_EQ(MMX, __builtin_cpu_supports("mmx") ? 1 : 0);
    EXPECT_EQ(SSE3, __builtin_cpu_supports("sse3") ? 1 : 0);
    EXPECT_EQ(SSSE3, __builtin_cpu_supports("ssse3") ? 1 : 0);
    EXPECT_EQ(SSE41, __builtin_cpu_supports("sse4.1") ? 1 : 0);
    EXPECT_EQ(SSE42, __builtin_cpu_supports("sse4.2") ? 1 : 0);
    EXPECT_EQ(FMA3, __builtin_cpu_supports("fma") ? 1 : 0);
    EXPECT_EQ(SSE4a, __builtin_cpu_supports("sse4a") ? 1 : 0);
    int regs[4];
    cpuid(regs, 1);
    // This is the raw CPUID bit (leaf 1, ECX bit 28): it says the processor has AVX, not that the
    // operating system saves the wider registers.
    EXPECT_EQ(AVX, (regs[2] >> 28) & 1);
    EXPECT_EQ(SSE, (regs[3] >> 25) & 1);
#endif
    EXPECT_EQ(SSE41_or_42, (SSE41 || SSE42) ? 1 : 0);
}

TEST(NWTimer, ElapsedTimes) {
    NW_Timer timer;
    EXPECT_EQ(timer.timeElapsedInSeconds(), 0.0);
    timer.startTimer();
    EXPECT_EQ(timer.timeElapsedInSeconds(), 0.0) << "an empty end date answers 0";

    const NW_Timer::Date t0{};
    // Setting both dates by hand makes the conversions exact, with no sleeping: 90 s / 60 is 1.5
    // minutes.
    timer.start = t0;
    timer.end = t0 + std::chrono::milliseconds(250);
    EXPECT_DOUBLE_EQ(timer.timeElapsedInMilliseconds(), 250.0);
    timer.end = t0 + std::chrono::seconds(90);
    EXPECT_DOUBLE_EQ(timer.timeElapsedInMinutes(), 1.5);
    EXPECT_DOUBLE_EQ(timer.timeElapsedInSeconds(), 90.0);

    timer.startTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timer.stopTimer();
    // Only a lower bound can be asserted, because a sleep may overrun.
    EXPECT_GE(timer.timeElapsedInMilliseconds(), 2.0);
}
