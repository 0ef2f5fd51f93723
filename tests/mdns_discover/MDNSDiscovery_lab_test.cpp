#include "mdns_discover/MDNSDiscovery.h"

#include "LogCapture.h"
#include "Slowness.h"
#include "Text.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Runs inside the finder's side of a lab made from MDNSDiscovery_lab.json (in the Windows build
// under Wine). The finder's side has lo (127.0.0.1, ::1) and one veth with 198.18.0.1 and a
// link-local IPv6 address that is usable at once.

namespace {

#ifdef _WIN32
using socket_length = int;
// Sockets are handles, numbered from 4 in steps of 4. GetProcessHandleCount cannot count them
// here: Wine reports 0.
int openSockets()
{
    int count = 0;
    for (uintptr_t handle = 4; handle < 16384; handle += 4) {
        int type = 0;
        int length = sizeof type;
        if (getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0)
            ++count;
    }
    return count;
}
bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
void closeSocket(int sock) { closesocket(static_cast<SOCKET>(sock)); }
#else
using socket_length = socklen_t;
int openSockets()
{
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (const dirent* item = readdir(directory)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + item->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            ++count;
    }
    closedir(directory);
    return count;
}
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
void closeSocket(int sock) { close(sock); }
#endif

std::string boundAddress(int sock, int* family)
{
    sockaddr_storage local{};
    socket_length length = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return "getsockname failed";
    *family = local.ss_family;
    char text[64] = {};
    if (local.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr, text, sizeof text);
    return text;
}

} // namespace

TEST(MDNSDiscoveryLab, OneSocketPerInterfaceAddressBeyondLoopback)
{
    MDNS_Discover discovery;
    int sockets[32] = {};
    int count = 0;
    const std::string log = captureLog([&] { count = discovery.open_client_sockets(sockets, 32, 0); });
    ASSERT_EQ(count, 2) << log;
    EXPECT_TRUE(contains(log, "Local IPv4 address: 198.18.0.1\n")) << log;
    EXPECT_TRUE(contains(log, "Local IPv6 address: fe80::")) << log;
    EXPECT_FALSE(contains(log, "127.0.0.1")) << log;
    EXPECT_FALSE(contains(log, "address: ::1")) << log;
    EXPECT_TRUE(discovery.hasIPv4);
    EXPECT_TRUE(discovery.hasIPv6);
    EXPECT_EQ(discovery.firstIPv4Address, htonl(0xC6120001)); // 198.18.0.1
    EXPECT_EQ(discovery.firstIPv6Address[0], 0xfe);
    EXPECT_EQ(discovery.firstIPv6Address[1], 0x80);

    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        int family = 0;
        const std::string address = boundAddress(sockets[i], &family);
#ifdef _WIN32
        // Bound to the interface's own address.
        if (family == AF_INET)
            EXPECT_EQ(address, "198.18.0.1");
        else
            EXPECT_EQ(address.compare(0, 6, "fe80::"), 0) << address;
#else
        EXPECT_EQ(address, family == AF_INET ? "0.0.0.0" : "::");
#endif
        // Non-blocking: nothing has arrived, and the call returns at once.
        char byte = 0;
        EXPECT_EQ(recv(sockets[i], &byte, 1, 0), -1);
        EXPECT_TRUE(wouldBlock());
        closeSocket(sockets[i]);
    }
}

TEST(MDNSDiscoveryLab, DiscoveryFindsTheRespondersAndClosesItsSockets)
{
    MDNS_Discover discovery;
    const int socketsBefore = openSockets();
    bool found = false;
    // The replies come 300 ms apart; the silence that ends the search is far longer.
    const std::string log = captureLog([&] { found = discovery.discover(2 * kSlowness); });
    ASSERT_TRUE(found) << log;
    EXPECT_TRUE(contains(log, "mDNS socket count: 2, querying...\n")) << log;
    EXPECT_TRUE(contains(log, "Reading mDNS replies\nSockets closed\n")) << log;
    std::vector<std::string> addresses;
    for (const Entry& entry : MDNS_Discover::entries)
        addresses.push_back(entry.ip);
    // 198.18.1.20 answers with four records, 198.18.1.21 with four after 300 ms, 198.18.1.22
    // speaks no mDNS.
    EXPECT_EQ(addresses, (std::vector<std::string>{"198.18.1.20", "198.18.1.21"}));
    EXPECT_EQ(openSockets(), socketsBefore);
}
