/*
 * Checks the VLDP wire records (header, device info, supported service and tame status) against
 * hand-written bytes and against damaged input. The known bytes fix the layout: little-endian
 * numbers, fixed-width NUL-padded text and a trailing 4-byte checksum stored low byte first. Every
 * kind then goes through single-bit flips, truncations, trailing bytes and the other kinds' bytes.
 * The last tests check which header fields unpack validates, that a failed unpack or a short pack
 * changes nothing, and how bare spans are validated.
 */
#include "vldp_protocol/VLDPMessage.h"

#include "VLDPBytes.h"

#include <gtest/gtest.h>

#include <functional>

using VLDP::Header;

namespace {

// Discover with flags 0x05, sequence 0x1234, sender all 0x01, target all 0x00 and no payload;
// kDiscoverBytes is its packed form.
const Header kDiscover{Header::Discover, 0x05, 0x1234, uuidOf(0x01), uuidOf(0x00), 0};

// Type and flags, sequence 0x1234 stored as 34 12, two 12-byte UUIDs, payload length 00 00, then
// the checksum: 4 + 24 + 2 + 4 = 34 bytes.
const Bytes kDiscoverBytes = fromHex("00 05 34 12"
                                     " 01 01 01 01 01 01 01 01 01 01 01 01"
                                     " 00 00 00 00 00 00 00 00 00 00 00 00"
                                     " 00 00 9D B3 19 7E");

// Written out by hand, its checksum computed outside this code (CRC-32 ^ 0xFFFFFFFF).
const VLDP::DeviceInfoBlock kDeviceInfo{
    {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b}, field<30>("ctrl-7"), field<20>("2.1.4")};
// 1 + 12 + 30 + 20 + 4 = 67 bytes, the device info block size.
const Bytes kDeviceInfoBytes = fromHex("01"                                   // block type DeviceInfo
                                       " 10 11 12 13 14 15 16 17 18 19 1a 1b" // uuid
                                       " 63 74 72 6c 2d 37 00 00 00 00"       // deviceName "ctrl-7", NUL-padded to 30
                                       " 00 00 00 00 00 00 00 00 00 00"
                                       " 00 00 00 00 00 00 00 00 00 00"
                                       " 32 2e 31 2e 34 00 00 00 00 00"       // softwareVersion "2.1.4", NUL-padded to 20
                                       " 00 00 00 00 00 00 00 00 00 00"
                                       " 4b cf eb 30");                       // checksum 0x30EBCF4B

// Unpacks `bytes` (from an exact-size heap copy) into a fresh record of the given kind.
template <typename Record>
bool unpacks(const Bytes& bytes)
{
    Record record{};
    HeapBytes heap(bytes);
    return record.unpack(heap.span());
}

// One record kind: a name for traces, a valid encoding and the matching unpack, so that each test
// below runs the same checks over all four kinds.
struct Kind {
    const char* name;
    Bytes valid;
    bool (*unpack)(const Bytes&);
};

std::vector<Kind> kinds()
{
    return {
        {"header", kDiscoverBytes, unpacks<Header>},
        {"device info", deviceInfoBlock(), unpacks<VLDP::DeviceInfoBlock>},
        {"supported service", serviceBlock(2, 0x0102), unpacks<VLDP::SupportedServiceBlock>},
        {"tame status", tameStatusBlock(), unpacks<VLDP::TameStatusBlock>},
    };
}

} // namespace

TEST(VLDPMessage, KnownWireBytes)
{
    EXPECT_EQ(hexDump(packed(kDiscover, VLDP::kHeaderSize)), hexDump(kDiscoverBytes));
    // Block type 03, service byte 02, value 0x0102 as 02 01, then the checksum.
    EXPECT_EQ(hexDump(serviceBlock(2, 0x0102)), "03 02 02 01 77 09 bb 8a");
    // Block type 04, the 12-byte owner UUID, then the checksum: 17 bytes.
    EXPECT_EQ(hexDump(tameStatusBlock(0x02)), hexDump(concat({{0x04}, Bytes(12, 0x02), {0x7A, 0xF7, 0x61, 0x39}})));
}

TEST(VLDPMessage, DeviceInfoBlockMatchesItsWrittenOutBytes)
{
    // Checks both directions: packing gives the hand-written bytes, and unpacking them gives every
    // field back.
    EXPECT_EQ(hexDump(packed(kDeviceInfo, VLDP::kDeviceInfoBlockSize)), hexDump(kDeviceInfoBytes));

    HeapBytes heap(kDeviceInfoBytes);
    VLDP::DeviceInfoBlock block{};
    ASSERT_TRUE(block.unpack(heap.span()));
    EXPECT_EQ(block.uuid, kDeviceInfo.uuid);
    EXPECT_EQ(block.deviceName, kDeviceInfo.deviceName);
    EXPECT_EQ(block.softwareVersion, kDeviceInfo.softwareVersion);
}

