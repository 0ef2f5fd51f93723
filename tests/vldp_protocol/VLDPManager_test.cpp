/*
 * Drives VLDPManager through a recording endpoint that logs its callbacks in order and keeps a
 * copy of every datagram the manager sends. A table of incoming datagrams checks which ones are
 * accepted, which endpoint calls they cause, and the size and address of any answer. Further tests
 * compare answer and request bytes exactly, follow sequence numbers from init through wrap-around,
 * and check that a disabled manager or a truncated datagram causes no call. Each case calls init
 * with the endpoint before anything else, and set-up may send requests whose sequence number a
 * later response must echo.
 */
#include "vldp_protocol/VLDPManager.h"

#include "VLDPBytes.h"
#include "vldp_protocol/VLDPParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using VLDP::Header;

namespace {

const VLDP::UUID kMine = uuidOf(0x01);
const VLDP::UUID kOther = uuidOf(0x07);
// Answers sent back to the sender alone go to this address; the others go to kBroadcast.
const uint32_t kSender = 0x0A000005; // 10.0.0.5
const uint32_t kBroadcast = 0xFFFFFFFF;

// One send call: the datagram bytes copied into a vector, the address, and the context pointer
// handed through from receive or sendRequest.
struct Sent {
    Bytes bytes;
    uint32_t address;
    void* context;
};

// Records every call the manager makes.
class RecordingEndpoint : public IVLDPEndpoint {
public:
    // The manager's own UUID; a datagram whose sender equals it is refused as an echo.
    VLDP::UUID uuid = kMine;
    // Reported in each answer's tame-status block; an accepted tame request replaces it before the
    // answer is built.
    VLDP::UUID owner = uuidOf(0x02);
    // Each entry adds one 8-byte supported-service block to a discover answer.
    std::vector<VLDP::SupportedServiceBlock> services;
    // sendRequest sets flag bit 0x04 on a request only while this is true.
    bool unicast = true;
    // While false, a tame request is refused before onTameRequest is called.
    bool acceptTame = false;

    std::vector<std::string> calls;
    std::vector<Sent> sent;
    // Block types seen by onResponse, in the order the parser yields them.
    std::vector<VLDP::BlockType> responseBlocks;

    void getMyUUID(VLDP::UUID& out) const override { out = uuid; }
    // The only getter that logs itself, so the call list shows where an answer began; const_cast
    // lets the const override append.
    void getOwnerUUID(VLDP::UUID& out) const override
    {
        out = owner;
        const_cast<RecordingEndpoint*>(this)->calls.push_back("getOwnerUUID");
    }
    void getDeviceName(VLDP::DeviceName& name) const override { name = field<30>("x7r2"); }
    void getSoftwareVersion(VLDP::SoftwareVersion& version) const override { version = field<20>("current"); }
    Orn::Span<const VLDP::SupportedServiceBlock> getSupportedServiceSet() const override
    {
        return Orn::Span<const VLDP::SupportedServiceBlock>(services.data(), services.size());
    }
    bool unicastSupported() const override { return unicast; }
    bool acceptsIncomingTameRequests(const VLDP::UUID&) const override { return acceptTame; }
    // The asserts check that the manager passes on the datagram's sender and a reply address that
    // is not 0.
    void onTameRequest(const VLDP::UUID& requester, uint32_t senderAddress, uint32_t replyAddress, void*) override
    {
        calls.push_back("onTameRequest");
        EXPECT_EQ(senderAddress, kSender);
        EXPECT_NE(replyAddress, 0u);
        owner = requester; // the new owner must be the one reported
    }
    void onTameResponse(const VLDP::UUID&) override { calls.push_back("onTameResponse"); }
    void onResponse(Header::Type type, VLDPParser& parser) override
    {
        calls.push_back("onResponse " + std::to_string(type));
        VLDP::BlockType blockType;
        while (parser.getNextBlockType(blockType)) {
            responseBlocks.push_back(blockType);
            VLDP::TameStatusBlock any;
            // Reading each block into a TameStatusBlock still moves past it:
            // ResponseBlocksReachTheEndpoint sees all three block types in turn.
            parser.getNext(any);
        }
    }
    void onWhistleRequest(const VLDP::UUID&) override { calls.push_back("onWhistleRequest"); }
    void send(Orn::Span<const uint8_t> datagram, uint32_t address, void* context) override
    {
        calls.push_back("send");
        sent.push_back({Bytes(datagram.begin(), datagram.end()), address, context});
    }
};

// Hands over an exact-size heap copy, so that any read past the datagram's end shows up in the
// sanitizer build.
bool receive(VLDPManager& manager, const Bytes& bytes, uint32_t sender = kSender, void* context = nullptr)
{
    HeapBytes heap(bytes);
    return manager.receive(heap.span(), sender, context);
}

// Uses EXPECT rather than ASSERT so that it can return a value; after a failed unpack the header
// stays zeroed.
Header headerOf(const Bytes& bytes)
{
    Header header{};
    HeapBytes heap(bytes);
    EXPECT_TRUE(header.unpack(heap.span()));
    return header;
}

// The sequence number of the next request, learned by sending one.
uint16_t lastSentSequence(const RecordingEndpoint& endpoint) { return headerOf(endpoint.sent.back().bytes).sequence; }

// A discover answer's payload as a peer sends it: device info, one service block of type 3 and a
// tame-status block, 67 + 8 + 17 = 92 bytes.
const Bytes kResponsePayload = concat({deviceInfoBlock(), serviceBlock(3), tameStatusBlock()});

} // namespace

