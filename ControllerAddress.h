#pragma once

#include <cstdint>

// Whether a datagram's IPv4 source (host byte order) can be a controller. 0.0.0.0/8 means "this
// host" (a fetch from there reaches the finder's own machine), 224.0.0.0/4 is multicast and
// 240.0.0.0/4 reserved, with 255.255.255.255 in it: no device sends from any of them.
inline bool isControllerAddress(uint32_t address)
{
    const uint32_t firstByte = address >> 24;
    return firstByte != 0 && firstByte < 224;
}
