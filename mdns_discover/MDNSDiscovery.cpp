#include "mdns_discover/MDNSDiscovery.h"

#include "ControllerAddress.h"
#include "log.h"
#include "mdns_discover/MDNSPlatform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

using namespace mdns;

std::vector<Entry> MDNS_Discover::entries;

namespace {

// Where each address of the run sits in MDNS_Discover::entries, so that a sender flooding records
// finds its entry without a search. A position is trusted only while that entry still holds the
// address, so emptying the list invalidates the whole index.
std::unordered_map<std::string, size_t> entryIndex;

constexpr unsigned short kMaxSockets = 32;
constexpr size_t kBufferSize = 2048;
constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kGroupIPv4 = 0xE00000FB; // 224.0.0.251
constexpr uint8_t kGroupIPv6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb}; // ff02::fb
constexpr uint8_t kLoopbackIPv6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kMappedLoopbackIPv6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr uint32_t kLoopbackIPv4 = 0x7F000001; // 127.0.0.1; the rest of 127/8 qualifies

constexpr size_t kHostTextSize = 1025;
constexpr size_t kServiceTextSize = 32;
constexpr size_t kLogTextSize = 128;
constexpr size_t kSenderTextSize = 64;

// However long replies keep arriving, the search ends this many silence times after the query.
constexpr long kDeadlineSilences = 3;

constexpr size_t kHeaderSize = 12;
constexpr size_t kFixedPartSize = 10; // TYPE, CLASS, TTL, RDLENGTH
constexpr size_t kQuestionTailSize = 4; // QTYPE, QCLASS
// 64 labels and the closing zero byte.
constexpr int kMaxNamePieces = 65;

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

enum mdns_entry_type { Answer = 1, Authority = 2, Additional = 3 };

using mdns_record_callback = int (*)(int socket, const sockaddr* from, size_t addrlen, mdns_entry_type entry,
                                     uint16_t query_id, uint16_t rtype, uint16_t rclass, uint32_t ttl,
                                     const void* data, size_t size, size_t name_offset, size_t name_length,
                                     size_t record_offset, size_t record_length, void* user_data);

union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};
static_assert(sizeof(SocketAddress) == 28, "a sender record holds an IPv6 address");

struct AddressText {
    const char* text;
    size_t length;
};

uint16_t read16(const uint8_t* data, size_t offset) { return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]); }

uint32_t read32(const uint8_t* data, size_t offset)
{
    return static_cast<uint32_t>(read16(data, offset)) << 16 | read16(data, offset + 2);
}

uint16_t record_port(const sockaddr* record)
{
    if (record->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(record)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(record)->sin_port);
}

