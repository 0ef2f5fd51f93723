/*
 * Tests ControllerInfo, which turns VLDP responses into Entry records. Most tests build an
 * endpoint over their own entries list and a null udp_server, parse a hand-built payload as if it
 * came from a given sender, and call onResponse directly. The tests check which blocks fill which
 * fields, which responses are logged, which source addresses are refused, that each address keeps
 * only its first entry, and the cap on senders. One test drives the endpoint through a real
 * VLDPManager, sending a request and answering it with the same forged datagram many times. The
 * last tests check the endpoint's fixed identity and the service kind labels.
 */
#include "vldp_discover/ControllerInfo.h"

#include "Entries.h"
#include "LogCapture.h"
#include "Text.h"
#include "VLDPBytes.h"
#include "log.h"
#include "vldp_discover/ServiceKind.h"
#include "vldp_protocol/VLDPManager.h"
#include "vldp_protocol/VLDPParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using VLDP::Header;

namespace {

const uint32_t kController = 0xC0A80114; // 192.168.1.20

// Service byte 5 is a service kind in the Windows build only.
#ifdef VANTORIX_WINDOWS_FLAVOUR
const char* const kLabelOfFive = "zavik_device";
#else
const char* const kLabelOfFive = "unknown";
#endif

// appended says whether onResponse must add exactly one entry; entry is compared only when it
// does.
struct ResponseCase {
    const char* name;
    Header::Type type;
    Bytes payload;
    bool appended;
    Entry entry;
};

// A fresh endpoint and a fresh list for each call, so nothing from an earlier answer carries over.
// The sender is given as both of the parser's address arguments.
std::vector<Entry> respond(Header::Type type, const Bytes& payload, uint32_t sender = kController)
{
    std::vector<Entry> entries;
    udp_server server(nullptr);
    ControllerInfo endpoint(entries, server);
    HeapBytes heap(payload);
    VLDPParser parser(heap.span(), sender, sender);
    endpoint.onResponse(type, parser);
    return entries;
}

struct Answer {
    uint32_t sender;
    Bytes payload;
};

// Every answer through one endpoint, as within one run.
std::vector<Entry> respondAll(const std::vector<Answer>& answers)
{
    std::vector<Entry> entries;
    udp_server server(nullptr);
    ControllerInfo endpoint(entries, server);
    for (const Answer& answer : answers) {
        HeapBytes heap(answer.payload);
        VLDPParser parser(heap.span(), answer.sender, answer.sender);
        endpoint.onResponse(Header::Discover, parser);
    }
    return entries;
}

std::string dotted(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The run's endpoint, keeping what it sends instead of handing it to the (closed) server, so that
// a test learns the sequence number of the request it answers.
class SendKeepingControllerInfo : public ControllerInfo {
public:
    using ControllerInfo::ControllerInfo;
    // Keeps the last datagram and ignores the address and context arguments, so nothing reaches
    // the server.
    void send(Orn::Span<const uint8_t> datagram, uint32_t, void*) override
    {
        lastSent.assign(datagram.begin(), datagram.end());
    }
    Bytes lastSent;
};

} // namespace

// The cases show that only Discover responses add an entry. A response with no blocks still adds
// an entry with all fields empty, a lone service block sets only the type, and the last service
// block decides the type.
TEST(ControllerInfo, ResponsesBecomeEntries)
{
    const Bytes info = deviceInfoBlock("ctrl-7", "2.1.4");
    const std::vector<ResponseCase> cases = {
        {"device info, service 3, tame status", Header::Discover, concat({info, serviceBlock(3), tameStatusBlock()}),
         true, {"192.168.1.20", "ctrl-7", "2.1.4", "extender_nbus"}},
        {"service byte 9 is unknown", Header::Discover, concat({info, serviceBlock(9), tameStatusBlock()}), true,
         {"192.168.1.20", "ctrl-7", "2.1.4", "unknown"}},
        {"service byte 5 by this build's table", Header::Discover, concat({info, serviceBlock(5)}), true,
         {"192.168.1.20", "ctrl-7", "2.1.4", kLabelOfFive}},
        {"service byte 6 is unknown", Header::Discover, concat({info, serviceBlock(6)}), true,
         {"192.168.1.20", "ctrl-7", "2.1.4", "unknown"}},
        {"no service block leaves the type empty", Header::Discover, concat({info, tameStatusBlock()}), true,
         {"192.168.1.20", "ctrl-7", "2.1.4", ""}},
        {"the last service block wins", Header::Discover, concat({serviceBlock(0), info, serviceBlock(4)}), true,
         {"192.168.1.20", "ctrl-7", "2.1.4", "extender_kbus"}},
        {"a full-width name has no NUL and takes nothing of the version", Header::Discover,
         deviceInfoBlock(std::string(30, 'N'), std::string(20, 'V')), true,
         {"192.168.1.20", std::string(30, 'N'), std::string(20, 'V'), ""}},
        {"tame status before device info", Header::Discover, concat({tameStatusBlock(), info, serviceBlock(2)}), true,
         {"192.168.1.20", "ctrl-7", "2.1.4", "vemra_module"}},
        {"no block at all", Header::Discover, {}, true, {"", "", "", ""}},
        {"service block alone gives no address", Header::Discover, serviceBlock(1), true,
         {"", "", "", "extender_orlo_rs"}},
        {"inquire response", Header::Inquire, concat({info, serviceBlock(3)}), false, {}},
        {"whistle response", Header::Whistle, concat({info, serviceBlock(3)}), false, {}},
    };
    // Silenced so that only the entries are checked here; VerboseLines checks the log text.
    logEnable(false);
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Entry> entries = respond(c.type, c.payload);
        // A failed ASSERT returns from the whole test, so the remaining cases do not run; the
        // index below depends on this check.
        ASSERT_EQ(entries.size(), c.appended ? 1u : 0u);
        if (!c.appended)
            continue;
        EXPECT_TRUE(sameFields(entries[0], c.entry));
    }
}

