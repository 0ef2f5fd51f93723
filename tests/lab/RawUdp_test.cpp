#include "lab/RawUdp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string packetHex(uint32_t from, uint16_t fromPort, uint32_t to, uint16_t toPort, const std::string& data)
{
    const Lab::Bytes packet = Lab::buildUdpPacket(from, fromPort, to, toPort,
                                                  reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return Lab::toHex(packet.data(), packet.size());
}

} // namespace

TEST(RawUdp, PacketsCarryTheGivenSourceAndBothChecksums)
{
    struct Case {
        const char* name;
        uint32_t from;
        uint16_t fromPort;
        uint32_t to;
        uint16_t toPort;
        std::string data;
        const char* hex;
    };
    // Header: 45 00, total length, id 0, no fragment, TTL 64, UDP, checksum, source, destination;
    // then ports, UDP length, UDP checksum and the data. An odd length pads the checksum's last word.
    const Case cases[] = {
        {"0.0.0.0 to the limited broadcast", 0x00000000, 5353, 0xFFFFFFFF, 4792, "hello",
         "45000021" "00000000" "40117acd" "00000000" "ffffffff" "14e912b8" "000d9461" "68656c6c6f"},
        {"unicast with an odd length", 0xC612010A, 4792, 0xC6120001, 50000, "abc",
         "4500001f" "00000000" "4011ed9e" "c612010a" "c6120001" "12b8c350" "000bd83c" "616263"},
        {"no data", 0x00000000, 5353, 0xFFFFFFFF, 4792, "",
         "4500001c" "00000000" "40117ad2" "00000000" "ffffffff" "14e912b8" "0008d83d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(packetHex(c.from, c.fromPort, c.to, c.toPort, c.data), c.hex);
    }
}
