/*
 * Builds mDNS datagrams byte by byte and feeds each to mdns_reply_read with a forged sender, then
 * checks how many records it counted and which sender addresses ended up in the static
 * MDNS_Discover::entries list. The small builders compose big-endian wire fields; typicalReply()
 * gives a five-record reply whose later owner names are pointers to the service name at offset 12.
 * addressesAdded() clears the shared list before and after each read, so no case sees another's
 * entries. The tests cover malformed and cut datagrams, which senders qualify, one entry per
 * sender, the sender limit and single-byte changes.
 */
#include "mdns_discover/MDNSRecords.h"

#include "Hex.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left side by value and appends to that copy, so chained sums such as header(...) +
// record(...) never change their operands.
Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Big-endian, as on the wire: 0x8001 gives {0x80, 0x01}.
Bytes word(uint16_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

Bytes header(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers, uint16_t authorities,
             uint16_t additionals)
{
    return word(id) + word(flags) + word(questions) + word(answers) + word(authorities) + word(additionals);
}

// A name of plain labels closed by the zero byte.
Bytes name(const std::vector<std::string>& labels)
{
    Bytes bytes;
    for (const std::string& label : labels) {
        bytes.push_back(static_cast<uint8_t>(label.size()));
        bytes.insert(bytes.end(), label.begin(), label.end());
    }
    bytes.push_back(0);
    return bytes;
}

// The top two bits 0xC0 mark a compression pointer, and the low 14 bits hold the offset:
// pointer(12) is {0xC0, 0x0C}, the offset just past the 12-byte header.
Bytes pointer(uint16_t target) { return word(static_cast<uint16_t>(0xC000 | target)); }

const Bytes kServiceName = name({"_http", "_tcp", "local"});

// Type 12 (PTR) and class 0x8001, the same type and class the records below carry.
Bytes question(const Bytes& owner) { return owner + word(12) + word(0x8001); }

// Takes rdlength separately from the data, so a case can declare a length that disagrees with the
// bytes actually appended.
Bytes record(const Bytes& owner, uint16_t type, const Bytes& data, uint16_t rdlength)
{
    // Fixed part after the owner: type, class, a four-byte TTL and rdlength, which is ten bytes in
    // all; typicalRecordEnds() relies on that count.
    return owner + word(type) + word(0x8001) + Bytes{0, 0, 0x11, 0x94} + word(rdlength) + data;
}

Bytes record(const Bytes& owner, uint16_t type, const Bytes& data)
{
    return record(owner, type, data, static_cast<uint16_t>(data.size()));
}

constexpr uint16_t kPtr = 12;
constexpr uint16_t kTxt = 16;
constexpr uint16_t kA = 1;
constexpr uint16_t kAaaa = 28;
constexpr uint16_t kSrv = 33;
constexpr uint16_t kNsec = 47;
constexpr uint16_t kResponse = 0x8400;

// A typical reply: PTR, SRV and TXT answers, A and AAAA additional records, names compressed
// against the service name at offset 12.
Bytes typicalReply()
{
    Bytes reply = header(0, kResponse, 0, 3, 0, 2);
    reply = reply + record(kServiceName, kPtr, Bytes{6, 'c', 't', 'r', 'l', '-', '7'} + pointer(12));
    reply = reply + record(pointer(12), kSrv, Bytes{0, 0, 0, 0, 0, 80} + name({"ctrl-7", "local"}));
    reply = reply + record(pointer(12), kTxt, Bytes{0});
    reply = reply + record(pointer(12), kA, Bytes{198, 18, 0, 7});
    reply = reply + record(pointer(12), kAaaa, Bytes(16, 0xfe));
    return reply;
}
constexpr size_t kTypicalRecords = 5;

// The offset where each record of typicalReply() ends.
std::vector<size_t> typicalRecordEnds()
{
    // Header 12, owner 18 (1+5+1+4+1+5+1), fixed part 10 and PTR data 9 (a 7-byte label and a
    // 2-byte pointer), so the PTR ends at 49.
    const size_t ptr = 12 + kServiceName.size() + 10 + 9;
    // Each later owner is a 2-byte pointer; the SRV data is 6 bytes of priority, weight and port
    // plus 14 for ctrl-7.local.
    const size_t srv = ptr + 2 + 10 + 6 + 14;
    const size_t txt = srv + 2 + 10 + 1;
    const size_t a = txt + 2 + 10 + 4;
    const size_t aaaa = a + 2 + 10 + 16;
    return {ptr, srv, txt, a, aaaa};
}

sockaddr_in ipv4Sender(const char* address, uint16_t port)
{
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(port);
    inet_pton(AF_INET, address, &sender.sin_addr);
    return sender;
}

// Feeds `datagram` from a copy of exactly its size, so reading past the end is caught; gives the
// addresses added and sets `records` to the number of records found.
std::vector<std::string> addressesAdded(const Bytes& datagram, const sockaddr* sender, size_t senderLength,
                                        size_t* records = nullptr)
{
    // The list is static and shared by every test, so it is emptied first and again before
    // returning.
    MDNS_Discover::entries.clear();
    const Bytes exact(datagram);
    // Passes -1 where a socket descriptor would go.
    const size_t found = mdns_reply_read(-1, sender, senderLength, exact.data(), exact.size());
    if (records != nullptr)
        *records = found;
    std::vector<std::string> addresses;
    for (const Entry& entry : MDNS_Discover::entries) {
        // An entry made from a reply holds only the sender's address; the name, version and device
        // type stay empty.
        EXPECT_TRUE(entry.name.empty() && entry.version.empty() && entry.device_type.empty());
        addresses.push_back(entry.ip);
    }
    MDNS_Discover::entries.clear();
    return addresses;
}

// Records found in `datagram`; its sender gets one entry when there is any.
size_t recordsTaken(const Bytes& datagram)
{
    const sockaddr_in sender = ipv4Sender("198.18.0.7", 5353);
    size_t records = 0;
    const std::vector<std::string> added =
        addressesAdded(datagram, reinterpret_cast<const sockaddr*>(&sender), sizeof sender, &records);
    // The sender is listed exactly once when at least one record was read and not at all when none
    // was.
    EXPECT_EQ(added, records > 0 ? std::vector<std::string>{"198.18.0.7"} : std::vector<std::string>{});
    return records;
}

Bytes labels(size_t count)
{
    // Each label is the single byte "a", so labels(64) takes 64 * 2 + 1 = 129 bytes.
    std::vector<std::string> list(count, "a");
    return name(list);
}

// `count` labels closed by a pointer to the first of them.
Bytes labelsThenPointer(size_t count)
{
    Bytes bytes = labels(count);
    // Drops the closing zero so the pointer ends the name instead. In a question the name starts
    // at offset 12, so the pointer leads back to its own first label.
    bytes.pop_back();
    return bytes + pointer(12);
}

} // namespace

