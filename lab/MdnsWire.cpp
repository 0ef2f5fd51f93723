#include "lab/MdnsWire.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace Lab {
namespace {

const std::vector<std::string> kServiceName{"_http", "_tcp", "local"};

uint16_t read16(const uint8_t* data, size_t offset)
{
    return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Writes DNS messages; names are compressed against every name suffix written before.
class Writer {
public:
    void put8(uint8_t value) { bytes.push_back(value); }
    void put16(uint16_t value)
    {
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    void put32(uint32_t value)
    {
        put16(static_cast<uint16_t>(value >> 16));
        put16(static_cast<uint16_t>(value));
    }
    void patch16(size_t offset, uint16_t value)
    {
        bytes[offset] = static_cast<uint8_t>(value >> 8);
        bytes[offset + 1] = static_cast<uint8_t>(value);
    }

    void putName(const std::vector<std::string>& labels)
    {
        for (size_t i = 0; i < labels.size(); ++i) {
            std::string suffix;
            for (size_t j = i; j < labels.size(); ++j)
                suffix += lower(labels[j]) + '.';
            auto known = suffixes.find(suffix);
            if (known != suffixes.end()) {
                put16(static_cast<uint16_t>(0xC000 | known->second));
                return;
            }
            // Pointers reach 14 bits only.
            if (bytes.size() < 0x4000)
                suffixes.emplace(suffix, static_cast<uint16_t>(bytes.size()));
            put8(static_cast<uint8_t>(labels[i].size()));
            bytes.insert(bytes.end(), labels[i].begin(), labels[i].end());
        }
        put8(0);
    }

    Bytes bytes;

private:
    std::map<std::string, uint16_t> suffixes;
};

std::vector<std::string> instanceName(const MdnsConfig& mdns)
{
    return {mdns.instance, "_http", "_tcp", "local"};
}

std::vector<std::string> hostName(const MdnsConfig& mdns)
{
    return {mdns.host, "local"};
}

void putRecord(Writer& out, const Controller& controller, MdnsRecord record)
{
    const MdnsConfig& mdns = *controller.mdns;
    uint16_t type = kTypePtr;
    switch (record) {
    case MdnsRecord::Ptr:
        out.putName(kServiceName);
        type = kTypePtr;
        break;
    case MdnsRecord::Srv:
        out.putName(instanceName(mdns));
        type = kTypeSrv;
        break;
    case MdnsRecord::Txt:
        out.putName(instanceName(mdns));
        type = kTypeTxt;
        break;
    case MdnsRecord::A:
        out.putName(hostName(mdns));
        type = kTypeA;
        break;
    }
    out.put16(type);
    out.put16(kClassIn);
    out.put32(mdns.ttl);
    const size_t lengthAt = out.bytes.size();
    out.put16(0);
    const size_t dataAt = out.bytes.size();
    switch (record) {
    case MdnsRecord::Ptr:
        out.putName(instanceName(mdns));
        break;
    case MdnsRecord::Srv:
        out.put16(0); // priority
        out.put16(0); // weight
        out.put16(mdns.port);
        out.putName(hostName(mdns));
        break;
    case MdnsRecord::Txt:
        // An empty TXT record still holds one empty string.
        if (mdns.txt.empty())
            out.put8(0);
        for (const std::string& text : mdns.txt) {
            out.put8(static_cast<uint8_t>(text.size()));
            out.bytes.insert(out.bytes.end(), text.begin(), text.end());
        }
        break;
    case MdnsRecord::A:
        out.put32(controller.address);
        break;
    }
    out.patch16(lengthAt, static_cast<uint16_t>(out.bytes.size() - dataAt));
}

} // namespace

bool readName(const uint8_t* data, size_t size, size_t& offset, std::vector<std::string>& labels)
{
    std::vector<std::string> found;
    size_t position = offset;
    size_t end = 0; // behind the name where it stands; set at the first pointer or the final zero
    bool jumped = false;
    size_t hops = 0;
    size_t nameBytes = 0;
    for (;;) {
        if (position >= size)
            return false;
        const uint8_t length = data[position];
        if (length == 0) {
            if (!jumped)
                end = position + 1;
            break;
        }
        if ((length & 0xC0) == 0xC0) {
            if (2 > size - position)
                return false;
            const size_t target = read16(data, position) & 0x3FFF;
            if (!jumped)
                end = position + 2;
            jumped = true;
            // Only backward pointers: no loops, and the hop limit bounds the work.
            if (target >= position || ++hops > kMaxPointerHops)
                return false;
            position = target;
            continue;
        }
        if ((length & 0xC0) != 0)
            return false; // 0x40 and 0x80 are no label lengths
        if (1 + size_t{length} > size - position)
            return false;
        nameBytes += 1 + size_t{length};
        if (nameBytes > kMaxNameBytes)
            return false;
        found.push_back(lower(std::string(reinterpret_cast<const char*>(data + position + 1), length)));
        position += 1 + size_t{length};
    }
    labels = std::move(found);
    offset = end;
    return true;
}

std::optional<MdnsQuery> parseMdnsQuery(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < kDnsHeaderSize)
        return std::nullopt;
    MdnsQuery query;
    query.id = read16(data, 0);
    const uint16_t flags = read16(data, 2);
    if (flags & 0x8000)
        return std::nullopt; // a response
    const uint16_t questions = read16(data, 4);
    size_t offset = kDnsHeaderSize;
    for (uint16_t i = 0; i < questions; ++i) {
        std::vector<std::string> labels;
        if (!readName(data, size, offset, labels))
            return std::nullopt;
        if (4 > size - offset)
            return std::nullopt;
        const uint16_t type = read16(data, offset);
        const uint16_t qclass = read16(data, offset + 2);
        offset += 4;
        const uint16_t plainClass = qclass & static_cast<uint16_t>(~kUnicastResponseBit);
        if (labels == kServiceName && (type == kTypePtr || type == kTypeAny) &&
            (plainClass == kClassIn || plainClass == kClassAny)) {
            query.asksForHttp = true;
            query.unicastResponse = query.unicastResponse || (qclass & kUnicastResponseBit) != 0;
        }
    }
    return query;
}

Bytes buildMdnsReply(const Controller& controller, uint16_t id, bool legacy)
{
    const MdnsConfig& mdns = *controller.mdns;
    Writer out;
    out.put16(legacy ? id : 0);
    out.put16(0x8400); // response, authoritative
    out.put16(legacy ? 1 : 0);
    out.put16(static_cast<uint16_t>(mdns.answer.size()));
    out.put16(0);
    out.put16(static_cast<uint16_t>(mdns.additional.size()));
    if (legacy) {
        out.putName(kServiceName);
        out.put16(kTypePtr);
        out.put16(kClassIn);
    }
    for (MdnsRecord record : mdns.answer)
        putRecord(out, controller, record);
    for (MdnsRecord record : mdns.additional)
        putRecord(out, controller, record);
    return out.bytes;
}

Bytes buildMdnsFlood(size_t records, uint32_t ttl)
{
    Writer out;
    out.put16(0);
    out.put16(0x8400); // response, authoritative
    out.put16(0);
    out.put16(static_cast<uint16_t>(records));
    out.put16(0);
    out.put16(0);
    for (size_t i = 0; i < records; ++i) {
        out.put8(0); // the root name
        out.put16(kTypeA);
        out.put16(kClassIn);
        out.put32(ttl);
        out.put16(0);
    }
    return out.bytes;
}

} // namespace Lab
