#include "mdns_discover/MDNSDiscovery.h"
#include "mdns_discover/MDNSRecords.h"
#include "mdns_discover/MDNSSockets.h"

#include "Hex.h"
#include "LabPeers.h"
#include "LogCapture.h"
#include "PrivateNetwork.h"
#include "Process.h"
#include "Slowness.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Every test here opens real sockets, each inside a private network of its own.

namespace {

constexpr unsigned short kMaxSockets = 32;

std::string ipv4Text(uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string ipv6Text(const std::array<uint8_t, 16>& bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    return text;
}

// "addr add" lines for 198.18.0.first .. 198.18.0.last on lo.
std::string addressesOnLoopback(int first, int last)
{
    std::string batch;
    for (int host = first; host <= last; ++host)
        batch += "addr add 198.18.0." + std::to_string(host) + "/32 dev lo\n";
    return batch;
}

std::string ipv4Lines(int first, int last)
{
    std::string lines;
    for (int host = first; host <= last; ++host)
        lines += "Local IPv4 address: 198.18.0." + std::to_string(host) + "\n";
    return lines;
}

// Opens the sockets as the discovery does and describes the outcome; closes them again.
std::string openAndDescribe()
{
    MDNS_Discover discovery{};
    int sockets[kMaxSockets] = {};
    const int count = discovery.open_client_sockets(sockets, kMaxSockets, 0);
    std::set<int> distinct(sockets, sockets + std::max(count, 0));
    std::ostringstream report;
    report << "count " << count << ", distinct " << distinct.size();
    if (discovery.hasIPv4)
        report << ", first IPv4 " << ipv4Text(discovery.firstIPv4Address);
    if (discovery.hasIPv6)
        report << ", first IPv6 " << ipv6Text(discovery.firstIPv6Address);
    for (int i = 0; i < count; ++i)
        close(sockets[i]);
    return report.str();
}

int intOption(int sock, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(sock, level, name, &value, &length) != 0)
        return -1;
    return length == 1 ? static_cast<unsigned char>(value & 0xff) : value;
}

// How one socket is set up: options, blocking mode and local address.
std::string describeSocket(int sock)
{
    std::ostringstream text;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length);
    const bool ipv4 = local.ss_family == AF_INET;
    if (ipv4) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
        in_addr sendingInterface{};
        socklen_t interfaceLength = sizeof sendingInterface;
        getsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &sendingInterface, &interfaceLength);
        text << "IPv4 bound " << ipv4Text(v4->sin_addr.s_addr) << (v4->sin_port != 0 ? ":ephemeral" : ":0")
             << ", ttl " << intOption(sock, IPPROTO_IP, IP_MULTICAST_TTL) << ", loop "
             << intOption(sock, IPPROTO_IP, IP_MULTICAST_LOOP) << ", interface "
             << ipv4Text(sendingInterface.s_addr);
    } else {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
        char address[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &v6->sin6_addr, address, sizeof address);
        text << "IPv6 bound " << address << (v6->sin6_port != 0 ? ":ephemeral" : ":0") << ", hops "
             << intOption(sock, IPPROTO_IPV6, IPV6_MULTICAST_HOPS) << ", loop "
             << intOption(sock, IPPROTO_IPV6, IPV6_MULTICAST_LOOP) << ", interface "
             << intOption(sock, IPPROTO_IPV6, IPV6_MULTICAST_IF);
    }
    text << ", reuse " << intOption(sock, SOL_SOCKET, SO_REUSEADDR) << intOption(sock, SOL_SOCKET, SO_REUSEPORT)
         << ", non-blocking " << ((fcntl(sock, F_GETFL) & O_NONBLOCK) != 0);
    return text.str();
}

// The system routes ff02::fb for index 0 only once the interface has finished coming up, which
// happens after `ip link set up` returns; wait for that.
bool waitForIPv6Multicast()
{
    ipv6_mreq membership{};
    inet_pton(AF_INET6, "ff02::fb", &membership.ipv6mr_multiaddr);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
        const bool joined = setsockopt(probe, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) == 0;
        close(probe);
        if (joined)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The query every socket sends: a PTR question for _http._tcp.local, unicast reply asked.
const std::vector<uint8_t> kQuery = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x05, '_',  'h',  't',  't',  'p',  0x04, '_',  't',  'c',  'p',  0x05,
                                     'l',  'o',  'c',  'a',  'l',  0x00, 0x00, 0x0c, 0x80, 0x01};