TEST(MDNSReply, RecordsTakenFromDatagrams)
{
    const Bytes answer = record(kServiceName, kPtr, pointer(12));
    const Bytes query = header(0, 0, 1, 0, 0, 0) + question(kServiceName);
    const Bytes typical = typicalReply();

    struct Case {
        const char* name;
        Bytes datagram;
        size_t records;
    };
    // The malformed owner cases start with 0x3f, a label of 63 bytes in a 12-byte remainder. Read
    // from the name's start, the bytes become type 0x3f00, class 1, TTL 0x78 and rdlength 2, which
    // fits the two data bytes exactly; rdlength 3 runs one byte past the end, and the record is
    // dropped. The label cases put the limit between 64 and 65 labels, with or without a closing
    // pointer.
    const std::vector<Case> cases = {
        {"answers and additional records", typical, 5},
        {"non-zero ID", Bytes{0xbe, 0xef} + Bytes(typical.begin() + 2, typical.end()), 5},
        {"only an additional record, of any type",
         header(0, kResponse, 0, 0, 0, 1) + record(name({"x", "local"}), kNsec, Bytes{0xc0, 0x0c, 0, 0}), 1},
        {"an authority record", header(0, kResponse, 0, 0, 1, 0) + record(name({"x"}), 2, name({"ns"})), 1},
        {"our own query", query, 0},
        {"a query carrying a known answer", header(0, 0, 1, 1, 0, 0) + question(kServiceName) + answer, 1},
        {"a question name compressed to an earlier offset", header(0, 0, 1, 1, 0, 0) + question(pointer(0)) + answer,
         1},
        {"two questions", header(0, kResponse, 2, 1, 0, 1) + question(kServiceName) + question(pointer(12)) + answer +
                              answer,
         0},
        {"a header alone", header(0, kResponse, 0, 0, 0, 0), 0},
        {"a short header", Bytes(11, 0), 0},
        {"fewer records than the counts", header(0, kResponse, 0, 4, 3, 2) + answer + answer, 2},
        {"record data up to the very end", header(0, kResponse, 0, 1, 0, 0) + record(kServiceName, kA, {1, 2, 3, 4}),
         1},
        {"record data one byte past the end, more records inside it",
         header(0, kResponse, 0, 2, 0, 1) + record(kServiceName, kPtr, answer + answer, answer.size() * 2 + 1),
         0},
        {"record data past the end, nothing after it",
         header(0, kResponse, 0, 1, 0, 0) + record(kServiceName, kPtr, Bytes{1, 2}, 3), 0},
        {"a fixed part cut short", header(0, kResponse, 0, 1, 0, 0) + kServiceName + Bytes(9, 0), 0},
        // A label longer than the datagram: the fixed part is read from where the name began.
        {"a malformed owner name whose bytes read as a fitting record",
         header(0, kResponse, 0, 1, 0, 0) + Bytes{0x3f, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x02, 0xaa, 0xbb},
         1},
        {"a malformed owner name whose bytes read as a record too long",
         header(0, kResponse, 0, 1, 0, 0) + Bytes{0x3f, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x03, 0xaa, 0xbb},
         0},
        {"a question name that ends the datagram", header(0, 0, 1, 1, 0, 0) + kServiceName, 0},
        {"a question name pointing at the end of the datagram",
         header(0, 0, 1, 1, 0, 0) + question(pointer(static_cast<uint16_t>(18 + answer.size()))) + answer, 0},
        {"a question name pointing far beyond the end", header(0, 0, 1, 1, 0, 0) + pointer(0x3fff) + Bytes(4, 0) + answer,
         0},
        // The byte at the target reads as a label length of 0x3f, which runs past the end.
        {"a question name pointing at a label that runs past the end",
         header(0, 0, 1, 1, 0, 0) + question(pointer(static_cast<uint16_t>(18 + answer.size()))) + answer + Bytes{0x3f},
         0},
        {"a question name pointing at a label that just fits",
         header(0, 0, 1, 1, 0, 0) + question(pointer(static_cast<uint16_t>(18 + answer.size()))) + answer + Bytes{0x01, 'x'},
         1},
        {"a question name pointer cut after its first byte", header(0, 0, 1, 0, 0, 0) + Bytes{0xc0}, 0},
        {"a label cut by the end", header(0, 0, 1, 0, 0, 0) + Bytes{5, '_', 'h', 't'}, 0},
        {"64 labels", header(0, 0, 1, 1, 0, 0) + question(labels(64)) + answer, 1},
        {"65 labels", header(0, 0, 1, 1, 0, 0) + question(labels(65)) + answer, 0},
        {"64 labels and a pointer", header(0, 0, 1, 1, 0, 0) + question(labelsThenPointer(64)) + answer, 1},
        {"65 labels and a pointer", header(0, 0, 1, 1, 0, 0) + question(labelsThenPointer(65)) + answer, 0},
        // Lead bytes 0x40 to 0xbf are taken as label lengths.
        {"a label length of 0x40", header(0, 0, 1, 1, 0, 0) + question(Bytes{0x40} + Bytes(0x40, 'x') + Bytes{0}) + answer,
         1},
    };
    for (const Case& c : cases) {
        // Puts the whole datagram in hex in any failure message, so a failing case can be read
        // without rebuilding it.
        SCOPED_TRACE(std::string(c.name) + ": " + hexDump(c.datagram));
        EXPECT_EQ(recordsTaken(c.datagram), c.records);
    }
}

