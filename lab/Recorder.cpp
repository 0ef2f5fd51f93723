#include "lab/Recorder.h"

#include "lab/SimConfig.h"

namespace Lab {

Recorder::~Recorder()
{
    if (file != nullptr)
        std::fclose(file);
}

bool Recorder::open(const std::string& path)
{
    file = std::fopen(path.c_str(), "w");
    return file != nullptr;
}

void Recorder::record(const char* kind, uint32_t from, uint16_t fromPort, uint32_t to, uint16_t toPort,
                      const uint8_t* data, size_t size)
{
    if (file == nullptr)
        return;
    const double time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string text = line(time, kind, from, fromPort, to, toPort, data, size);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

std::string Recorder::line(double time, const char* kind, uint32_t from, uint16_t fromPort, uint32_t to,
                           uint16_t toPort, const uint8_t* data, size_t size)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", time);
    return std::string("{\"time\":") + seconds + ",\"kind\":\"" + kind + "\",\"from\":\"" + addressText(from) +
           "\",\"fromPort\":" + std::to_string(fromPort) + ",\"to\":\"" + addressText(to) +
           "\",\"toPort\":" + std::to_string(toPort) + ",\"size\":" + std::to_string(size) + ",\"data\":\"" +
           toHex(data, size) + "\"}";
}

} // namespace Lab
