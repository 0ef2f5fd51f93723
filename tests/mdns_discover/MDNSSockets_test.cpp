#include "mdns_discover/MDNSDiscovery.h"

#include "PrivateNetwork.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Every test here opens real sockets, each inside a network namespace of its own that vanishes
// with the child process running it; nothing reaches this machine's network.

namespace {

constexpr unsigned short kMaxSockets = 32;

#define RUN_PRIVATE(run)                                                                                            \
    do {                                                                                                            \
        if (!(run).ran && (run).problem.rfind("skip", 0) == 0)                                                      \
            GTEST_SKIP() << (run).problem;                                                                          \
        ASSERT_TRUE((run).ran) << (run).problem;                                                                    \
    } while (false)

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

using Bytes = std::vector<uint8_t>;

// The query every socket sends: a PTR question for _http._tcp.local, unicast reply asked.
const Bytes kQuery = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x05, '_',  'h',  't',  't',  'p',  0x04, '_',  't',  'c',  'p',  0x05,
                      'l',  'o',  'c',  'a',  'l',  0x00, 0x00, 0x0c, 0x80, 0x01};

// A reply with three answers (PTR, SRV, TXT) and two additional records (A, AAAA).
const Bytes kFiveRecordReply = {
    0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, // header
    0x05, '_', 'h', 't', 't', 'p', 0x04, '_', 't', 'c', 'p', 0x05, 'l', 'o', 'c', 'a', 'l', 0x00,
    0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x09, // PTR
    0x06, 'c', 't', 'r', 'l', '-', '7', 0xc0, 0x0c,
    0xc0, 0x28, 0x00, 0x21, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x08, // SRV
    0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0xc0, 0x28,
    0xc0, 0x28, 0x00, 0x10, 0x80, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x01, 0x00, // TXT
    0xc0, 0x28, 0x00, 0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x04, 198, 18, 0, 9, // A
    0xc0, 0x28, 0x00, 0x1c, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x10, // AAAA
    0x20, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};

// Answers every datagram that reaches 224.0.0.251:5353 on `groupInterface` with `reply`, sent
// from `replyAddress`, and keeps what it received.
class Responder {
public:
    Responder(const char* groupInterface, const char* replyAddress, Bytes reply) : reply(std::move(reply))
    {
        listener = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in port{};
        port.sin_family = AF_INET;
        port.sin_port = htons(5353);
        ok = bind(listener, reinterpret_cast<sockaddr*>(&port), sizeof port) == 0;
        ip_mreq membership{};
        inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
        inet_pton(AF_INET, groupInterface, &membership.imr_interface);
        ok = ok && setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;

        sender = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, replyAddress, &from.sin_addr);
        ok = ok && bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
        if (ok)
            worker = std::thread([this] { serve(); });
    }

    ~Responder()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        close(sender);
        close(listener);
    }

    bool ok = false;
    // Each query received, with its sender as "address:port", after the responder has stopped.
    std::vector<std::pair<std::string, Bytes>> queries;

    void finish()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

private:
    void serve()
    {
        while (!stop) {
            pollfd ready{listener, POLLIN, 0};
            if (poll(&ready, 1, 20) < 1)
                continue;
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t size = recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0)
                continue;
            queries.emplace_back(ipv4Text(from.sin_addr.s_addr) + ":" + std::to_string(ntohs(from.sin_port)),
                                 Bytes(buffer, buffer + size));
            sendto(sender, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    Bytes reply;
    int listener = -1;
    int sender = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
};

std::string hex(const Bytes& bytes) { return hexDump(std::string(bytes.begin(), bytes.end())); }

// From now on every sendto on descriptor `fd` in this process fails with ENETUNREACH, as a send
// on a broken interface would. The descriptor is read from the low half of the argument
// (little-endian).
bool failSendsOn(int fd)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENETUNREACH),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

} // namespace

