// Small fixtures shared by the edge-preserving filter tests: seeded random planes and scoped test settings.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "filters/edgescratch.h"
#include "foundation/OVLog.h"

namespace edgetest {

// count floats uniformly in [lo, hi), reproducible from the seed.
inline std::vector<float> randomPlane(size_t count, uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(count);
    for (float& x : v) x = dist(gen);
    return v;
}

// Makes every scratch allocation above `bytes` fail while alive.
struct ScopedScratchLimit {
    explicit ScopedScratchLimit(size_t bytes) { ov::edgescratch::setLimitForTesting(bytes); }
    ~ScopedScratchLimit() { ov::edgescratch::setLimitForTesting(0); }
};

// Overrides the band and tile geometry while alive.
struct ScopedSchedule {
    explicit ScopedSchedule(const ov::edgescratch::Schedule& s) { ov::edgescratch::setScheduleForTesting(s); }
    ~ScopedSchedule() { ov::edgescratch::setScheduleForTesting({}); }
};

// Silences the log and counts the lines written while alive.
struct LogCounter {
    LogCounter() : wasQuiet(ov::OVLogSetQuiet(true)), start(ov::OVLogCount()) {}
    ~LogCounter() { ov::OVLogSetQuiet(wasQuiet); }
    unsigned long lines() const { return ov::OVLogCount() - start; }
    bool wasQuiet;
    unsigned long start;
};

}  // namespace edgetest