TEST(VLDPManager, DatagramTable)
{
    struct Case {
        const char* name;
        std::function<void(RecordingEndpoint&, VLDPManager&)> setUp; // may send requests first
        // Builds the datagram; `sequence` is the last request's sequence number (0 before any).
        std::function<Bytes(uint16_t sequence)> datagram;
        bool result;
        std::vector<std::string> calls; // after set-up
        size_t sentSize;                // 0: nothing sent
        // Read only when sentSize is not 0.
        uint32_t sentTo;
    };
    const auto none = [](RecordingEndpoint&, VLDPManager&) {};
    // Sends one discover request so that a response can echo its sequence, then clears the calls
    // it caused so that only the reaction to the datagram is compared.
    const auto requested = [](RecordingEndpoint& endpoint, VLDPManager& manager) {
        manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr);
        endpoint.calls.clear();
    };
    // Only tame cases need this; in the default endpoint every tame request is refused.
    const auto acceptingTame = [](RecordingEndpoint& endpoint, VLDPManager&) { endpoint.acceptTame = true; };
    // withServices(n) gives the endpoint n ExtenderNbus blocks. Ten make 118 + 10 · 8 = 198 bytes
    // and are sent. Eleven would make 206; they are refused after getOwnerUUID, and nothing is
    // sent.
    const auto withServices = [](size_t count) {
        return [count](RecordingEndpoint& endpoint, VLDPManager&) {
            endpoint.services.assign(count, VLDP::SupportedServiceBlock{VLDP::ServiceType::ExtenderNbus, 0});
        };
    };

    // Answer sizes follow the blocks: header 34, device info 67, tame status 17, so a plain answer
    // is 34 + 67 + 17 = 118 and a tame answer 34 + 17 = 51. Bit 0x01 marks a request and 0x02 a
    // response; with neither the datagram is refused, and 0x03 counts as a request. With the
    // default endpoint, a request carrying 0x04 is answered to its sender and one without to
    // broadcast. Discover, and an accepted tame, are answered whatever the target; inquire and
    // whistle need kMine.
    const std::vector<Case> cases = {
        {"discover request from another sender with unicast", none,
         [](uint16_t) { return datagram(Header::Discover, 0x05, 77, kOther, uuidOf(0)); }, true,
         {"getOwnerUUID", "send"}, 118, kSender},
        {"discover request without unicast is answered to broadcast", none,
         [](uint16_t) { return datagram(Header::Discover, 0x01, 77, kOther, uuidOf(0)); }, true,
         {"getOwnerUUID", "send"}, 118, kBroadcast},
        {"discover request for another target is answered all the same", none,
         [](uint16_t) { return datagram(Header::Discover, 0x01, 1, kOther, uuidOf(0x55)); }, true,
         {"getOwnerUUID", "send"}, 118, kBroadcast},
        {"echo of the own UUID", none, [](uint16_t) { return datagram(Header::Discover, 0x05, 1, kMine, uuidOf(0)); },
         false, {}, 0, 0},
        {"request and response flags: a request", none,
         [](uint16_t) { return datagram(Header::Discover, 0x03, 1, kOther, uuidOf(0)); }, true,
         {"getOwnerUUID", "send"}, 118, kBroadcast},
        {"neither flag", none, [](uint16_t) { return datagram(Header::Discover, 0x04, 1, kOther, kMine); }, false, {},
         0, 0},
        {"payload length one byte short of the datagram", none,
         [](uint16_t) { return concat({datagram(Header::Discover, 0x01, 1, kOther, uuidOf(0)), {0x00}}); }, false, {},
         0, 0},
        {"header damaged", none,
         [](uint16_t) {
             Bytes bytes = datagram(Header::Discover, 0x01, 1, kOther, uuidOf(0));
             // Byte 5 lies in the sender UUID, after type, flags and two sequence bytes, so only
             // the header checksum can catch the change.
             bytes[5] ^= 1;
             return bytes;
         },
         false, {}, 0, 0},
        {"inquire for another target", none,
         [](uint16_t) { return datagram(Header::Inquire, 0x01, 1, kOther, uuidOf(0x55)); }, false, {}, 0, 0},
        {"inquire for me", none, [](uint16_t) { return datagram(Header::Inquire, 0x01, 1, kOther, kMine); }, true,
         {"getOwnerUUID", "send"}, 118, kBroadcast},
        {"whistle for another target", none,
         [](uint16_t) { return datagram(Header::Whistle, 0x01, 1, kOther, uuidOf(0x55)); }, false, {}, 0, 0},
        {"whistle for me", none, [](uint16_t) { return datagram(Header::Whistle, 0x05, 1, kOther, kMine); }, true,
         {"onWhistleRequest", "getOwnerUUID", "send"}, 118, kSender},
        {"tame refused", none, [](uint16_t) { return datagram(Header::Tame, 0x05, 1, kOther, kMine); }, false, {}, 0,
         0},
        {"tame accepted: the owner set on the request is reported", acceptingTame,
         [](uint16_t) { return datagram(Header::Tame, 0x05, 1, kOther, uuidOf(0x66)); }, true,
         {"onTameRequest", "getOwnerUUID", "send"}, 51, kSender},
        {"ten services fit in 198 bytes", withServices(10),
         [](uint16_t) { return datagram(Header::Discover, 0x01, 1, kOther, uuidOf(0)); }, true,
         {"getOwnerUUID", "send"}, 198, kBroadcast},
        {"eleven services do not fit", withServices(11),
         [](uint16_t) { return datagram(Header::Discover, 0x01, 1, kOther, uuidOf(0)); }, false, {"getOwnerUUID"}, 0,
         0},
        {"tame response is 51 bytes whatever the services", [&](RecordingEndpoint& e, VLDPManager& m) {
             // Twelve services would overflow a discover answer, but the tame answer carries none
             // of them and stays at 51 bytes.
             withServices(12)(e, m);
             acceptingTame(e, m);
         },
         [](uint16_t) { return datagram(Header::Tame, 0x01, 1, kOther, kMine); }, true,
         {"onTameRequest", "getOwnerUUID", "send"}, 51, kBroadcast},
        {"response to the last request", requested,
         [](uint16_t sequence) { return datagram(Header::Discover, 0x06, sequence, kOther, kMine, kResponsePayload); },
         true, {"onResponse 0"}, 0, 0},
        {"response with another sequence", requested,
         [](uint16_t sequence) {
             // One past the last request's sequence is refused, so a response must echo the exact
             // number.
             return datagram(Header::Discover, 0x06, static_cast<uint16_t>(sequence + 1), kOther, kMine,
                             kResponsePayload);
         },
         false, {}, 0, 0},
        {"response for another target", requested,
         [](uint16_t sequence) {
             // The sequence matches, but the target is not kMine, so the datagram is refused.
             return datagram(Header::Discover, 0x02, sequence, kOther, uuidOf(0x55), kResponsePayload);
         },
         false, {}, 0, 0},
        {"late response after a second request",
         [](RecordingEndpoint& endpoint, VLDPManager& manager) {
             // Two requests in a row; afterwards only the second one's sequence is awaited.
             manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr);
             manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr);
             endpoint.calls.clear();
         },
         [](uint16_t sequence) {
             // sequence - 1 is the first request's number, which the second request replaced.
             return datagram(Header::Discover, 0x02, static_cast<uint16_t>(sequence - 1), kOther, kMine,
                             kResponsePayload);
         },
         false, {}, 0, 0},
        {"sequence 0 before any request", none,
         [](uint16_t) { return datagram(Header::Inquire, 0x02, 0, kOther, kMine, kResponsePayload); }, true,
         {"onResponse 1"}, 0, 0},
        {"tame response with its status block", requested,
         [](uint16_t sequence) { return datagram(Header::Tame, 0x02, sequence, kOther, kMine, tameStatusBlock()); },
         true, {"onTameResponse"}, 0, 0},
        {"tame response beginning with device info", requested,
         [](uint16_t sequence) { return datagram(Header::Tame, 0x02, sequence, kOther, kMine, kResponsePayload); },
         false, {}, 0, 0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEndpoint endpoint;
        VLDPManager manager;
        manager.init(&endpoint);
        c.setUp(endpoint, manager);
        // Read before sent is cleared: it is 0 when set-up sent nothing, or else the number the
        // response cases echo or shift.
        const uint16_t sequence = endpoint.sent.empty() ? 0 : lastSentSequence(endpoint);
        // Cleared so that sentSize and sentTo describe only the answer to the table's datagram.
        endpoint.sent.clear();

        EXPECT_EQ(receive(manager, c.datagram(sequence)), c.result);
        EXPECT_EQ(endpoint.calls, c.calls);
        if (c.sentSize == 0) {
            EXPECT_TRUE(endpoint.sent.empty());
        } else {
            ASSERT_EQ(endpoint.sent.size(), 1u);
            EXPECT_EQ(endpoint.sent[0].bytes.size(), c.sentSize);
            EXPECT_EQ(endpoint.sent[0].address, c.sentTo);
        }
    }
}

