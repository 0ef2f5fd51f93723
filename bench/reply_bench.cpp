// Cost of reading one device information reply of just under 8 MiB (the body limit) that holds
// one flat array, "[0,0,...]" of about 4 million values: CPU time and the growth of the peak
// resident memory, against a reply of the same size padded with spaces. No network.
//
//   reply_bench

#include "hostname_getter/DeviceInfo.h"

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace {

constexpr std::size_t kBodySize = 0x800000 - 1;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

Response jsonReply(std::string body)
{
    Response response;
    response.set(boost::beast::http::field::content_type, "application/json");
    response.body() = std::move(body);
    return response;
}

void measure(const char* name, const Response& response)
{
    Entry entry{"198.18.1.10", "", "", ""};
    const long peakBefore = peakKiB();
    const double start = cpuSeconds();
    const bool read = readDeviceInfo(response, entry);
    const double took = cpuSeconds() - start;
    std::printf("%-8s %8zu bytes  CPU %9.3f ms  peak +%7ld KiB  %s\n", name, response.body().size(), took * 1e3,
                peakKiB() - peakBefore, read ? "read" : "not read");
    std::fflush(stdout);
}

} // namespace

int main()
{
    const std::string data = R"({"data":{"name":"c","version":"1","device_type":"relay"}})";
    std::string padded = data;
    padded.resize(kBodySize, ' ');
    std::string bomb = "[";
    while (bomb.size() + 2 < kBodySize)
        bomb += "0,";
    bomb += "0]";

    const Response paddedReply = jsonReply(std::move(padded));
    const Response bombReply = jsonReply(std::move(bomb));
    // Padded first: the peak rises only by what the bomb's reading adds on top.
    measure("padded", paddedReply);
    measure("bomb", bombReply);
    return 0;
}
