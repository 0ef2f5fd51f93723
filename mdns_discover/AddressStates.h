#pragma once

// Which IPv6 addresses Linux lists but cannot send from, read from the text of its address listing
// /proc/net/if_inet6. Written over the text alone, so that any build can test it with listings of
// its own.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace address_states {

// Address flags (the listing's fifth column) that tell whether an address can be a source.
constexpr unsigned long kOptimistic = 0x04; // tentative, yet usable as a source meanwhile
constexpr unsigned long kDadFailed = 0x08;  // another host on the link has the address
constexpr unsigned long kDeprecated = 0x20; // its preferred lifetime is over
constexpr unsigned long kTentative = 0x40;  // duplicate address detection still runs

// Whether an address with these flags cannot be a source: a tentative one can while its
// detection runs optimistically, which leaves the tentative flag set.
inline bool is_unusable(unsigned long flags)
{
    if ((flags & (kDadFailed | kDeprecated)) != 0)
        return true;
    return (flags & kTentative) != 0 && (flags & kOptimistic) == 0;
}

// One line: "ADDRESS INDEX PREFIX SCOPE FLAGS NAME", the address as 32 hex digits, the next four
// fields in hex.
constexpr size_t kFieldsPerLine = 6;
constexpr size_t kAddressDigits = 32;

struct Address {
    std::array<uint8_t, 16> bytes{};
    std::string interfaceName;
};

// The whole of `text` as a hex number; false when it is not one.
inline bool read_hex(std::string_view text, unsigned long& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// The address of a line, or false when the line does not read as one.
inline bool read_line(std::string_view line, Address& address, unsigned long& flags)
{
    std::string_view fields[kFieldsPerLine];
    size_t count = 0;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        const size_t end = std::min(line.find_first_of(" \t", start), line.size());
        if (count == kFieldsPerLine)
            return false;
        fields[count++] = line.substr(start, end - start);
        at = end;
    }
    if (count != kFieldsPerLine || fields[0].size() != kAddressDigits)
        return false;
    for (size_t i = 0; i < address.bytes.size(); ++i) {
        unsigned long byte = 0;
        if (!read_hex(fields[0].substr(2 * i, 2), byte))
            return false;
        address.bytes[i] = static_cast<uint8_t>(byte);
    }
    address.interfaceName = std::string(fields[5]);
    return read_hex(fields[4], flags);
}

// The addresses of a listing that cannot send: tentative (unless optimistic), failed duplicate
// detection, deprecated.
// Lines that do not read as the listing's are passed over.
inline std::vector<Address> unusable_addresses(std::string_view listing)
{
    std::vector<Address> unusable;
    size_t at = 0;
    while (at < listing.size()) {
        const size_t end = std::min(listing.find('\n', at), listing.size());
        Address address;
        unsigned long flags = 0;
        if (read_line(listing.substr(at, end - at), address, flags) && is_unusable(flags))
            unusable.push_back(std::move(address));
        at = end + 1;
    }
    return unusable;
}

// Whether the 16 bytes at `bytes` on the interface `interfaceName` are among `addresses`.
inline bool contains(const std::vector<Address>& addresses, const uint8_t* bytes, std::string_view interfaceName)
{
    for (const Address& address : addresses)
        if (std::memcmp(address.bytes.data(), bytes, address.bytes.size()) == 0 &&
            address.interfaceName == interfaceName)
            return true;
    return false;
}

} // namespace address_states