// Number of descriptors this process has open.
int openDescriptors()
{
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (readdir(directory) != nullptr)
        ++count;
    closedir(directory);
    // ".", ".." and the descriptor of the listing itself.
    return count - 3;
}

// From now on every sendto of a query (34 bytes) whose argument `argument` is `value` fails with
// ENETUNREACH in this process and in the programs it starts. Arguments are read from the low half
// of their value (little-endian).
bool failQueriesWhere(unsigned argument, uint32_t value)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * argument)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(kQuery.size()), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENETUNREACH),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Queries sent on descriptor `fd` fail, as a send on a broken interface would; the interface
// listing's own requests on that descriptor go through.
bool failSendsOn(int fd)
{
    return failQueriesWhere(0, static_cast<uint32_t>(fd));
}

// Queries to IPv4 addresses (a 16-byte record) fail, as behind a firewall that refuses them;
// queries to IPv6 addresses go through.
bool failIPv4Queries()
{
    return failQueriesWhere(5, static_cast<uint32_t>(sizeof(sockaddr_in)));
}

// A link whose one IPv6 address, 2001:2::1, is the source of queries to ff02::fb, plus the IPv4
// addresses on lo given. The route keeps ff02::fb off the peer end, which has no address to send
// from.
PrivateNetwork ipv6LinkAnd(const std::string& ipv4Addresses)
{
    return {ipv4Addresses + "link add vx type veth peer name vy\n"
                            "addr add 2001:2::1/64 dev vx nodad\n"
                            "link set vx up\nlink set vy up\n"
                            "route add multicast ff02::fb/128 dev vx table local\n",
            {{"ipv6/conf/default/addr_gen_mode", "1"}}};
}

} // namespace

TEST(MDNSSockets, LoopbackOnlyGivesNoSocketAndTheRunFails)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork({}, [] {
        std::string report;
        bool found = true;
        const std::string log = captureLog([&] {
            report = openAndDescribe();
            MDNS_Discover::entries.push_back(Entry{"stale", "", "", ""});
            MDNS_Discover discovery{};
            found = discovery.discover(5);
        });
        EXPECT_EQ(report, "count 0, distinct 0");
        EXPECT_FALSE(found);
        EXPECT_TRUE(MDNS_Discover::entries.empty());
        EXPECT_EQ(log, "Failed to open any client sockets\n");
    });
}

TEST(MDNSSockets, OtherLoopbackAddressQualifies)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork({"addr add 127.0.0.2/8 dev lo\n"}, [] {
        MDNS_Discover discovery{};
        int sockets[kMaxSockets] = {};
        int count = 0;
        const std::string log = captureLog([&] { count = discovery.open_client_sockets(sockets, kMaxSockets, 0); });
        ASSERT_EQ(count, 1);
        EXPECT_EQ(ipv4Text(discovery.firstIPv4Address), "127.0.0.2");
        EXPECT_EQ(describeSocket(sockets[0]),
                  "IPv4 bound 0.0.0.0:ephemeral, ttl 1, loop 1, interface 127.0.0.2, reuse 11, non-blocking 1");
        close(sockets[0]);
        EXPECT_EQ(log, "Local IPv4 address: 127.0.0.2\n");
    });
}

TEST(MDNSSockets, IPv6AddressGetsASocketOnTheUnspecifiedAddress)
{
    REQUIRE_NAMESPACES();
    const PrivateNetwork network{"link add vx type veth peer name vy\n"
                                 "addr add 2001:2::1/64 dev vx nodad\n"
                                 "addr add fe80::1/64 dev vx nodad\n"
                                 "link set vx up\nlink set vy up\n",
                                 {{"ipv6/conf/default/addr_gen_mode", "1"}}};
    runInPrivateNetwork(network, [] {
        ASSERT_TRUE(waitForIPv6Multicast()) << "ff02::fb never became reachable";
        MDNS_Discover discovery{};
        int sockets[kMaxSockets] = {};
        int count = 0;
        const std::string log = captureLog([&] { count = discovery.open_client_sockets(sockets, kMaxSockets, 0); });
        ASSERT_EQ(count, 2);
        EXPECT_EQ(ipv6Text(discovery.firstIPv6Address), "2001:2::1");
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(describeSocket(sockets[i]),
                      "IPv6 bound :::ephemeral, hops 1, loop 1, interface 0, reuse 11, non-blocking 1");
            close(sockets[i]);
        }
        // A link-local address qualifies too; its text carries the interface.
        EXPECT_EQ(log, "Local IPv6 address: 2001:2::1\nLocal IPv6 address: fe80::1%vx\n");
    });
}