TEST(VLDPManager, AnswerBytes)
{
    RecordingEndpoint endpoint;
    VLDPManager manager;
    manager.init(&endpoint);
    int context = 0;
    // Sequence 0xBEEF must come back in the answer's header, and the context pointer must reach
    // send unchanged.
    ASSERT_TRUE(receive(manager, datagram(Header::Discover, 0x05, 0xBEEF, kOther, uuidOf(0)), kSender, &context));
    ASSERT_EQ(endpoint.sent.size(), 1u);
    EXPECT_EQ(endpoint.sent[0].context, &context);

    // Request flags 0x05 are answered with 0x06. The payload length is 84 = 67 + 17: device info
    // plus tame status, since the endpoint lists no services.
    const Header expectedHeader{Header::Discover, 0x06, 0xBEEF, kMine, kOther, 84};
    const VLDP::DeviceInfoBlock expectedInfo{kMine, field<30>("x7r2"), field<20>("current")};
    const Bytes expected = concat({packed(expectedHeader, VLDP::kHeaderSize),
                                   packed(expectedInfo, VLDP::kDeviceInfoBlockSize), tameStatusBlock(0x02)});
    EXPECT_EQ(hexDump(endpoint.sent[0].bytes), hexDump(expected));

    // The accepted tame request reports its requester as the owner.
    endpoint.acceptTame = true;
    endpoint.unicast = false;
    // Flags 0x01 with unicast off: the answer carries 0x02 and goes to broadcast.
    ASSERT_TRUE(receive(manager, datagram(Header::Tame, 0x01, 3, kOther, kMine)));
    // The owner in the status block is kOther (0x07), the requester, because onTameRequest runs
    // before the answer is built.
    const Bytes tame = concat({packed(Header{Header::Tame, 0x02, 3, kMine, kOther, 17}, VLDP::kHeaderSize),
                               tameStatusBlock(0x07)});
    EXPECT_EQ(hexDump(endpoint.sent[1].bytes), hexDump(tame));
    EXPECT_EQ(endpoint.sent[1].address, kBroadcast);
}

