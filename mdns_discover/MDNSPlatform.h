#pragma once

// Everything in which the Windows build of the mDNS discovery differs from the POSIX builds: the
// socket headers and types, the calls that have other names, where a socket is bound, how the
// interface addresses are listed and how the reply loop waits on its sockets.

#include "log.h"

#ifdef _WIN32
#include "mdns_discover/AdapterList.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>

#ifdef __linux__
#include "mdns_discover/AddressStates.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#endif
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace mdns {

// The most sockets one wait watches.
constexpr int kMaxWaitSockets = 64;

#ifdef _WIN32

using socket_length = int;
using received_length = int;

constexpr int kIPv6JoinGroup = IPV6_ADD_MEMBERSHIP;
// Windows binds each socket to its interface's own address.
constexpr bool kBindToInterfaceAddress = true;

inline SOCKET native(int sock) { return static_cast<SOCKET>(sock); }
inline void set_reuse_port(int) {}
inline void set_nonblocking(int sock)
{
    u_long on = 1;
    ioctlsocket(native(sock), FIONBIO, &on);
}
inline void close_socket(int sock) { closesocket(native(sock)); }

// Windows' select has no limit on socket numbers, only on their count.
static_assert(kMaxWaitSockets <= FD_SETSIZE, "an fd_set holds every socket of a wait");

// Waits until one of the first `count` sockets (at most kMaxWaitSockets) can be read or `timeout`
// has passed, and sets readable[i] for each socket i that can. Returns how many can: 0 when the
// time passed, negative when the wait failed.
inline int wait_readable(const int* sockets, int count, bool* readable, std::chrono::microseconds timeout)
{
    count = std::clamp(count, 0, kMaxWaitSockets);
    fd_set set;
    FD_ZERO(&set);
    for (int i = 0; i < count; ++i)
        FD_SET(native(sockets[i]), &set);
    timeval wait{};
    wait.tv_sec = static_cast<long>(timeout.count() / 1000000);
    wait.tv_usec = static_cast<long>(timeout.count() % 1000000);
    const int ready = select(0, &set, nullptr, nullptr, &wait);
    for (int i = 0; i < count; ++i)
        readable[i] = ready > 0 && FD_ISSET(native(sockets[i]), &set);
    return ready;
}

// Calls `visit(record, length)` for each unicast address of the adapters that are up (IPv6 only
// in the preferred state); false, after logging why, when the adapters cannot be listed.
template <typename Visit>
bool list_interface_addresses(Visit visit)
{
    auto adapters = adapter_list::fetch<ULONG>([](unsigned char* buffer, ULONG* size) {
        return GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer), size);
    });
    if (!adapters)
        return false;
    adapter_list::walk(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(adapters.get()), IfOperStatusUp,
                       IpDadStatePreferred, visit);
    return true;
}

#else

using socket_length = socklen_t;
using received_length = ssize_t;

constexpr int kIPv6JoinGroup = IPV6_JOIN_GROUP;
// Bound to the unspecified address: replies to the socket's port arrive whatever interface they take.
constexpr bool kBindToInterfaceAddress = false;

inline int native(int sock) { return sock; }
inline void set_reuse_port(int sock)
{
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}
inline void set_nonblocking(int sock)
{
    const int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}
inline void close_socket(int sock) { close(sock); }

// Waits until one of the first `count` sockets (at most kMaxWaitSockets) can be read or `timeout`
// has passed, and sets readable[i] for each socket i that can. Returns how many can: 0 when the
// time passed, negative when the wait failed. poll, since select cannot watch a descriptor
// numbered FD_SETSIZE (1024) or above, which a process with many files open has.
inline int wait_readable(const int* sockets, int count, bool* readable, std::chrono::microseconds timeout)
{
    count = std::clamp(count, 0, kMaxWaitSockets);
    pollfd waits[kMaxWaitSockets] = {};
    for (int i = 0; i < count; ++i) {
        waits[i].fd = sockets[i];
        waits[i].events = POLLIN;
    }
    // Rounded up to whole milliseconds: a wait that ends before its time would spin.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    const int wait = static_cast<int>(std::clamp<long long>(milliseconds, 0, INT_MAX));
    const int ready = poll(waits, static_cast<nfds_t>(count), wait);
    // A pending error counts as readable, as select has it: the receive takes the error away.
    for (int i = 0; i < count; ++i)
        readable[i] = ready > 0 && (waits[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    return ready;
}

#ifdef __linux__
// The IPv6 addresses that cannot be a source yet or any more (tentative and not optimistic, failed
// duplicate detection, deprecated); none when the kernel's listing cannot be read.
inline std::vector<address_states::Address> unusable_ipv6_addresses()
{
    std::ifstream file("/proc/net/if_inet6");
    const std::string listing((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return address_states::unusable_addresses(listing);
}

inline bool is_unusable(const std::vector<address_states::Address>& unusable, const ifaddrs& item)
{
    if (item.ifa_addr->sa_family != AF_INET6)
        return false;
    const uint8_t* bytes = reinterpret_cast<const sockaddr_in6*>(item.ifa_addr)->sin6_addr.s6_addr;
    return address_states::contains(unusable, bytes, item.ifa_name != nullptr ? item.ifa_name : "");
}
#endif

// Calls `visit(record, length)` for each address of the interfaces that are up (on Linux, IPv6
// addresses only when they can be a source); false, after logging why, when the addresses cannot
// be listed.
template <typename Visit>
bool list_interface_addresses(Visit visit)
{
#ifdef __linux__
    // Read first: the listing's descriptor is closed before any socket is opened.
    const std::vector<address_states::Address> unusable = unusable_ipv6_addresses();
#endif
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) < 0) {
        logd("Unable to get interface addresses");
        return false;
    }
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(first, freeifaddrs);
    for (const ifaddrs* item = list.get(); item != nullptr; item = item->ifa_next) {
        // An interface that is down cannot send; its query would fail the whole search.
        if (item->ifa_addr == nullptr || (item->ifa_flags & IFF_UP) == 0)
            continue;
#ifdef __linux__
        // No socket of its own: IPv6 sockets are bound to :: and the route picks each query's
        // source, so this address's socket would repeat another's query or fail.
        if (is_unusable(unusable, *item))
            continue;
#endif
        const size_t length = item->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        visit(item->ifa_addr, length);
    }
    return true;
}

#endif

} // namespace mdns
