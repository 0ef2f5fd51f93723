/*
 * Opens one multicast UDP socket for each usable local address of an mDNS search, and owns the
 * sockets once they are open. MDNS_Discover::open_client_sockets hands each listed interface
 * address to an InterfaceWalk. The walk skips loopback and other families, records on the
 * discovery object whether IPv4 and IPv6 exist and the first address of each, and opens sockets
 * until `max` are open. Each open runs under a Socket guard that closes the descriptor if the join
 * or bind fails, and lets go of it only on success. SocketSet then holds the opened descriptors
 * and closes whatever is left when it goes.
 */
#include "mdns_discover/MDNSSockets.h"

#include "log.h"
#include "mdns_discover/AddressText.h"
#include "mdns_discover/MDNSDiscovery.h"
#include "mdns_discover/MDNSPlatform.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace mdns;

namespace {

constexpr uint8_t kLoopbackIPv6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kMappedLoopbackIPv6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr uint32_t kLoopbackIPv4 = 0x7F000001; // 127.0.0.1; the rest of 127/8 qualifies

constexpr size_t kLogTextSize = 128;

// One socket while it is set up: closed on every way out until it is handed over.
class Socket {
public:
    explicit Socket(int sock) : sock(sock) {}
    ~Socket()
    {
        // -1 marks a descriptor that was released or never opened, so nothing is closed for it.
        if (sock >= 0)
            close_socket(sock);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const { return sock; }
    // The caller owns the descriptor from now on.
    int release() { return std::exchange(sock, -1); }

private:
    int sock;
};

// Only AF_INET and AF_INET6 records reach here, because InterfaceWalk::add drops the rest, so any
// record that is not IPv4 is read as IPv6.
bool is_qualified(const sockaddr* record)
{
    if (record->sa_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in*>(record)->sin_addr.s_addr) != kLoopbackIPv4;
    const uint8_t* address = reinterpret_cast<const sockaddr_in6*>(record)->sin6_addr.s6_addr;
    return std::memcmp(address, kLoopbackIPv6, 16) != 0 && std::memcmp(address, kMappedLoopbackIPv6, 16) != 0;
}

void set_option(int sock, int level, int name, const void* value, size_t width)
{
    // The result is not looked at, so a refused option leaves the open going; only the group join
    // and the bind can make it return -1.
    setsockopt(sock, level, name, static_cast<const char*>(value), static_cast<socket_length>(width));
}

// Other mDNS listeners on this host keep the port too.
void share_port(int sock)
{
    const int on = 1;
    set_option(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    set_reuse_port(sock);
}

// Opens the socket of one IPv4 interface address (its record carrying the port to bind);
// -1 when it cannot be opened, joined to the group or bound.
int open_ipv4_socket(const sockaddr_in& interfaceRecord)
{
    Socket sock(static_cast<int>(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
    if (sock.get() < 0)
        return -1;
    share_port(sock.get());
    // A TTL of 1 keeps queries on the local link, and loop 1 delivers them to this host's own
    // listeners as well.
    const unsigned char ttl = 1;
    const unsigned char loop = 1;
    set_option(sock.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    set_option(sock.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    ip_mreq membership{};
    // kGroupIPv4 is held in host order and the membership wants network order.
    membership.imr_multiaddr.s_addr = htonl(kGroupIPv4);
    membership.imr_interface = interfaceRecord.sin_addr;
    if (setsockopt(sock.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                   sizeof membership) != 0)
        return -1;
    const in_addr sendingInterface = interfaceRecord.sin_addr;
    set_option(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &sendingInterface, sizeof sendingInterface);

    // The record already carries the port set by InterfaceWalk::add; only the address may be
    // swapped for the wildcard, and the port stays.
    sockaddr_in bindRecord = interfaceRecord;
    if (!kBindToInterfaceAddress)
        bindRecord.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&bindRecord), sizeof bindRecord) != 0)
        return -1;
    // Non-blocking, so a read on a socket with nothing waiting returns at once.
    set_nonblocking(sock.get());
    return sock.release();
}

// As open_ipv4_socket for an IPv6 address. Index 0 lets the system pick the interface that
// joins and sends, whichever interface the address came from.
int open_ipv6_socket(const sockaddr_in6& interfaceRecord)
{
    Socket sock(static_cast<int>(socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP)));
    if (sock.get() < 0)
        return -1;
    share_port(sock.get());
    const int hops = 1;
    const unsigned int loop = 1;
    set_option(sock.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    set_option(sock.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);

    ipv6_mreq membership{};
    std::memcpy(&membership.ipv6mr_multiaddr, kGroupIPv6, sizeof kGroupIPv6);
    membership.ipv6mr_interface = 0;
    if (setsockopt(sock.get(), IPPROTO_IPV6, kIPv6JoinGroup, reinterpret_cast<const char*>(&membership),
                   sizeof membership) != 0)
        return -1;
    const unsigned int sendingInterface = 0;
    set_option(sock.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &sendingInterface, sizeof sendingInterface);

    sockaddr_in6 bindRecord = interfaceRecord;
    if (!kBindToInterfaceAddress)
        bindRecord.sin6_addr = in6addr_any;
    if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&bindRecord), sizeof bindRecord) != 0)
        return -1;
    set_nonblocking(sock.get());
    return sock.release();
}

// The steps for each listed address.
class InterfaceWalk {
public:
    InterfaceWalk(MDNS_Discover& discovery, int* sockets, unsigned short max, unsigned short port)
        : discovery(discovery), sockets(sockets), max(max), port(port)
    {
    }

