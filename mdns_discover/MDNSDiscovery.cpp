#include "mdns_discover/MDNSDiscovery.h"

#include "log.h"
#include "mdns_discover/AddressText.h"
#include "mdns_discover/MDNSPlatform.h"
#include "mdns_discover/MDNSRecords.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

using namespace mdns;

namespace {

constexpr unsigned short kMaxSockets = 32;
constexpr size_t kBufferSize = 2048;
constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kGroupIPv4 = 0xE00000FB; // 224.0.0.251
constexpr uint8_t kGroupIPv6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb}; // ff02::fb
constexpr uint8_t kLoopbackIPv6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kMappedLoopbackIPv6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr uint32_t kLoopbackIPv4 = 0x7F000001; // 127.0.0.1; the rest of 127/8 qualifies

constexpr size_t kLogTextSize = 128;

// However long replies keep arriving, the search ends this many silence times after the query.
constexpr long kDeadlineSilences = 3;

constexpr uint16_t kClassIn = 1;
constexpr uint16_t kUnicastResponseBit = 0x8000;

// The PTR question for _http._tcp.local; QCLASS (the last two bytes) is filled in per socket.
constexpr uint8_t kQuery[] = {
    0x00, 0x00, // ID
    0x00, 0x00, // flags: standard query
    0x00, 0x01, // QDCOUNT
    0x00, 0x00, // ANCOUNT
    0x00, 0x00, // NSCOUNT
    0x00, 0x00, // ARCOUNT
    0x05, '_', 'h', 't', 't', 'p',
    0x04, '_', 't', 'c', 'p',
    0x05, 'l', 'o', 'c', 'a', 'l',
    0x00,       // end of name
    0x00, 0x0c, // QTYPE PTR
    0x00, 0x00, // QCLASS
};
static_assert(sizeof kQuery == 34, "the query is 34 bytes");

bool is_qualified(const sockaddr* record)
{
    if (record->sa_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in*>(record)->sin_addr.s_addr) != kLoopbackIPv4;
    const uint8_t* address = reinterpret_cast<const sockaddr_in6*>(record)->sin6_addr.s6_addr;
    return std::memcmp(address, kLoopbackIPv6, 16) != 0 && std::memcmp(address, kMappedLoopbackIPv6, 16) != 0;
}

void set_option(int sock, int level, int name, const void* value, size_t width)
{
    setsockopt(sock, level, name, static_cast<const char*>(value), static_cast<socket_length>(width));
}

// Opens the socket of one IPv4 interface address (its record carrying the port to bind);
// -1 when it cannot be opened, joined to the group or bound.
int open_ipv4_socket(const sockaddr_in& interfaceRecord)
{
    const int sock = static_cast<int>(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (sock < 0)
        return -1;
    const int on = 1;
    set_option(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    set_reuse_port(sock);
    const unsigned char ttl = 1;
    const unsigned char loop = 1;
    set_option(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    set_option(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(kGroupIPv4);
    membership.imr_interface = interfaceRecord.sin_addr;
    if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                   sizeof membership) != 0) {
        close_socket(sock);
        return -1;
    }
    const in_addr sendingInterface = interfaceRecord.sin_addr;
    set_option(sock, IPPROTO_IP, IP_MULTICAST_IF, &sendingInterface, sizeof sendingInterface);

    sockaddr_in bindRecord = interfaceRecord;
    if (!kBindToInterfaceAddress)
        bindRecord.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&bindRecord), sizeof bindRecord) != 0) {
        close_socket(sock);
        return -1;
    }
    set_nonblocking(sock);
    return sock;
}

