#include "hostname_getter/HostnameGetter.h"

#include "Entries.h"
#include "Hex.h"
#include "LabPeers.h"
#include "LogCapture.h"
#include "PrivateNetwork.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

// Every test here runs in a private network where lo owns 198.18.0.0/16, and the lab's HTTP peers
// answer on port 80 of those addresses.

namespace {

const PrivateNetwork kLoopback{"addr add 198.18.0.1/16 dev lo\n"};

// Inside the private network: packets to kSilentAddress leave by a veth pair whose far end has no
// address, and nothing ever comes back.
const char* const kSilentAddress = "198.19.0.2";
const PrivateNetwork kLoopbackAndSilentNeighbour{"addr add 198.18.0.1/16 dev lo\n"
                                                 "link add vxsilent type veth peer name vxsink\n"
                                                 "link set vxsilent up\n"
                                                 "link set vxsink up\n"
                                                 "addr add 198.19.0.1/24 dev vxsilent\n"
                                                 "neigh add 198.19.0.2 lladdr 02:00:00:00:00:01 dev vxsilent\n"};

const std::string kTarget = "/api/v1/info";
const std::string kJsonField = "Content-Type: application/json\r\n";

std::string infoBody(const std::string& name, const std::string& version, const std::string& type)
{
    return R"({"data":{"name":")" + name + R"(","version":")" + version + R"(","device_type":")" + type + R"("}})";
}

// An HTTP/1.1 reply with the given status line tail, extra header lines and body; the
// Content-Length field is added.
std::string httpReply(const std::string& status, const std::string& fields, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

Lab::Controller serving(const std::string& address, const std::string& reply)
{
    Lab::Controller controller = peerAt(address);
    controller.http = rawResponse(reply);
    return controller;
}

// Runs one fetch with diagnostic output on and returns what it logged.
std::string gatherLogged(std::vector<Entry>& entries)
{
    return captureLog([&entries] { HostnameGetter().gather(entries); });
}

// The logged lines of the exchange with one address, in their order.
std::vector<std::string> linesAbout(const std::string& log, const std::string& address)
{
    const std::string named = address + kTarget;
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(log)) {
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

// The addresses that were asked, sorted.
std::vector<std::string> askedAddresses(const LabPeers& peers)
{
    std::vector<std::string> asked;
    for (const LabRecord& request : peers.records())
        asked.push_back(request.to);
    std::sort(asked.begin(), asked.end());
    return asked;
}

enum class Serve { Reply, Silent, Nothing };

// One exchange of a fetch: what the peer at `address` does and how the exchange must end.
struct Exchange {
    const char* name;
    std::string address;
    Serve serve;
    std::string reply;
    std::string lastLine; // the line that ends the exchange
    bool exact;           // false: lastLine is a prefix
    Entry after;          // empty ip: the entry stays as it was
};

// Peers for the exchanges that reach one, and an entry of unknown type for each exchange.
Lab::Config peersFor(const std::vector<Exchange>& exchanges, std::vector<Entry>& entries)
{
    Lab::Config config;
    for (const Exchange& c : exchanges) {
        if (c.serve != Serve::Nothing) {
            config.controllers.push_back(serving(c.address, c.reply));
            config.controllers.back().http->hang = c.serve == Serve::Silent;
        }
        entries.push_back({c.address, "", "", "unknown"});
    }
    return config;
}

void expectEnded(const Exchange& c, const std::string& log, const Entry& entry)
{
    SCOPED_TRACE(c.name);
    const auto lines = linesAbout(log, c.address);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Requesting " + c.address + kTarget);
    if (c.exact)
        EXPECT_TRUE(lines[1] == c.lastLine) << shortened(lines[1]) << "\nexpected\n" << shortened(c.lastLine);
    else
        EXPECT_TRUE(startsWith(lines[1], c.lastLine)) << shortened(lines[1]);
    const Entry expected = c.after.ip.empty() ? Entry{c.address, "", "", "unknown"} : c.after;
    EXPECT_TRUE(sameFields(entry, expected));
}

// Threads of this process, as the kernel counts them; 0 when it cannot be read.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string field;
    int count = 0;
    while (status >> field)
        if (field == "Threads:" && status >> count)
            return count;
    return 0;
}

} // namespace

TEST(Fetcher, SendsExactlyTheInfoRequestAndFillsTheEntry)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(kLoopback, [] {
        const std::string body = infoBody("Hall A", "3.1.4", "dimmer");
        LabPeers peers({{serving("198.18.0.10", httpReply("200 OK", kJsonField, body))}});

        std::vector<Entry> entries{{"198.18.0.10", "", "", ""}};
        const std::string log = gatherLogged(entries);

        peers.stop();
        const std::vector<LabRecord> requests = peers.records();
        ASSERT_EQ(requests.size(), 1u);
        const std::string expected = "GET /api/v1/info HTTP/1.1\r\nHost: 198.18.0.10\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(hexDump(requests[0].data), hexDump(expected));
        EXPECT_EQ(log, "Requesting 198.18.0.10/api/v1/info\nResponse 198.18.0.10/api/v1/info: 200, " + body + "\n");
        EXPECT_TRUE(sameFields(entries[0], {"198.18.0.10", "Hall A", "3.1.4", "dimmer"}));
    });
}