TEST(VLDPManager, ResponseBlocksReachTheEndpoint)
{
    RecordingEndpoint endpoint;
    VLDPManager manager;
    manager.init(&endpoint);
    // The response must echo this request's sequence, which is read back from the sent bytes.
    ASSERT_TRUE(manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr));
    ASSERT_TRUE(receive(manager, datagram(Header::Discover, 0x06, lastSentSequence(endpoint), kOther, kMine,
                                          kResponsePayload)));
    EXPECT_EQ(endpoint.responseBlocks, (std::vector<VLDP::BlockType>{VLDP::BlockType::DeviceInfo,
                                                                     VLDP::BlockType::SupportedService,
                                                                     VLDP::BlockType::TameStatus}));
}

TEST(VLDPManager, DiscoverRequestBytes)
{
    RecordingEndpoint endpoint;
    VLDPManager manager;
    manager.init(&endpoint);
    int context = 0;
    // With unicast on, a request goes out with flags 0x05, no payload and the manager's UUID as
    // sender; its sequence is taken from the sent bytes rather than predicted.
    ASSERT_TRUE(manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), &context));
    ASSERT_EQ(endpoint.sent.size(), 1u);
    const Sent& request = endpoint.sent[0];
    EXPECT_EQ(request.address, kBroadcast);
    EXPECT_EQ(request.context, &context);
    const Header header = headerOf(request.bytes);
    const Header expected{Header::Discover, 0x05, header.sequence, kMine, uuidOf(0), 0};
    EXPECT_EQ(hexDump(request.bytes), hexDump(packed(expected, VLDP::kHeaderSize)));

    endpoint.unicast = false;
    // With unicast off only FlagRequest (0x01) is set, and the given address reaches send
    // unchanged.
    ASSERT_TRUE(manager.sendRequest(Header::Inquire, 0x0A000005, kOther, nullptr));
    EXPECT_EQ(headerOf(endpoint.sent[1].bytes).flags, Header::FlagRequest);
    EXPECT_EQ(endpoint.sent[1].address, 0x0A000005u);
}

