#include "Lab.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// The whole finder against mDNS peers that misbehave: replies that never stop, empty datagrams,
// record floods, forged source addresses, and an interface of its own that is down.

namespace {

const std::string kFinder = VX_FINDER;

// Runs `finder` (a shell word list) and appends "peak KIB", its peak resident memory, to its
// output. The memory is sampled until the finder has ended.
std::string withPeakMemory(const std::string& finder)
{
    return "out=$(mktemp); " + finder +
           " >\"$out\" & pid=$!; peak=0; "
           "while :; do "
           "  state=$(sed -n 's/^State:[[:space:]]*\\(.\\).*/\\1/p' /proc/$pid/status 2>/dev/null); "
           "  [ -z \"$state\" ] || [ \"$state\" = Z ] && break; "
           "  hwm=$(sed -n 's/^VmHWM:[[:space:]]*\\([0-9]*\\) kB/\\1/p' /proc/$pid/status 2>/dev/null); "
           "  [ -n \"$hwm\" ] && peak=$hwm; "
           "  sleep 0.05; "
           "done; "
           "wait $pid; status=$?; cat \"$out\"; rm -f \"$out\"; echo \"peak $peak\"; exit $status";
}

} // namespace

TEST(HostileMDNS, PeersThatNeverFallSilentNoLongerKeepTheSearchOpen)
{
    REQUIRE_LAB();
    struct Case {
        const char* name;
        const char* mdns;
    };
    // Each peer answers once at once, then keeps sending for 60 s, more often than the 5 s of
    // silence that would end the search. The search ends 15 s after the query; the bound leaves
    // room for the start and the fetch (refused at once), and stays below 20 s: four silences.
    const Case cases[] = {
        {"the reply every 100 ms", R"({"repeatMs": 100, "repeatForMs": 60000})"},
        {"an empty datagram every 500 ms", R"({"empty": {"everyMs": 500, "forMs": 60000}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = std::string(R"({"controllers": [{"address": "198.18.1.10", "mdns": )") + c.mdns +
                                   R"(}, {"address": "198.18.1.20", "mdns": {"delayMs": 500}}]})";
        ProcessResult result = runInLab(config, {"sh", "-c", timedScript("'" + kFinder + "' -m -a -M 5")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const long ms = takeOwnTime(result.err);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, plainLine("198.18.1.10") + plainLine("198.18.1.20"));
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 19000);
    }
}

TEST(HostileMDNS, RecordFloodGivesOneEntryAndLittleMemory)
{
    REQUIRE_LAB();
    // 2047-byte replies of 185 records, three thousand a second for longer than the search may last:
    // with an entry for each record, as there used to be, that is hundreds of MiB. Paced, so that
    // the tests beside it keep their share of the machine.
    const std::string config =
        R"({"controllers": [{"address": "198.18.1.10", "mdns": {"flood": {"forMs": 6000, "perSecond": 3000}}}]})";
    const ProcessResult result = runInLab(config, {"sh", "-c", withPeakMemory(kFinder + " -m -a -M 1")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::istringstream lines(result.out);
    std::string listed, peakLine;
    std::getline(lines, listed);
    std::getline(lines, peakLine);
    EXPECT_EQ(listed + "\n", plainLine("198.18.1.10")) << result.out;
    ASSERT_EQ(peakLine.rfind("peak ", 0), 0u) << result.out;
    const long peakKiB = std::stol(peakLine.substr(5));
    EXPECT_GT(peakKiB, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A few MiB are needed; the list of one entry per record reached hundreds.
    EXPECT_LT(peakKiB, 64 * 1024);
#endif
}

TEST(HostileMDNS, ReplyFromAnImpossibleSourceGivesNoEntryAndNoRequest)
{
    REQUIRE_LAB();
    TempPath record;
    // 198.18.1.10 replies with the source 0.0.0.0; 198.18.1.11 replies as usual.
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": {"forgedSource": "0.0.0.0"}},
        {"address": "198.18.1.11", "mdns": true}]})";
    const ProcessResult result = runInLab(config, {kFinder, "-m", "-a", "-v", "-M", "1"}, {record.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Neither listed nor asked: a request to 0.0.0.0 would reach the finder's own host.
    EXPECT_FALSE(contains(result.out, "0.0.0.0")) << result.out;
    EXPECT_TRUE(contains(result.out, "Requesting 198.18.1.11/api/v1/info\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "Result:\n" + plainLine("198.18.1.11"))) << result.out;
    for (const LabRecord& received : readLabRecords(record.path()))
        EXPECT_NE(received.kind, "http") << received.to;
}

TEST(HostileMDNS, InterfaceThatIsDownNoLongerFailsTheSearch)
{
    REQUIRE_LAB();
    // An interface with an IPv4 address, left down: a query sent from it cannot leave. (A veth
    // pair, since not every kernel has dummy interfaces.)
    const std::string command = "ip link add vxdown type veth peer name vxdownpeer && "
                                "ip addr add 198.19.250.1/24 dev vxdown && exec " +
                                kFinder + " -m -a -M 1";
    const ProcessResult result =
        runInLab(R"({"controllers": [{"address": "198.18.1.10", "mdns": true}]})", {"sh", "-c", command});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, plainLine("198.18.1.10"));
}

TEST(HostileMDNS, TentativeAndDuplicateIPv6AddressesNoLongerFailTheSearch)
{
    REQUIRE_LAB();
    // The finder's link keeps 198.18.0.1 and gets, instead of its usable link-local address, two
    // that cannot send: fe80::dad, which the controllers' side has too, so that duplicate detection
    // fails, and fe80::7, whose detection takes 100 s. Neither gets a socket: the one socket is
    // 198.18.0.1's, and no query fails. The listing of both, with their states, comes first in the
    // output; the fetch's lines come in the order its threads run.
    const std::string command =
        "f=$(ip -o link show | awk -F': ' '$2 ~ /^vxf/ {sub(/@.*/, \"\", $2); print $2}') && s=${f#vxf} && "
        "ip netns exec \"vxlab-c-$s\" ip addr add fe80::dad/64 dev \"vxc$s\" nodad && "
        "echo 1 >\"/proc/sys/net/ipv6/conf/$f/accept_dad\" && "
        "echo 100 >\"/proc/sys/net/ipv6/conf/$f/dad_transmits\" && "
        "ip -6 addr flush dev \"$f\" scope link && "
        "ip addr add fe80::dad/64 dev \"$f\" && ip addr add fe80::7/64 dev \"$f\" || exit 3; "
        "for i in $(seq 200); do ip -6 addr show dev \"$f\" | grep -q dadfailed && break; sleep 0.1; done; "
        "ip -6 -o addr show dev \"$f\" | "
        "awk '{print $4, (/dadfailed/ ? \"dadfailed\" : /tentative/ ? \"tentative\" : \"usable\")}' | sort; "
        "exec " + kFinder + " -m -a -v -M 1";
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": true},
        {"address": "198.18.1.20", "mdns": {"delayMs": 300}}]})";
    const ProcessResult result = runInLab(config, {"bash", "-c", command});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(startsWith(result.out, "fe80::7/64 tentative\nfe80::dad/64 dadfailed\n"
                                       "Local IPv4 address: 198.18.0.1\n"
                                       "mDNS socket count: 1, querying...\n"
                                       "Reading mDNS replies\n"
                                       "Sockets closed\n"))
        << result.out;
    EXPECT_TRUE(endsWith(result.out, "Result:\n" + plainLine("198.18.1.10") + plainLine("198.18.1.20"))) << result.out;
}
