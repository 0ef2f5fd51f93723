/*
 * Checks that in the Windows flavour service byte 5 is labelled zavik_device, with extender_kbus
 * at 4 and unknown at 6.
 */
#include "vldp_discover/ServiceKind.h"

#include <gtest/gtest.h>

#include <string>

TEST(ServiceKindWindowsFlavour, FiveIsAZavikDevice)
{
    EXPECT_EQ(std::string(serviceKindLabel(VLDP::toServiceType(4))), "extender_kbus");
    EXPECT_EQ(std::string(serviceKindLabel(VLDP::toServiceType(5))), "zavik_device");
    EXPECT_EQ(std::string(serviceKindLabel(VLDP::toServiceType(6))), "unknown");
}
