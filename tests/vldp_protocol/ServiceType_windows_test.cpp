/*
 * Checks the Windows flavour's service table. toServiceType maps byte 5 to ZavikDevice, while 6
 * and 255 become Invalid. A supported-service block carrying ZavikDevice keeps that type through
 * pack and unpack.
 */
#include "vldp_protocol/ServiceType.h"

#include "vldp_protocol/VLDPMessage.h"

#include <gtest/gtest.h>

// Built with the Windows flavour's table, which knows service kind 5.

TEST(ServiceTypeWindowsFlavour, FiveIsAServiceKindAndSixIsNot)
{
    EXPECT_EQ(VLDP::toServiceType(4), VLDP::ServiceType::ExtenderKbus);
    EXPECT_EQ(VLDP::toServiceType(5), VLDP::ServiceType::ZavikDevice);
    EXPECT_EQ(VLDP::toServiceType(6), VLDP::ServiceType::Invalid);
    EXPECT_EQ(VLDP::toServiceType(255), VLDP::ServiceType::Invalid);
}

TEST(ServiceTypeWindowsFlavour, BlockWithByteFiveUnpacks)
{
    // The value 0x0102 only fills the block; the service type is the only field checked after the
    // round trip.
    const VLDP::SupportedServiceBlock out{VLDP::ServiceType::ZavikDevice, 0x0102};
    uint8_t bytes[VLDP::kSupportedServiceBlockSize];
    ASSERT_TRUE(out.pack(Orn::Span<uint8_t>(bytes, sizeof bytes)));
    VLDP::SupportedServiceBlock in{};
    ASSERT_TRUE(in.unpack(Orn::Span<const uint8_t>(bytes, sizeof bytes)));
    EXPECT_EQ(in.serviceType, VLDP::ServiceType::ZavikDevice);
}