// As open_ipv4_socket for an IPv6 address. Index 0 lets the system pick the interface that
// joins and sends, whichever interface the address came from.
int open_ipv6_socket(const sockaddr_in6& interfaceRecord)
{
    const int sock = static_cast<int>(socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
    if (sock < 0)
        return -1;
    const int on = 1;
    set_option(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    set_reuse_port(sock);
    const int hops = 1;
    const unsigned int loop = 1;
    set_option(sock, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    set_option(sock, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);

    ipv6_mreq membership{};
    std::memcpy(&membership.ipv6mr_multiaddr, kGroupIPv6, sizeof kGroupIPv6);
    membership.ipv6mr_interface = 0;
    if (setsockopt(sock, IPPROTO_IPV6, kIPv6JoinGroup, reinterpret_cast<const char*>(&membership),
                   sizeof membership) != 0) {
        close_socket(sock);
        return -1;
    }
    const unsigned int sendingInterface = 0;
    set_option(sock, IPPROTO_IPV6, IPV6_MULTICAST_IF, &sendingInterface, sizeof sendingInterface);

    sockaddr_in6 bindRecord = interfaceRecord;
    if (!kBindToInterfaceAddress)
        bindRecord.sin6_addr = in6addr_any;
    if (bind(sock, reinterpret_cast<const sockaddr*>(&bindRecord), sizeof bindRecord) != 0) {
        close_socket(sock);
        return -1;
    }
    set_nonblocking(sock);
    return sock;
}

// The per-address steps shared by both listings.
class InterfaceWalk {
public:
    InterfaceWalk(MDNS_Discover& discovery, int* sockets, unsigned short max, unsigned short port)
        : discovery(discovery), sockets(sockets), max(max), port(port)
    {
    }

    void add(const sockaddr* listed, size_t length)
    {
        SocketAddress record{};
        if (listed->sa_family == AF_INET && length >= sizeof record.v4)
            std::memcpy(&record.v4, listed, sizeof record.v4);
        else if (listed->sa_family == AF_INET6 && length >= sizeof record.v6)
            std::memcpy(&record.v6, listed, sizeof record.v6);
        else
            return;
        if (!is_qualified(&record.any))
            return;

        const bool ipv4 = record.any.sa_family == AF_INET;
        bool& first = ipv4 ? firstIPv4 : firstIPv6;
        if (ipv4) {
            if (first)
                discovery.firstIPv4Address = record.v4.sin_addr.s_addr;
            discovery.hasIPv4 = true;
        } else {
            if (first)
                std::memcpy(discovery.firstIPv6Address.data(), record.v6.sin6_addr.s6_addr, 16);
            discovery.hasIPv6 = true;
        }

        if (opened < max) {
            int sock;
            if (ipv4) {
                record.v4.sin_port = htons(port);
                sock = open_ipv4_socket(record.v4);
            } else {
                record.v6.sin6_port = htons(port);
                sock = open_ipv6_socket(record.v6);
            }
            if (sock >= 0) {
                sockets[opened++] = sock;
                log(record, ipv4);
            }
        } else if (first) {
            log(record, ipv4);
        }
        first = false;
    }

    int count() const { return opened; }

private:
    static void log(const SocketAddress& record, bool ipv4)
    {
        char buffer[kLogTextSize];
        const AddressText text = mdns_address_to_text(&record.any, ipv4 ? sizeof record.v4 : sizeof record.v6,
                                                      buffer, sizeof buffer);
        logd(ipv4 ? "Local IPv4 address: %.*s" : "Local IPv6 address: %.*s", static_cast<int>(text.length),
             text.text);
    }

    MDNS_Discover& discovery;
    int* sockets;
    unsigned short max;
    unsigned short port;
    int opened = 0;
    bool firstIPv4 = true;
    bool firstIPv6 = true;
};

// Sends the query on one socket; false, with errno set, when it cannot go out.
bool send_query(int sock, uint8_t* buffer)
{
    SocketAddress local{};
    unsigned char localRecord[128] = {};
    socket_length localLength = sizeof localRecord;
    uint16_t qclass = kClassIn | kUnicastResponseBit;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(localRecord), &localLength) == 0) {
        std::memcpy(&local, localRecord, std::min(sizeof local, static_cast<size_t>(localLength)));
        // A socket on the mDNS port itself gets multicast answers anyway.
        if ((local.any.sa_family == AF_INET || local.any.sa_family == AF_INET6) && record_port(&local.any) == kMdnsPort)
            qclass = kClassIn;
    }
    std::memcpy(buffer, kQuery, sizeof kQuery);
    buffer[sizeof kQuery - 2] = static_cast<uint8_t>(qclass >> 8);
    buffer[sizeof kQuery - 1] = static_cast<uint8_t>(qclass & 0xFF);

    localLength = sizeof localRecord;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(localRecord), &localLength) != 0)
        return false;
    SocketAddress group{};
    socket_length groupLength;
    if (reinterpret_cast<const sockaddr*>(localRecord)->sa_family == AF_INET6) {
        group.v6.sin6_family = AF_INET6;
        std::memcpy(&group.v6.sin6_addr, kGroupIPv6, sizeof kGroupIPv6);
        group.v6.sin6_port = htons(kMdnsPort);
        groupLength = sizeof group.v6;
    } else {
        group.v4.sin_family = AF_INET;
        group.v4.sin_addr.s_addr = htonl(kGroupIPv4);
        group.v4.sin_port = htons(kMdnsPort);
        groupLength = sizeof group.v4;
    }
    return sendto(sock, reinterpret_cast<const char*>(buffer), sizeof kQuery, 0, &group.any, groupLength) >= 0;
}

