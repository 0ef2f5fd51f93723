/*
 * Formats socket address records as numeric text: getnameinfo gives numeric host and service, then
 * snprintf writes them into the caller's buffer, bracketing IPv6 hosts and leaving out a zero
 * port.
 */
#include "mdns_discover/AddressText.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t kHostTextSize = 1025;
constexpr size_t kServiceTextSize = 32;

} // namespace

uint16_t mdns::record_port(const sockaddr* record)
{
    if (record->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(record)->sin6_port);
    // Any family other than IPv6 is read as IPv4.
    return ntohs(reinterpret_cast<const sockaddr_in*>(record)->sin_port);
}

mdns::AddressText mdns_address_to_text(const sockaddr* record, size_t length, char* buffer, size_t capacity)
{
    char host[kHostTextSize] = {};
    char service[kServiceTextSize] = {};
    const int failed = getnameinfo(record, static_cast<mdns::socket_length>(length), host, sizeof host, service,
                                   sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    // With zero capacity nothing is written to `buffer`.
    if (failed != 0 || capacity == 0)
        return {buffer, 0};
    const bool withPort = mdns::record_port(record) != 0;
    int written;
    if (record->sa_family == AF_INET6)
        written = withPort ? std::snprintf(buffer, capacity, "[%s]:%s", host, service)
                           : std::snprintf(buffer, capacity, "%s", host);
    else
        written = withPort ? std::snprintf(buffer, capacity, "%s:%s", host, service)
                           : std::snprintf(buffer, capacity, "%s", host);
    if (written < 0)
        return {buffer, 0};
    return {buffer, std::min(static_cast<size_t>(written), capacity - 1)};
}
