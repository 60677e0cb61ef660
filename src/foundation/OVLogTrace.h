// Diagnostic lines (timings, progress) that the libraries write only when a trace is asked for.
#pragma once

namespace ov {

// On when CRESTEL_TRACE is set in the environment, or when a program turns it on for its own switch (the render
// tool's --timing). The lines go to stderr in the log's style and are not counted by OVLogCount; without a trace
// nothing is formatted or written.
bool OVLogTracing();
bool OVLogSetTracing(bool on);  // returns the previous setting
void OVLogTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ov
