#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Lab {

// Writes what the simulator receives, one JSON object per line (format in lab/README.md).
// Each line is flushed at once, so that a lab torn down by force loses nothing written.
class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates (or empties) the file; false when it cannot be opened. Without a file nothing is recorded.
    bool open(const std::string& path);
    bool enabled() const { return file != nullptr; }

    // kind: "vldp", "mdns" or "http"; addresses in host byte order.
    void record(const char* kind, uint32_t from, uint16_t fromPort, uint32_t to, uint16_t toPort,
                const uint8_t* data, size_t size);

    // One line, without its line break.
    static std::string line(double time, const char* kind, uint32_t from, uint16_t fromPort, uint32_t to,
                            uint16_t toPort, const uint8_t* data, size_t size);

private:
    std::FILE* file = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

} // namespace Lab
