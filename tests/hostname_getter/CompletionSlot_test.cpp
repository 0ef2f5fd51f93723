#include "hostname_getter/CompletionSlot.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(CompletionSlot, FilledSlotGivesTrueOnlyForACodeWithoutFailure)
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
        EXPECT_EQ(waitForResult(slot), c.expected);
        // The caller reads the code again for its message.
        EXPECT_EQ(slot.code(), c.code);
    }
}

TEST(CompletionSlot, TimeoutKeepsItsMessageText)
{
    CompletionSlot slot;
    slot.store(boost::beast::error::timeout);
    ASSERT_FALSE(waitForResult(slot));
    EXPECT_EQ(slot.code().message(), "The socket was closed due to a timeout");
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
        EXPECT_FALSE(waitForResult(slot));
        EXPECT_EQ(slot.code(), boost::asio::error::connection_reset);
        EXPECT_EQ(payload, "response body");
        worker.join();
        ioc.restart();
    }
}
