#include "hostname_getter/PooledStrand.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// Counts the allocations of the threads that set `counting`; while `failAt` is set, the
// allocation that brings the count to it throws.
namespace {
thread_local bool counting = false;
std::atomic<int> allocations{0};
std::atomic<int> failAt{0};
} // namespace

void* operator new(std::size_t size)
{
    if (counting && ++allocations == failAt)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

namespace asio = boost::asio;

void startCounting(int fail = 0)
{
    allocations = 0;
    failAt = fail;
    counting = true;
}

int stopCounting()
{
    counting = false;
    return allocations;
}

// What Asio does each time an operation of Beast's stream starts (its timer's executor is a
// type-erased one): ask for tracked work, inside code that may not throw.
template <typename Executor>
int allocationsOfTrackedWork(const Executor& executor)
{
    const asio::any_io_executor erased(executor);
    startCounting();
    {
        const auto tracked = asio::prefer(erased, asio::execution::outstanding_work.tracked);
        (void)tracked;
    }
    return stopCounting();
}

// Runs a handler that holds the strand until another thread has queued a second one, and counts
// what the running thread allocates meanwhile: the strand takes its next turn as the first ends.
int allocationsOfTheNextTurn(asio::io_context& ioc, const PooledStrand& strand)
{
    std::atomic<bool> queued{false};
    bool secondRan = false;
    asio::post(strand, [&queued] {
        while (!queued)
            std::this_thread::yield();
    });
    int allocated = -1;
    std::thread worker([&ioc, &allocated] {
        startCounting();
        ioc.run();
        allocated = stopCounting();
    });
    asio::post(strand, [&secondRan] { secondRan = true; });
    queued = true;
    worker.join();
    EXPECT_TRUE(secondRan);
    return allocated;
}

} // namespace

TEST(PooledStrand, TrackedWorkThroughATypeErasedExecutorAllocatesNothing)
{
    asio::io_context ioc;
    EXPECT_EQ(allocationsOfTrackedWork(PooledStrand(ioc)), 0);
    // The newer strand does not fit: each time, a copy goes to the heap.
    EXPECT_GT(allocationsOfTrackedWork(asio::make_strand(ioc)), 0);
}

TEST(PooledStrand, TakingItsNextTurnAllocatesNothing)
{
    // The newer strand allocates there, inside a destructor, where a failure ends the program.
    asio::io_context ioc;
    EXPECT_EQ(allocationsOfTheNextTurn(ioc, PooledStrand(ioc)), 0);
}

TEST(PooledStrand, AFailedAllocationWhileMakingOneThrowsAndLeavesTheContextUsable)
{
    // Count what the first strand of a context allocates (its service and table entry), then fail
    // each of those allocations in turn on a fresh context.
    int needed = 0;
    {
        asio::io_context ioc;
        startCounting();
        { const PooledStrand strand(ioc); }
        needed = stopCounting();
    }
    ASSERT_GT(needed, 0);
    for (int k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        asio::io_context ioc;
        startCounting(k);
        EXPECT_THROW(PooledStrand strand(ioc), std::bad_alloc);
        stopCounting();
        // The next one is made and serves.
        const PooledStrand strand(ioc);
        bool ran = false;
        asio::post(strand, [&ran] { ran = true; });
        ioc.run();
        EXPECT_TRUE(ran);
    }
}

TEST(PooledStrand, AFailedPostThrowsToThePoster)
{
    asio::io_context ioc;
    const PooledStrand strand(ioc);
    bool ran = false;
    startCounting(1);
    EXPECT_THROW(asio::post(strand, [&ran] { ran = true; }), std::bad_alloc);
    stopCounting();
    asio::post(strand, [&ran] { ran = true; });
    ioc.run();
    EXPECT_TRUE(ran);
}

TEST(PooledStrand, HandlersRunOneAtATimeAndAllRun)
{
    asio::io_context ioc;
    constexpr int kHandlers = 2000;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ran{0};
    {
        const PooledStrand strand(ioc);
        for (int i = 0; i < kHandlers; ++i) {
            asio::post(strand, [&] {
                if (running.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                std::this_thread::yield();
                running.fetch_sub(1);
                ran.fetch_add(1);
            });
        }
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&ioc] { ioc.run(); });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(ran, kHandlers);
    EXPECT_EQ(overlaps, 0);
}

TEST(PooledStrand, AnOperationOnItCompletesOnItsStrand)
{
    // The handler names the strand as its executor, as Beast's do, so its completion comes back
    // through the strand's execute: it must run there once, not be queued again and again.
    asio::io_context ioc;
    const PooledStrand strand(ioc);
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, PooledStrand>
        timer(strand);
    timer.expires_after(std::chrono::milliseconds(1));
    int completions = 0;
    timer.async_wait(asio::bind_executor(strand, [&](const boost::system::error_code&) { ++completions; }));
    ioc.run_for(std::chrono::seconds(5));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(ioc.stopped()) << "work was still queued after the completion";
}
