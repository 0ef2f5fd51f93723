#include "lab/UdpSocket.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Lab {
namespace {

constexpr size_t kReceiveBufferSize = 65536;

[[noreturn]] void throwErrno(const char* step)
{
    throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), step);
}

} // namespace

UdpSocket::UdpSocket(boost::asio::io_context& context)
    : socket(context), buffer(new uint8_t[kReceiveBufferSize])
{
}

void UdpSocket::bind(uint32_t address, uint16_t port)
{
    using boost::asio::ip::udp;
    socket.open(udp::v4());
    socket.set_option(boost::asio::socket_base::reuse_address(true));
    socket.set_option(boost::asio::socket_base::broadcast(true));
    const int on = 1;
    if (setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        throwErrno("setsockopt IP_PKTINFO");
    socket.bind(udp::endpoint(boost::asio::ip::address_v4(address), port));
    socket.non_blocking(true);
    localPort = port;
}

void UdpSocket::joinGroup(uint32_t group, unsigned interfaceIndex)
{
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_ifindex = static_cast<int>(interfaceIndex);
    if (setsockopt(socket.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        throwErrno("setsockopt IP_ADD_MEMBERSHIP");
    if (interfaceIndex != 0 &&
        setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0)
        throwErrno("setsockopt IP_MULTICAST_IF");
}

void UdpSocket::forceReceiveBuffer(int bytes)
{
    if (setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        throwErrno("setsockopt SO_RCVBUFFORCE");
}

void UdpSocket::startReceive(Handler receiver)
{
    handler = std::move(receiver);
    armWait();
}

void UdpSocket::armWait()
{
    socket.async_wait(boost::asio::socket_base::wait_read, [this](const boost::system::error_code& error) {
        if (error)
            return; // closed
        drain();
        armWait();
    });
}

// Asio has no receive that reports the destination address, so the ready socket is read here.
void UdpSocket::drain()
{
    for (;;) {
        sockaddr_in source{};
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec part{buffer.get(), kReceiveBufferSize};
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
        if (received < 0)
            return; // EAGAIN: all read; anything else: nothing to hand over
        Datagram datagram;
        datagram.from = ntohl(source.sin_addr.s_addr);
        datagram.fromPort = ntohs(source.sin_port);
        datagram.toPort = localPort;
        datagram.data = buffer.get();
        datagram.size = static_cast<size_t>(received);
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(item), sizeof info);
                datagram.to = ntohl(info.ipi_addr.s_addr);
            }
        }
        handler(datagram);
        if (!socket.is_open())
            return;
    }
}

void UdpSocket::sendTo(const uint8_t* data, size_t size, uint32_t address, uint16_t port)
{
    sendTo(std::make_shared<const Bytes>(data, data + size), address, port);
}

void UdpSocket::sendTo(std::shared_ptr<const Bytes> bytes, uint32_t address, uint16_t port)
{
    if (!socket.is_open())
        return;
    const boost::asio::ip::udp::endpoint destination(boost::asio::ip::address_v4(address), port);
    // The buffer lives in the handler until the send has completed.
    socket.async_send_to(boost::asio::buffer(*bytes), destination,
                         [bytes](const boost::system::error_code&, size_t) {});
}

void UdpSocket::sendNow(const uint8_t* data, size_t size, uint32_t address, uint16_t port)
{
    if (!socket.is_open())
        return;
    boost::system::error_code ignored;
    socket.send_to(boost::asio::buffer(data, size),
                   boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(address), port), 0, ignored);
}

void bindOrExplain(UdpSocket& socket, uint32_t address, uint16_t port)
{
    try {
        socket.bind(address, port);
    } catch (const boost::system::system_error& failure) {
        throw std::runtime_error(addressText(address) + " port " + std::to_string(port) + ": " + failure.what());
    }
}

void UdpSocket::close()
{
    boost::system::error_code ignored;
    socket.close(ignored);
}

} // namespace Lab
