#include "orn/CRC.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}

TEST(CRCSoft32, NothingFoldedIn)
{
    Orn::CRCSoft32 crc;
    EXPECT_EQ(crc.getCRCSum(), 0xFFFFFFFFu);
    EXPECT_EQ(crc.getNCRCSum(), 0u);
}

TEST(CRCSoft32, CatalogueCheckValues)
{
    Orn::CRCSoft32 crc;
    crc.updateBlock(kCheck, sizeof kCheck);
    EXPECT_EQ(crc.getCRCSum(), 0x340BC6D9u);  // CRC-32/JAMCRC
    EXPECT_EQ(crc.getNCRCSum(), 0xCBF43926u); // CRC-32
    EXPECT_EQ(crc.getCRCSum(), 0x340BC6D9u);  // reading does not change the register
}

TEST(CRCSoft32, BlockEqualsBytesAndResetRestarts)
{
    Orn::CRCSoft32 bytewise;
    for (uint8_t byte : kCheck)
        bytewise.update(byte);
    Orn::CRCSoft32 crc;
    crc.updateBlock(kCheck, sizeof kCheck);
    EXPECT_EQ(crc.getCRCSum(), bytewise.getCRCSum());

    crc.updateBlock(kCheck, 0);
    EXPECT_EQ(crc.getCRCSum(), 0x340BC6D9u);

    // Without a reset the second run continues the first.
    const uint8_t twice[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Orn::CRCSoft32 joined;
    joined.updateBlock(twice, sizeof twice);
    crc.updateBlock(kCheck, sizeof kCheck);
    EXPECT_EQ(crc.getCRCSum(), joined.getCRCSum());

    crc.reset();
    crc.updateBlock(kCheck, sizeof kCheck);
    EXPECT_EQ(crc.getCRCSum(), 0x340BC6D9u);
    Orn::ICRC& generic = crc;
    generic.init();
    generic.updateBlock(kCheck, sizeof kCheck);
    EXPECT_EQ(generic.getCRCSum(), 0x340BC6D9u);
}
