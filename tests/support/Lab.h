#pragma once

#include "PrivateNetwork.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

// Runs commands on the finder's side of a lab of simulated controllers (lab/README.md describes
// the lab, its controller config and its record file).

// runInLab(config, command, {record.path()}) records; {"", seconds} sets the limit alone.
struct LabOptions {
    std::string recordFile;             // when set, the simulator records what it receives into this file (format in lab/README.md)
    std::chrono::seconds limit{120};    // the whole lab run is killed after this
};

// lab/lab.sh exits with this code, and a line starting "lab.sh: " on standard error, when the lab
// itself failed (bad config, no namespaces, the simulator failed or crashed).
constexpr int kLabFailure = 125;

// A lab test starts with this: the one rule of network tests (PrivateNetwork.h), skipped without
// root, failed under CI=true.
#define REQUIRE_LAB() REQUIRE_NAMESPACES()

// Brings up a fresh lab with the controllers described by `config` (JSON text), runs `command` inside the finder's namespace, tears everything down (on every path), and returns the command's stdout, stderr, exit code and wall time.
ProcessResult runInLab(const std::string& config, const std::vector<std::string>& command, const LabOptions& options = {});

// A shell script that runs `command` (shell words) and then writes its own wall time, without the
// lab's set-up, as the last line of standard error: "took N ms". A bound on a finder's run is put
// on that time, not on the lab's, which a loaded machine can stretch by many seconds.
std::string timedScript(const std::string& command);
// The milliseconds that a timedScript wrote at the end of `err`, whose line is taken off; -1 when
// there is none.
long takeOwnTime(std::string& err);

// A unique path under /tmp, removed (if anything was written there) when the object ends.
class TempPath {
public:
    explicit TempPath(const std::string& stem = "vxlab");
    ~TempPath();
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const std::string& path() const { return value; }

private:
    std::string value;
};

// One line of the simulator's record file.
struct LabRecord {
    double time = 0;       // seconds since the simulator started
    std::string kind;      // "vldp", "mdns" or "http"
    std::string from;      // sender address and port
    int fromPort = 0;
    std::string to;        // destination address (255.255.255.255 for a broadcast) and port
    int toPort = 0;
    std::string data;      // the bytes received
};

// Reads a record file; a line that does not parse fails the calling test.
std::vector<LabRecord> readLabRecords(const std::string& path);
