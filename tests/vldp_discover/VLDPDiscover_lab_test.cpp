#include "vldp_discover/VLDPDiscover.h"

#include "Entries.h"
#include "Slowness.h"
#include "log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs inside the finder's side of a lab made from VLDPDiscover_lab.json (in the Windows build
// under Wine): real sockets against the lab's simulated controllers.

namespace {

// Service byte 5 is a service kind in the Windows build only.
#ifdef VANTORIX_WINDOWS_FLAVOUR
const char* const kLabelOfFive = "zavik_device";
#else
const char* const kLabelOfFive = "unknown";
#endif

// Keeps the first datagram from 198.18.1.10, ctrl-7's answer, and hands everything on.
class KeepingAnswer : public VLDP_Discover {
public:
    void receive(uint8_t* data, size_t size, uint32_t senderAddress) override
    {
        if (senderAddress == kCtrl7 && answer.empty())
            answer.assign(data, data + size);
        VLDP_Discover::receive(data, size, senderAddress);
    }

    static constexpr uint32_t kCtrl7 = 0xC612010A;
    std::vector<uint8_t> answer;
};

} // namespace

TEST(VLDPDiscoverLab, EveryAnsweringControllerBecomesOneEntry)
{
    logEnable(false);
    VLDP_Discover discovery;
    // The last answer leaves 300 ms after the request; the wait leaves room for a slow machine.
    ASSERT_TRUE(discovery.discover(2 * kSlowness));
    EXPECT_TRUE(sameFields(discovery.entries, {{"198.18.1.10", "ctrl-7", "2.1.4", "extender_nbus"},
                                               {"198.18.1.11", "zavik-1", "0.9", kLabelOfFive},
                                               {"198.18.1.12", "odd-1", "1.0.0", "unknown"},
                                               {"198.18.1.13", "bare", "3.0", ""}}));
}

TEST(VLDPDiscoverLab, PortHeldByAnotherSocketFailsTheRun)
{
    using boost::asio::ip::udp;
    boost::asio::io_context context;
    udp::socket holder(context, udp::endpoint(udp::v4(), udp_server::kPort));
    VLDP_Discover discovery;
    testing::internal::CaptureStderr();
    const bool found = discovery.discover(0);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(found);
    EXPECT_NE(error.find("bind"), std::string::npos) << error;
    EXPECT_TRUE(discovery.entries.empty());
}

// The run's endpoint ends with the run: a copy of an answer handed on afterwards reaches nothing.
TEST(VLDPDiscoverLab, AnswerHandedOnAfterTheRunReachesNoEndpoint)
{
    logEnable(false);
    KeepingAnswer discovery;
    ASSERT_TRUE(discovery.discover(1));
    ASSERT_FALSE(discovery.answer.empty());
    const size_t found = discovery.entries.size();
    discovery.receive(discovery.answer.data(), discovery.answer.size(), KeepingAnswer::kCtrl7);
    EXPECT_EQ(discovery.entries.size(), found);
}