TEST(VLDPMessage, RoundTrips)
{
    HeapBytes headerBytes(kDiscoverBytes);
    Header header{};
    ASSERT_TRUE(header.unpack(headerBytes.span()));
    EXPECT_EQ(header.type, Header::Discover);
    EXPECT_EQ(header.flags, 0x05);
    EXPECT_EQ(header.sequence, 0x1234);
    EXPECT_EQ(header.senderUUID, uuidOf(0x01));
    EXPECT_EQ(header.targetUUID, uuidOf(0x00));
    EXPECT_EQ(header.payloadLength, 0);

    // A full-width name has no NUL and survives whole.
    const std::string name(30, 'N');
    // "current" is shorter than 20 bytes, so its NUL padding lets data() be read as a C string.
    HeapBytes info(deviceInfoBlock(name, "current", 0x44));
    VLDP::DeviceInfoBlock block{};
    ASSERT_TRUE(block.unpack(info.span()));
    EXPECT_EQ(std::string(block.deviceName.data(), block.deviceName.size()), name);
    EXPECT_EQ(std::string(block.softwareVersion.data()), "current");
    EXPECT_EQ(block.uuid, uuidOf(0x44));

    HeapBytes tame(tameStatusBlock(0x07));
    VLDP::TameStatusBlock owner{};
    ASSERT_TRUE(owner.unpack(tame.span()));
    EXPECT_EQ(owner.ownerUUID, uuidOf(0x07));
}

TEST(VLDPMessage, EverySingleBitFlipFails)
{
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(kind.unpack(kind.valid));
        // Covers every bit of every byte, the type byte and the checksum included; the record must
        // refuse each flip, whichever field it hits.
        for (size_t bit = 0; bit < kind.valid.size() * 8; ++bit) {
            Bytes flipped = kind.valid;
            flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(kind.unpack(flipped)) << "bit " << bit;
        }
    }
}

TEST(VLDPMessage, EveryTruncationFailsAndTrailingBytesAreIgnored)
{
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // Every cut from 0 bytes up to one byte short of the full record.
        for (size_t size = 0; size < kind.valid.size(); ++size)
            EXPECT_FALSE(kind.unpack(Bytes(kind.valid.begin(), kind.valid.begin() + size))) << size;
        // Bytes after a valid record do not matter: unpack reads only its own size.
        EXPECT_TRUE(kind.unpack(concat({kind.valid, {0xFF, 0x00, 0x13}})));
    }
}

TEST(VLDPMessage, EachKindRefusesTheOthers)
{
    for (const Kind& reader : kinds())
        for (const Kind& other : kinds())
            if (reader.name != other.name) {
                SCOPED_TRACE(std::string(reader.name) + " reading " + other.name);
                EXPECT_FALSE(reader.unpack(other.valid));
            }
}

TEST(VLDPMessage, HeaderChecksTypeButNotFlagsOrLength)
{
    struct Case {
        const char* name;
        Header header;
        bool valid;
    };
    // Type 4 lies past Whistle (3) and is refused. Flags 0xFF and a payload length of 900 with no
    // payload after it both pass; VLDPManager's table shows that a length not matching the
    // datagram is refused there.
    const Case cases[] = {
        {"type 3", {Header::Whistle, 0x01, 1, uuidOf(1), uuidOf(2), 0}, true},
        {"type 4", {static_cast<Header::Type>(4), 0x01, 1, uuidOf(1), uuidOf(2), 0}, false},
        {"flags 0xFF", {Header::Tame, 0xFF, 1, uuidOf(1), uuidOf(2), 0}, true},
        {"length beyond the datagram", {Header::Inquire, 0x02, 1, uuidOf(1), uuidOf(2), 900}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpacks<Header>(packed(c.header, VLDP::kHeaderSize)), c.valid);
    }
}

TEST(VLDPMessage, FailedUnpackLeavesTheRecordUnchanged)
{
    Header header = kDiscover;
    Bytes damaged = packed(Header{Header::Tame, 0x02, 7, uuidOf(9), uuidOf(8), 3}, VLDP::kHeaderSize);
    // Byte 33 is the last checksum byte of the 34-byte header.
    damaged[33] ^= 1;
    HeapBytes heap(damaged);
    EXPECT_FALSE(header.unpack(heap.span()));
    // The fields keep kDiscover's values: a failed unpack writes no part of the damaged record.
    EXPECT_EQ(header.sequence, 0x1234);
    EXPECT_EQ(header.senderUUID, uuidOf(0x01));
}

