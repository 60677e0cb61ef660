// Processor feature flags read once at start-up, and the NW_Timer stopwatch for diagnostic timing lines.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "foundation/OVObject.h"

// Feature flags: 0 at load, each set to 0 or 1 by simd_detect. Nothing reads them: every filter runs the same
// code on any supported processor.
extern int32_t MMX, SSE, SSE2, SSE3, SSSE3, FMA3, SSE41, SSE42, AVX, SSE4a, XOP, FMA4, x64, SSE41_or_42;

// Stores EAX, EBX, ECX and EDX of the processor identification instruction for leaf into regs[0..3]
// (zeros on processors without it).
void cpuid(int regs[4], int leaf);

// Fills the feature flags; a flag whose leaf the processor lacks keeps its previous value.
void simd_detect();

// A stopwatch. Times come from the monotonic clock, so a wall-clock adjustment never yields a negative interval.
class NW_Timer : public ov::OVObject {
public:
    using Date = std::chrono::steady_clock::time_point;

    NW_Timer() = default;  // start and end empty
    void startTimer();
    void stopTimer();
    // end - start in seconds; 0 while either is empty.
    double timeElapsedInSeconds() const;
    double timeElapsedInMilliseconds() const;
    double timeElapsedInMinutes() const;

    std::optional<Date> start;
    std::optional<Date> end;
};
