#pragma once

// How the Windows build lists interface addresses, written over the shape of the adapter list
// rather than its Windows types, so that any build can test it with lists of its own.

#include "log.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <cstddef>
#include <memory>
#include <new>

namespace adapter_list {

constexpr unsigned long kFirstBufferSize = 8000;
// The list may grow between the call that reports its size and the next one.
constexpr int kMaxCalls = 5;
constexpr unsigned long kBufferOverflow = 111; // ERROR_BUFFER_OVERFLOW

// Fills a buffer through `list(buffer, &size)`, called like GetAdaptersAddresses: first with
// 8000 bytes, then, after each overflow, with the size the call reported; at most five calls.
// Returns the filled buffer, or null after logging the failure.
template <typename Size, typename List>
std::unique_ptr<unsigned char[]> fetch(List list)
{
    Size size = kFirstBufferSize;
    for (int call = 1; call <= kMaxCalls; ++call) {
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
        if (!buffer)
            break;
        const unsigned long result = list(buffer.get(), &size);
        if (result == 0)
            return buffer;
        if (result != kBufferOverflow)
            break;
    }
    logd("Failed to get network adapter addresses");
    return nullptr;
}

// Calls `visit(record, length)` for each unicast address of every adapter whose status is `up`,
// in list order: IPv4 addresses always, IPv6 addresses only in the DAD state `preferred`.
template <typename Adapter, typename Status, typename DadState, typename Visit>
void walk(const Adapter* adapter, Status up, DadState preferred, Visit visit)
{
    for (; adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != up)
            continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* record = unicast->Address.lpSockaddr;
            if (record == nullptr || unicast->Address.iSockaddrLength <= 0)
                continue;
            const auto length = static_cast<size_t>(unicast->Address.iSockaddrLength);
            if (record->sa_family == AF_INET)
                visit(record, length);
            else if (record->sa_family == AF_INET6 && unicast->DadState == preferred)
                visit(record, length);
        }
    }
}

} // namespace adapter_list
