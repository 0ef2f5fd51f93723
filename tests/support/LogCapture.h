#pragma once

#include <functional>
#include <string>

// What `run` writes to standard output, where the diagnostic lines go.
std::string captureStdout(const std::function<void()>& run);

// The diagnostic lines that `run` writes: logging is on while it runs and off afterwards.
std::string captureLog(const std::function<void()>& run);