TEST(VLDPManager, SequenceNumbersFollowOnFromInitAndWrap)
{
    RecordingEndpoint endpoint;
    VLDPManager manager;
    manager.init(&endpoint);
    ASSERT_TRUE(manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr));
    const uint16_t first = lastSentSequence(endpoint);
    // Kept below 65535 so that first + 1 does not wrap and can be compared directly.
    EXPECT_LT(first, 65535);
    ASSERT_TRUE(manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr));
    EXPECT_EQ(lastSentSequence(endpoint), static_cast<uint16_t>(first + 1));

    // The same UUID seeds the same first number.
    manager.init(&endpoint);
    ASSERT_TRUE(manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr));
    EXPECT_EQ(lastSentSequence(endpoint), first);

    uint16_t sequence = first;
    // Each whistle request raises the number by one, so the loop ends after at most 65535 sends.
    while (sequence != 65535) {
        endpoint.sent.clear();
        ASSERT_TRUE(manager.sendRequest(Header::Whistle, kBroadcast, kOther, nullptr));
        sequence = lastSentSequence(endpoint);
    }
    // The request after 65535 carries 0: the 16-bit counter wraps.
    ASSERT_TRUE(manager.sendRequest(Header::Whistle, kBroadcast, kOther, nullptr));
    EXPECT_EQ(lastSentSequence(endpoint), 0);
}

TEST(VLDPManager, DisabledManagerCallsNothing)
{
    struct Case {
        const char* name;
        bool attachNull;
        bool zeroUUID;
    };
    const Case cases[] = {{"never initialised", false, false}, {"null endpoint", true, false}, {"all-zero UUID", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEndpoint endpoint;
        VLDPManager manager;
        if (c.attachNull)
            manager.init(nullptr);
        if (c.zeroUUID) {
            endpoint.uuid = uuidOf(0);
            manager.init(&endpoint);
        }
        // In each set-up both receive and sendRequest must fail without any call reaching the
        // endpoint.
        EXPECT_FALSE(receive(manager, datagram(Header::Discover, 0x05, 1, kOther, uuidOf(0))));
        EXPECT_FALSE(manager.sendRequest(Header::Discover, kBroadcast, uuidOf(0), nullptr));
        EXPECT_TRUE(endpoint.calls.empty());
        EXPECT_TRUE(endpoint.sent.empty());
    }
}

TEST(VLDPManager, EveryTruncatedDatagramIsRefusedSafely)
{
    RecordingEndpoint endpoint;
    VLDPManager manager;
    manager.init(&endpoint);
    // In full form this is a response with sequence 0, which the table shows is accepted before
    // any request, so each refusal below comes from the cut alone.
    const Bytes full = datagram(Header::Inquire, 0x02, 0, kOther, kMine, kResponsePayload);
    // Sizes 0 through full.size() - 1 cut inside the header, inside each block and inside each
    // checksum.
    for (size_t size = 0; size < full.size(); ++size)
        EXPECT_FALSE(receive(manager, Bytes(full.begin(), full.begin() + size))) << size;
    EXPECT_TRUE(endpoint.calls.empty());
}