// Every outcome of an exchange, all asked in one fetch: each controller costs only its own request.
TEST(Fetcher, EachExchangeEndsWithItsOwnLineAndOnlyAUsableReplyChangesItsEntry)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(kLoopbackAndSilentNeighbour, [] {
        const std::string good = infoBody("Stage", "2.0", "relay");
        const std::string html = "<html><body>login</body></html>";
        const std::string deep(5000, '[');
        const std::string a = kTarget;
        const std::vector<Exchange> cases = {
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

        std::vector<Entry> entries;
        const Lab::Config config = peersFor(cases, entries);
        LabPeers peers(config);

        const auto start = std::chrono::steady_clock::now();
        const std::string log = gatherLogged(entries);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

        ASSERT_EQ(entries.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i)
            expectEnded(cases[i], log, entries[i]);
        // A step's expiry cannot pass early; how much later it ends is not checked.
        EXPECT_GE(took.count(), 5.0);

        // Only the addresses that serve were reached: nothing was sent where the text was no address.
        std::vector<std::string> listening;
        for (const Lab::Controller& controller : config.controllers)
            listening.push_back(controller.addressText);
        std::sort(listening.begin(), listening.end());
        peers.stop();
        EXPECT_EQ(askedAddresses(peers), listening);
    });
}

// Bodies at and over the 8 MiB limit, one fetch each: a transfer of megabytes has the machine to
// itself and cannot be starved past its step's expiry by the others.
TEST(Fetcher, BodyOfExactlyTheLimitIsReadAndOneByteMoreEndsTheExchange)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(kLoopback, [] {
        // A valid document of exactly the largest body the reader takes.
        const std::string prefix = R"({"data":{"name":"Big","version":"1","device_type":"bulk","pad":")";
        const std::string atLimit = prefix + std::string(0x800000 - prefix.size() - 3, 'x') + "\"}}";
        const std::string overLimit(0x800001, 'x');
        const std::string good = infoBody("Stage", "2.0", "relay");
        const std::string a = kTarget;
        const std::vector<Exchange> cases = {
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
        };
        for (const Exchange& c : cases) {
            std::vector<Entry> entries;
            LabPeers peers(peersFor({c}, entries));
            const std::string log = gatherLogged(entries);
            expectEnded(c, log, entries[0]);
        }
    });
}

