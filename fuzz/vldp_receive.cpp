// Any datagram reaching the finder's VLDP client after its Discover request: the manager's
// checks and answers, and the endpoint's reading of a response.

#include "log.h"
#include "vldp_discover/ControllerInfo.h"
#include "vldp_protocol/VLDPManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    logEnable(false);
    std::vector<Entry> entries;
    udp_server server(nullptr); // no socket: answers go nowhere
    ControllerInfo endpoint(entries, server);
    VLDPManager manager;
    manager.init(&endpoint);
    manager.sendRequest(VLDP::Header::Discover, VLDPManager::kBroadcastAddress, VLDP::UUID{}, nullptr);
    manager.receive(Orn::Span<const uint8_t>(data, size), 0xC0A80114, nullptr);
    return 0;
}
