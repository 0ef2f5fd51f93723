#include "hostname_getter/CompletionSlot.h"

#include "hostname_getter/WorkerLoop.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Far enough that no wait here reaches it unless its slot is never filled.
Clock::time_point farDeadline()
{
    return Clock::now() + std::chrono::seconds(60);
}

} // namespace

TEST(CompletionSlot, FilledSlotGivesItsStoredCode)
{
    struct Case {
        const char* name;
        boost::system::error_code code;
        bool expected;
    };
    const Case cases[] = {
        {"success", {}, true},
        {"refused", boost::asio::error::connection_refused, false},
        {"timeout", boost::beast::error::timeout, false},
        {"body limit", boost::beast::http::error::body_limit, false},
        {"end of stream", boost::beast::http::error::end_of_stream, false},
        {"generic category", make_error_code(boost::system::errc::invalid_argument), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompletionSlot slot;
        EXPECT_FALSE(slot.filled());
        slot.store(c.code);
        const boost::system::error_code outcome = waitForResult(slot, farDeadline());
        EXPECT_EQ(outcome, c.code);
        EXPECT_EQ(!outcome.failed(), c.expected);
    }
}

// A handler on a worker thread fills the slot while the request thread waits; the code and what
// the handler wrote before it must be visible once the wait returns (TSan checks the hand-over).
TEST(CompletionSlot, WaitSeesWhatAHandlerOnAnotherThreadStored)
{
    boost::asio::io_context ioc;
    auto strand = boost::asio::make_strand(ioc);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        CompletionSlot slot;
        std::string payload;
        boost::asio::post(strand, [&slot, &payload] {
            payload = "response body";
            slot.store(boost::asio::error::connection_reset);
        });
        std::thread worker([&ioc] { ioc.run(); });
        EXPECT_EQ(waitForResult(slot, farDeadline()), boost::asio::error::connection_reset);
        EXPECT_EQ(payload, "response body");
        worker.join();
        ioc.restart();
    }
}

// A slot filled by then wins over a deadline that has passed; an empty one gives the timeout at
// once, without a sleep first.
TEST(CompletionSlot, PassedDeadlineGivesTheTimeoutOnlyForAnEmptySlot)
{
    CompletionSlot filled;
    filled.store(boost::asio::error::connection_refused);
    EXPECT_EQ(waitForResult(filled, Clock::now() - std::chrono::seconds(1)), boost::asio::error::connection_refused);

    CompletionSlot empty;
    const auto start = Clock::now();
    const boost::system::error_code outcome = waitForResult(empty, start - std::chrono::seconds(1));
    EXPECT_EQ(outcome, boost::beast::error::timeout);
    // No sleep of 10 ms came first; the bound is loose for slow machines.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

// An exception inside a step's completion handler drops that handler: the worker loop goes on,
// and the slot is never filled. The wait still ends, at its deadline, as a timed-out step.
TEST(CompletionSlot, WaitForAStepWhoseHandlerWasDroppedEndsAtTheDeadline)
{
    boost::asio::io_context ioc;
    auto workGuard = boost::asio::make_work_guard(ioc);
    ContextStop contextStop;
    std::thread worker(runWorker, std::ref(ioc), std::ref(contextStop));

    auto slot = std::make_shared<CompletionSlot>();
    std::promise<void> handlerRan;
    boost::asio::post(boost::asio::make_strand(ioc), [slot, &handlerRan] {
        handlerRan.set_value();
        throw std::bad_alloc(); // before the handler could store its code
    });
    handlerRan.get_future().wait();

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(100);
    EXPECT_EQ(waitForResult(*slot, deadline), boost::beast::error::timeout);
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_FALSE(slot->filled());

    // The worker survived the exception and still serves the context.
    std::promise<void> servedAfter;
    boost::asio::post(ioc, [&servedAfter] { servedAfter.set_value(); });
    servedAfter.get_future().wait();
    contextStop.stop(ioc);
    worker.join();
}