TEST(MDNSReply, EntryHoldsTheSendersAddressWithoutPort)
{
    const Bytes reply = header(0, kResponse, 0, 1, 0, 0) + record(kServiceName, kPtr, pointer(12));
    // Ports 0, 5353 and 65535 all give the same entry text, so the port never becomes part of it.
    for (uint16_t port : {uint16_t{5353}, uint16_t{0}, uint16_t{65535}}) {
        SCOPED_TRACE(port);
        const sockaddr_in sender = ipv4Sender("198.18.255.254", port);
        EXPECT_EQ(addressesAdded(reply, reinterpret_cast<const sockaddr*>(&sender), sizeof sender),
                  std::vector<std::string>{"198.18.255.254"});
    }
}

TEST(MDNSReply, SenderThatCannotBeAControllerAddsNothing)
{
    const Bytes reply = typicalReply();
    struct Case {
        const char* address;
        bool added;
    };
    const Case cases[] = {
        {"0.0.0.0", false},   {"0.1.2.3", false},   {"224.0.0.251", false},    {"239.255.255.250", false},
        {"240.0.0.1", false}, {"255.255.255.255", false}, {"1.0.0.0", true}, {"223.255.255.255", true},
        {"127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const sockaddr_in sender = ipv4Sender(c.address, 5353);
        size_t records = 0;
        const std::vector<std::string> added =
            addressesAdded(reply, reinterpret_cast<const sockaddr*>(&sender), sizeof sender, &records);
        // A rejected sender still has all five records counted; only the entry is withheld.
        EXPECT_EQ(records, kTypicalRecords);
        EXPECT_EQ(added, c.added ? std::vector<std::string>{c.address} : std::vector<std::string>{});
    }
}

TEST(MDNSReply, EachSenderGetsOneEntryHoweverManyRecordsItSends)
{
    const Bytes reply = typicalReply();
    const sockaddr_in first = ipv4Sender("198.18.0.7", 5353);
    const sockaddr_in second = ipv4Sender("198.18.0.8", 5353);
    auto read = [&reply](const sockaddr_in& sender) {
        mdns_reply_read(-1, reinterpret_cast<const sockaddr*>(&sender), sizeof sender, reply.data(), reply.size());
    };
    auto addresses = [] {
        std::vector<std::string> list;
        for (const Entry& entry : MDNS_Discover::entries)
            list.push_back(entry.ip);
        return list;
    };
    MDNS_Discover::entries.clear();
    // Six reads from two senders leave just two entries, in the order each sender was first seen.
    for (int i = 0; i < 3; ++i) {
        read(first);
        read(second);
    }
    // AddIP with an address already listed adds no second entry.
    MDNS_Discover::AddIP("198.18.0.8");
    EXPECT_EQ(addresses(), (std::vector<std::string>{"198.18.0.7", "198.18.0.8"}));
    // An emptied list starts afresh.
    MDNS_Discover::entries.clear();
    read(second);
    read(first);
    // Once cleared, the order follows the new reads: the second sender comes first this time.
    EXPECT_EQ(addresses(), (std::vector<std::string>{"198.18.0.8", "198.18.0.7"}));
    MDNS_Discover::entries.clear();
}

TEST(MDNSReply, SendersBeyondTheLimitAreDropped)
{
    // Replies from distinct forged senders, 10.0.0.1 upward; each run reports the limit once.
    const Bytes reply = typicalReply();
    const uint32_t kFirst = 0x0A000001;
    // Goes 1000 senders past the limit so that dropping is exercised well beyond the first
    // refusal.
    const size_t kSenders = MDNS_Discover::kMaxSenders + 1000;
    auto read = [&reply](uint32_t address) {
        sockaddr_in sender{};
        sender.sin_family = AF_INET;
        sender.sin_port = htons(5353);
        sender.sin_addr.s_addr = htonl(address);
        mdns_reply_read(-1, reinterpret_cast<const sockaddr*>(&sender), sizeof sender, reply.data(), reply.size());
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        MDNS_Discover::entries.clear();
        // Both the list and forget_entry_positions() are reset at the start of each run; the
        // second run shows the limit and its single message apply afresh.
        mdns::forget_entry_positions();
        const std::string text = captureLog([&] {
            for (size_t i = 0; i < kSenders; ++i)
                read(kFirst + static_cast<uint32_t>(i));
            // A listed sender still finds its entry.
            read(kFirst + 7);
        });
        // One line however many senders are refused.
        EXPECT_EQ(text, "mDNS: 65536 senders listed, the most for one run; replies from new senders are dropped\n");
        // Only the first kMaxSenders distinct senders are kept, and in arrival order.
        ASSERT_EQ(MDNS_Discover::entries.size(), MDNS_Discover::kMaxSenders);
        for (size_t i = 0; i < MDNS_Discover::entries.size(); ++i) {
            const uint32_t address = kFirst + static_cast<uint32_t>(i);
            const std::string ip = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) +
                                   "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
            if (MDNS_Discover::entries[i].ip != ip) {
                ADD_FAILURE() << "entry " << i << ": " << MDNS_Discover::entries[i].ip;
                break;
            }
        }
    }
    MDNS_Discover::entries.clear();
    mdns::forget_entry_positions();
}

