#include "hostname_getter/HostnameGetter.h"

#include "HttpTestServer.h"
#include "PrivateNetwork.h"
#include "Process.h"
#include "log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

// Every test here connects to port 80 of 198.18.x.y addresses: the whole binary runs in a private
// network namespace that main() enters before any thread starts.

namespace {

std::string networkError = "not set up";

const std::string kTarget = "/api/v1/info";
const std::string kJsonField = "Content-Type: application/json\r\n";

std::string infoBody(const std::string& name, const std::string& version, const std::string& type)
{
    return R"({"data":{"name":")" + name + R"(","version":")" + version + R"(","device_type":")" + type + R"("}})";
}

// Runs one fetch with diagnostic output on and returns what it logged.
std::string gatherLogged(std::vector<Entry>& entries)
{
    logEnable(true);
    testing::internal::CaptureStdout();
    HostnameGetter().gather(entries);
    std::fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    logEnable(false);
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The logged lines of the exchange with one address, in their order.
std::vector<std::string> linesAbout(const std::string& log, const std::string& address)
{
    const std::string named = address + kTarget;
    std::vector<std::string> lines;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
        if (line == "Requesting " + named || startsWith(line, "Connect err " + named + ": ") ||
            startsWith(line, "Write err " + named + ": ") || startsWith(line, "Read err " + named + ": ") ||
            startsWith(line, "Response " + named + ": ") ||
            startsWith(line, "Error when opening socket to " + address + ": "))
            lines.push_back(line);
    }
    return lines;
}

// Long lines are compared without printing megabytes when they differ.
std::string shortened(const std::string& line)
{
    if (line.size() <= 300)
        return line;
    return line.substr(0, 300) + "... (" + std::to_string(line.size()) + " bytes)";
}

bool sameEntry(const Entry& a, const Entry& b)
{
    return a.ip == b.ip && a.name == b.name && a.version == b.version && a.device_type == b.device_type;
}

std::string describe(const Entry& entry)
{
    return "{" + entry.ip + ", " + entry.name + ", " + entry.version + ", " + entry.device_type + "}";
}

class Fetcher : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(networkError, "") << "no private network namespace"; }
};

} // namespace

TEST_F(Fetcher, SendsExactlyTheInfoRequestAndFillsTheEntry)
{
    const std::string body = infoBody("Hall A", "3.1.4", "dimmer");
    HttpTestServer server;
    server.listen("198.18.0.10", httpReply("200 OK", kJsonField, body));
    server.start();

    std::vector<Entry> entries{{"198.18.0.10", "", "", ""}};
    const std::string log = gatherLogged(entries);

    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const std::string expected = "GET /api/v1/info HTTP/1.1\r\nHost: 198.18.0.10\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(connections[0].request, expected) << hexDump(connections[0].request) << "\n" << hexDump(expected);
    EXPECT_EQ(log, "Requesting 198.18.0.10/api/v1/info\nResponse 198.18.0.10/api/v1/info: 200, " + body + "\n");
    EXPECT_TRUE(sameEntry(entries[0], {"198.18.0.10", "Hall A", "3.1.4", "dimmer"})) << describe(entries[0]);
}

