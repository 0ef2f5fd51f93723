#pragma once

#include "lab/SimConfig.h"

#include <cstddef>
#include <cstdint>

// Datagrams with a source address of the sender's choosing, for peers that forge it (0.0.0.0 above
// all). A raw IP socket cannot do it: the kernel puts its own address in place of a zero source.
namespace Lab {

constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;

// The IPv4 packet (header without options, TTL 64, no fragmentation) that carries one UDP datagram
// from `from`:`fromPort` to `to`:`toPort`, both checksums filled in. Addresses in host byte order;
// `size` at most 65507.
Bytes buildUdpPacket(uint32_t from, uint16_t fromPort, uint32_t to, uint16_t toPort, const uint8_t* data,
                     size_t size);

// Sends such packets whole as link-layer broadcasts on one interface; each must fit one frame
// (kMaxForgedDatagramSize bytes of data).
class RawSender {
public:
    // Throws std::runtime_error when the packet socket cannot be opened (root is needed).
    explicit RawSender(unsigned interfaceIndex);
    ~RawSender();
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;

    // Errors are ignored, as on a real network.
    void send(uint32_t from, uint16_t fromPort, uint32_t to, uint16_t toPort, const uint8_t* data, size_t size);

private:
    int socket = -1;
    unsigned interfaceIndex;
};

} // namespace Lab
