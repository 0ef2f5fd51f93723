#pragma once

// Socket address records and their numeric text, for the log lines of the interface sockets and
// for the entries of the senders.

#include "mdns_discover/MDNSPlatform.h"

#include <cstddef>
#include <cstdint>

namespace mdns {

// Room for a record of either family, as the system fills it in.
union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};
static_assert(sizeof(SocketAddress) == 28, "a sender record holds an IPv6 address");

// The port of an IPv4 or IPv6 record, in host byte order.
uint16_t record_port(const sockaddr* record);

// A text inside a caller's buffer.
struct AddressText {
    const char* text;
    size_t length;
};

} // namespace mdns

// Writes the numeric text of an address record into `buffer`, with ":port" (IPv6:
// "[address]:port") unless the port is 0, and gives it with its length (at most `capacity` - 1).
// The text is empty when the record cannot be converted.
mdns::AddressText mdns_address_to_text(const sockaddr* record, size_t length, char* buffer, size_t capacity);