TEST(MDNSSockets, LoopbackOnlyGivesNoSocketAndTheRunFails)
{
    const PrivateRun run = inPrivateNetwork("link set lo up\n", [] {
        std::string report = openAndDescribe();
        MDNS_Discover::entries.push_back(Entry{"stale", "", "", ""});
        MDNS_Discover discovery{};
        const bool found = discovery.discover(5);
        report += found ? "; discover true" : "; discover false";
        report += ", entries " + std::to_string(MDNS_Discover::entries.size());
        return report;
    });
    RUN_PRIVATE(run);
    EXPECT_EQ(run.report, "count 0, distinct 0; discover false, entries 0");
    EXPECT_EQ(run.log, "Failed to open any client sockets\n");
}

TEST(MDNSSockets, OtherLoopbackAddressQualifies)
{
    const PrivateRun run = inPrivateNetwork("link set lo up\naddr add 127.0.0.2/8 dev lo\n", [] {
        MDNS_Discover discovery{};
        int sockets[kMaxSockets] = {};
        const int count = discovery.open_client_sockets(sockets, kMaxSockets, 0);
        std::string report = "count " + std::to_string(count) + ", first " + ipv4Text(discovery.firstIPv4Address);
        for (int i = 0; i < count; ++i) {
            report += "; " + describeSocket(sockets[i]);
            close(sockets[i]);
        }
        return report;
    });
    RUN_PRIVATE(run);
    EXPECT_EQ(run.report, "count 1, first 127.0.0.2; IPv4 bound 0.0.0.0:ephemeral, ttl 1, loop 1, interface "
                          "127.0.0.2, reuse 11, non-blocking 1");
    EXPECT_EQ(run.log, "Local IPv4 address: 127.0.0.2\n");
}

TEST(MDNSSockets, IPv6AddressGetsASocketOnTheUnspecifiedAddress)
{
    const PrivateRun run = inPrivateNetwork(
        "link add vx type veth peer name vy\n"
        "addr add 2001:2::1/64 dev vx nodad\n"
        "addr add fe80::1/64 dev vx nodad\n"
        "link set vx up\nlink set vy up\n",
        [] {
            if (!waitForIPv6Multicast())
                return std::string("ff02::fb never became reachable");
            MDNS_Discover discovery{};
            int sockets[kMaxSockets] = {};
            const int count = discovery.open_client_sockets(sockets, kMaxSockets, 0);
            std::string report = "count " + std::to_string(count) + ", first " + ipv6Text(discovery.firstIPv6Address);
            for (int i = 0; i < count; ++i) {
                report += "; " + describeSocket(sockets[i]);
                close(sockets[i]);
            }
            return report;
        },
        {{"ipv6/conf/default/addr_gen_mode", "1"}});
    RUN_PRIVATE(run);
    const std::string socket = "IPv6 bound :::ephemeral, hops 1, loop 1, interface 0, reuse 11, non-blocking 1";
    EXPECT_EQ(run.report, "count 2, first 2001:2::1; " + socket + "; " + socket);
    // A link-local address qualifies too; its text carries the interface.
    EXPECT_EQ(run.log, "Local IPv6 address: 2001:2::1\nLocal IPv6 address: fe80::1%vx\n");
}

TEST(MDNSSockets, AtMost32SocketsAndTheRestUnlogged)
{
    const PrivateRun run = inPrivateNetwork("link set lo up\n" + addressesOnLoopback(1, 33), openAndDescribe);
    RUN_PRIVATE(run);
    EXPECT_EQ(run.report, "count 32, distinct 32, first IPv4 198.18.0.1");
    EXPECT_EQ(run.log, ipv4Lines(1, 32));
}

