#pragma once

#include "orn/Span.h"
#include "vldp_protocol/ServiceType.h"

#include <array>
#include <cstddef>
#include <cstdint>

// VLDP wire format. Every integer is little-endian; the header and every block end in a
// CRC-32/JAMCRC of the bytes before it.
namespace VLDP {

// Identifies a sender, a target or an owner; compared byte by byte.
using UUID = std::array<uint8_t, 12>;
using DeviceName = std::array<char, 30>;
using SoftwareVersion = std::array<char, 20>;

constexpr size_t kHeaderSize = 34;
constexpr size_t kDeviceInfoBlockSize = 67;
constexpr size_t kSupportedServiceBlockSize = 8;
constexpr size_t kTameStatusBlockSize = 17;
constexpr size_t kChecksumSize = 4;
// A type byte and its checksum.
constexpr size_t kSmallestBlockSize = 1 + kChecksumSize;

// Header, 34 bytes:
//   0  type            1   Discover 0, Inquire 1, Tame 2, Whistle 3
//   1  flags           1   FlagRequest 0x01, FlagResponse 0x02, FlagUnicast 0x04
//   2  sequence        2
//   4  senderUUID     12
//  16  targetUUID     12
//  28  payloadLength   2   bytes of blocks after the header
//  30  headerCRC       4   over bytes 0..29
struct Header {
    enum Type : uint8_t { Discover = 0, Inquire = 1, Tame = 2, Whistle = 3 };

    static constexpr uint8_t FlagRequest = 0x01;
    static constexpr uint8_t FlagResponse = 0x02;
    // The sender accepts replies sent to its own address.
    static constexpr uint8_t FlagUnicast = 0x04;

    Type type;
    uint8_t flags;
    uint16_t sequence;
    UUID senderUUID;
    UUID targetUUID;
    uint16_t payloadLength;

    // Writes the 34 bytes at the start of the target; false, writing nothing, when it is shorter.
    bool pack(Orn::Span<uint8_t> target) const;
    // Reads a header with a valid checksum and type; false, leaving the record unchanged, otherwise.
    bool unpack(Orn::Span<const uint8_t> source);
};

// Block frame: type byte, payload, CRC-32/JAMCRC of type byte and payload. The type byte alone
// gives the frame's size.
enum class BlockType : uint8_t {
    DeviceInfo = 1,
    SupportedService = 3,
    TameStatus = 4,
    Invalid = 255,
};

// 67 bytes: type 1, uuid at 1, deviceName at 13, softwareVersion at 43, checksum at 63.
// Texts shorter than their field are padded with NUL bytes; a full-width text has none.
struct DeviceInfoBlock {
    UUID uuid;
    DeviceName deviceName;
    SoftwareVersion softwareVersion;

    bool pack(Orn::Span<uint8_t> target) const;
    bool unpack(Orn::Span<const uint8_t> source);
};

// 8 bytes: type 3, serviceType at 1, value at 2, checksum at 4.
struct SupportedServiceBlock {
    ServiceType serviceType;
    uint16_t value;

    bool pack(Orn::Span<uint8_t> target) const;
    bool unpack(Orn::Span<const uint8_t> source);
};

// 17 bytes: type 4, ownerUUID at 1, checksum at 13.
struct TameStatusBlock {
    UUID ownerUUID;

    bool pack(Orn::Span<uint8_t> target) const;
    bool unpack(Orn::Span<const uint8_t> source);
};

// 1, 3 and 4 are block types; every other byte is Invalid.
BlockType toBlockType(uint8_t byte);
// Wire size of a block type; 0 for Invalid.
size_t blockSize(BlockType type);
size_t blockSize(uint8_t typeByte);
// The longest block, 67 bytes.
size_t largestBlockSize();
// True when the span holds at least `size` bytes and its last 4 of them are the checksum of the others.
bool containsValidBlock(Orn::Span<const uint8_t> bytes, size_t size);
// True when the span begins with a valid frame of a defined block type.
bool containsValidKnownBlock(Orn::Span<const uint8_t> bytes);

} // namespace VLDP
