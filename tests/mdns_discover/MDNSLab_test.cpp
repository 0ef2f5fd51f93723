#include "mdns_discover/MDNSDiscovery.h"

#include "Lab.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// The finder against the lab's simulated controllers. Controllers here have no HTTP server, so
// the fetch leaves every mDNS entry as the address alone; "-a" prints such entries.

namespace {

const std::string kFinder = VX_FINDER;

// The plain result lines of entries without a name.
std::string addressLines(const std::vector<std::string>& addresses)
{
    std::string lines;
    for (const std::string& address : addresses)
        lines += plainLine(address);
    return lines;
}

} // namespace

TEST(MDNSLab, FinderListsTheMdnsControllersByAddress)
{
    REQUIRE_LAB();
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": true},
        {"address": "198.18.1.9", "mdns": {"answer": ["ptr", "srv", "txt"], "additional": ["a"]}},
        {"address": "198.18.2.1", "mdns": {"answer": [], "additional": ["a"]}},
        {"address": "198.18.1.11", "vldp": {"name": "pump-north", "services": [0]}},
        {"address": "198.18.1.12", "http": true}]})";
    const ProcessResult result = runInLab(config, {kFinder, "-m", "-a", "-M", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Sorted by address text, one line per controller however many records it sent.
    EXPECT_EQ(result.out, addressLines({"198.18.1.10", "198.18.1.9", "198.18.2.1"}));
}

TEST(MDNSLab, DiagnosticLinesOfARun)
{
    REQUIRE_LAB();
    const ProcessResult result =
        runInLab(R"({"controllers": [{"address": "198.18.1.10", "mdns": true}]})", {kFinder, "-m", "-a", "-v", "-M", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The finder's side has 198.18.0.1 and a link-local IPv6 address next to loopback.
    const std::string ipv6Line = "Local IPv6 address: fe80::";
    const size_t ipv6 = result.out.find(ipv6Line);
    ASSERT_NE(ipv6, std::string::npos) << result.out;
    const size_t ipv6End = result.out.find('\n', ipv6);
    EXPECT_EQ(result.out.substr(0, ipv6), "Local IPv4 address: 198.18.0.1\n");
    EXPECT_NE(result.out.substr(ipv6, ipv6End - ipv6).find("%vxf"), std::string::npos) << result.out;
    const std::string mdnsLines = "mDNS socket count: 2, querying...\n"
                                  "Reading mDNS replies\n"
                                  "Sockets closed\n";
    EXPECT_EQ(result.out.substr(ipv6End + 1, mdnsLines.size()), mdnsLines) << result.out;
    // The fetch's lines come next; the result closes the output.
    const std::string tail = "Result:\n" + plainLine("198.18.1.10");
    EXPECT_TRUE(endsWith(result.out, tail)) << result.out;
}

TEST(MDNSLab, ReplyAfterTheSilenceIsMissed)
{
    REQUIRE_LAB();
    // The first reply comes at once; the second 4.5 s after the query: 2.5 s after 2 s of silence
    // ended the search, and 1.5 s before the search's latest end (6 s).
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": true},
        {"address": "198.18.1.20", "mdns": {"delayMs": 4500}}]})";
    const ProcessResult result = runInLab(config, {kFinder, "-m", "-a", "-M", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, addressLines({"198.18.1.10"}));
}

TEST(MDNSLab, WaitZeroReadsOnlyWhatAlreadyWaits)
{
    REQUIRE_LAB();
    // Nothing is there yet when the first wait begins, so the run ends at once, successfully. The
    // reply would come long after, however slowly the finder starts.
    const ProcessResult result =
        runInLab(R"({"controllers": [{"address": "198.18.1.20", "mdns": {"delayMs": 10000}}]})",
                 {kFinder, "-m", "-a", "-v", "-M", "0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string tail = "Reading mDNS replies\nSockets closed\nResult:\n";
    EXPECT_TRUE(endsWith(result.out, tail)) << result.out;
}

TEST(MDNSLab, RespondersThatKeepAnsweringKeepTheSearchAlive)
{
    REQUIRE_LAB();
    // With 3 s of silence the search would end about 3 s after the query; one controller repeats
    // its reply every 300 ms for 5 s, so the reply that comes after 4 s, 5 s before the search's
    // latest end, is still read.
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": {"repeatMs": 300, "repeatForMs": 5000}},
        {"address": "198.18.1.20", "mdns": {"delayMs": 4000}}]})";
    const ProcessResult result = runInLab(config, {kFinder, "-m", "-a", "-M", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, addressLines({"198.18.1.10", "198.18.1.20"}));
}

TEST(MDNSLab, RepliesFromOneSenderOnTwoSocketsGiveOneEntry)
{
    REQUIRE_LAB();
    TempPath record;
    // A second address on the finder's link gives a second IPv4 socket and a second query.
    const std::string command = "link=$(ip -o -4 addr show | awk '$4 == \"198.18.0.1/24\" {print $2}') && "
                                "ip addr add 198.18.0.3/24 dev \"$link\" && exec " +
                                kFinder + " -m -a -v -M 1";
    const ProcessResult result = runInLab(R"({"controllers": [{"address": "198.18.1.10", "mdns": true}]})",
                                          {"sh", "-c", command}, {record.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Local IPv4 address: 198.18.0.1\nLocal IPv4 address: 198.18.0.3\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("mDNS socket count: 3, querying...\n"), std::string::npos) << result.out;
    const std::string tail = "Result:\n" + plainLine("198.18.1.10");
    EXPECT_TRUE(endsWith(result.out, tail)) << result.out;

    // The controller heard one query from each IPv4 socket and answered each.
    std::set<std::string> queriers;
    for (const LabRecord& received : readLabRecords(record.path()))
        if (received.kind == "mdns")
            queriers.insert(received.from);
    EXPECT_EQ(queriers, (std::set<std::string>{"198.18.0.1", "198.18.0.3"}));
}

TEST(MDNSLab, SocketsNumberedBeyond1023AreWaitedOn)
{
    REQUIRE_LAB();
    // The finder inherits descriptors 3 to 1110, so its sockets are numbered above 1110, beyond
    // what an fd_set holds: a wait through one wrote past its end.
    const std::string command = "ulimit -n 2048 && for fd in $(seq 3 1110); do eval \"exec $fd</dev/null\"; done && " +
                                timedScript("'" + kFinder + "' -m -a -M 3");
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": true},
        {"address": "198.18.1.20", "mdns": {"delayMs": 300}}]})";
    ProcessResult result = runInLab(config, {"bash", "-c", command});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const long ms = takeOwnTime(result.err);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, addressLines({"198.18.1.10", "198.18.1.20"}));
    // 3 s of silence end the search about 3.3 s after the query; a wait that returned at once
    // without blocking spun until its latest end, 9 s after the query.
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 7000);
}

TEST(MDNSLab, BothDiscoveriesMergeByAddress)
{
    REQUIRE_LAB();
    // 198.18.1.10 answers both ways: the mDNS entry, which holds the address alone, remains and is
    // fetched; with no HTTP there, what it told over VLDP is kept.
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": true, "vldp": {"name": "ctrl-7", "version": "2.1.4", "services": [3]}},
        {"address": "198.18.1.11", "vldp": {"name": "pump-north", "version": "1.0.12", "services": [0]}},
        {"address": "198.18.1.20", "mdns": true}]})";
    const ProcessResult result = runInLab(config, {kFinder, "-a", "-M", "1", "-T", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "    198.18.1.10:                         ctrl-7               2.1.4\n"
                          "    198.18.1.11:                     pump-north              1.0.12\n" +
                              plainLine("198.18.1.20"));
}
