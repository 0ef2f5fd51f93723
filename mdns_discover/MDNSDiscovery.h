#pragma once

#include "Entry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The multicast DNS side of the search: queries _http._tcp.local from one socket per local
// interface address and lists every host whose reply carries a record.
class MDNS_Discover {
public:
    // Empties `entries`, runs one search and leaves `entries` sorted by address, one entry per
    // address. False when no socket opened, or the query went out on none, or on no IPv4 socket
    // while there were IPv4 sockets; `entries` is then empty. A socket whose query cannot be sent
    // is closed and the search goes on with the others. `seconds` is the silence that ends the
    // search; replies that keep coming cannot hold it open for more than three times `seconds`.
    bool discover(long seconds);

    // Opens the sockets, sends the queries, reads replies until `seconds` of silence (at most
    // three times `seconds` in all) and closes the sockets. A socket whose query cannot be sent
    // is closed at once, after the line "Failed to send mDNS query: ...". `entries` then holds one
    // entry per sender, unsorted. False when no socket opened, or the query went out on none, or
    // on no IPv4 socket while there were IPv4 sockets.
    bool send_mdns_request(long seconds);

    // Opens one multicast socket per qualifying interface address, at most `max`, bound to
    // `port` (0: the system's choice), and stores their descriptors in `sockets`; the caller
    // closes them. Returns how many were opened; 0 when the addresses cannot be listed.
    int open_client_sockets(int* sockets, unsigned short max, unsigned short port);

    // Hosts listed per run, far above any real network (a /16 full of controllers): forged
    // senders cannot grow the list for the whole wait.
    static constexpr size_t kMaxSenders = 65536;

    // Appends an entry that carries only the address, unless the address already has one in this
    // run (since `entries` was last emptied) or the run has kMaxSenders entries already; the first
    // address dropped for the limit writes one diagnostic line.
    static void AddIP(const std::string& ip);

    // Found hosts, shared by the whole process: only one search may run at a time.
    static std::vector<Entry> entries;

    // The first qualifying interface address of each family, and whether there was one.
    uint32_t firstIPv4Address = 0; // network byte order
    std::array<uint8_t, 16> firstIPv6Address{};
    bool hasIPv4 = false;
    bool hasIPv6 = false;
};
