// Logging in the platform's log style to stderr, and the parameter assertion.
#pragma once
#include <cstdarg>
#include <string>

namespace ov {

// Writes "YYYY-MM-DD HH:MM:SS.mmm Crestel DW[pid:tid] message" to stderr. printf-style format.
void OVLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void OVLogv(const char* format, va_list args);

// Silences OVLog output (for tests that provoke many log lines). Returns the previous setting.
bool OVLogSetQuiet(bool quiet);

// Number of log lines written (or suppressed) since start; lets tests check that a refusal was logged.
unsigned long OVLogCount();

// Logs "Invalid parameter not satisfying: <condition>" and aborts when assertions are on (debug builds).
[[noreturn]] void OVAssertionFailed(const char* condition, const char* file, int line);
void OVAssertionLogged(const char* condition, const char* file, int line);

}  // namespace ov

// Parameter assertion for programming errors. Input from outside never reaches one: it is checked and
// answered with an error instead. With NDEBUG the failure is logged and execution carries on.
#ifndef NDEBUG
#define OVParameterAssert(cond)                                          \
    do {                                                                 \
        if (!(cond)) ::ov::OVAssertionFailed(#cond, __FILE__, __LINE__); \
    } while (0)
#else
#define OVParameterAssert(cond)                                          \
    do {                                                                 \
        if (!(cond)) ::ov::OVAssertionLogged(#cond, __FILE__, __LINE__); \
    } while (0)
#endif