TEST(MDNSSockets, IPv6AddressesThatCannotSendGetNoSocket)
{
    REQUIRE_NAMESPACES();
    // 2001:2::1 stays tentative for 100 s of duplicate detection, 2001:2::3 is deprecated; 2001:2::2
    // can send, and so can 2001:2::4, tentative as well but in optimistic detection.
    const PrivateNetwork network{"link add vx type veth peer name vy\n"
                                 "addr add 2001:2::1/64 dev vx\n"
                                 "addr add 2001:2::2/64 dev vx nodad\n"
                                 "addr add 2001:2::3/64 dev vx nodad preferred_lft 0\n"
                                 "addr add 2001:2::4/64 dev vx optimistic\n"
                                 "link set vx up\nlink set vy up\n",
                                 {{"ipv6/conf/default/addr_gen_mode", "1"},
                                  {"ipv6/conf/default/accept_dad", "1"},
                                  {"ipv6/conf/default/dad_transmits", "100"},
                                  {"ipv6/conf/default/optimistic_dad", "1"}}};
    runInPrivateNetwork(network, [] {
        ASSERT_TRUE(waitForIPv6Multicast()) << "ff02::fb never became reachable";
        MDNS_Discover discovery{};
        int sockets[kMaxSockets] = {};
        int count = 0;
        const std::string log = captureLog([&] { count = discovery.open_client_sockets(sockets, kMaxSockets, 0); });
        for (int i = 0; i < count; ++i)
            close(sockets[i]);
        EXPECT_EQ(count, 2);
        // Which of the two the system lists first is its own affair.
        const std::string first = ipv6Text(discovery.firstIPv6Address);
        EXPECT_TRUE(first == "2001:2::2" || first == "2001:2::4") << first;
        std::vector<std::string> lines = splitLines(log);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"Local IPv6 address: 2001:2::2", "Local IPv6 address: 2001:2::4"}));
    });
}

TEST(MDNSSockets, AtMost32SocketsAndTheRestUnlogged)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork({addressesOnLoopback(1, 33)}, [] {
        std::string report;
        const std::string log = captureLog([&] { report = openAndDescribe(); });
        EXPECT_EQ(report, "count 32, distinct 32, first IPv4 198.18.0.1");
        EXPECT_EQ(log, ipv4Lines(1, 32));
    });
}

TEST(MDNSSockets, FirstIPv6AddressAfterTheLimitIsLoggedOnce)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork({addressesOnLoopback(1, 32) + "addr add 2001:2::1/128 dev lo nodad\n"
                                                      "addr add 2001:2::2/128 dev lo nodad\n"},
                        [] {
        std::string report;
        const std::string log = captureLog([&] { report = openAndDescribe(); });
        // Which of the two IPv6 addresses the system lists first is its own affair.
        const size_t firstMark = report.find(", first IPv6 ");
        ASSERT_NE(firstMark, std::string::npos) << report;
        const std::string firstIPv6 = report.substr(firstMark + 13);
        EXPECT_TRUE(firstIPv6 == "2001:2::1" || firstIPv6 == "2001:2::2") << firstIPv6;
        EXPECT_EQ(report, "count 32, distinct 32, first IPv4 198.18.0.1, first IPv6 " + firstIPv6);
        EXPECT_EQ(log, ipv4Lines(1, 32) + "Local IPv6 address: " + firstIPv6 + "\n");
    });
}

