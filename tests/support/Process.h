#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ProcessResult {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1 when the process did not exit normally
    bool timedOut = false;
    double seconds = 0; // wall time from start to exit
};

// Runs argv[0] (searched on PATH) with the arguments, in a session of its own, and collects its
// standard output and error. A process still running after `limit` is killed with its group.
// Not in the Windows build.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::seconds limit = std::chrono::seconds(120));
