/*
 * Checks how VLDPParser scans a payload into stored blocks and how reading walks them. The helpers
 * build payloads from well-formed, damaged, truncated and filler bytes. storedTypes rewinds the
 * parser and lists the type of each block it can still reach. The table test compares both the
 * block count and that list for each case. The other tests cover null and empty payloads, the cap
 * of sixteen stored blocks, peeking versus consuming and rewinding, and every prefix of a mixed
 * payload.
 */
#include "vldp_protocol/VLDPParser.h"

#include "VLDPBytes.h"

#include <gtest/gtest.h>

using VLDP::BlockType;

namespace {

// Rewinds first, so the list covers every stored block however far earlier reads went. The loop
// advances only through getNext, since getNextBlockType peeks without consuming.
std::vector<BlockType> storedTypes(VLDPParser& parser)
{
    std::vector<BlockType> types;
    parser.rewind();
    BlockType type;
    while (parser.getNextBlockType(type)) {
        types.push_back(type);
        VLDP::TameStatusBlock any;
        parser.getNext(any); // takes the block whatever its type
    }
    return types;
}

Bytes damaged(Bytes block)
{
    // Flipping the top bit of the last byte keeps the block's length and type byte but makes the
    // parser reject it, as the damaged cases expect.
    block.back() ^= 0x80;
    return block;
}

// Precondition: count is at most bytes.size().
Bytes prefix(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

Bytes filler(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(0x40 + i * 7);
    return bytes;
}

// Short aliases keep each expected list in the table on one line.
const auto DI = BlockType::DeviceInfo;
const auto SS = BlockType::SupportedService;
const auto TS = BlockType::TameStatus;

} // namespace

TEST(VLDPParser, ScanTable)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<BlockType> stored;
    };
    // Each case pairs a payload with the types expected in stored order. The damaged cases pin the
    // resync rule: with at least 67 bytes from the damaged block's start, the scan skips those 67
    // and resumes, losing blocks that start inside them; with fewer, the scan stops.
    const Case cases[] = {
        {"empty", {}, {}},
        {"device info then tame status", concat({deviceInfoBlock(), tameStatusBlock()}), {DI, TS}},
        {"well-formed block of an unknown type is skipped whole",
         concat({serviceBlock(1), rawBlock(2, 5), serviceBlock(2)}),
         {SS, SS}},
        {"unknown block of the largest size", concat({rawBlock(9, 62), tameStatusBlock()}), {TS}},
        {"type bytes 0, 5 and 255 in frames of the known sizes are no blocks",
         concat({rawBlock(0, 62), rawBlock(5, 3), rawBlock(255, 12), serviceBlock(1)}),
         {SS}},
        {"one trailing byte", concat({serviceBlock(1), {0x01}}), {SS}},
        {"four trailing bytes", concat({serviceBlock(1), {0x01, 0x02, 0x03, 0x04}}), {SS}},
        {"damaged block with 67 bytes or more after its start: 67 skipped, blocks inside lost",
         concat({damaged(serviceBlock(1)), serviceBlock(2), filler(51), tameStatusBlock(), serviceBlock(3)}),
         {TS, SS}},
        {"damaged block with fewer than 67 bytes left ends the scan",
         concat({serviceBlock(0), damaged(serviceBlock(1)), serviceBlock(2), serviceBlock(3)}),
         {SS}},
        {"truncated device info at the end", concat({serviceBlock(4), prefix(deviceInfoBlock(), 40)}),
         {SS}},
        {"blocks in any order", concat({tameStatusBlock(), serviceBlock(3), deviceInfoBlock()}), {TS, SS, DI}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes heap(c.payload);
        VLDPParser parser(heap.span(), 0x0A000005, 0xFFFFFFFF);
        // The count must match the number of blocks actually walked, so no block is counted but
        // unreachable.
        EXPECT_EQ(parser.getTotalBlockCount(), c.stored.size());
        EXPECT_EQ(storedTypes(parser), c.stored);
    }
}

