#pragma once

// Helpers for building VLDP datagrams in tests.

#include "Hex.h"
#include "orn/Span.h"
#include "vldp_protocol/VLDPMessage.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// An exact-size heap copy, so that the sanitizer build catches any read past the end.
class HeapBytes {
public:
    explicit HeapBytes(const Bytes& bytes) : count(bytes.size()), storage(new uint8_t[bytes.size()])
    {
        if (count != 0)
            std::memcpy(storage.get(), bytes.data(), count);
    }
    Orn::Span<const uint8_t> span() const { return Orn::Span<const uint8_t>(storage.get(), count); }

private:
    size_t count;
    std::unique_ptr<uint8_t[]> storage;
};

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

template <typename Record>
Bytes packed(const Record& record, size_t size)
{
    Bytes bytes(size);
    if (!record.pack(Orn::Span<uint8_t>(bytes.data(), bytes.size())))
        bytes.clear();
    return bytes;
}

inline VLDP::UUID uuidOf(uint8_t byte)
{
    VLDP::UUID uuid;
    uuid.fill(byte);
    return uuid;
}

template <size_t N>
std::array<char, N> field(const std::string& text)
{
    std::array<char, N> bytes{};
    std::memcpy(bytes.data(), text.data(), std::min(N, text.size()));
    return bytes;
}

inline Bytes deviceInfoBlock(const std::string& name = "ctrl-7", const std::string& version = "2.1.4",
                             uint8_t uuidByte = 0x33)
{
    VLDP::DeviceInfoBlock block{uuidOf(uuidByte), field<30>(name), field<20>(version)};
    return packed(block, VLDP::kDeviceInfoBlockSize);
}

inline Bytes serviceBlock(uint8_t serviceType, uint16_t value = 0)
{
    VLDP::SupportedServiceBlock block{static_cast<VLDP::ServiceType>(serviceType), value};
    return packed(block, VLDP::kSupportedServiceBlockSize);
}

inline Bytes tameStatusBlock(uint8_t ownerByte = 0x02)
{
    VLDP::TameStatusBlock block{uuidOf(ownerByte)};
    return packed(block, VLDP::kTameStatusBlockSize);
}

// A well-formed frame of any type byte: the type, `payloadBytes` filler bytes and the checksum.
Bytes rawBlock(uint8_t type, size_t payloadBytes, uint8_t filler = 0xA5);

// A header followed by the payload; payloadLength is the payload's size unless given.
Bytes datagram(VLDP::Header::Type type, uint8_t flags, uint16_t sequence, const VLDP::UUID& sender,
               const VLDP::UUID& target, const Bytes& payload = {}, int payloadLength = -1);
