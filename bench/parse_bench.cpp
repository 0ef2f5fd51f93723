// Cost of reading one received datagram, in place, on the finder's side: a VLDP Discover
// response through the protocol manager into an entry, and an mDNS reply through the record walk.
//
//   parse_bench [iterations]      default 1000000

#include "log.h"
#include "mdns_discover/MDNSRecords.h"
#include "orn/CRC.h"
#include "vldp_discover/ControllerInfo.h"
#include "vldp_protocol/VLDPManager.h"

#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

void append(Bytes& bytes, std::initializer_list<uint8_t> more) { bytes.insert(bytes.end(), more); }

// Returns the frame with the CRC-32 of all its bytes, computed by Orn::CRCSoft32, appended least
// significant byte first; the frame is taken by value, so the caller's bytes stay as they were.
Bytes sealed(Bytes frame)
{
    Orn::CRCSoft32 crc;
    crc.updateBlock(frame.data(), static_cast<unsigned int>(frame.size()));
    const uint32_t sum = crc.getCRCSum();
    // Low byte first: a sum of 0x11223344 appends 44 33 22 11.
    append(frame, {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)});
    return frame;
}

// A controller's answer to the finder's Discover request with the given sequence number.
Bytes discoverResponse(uint16_t sequence)
{
    Bytes info{1};
    info.insert(info.end(), 12, 0x33);
    const char name[30] = "ctrl-7";
    const char version[20] = "2.1.4";
    // sizeof name is 30, so the name goes in padded with zeros to its full width; the version
    // likewise fills 20 bytes.
    info.insert(info.end(), name, name + sizeof name);
    info.insert(info.end(), version, version + sizeof version);
    // Each payload block is sealed on its own, and the header below is sealed over its own bytes
    // only, with the payload placed after its sum.
    Bytes payload = sealed(info);
    const Bytes service = sealed({3, 3, 0, 0});
    payload.insert(payload.end(), service.begin(), service.end());
    Bytes tame{4};
    tame.insert(tame.end(), 12, 0x02);
    const Bytes tameBlock = sealed(tame);
    payload.insert(payload.end(), tameBlock.begin(), tameBlock.end());

    Bytes header{0, 0x06, uint8_t(sequence), uint8_t(sequence >> 8)};
    header.insert(header.end(), 12, 0x44); // sender
    header.insert(header.end(), 12, 0x01); // the finder
    // The payload length goes in low byte first, as the sequence number does, and both sit inside
    // the header's sum.
    append(header, {uint8_t(payload.size()), uint8_t(payload.size() >> 8)});
    Bytes datagram = sealed(header);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

// A reply with a PTR answer and SRV, TXT and A records in the additional section.
Bytes mdnsReply()
{
    Bytes reply{0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 3};
    const Bytes service{5, '_', 'h', 't', 't', 'p', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0};
    reply.insert(reply.end(), service.begin(), service.end());
    append(reply, {0, 12, 0, 1, 0, 0, 0, 120, 0, 9, 6, 'c', 't', 'r', 'l', '-', '7', 0xC0, 12});
    append(reply, {0xC0, 30, 0, 33, 0x80, 1, 0, 0, 0, 120, 0, 8, 0, 0, 0, 0, 0, 80, 0xC0, 30});
    append(reply, {0xC0, 30, 0, 16, 0x80, 1, 0, 0, 0, 120, 0, 1, 0});
    append(reply, {0xC0, 30, 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 198, 18, 1, 10});
    return reply;
}

// On Linux, getrusage reports ru_maxrss in kilobytes, so the value is printed without conversion.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <typename Step>
double nanosecondsPerCall(long iterations, Step step)
{
    // The whole loop is timed once and divided by the count, so the clock is read twice in all and
    // its cost is spread over every call; main has already refused a count below 1, so the
    // division never meets zero.
    const auto start = Clock::now();
    for (long i = 0; i < iterations; ++i)
        step(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

} // namespace

int main(int argc, char** argv)
{
    // atol gives 0 for text that is no number, which the check below refuses.
    const long iterations = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (iterations < 1) {
        std::fprintf(stderr, "usage: parse_bench [iterations]\n");
        return 2;
    }
    logEnable(false);

    // The client's real endpoint; without a socket its answers go nowhere.
    std::vector<Entry> entries;
    udp_server server(nullptr);
    ControllerInfo endpoint(entries, server);
    VLDPManager manager;
    manager.init(&endpoint);

    // Learn the sequence number of the request that the responses answer.
    struct Capture : IVLDPEndpoint {
        Bytes sent;
        void getMyUUID(VLDP::UUID& uuid) const override { uuid.fill(0x01); }
        void getOwnerUUID(VLDP::UUID& uuid) const override { uuid.fill(0x02); }
        void getDeviceName(VLDP::DeviceName& name) const override { name.fill(0); }
        void getSoftwareVersion(VLDP::SoftwareVersion& version) const override { version.fill(0); }
        Orn::Span<const VLDP::SupportedServiceBlock> getSupportedServiceSet() const override { return {}; }
        bool unicastSupported() const override { return true; }
        bool acceptsIncomingTameRequests(const VLDP::UUID&) const override { return false; }
        void onTameRequest(const VLDP::UUID&, uint32_t, uint32_t, void*) override {}
        void onTameResponse(const VLDP::UUID&) override {}
        void onResponse(VLDP::Header::Type, VLDPParser&) override {}
        void onWhistleRequest(const VLDP::UUID&) override {}
        void send(Orn::Span<const uint8_t> datagram, uint32_t, void*) override { sent.assign(datagram.begin(), datagram.end()); }
    } capture;
    // A second, fresh manager sends the same Discover request to the capturing endpoint; the
    // benchmark takes its first sequence number to be the one `manager` uses, since both start
    // fresh.
    VLDPManager probe;
    probe.init(&capture);
    probe.sendRequest(VLDP::Header::Discover, VLDPManager::kBroadcastAddress, VLDP::UUID{}, nullptr);
    // `manager` needs its own request out so that the crafted responses have something to answer.
    manager.sendRequest(VLDP::Header::Discover, VLDPManager::kBroadcastAddress, VLDP::UUID{}, nullptr);
    // Bytes 2 and 3 are read low byte first, the order in which discoverResponse writes the
    // sequence.
    const uint16_t sequence = static_cast<uint16_t>(capture.sent[2] | capture.sent[3] << 8);

    // Senders in turn: after the first round every response finds its sender's entry.
    constexpr long kVldpSenders = 256;
    const Bytes response = discoverResponse(sequence);
    // The sender address cycles through 256 values, so after the first 256 calls each response
    // meets an entry that already exists.
    const double vldp = nanosecondsPerCall(iterations, [&](long i) {
        manager.receive(Orn::Span<const uint8_t>(response.data(), response.size()),
                        0xC6120100u + static_cast<uint32_t>(i % kVldpSenders), nullptr);
    });
    // With fewer iterations than senders only that many were seen: 100 iterations should leave 100
    // entries.
    const size_t vldpSenders = static_cast<size_t>(std::min(iterations, kVldpSenders));
    if (entries.size() != vldpSenders) {
        std::fprintf(stderr, "VLDP: %zu entries from %zu senders\n", entries.size(), vldpSenders);
        return 1;
    }

    const Bytes reply = mdnsReply();
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(5353);
    sender.sin_addr.s_addr = htonl(0xC612010A);
    size_t mdnsRecords = 0;
    MDNS_Discover::entries.clear();
    // The returned record counts are summed so the check below can tell that every reply was read
    // in full.
    const double mdns = nanosecondsPerCall(iterations, [&](long) {
        mdnsRecords +=
            mdns_reply_read(-1, reinterpret_cast<const sockaddr*>(&sender), sizeof sender, reply.data(), reply.size());
    });
    // Every reply must give its 4 records, and the single sender must make exactly one entry,
    // however many replies it sent.
    if (mdnsRecords != 4 * static_cast<size_t>(iterations) || MDNS_Discover::entries.size() != 1) {
        std::fprintf(stderr, "mDNS: %zu records, %zu entries from %ld replies of one sender\n", mdnsRecords,
                     MDNS_Discover::entries.size(), iterations);
        return 1;
    }
    // Spoofed senders, each new to the run: the list and its index grow, the lookup stays cheap.
    constexpr long kDistinctSenders = 65536;
    // Cleared so the distinct-sender run starts from an empty list and the count below is its own.
    MDNS_Discover::entries.clear();
    const double mdnsDistinct = nanosecondsPerCall(iterations, [&](long i) {
        // With the default 1000000 iterations the 65536 addresses each appear, then repeat, so the
        // list stops growing after the first 65536 calls.
        sender.sin_addr.s_addr = htonl(0xC6120000u + static_cast<uint32_t>(i % kDistinctSenders));
        mdns_reply_read(-1, reinterpret_cast<const sockaddr*>(&sender), sizeof sender, reply.data(), reply.size());
    });
    // With 1000 iterations this expects 1000 entries; with more than 65536, exactly 65536.
    const size_t distinct = static_cast<size_t>(std::min(iterations, kDistinctSenders));
    if (MDNS_Discover::entries.size() != distinct) {
        std::fprintf(stderr, "mDNS: %zu entries from %zu senders\n", MDNS_Discover::entries.size(), distinct);
        return 1;
    }
    // The list is static and shared, so it is emptied before the results are printed.
    MDNS_Discover::entries.clear();

    std::printf("iterations                      %ld\n", iterations);
    std::printf("VLDP response (%zu bytes)      %8.0f ns each, %zu senders, an entry each\n", response.size(), vldp,
                vldpSenders);
    std::printf("mDNS reply (%zu bytes, 4 rr)    %8.0f ns each, one sender\n", reply.size(), mdns);
    std::printf("mDNS reply, %5zu senders        %8.0f ns each, an entry per new sender\n", distinct, mdnsDistinct);
    std::printf("peak memory                     %ld KiB\n", peakKiB());
    return 0;
}