// Every outcome of an exchange, all asked in one fetch: each controller costs only its own request.
TEST_F(Fetcher, EachExchangeEndsWithItsOwnLineAndOnlyAUsableReplyChangesItsEntry)
{
    ASSERT_EQ(addSilentNeighbour(), "");

    const std::string good = infoBody("Stage", "2.0", "relay");
    const std::string html = "<html><body>login</body></html>";
    // A valid document of exactly the largest body the reader takes.
    const std::string prefix = R"({"data":{"name":"Big","version":"1","device_type":"bulk","pad":")";
    const std::string atLimit = prefix + std::string(0x800000 - prefix.size() - 3, 'x') + "\"}}";
    const std::string overLimit(0x800001, 'x');
    const std::string deep(5000, '[');

    enum class Serve { Reply, Silent, Nothing };
    struct Case {
        const char* name;
        std::string address;
        Serve serve;
        std::string reply;
        std::string lastLine; // the line that ends the exchange
        bool exact;           // false: lastLine is a prefix
        Entry after;          // empty ip: the entry stays as it was
    };
    const std::string a = kTarget;
    const std::vector<Case> cases = {
        {"json reply", "198.18.0.20", Serve::Reply, httpReply("200 OK", kJsonField, good),
         "Response 198.18.0.20" + a + ": 200, " + good, true, {"198.18.0.20", "Stage", "2.0", "relay"}},
        {"json in a field value, html body", "198.18.0.21", Serve::Reply,
         httpReply("200 OK", "Content-Type: text/html\r\nServer: jsonhttpd\r\n", html),
         "Response 198.18.0.21" + a + ": 200, " + html, true, {}},
        {"application/JSON only", "198.18.0.22", Serve::Reply,
         httpReply("200 OK", "Content-Type: application/JSON\r\n", good), "Response 198.18.0.22" + a + ": 404, ",
         true, {}},
        {"status 500", "198.18.0.23", Serve::Reply,
         httpReply("500 Internal Server Error", kJsonField, good), "Response 198.18.0.23" + a + ": 500, " + good,
         true, {}},
        {"header over 8192 bytes", "198.18.0.24", Serve::Reply,
         httpReply("200 OK", kJsonField + "X-Pad: " + std::string(8300, 'p') + "\r\n", good),
         "Read err 198.18.0.24" + a + ": header limit exceeded", true, {}},
        {"declared body over 8 MiB", "198.18.0.25", Serve::Reply, httpReply("200 OK", kJsonField, overLimit),
         "Read err 198.18.0.25" + a + ": body limit exceeded", true, {}},
        {"declared length far beyond memory", "198.18.0.34", Serve::Reply,
         "HTTP/1.1 200 OK\r\n" + kJsonField + "Content-Length: 1000000000000000\r\n\r\n" + good,
         "Read err 198.18.0.34" + a + ": body limit exceeded", true, {}},
        {"body over 8 MiB up to the close", "198.18.0.26", Serve::Reply,
         "HTTP/1.1 200 OK\r\n" + kJsonField + "\r\n" + overLimit,
         "Read err 198.18.0.26" + a + ": body limit exceeded", true, {}},
        {"body of exactly 8 MiB", "198.18.0.27", Serve::Reply, httpReply("200 OK", kJsonField, atLimit),
         "Response 198.18.0.27" + a + ": 200, " + atLimit, true, {"198.18.0.27", "Big", "1", "bulk"}},
        {"closed without a reply", "198.18.0.28", Serve::Reply, "", "Read err 198.18.0.28" + a + ": end of stream",
         true, {}},
        {"no HTTP reply", "198.18.0.29", Serve::Reply, "SSH-2.0-nothing\r\n\r\n", "Read err 198.18.0.29" + a + ": ",
         false, {}},
        {"nesting beyond the reader's limit", "198.18.0.30", Serve::Reply, httpReply("200 OK", kJsonField, deep),
         "Response 198.18.0.30" + a + ": 200, " + deep, true, {}},
        {"refused", "198.18.0.31", Serve::Nothing, "", "Connect err 198.18.0.31" + a + ": Connection refused", true,
         {}},
        {"accepts but never answers", "198.18.0.32", Serve::Silent, "",
         "Read err 198.18.0.32" + a + ": The socket was closed due to a timeout", true, {}},
        {"nothing comes back", kSilentAddress, Serve::Nothing, "",
         std::string("Connect err ") + kSilentAddress + a + ": The socket was closed due to a timeout", true, {}},
        {"empty address", "", Serve::Nothing, "", "Error when opening socket to : ", false, {}},
        {"bracketed address", "[198.18.0.33]", Serve::Nothing, "", "Error when opening socket to [198.18.0.33]: ",
         false, {}},
        {"address with port", "198.18.0.33:80", Serve::Nothing, "", "Error when opening socket to 198.18.0.33:80: ",
         false, {}},
        {"host name", "controller.local", Serve::Nothing, "", "Error when opening socket to controller.local: ",
         false, {}},
    };

    HttpTestServer server;
    std::vector<Entry> entries;
    for (const Case& c : cases) {
        if (c.serve == Serve::Reply)
            server.listen(c.address, c.reply);
        else if (c.serve == Serve::Silent)
            server.listenSilent(c.address);
        entries.push_back({c.address, "", "", "unknown"});
    }
    server.start();

    const auto start = std::chrono::steady_clock::now();
    const std::string log = gatherLogged(entries);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto lines = linesAbout(log, c.address);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Requesting " + c.address + kTarget);
        if (c.exact)
            EXPECT_TRUE(lines[1] == c.lastLine) << shortened(lines[1]) << "\nexpected\n" << shortened(c.lastLine);
        else
            EXPECT_TRUE(startsWith(lines[1], c.lastLine)) << shortened(lines[1]);
        const Entry expected = c.after.ip.empty() ? Entry{c.address, "", "", "unknown"} : c.after;
        EXPECT_TRUE(sameEntry(entries[i], expected)) << describe(entries[i]);
    }
    // A step's expiry cannot pass early; how much later it ends is not checked.
    EXPECT_GE(took.count(), 5.0);

    // Nothing was sent where the address text was no address.
    for (const auto& connection : server.connections())
        EXPECT_TRUE(startsWith(connection.localAddress, "198.18.0.")) << connection.localAddress;
}

