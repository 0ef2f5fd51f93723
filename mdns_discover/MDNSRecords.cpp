#include "mdns_discover/MDNSRecords.h"

#include "ControllerAddress.h"
#include "log.h"
#include "mdns_discover/AddressText.h"
#include "mdns_discover/MDNSPlatform.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

std::vector<Entry> MDNS_Discover::entries;

namespace {

// Where each address of the run sits in MDNS_Discover::entries, so that a sender flooding records
// finds its entry without a search. A position is trusted only while that entry still holds the
// address, so emptying the list invalidates the whole index.
std::unordered_map<std::string, size_t> entryIndex;
// The line about the sender limit is written once per run.
bool senderLimitReported = false;

constexpr size_t kSenderTextSize = 64;

constexpr size_t kHeaderSize = 12;
constexpr size_t kFixedPartSize = 10; // TYPE, CLASS, TTL, RDLENGTH
constexpr size_t kQuestionTailSize = 4; // QTYPE, QCLASS
// 64 labels and the closing zero byte.
constexpr int kMaxNamePieces = 65;

enum mdns_entry_type { Answer = 1, Authority = 2, Additional = 3 };

using mdns_record_callback = int (*)(int socket, const sockaddr* from, size_t addrlen, mdns_entry_type entry,
                                     uint16_t query_id, uint16_t rtype, uint16_t rclass, uint32_t ttl,
                                     const void* data, size_t size, size_t name_offset, size_t name_length,
                                     size_t record_offset, size_t record_length, void* user_data);

uint16_t read16(const uint8_t* data, size_t offset) { return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]); }

uint32_t read32(const uint8_t* data, size_t offset)
{
    return static_cast<uint32_t>(read16(data, offset)) << 16 | read16(data, offset + 2);
}

// Moves `*position` behind the name that starts there; false, leaving it alone, when the name is
// malformed. A compression pointer ends the name; its target is checked but never followed.
bool mdns_name_skip(const uint8_t* data, size_t size, size_t* position)
{
    size_t offset = *position;
    for (int piece = 0; piece < kMaxNamePieces; ++piece) {
        if (offset >= size)
            return false;
        const uint8_t lead = data[offset];
        if (lead == 0) {
            *position = offset + 1;
            return true;
        }
        if (lead < 0xC0) {
            if (size_t{1} + lead > size - offset)
                return false;
            offset += 1 + lead;
            continue;
        }
        if (2 > size - offset)
            return false;
        const size_t target = static_cast<size_t>(read16(data, offset) & 0x3FFF);
        if (target >= size || size_t{1} + data[target] > size - target)
            return false;
        *position = offset + 2;
        return true;
    }
    return false;
}

// Walks the `count` records of one section from `*position`, leaving it behind the last record
// walked, and hands each record whose data lies within the datagram to `callback` until the
// callback returns non-zero. Returns how many records were handed over.
size_t mdns_records_parse(int socket, const sockaddr* from, size_t addrlen, const uint8_t* data, size_t size,
                          size_t* position, mdns_entry_type type, uint16_t query_id, size_t count,
                          mdns_record_callback callback, void* user_data)
{
    bool stopped = false;
    size_t handed = 0;
    for (size_t record = 0; record < count; ++record) {
        const size_t nameOffset = *position;
        // A malformed owner name leaves the position where it began; the fixed part is read from there.
        mdns_name_skip(data, size, position);
        // The position may already lie past the end, behind record data that did not fit.
        if (*position > size || kFixedPartSize > size - *position)
            return handed;
        const size_t nameLength = *position - nameOffset;
        const uint16_t rtype = read16(data, *position);
        const uint16_t rclass = read16(data, *position + 2);
        const uint32_t ttl = read32(data, *position + 4);
        const size_t dataLength = read16(data, *position + 8);
        *position += kFixedPartSize;
        if (!stopped && dataLength <= size - *position) {
            ++handed;
            stopped = callback(socket, from, addrlen, type, query_id, rtype, rclass, ttl, data, size, nameOffset,
                               nameLength, *position, dataLength, user_data) != 0;
        }
        *position += dataLength;
    }
    return handed;
}

// `user_data` is the datagram's "sender taken" flag: every record of a datagram has the same
// sender, so its text is made and looked up once, at the first record.
int query_callback(int, const sockaddr* from, size_t addrlen, mdns_entry_type, uint16_t, uint16_t, uint16_t,
                   uint32_t, const void*, size_t, size_t, size_t, size_t, size_t, void* user_data)
{
    bool& senderTaken = *static_cast<bool*>(user_data);
    if (senderTaken)
        return 0;
    senderTaken = true;
    // An IPv6 sender adds nothing: only dotted IPv4 addresses are printed or asked over HTTP.
    if (addrlen < sizeof(sockaddr_in) || from->sa_family != AF_INET)
        return 0;
    // A source such as 0.0.0.0 would send the fetch to this very host.
    if (!isControllerAddress(ntohl(reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr)))
        return 0;
    char buffer[kSenderTextSize];
    const mdns::AddressText text = mdns_address_to_text(from, addrlen, buffer, sizeof buffer);
    // The text is "address:port"; the entry keeps the address.
    const void* colon = std::memchr(text.text, ':', text.length);
    const size_t length = colon ? static_cast<size_t>(static_cast<const char*>(colon) - text.text) : text.length;
    if (length > 0)
        MDNS_Discover::AddIP(std::string(text.text, length));
    return 0;
}

} // namespace

size_t mdns_reply_read(int socket, const sockaddr* sender, size_t senderLength, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < kHeaderSize)
        return 0;
    const uint16_t queryId = read16(bytes, 0);
    const uint16_t questions = read16(bytes, 4);
    const uint16_t answers = read16(bytes, 6);
    const uint16_t authorities = read16(bytes, 8);
    const uint16_t additionals = read16(bytes, 10);
    if (questions > 1)
        return 0;
    size_t position = kHeaderSize;
    if (questions == 1) {
        if (!mdns_name_skip(bytes, size, &position))
            return 0;
        position += kQuestionTailSize;
    }
    bool senderTaken = false;
    size_t records = mdns_records_parse(socket, sender, senderLength, bytes, size, &position, Answer, queryId,
                                        answers, query_callback, &senderTaken);
    records += mdns_records_parse(socket, sender, senderLength, bytes, size, &position, Authority, queryId,
                                  authorities, query_callback, &senderTaken);
    records += mdns_records_parse(socket, sender, senderLength, bytes, size, &position, Additional, queryId,
                                  additionals, query_callback, &senderTaken);
    return records;
}

void MDNS_Discover::AddIP(const std::string& ip)
{
    // One entry per sender: memory grows with the senders, not with the records they send.
    const auto known = entryIndex.find(ip);
    if (known != entryIndex.end() && known->second < entries.size() && entries[known->second].ip == ip)
        return;
    // Nor with the senders beyond the limit.
    if (entries.size() >= kMaxSenders) {
        if (!senderLimitReported)
            logd("mDNS: %zu senders listed, the most for one run; replies from new senders are dropped", kMaxSenders);
        senderLimitReported = true;
        return;
    }
    entryIndex[ip] = entries.size();
    entries.push_back(Entry{ip, {}, {}, {}});
}

void mdns::forget_entry_positions()
{
    entryIndex.clear();
    senderLimitReported = false;
}