    void add(const sockaddr* listed, size_t length)
    {
        // A listed record is copied only when its length covers the whole structure of its family,
        // so nothing past `length` is read.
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
        // One flag per family, so the first IPv4 and the first IPv6 address are each recorded
        // once.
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

        // Past `max`, an address still sets hasIPv4 or hasIPv6, but only a family's first address
        // is logged. With max 1 and addresses A (IPv4), B (IPv4), C (IPv6): A opens, B is silent,
        // and C is logged without a socket.
        if (opened < max) {
            int sock;
            if (ipv4) {
                record.v4.sin_port = htons(port);
                sock = open_ipv4_socket(record.v4);
            } else {
                record.v6.sin6_port = htons(port);
                sock = open_ipv6_socket(record.v6);
            }
            // A failed open takes no slot, yet `first` is still cleared below, so the first
            // address recorded is the first qualified one even when its socket did not open.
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

} // namespace

// The count is clamped to the array: 40 becomes 32 and -1 becomes 0.
mdns::SocketSet::SocketSet(const int* sockets, int count) : count(std::clamp(count, 0, int{kMaxSockets}))
{
    std::copy(sockets, sockets + this->count, this->sockets.begin());
}

mdns::SocketSet::~SocketSet()
{
    // Closes only the first `count` entries, in the order they are kept.
    for (const int sock : *this)
        close_socket(sock);
}

void mdns::SocketSet::close_at(int position)
{
    // A position out of range does nothing.
    if (position < 0 || position >= count)
        return;
    close_socket(sockets[static_cast<size_t>(position)]);
    // Shifts the later descriptors down one place: {5, 6, 7} with close_at(0) leaves {6, 7} and a
    // count of 2.
    std::copy(sockets.begin() + position + 1, sockets.begin() + count, sockets.begin() + position);
    --count;
}

int MDNS_Discover::open_client_sockets(int* sockets, unsigned short max, unsigned short port)
{
    InterfaceWalk walk(*this, sockets, max, port);
    // Returns 0 when list_interface_addresses reports failure; otherwise the sockets opened fill
    // `sockets[0, count)`.
    if (!list_interface_addresses([&walk](const sockaddr* record, size_t length) { walk.add(record, length); }))
        return 0;
    return walk.count();
}
