#pragma once

// Reading received datagrams into MDNS_Discover::entries (the list and AddIP are defined here
// too): functions of the bytes alone, which open no socket, so that they are tested and fuzzed
// without one.

#include "mdns_discover/MDNSDiscovery.h"

#include <cstddef>

struct sockaddr;

// Reads one received datagram: a datagram with a resource record in it adds its sender to
// MDNS_Discover::entries, when the sender is an IPv4 address that can be a controller and has no
// entry yet, while the run has room (MDNS_Discover::kMaxSenders). Datagrams with a short header,
// more than one question or a malformed question name add nothing. Reads nothing outside
// `data[0, size)`. `socket` is only passed on. Returns how many records were taken, whatever the
// sender (0 for such a datagram).
size_t mdns_reply_read(int socket, const sockaddr* sender, size_t senderLength, const void* data, size_t size);

namespace mdns {

// Forgets where the addresses of the run sit in MDNS_Discover::entries, once the list has been
// emptied or reordered, and whether the run's sender limit was reported.
void forget_entry_positions();

} // namespace mdns