TEST(MDNSSockets, FirstIPv6AddressAfterTheLimitIsLoggedOnce)
{
    const PrivateRun run = inPrivateNetwork("link set lo up\n" + addressesOnLoopback(1, 32) +
                                                "addr add 2001:2::1/128 dev lo nodad\n"
                                                "addr add 2001:2::2/128 dev lo nodad\n",
                                            openAndDescribe);
    RUN_PRIVATE(run);
    // Which of the two IPv6 addresses the system lists first is its own affair.
    const size_t firstMark = run.report.find(", first IPv6 ");
    ASSERT_NE(firstMark, std::string::npos) << run.report;
    const std::string firstIPv6 = run.report.substr(firstMark + 13);
    EXPECT_TRUE(firstIPv6 == "2001:2::1" || firstIPv6 == "2001:2::2") << firstIPv6;
    EXPECT_EQ(run.report, "count 32, distinct 32, first IPv4 198.18.0.1, first IPv6 " + firstIPv6);
    EXPECT_EQ(run.log, ipv4Lines(1, 32) + "Local IPv6 address: " + firstIPv6 + "\n");
}

TEST(MDNSSockets, FailedSendClosesEverySocket)
{
    const PrivateRun run = inPrivateNetwork("link set lo up\n" + addressesOnLoopback(1, 3), [] {
        const int before = openDescriptors();
        // The sockets take the lowest free descriptors in turn (the listing's own socket is closed
        // by then), so the second one is the lowest free one plus one.
        const int lowest = socket(AF_INET, SOCK_DGRAM, 0);
        close(lowest);
        if (!failSendsOn(lowest + 1))
            return std::string("cannot install the send filter");
        MDNS_Discover::entries.push_back(Entry{"stale", "", "", ""});
        MDNS_Discover discovery{};
        const bool found = discovery.discover(5);
        return std::string(found ? "true" : "false") + ", entries " + std::to_string(MDNS_Discover::entries.size()) +
               ", descriptors left open " + std::to_string(openDescriptors() - before);
    });
    RUN_PRIVATE(run);
    EXPECT_EQ(run.report, "false, entries 0, descriptors left open 0");
    EXPECT_EQ(run.log, ipv4Lines(1, 3) +
                           "mDNS socket count: 3, querying...\n"
                           "Failed to send mDNS query: Network is unreachable\n");
}

TEST(MDNSSockets, InterfaceThatIsDownGetsNoSocket)
{
    // Listed in this order: 198.18.0.1 on lo, 198.18.0.2 on the veth end that is down (a send
    // from it fails), 198.18.0.3 on the end that is up.
    const std::string batch = "link set lo up\n"
                              "addr add 198.18.0.1/32 dev lo\n"
                              "link add vx type veth peer name vy\n"
                              "addr add 198.18.0.2/32 dev vy\n"
                              "addr add 198.18.0.3/32 dev vx\n"
                              "link set vx up\n";
    const PrivateRun run = inPrivateNetwork(
        batch,
        [] {
            MDNS_Discover discovery{};
            return std::string(discovery.discover(0) ? "true" : "false");
        },
        {{"ipv6/conf/all/disable_ipv6", "1"}, {"ipv6/conf/default/disable_ipv6", "1"}});
    RUN_PRIVATE(run);
    EXPECT_EQ(run.report, "true");
    EXPECT_EQ(run.log, "Local IPv4 address: 198.18.0.1\n"
                       "Local IPv4 address: 198.18.0.3\n"
                       "mDNS socket count: 2, querying...\n"
                       "Reading mDNS replies\n"
                       "Sockets closed\n");
}

