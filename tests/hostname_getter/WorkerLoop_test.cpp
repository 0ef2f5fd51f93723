#include "hostname_getter/WorkerLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(WorkerLoop, SurvivesAThrowingHandlerAndEndsWhenStopped)
{
    boost::asio::io_context ioc;
    auto workGuard = boost::asio::make_work_guard(ioc);
    ContextStop contextStop;
    std::thread worker(runWorker, std::ref(ioc), std::ref(contextStop));

    std::promise<void> ranAfterThrow;
    boost::asio::post(ioc, [] { throw std::runtime_error("handler failed"); });
    boost::asio::post(ioc, [&ranAfterThrow] { ranAfterThrow.set_value(); });
    ranAfterThrow.get_future().wait();

    contextStop.stop(ioc);
    worker.join();
    EXPECT_TRUE(ioc.stopped());
}

// A worker recovering from an exception after the fetch stopped the context must not clear the
// stop: it, and the other workers after it, would then never leave their run.
TEST(WorkerLoop, ExceptionAfterTheStopStillEndsEveryWorker)
{
    boost::asio::io_context ioc;
    auto workGuard = boost::asio::make_work_guard(ioc);
    ContextStop contextStop;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back(runWorker, std::ref(ioc), std::ref(contextStop));
    boost::asio::post(ioc, [&ioc, &contextStop] {
        contextStop.stop(ioc);
        throw std::runtime_error("handler failed after the stop");
    });

    std::promise<void> allEnded;
    std::thread joiner([&workers, &allEnded] {
        for (std::thread& worker : workers)
            worker.join();
        allEnded.set_value();
    });
    // Ending takes milliseconds; the bound only proves that it happened.
    const bool ended = allEnded.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "a worker kept running after the stop";
    if (!ended)
        ioc.stop();
    joiner.join();
}

TEST(WorkerLoop, ManyWorkersWithThrowingHandlersAllEnd)
{
    boost::asio::io_context ioc;
    auto workGuard = boost::asio::make_work_guard(ioc);
    ContextStop contextStop;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back(runWorker, std::ref(ioc), std::ref(contextStop));
    for (int i = 0; i < 200; ++i)
        boost::asio::post(ioc, [] { throw std::logic_error("boom"); });
    contextStop.stop(ioc);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_TRUE(ioc.stopped());
}
