#include "IPCollector.h"

#include "log.h"
#include "mdns_discover/MDNSDiscovery.h"

#include <gtest/gtest.h>

// Runs inside the finder's side of a lab made from IPCollector_lab.json (in the Windows build
// under Wine): one controller answers mDNS.

TEST(IPCollectorLab, DestroyedWithoutJoinWaitsForTheStartedSide)
{
    logEnable(false);
    MDNS_Discover::entries.clear();
    {
        IPCollector collector(1, 1);
        // As when the VLDP start throws after this one: the caller leaves without Join.
        collector.RunMDNS();
    }
    // The search had run to its end before the collector was gone.
    ASSERT_EQ(MDNS_Discover::entries.size(), 1u);
    EXPECT_EQ(MDNS_Discover::entries[0].ip, "198.18.1.20");
}
