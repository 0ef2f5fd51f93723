#include "orn/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(LittleEndianInputDeserializer, ReadsLeastSignificantByteFirstAndMovesOn)
{
    const uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88, 0xAB};
    Orn::LittleEndianInputDeserializer reader(bytes);
    EXPECT_EQ(reader.Uint16(), 0x1234);
    EXPECT_EQ(reader.Uint32(), 0x345678u);
    EXPECT_EQ(reader.Uint64(), 0x8807060504030201ull);
    EXPECT_EQ(reader.Uint8(), 0xAB);
}

TEST(LittleEndianInputDeserializer, ByteBlockPointsInPlaceAndSkips)
{
    uint8_t bytes[14] = {};
    bytes[12] = 0x5A;
    Orn::LittleEndianInputDeserializer reader(bytes);
    EXPECT_EQ(reader.byteBlock(12), bytes);
    EXPECT_EQ(reader.Uint8(), 0x5A);
    reader.init(bytes + 12);
    EXPECT_EQ(reader.Uint8(), 0x5A);
}

TEST(LittleEndianOutputSerializer, WritesLittleEndianAndRefusesWhatDoesNotFit)
{
    uint8_t buffer[3] = {0xEE, 0xEE, 0xEE};
    Orn::LittleEndianOutputSerializer writer(Orn::Span<uint8_t>(buffer, 3));
    EXPECT_FALSE(writer.addUint32(0x11223344));
    EXPECT_EQ(writer.freeBytes(), 3u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_TRUE(writer.addUint16(0x1234));
    EXPECT_EQ(writer.freeBytes(), 1u);
    EXPECT_TRUE(writer.addUint8(0x56));
    EXPECT_FALSE(writer.addUint8(0x78));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{0x34, 0x12, 0x56}));
}

TEST(LittleEndianOutputSerializer, WidthsAndByteBlocks)
{
    uint8_t buffer[16] = {};
    Orn::LittleEndianOutputSerializer writer(Orn::Span<uint8_t>(buffer, sizeof buffer));
    const uint8_t block[] = {0xA1, 0xA2};
    EXPECT_TRUE(writer.addUint64(0x0807060504030201ull));
    EXPECT_TRUE(writer.addUint32(0xD4C3B2A1));
    EXPECT_TRUE(writer.addByteBlock(block, 2));
    EXPECT_FALSE(writer.addByteBlock(block, 3));
    EXPECT_TRUE(writer.addByteBlock(nullptr, 0));
    EXPECT_EQ(writer.freeBytes(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 14),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xA2}));
}

TEST(LittleEndianOutputSerializer, DefaultSpanRefusesEveryByte)
{
    Orn::LittleEndianOutputSerializer writer{Orn::Span<uint8_t>()};
    EXPECT_FALSE(writer.addUint8(1));
    EXPECT_TRUE(writer.addByteBlock(nullptr, 0));
    uint8_t buffer[2];
    writer.init(buffer, 2);
    EXPECT_TRUE(writer.addUint16(0xBEEF));
    EXPECT_EQ(buffer[0], 0xEF);
}
