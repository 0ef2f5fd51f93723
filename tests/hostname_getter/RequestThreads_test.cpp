#include "hostname_getter/RequestThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Far above what any wait here takes: reached only when the code under test is wrong.
constexpr std::chrono::seconds kStuck{60};

// Lines of /proc/self/maps: each thread's stack and guard are two until the thread is joined.
std::size_t mappingCount()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::size_t count = 0;
    while (std::getline(maps, line))
        ++count;
    return count;
}

// Requests that count how many run at once. The first `hold` of them wait until all of them run,
// so that the most seen at once is exactly the bound when the bound holds.
class Counting {
public:
    Counting(std::size_t count, std::size_t hold) : ran_(count, 0), hold_(hold) {}

    void operator()(std::size_t index)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++ran_[index];
        ++running_;
        most_ = std::max(most_, running_);
        if (index < hold_) {
            ++held_;
            changed_.notify_all();
            if (!changed_.wait_for(lock, kStuck, [this] { return held_ == hold_; }))
                stuck_ = true;
        }
        --running_;
    }

    std::size_t most() const { return most_; }
    bool stuck() const { return stuck_; }
    const std::vector<int>& ran() const { return ran_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> ran_;
    std::size_t hold_;
    std::size_t held_ = 0;
    std::size_t running_ = 0;
    std::size_t most_ = 0;
    bool stuck_ = false;
};

} // namespace

TEST(RequestThreads, NeverRunMoreThanTheBoundAndRunEveryRequestOnce)
{
    struct Case {
        const char* name;
        std::size_t bound;
        std::size_t requests;
    };
    const Case cases[] = {
        {"one at a time", 1, 50},
        {"a few at once", 4, 200},
        {"bound above the requests", 64, 20},
        {"bound of 0 runs one", 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t bound = std::max<std::size_t>(c.bound, 1);
        Counting counting(c.requests, std::min(bound, c.requests));
        const RequestThreads::Request request = [&counting](std::size_t index) { counting(index); };
        {
            RequestThreads threads(c.bound);
            for (std::size_t index = 0; index < c.requests; ++index)
                threads.start(request, index);
            threads.joinAll();
        }
        EXPECT_FALSE(counting.stuck());
        EXPECT_EQ(counting.most(), std::min(bound, c.requests));
        EXPECT_EQ(counting.ran(), std::vector<int>(c.requests, 1));
    }
}

// Requests one after another, each over before the next starts, far below the bound: every
// thread that has ended is joined by a later start, so the stacks held do not grow with the
// requests that have run.
TEST(RequestThreads, ThreadsThatHaveEndedAreJoinedWhileOthersStart)
{
#ifndef __linux__
    GTEST_SKIP() << "counts the mappings in /proc/self/maps";
#endif
    constexpr std::size_t kRequests = 400;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
    const RequestThreads::Request request = [&](std::size_t) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++done;
        changed.notify_all();
    };

    RequestThreads threads(kRequests);
    const std::size_t before = mappingCount();
    std::size_t most = before;
    for (std::size_t index = 0; index < kRequests; ++index) {
        threads.start(request, index);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kStuck, [&] { return done == index + 1; }));
        lock.unlock();
        most = std::max(most, mappingCount());
    }
    threads.joinAll();
    // Two for each thread held to the end would be 800.
    EXPECT_LT(most - before, kRequests / 4);
}

// Leaving without joinAll still waits for every request and joins its thread.
TEST(RequestThreads, DestructionJoinsWhatStillRuns)
{
    std::atomic<int> ran{0};
    const RequestThreads::Request request = [&ran](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ran;
    };
    {
        RequestThreads threads(3);
        for (std::size_t index = 0; index < 8; ++index)
            threads.start(request, index);
    }
    EXPECT_EQ(ran.load(), 8);
}
