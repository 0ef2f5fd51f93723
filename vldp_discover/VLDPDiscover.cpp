#include "vldp_discover/VLDPDiscover.h"

#include "vldp_discover/ControllerInfo.h"

#include <boost/bind/bind.hpp>
#include <boost/core/ref.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

namespace {

// The run's endpoint lives on the run's stack: when the run ends, on every path, the manager lets
// go of it.
class EndpointRelease {
public:
    explicit EndpointRelease(VLDPManager& manager) : manager(manager) {}
    EndpointRelease(const EndpointRelease&) = delete;
    EndpointRelease& operator=(const EndpointRelease&) = delete;
    ~EndpointRelease() { manager.init(nullptr); }

private:
    VLDPManager& manager;
};

} // namespace

void VLDP_Discover::receive(uint8_t* data, size_t size, uint32_t senderAddress)
{
    manager.receive(Orn::Span<const uint8_t>(data, size), senderAddress, nullptr);
}

void VLDP_Discover::runIO(boost::asio::io_context& context)
{
    // An exception must not leave the thread; the run reports it once the thread is joined.
    try {
        context.run();
    } catch (...) {
        ioFailure = std::current_exception();
    }
}

bool VLDP_Discover::discover(unsigned int seconds)
{
    boost::asio::io_context context;
    udp_server server(this);
    ControllerInfo endpoint(entries, server);
    const EndpointRelease release(manager);
    std::thread ioThread;
    ioFailure = nullptr;
    try {
        server.init(context);
        manager.init(&endpoint);
        const VLDP::UUID everyDevice{};
        manager.sendRequest(VLDP::Header::Discover, VLDPManager::kBroadcastAddress, everyDevice, nullptr);
        // Only now may another thread call the manager: the endpoint is attached and the
        // request's sequence number is set.
        ioThread = std::thread(boost::bind(&VLDP_Discover::runIO, this, boost::ref(context)));
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
        context.stop();
        ioThread.join();
        server.stop();
        if (ioFailure)
            std::rethrow_exception(ioFailure);
    } catch (const std::exception& error) {
        if (ioThread.joinable()) {
            context.stop();
            ioThread.join();
        }
        server.stop();
        std::cerr << error.what() << std::endl;
        return false;
    }

    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return true;
}
