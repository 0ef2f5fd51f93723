/*
 * Serialises and checks the VLDP header and the three block records, each framed by a trailing
 * 4-byte checksum over the bytes before it. Each pack checks the target length first, writes the
 * fields in order through a little-endian serializer, then seals the frame by writing the checksum
 * into its last 4 bytes. Each unpack checks the checksum (and, for blocks, the type byte) before
 * reading any field, so a failed unpack leaves the record untouched. The size and type helpers let
 * a parser find a frame's length from its first byte alone.
 */
#include "vldp_protocol/VLDPMessage.h"

#include "orn/CRC.h"
#include "orn/LittleEndian.h"
#include "orn/MathFuncs.h"

#include <cstring>

namespace VLDP {

namespace {

bool isSmallerThan(Orn::Span<const uint8_t> bytes, size_t size)
{
    // A null pointer counts as empty, so every size check built on this also rejects it.
    return bytes.data() == nullptr || bytes.empty() || bytes.size() < size;
}

bool preValidateBlock(Orn::Span<const uint8_t> bytes, BlockType expected)
{
    return containsValidKnownBlock(bytes) && toBlockType(bytes[0]) == expected;
}

uint32_t checksum(const uint8_t* bytes, size_t count)
{
    Orn::CRCSoft32 crc;
    crc.updateBlock(bytes, static_cast<unsigned int>(count));
    return crc.getCRCSum();
}

// Writes the frame's checksum behind the `size - 4` bytes already written at `frame`.
void sealFrame(uint8_t* frame, size_t size)
{
    // The serializer is given only the last 4 bytes, e.g. bytes 30..33 of a 34-byte header, so the
    // checksum cannot land anywhere else.
    Orn::LittleEndianOutputSerializer writer(Orn::Span<uint8_t>(frame + size - kChecksumSize, kChecksumSize));
    writer.addUint32(checksum(frame, size - kChecksumSize));
}

bool fits(Orn::Span<uint8_t> target, size_t size) { return !isSmallerThan(target, size); }

// Fixed-width fields are copied whole, both ways.
template <typename T, size_t N>
void writeField(Orn::LittleEndianOutputSerializer& writer, const std::array<T, N>& field)
{
    // N elements are written as N bytes, which holds because every field here is an array of
    // one-byte uint8_t or char.
    writer.addByteBlock(reinterpret_cast<const uint8_t*>(field.data()), N);
}

template <typename T, size_t N>
void readField(Orn::LittleEndianInputDeserializer& reader, std::array<T, N>& field)
{
    // Fields are read in the same order pack writes them, so consecutive calls line up with the
    // wire layout.
    std::memcpy(field.data(), reader.byteBlock(static_cast<int>(N)), N);
}

} // namespace

BlockType toBlockType(uint8_t byte)
{
    // Only the three defined values pass through; e.g. 0 or 2 gives Invalid.
    switch (byte) {
    case static_cast<uint8_t>(BlockType::DeviceInfo):
    case static_cast<uint8_t>(BlockType::SupportedService):
    case static_cast<uint8_t>(BlockType::TameStatus):
        return static_cast<BlockType>(byte);
    default:
        return BlockType::Invalid;
    }
}

size_t blockSize(BlockType type)
{
    switch (type) {
    case BlockType::DeviceInfo:
        return kDeviceInfoBlockSize;
    case BlockType::SupportedService:
        return kSupportedServiceBlockSize;
    case BlockType::TameStatus:
        return kTameStatusBlockSize;
    default:
        // Invalid yields 0, which callers take as "no known block".
        return 0;
    }
}

size_t blockSize(uint8_t typeByte) { return blockSize(toBlockType(typeByte)); }

size_t largestBlockSize()
{
    // 67, from DeviceInfo; the parser's resynchronisation stops growing its probe at this length.
    return Orn::MathFuncs::max(kDeviceInfoBlockSize, kSupportedServiceBlockSize, kTameStatusBlockSize);
}

bool containsValidBlock(Orn::Span<const uint8_t> bytes, size_t size)
{
    // Testing size < 4 first keeps size - 4 from wrapping; bytes past size are ignored.
    if (size < kChecksumSize || isSmallerThan(bytes, size))
        return false;
    Orn::LittleEndianInputDeserializer reader(bytes.data() + size - kChecksumSize);
    // For an 8-byte SupportedService frame, bytes 4..7 are compared with the checksum of bytes
    // 0..3.
    return reader.Uint32() == checksum(bytes.data(), size - kChecksumSize);
}

bool containsValidKnownBlock(Orn::Span<const uint8_t> bytes)
{
    if (isSmallerThan(bytes, 1))
        return false;
    // The first byte alone decides the length: 1 gives 67, 3 gives 8, 4 gives 17, anything else
    // gives 0 and rejection.
    const size_t size = blockSize(bytes[0]);
    return size != 0 && containsValidBlock(bytes, size);
}

bool Header::pack(Orn::Span<uint8_t> target) const
{
    // The length check comes before any write, so a short target is left untouched.
    if (!fits(target, kHeaderSize))
        return false;
    Orn::LittleEndianOutputSerializer writer(target);
    writer.addUint8(type);
    writer.addUint8(flags);
    writer.addUint16(sequence);
    writeField(writer, senderUUID);
    writeField(writer, targetUUID);
    writer.addUint16(payloadLength);
    // Fields fill bytes 0..29 (1+1+2+12+12+2); the checksum goes to 30..33.
    sealFrame(target.data(), kHeaderSize);
    return true;
}

bool Header::unpack(Orn::Span<const uint8_t> source)
{
    // source[0] is read only after the checksum check confirmed at least 34 bytes; types above 3
    // are rejected even with a matching checksum.
    if (!containsValidBlock(source, kHeaderSize) || source[0] > Whistle)
        return false;
    Orn::LittleEndianInputDeserializer reader(source.data());
    type = static_cast<Type>(reader.Uint8());
    flags = reader.Uint8();
    sequence = reader.Uint16();
    readField(reader, senderUUID);
    readField(reader, targetUUID);
    payloadLength = reader.Uint16();
    return true;
}

bool DeviceInfoBlock::pack(Orn::Span<uint8_t> target) const
{
    if (!fits(target, kDeviceInfoBlockSize))
        return false;
    Orn::LittleEndianOutputSerializer writer(target);
    writer.addUint8(static_cast<uint8_t>(BlockType::DeviceInfo));
    writeField(writer, uuid);
    writeField(writer, deviceName);
    writeField(writer, softwareVersion);
    // Fields fill 1+12+30+20 = 63 bytes; the checksum goes to 63..66.
    sealFrame(target.data(), kDeviceInfoBlockSize);
    return true;
}

bool DeviceInfoBlock::unpack(Orn::Span<const uint8_t> source)
{
    if (!preValidateBlock(source, BlockType::DeviceInfo))
        return false;
    // Reading starts past the type byte, which preValidateBlock has already matched.
    Orn::LittleEndianInputDeserializer reader(source.data() + 1);
    readField(reader, uuid);
    readField(reader, deviceName);
    readField(reader, softwareVersion);
    return true;
}

bool SupportedServiceBlock::pack(Orn::Span<uint8_t> target) const
{
    if (!fits(target, kSupportedServiceBlockSize))
        return false;
    Orn::LittleEndianOutputSerializer writer(target);
    writer.addUint8(static_cast<uint8_t>(BlockType::SupportedService));
    writer.addUint8(static_cast<uint8_t>(serviceType));
    writer.addUint16(value);
    // Fields fill 1+1+2 = 4 bytes; the checksum goes to 4..7.
    sealFrame(target.data(), kSupportedServiceBlockSize);
    return true;
}

bool SupportedServiceBlock::unpack(Orn::Span<const uint8_t> source)
{
    if (!preValidateBlock(source, BlockType::SupportedService))
        return false;
    Orn::LittleEndianInputDeserializer reader(source.data() + 1);
    serviceType = toServiceType(reader.Uint8());
    value = reader.Uint16();
    return true;
}

bool TameStatusBlock::pack(Orn::Span<uint8_t> target) const
{
    if (!fits(target, kTameStatusBlockSize))
        return false;
    Orn::LittleEndianOutputSerializer writer(target);
    writer.addUint8(static_cast<uint8_t>(BlockType::TameStatus));
    writeField(writer, ownerUUID);
    // Fields fill 13 bytes; the checksum goes to 13..16.
    sealFrame(target.data(), kTameStatusBlockSize);
    return true;
}

bool TameStatusBlock::unpack(Orn::Span<const uint8_t> source)
{
    if (!preValidateBlock(source, BlockType::TameStatus))
        return false;
    Orn::LittleEndianInputDeserializer reader(source.data() + 1);
    readField(reader, ownerUUID);
    return true;
}

} // namespace VLDP