TEST(MDNSSockets, FailedSendClosesThatSocketAndTheOthersGoOn)
{
    REQUIRE_NAMESPACES();
    struct Case {
        const char* name;
        std::vector<int> failing; // sockets, in the order they are opened, whose sends fail
        bool found;
        std::string log; // after the address lines and the count
        std::set<std::string> queriers;
        std::vector<std::string> entries;
    };
    const std::string failed = "Failed to send mDNS query: Network is unreachable\n";
    const Case cases[] = {
        {"the second of three",
         {1},
         true,
         failed + "Reading mDNS replies\nSockets closed\n",
         {"198.18.0.1", "198.18.0.3"},
         {"198.18.1.10", "198.18.1.9"}},
        {"all three", {0, 1, 2}, false, failed + failed + failed, {}, {}},
    };
    // Three interface addresses; the lab's mDNS peers at 198.18.1.9 and 198.18.1.10 (local, yet no
    // interface's address) answer every query.
    const PrivateNetwork network{addressesOnLoopback(1, 3) + "route add local 198.18.1.0/24 dev lo\n"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInPrivateNetwork(network, [&c] {
            std::vector<Lab::Controller> controllers = {peerAt("198.18.1.9"), peerAt("198.18.1.10")};
            for (Lab::Controller& peer : controllers)
                peer.mdns = Lab::MdnsConfig{};
            LabPeers peers({controllers}, if_nametoindex("lo"));

            const int before = openDescriptors();
            MDNS_Discover::entries.push_back(Entry{"stale", "", "", ""});
            bool filtered = true;
            bool found = !c.found;
            const std::string log = captureLog([&] {
                // The sockets take the three lowest free descriptors in turn (the listing's own
                // descriptors are closed by then).
                int lowest[3];
                for (int& fd : lowest)
                    fd = socket(AF_INET, SOCK_DGRAM, 0);
                for (const int fd : lowest)
                    close(fd);
                for (const int socketNumber : c.failing)
                    filtered = filtered && failSendsOn(lowest[socketNumber]);
                if (!filtered)
                    return;
                MDNS_Discover discovery{};
                found = discovery.discover(kSlowness);
            });
            ASSERT_TRUE(filtered) << "cannot install the send filter";
            EXPECT_EQ(found, c.found);
            std::vector<std::string> entries;
            for (const Entry& entry : MDNS_Discover::entries)
                entries.push_back(entry.ip);
            EXPECT_EQ(entries, c.entries);
            EXPECT_EQ(openDescriptors() - before, 0) << "descriptors left open";
            EXPECT_EQ(log, ipv4Lines(1, 3) + "mDNS socket count: 3, querying...\n" + c.log);

            peers.stop();
            std::set<std::string> queriers;
            for (const LabRecord& query : peers.records())
                queriers.insert(query.from);
            EXPECT_EQ(queriers, c.queriers);
        });
    }
}

TEST(MDNSSockets, SearchFailsWhenNoIPv4QueryWentOutThoughAnIPv6OneDid)
{
    REQUIRE_NAMESPACES();
    // An IPv6 sender never gives an entry: with IPv4 sockets open, the search stands or falls by
    // their queries. The sockets are opened IPv4 first, in listing order.
    struct Case {
        const char* name;
        bool ipv4; // 198.18.0.1 and 198.18.0.2 on lo, beside the IPv6 link
        std::vector<int> failing; // sockets, in the order they are opened, whose sends fail
        bool found;
        std::string log; // after the count
    };
    const std::string failed = "Failed to send mDNS query: Network is unreachable\n";
    const std::string read = "Reading mDNS replies\nSockets closed\n";
    const Case cases[] = {
        {"every IPv4 query fails, the IPv6 one goes out", true, {0, 1}, false, failed + failed},
        {"one IPv4 query goes out", true, {0}, true, failed + read},
        {"the IPv6 query fails, the IPv4 ones go out", true, {2}, true, failed + read},
        {"no IPv4 address, the IPv6 query goes out", false, {}, true, read},
        {"no IPv4 address, the IPv6 query fails", false, {0}, false, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInPrivateNetwork(ipv6LinkAnd(c.ipv4 ? addressesOnLoopback(1, 2) : ""), [&c] {
            ASSERT_TRUE(waitForIPv6Multicast()) << "ff02::fb never became reachable";
            const int sockets = c.ipv4 ? 3 : 1;
            bool filtered = true;
            bool found = !c.found;
            const std::string log = captureLog([&] {
                std::vector<int> lowest(static_cast<size_t>(sockets));
                for (int& fd : lowest)
                    fd = socket(AF_INET, SOCK_DGRAM, 0);
                for (const int fd : lowest)
                    close(fd);
                for (const int socketNumber : c.failing)
                    filtered = filtered && failSendsOn(lowest[static_cast<size_t>(socketNumber)]);
                if (!filtered)
                    return;
                MDNS_Discover discovery{};
                found = discovery.discover(0);
            });
            ASSERT_TRUE(filtered) << "cannot install the send filter";
            EXPECT_EQ(found, c.found);
            EXPECT_EQ(log, (c.ipv4 ? ipv4Lines(1, 2) : "") + "Local IPv6 address: 2001:2::1\nmDNS socket count: " +
                               std::to_string(sockets) + ", querying...\n" + c.log);
        });
    }
}

TEST(MDNSSockets, FinderReportsTheFailureWhenOnlyIPv6QueriesGoOut)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork(ipv6LinkAnd(addressesOnLoopback(1, 2)), [] {
        ASSERT_TRUE(waitForIPv6Multicast()) << "ff02::fb never became reachable";
        ASSERT_TRUE(failIPv4Queries()) << "cannot install the send filter";
        const ProcessResult result = runProcess({VX_FINDER, "-m", "-v", "-M", "0"});
        const std::string failed = "Failed to send mDNS query: Network is unreachable\n";
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, ipv4Lines(1, 2) + "Local IPv6 address: 2001:2::1\nmDNS socket count: 3, querying...\n" +
                                  failed + failed + "Result:\n");
        EXPECT_EQ(result.err, "Error: mDNS discovery failed!");
    });
}

