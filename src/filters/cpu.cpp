// Processor feature flags read once at start-up, and the NW_Timer stopwatch for diagnostic timing lines.
#include "filters/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define CRESTEL_HAVE_CPUID 1
#endif

int32_t MMX = 0, SSE = 0, SSE2 = 0, SSE3 = 0, SSSE3 = 0, FMA3 = 0, SSE41 = 0, SSE42 = 0, AVX = 0, SSE4a = 0, XOP = 0,
        FMA4 = 0, x64 = 0, SSE41_or_42 = 0;

void cpuid(int regs[4], int leaf) {
    unsigned a = 0, b = 0, c = 0, d = 0;
#ifdef CRESTEL_HAVE_CPUID
    // The subleaf is fixed at 0, so a leaf with several subleaves reports its first. Without the
    // instruction, regs receives the zeros set above.
    __cpuid_count(unsigned(leaf), 0, a, b, c, d);
#endif
    regs[0] = int(a);
    regs[1] = int(b);
    regs[2] = int(c);
    regs[3] = int(d);
}

void simd_detect() {
#ifdef CRESTEL_HAVE_CPUID
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    const unsigned highestBasic = a;
    // Extended leaves have their own range and their own maximum, which this query returns in EAX.
    // Both maxima are copied to named variables because the next query overwrites a, and each one
    // guards the leaf read below it.
    __cpuid(0x80000000u, a, b, c, d);
    const unsigned highestExtended = a;
    auto bit = [](unsigned reg, int n) { return int32_t((reg >> n) & 1u); };
    if (highestBasic >= 1) {
        __cpuid(1, a, b, c, d);
        MMX = bit(d, 23);
        SSE = bit(d, 25);
        SSE2 = bit(d, 26);
        SSE3 = bit(c, 0);
        SSSE3 = bit(c, 9);
        FMA3 = bit(c, 12);
        SSE41 = bit(c, 19);
        SSE42 = bit(c, 20);
        AVX = bit(c, 28);
    }
    if (highestExtended >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        SSE4a = bit(c, 6);
        XOP = bit(c, 11);
        FMA4 = bit(c, 16);
        x64 = bit(d, 29);
    }
#endif
    // Runs after both flags it joins are settled, and outside the #ifdef so that it is also set in
    // builds without cpuid.
    SSE41_or_42 = (SSE41 || SSE42) ? 1 : 0;
}

void NW_Timer::startTimer() { start = std::chrono::steady_clock::now(); }

void NW_Timer::stopTimer() { end = std::chrono::steady_clock::now(); }

double NW_Timer::timeElapsedInSeconds() const {
    if (!start || !end) return 0.0;
    // A floating-point duration keeps fractions: an interval of 1500 ms gives 1.5, not 1.
    return std::chrono::duration<double>(*end - *start).count();
}

double NW_Timer::timeElapsedInMilliseconds() const { return timeElapsedInSeconds() * 1000.0; }

double NW_Timer::timeElapsedInMinutes() const { return timeElapsedInSeconds() / 60.0; }