void close_sockets(const int* sockets, int count)
{
    for (int i = 0; i < count; ++i)
        close_socket(sockets[i]);
}

// Reads one waiting datagram from `sock`, if there is one, and takes its records.
void receive_reply(int sock, uint8_t* buffer)
{
    SocketAddress sender{};
    socket_length senderLength = sizeof sender;
    const received_length received =
        recvfrom(sock, reinterpret_cast<char*>(buffer), kBufferSize, 0, &sender.any, &senderLength);
    if (received < 1)
        return;
    mdns_reply_read(sock, &sender.any, std::min(sizeof sender, static_cast<size_t>(senderLength)), buffer,
                    static_cast<size_t>(received));
}

// Reads replies until no socket has received anything for `seconds`, and in any case no longer
// than kDeadlineSilences times `seconds` from now: a peer that keeps sending cannot hold the
// search open. With 0 seconds that is one pass over what is already waiting.
void read_replies(const int* sockets, int count, long seconds, uint8_t* buffer)
{
    using Clock = std::chrono::steady_clock;
    const std::chrono::microseconds silence = std::chrono::seconds(std::max(seconds, 0L));
    const Clock::time_point deadline = Clock::now() + kDeadlineSilences * silence;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        const std::chrono::microseconds waitTime = std::max(std::min(silence, left), std::chrono::microseconds(0));
        timeval wait{};
        wait.tv_sec = static_cast<decltype(wait.tv_sec)>(waitTime.count() / 1000000);
        wait.tv_usec = static_cast<decltype(wait.tv_usec)>(waitTime.count() % 1000000);
        fd_set readable;
        FD_ZERO(&readable);
        int highest = 0;
        for (int i = 0; i < count; ++i) {
            FD_SET(native(sockets[i]), &readable);
            highest = std::max(highest, sockets[i]);
        }
        if (select(highest + 1, &readable, nullptr, nullptr, &wait) < 1)
            return;
        for (int i = 0; i < count; ++i)
            if (FD_ISSET(native(sockets[i]), &readable))
                receive_reply(sockets[i], buffer);
        if (Clock::now() >= deadline)
            return;
    }
}

} // namespace

int MDNS_Discover::open_client_sockets(int* sockets, unsigned short max, unsigned short port)
{
    InterfaceWalk walk(*this, sockets, max, port);
    if (!list_interface_addresses([&walk](const sockaddr* record, size_t length) { walk.add(record, length); }))
        return 0;
    return walk.count();
}

bool MDNS_Discover::send_mdns_request(long seconds)
{
    int sockets[kMaxSockets] = {};
    const int count = open_client_sockets(sockets, kMaxSockets, 0);
    if (count < 1) {
        logd("Failed to open any client sockets");
        return false;
    }
    logd("mDNS socket count: %d, querying...", count);

    uint8_t buffer[kBufferSize];
    for (int i = 0; i < count; ++i) {
        if (!send_query(sockets[i], buffer)) {
            logd("Failed to send mDNS query: %s", std::strerror(errno));
            close_sockets(sockets, count);
            return false;
        }
    }

    logd("Reading mDNS replies");
    entries.clear();
    forget_entry_positions();
    read_replies(sockets, count, seconds, buffer);

    close_sockets(sockets, count);
    logd("Socket%s closed", "s");
    return true;
}

bool MDNS_Discover::discover(long seconds)
{
    entries.clear();
    if (!send_mdns_request(seconds))
        return false;
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // The positions are stale once sorted.
    forget_entry_positions();
    return true;
}