// Each Discover answer logs a separator, its source and its block count; an Inquire answer logs
// nothing.
TEST(ControllerInfo, VerboseLines)
{
    struct Case {
        const char* name;
        Header::Type type;
        Bytes payload;
        std::string lines;
    };
    const Case cases[] = {
        {"three blocks", Header::Discover, concat({deviceInfoBlock(), serviceBlock(3), tameStatusBlock()}),
         "--- --- ---\nData from 192.168.1.20\n3 blocks\n"},
        {"no block", Header::Discover, {}, "--- --- ---\nData from 192.168.1.20\n0 blocks\n"},
        {"inquire response logs nothing", Header::Inquire, deviceInfoBlock(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captureLog([&c] { respond(c.type, c.payload); }), c.lines);
    }
}

TEST(ControllerInfo, ResponseFromAnImpossibleSourceAddsNothing)
{
    const Bytes payload = concat({deviceInfoBlock("ctrl-7", "2.1.4"), serviceBlock(3)});
    struct Case {
        const char* name;
        uint32_t sender;
        const char* ip; // nullptr: no entry
    };
    const Case cases[] = {
        {"0.0.0.0", 0x00000000, nullptr},
        {"0.10.0.1", 0x000A0001, nullptr},
        {"224.0.0.251", 0xE00000FB, nullptr},
        {"240.0.0.1", 0xF0000001, nullptr},
        {"255.255.255.255", 0xFFFFFFFF, nullptr},
        {"1.0.0.0", 0x01000000, "1.0.0.0"},
        {"223.255.255.255", 0xDFFFFFFF, "223.255.255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> entries;
        const std::string text = captureLog([&] { entries = respond(Header::Discover, payload, c.sender); });
        if (c.ip == nullptr) {
            EXPECT_TRUE(entries.empty());
            EXPECT_EQ(text, "");
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].ip, c.ip);
            EXPECT_EQ(entries[0].name, "ctrl-7");
        }
    }
}

TEST(ControllerInfo, FloodOfValidAnswersFromOneSenderLeavesOneEntry)
{
    logEnable(false);
    std::vector<Entry> entries;
    udp_server server(nullptr);
    SendKeepingControllerInfo endpoint(entries, server);
    VLDPManager manager;
    manager.init(&endpoint);
    ASSERT_TRUE(manager.sendRequest(Header::Discover, VLDPManager::kBroadcastAddress, uuidOf(0x00), nullptr));
    // A request carries only the header; it is unpacked to learn the sequence number a matching
    // answer must carry.
    ASSERT_EQ(endpoint.lastSent.size(), VLDP::kHeaderSize);
    VLDP::Header request{};
    ASSERT_TRUE(request.unpack(HeapBytes(endpoint.lastSent).span()));

    // The answer a peer can forge: the request's sequence and the finder's UUID are predictable.
    const Bytes answer = datagram(Header::Discover, Header::FlagResponse | Header::FlagUnicast, request.sequence,
                                  uuidOf(0x33), uuidOf(0x01),
                                  concat({deviceInfoBlock("ctrl-7", "2.1.4"), serviceBlock(3), tameStatusBlock()}));
    const HeapBytes heap(answer);
    constexpr size_t kAnswers = 100000;
    size_t accepted = 0;
    for (size_t i = 0; i < kAnswers; ++i)
        accepted += manager.receive(heap.span(), kController, nullptr) ? 1 : 0;
    manager.init(nullptr);

    // The manager accepts every copy; the single entry comes from the endpoint keeping one entry
    // per address, not from answers being refused.
    EXPECT_EQ(accepted, kAnswers);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(sameFields(entries[0], {"192.168.1.20", "ctrl-7", "2.1.4", "extender_nbus"}));
}

