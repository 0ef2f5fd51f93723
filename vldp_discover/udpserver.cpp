#include "vldp_discover/udpserver.h"

#include "log.h"

#include <boost/asio/placeholders.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>
#include <vector>

using boost::asio::ip::udp;

udp_server::udp_server(IReceive* receiver) : receiver(receiver) {}

void udp_server::init(boost::asio::io_context& context)
{
    // No address reuse: a second finder on this host must fail to bind, not share the port.
    socket = std::make_unique<udp::socket>(context, udp::endpoint(udp::v4(), kPort));
    socket->set_option(boost::asio::socket_base::broadcast(true));
    start_receive();
}

void udp_server::start_receive()
{
    socket->async_receive_from(boost::asio::buffer(buffer), remoteEndpoint, 0,
                               boost::bind(&udp_server::handle_receive, this, boost::asio::placeholders::error,
                                           boost::asio::placeholders::bytes_transferred));
}

void udp_server::handle_receive(const boost::system::error_code& error, size_t bytes)
{
    // A datagram cut to the buffer's size still counts as received.
    if (error && error != boost::asio::error::message_size) {
        // No receive is armed after this one: the run hears nothing more, so say why.
        logd("Receive error on udp_server socket: %s", error.message().c_str());
        return;
    }
    const size_t handedOn = std::min(bytes, kReceiveBufferSize);
    receiver->receive(buffer.data(), handedOn, remoteEndpoint.address().to_v4().to_uint());
    start_receive();
}

void udp_server::send(const uint8_t* bytes, size_t count)
{
    if (!socket)
        return;
    // Copy: the caller's buffer dies when send() returns.
    auto datagram = std::make_shared<std::vector<uint8_t>>(bytes, bytes + count);
    const udp::endpoint destination(boost::asio::ip::address_v4::broadcast(), kPort);
    socket->async_send_to(boost::asio::buffer(*datagram), destination, 0,
                          [this, datagram](const boost::system::error_code& error, size_t sent) {
                              handle_send(error, sent);
                          });
}

void udp_server::handle_send(const boost::system::error_code& /*error*/, size_t /*bytes*/)
{
    // A lost datagram is not retried: discovery is best effort.
}

void udp_server::stop()
{
    if (!socket)
        return;
    try {
        socket->close();
    } catch (const boost::system::system_error& error) {
        logd("Exception while closing udp_server socket: %s", error.what());
    }
    socket.reset();
}
