// Log lines in the platform's style, written to stderr.
#include "foundation/OVLog.h"
#include "foundation/OVLogTrace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace ov {
namespace {
// Formats log lines and writes them to stderr, with one path for ordinary lines and one for
// traces. Both end in writeLine, where the quiet flag silences them alike. Only OVLogv counts, and
// it does so before that check, so silenced lines are counted and traces are not.
std::atomic<bool> gQuiet{false};
std::atomic<unsigned long> gCount{0};

std::atomic<bool>& tracing() {
    // The variable's presence alone turns tracing on, even as "0". It is read once, at first use;
    // later changes go through OVLogSetTracing.
    static std::atomic<bool> on{std::getenv("CRESTEL_TRACE") != nullptr};
    return on;
}

void writeLine(const char* format, va_list args) {
    if (gQuiet.load()) return;
    char message[4096];
    // Longer messages are cut to 4095 characters plus the terminator.
    vsnprintf(message, sizeof message, format, args);
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // One call for the whole line keeps lines from different threads from mixing.
    std::fprintf(stderr, "%s.%03d Crestel DW[%d:%lx] %s\n", stamp, ms, int(getpid()), long(syscall(SYS_gettid)),
                 message);
}
}  // namespace

bool OVLogSetQuiet(bool quiet) { return gQuiet.exchange(quiet); }
unsigned long OVLogCount() { return gCount.load(); }

void OVLogv(const char* format, va_list args) {
    gCount.fetch_add(1);
    writeLine(format, args);
}

bool OVLogTracing() { return tracing().load(std::memory_order_relaxed); }
bool OVLogSetTracing(bool on) { return tracing().exchange(on); }

void OVLogTrace(const char* format, ...) {
    // Returns before any formatting, though the caller has already evaluated the arguments.
    if (!OVLogTracing()) return;
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void OVLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OVLogv(format, args);
    va_end(args);
}

void OVAssertionLogged(const char* condition, const char* file, int line) {
    OVLog("*** Assertion failure at %s:%d: Invalid parameter not satisfying: %s", file, line, condition);
}

void OVAssertionFailed(const char* condition, const char* file, int line) {
    OVAssertionLogged(condition, file, line);
    std::abort();
}

}  // namespace ov
