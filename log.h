#pragma once

#include <atomic>
#include <mutex>

// Diagnostic output switch; written by logEnable, read by logd.
extern std::atomic<bool> logging;
// Serialises diagnostic lines from every thread.
extern std::mutex m;

// Switches diagnostic output on or off.
void logEnable(bool on);

// Writes one printf-style diagnostic line (with a line feed) to standard output when logging is on.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 1, 2)))
#endif
void logd(const char* format, ...);