TEST_F(Fetcher, AsksOnlyEmptyAndExactlyUnknownTypesAndKeepsTheOrder)
{
    HttpTestServer server;
    const std::vector<Entry> before = {
        {"198.18.0.47", "", "", ""},
        {"198.18.0.41", "n1", "v1", "unknown"},
        {"198.18.0.46", "n2", "v2", "Unknown"},
        {"198.18.0.42", "n3", "v3", " unknown"},
        {"198.18.0.45", "n4", "v4", "unknown "},
        {"198.18.0.43", "n5", "v5", "unknownx"},
        {"198.18.0.44", "n6", "v6", "dimmer"},
    };
    for (const Entry& entry : before)
        server.listen(entry.ip, [](const std::string& local) {
            return httpReply("200 OK", kJsonField, infoBody("name of " + local, "9", "relay"));
        });
    server.start();

    std::vector<Entry> entries = before;
    gatherLogged(entries);

    ASSERT_EQ(entries.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].ip + " '" + before[i].device_type + "'");
        const bool selected = i < 2;
        const Entry expected =
            selected ? Entry{before[i].ip, "name of " + before[i].ip, "9", "relay"} : before[i];
        EXPECT_TRUE(sameEntry(entries[i], expected)) << describe(entries[i]);
    }
    std::vector<std::string> asked;
    for (const auto& connection : server.connections())
        asked.push_back(connection.localAddress);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"198.18.0.41", "198.18.0.47"}));
}

TEST_F(Fetcher, EmptyListOrNothingSelectedSendsNothing)
{
    HttpTestServer server;
    server.listen("0.0.0.0", httpReply("200 OK", kJsonField, infoBody("x", "y", "z")));
    server.start();

    std::vector<Entry> empty;
    EXPECT_EQ(gatherLogged(empty), "");
    EXPECT_TRUE(empty.empty());

    const std::vector<Entry> before = {{"198.18.0.50", "a", "1", "dimmer"}, {"198.18.0.51", "", "", "UNKNOWN"}};
    std::vector<Entry> entries = before;
    EXPECT_EQ(gatherLogged(entries), "");
    ASSERT_EQ(entries.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(sameEntry(entries[i], before[i])) << describe(entries[i]);
    EXPECT_TRUE(server.connections().empty());
}

// All at once, each request thread writing only its own entry.
TEST_F(Fetcher, ManyEntriesEachGetTheirOwnReply)
{
    HttpTestServer server;
    server.listen("0.0.0.0", [](const std::string& local) {
        return httpReply("200 OK", kJsonField, infoBody("ctl " + local, local, "type " + local));
    });
    server.start();

    std::vector<Entry> entries;
    for (int i = 0; i < 300; ++i) {
        const std::string ip = "198.18." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
        entries.push_back({ip, "", "", i % 3 == 0 ? "known" : (i % 3 == 1 ? "" : "unknown")});
    }
    const std::vector<Entry> before = entries;
    gatherLogged(entries);

    ASSERT_EQ(entries.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string& ip = before[i].ip;
        const Entry expected = before[i].device_type == "known" ? before[i] : Entry{ip, "ctl " + ip, ip, "type " + ip};
        EXPECT_TRUE(sameEntry(entries[i], expected)) << describe(entries[i]);
    }
    EXPECT_EQ(server.connections().size(), 200u);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    networkError = enterPrivateNetwork();
    return RUN_ALL_TESTS();
}
