#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Diagnostic output switch; written by logEnable, read by logd.
std::atomic<bool> logging{true};
// Serialises diagnostic lines from every thread.
std::mutex m;

} // namespace

void logEnable(bool on) { logging.store(on); }

bool logEnabled() { return logging.load(); }

void logd(const char* format, ...)
{
    if (!logging.load())
        return;
    std::lock_guard<std::mutex> lock(m);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
}
