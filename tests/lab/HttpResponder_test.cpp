#include "lab/HttpResponder.h"

#include <gtest/gtest.h>

namespace {

Lab::HttpConfig http(const std::string& json)
{
    std::string error;
    auto config = Lab::parseConfig(R"({"controllers": [{"address": "198.18.1.10", "http": )" + json + "}]}", error);
    EXPECT_TRUE(config) << error;
    return *config->controllers.at(0).http;
}

TEST(HttpResponder, SerializesTheConfiguredResponse)
{
    struct Case {
        const char* name;
        const char* config;
        std::string response;
    };
    const Case cases[] = {
        {"defaults", "true", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
        {"fields in order, status and body", R"({"status": 404, "headers": [["Server", "json-box"], ["X-A", ""]], "body": "<html>"})",
         "HTTP/1.1 404 Not Found\r\nServer: json-box\r\nX-A: \r\nContent-Length: 6\r\n\r\n<html>"},
        {"no fields", R"({"headers": [], "body": ""})", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"padded body", R"({"body": "{}", "bodySize": 5})",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n{}   "},
        {"own framing kept, even when wrong", R"({"headers": [["Content-Length", "10"]], "body": "{}"})",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}"},
        {"raw bytes", R"({"raw": "HTTP/1.0 200\r\n\r\nxyz", "body": "ignored"})", "HTTP/1.0 200\r\n\r\nxyz"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Lab::serializeResponse(http(test.config)), test.response);
    }
}

TEST(HttpResponder, GeneratesLargeBodies)
{
    const std::string response = Lab::serializeResponse(http(R"({"body": "{}", "bodySize": 9000000})"));
    EXPECT_NE(response.find("Content-Length: 9000000\r\n"), std::string::npos);
    EXPECT_EQ(response.size() - response.find("\r\n\r\n") - 4, 9000000u);
}

TEST(HttpResponder, RepetitionFillsAWriteWithWholePieces)
{
    EXPECT_EQ(Lab::repetitionBlock(http("true")), "");
    const std::string zeros = Lab::repetitionBlock(http(R"({"repeat": "0"})"));
    EXPECT_EQ(zeros, std::string(64 * 1024, '0'));
    // A piece that does not divide the size is never cut: the stream stays a run of whole pieces.
    const std::string pieces = Lab::repetitionBlock(http(R"({"repeat": "abc"})"));
    ASSERT_GE(pieces.size(), 64u * 1024);
    ASSERT_EQ(pieces.size() % 3, 0u);
    for (size_t i = 0; i < pieces.size(); i += 3)
        ASSERT_EQ(pieces.compare(i, 3, "abc"), 0) << "at " << i;
}

} // namespace
