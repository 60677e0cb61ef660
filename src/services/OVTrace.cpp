// Milestone lines on standard error, stamped with the monotonic clock so another process can compare them.
#include "services/OVTrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ov {

bool OVTraceEnabled() {
    static const bool enabled = std::getenv("CRESTEL_TRACE") != nullptr;
    return enabled;
}

void OVTrace(const char* event) {
    if (!OVTraceEnabled()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double ms = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    std::fprintf(stderr, "crestel-trace %.3f %s\n", ms, event);
    std::fflush(stderr);
}

}  // namespace ov
