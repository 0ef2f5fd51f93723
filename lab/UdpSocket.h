#pragma once

#include "lab/SimConfig.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace Lab {

// One received datagram; the bytes are valid only during the handler's call.
struct Datagram {
    uint32_t from = 0;
    uint16_t fromPort = 0;
    uint32_t to = 0;       // the destination address it carried: tells a broadcast from a unicast
    uint16_t toPort = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// A UDP socket of the simulator: bound with address reuse, so that a socket on 0.0.0.0 and one
// per controller address can share a port; it hands over every datagram with the destination
// address it was sent to.
class UdpSocket {
public:
    using Handler = std::function<void(const Datagram&)>;

    explicit UdpSocket(boost::asio::io_context& context);

    // Throws boost::system::system_error naming the failed step.
    void bind(uint32_t address, uint16_t port);
    // Joins 224.0.0.251 (or another group) on the interface with this index (0: the system's choice).
    void joinGroup(uint32_t group, unsigned interfaceIndex);
    // Sets the receive buffer past the system's ceiling for ordinary sockets (root only).
    void forceReceiveBuffer(int bytes);
    // Hands every datagram to the handler until the socket is closed.
    void startReceive(Handler handler);
    // Sends a copy of the bytes; errors are ignored, as on a real network.
    void sendTo(const uint8_t* data, size_t size, uint32_t address, uint16_t port);
    void sendTo(std::shared_ptr<const Bytes> bytes, uint32_t address, uint16_t port);
    // Sends at once, queuing nothing: what the socket cannot take now is dropped (for floods).
    void sendNow(const uint8_t* data, size_t size, uint32_t address, uint16_t port);
    void close();

private:
    void armWait();
    void drain();

    boost::asio::ip::udp::socket socket;
    uint16_t localPort = 0;
    Handler handler;
    // Large enough for any UDP datagram, so that sizes are recorded as sent.
    std::unique_ptr<uint8_t[]> buffer;
};

// Binds, or throws std::runtime_error that names the address and port as well as the reason.
void bindOrExplain(UdpSocket& socket, uint32_t address, uint16_t port);

} // namespace Lab
