/*
 * Checks that GrowingBody, used as the body of an eager Beast response parser, keeps only room for
 * bytes that actually arrived and never grows capacity past its template limit. feed pushes each
 * piece through put as separate reads would, and chunked builds a chunked reply. Each test then
 * checks the returned error, the body text and its capacity.
 */
#include "hostname_getter/GrowingBody.h"

#include <boost/beast/http/parser.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace http = boost::beast::http;

constexpr std::size_t kSmallLimit = 1000;

// Feeds the pieces one by one, as separate reads would bring them; stops at the first error
// other than "need more".
template <class Parser>
boost::beast::error_code feed(Parser& parser, const std::vector<std::string>& pieces)
{
    std::string pending;
    for (const std::string& piece : pieces) {
        pending += piece;
        // put may take only part of pending, such as the header alone, so the loop retries with
        // what is left until pending is used up or the message is done.
        while (!pending.empty() && !parser.is_done()) {
            boost::beast::error_code error;
            const std::size_t used = parser.put(boost::asio::buffer(pending), error);
            pending.erase(0, used);
            // need_more means the leftover bytes cannot be parsed yet, so the next piece is
            // appended instead of retrying the same bytes.
            if (error == http::error::need_more)
                break;
            if (error)
                return error;
        }
    }
    return {};
}

std::string chunked(std::size_t total, std::size_t pieceSize)
{
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t sent = 0; sent < total; sent += pieceSize) {
        const std::size_t size = std::min(pieceSize, total - sent);
        char line[32];
        // Each chunk size is written in hex; chunked(1000, 7) gives 142 chunks of 7 and a last
        // chunk of 6.
        std::snprintf(line, sizeof line, "%zx\r\n", size);
        bytes += line + std::string(size, 'b') + "\r\n";
    }
    return bytes + "0\r\n\r\n";
}

} // namespace

// A declared length is only a claim: one byte that came holds about one byte of room.
TEST(GrowingBody, DeclaredLengthReservesNothing)
{
    http::response_parser<GrowingBody<0x800000>> parser;
    parser.eager(true);
    // 8388608 is 0x800000, exactly the body's limit, so the header passes and only the single "{"
    // arrives.
    EXPECT_FALSE(feed(parser, {"HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n", "{"}));
    EXPECT_FALSE(parser.is_done());
    EXPECT_EQ(parser.get().body(), "{");
    EXPECT_LT(parser.get().body().capacity(), 4096u);
}

TEST(GrowingBody, GrowsWithTheBytesAndNeverHoldsRoomPastItsLimit)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool parserLimit;                // false: only the body's own limit applies
        boost::beast::error_code error;
        std::size_t bodySize;
    };
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    std::vector<std::string> bytes(1000, "b");
    bytes.insert(bytes.begin(), header);
    const std::string overHeader = "HTTP/1.1 200 OK\r\n\r\n"; // body up to the close
    // chunked(1001, 100) is ten chunks of 100 then one of 1, so 1000 bytes fit; in the last case
    // the 999 bytes plus "bb" would make 1001, so the body stops at 999.
    const Case cases[] = {
        {"exactly the limit, byte by byte", bytes, true, {}, 1000},
        {"exactly the limit, in chunks", {chunked(1000, 7)}, true, {}, 1000},
        {"one chunk past the limit", {chunked(1001, 100)}, false, http::error::body_limit, 1000},
        {"past the limit up to the close", {overHeader, std::string(999, 'b'), "bb"}, false,
         http::error::body_limit, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http::response_parser<GrowingBody<kSmallLimit>> parser;
        parser.eager(true);
        if (!c.parserLimit)
            parser.body_limit(boost::none);
        EXPECT_EQ(feed(parser, c.pieces), c.error);
        EXPECT_EQ(parser.get().body(), std::string(c.bodySize, 'b'));
        EXPECT_LE(parser.get().body().capacity(), kSmallLimit);
    }
}
