#pragma once

#include "Entry.h"
#include "vldp_discover/udpserver.h"
#include "vldp_protocol/VLDPManager.h"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <vector>

// One VLDP discovery: broadcasts a Discover request, listens for a fixed time on an I/O thread of
// its own and keeps one entry per controller that answered.
class VLDP_Discover : public IReceive {
public:
    VLDP_Discover() = default;
    ~VLDP_Discover() override = default;

    // Hands a received datagram to the protocol manager.
    void receive(uint8_t* data, size_t size, uint32_t senderAddress) override;
    // Runs one discovery for `seconds`; true with `entries` sorted by address, one per address.
    // False, after writing the reason to standard error, when the run could not be carried out.
    bool discover(unsigned int seconds);

    std::vector<Entry> entries;

private:
    void runIO(boost::asio::io_context& context);

    VLDPManager manager;
    std::exception_ptr ioFailure;
};
