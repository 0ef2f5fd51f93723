#include "lab/VldpWire.h"

#include "orn/CRC.h"
#include "vldp_protocol/VLDPMessage.h"

#include <algorithm>
#include <random>

namespace Lab {

Bytes makeBlock(uint8_t typeByte, const Bytes& data)
{
    Bytes block(1 + data.size() + VLDP::kChecksumSize);
    block[0] = typeByte;
    std::copy(data.begin(), data.end(), block.begin() + 1);
    const size_t covered = 1 + data.size();
    Orn::CRCSoft32 crc;
    crc.updateBlock(block.data(), static_cast<unsigned int>(covered));
    const uint32_t sum = crc.getCRCSum();
    for (size_t i = 0; i < VLDP::kChecksumSize; ++i)
        block[covered + i] = static_cast<uint8_t>(sum >> (8 * i));
    return block;
}

Bytes arrangeAnswer(const uint8_t* datagram, size_t size, size_t serviceCount, const std::vector<BlockItem>& items)
{
    const Bytes original(datagram, datagram + size);
    const size_t servicesSize = serviceCount * VLDP::kSupportedServiceBlockSize;
    const size_t expected =
        VLDP::kHeaderSize + VLDP::kDeviceInfoBlockSize + servicesSize + VLDP::kTameStatusBlockSize;
    VLDP::Header header{};
    if (size != expected || !header.unpack(Orn::Span<const uint8_t>(datagram, size)))
        return original;

    const uint8_t* info = datagram + VLDP::kHeaderSize;
    const uint8_t* services = info + VLDP::kDeviceInfoBlockSize;
    const uint8_t* tame = services + servicesSize;
    auto part = [&](BlockItem::Kind kind) {
        switch (kind) {
        case BlockItem::Info:
            return Bytes(info, info + VLDP::kDeviceInfoBlockSize);
        case BlockItem::Services:
            return Bytes(services, services + servicesSize);
        default:
            return Bytes(tame, tame + VLDP::kTameStatusBlockSize);
        }
    };

    Bytes payload;
    for (const BlockItem& item : items) {
        Bytes bytes;
        switch (item.kind) {
        case BlockItem::Info:
        case BlockItem::Services:
        case BlockItem::Tame:
            bytes = part(item.kind);
            break;
        case BlockItem::Raw:
            bytes = item.bytes;
            break;
        case BlockItem::Block:
            bytes = makeBlock(item.typeByte, item.bytes);
            break;
        case BlockItem::Damaged: {
            bytes = part(item.target);
            // Every block of the part loses its checksum.
            const size_t blockSize = item.target == BlockItem::Info       ? VLDP::kDeviceInfoBlockSize
                                     : item.target == BlockItem::Services ? VLDP::kSupportedServiceBlockSize
                                                                          : VLDP::kTameStatusBlockSize;
            for (size_t end = blockSize; end <= bytes.size(); end += blockSize)
                bytes[end - 1] ^= 0xFF;
            break;
        }
        }
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }

    header.payloadLength = static_cast<uint16_t>(payload.size());
    Bytes answer(VLDP::kHeaderSize);
    header.pack(Orn::Span<uint8_t>(answer.data(), answer.size()));
    answer.insert(answer.end(), payload.begin(), payload.end());
    return answer;
}

Bytes noiseBytes(const Bytes& pattern, size_t size, uint32_t seed)
{
    Bytes bytes(size);
    if (!pattern.empty()) {
        for (size_t i = 0; i < size; ++i)
            bytes[i] = pattern[i % pattern.size()];
        return bytes;
    }
    std::minstd_rand generator(seed == 0 ? 1 : seed);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator() >> 7);
    return bytes;
}

} // namespace Lab