TEST(ControllerInfo, RepeatedAnswersKeepTheFirstEntryOfEachAddress)
{
    const uint32_t kOther = 0xC0A80115; // 192.168.1.21
    const Bytes first = concat({deviceInfoBlock("ctrl-7", "2.1.4"), serviceBlock(3)});
    const Bytes later = concat({deviceInfoBlock("renamed", "9.9.9"), serviceBlock(0)});
    Bytes damagedInfo = deviceInfoBlock("damaged", "0");
    // Flipping every bit of the last byte damages the device-info block, and the case below
    // expects that block to give no address.
    damagedInfo.back() ^= 0xFF;
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        std::vector<Entry> entries;
    };
    // In the damaged case, the first answer ({}) takes the empty address. The second answer also
    // gives no address, so it adds nothing, and its service byte 2 never appears: the type stays
    // "".
    const std::vector<Case> cases = {
        {"the first answer stands",
         {{kController, first}, {kController, later}, {kController, deviceInfoBlock("third", "3")}},
         {{"192.168.1.20", "ctrl-7", "2.1.4", "extender_nbus"}}},
        {"an answer that gives no address does not hold the address",
         {{kController, serviceBlock(1)}, {kController, first}, {kController, later}},
         {{"", "", "", "extender_orlo_rs"}, {"192.168.1.20", "ctrl-7", "2.1.4", "extender_nbus"}}},
        {"answers without device information hold one entry between them, the first",
         {{kController, serviceBlock(1)}, {kOther, serviceBlock(4)}, {kController, {}}, {kOther, tameStatusBlock()}},
         {{"", "", "", "extender_orlo_rs"}}},
        {"a damaged device-info block gives no address",
         {{kController, {}}, {kController, concat({serviceBlock(2), damagedInfo})}},
         {{"", "", "", ""}}},
        {"each address keeps its own first answer",
         {{kController, first}, {kOther, later}, {kOther, first}, {kController, later}},
         {{"192.168.1.20", "ctrl-7", "2.1.4", "extender_nbus"}, {"192.168.1.21", "renamed", "9.9.9", "extender_hlx"}}},
    };
    logEnable(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Entry> entries = respondAll(c.answers);
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_TRUE(sameFields(entries[i], c.entries[i])) << i;
    }
}

// Repeated answers add no entry but are each logged; the count is printed as-is, hence "1 blocks".
TEST(ControllerInfo, EveryRepeatedAnswerIsStillLogged)
{
    const Bytes payload = concat({deviceInfoBlock(), serviceBlock(3)});
    const std::string text = captureLog([&] {
        respondAll({{kController, payload}, {kController, payload}, {kController, serviceBlock(3)}});
    });
    EXPECT_EQ(text, "--- --- ---\nData from 192.168.1.20\n2 blocks\n"
                    "--- --- ---\nData from 192.168.1.20\n2 blocks\n"
                    "--- --- ---\nData from 192.168.1.20\n1 blocks\n");
}

