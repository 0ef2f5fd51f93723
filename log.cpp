#include "log.h"

#include <cstdarg>
#include <cstdio>

std::atomic<bool> logging{true};
std::mutex m;

void logEnable(bool on) { logging.store(on); }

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
