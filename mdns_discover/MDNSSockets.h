#pragma once

// What the interface sockets and the query share: the groups, the number of sockets a run may
// open, the owner that closes them, and the reply loop over them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace mdns {

constexpr unsigned short kMaxSockets = 32;
// Holds each outgoing query, then each received datagram.
constexpr size_t kBufferSize = 2048;
constexpr uint32_t kGroupIPv4 = 0xE00000FB; // 224.0.0.251
constexpr uint8_t kGroupIPv6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb}; // ff02::fb

// The sockets of one search, closed in the order they were opened when the set goes, whichever
// way the search ends.
class SocketSet {
public:
    // Takes over the first `count` descriptors of `sockets` (none below 1, at most kMaxSockets).
    SocketSet(const int* sockets, int count);
    ~SocketSet();
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    const int* begin() const { return sockets.data(); }
    const int* end() const { return sockets.data() + count; }
    int size() const { return count; }
    int operator[](int position) const { return sockets[static_cast<size_t>(position)]; }

    // Closes the socket at `position` (0 to size() - 1) now and takes it out of the set; the
    // others keep their order.
    void close_at(int position);

private:
    std::array<int, kMaxSockets> sockets{};
    int count = 0;
};

// Reads the replies that reach `sockets` into `buffer` (kBufferSize bytes) and takes their
// records, until no socket has received anything for `seconds`, and at the latest three times
// `seconds`, and no less than one second, from now: a peer that keeps sending cannot hold the
// search open, and with 0 seconds every datagram already waiting is read.
void read_replies(const SocketSet& sockets, long seconds, uint8_t* buffer);

} // namespace mdns