TEST(ControllerInfo, SendersBeyondTheLimitAreDropped)
{
    // Valid answers from distinct forged senders, 10.0.0.1 upward, as a flood brings them.
    const uint32_t kFirst = 0x0A000001;
    // 1000 senders past the cap, so the dropped ones outnumber any small off-by-one.
    const size_t kSenders = ControllerInfo::kMaxSenders + 1000;
    const Bytes payload = concat({deviceInfoBlock("ctrl-7", "2.1.4"), serviceBlock(3)});
    std::vector<Entry> entries;
    udp_server server(nullptr);
    ControllerInfo endpoint(entries, server);
    auto answer = [&endpoint](uint32_t sender, const Bytes& bytes) {
        HeapBytes heap(bytes);
        VLDPParser parser(heap.span(), sender, sender);
        endpoint.onResponse(Header::Discover, parser);
    };
    const std::string text = captureLog([&] {
        for (size_t i = 0; i < kSenders; ++i)
            answer(kFirst + static_cast<uint32_t>(i), payload);
        // A listed sender's later answer changes nothing; one without device information is a
        // new sender (the empty address) and is dropped too.
        answer(kFirst, concat({deviceInfoBlock("renamed", "9.9.9"), serviceBlock(0)}));
        answer(kFirst, serviceBlock(1));
    });

    // Only the first kMaxSenders senders are listed, in arrival order, each with its own address.
    ASSERT_EQ(entries.size(), ControllerInfo::kMaxSenders);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Stops at the first wrong entry, so a broken order reports one failure instead of
        // thousands.
        if (!sameFields(entries[i], {dotted(kFirst + static_cast<uint32_t>(i)), "ctrl-7", "2.1.4", "extender_nbus"})) {
            ADD_FAILURE() << "entry " << i;
            break;
        }
    }
    // Every answer still gives its own lines; the limit adds one line to the whole run.
    std::vector<std::string> others;
    size_t answerLines = 0;
    for (const std::string& line : splitLines(text)) {
        if (line == "--- --- ---" || startsWith(line, "Data from ") || endsWith(line, " blocks"))
            ++answerLines;
        else
            others.push_back(line);
    }
    // Three lines per answer (separator, "Data from", "N blocks") for the kSenders answers plus
    // the two later ones.
    EXPECT_EQ(answerLines, 3 * (kSenders + 2));
    // The expected text spells the cap as 65536, so it must change along with kMaxSenders. The
    // line appears once, however many answers are dropped.
    EXPECT_EQ(others, std::vector<std::string>{
                          "VLDP: 65536 senders listed, the most for one run; answers from new senders are dropped"});
}

TEST(ControllerInfo, EachRunHasItsOwnIndex)
{
    logEnable(false);
    const Bytes payload = deviceInfoBlock("ctrl-7", "2.1.4");
    std::vector<Entry> entries;
    udp_server server(nullptr);
    // A second run on the same list, as a second discover() on one object, lists the address again;
    // the run's final reduction leaves one.
    for (int run = 0; run < 2; ++run) {
        // A new endpoint on the same list does not see entries from the previous run, so 2 runs of
        // 3 answers each give 2 entries.
        ControllerInfo endpoint(entries, server);
        for (int answer = 0; answer < 3; ++answer) {
            HeapBytes heap(payload);
            VLDPParser parser(heap.span(), kController, kController);
            endpoint.onResponse(Header::Discover, parser);
        }
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].ip, "192.168.1.20");
    EXPECT_EQ(entries[1].ip, "192.168.1.20");
}

TEST(ControllerInfo, FixedIdentity)
{
    std::vector<Entry> entries;
    udp_server server(nullptr);
    ControllerInfo endpoint(entries, server);
    VLDP::UUID uuid;
    endpoint.getMyUUID(uuid);
    EXPECT_EQ(uuid, uuidOf(0x01));
    endpoint.getOwnerUUID(uuid);
    EXPECT_EQ(uuid, uuidOf(0x02));
    VLDP::DeviceName name;
    // Filled with 'z' first, so any byte the getter leaves untouched stays 'z' and fails the
    // comparison.
    name.fill('z');
    endpoint.getDeviceName(name);
    EXPECT_EQ(name, field<30>("x7r2"));
    VLDP::SoftwareVersion version;
    version.fill('z');
    endpoint.getSoftwareVersion(version);
    EXPECT_EQ(version, field<20>("current"));
    EXPECT_TRUE(endpoint.getSupportedServiceSet().empty());
    EXPECT_EQ(endpoint.getSupportedServiceSet().data(), nullptr);
    EXPECT_TRUE(endpoint.unicastSupported());
    EXPECT_FALSE(endpoint.acceptsIncomingTameRequests(uuidOf(0x07)));
}

TEST(ServiceKind, LabelsOfThisBuild)
{
    // Bytes 0 to 4 have fixed labels, 5 depends on the build, and 6, 9 and 255 stand for values
    // with no label.
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "extender_hlx"}, {1, "extender_orlo_rs"}, {2, "vemra_module"}, {3, "extender_nbus"},
        {4, "extender_kbus"}, {5, kLabelOfFive},      {6, "unknown"},      {9, "unknown"},
        {255, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(serviceKindLabel(VLDP::toServiceType(c.first))), c.second) << int(c.first);
}
