// Feeds one datagram to the mDNS record walk, as received from 198.18.0.7 port 5353.
#include "mdns_discover/MDNSRecords.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kFixedPartSize = 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(5353);
    sender.sin_addr.s_addr = htonl(0xC6120007);
    MDNS_Discover::entries.clear();
    const size_t records = mdns_reply_read(-1, reinterpret_cast<const sockaddr*>(&sender), sizeof sender, data, size);

    // Each record taken covers its own fixed part, so there are never more of them than that allows.
    if (records > 0 && (size < kHeaderSize || records > (size - kHeaderSize) / kFixedPartSize))
        std::abort();
    // However many records, the sender has one entry.
    if (MDNS_Discover::entries.size() != (records > 0 ? 1u : 0u))
        std::abort();
    for (const Entry& entry : MDNS_Discover::entries)
        if (entry.ip != "198.18.0.7" || !entry.name.empty() || !entry.version.empty() || !entry.device_type.empty())
            std::abort();
    MDNS_Discover::entries.clear();
    return 0;
}
