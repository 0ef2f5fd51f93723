// How long one fetch takes with many entries: it should last about as long as its slowest
// request, not their sum. Runs in a private network of its own (root needed), where lo owns
// 198.18.0.0/16 and the lab's HTTP peers answer on port 80 of every entry's address.
//
//   fetch_bench [entries] [slowest reply in ms]      defaults: 1000 entries, 2000 ms

#include "hostname_getter/HostnameGetter.h"
#include "log.h"

#include "LabPeers.h"
#include "PrivateNetwork.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Two sockets per entry (client and server side) and a listener must fit.
void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string entryAddress(int i)
{
    return "198.18." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// Every entry's address answers after a delay between a tenth and all of `slowest`, chosen by the
// address, or never when `silent`.
Lab::Config peers(int count, std::chrono::milliseconds slowest, bool silent)
{
    const std::string body = R"({"data":{"name":"bench","version":"1","device_type":"relay"}})";
    Lab::Config config;
    for (int i = 0; i < count; ++i) {
        Lab::Controller controller = peerAt(entryAddress(i));
        controller.http = Lab::HttpConfig{};
        controller.http->body = body;
        controller.http->delayMs = static_cast<unsigned>(slowest.count() * (1 + controller.address % 10) / 10);
        controller.http->hang = silent;
        config.controllers.push_back(controller);
    }
    return config;
}

struct Run {
    double seconds;
    int completed;
};

Run timedGather(int count)
{
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({entryAddress(i), "", "", ""});
    const auto start = Clock::now();
    HostnameGetter().gather(entries);
    const std::chrono::duration<double> took = Clock::now() - start;
    int completed = 0;
    for (const Entry& entry : entries)
        completed += entry.device_type == "relay" ? 1 : 0;
    return {took.count(), completed};
}

void measure(int count, std::chrono::milliseconds slowest)
{
    raiseFileLimit();
    logEnable(false);

    std::printf("fetch of %d entries (4 workers, one request thread per entry)\n", count);

    const Run refused = timedGather(count);
    std::printf("  all refused:               %6.2f s\n", refused.seconds);

    {
        LabPeers server(peers(count, slowest, false));
        const Run answered = timedGather(count);
        const double slowestSeconds = slowest.count() / 1000.0;
        std::printf("  answered in %.2f..%.2f s:  %6.2f s (%.2f s after the slowest reply), %d/%d completed\n",
                    slowestSeconds / 10, slowestSeconds, answered.seconds, answered.seconds - slowestSeconds,
                    answered.completed, count);
    }
    {
        LabPeers server(peers(count, slowest, true));
        const Run silent = timedGather(count);
        std::printf("  accepted, never answered:  %6.2f s (read expiry 5 s), %d/%d completed\n", silent.seconds,
                    silent.completed, count);
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak resident memory:      %ld MiB\n", usage.ru_maxrss / 1024);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::chrono::milliseconds slowest(argc > 2 ? std::atoi(argv[2]) : 2000);
    if (count <= 0 || count > 250 * 250 || slowest.count() <= 0) {
        std::fprintf(stderr, "usage: fetch_bench [entries 1..62500] [slowest reply in ms]\n");
        return 2;
    }
    if (!namespacesAvailable()) {
        std::fprintf(stderr, "fetch_bench: no network namespace can be made here (root needed)\n");
        return 1;
    }
    // Failures of the private network are printed as GoogleTest failures.
    runInPrivateNetwork({"addr add 198.18.0.1/16 dev lo\n", {}, std::chrono::seconds(600)},
                        [count, slowest] { measure(count, slowest); });
    return 0;
}
