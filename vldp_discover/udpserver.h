#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Takes every datagram the transport receives.
class IReceive {
public:
    virtual ~IReceive() = default;
    // The bytes are valid only during the call; the address is IPv4 in host byte order.
    virtual void receive(uint8_t* data, size_t size, uint32_t senderAddress) = 0;
};

// The VLDP client's UDP transport: one IPv4 socket on port 4792 of every local address, with
// broadcast on, one receive always pending, every datagram sent to 255.255.255.255:4792.
// Its handlers run on the thread that runs the owner's io_context.
class udp_server {
public:
    static constexpr unsigned short kPort = 4792;
    // Datagrams are handed on cut to this size.
    static constexpr size_t kReceiveBufferSize = 1024;
#ifdef _WIN32
    // On Windows a receive cut to the buffer fails at once with the message-size error and still
    // posts a completion packet, so Asio completes the operation twice (a use after free). A buffer that holds
    // any UDP datagram is never cut; handle_receive hands on the first kReceiveBufferSize bytes.
    static constexpr size_t kReceiveCapacity = 65536;
#else
    static constexpr size_t kReceiveCapacity = kReceiveBufferSize;
#endif

    explicit udp_server(IReceive* receiver);

    // Opens and binds the socket and arms the first receive; throws boost::system::system_error
    // naming the failed step ("open", "bind", "set_option").
    void init(boost::asio::io_context& context);
    void start_receive();
    void handle_receive(const boost::system::error_code& error, size_t bytes);
    // Sends a copy of the bytes as one datagram to the broadcast address; returns at once.
    void send(const uint8_t* bytes, size_t count);
    void handle_send(const boost::system::error_code& error, size_t bytes);
    // Closes and releases the socket; nothing when there is none.
    void stop();

private:
    IReceive* receiver;
    std::unique_ptr<boost::asio::ip::udp::socket> socket;
    boost::asio::ip::udp::endpoint remoteEndpoint{boost::asio::ip::address_v4::any(), 0};
    std::array<uint8_t, kReceiveCapacity> buffer{};
};
