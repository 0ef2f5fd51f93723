#include "hostname_getter/HostnameGetter.h"

#include "Entries.h"
#include "LabPeers.h"
#include "LogCapture.h"
#include "PrivateNetwork.h"
#include "Text.h"

#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

// A step's completion handler that is lost inside Asio or Beast (an allocation fails while the
// handler runs, the worker drops the exception) must cost only that request: it ends as a timed
// out step and the fetch returns. The loss is made real here: this program's operator new fails
// the one allocation that holds a poisoned header field of a reply, on the worker thread that
// parses it. The exchange runs in a private network, against the lab's HTTP peers.

namespace {

// While not zero, every allocation of exactly this many bytes fails.
std::atomic<std::size_t> failingSize{0};
std::atomic<int> failedAllocations{0};
// While set, the size of the largest allocation is kept here (one thread only).
std::atomic<bool> measuring{false};
std::atomic<std::size_t> largestMeasured{0};

} // namespace

void* operator new(std::size_t size)
{
    if (measuring.load(std::memory_order_relaxed) && size > largestMeasured.load(std::memory_order_relaxed))
        largestMeasured.store(size, std::memory_order_relaxed);
    const std::size_t failing = failingSize.load(std::memory_order_relaxed);
    if (failing != 0 && size == failing) {
        failedAllocations.fetch_add(1);
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

const char* const kPoisonName = "X-Poison";
// An odd length, so that the field's allocation matches no buffer size of the exchange.
const std::string kPoisonValue(2999, 'p');
const std::string kJsonField = "Content-Type: application/json\r\n";

// What allocating the poisoned field in a reply's header takes.
std::size_t poisonedFieldAllocation()
{
    boost::beast::http::fields fields;
    largestMeasured = 0;
    measuring = true;
    fields.insert(kPoisonName, kPoisonValue);
    measuring = false;
    return largestMeasured;
}

std::vector<std::string> linesAbout(const std::string& log, const std::string& address)
{
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(log))
        if (contains(line, " " + address + "/"))
            lines.push_back(line);
    return lines;
}

Lab::Controller serving(const std::string& address, const std::string& reply)
{
    Lab::Controller controller = peerAt(address);
    controller.http = rawResponse(reply);
    return controller;
}

} // namespace

TEST(LostCompletion, RequestWhoseReadHandlerIsLostEndsAsTimedOutAndTheFetchReturns)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork({"addr add 198.18.0.1/16 dev lo\n"}, [] {
        const std::size_t poison = poisonedFieldAllocation();
        ASSERT_GT(poison, kPoisonValue.size());

        const std::string good = R"({"data":{"name":"Hall","version":"1.2","device_type":"relay"}})";
        const std::string head = "HTTP/1.1 200 OK\r\n" + kJsonField;
        const std::string tail = "Content-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good;
        const std::string poisoned = head + kPoisonName + ": " + kPoisonValue + "\r\n" + tail;
        // The peers' copies of the reply must not be the allocation that fails.
        ASSERT_NE(poisoned.size() + 1, poison);
        LabPeers peers({{serving("198.18.0.10", poisoned), serving("198.18.0.11", head + tail)}});

        auto entries = std::make_shared<std::vector<Entry>>(
            std::vector<Entry>{{"198.18.0.10", "n", "v", "unknown"}, {"198.18.0.11", "", "", ""}});
        std::chrono::duration<double> took{};
        const std::string log = captureLog([&] {
            failingSize = poison;
            const auto start = std::chrono::steady_clock::now();
            std::packaged_task<void()> fetch([entries] { HostnameGetter().gather(*entries); });
            std::future<void> done = fetch.get_future();
            std::thread fetcher(std::move(fetch));
            // Before the mend the fetch never returns: give up loudly instead of hanging the test run.
            if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                std::fprintf(stderr, "the fetch has not returned after 60 s\n");
                std::_Exit(1);
            }
            fetcher.join();
            took = std::chrono::steady_clock::now() - start;
            failingSize = 0;
        });

        // The loss really happened, on the poisoned reply alone.
        EXPECT_GE(failedAllocations.load(), 1);
        EXPECT_EQ(linesAbout(log, "198.18.0.10"),
                  (std::vector<std::string>{"Requesting 198.18.0.10/api/v1/info",
                                            "Read err 198.18.0.10/api/v1/info: The socket was closed due to a timeout"}));
        EXPECT_TRUE(sameFields((*entries)[0], {"198.18.0.10", "n", "v", "unknown"}));
        // The other request, served by the same workers, went on as usual.
        EXPECT_EQ(linesAbout(log, "198.18.0.11"),
                  (std::vector<std::string>{"Requesting 198.18.0.11/api/v1/info",
                                            "Response 198.18.0.11/api/v1/info: 200, " + good}));
        EXPECT_TRUE(sameFields((*entries)[1], {"198.18.0.11", "Hall", "1.2", "relay"}));
        // The wait gave up only after the step's own expiry.
        EXPECT_GE(took.count(), 5.0);
    });
}
