#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What a body run in a private network namespace left behind.
struct PrivateRun {
    bool ran = false;    // false: no namespace could be made (see `problem`)
    std::string problem; // why the body did not run, or how the child ended abnormally
    std::string report;  // what the body returned
    std::string log;     // what it wrote to standard output (the diagnostic lines)
};

using Sysctls = std::vector<std::pair<std::string, std::string>>;

// Runs `body` in a forked child that has a network namespace of its own, after setting `sysctls`
// (keys below /proc/sys/net) and feeding `ipBatch` (lines of `ip -batch`, e.g. "link set lo up")
// to ip inside it. Nothing the body sends can leave
// that namespace, and it vanishes with the child. Diagnostic logging is on in the child.
PrivateRun inPrivateNetwork(const std::string& ipBatch, const std::function<std::string()>& body,
                             const Sysctls& sysctls = {});

// Writes `value` to a file below /proc/sys/net of the calling process's namespace.
bool setNetworkSysctl(const std::string& key, const std::string& value);

// Number of descriptors this process has open.
int openDescriptors();