TEST(VLDPMessage, ServiceBytesOutsideTheTableReadAsInvalid)
{
    // Unpack succeeds for any service byte; a byte outside the build's table reads as Invalid, and
    // the value is still decoded.
    const std::pair<uint8_t, VLDP::ServiceType> cases[] = {
        {0, VLDP::ServiceType::ExtenderHlx},
        {4, VLDP::ServiceType::ExtenderKbus},
#ifdef VANTORIX_WINDOWS_FLAVOUR
        {5, VLDP::ServiceType::ZavikDevice},
        {6, VLDP::ServiceType::Invalid},
#else
        {5, VLDP::ServiceType::Invalid},
#endif
        {9, VLDP::ServiceType::Invalid},
        {255, VLDP::ServiceType::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.first));
        HeapBytes heap(serviceBlock(c.first, 0x0304));
        VLDP::SupportedServiceBlock block{};
        ASSERT_TRUE(block.unpack(heap.span()));
        EXPECT_EQ(block.serviceType, c.second);
        EXPECT_EQ(block.value, 0x0304);
    }
}

TEST(VLDPMessage, PackNeedsTheWholeSizeAndWritesNothingOtherwise)
{
    const VLDP::DeviceInfoBlock info{uuidOf(1), field<30>("a"), field<20>("b")};
    const VLDP::SupportedServiceBlock service{VLDP::ServiceType::VemraModule, 1};
    const VLDP::TameStatusBlock tame{uuidOf(2)};
    struct Case {
        const char* name;
        size_t size;
        std::function<bool(Orn::Span<uint8_t>)> pack;
    };
    const Case cases[] = {
        {"header", VLDP::kHeaderSize, [](Orn::Span<uint8_t> target) { return kDiscover.pack(target); }},
        {"device info", VLDP::kDeviceInfoBlockSize, [&](Orn::Span<uint8_t> target) { return info.pack(target); }},
        {"service", VLDP::kSupportedServiceBlockSize, [&](Orn::Span<uint8_t> target) { return service.pack(target); }},
        {"tame status", VLDP::kTameStatusBlockSize, [&](Orn::Span<uint8_t> target) { return tame.pack(target); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three spare 0xEE bytes after the exact size show whether pack writes past the span.
        Bytes exact(c.size + 3, 0xEE);
        EXPECT_TRUE(c.pack(Orn::Span<uint8_t>(exact.data(), c.size)));
        EXPECT_EQ(exact[c.size], 0xEE);
        // One byte short: pack must fail and leave every byte as it was.
        Bytes shorter(c.size - 1, 0xEE);
        EXPECT_FALSE(c.pack(Orn::Span<uint8_t>(shorter.data(), shorter.size())));
        EXPECT_EQ(shorter, Bytes(c.size - 1, 0xEE));
        EXPECT_FALSE(c.pack(Orn::Span<uint8_t>()));
        // A null pointer with a non-zero size is refused just like an empty span.
        EXPECT_FALSE(c.pack(Orn::Span<uint8_t>(nullptr, 100)));
    }
}

TEST(VLDPMessage, ValidationOfSpans)
{
    // A null data pointer fails whatever size it claims.
    EXPECT_FALSE(VLDP::containsValidKnownBlock(Orn::Span<const uint8_t>(nullptr, 67)));
    EXPECT_FALSE(VLDP::containsValidBlock(Orn::Span<const uint8_t>(nullptr, 67), 34));
    EXPECT_FALSE(VLDP::containsValidKnownBlock(Orn::Span<const uint8_t>()));

    // Type 2 with 5 filler bytes: 1 + 5 + 4 = 10 bytes with a good checksum.
    HeapBytes unknown(rawBlock(2, 5));
    // The caller gives the block length: 10 matches, while 11 asks for more than the span holds.
    EXPECT_TRUE(VLDP::containsValidBlock(unknown.span(), 10));
    EXPECT_FALSE(VLDP::containsValidBlock(unknown.span(), 11));
    // The same well-formed bytes fail containsValidKnownBlock, while the packed service block
    // below passes.
    EXPECT_FALSE(VLDP::containsValidKnownBlock(unknown.span()));

    HeapBytes service(serviceBlock(1));
    EXPECT_TRUE(VLDP::containsValidKnownBlock(service.span()));
}