TEST(MDNSSockets, WaitZeroReadsEveryDatagramAlreadyWaiting)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork({"addr add 198.18.0.1/16 dev lo\n"}, [] {
        // A reply with one A record.
        const uint8_t reply[] = {0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x04, 198, 18, 1, 10};
        // Two sockets as the search has them, and four replies from four senders waiting in each
        // before the first wait.
        int descriptors[2] = {};
        std::vector<std::string> senders;
        for (int i = 0; i < 2; ++i) {
            descriptors[i] = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof local;
            ASSERT_TRUE(bind(descriptors[i], reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                        getsockname(descriptors[i], reinterpret_cast<sockaddr*>(&local), &length) == 0);
            for (int k = 0; k < 4; ++k) {
                sockaddr_in from{};
                from.sin_family = AF_INET;
                senders.push_back("198.18.1." + std::to_string(10 * (i + 1) + k));
                inet_pton(AF_INET, senders.back().c_str(), &from.sin_addr);
                const int sender = socket(AF_INET, SOCK_DGRAM, 0);
                ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
                EXPECT_EQ(sendto(sender, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&local), sizeof local),
                          static_cast<ssize_t>(sizeof reply));
                close(sender);
            }
        }
        const mdns::SocketSet sockets(descriptors, 2);
        MDNS_Discover::entries.clear();
        mdns::forget_entry_positions();
        uint8_t buffer[mdns::kBufferSize];
        mdns::read_replies(sockets, 0, buffer);
        std::vector<std::string> listed;
        for (const Entry& entry : MDNS_Discover::entries)
            listed.push_back(entry.ip);
        std::sort(listed.begin(), listed.end());
        std::sort(senders.begin(), senders.end());
        EXPECT_EQ(listed, senders);
    });
}

TEST(MDNSSockets, InterfaceThatIsDownGetsNoSocket)
{
    REQUIRE_NAMESPACES();
    // Listed in this order: 198.18.0.1 on lo, 198.18.0.2 on the veth end that is down (a send
    // from it fails), 198.18.0.3 on the end that is up.
    const PrivateNetwork network{"addr add 198.18.0.1/32 dev lo\n"
                                 "link add vx type veth peer name vy\n"
                                 "addr add 198.18.0.2/32 dev vy\n"
                                 "addr add 198.18.0.3/32 dev vx\n"
                                 "link set vx up\n",
                                 {{"ipv6/conf/all/disable_ipv6", "1"}, {"ipv6/conf/default/disable_ipv6", "1"}}};
    runInPrivateNetwork(network, [] {
        bool found = false;
        const std::string log = captureLog([&] {
            MDNS_Discover discovery{};
            found = discovery.discover(0);
        });
        EXPECT_TRUE(found);
        EXPECT_EQ(log, "Local IPv4 address: 198.18.0.1\n"
                       "Local IPv4 address: 198.18.0.3\n"
                       "mDNS socket count: 2, querying...\n"
                       "Reading mDNS replies\n"
                       "Sockets closed\n");
    });
}