TEST(VLDPParser, NullOrEmptyPayload)
{
    // A default span and a zero-length span over a real pointer must behave alike.
    for (const Orn::Span<const uint8_t>& payload :
         {Orn::Span<const uint8_t>(), Orn::Span<const uint8_t>(reinterpret_cast<const uint8_t*>("x"), 0)}) {
        VLDPParser parser(payload, 1, 2);
        EXPECT_EQ(parser.getTotalBlockCount(), 0u);
        // Seeded with a valid type, so the check shows a failed peek writes Invalid rather than
        // leaving the old value.
        BlockType type = BlockType::DeviceInfo;
        EXPECT_FALSE(parser.getNextBlockType(type));
        EXPECT_EQ(type, BlockType::Invalid);
        VLDP::DeviceInfoBlock info;
        EXPECT_FALSE(parser.getNext(info));
    }
}

TEST(VLDPParser, StoresTheFirstSixteenBlocksOnly)
{
    Bytes payload;
    // The second argument puts each block's index in its value, so the values read back show which
    // blocks were kept: the first sixteen, in order.
    for (uint16_t i = 0; i < 20; ++i)
        payload = concat({payload, serviceBlock(1, i)});
    HeapBytes heap(payload);
    VLDPParser parser(heap.span(), 0, 0);
    ASSERT_EQ(parser.getTotalBlockCount(), 16u);
    for (uint16_t i = 0; i < 16; ++i) {
        VLDP::SupportedServiceBlock service{};
        ASSERT_TRUE(parser.getNext(service));
        EXPECT_EQ(service.value, i);
    }
    VLDP::SupportedServiceBlock service{};
    EXPECT_FALSE(parser.getNext(service));
}

TEST(VLDPParser, ReadingPeeksConsumesAndRewinds)
{
    HeapBytes heap(concat({serviceBlock(3, 7), tameStatusBlock(0x05), deviceInfoBlock("n", "v")}));
    VLDPParser parser(heap.span(), 0xC0A80114, 0xC0A80114);
    EXPECT_EQ(parser.senderAddress, 0xC0A80114u);
    EXPECT_EQ(parser.replyAddress, 0xC0A80114u);

    BlockType type;
    EXPECT_TRUE(parser.getNextBlockType(type));
    EXPECT_EQ(type, SS);
    EXPECT_TRUE(parser.getNextBlockType(type));
    EXPECT_EQ(type, SS);

    // Asking for the wrong kind still takes the block.
    VLDP::DeviceInfoBlock info{};
    // The mismatched getNext fails but still consumes the service block, so the next peek sees the
    // tame status.
    EXPECT_FALSE(parser.getNext(info));
    EXPECT_TRUE(parser.getNextBlockType(type));
    EXPECT_EQ(type, TS);

    VLDP::TameStatusBlock tame{};
    EXPECT_TRUE(parser.getNext(tame));
    EXPECT_EQ(tame.ownerUUID, uuidOf(0x05));
    // info now receives the third block, the device info.
    EXPECT_TRUE(parser.getNext(info));
    EXPECT_FALSE(parser.getNextBlockType(type));

    parser.rewind();
    EXPECT_TRUE(parser.getNextBlockType(type));
    EXPECT_EQ(type, SS);
}

TEST(VLDPParser, EveryTruncationStaysInsideThePayload)
{
    // Mixes every known kind, an unknown type and a damaged block followed by 70 filler bytes, so
    // a truncation lands at each offset of each.
    const Bytes payload = concat({deviceInfoBlock(), rawBlock(2, 20), serviceBlock(3), damaged(serviceBlock(1)),
                                  filler(70), tameStatusBlock()});
    // Every prefix from empty to whole must parse without reading past its end and without
    // exceeding the cap.
    for (size_t size = 0; size <= payload.size(); ++size) {
        HeapBytes heap(prefix(payload, size));
        VLDPParser parser(heap.span(), 0, 0);
        EXPECT_LE(parser.getTotalBlockCount(), 16u);
        storedTypes(parser);
    }
}
