#include "hostname_getter/SharedStrand.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// Counts this thread's allocations while `counting` is set.
namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

namespace asio = boost::asio;

// What Asio does each time an operation of Beast's stream starts (its timer's executor is a
// type-erased one): ask for tracked work, inside code that may not throw.
template <typename Executor>
int allocationsOfTrackedWork(const Executor& executor)
{
    const asio::any_io_executor erased(executor);
    counting = true;
    allocations = 0;
    {
        const auto tracked = asio::prefer(erased, asio::execution::outstanding_work.tracked);
        (void)tracked;
    }
    counting = false;
    return allocations;
}

} // namespace

TEST(SharedStrand, TrackedWorkThroughATypeErasedExecutorAllocatesNothing)
{
    asio::io_context ioc;
    EXPECT_EQ(allocationsOfTrackedWork(SharedStrand(ioc)), 0);
    // The strand itself does not fit: each time, a copy goes to the heap.
    EXPECT_GT(allocationsOfTrackedWork(asio::make_strand(ioc)), 0);
}

TEST(SharedStrand, HandlersRunOneAtATimeAndAllRun)
{
    asio::io_context ioc;
    constexpr int kHandlers = 2000;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ran{0};
    {
        // Held here, the strand would keep run() going: the posted handlers hold it until they ran.
        const SharedStrand strand(ioc);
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

TEST(SharedStrand, AHeldCopyIsOutstandingWork)
{
    asio::io_context ioc;
    {
        const SharedStrand strand(ioc);
        // With work outstanding, run_for ends by its time, not for want of work.
        ioc.run_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(ioc.stopped());
    }
    ioc.restart();
    ioc.run();
    EXPECT_TRUE(ioc.stopped());
}
