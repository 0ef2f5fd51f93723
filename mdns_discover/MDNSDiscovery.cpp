#include "mdns_discover/MDNSDiscovery.h"

#include "log.h"
#include "mdns_discover/AddressText.h"
#include "mdns_discover/MDNSPlatform.h"
#include "mdns_discover/MDNSRecords.h"
#include "mdns_discover/MDNSSockets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

using namespace mdns;

namespace {

constexpr uint16_t kMdnsPort = 5353;

// However long replies keep arriving, the search ends this many silence times after the query,
// and no sooner than kShortestDeadline: with no silence at all, what is already waiting is read.
constexpr long kDeadlineSilences = 3;
constexpr std::chrono::seconds kShortestDeadline{1};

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

// The family of the address `sock` is bound to; AF_UNSPEC, with errno set, when it cannot be told.
int socket_family(int sock)
{
    unsigned char localRecord[128] = {};
    socket_length localLength = sizeof localRecord;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(localRecord), &localLength) != 0)
        return AF_UNSPEC;
    return reinterpret_cast<const sockaddr*>(localRecord)->sa_family;
}

// Sends the query on one socket, bound to an address of `family` (socket_family); false, with
// errno set, when it cannot go out.
bool send_query(int sock, int family, uint8_t* buffer)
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

    if (family == AF_UNSPEC)
        return false;
    SocketAddress group{};
    socket_length groupLength;
    if (family == AF_INET6) {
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

} // namespace

void mdns::read_replies(const SocketSet& sockets, long seconds, uint8_t* buffer)
{
    static_assert(kMaxSockets <= kMaxWaitSockets, "one wait watches every socket");
    using Clock = std::chrono::steady_clock;
    const std::chrono::microseconds silence = std::chrono::seconds(std::max(seconds, 0L));
    const Clock::time_point deadline =
        Clock::now() + std::max<std::chrono::microseconds>(kDeadlineSilences * silence, kShortestDeadline);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        const std::chrono::microseconds waitTime = std::max(std::min(silence, left), std::chrono::microseconds(0));
        bool readable[kMaxSockets] = {};
        if (wait_readable(sockets.begin(), sockets.size(), readable, waitTime) < 1)
            return;
        for (int i = 0; i < sockets.size(); ++i)
            if (readable[i])
                receive_reply(sockets[i], buffer);
        if (Clock::now() >= deadline)
            return;
    }
}

bool MDNS_Discover::send_mdns_request(long seconds)
{
    int descriptors[kMaxSockets] = {};
    {
        // Closes the sockets when this block ends, whichever way.
        SocketSet sockets(descriptors, open_client_sockets(descriptors, kMaxSockets, 0));
        if (sockets.size() < 1) {
            logd("Failed to open any client sockets");
            return false;
        }
        logd("mDNS socket count: %d, querying...", sockets.size());

        uint8_t buffer[kBufferSize];
        // A socket whose query cannot go out costs its own replies only. The search fails when no
        // query went out, and when the IPv4 ones all failed: an IPv6 sender never gives an entry.
        int ipv4Sockets = 0;
        int ipv4Sent = 0;
        for (int position = 0; position < sockets.size();) {
            const int family = socket_family(sockets[position]);
            const bool ipv4 = family == AF_INET;
            ipv4Sockets += ipv4 ? 1 : 0;
            if (send_query(sockets[position], family, buffer)) {
                ipv4Sent += ipv4 ? 1 : 0;
                ++position;
                continue;
            }
            logd("Failed to send mDNS query: %s", std::strerror(errno));
            sockets.close_at(position);
        }
        if (sockets.size() < 1 || (ipv4Sockets > 0 && ipv4Sent == 0))
            return false;

        logd("Reading mDNS replies");
        entries.clear();
        forget_entry_positions();
        read_replies(sockets, seconds, buffer);
    }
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
