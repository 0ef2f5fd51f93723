/*
 * Builds raw VLDP frames for tests: rawBlock appends a checksum to a type byte and filler, and
 * datagram packs a header in front of a payload.
 */
#include "VLDPBytes.h"

#include "orn/CRC.h"

Bytes rawBlock(uint8_t type, size_t payloadBytes, uint8_t filler)
{
    Bytes bytes(1 + payloadBytes, filler);
    bytes[0] = type;
    Orn::CRCSoft32 crc;
    crc.updateBlock(bytes.data(), static_cast<unsigned int>(bytes.size()));
    const uint32_t sum = crc.getCRCSum();
    // The sum is appended low byte first, so 0x30EBCF4B becomes 4b cf eb 30.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(sum >> (8 * i)));
    return bytes;
}

Bytes datagram(VLDP::Header::Type type, uint8_t flags, uint16_t sequence, const VLDP::UUID& sender,
               const VLDP::UUID& target, const Bytes& payload, int payloadLength)
{
    // A negative payloadLength means the payload's own size; any other value is written as given,
    // so a header can disagree with its payload.
    VLDP::Header header{type, flags, sequence, sender, target,
                        static_cast<uint16_t>(payloadLength < 0 ? payload.size() : static_cast<size_t>(payloadLength))};
    return concat({packed(header, VLDP::kHeaderSize), payload});
}