TEST(MDNSSockets, QueriesGoOutAndRepliesFromOneSenderGiveOneEntry)
{
    // Three interface addresses, so three sockets and three queries per run; the responder answers
    // each from 198.18.0.9, five records a reply, and the sender still has a single entry.
    const PrivateRun run = inPrivateNetwork("link set lo up\n" + addressesOnLoopback(1, 2) + addressesOnLoopback(9, 9),
                                            [] {
        Responder responder("198.18.0.1", "198.18.0.9", kFiveRecordReply);
        if (!responder.ok)
            return std::string("responder failed");
        MDNS_Discover discovery{};
        std::ostringstream report;
        report << "loop " << discovery.send_mdns_request(1) << ", entries " << MDNS_Discover::entries.size();
        std::set<std::string> addresses;
        for (const Entry& entry : MDNS_Discover::entries)
            addresses.insert(entry.ip);
        for (const std::string& address : addresses)
            report << " " << address;
        report << "; discover " << discovery.discover(1) << ", entries";
        for (const Entry& entry : MDNS_Discover::entries)
            report << " " << entry.ip;
        responder.finish();
        std::map<std::string, int> perSender;
        for (const auto& [from, bytes] : responder.queries) {
            const std::string address = from.substr(0, from.find(':'));
            const std::string port = from.substr(from.find(':') + 1);
            ++perSender[address + (port == "5353" || port == "0" ? ":wrong port" : "")];
            if (bytes != kQuery)
                report << "; unexpected query " << hex(bytes);
        }
        report << "; queries";
        for (const auto& [address, count] : perSender)
            report << " " << address << " x" << count;
        return report.str();
    });
    RUN_PRIVATE(run);
    EXPECT_EQ(run.report, "loop 1, entries 1 198.18.0.9; discover 1, entries 198.18.0.9; queries 198.18.0.1 x2 "
                          "198.18.0.2 x2 198.18.0.9 x2");
    const std::string oneRun = ipv4Lines(1, 2) + ipv4Lines(9, 9) +
                               "mDNS socket count: 3, querying...\n"
                               "Reading mDNS replies\n"
                               "Sockets closed\n";
    EXPECT_EQ(run.log, oneRun + oneRun);
}

TEST(MDNSSockets, FinderReportsTheFailureWhenOnlyLoopbackIsThere)
{
    const ProcessResult result =
        runProcess({"unshare", "--net", "sh", "-c", std::string("ip link set lo up && exec ") + VX_FINDER + " -m -v"});
    if (result.exitCode != 0 && result.err.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << result.err;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Failed to open any client sockets\nResult:\n");
    EXPECT_EQ(result.err, "Error: mDNS discovery failed!");
}

TEST(MDNSSockets, SocketThatCannotJoinOrBindIsClosedAndUnlogged)
{
    // The two ways an IPv4 socket's set-up fails once the socket exists. The walk goes on to the
    // next address, which fails alike, and the family's first address is kept all the same.
    struct Case {
        const char* name;
        Sysctls sysctls;
        bool portTaken; // a dual-stack socket without address reuse holds the port to bind
    };
    const Case cases[] = {
        {"no group membership allowed", {{"ipv4/igmp_max_memberships", "0"}}, false},
        {"the port is taken", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrivateRun run = inPrivateNetwork(
            "link set lo up\n" + addressesOnLoopback(1, 2),
            [&c] {
                sockaddr_in6 held{};
                held.sin6_family = AF_INET6;
                socklen_t length = sizeof held;
                const int holder = c.portTaken ? socket(AF_INET6, SOCK_DGRAM, 0) : -1;
                if (c.portTaken && (bind(holder, reinterpret_cast<sockaddr*>(&held), sizeof held) != 0 ||
                                    getsockname(holder, reinterpret_cast<sockaddr*>(&held), &length) != 0))
                    return std::string("cannot hold a port");
                const int before = openDescriptors();
                MDNS_Discover discovery{};
                int sockets[kMaxSockets] = {};
                const int count = discovery.open_client_sockets(sockets, kMaxSockets, ntohs(held.sin6_port));
                const int leftOpen = openDescriptors() - before;
                for (int i = 0; i < count; ++i)
                    close(sockets[i]);
                if (holder >= 0)
                    close(holder);
                return "count " + std::to_string(count) + ", first " + ipv4Text(discovery.firstIPv4Address) +
                       ", descriptors left open " + std::to_string(leftOpen);
            },
            c.sysctls);
        RUN_PRIVATE(run);
        EXPECT_EQ(run.report, "count 0, first 198.18.0.1, descriptors left open 0");
        EXPECT_EQ(run.log, "");
    }
}