// Numeric text of an address record, with ":port" (IPv6: "[address]:port") unless the port is 0.
// The text is empty when the record cannot be converted.
AddressText mdns_address_to_text(const sockaddr* record, size_t length, char* buffer, size_t capacity)
{
    char host[kHostTextSize] = {};
    char service[kServiceTextSize] = {};
    const int failed = getnameinfo(record, static_cast<socket_length>(length), host, sizeof host, service,
                                   sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    if (failed != 0 || capacity == 0)
        return {buffer, 0};
    const bool withPort = record_port(record) != 0;
    int written;
    if (record->sa_family == AF_INET6)
        written = withPort ? std::snprintf(buffer, capacity, "[%s]:%s", host, service)
                           : std::snprintf(buffer, capacity, "%s", host);
    else
        written = withPort ? std::snprintf(buffer, capacity, "%s:%s", host, service)
                           : std::snprintf(buffer, capacity, "%s", host);
    if (written < 0)
        return {buffer, 0};
    return {buffer, std::min(static_cast<size_t>(written), capacity - 1)};
}

// Moves `*position` behind the name that starts there; false, leaving it alone, when the name is
// malformed. A compression pointer ends the name; its target is checked but never followed.
bool mdns_name_skip(const uint8_t* data, size_t size, size_t* position)
{
    size_t offset = *position;
    for (int piece = 0; piece < kMaxNamePieces; ++piece) {
        if (offset >= size)
            return false;
        const uint8_t lead = data[offset];
        if (lead == 0) {
            *position = offset + 1;
            return true;
        }
        if (lead < 0xC0) {
            if (size_t{1} + lead > size - offset)
                return false;
            offset += 1 + lead;
            continue;
        }
        if (2 > size - offset)
            return false;
        const size_t target = static_cast<size_t>(read16(data, offset) & 0x3FFF);
        if (target >= size || size_t{1} + data[target] > size - target)
            return false;
        *position = offset + 2;
        return true;
    }
    return false;
}

// Walks the `count` records of one section from `*position`, leaving it behind the last record
// walked, and hands each record whose data lies within the datagram to `callback` until the
// callback returns non-zero. Returns how many records were handed over.
size_t mdns_records_parse(int socket, const sockaddr* from, size_t addrlen, const uint8_t* data, size_t size,
                          size_t* position, mdns_entry_type type, uint16_t query_id, size_t count,
                          mdns_record_callback callback, void* user_data)
{
    bool stopped = false;
    size_t handed = 0;
    for (size_t record = 0; record < count; ++record) {
        const size_t nameOffset = *position;
        // A malformed owner name leaves the position where it began; the fixed part is read from there.
        mdns_name_skip(data, size, position);
        // The position may already lie past the end, behind record data that did not fit.
        if (*position > size || kFixedPartSize > size - *position)
            return handed;
        const size_t nameLength = *position - nameOffset;
        const uint16_t rtype = read16(data, *position);
        const uint16_t rclass = read16(data, *position + 2);
        const uint32_t ttl = read32(data, *position + 4);
        const size_t dataLength = read16(data, *position + 8);
        *position += kFixedPartSize;
        if (!stopped && dataLength <= size - *position) {
            ++handed;
            stopped = callback(socket, from, addrlen, type, query_id, rtype, rclass, ttl, data, size, nameOffset,
                               nameLength, *position, dataLength, user_data) != 0;
        }
        *position += dataLength;
    }
    return handed;
}

int query_callback(int, const sockaddr* from, size_t addrlen, mdns_entry_type, uint16_t, uint16_t, uint16_t,
                   uint32_t, const void*, size_t, size_t, size_t, size_t, size_t, void*)
{
    // An IPv6 sender adds nothing: only dotted IPv4 addresses are printed or asked over HTTP.
    if (addrlen < sizeof(sockaddr_in) || from->sa_family != AF_INET)
        return 0;
    // A source such as 0.0.0.0 would send the fetch to this very host.
    if (!isControllerAddress(ntohl(reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr)))
        return 0;
    char buffer[kSenderTextSize];
    const AddressText text = mdns_address_to_text(from, addrlen, buffer, sizeof buffer);
    // The text is "address:port"; the entry keeps the address.
    const void* colon = std::memchr(text.text, ':', text.length);
    const size_t length = colon ? static_cast<size_t>(static_cast<const char*>(colon) - text.text) : text.length;
    if (length > 0)
        MDNS_Discover::AddIP(std::string(text.text, length));
    return 0;
}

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

size_t mdns_reply_read(int socket, const sockaddr* sender, size_t senderLength, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < kHeaderSize)
        return 0;
    const uint16_t queryId = read16(bytes, 0);
    const uint16_t questions = read16(bytes, 4);
    const uint16_t answers = read16(bytes, 6);
    const uint16_t authorities = read16(bytes, 8);
    const uint16_t additionals = read16(bytes, 10);
    if (questions > 1)
        return 0;
    size_t position = kHeaderSize;
    if (questions == 1) {
        if (!mdns_name_skip(bytes, size, &position))
            return 0;
        position += kQuestionTailSize;
    }
    size_t records = mdns_records_parse(socket, sender, senderLength, bytes, size, &position, Answer, queryId,
                                        answers, query_callback, nullptr);
    records += mdns_records_parse(socket, sender, senderLength, bytes, size, &position, Authority, queryId,
                                  authorities, query_callback, nullptr);
    records += mdns_records_parse(socket, sender, senderLength, bytes, size, &position, Additional, queryId,
                                  additionals, query_callback, nullptr);
    return records;
}

void MDNS_Discover::AddIP(const std::string& ip)
{
    // One entry per sender: memory grows with the senders, not with the records they send.
    const auto known = entryIndex.find(ip);
    if (known != entryIndex.end() && known->second < entries.size() && entries[known->second].ip == ip)
        return;
    entryIndex[ip] = entries.size();
    entries.push_back(Entry{ip, {}, {}, {}});
}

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
    entryIndex.clear();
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
    entryIndex.clear();
    return true;
}
