/*
 * Tests the lab's VLDP wire helpers. makeBlock builds framed blocks of any type, arrangeAnswer
 * rebuilds a controller's answer from a JSON list of blocks, and noiseBytes makes filler
 * datagrams. The helpers pack protocol structs into byte vectors. The Answer fixture builds a
 * reference datagram, and each case recombines the fixture's parts into the bytes it expects.
 * Datagrams whose shape does not match must come back from arrangeAnswer unchanged.
 */
#include "lab/VldpWire.h"

#include "Hex.h"

#include "vldp_protocol/VLDPMessage.h"

#include <gtest/gtest.h>

namespace {

using Lab::Bytes;

// Packs a block into exactly size bytes. If the block does not fit, pack returns false and the
// test fails, but the vector is still returned.
template <typename Block>
Bytes pack(const Block& block, size_t size)
{
    Bytes bytes(size);
    EXPECT_TRUE(block.pack(Orn::Span<uint8_t>(bytes.data(), bytes.size())));
    return bytes;
}

// Concatenates the parts in the order given; an empty list gives an empty result.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An answer as the protocol manager lays it out: header, device info, two services, tame status.
struct Answer {
    Bytes info = pack(VLDP::DeviceInfoBlock{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {'c', 't', 'r', 'l'}, {'1'}},
                      VLDP::kDeviceInfoBlockSize);
    // Two 8-byte service blocks. The second has a service type outside the named values and a
    // nonzero value, so both kinds of service survive rearranging.
    Bytes services = join({pack(VLDP::SupportedServiceBlock{VLDP::ServiceType::ExtenderNbus, 0}, 8),
                           pack(VLDP::SupportedServiceBlock{static_cast<VLDP::ServiceType>(9), 0x0102}, 8)});
    Bytes tame = pack(VLDP::TameStatusBlock{{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}}, VLDP::kTameStatusBlockSize);

    // Header alone, packed for the given payload length. The tests compare arranged answers
    // against this, so only the length and whatever pack derives from it may differ from the
    // original header.
    Bytes datagram(uint16_t payloadLength) const
    {
        const VLDP::Header header{VLDP::Header::Discover, 0x06, 0x1234, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
                                  {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, payloadLength};
        return pack(header, VLDP::kHeaderSize);
    }
    // Info (67 bytes), services (16) and tame (17) add up to the 100-byte payload declared here.
    Bytes whole() const { return join({datagram(100), info, services, tame}); }
};

// Wraps the block list in a one-controller config and returns that controller's parsed block
// items.
std::vector<Lab::BlockItem> items(const std::string& blocksJson)
{
    std::string error;
    auto config = Lab::parseConfig(
        R"({"controllers": [{"address": "198.18.1.10", "vldp": {"blocks": )" + blocksJson + "}}]}", error);
    EXPECT_TRUE(config) << error;
    return *config->controllers.at(0).vldp->blocks;
}

// Flips the last byte of each whole blockSize-long stretch; a trailing partial stretch is left
// alone. For example, 16 service bytes with blockSize 8 get bytes 7 and 15 flipped.
Bytes damaged(Bytes bytes, size_t blockSize)
{
    for (size_t end = blockSize; end <= bytes.size(); end += blockSize)
        bytes[end - 1] ^= 0xFF;
    return bytes;
}

// A block is a type byte, then the data, then four trailing bytes: 3 data bytes give 8 in all, 5
// give 10.
TEST(VldpWire, MakesWellFormedBlocksOfAnyType)
{
    // Service type 2, value 0x0102: the protocol's own example.
    EXPECT_EQ(hexDump(Lab::makeBlock(3, {0x02, 0x02, 0x01})), "03 02 02 01 77 09 bb 8a");
    const Bytes odd = Lab::makeBlock(2, Bytes(5, 0xAA));
    ASSERT_EQ(odd.size(), 10u);
    EXPECT_TRUE(VLDP::containsValidBlock(Orn::Span<const uint8_t>(odd.data(), odd.size()), odd.size()));
    EXPECT_FALSE(VLDP::containsValidKnownBlock(Orn::Span<const uint8_t>(odd.data(), odd.size())));
}

TEST(VldpWire, LaysOutThePayloadAsConfigured)
{
    const Answer answer;
    const Bytes original = answer.whole();
    ASSERT_EQ(original.size(), 34u + 100u);
    struct Case {
        const char* name;
        const char* blocks;
        Bytes payload;
    };
    const Case cases[] = {
        {"same order", R"(["info", "services", "tame"])", join({answer.info, answer.services, answer.tame})},
        {"reversed, info twice", R"(["tame", "services", "info", "info"])",
         join({answer.tame, answer.services, answer.info, answer.info})},
        {"nothing", "[]", {}},
        {"damaged info", R"([{"damaged": "info"}, "tame"])", join({damaged(answer.info, 67), answer.tame})},
        {"damaged services", R"([{"damaged": "services"}])", damaged(answer.services, 8)},
        {"raw and foreign block", R"(["info", {"raw": "0102ff"}, {"type": 2, "data": "aabbccddee"}])",
         join({answer.info, Bytes{1, 2, 0xFF}, Lab::makeBlock(2, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE})})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The 2 is the number of service blocks the answer must hold for arrangeAnswer to take it
        // apart.
        const Bytes arranged = Lab::arrangeAnswer(original.data(), original.size(), 2, items(test.blocks));
        // The header follows the new payload and still checks out.
        EXPECT_EQ(hexDump(arranged),
                  hexDump(join({answer.datagram(static_cast<uint16_t>(test.payload.size())), test.payload})));
        VLDP::Header header{};
        EXPECT_TRUE(header.unpack(Orn::Span<const uint8_t>(arranged.data(), arranged.size())));
    }
}

// Each mismatch returns the input byte for byte: a wrong service count, one byte missing, a
// corrupt header, or nothing at all.
TEST(VldpWire, AnswersOfAnotherShapeStayAsTheyAre)
{
    const Answer answer;
    const Bytes original = answer.whole();
    Bytes badHeader = original;
    // Flipping one bit inside the 34-byte header makes its own check fail on unpack.
    badHeader[30] ^= 0x01;
    struct Case {
        const char* name;
        Bytes datagram;
        size_t services;
    };
    const Case cases[] = {
        {"service count differs", original, 1},
        {"cut short", Bytes(original.begin(), original.end() - 1), 2},
        {"header checksum wrong", badHeader, 2},
        {"empty", {}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Lab::arrangeAnswer(test.datagram.data(), test.datagram.size(), test.services, items(R"(["tame"])")),
                  test.datagram);
    }
}

TEST(VldpWire, NoiseRepeatsItsPatternOrDrawsBytesBySeed)
{
    // A pattern repeats and is cut at the size: 01 02 for 5 bytes gives 01 02 01 02 01. With no
    // pattern, bytes are drawn from the seed, so the same seed repeats and another seed differs.
    EXPECT_EQ(hexDump(Lab::noiseBytes({0x01, 0x02}, 5, 1)), "01 02 01 02 01");
    EXPECT_EQ(Lab::noiseBytes({}, 1500, 7).size(), 1500u);
    EXPECT_EQ(Lab::noiseBytes({}, 64, 7), Lab::noiseBytes({}, 64, 7));
    EXPECT_NE(Lab::noiseBytes({}, 64, 7), Lab::noiseBytes({}, 64, 8));
    EXPECT_TRUE(Lab::noiseBytes({}, 0, 7).empty());
}

} // namespace