TEST(Fetcher, AsksOnlyEmptyAndExactlyUnknownTypesAndKeepsTheOrder)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(kLoopback, [] {
        const std::vector<Entry> before = {
            {"198.18.0.47", "", "", ""},
            {"198.18.0.41", "n1", "v1", "unknown"},
            {"198.18.0.46", "n2", "v2", "Unknown"},
            {"198.18.0.42", "n3", "v3", " unknown"},
            {"198.18.0.45", "n4", "v4", "unknown "},
            {"198.18.0.43", "n5", "v5", "unknownx"},
            {"198.18.0.44", "n6", "v6", "dimmer"},
        };
        Lab::Config config;
        for (const Entry& entry : before)
            config.controllers.push_back(
                serving(entry.ip, httpReply("200 OK", kJsonField, infoBody("name of " + entry.ip, "9", "relay"))));
        LabPeers peers(config);

        std::vector<Entry> entries = before;
        gatherLogged(entries);

        ASSERT_EQ(entries.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(before[i].ip + " '" + before[i].device_type + "'");
            const bool selected = i < 2;
            const Entry expected =
                selected ? Entry{before[i].ip, "name of " + before[i].ip, "9", "relay"} : before[i];
            EXPECT_TRUE(sameFields(entries[i], expected));
        }
        peers.stop();
        EXPECT_EQ(askedAddresses(peers), (std::vector<std::string>{"198.18.0.41", "198.18.0.47"}));
    });
}

TEST(Fetcher, EmptyListOrNothingSelectedSendsNothing)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(kLoopback, [] {
        // Listens on every address: any request at all is recorded.
        LabPeers peers({{serving("0.0.0.0", httpReply("200 OK", kJsonField, infoBody("x", "y", "z")))}});

        std::vector<Entry> empty;
        EXPECT_EQ(gatherLogged(empty), "");
        EXPECT_TRUE(empty.empty());

        const std::vector<Entry> before = {{"198.18.0.50", "a", "1", "dimmer"}, {"198.18.0.51", "", "", "UNKNOWN"}};
        std::vector<Entry> entries = before;
        EXPECT_EQ(gatherLogged(entries), "");
        EXPECT_TRUE(sameFields(entries, before));
        peers.stop();
        EXPECT_TRUE(peers.records().empty());
    });
}

// All at once, each request thread writing only its own entry.
TEST(Fetcher, ManyEntriesEachGetTheirOwnReply)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(kLoopback, [] {
        // Every address serves its own reply, the entries that must not be asked too.
        Lab::Config config;
        std::vector<Entry> entries;
        std::vector<std::string> selected;
        for (int i = 0; i < 300; ++i) {
            const std::string ip = "198.18." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
            const std::string type = i % 3 == 0 ? "known" : (i % 3 == 1 ? "" : "unknown");
            entries.push_back({ip, "", "", type});
            config.controllers.push_back(
                serving(ip, httpReply("200 OK", kJsonField, infoBody("ctl " + ip, ip, "type " + ip))));
            if (type != "known")
                selected.push_back(ip);
        }
        std::sort(selected.begin(), selected.end());
        LabPeers peers(config);
        const std::vector<Entry> before = entries;
        gatherLogged(entries);

        ASSERT_EQ(entries.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            const std::string& ip = before[i].ip;
            const Entry expected =
                before[i].device_type == "known" ? before[i] : Entry{ip, "ctl " + ip, ip, "type " + ip};
            EXPECT_TRUE(sameFields(entries[i], expected));
        }
        peers.stop();
        EXPECT_EQ(askedAddresses(peers), selected);
    });
}

TEST(Fetcher, RequestThatCannotStartIsNamedAndItsEntryKept)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(kLoopback, [] {
        // A user of this child's own, allowed the threads it has and the fetch's four workers: the
        // request's thread is one too many. Root would not be held to the limit.
        const int threads = threadCount();
        ASSERT_GT(threads, 0);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NPROC, &saved), 0);
        const rlim_t allowed = static_cast<rlim_t>(threads) + 4;
        ASSERT_GE(saved.rlim_max, allowed);
        ASSERT_EQ(setuid(static_cast<uid_t>(3000000 + getpid())), 0);
        // A change of user clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit limited{allowed, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NPROC, &limited), 0);

        std::vector<Entry> entries = {{"198.18.1.8", "known", "1.0", "controller"}, {"198.18.1.9", "", "", "unknown"}};
        const std::string log = gatherLogged(entries);
        setrlimit(RLIMIT_NPROC, &saved);

        EXPECT_EQ(log, "Request to 198.18.1.9" + kTarget + " could not start: Resource temporarily unavailable\n");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(sameFields(entries[0], {"198.18.1.8", "known", "1.0", "controller"}));
        EXPECT_TRUE(sameFields(entries[1], {"198.18.1.9", "", "", "unknown"}));
    });
}
