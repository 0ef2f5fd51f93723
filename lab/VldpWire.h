#pragma once

#include "lab/SimConfig.h"

#include <cstddef>
#include <cstdint>

// Variations of a controller's VLDP answer for the finder's tests. Pure functions of bytes.
namespace Lab {

// A well-formed block frame: the type byte, the data, and the checksum over both.
Bytes makeBlock(uint8_t typeByte, const Bytes& data);

// Rebuilds an answer that the protocol manager made (header, device information block,
// `serviceCount` service blocks, tame status block) with its payload laid out as `items` say;
// the header's payload length and checksum follow the new payload. An answer of another shape
// is returned as it is.
Bytes arrangeAnswer(const uint8_t* datagram, size_t size, size_t serviceCount, const std::vector<BlockItem>& items);

// `size` bytes: `pattern` repeated, or pseudo-random bytes from `seed` when the pattern is empty.
Bytes noiseBytes(const Bytes& pattern, size_t size, uint32_t seed);

} // namespace Lab