TEST(MDNSSockets, QueriesGoOutAndRepliesFromOneSenderGiveOneEntry)
{
    REQUIRE_NAMESPACES();
    // Two interface addresses, so two sockets and two queries per run. The lab's mDNS peer at
    // 198.18.1.9 (local, yet no interface's address) answers each with four records, and the
    // sender still has a single entry.
    const PrivateNetwork network{addressesOnLoopback(1, 2) + "route add local 198.18.1.0/24 dev lo\n"};
    runInPrivateNetwork(network, [] {
        Lab::Controller peer = peerAt("198.18.1.9");
        peer.mdns = Lab::MdnsConfig{};
        peer.mdns->instance = peer.mdns->host = "ctrl-9";
        peer.mdns->answer = {Lab::MdnsRecord::Ptr, Lab::MdnsRecord::Srv, Lab::MdnsRecord::Txt};
        peer.mdns->additional = {Lab::MdnsRecord::A};
        LabPeers peers({{peer}}, if_nametoindex("lo"));

        int loop = 0;
        std::vector<std::string> afterLoop;
        bool found = false;
        const std::string log = captureLog([&] {
            MDNS_Discover discovery{};
            loop = discovery.send_mdns_request(1);
            for (const Entry& entry : MDNS_Discover::entries)
                afterLoop.push_back(entry.ip);
            found = discovery.discover(1);
        });
        EXPECT_EQ(loop, 1);
        EXPECT_EQ(afterLoop, std::vector<std::string>{"198.18.1.9"});
        EXPECT_TRUE(found);
        ASSERT_EQ(MDNS_Discover::entries.size(), 1u);
        EXPECT_EQ(MDNS_Discover::entries[0].ip, "198.18.1.9");
        const std::string oneRun = ipv4Lines(1, 2) +
                                   "mDNS socket count: 2, querying...\n"
                                   "Reading mDNS replies\n"
                                   "Sockets closed\n";
        EXPECT_EQ(log, oneRun + oneRun);

        // Each socket sent the query once a run, from an ephemeral port.
        peers.stop();
        std::map<std::string, int> perSender;
        for (const LabRecord& query : peers.records()) {
            ++perSender[query.from];
            EXPECT_NE(query.fromPort, 5353);
            EXPECT_EQ(hexDump(query.data), hexDump(kQuery));
        }
        EXPECT_EQ(perSender, (std::map<std::string, int>{{"198.18.0.1", 2}, {"198.18.0.2", 2}}));
    });
}

TEST(MDNSSockets, FinderReportsTheFailureWhenOnlyLoopbackIsThere)
{
    REQUIRE_NAMESPACES();
    runInPrivateNetwork({}, [] {
        const ProcessResult result = runProcess({VX_FINDER, "-m", "-v"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "Failed to open any client sockets\nResult:\n");
        EXPECT_EQ(result.err, "Error: mDNS discovery failed!");
    });
}

TEST(MDNSSockets, SocketThatCannotJoinOrBindIsClosedAndUnlogged)
{
    REQUIRE_NAMESPACES();
    // The two ways an IPv4 socket's set-up fails once the socket exists. The walk goes on to the
    // next address, which fails alike, and the family's first address is kept all the same.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> sysctls;
        bool portTaken; // a dual-stack socket without address reuse holds the port to bind
    };
    const Case cases[] = {
        {"no group membership allowed", {{"ipv4/igmp_max_memberships", "0"}}, false},
        {"the port is taken", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInPrivateNetwork({"link set lo up\n" + addressesOnLoopback(1, 2), c.sysctls}, [&c] {
            sockaddr_in6 held{};
            held.sin6_family = AF_INET6;
            socklen_t length = sizeof held;
            const int holder = c.portTaken ? socket(AF_INET6, SOCK_DGRAM, 0) : -1;
            if (c.portTaken) {
                ASSERT_TRUE(bind(holder, reinterpret_cast<sockaddr*>(&held), sizeof held) == 0 &&
                            getsockname(holder, reinterpret_cast<sockaddr*>(&held), &length) == 0)
                    << "cannot hold a port";
            }
            const int before = openDescriptors();
            MDNS_Discover discovery{};
            int sockets[kMaxSockets] = {};
            int count = 0;
            const std::string log = captureLog(
                [&] { count = discovery.open_client_sockets(sockets, kMaxSockets, ntohs(held.sin6_port)); });
            const int leftOpen = openDescriptors() - before;
            for (int i = 0; i < count; ++i)
                close(sockets[i]);
            if (holder >= 0)
                close(holder);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(ipv4Text(discovery.firstIPv4Address), "198.18.0.1");
            EXPECT_EQ(leftOpen, 0);
            EXPECT_EQ(log, "");
        });
    }
}
