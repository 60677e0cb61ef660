// Milestone lines for end-to-end tests and start-up benchmarks: with CRESTEL_TRACE set in the environment, each
// call prints "crestel-trace <monotonic milliseconds> <event>" to standard error; otherwise nothing.
#pragma once

namespace ov {

bool OVTraceEnabled();
void OVTrace(const char* event);

}  // namespace ov
