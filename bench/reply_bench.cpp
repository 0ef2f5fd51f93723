// Cost of reading one device information reply, no network: the CPU time of a whole reading and
// of the value count alone (mean of many), and how far the reading raises the peak resident
// memory, for
//   small     the document alone,
//   padded    the document and spaces to just under 8 MiB (the body limit),
//   commas    the document and commas to just under 8 MiB, text that the reader ignores,
//   inside    the spaces inside the document, where the count must cross them,
//   bomb      one flat array "[0,0,...]" of just under 8 MiB, about 4 million values,
//   semicolons  just under 8 MiB of members "k0":0/**/;"k1":0/**/;... before the data: after a
//             comment the reader takes any token for a separator,
//   bracket   a member, a comment and a "]" for its separator, then an array of zeros to just
//             under 8 MiB, and the data,
//   comments  the document with comments "/**/" between its tokens, just under 8 MiB of them
//             before its last member, which the count must cross one by one,
//   densest   the document with an array of zeros up to the value budget: the largest tree read
//             (measured first, before the large replies are built).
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

void measure(const char* name, const Response& response, int repeats)
{
    Entry entry{"198.18.1.10", "", "", ""};
    const long peakBefore = peakKiB();
    bool read = readDeviceInfo(response, entry);
    const long peakGrowth = peakKiB() - peakBefore;
    double start = cpuSeconds();
    for (int i = 0; i < repeats; ++i)
        read = readDeviceInfo(response, entry);
    const double reading = (cpuSeconds() - start) / repeats;
    std::size_t bound = 0;
    start = cpuSeconds();
    for (int i = 0; i < repeats; ++i)
        bound += jsonValueBound(response.body(), kMaxJsonValues);
    const double counting = (cpuSeconds() - start) / repeats;
    std::printf("%-10s %8zu bytes  reading %9.4f ms  count %9.4f ms  peak +%7ld KiB  %s (count %zu)\n", name,
                response.body().size(), reading * 1e3, counting * 1e3, peakGrowth, read ? "read" : "not read",
                bound / static_cast<std::size_t>(repeats));
    std::fflush(stdout);
}

} // namespace

int main()
{
    const std::string data = R"({"data":{"name":"c","version":"1","device_type":"relay"}})";
    // The root, "data" and its three, the pad array and its zeros.
    std::string densest = data.substr(0, data.size() - 1) + R"(,"pad":[0)";
    for (std::size_t values = 7; values < kMaxJsonValues; ++values)
        densest += ",0";
    densest += "]}";
    const Response smallReply = jsonReply(data);
    const Response densestReply = jsonReply(std::move(densest));
    // Before the large replies are built: the peak rises only by what a reading adds.
    measure("small", smallReply, 100000);
    measure("densest", densestReply, 200);

    std::string padded = data;
    padded.resize(kBodySize, ' ');
    std::string commas = data;
    commas.resize(kBodySize, ',');
    std::string inside = "{" + std::string(kBodySize - data.size(), ' ') + data.substr(1);
    std::string bomb = "[";
    while (bomb.size() + 2 < kBodySize)
        bomb += "0,";
    bomb += "0]";
    const std::string tail = "," + data.substr(1);
    std::string semicolons = "{";
    for (std::size_t i = 0; semicolons.size() + tail.size() + 32 < kBodySize; ++i)
        semicolons += R"("k)" + std::to_string(i) + R"(":0/**/;)";
    semicolons += R"("last":0)" + tail;
    std::string bracket = R"({"a":0/**/]"b":[0)";
    while (bracket.size() + tail.size() + 3 < kBodySize)
        bracket += ",0";
    bracket += "]" + tail;
    std::string comments = R"({/**/"x":/**/0/**/)";
    while (comments.size() + 40 + data.size() < kBodySize)
        comments += "/**/";
    comments += R"(,/**/"data":/**/{"name":"c","version":"1","device_type":"relay"}})";
    const Response paddedReply = jsonReply(std::move(padded));
    const Response commasReply = jsonReply(std::move(commas));
    const Response insideReply = jsonReply(std::move(inside));
    const Response bombReply = jsonReply(std::move(bomb));
    const Response semicolonsReply = jsonReply(std::move(semicolons));
    const Response bracketReply = jsonReply(std::move(bracket));
    const Response commentsReply = jsonReply(std::move(comments));
    measure("padded", paddedReply, 20);
    measure("commas", commasReply, 20);
    measure("inside", insideReply, 20);
    measure("bomb", bombReply, 20);
    // Few repeats: a count that misses their values leaves each reading seconds long.
    measure("semicolons", semicolonsReply, 5);
    measure("bracket", bracketReply, 5);
    measure("comments", commentsReply, 20);
    return 0;
}