TEST(MDNSReply, SenderWithoutIPv4AddressAddsNothing)
{
    const Bytes reply = typicalReply();
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(5353);
    inet_pton(AF_INET6, "fe80::1", &ipv6.sin6_addr);
    // A native IPv6 sender adds no entry.
    EXPECT_TRUE(addressesAdded(reply, reinterpret_cast<const sockaddr*>(&ipv6), sizeof ipv6).empty());

    sockaddr_in6 mapped = ipv6;
    inet_pton(AF_INET6, "::ffff:198.18.0.7", &mapped.sin6_addr);
    // An IPv4-mapped IPv6 address adds none either, even though its last four bytes hold a usable
    // IPv4 address.
    EXPECT_TRUE(addressesAdded(reply, reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped).empty());

    // A record the receive never filled in.
    const sockaddr_in6 unfilled{};
    // All zeros, so the family is 0 and no address can be taken from it.
    EXPECT_TRUE(addressesAdded(reply, reinterpret_cast<const sockaddr*>(&unfilled), sizeof unfilled).empty());
}

TEST(MDNSReply, EveryTruncationStaysInsideAndKeepsTheWholeRecords)
{
    const Bytes reply = typicalReply();
    const std::vector<size_t> ends = typicalRecordEnds();
    ASSERT_EQ(ends.back(), reply.size());
    // Tries every prefix of the reply, from the empty one up to the full length.
    for (size_t size = 0; size <= reply.size(); ++size) {
        SCOPED_TRACE(size);
        size_t whole = 0;
        // Counts the records that end within the prefix. A prefix of 49 bytes holds only the PTR,
        // so at least one record must be taken.
        while (whole < ends.size() && ends[whole] <= size)
            ++whole;
        const size_t taken = recordsTaken(Bytes(reply.begin(), reply.begin() + static_cast<long>(size)));
        // Whole records must survive any cut, and no prefix may yield more than the five records
        // present.
        EXPECT_GE(taken, whole);
        EXPECT_LE(taken, kTypicalRecords);
    }
}

TEST(MDNSReply, EveryChangedByteStaysInside)
{
    // The sanitizer builds catch any read outside the datagram.
    const Bytes typical = typicalReply();
    // Adds one question before the typical records, and the header counts it. The question name
    // sits at offset 12, so the records' pointers to 12 still resolve to the service name.
    const Bytes reply = header(0, kResponse, 1, 3, 0, 2) + question(kServiceName) + Bytes(typical.begin() + 12, typical.end());
    for (size_t offset = 0; offset < reply.size(); ++offset) {
        // The values sit on the boundaries of the lead-byte ranges: 0x3f and 0x40 around the
        // largest plain label length, 0xbf and 0xc0 around the start of pointers, plus 0x00, 0x01
        // and 0xff.
        for (uint8_t value : {0x00, 0x01, 0x3f, 0x40, 0xbf, 0xc0, 0xff}) {
            Bytes changed = reply;
            changed[offset] = value;
            // The three record counts in the header are 16 bits each, so no datagram can yield
            // more than 3 * 0xffff records.
            EXPECT_LE(recordsTaken(changed), size_t{0xffff} * 3) << offset;
        }
    }
}
