#include "Lab.h"
#include "Text.h"
#include "VLDPBytes.h"
#include "vldp_protocol/VLDPMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The whole program on the finder's side of a lab of simulated controllers.

namespace {

const std::string kFinder = VX_FINDER;
const VLDP::UUID kFinderUUID = uuidOf(0x01);

std::vector<LabRecord> recordsOf(const std::vector<LabRecord>& all, const std::string& kind, const std::string& from)
{
    std::vector<LabRecord> chosen;
    for (const LabRecord& record : all)
        if (record.kind == kind && record.from == from)
            chosen.push_back(record);
    return chosen;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

VLDP::Header headerOf(const Bytes& datagram)
{
    VLDP::Header header{};
    HeapBytes heap(datagram);
    EXPECT_TRUE(header.unpack(heap.span())) << hexDump(datagram);
    return header;
}

// .9 and .10 sort as text; .10 answers twice; .11's answer comes after the wait; .12 floods the
// port with garbage and oversized datagrams.
const char* const kVLDPLab = R"({"controllers": [
    {"address": "198.18.1.10", "vldp": {"name": "ctrl-7", "version": "2.1.4", "services": [3], "copies": 2}},
    {"address": "198.18.1.9", "vldp": {"name": "pump-north", "version": "1.0.12", "services": [0]}},
    {"address": "198.18.1.11", "vldp": {"name": "late", "services": [1], "delayMs": 2500}},
    {"address": "198.18.1.12", "vldp": {"answers": false, "noise": [
        {"count": 50, "size": 1500, "everyMs": 5, "to": "finder"},
        {"count": 50, "size": 60, "everyMs": 5, "to": "broadcast"},
        {"count": 20, "size": 0, "everyMs": 5, "to": "finder"}]}}
]})";

// A shell script: a first finder holds UDP port 4792 (12B8 in /proc/net/udp) until a second
// one, run with `options`, has ended, however slowly that one starts.
std::string withPortHeld(const std::string& options)
{
    return "'" + kFinder + "' -t -T 600 >/dev/null 2>&1 & holder=$!; "
                           "until grep -q ':12B8 ' /proc/net/udp; do sleep 0.05; done; '" +
           kFinder + "' " + options + "; status=$?; kill $holder; wait; exit $status";
}

} // namespace

TEST(FinderVLDP, ListsTheAnsweringControllersInTextOrder)
{
    REQUIRE_LAB();
    TempPath record;
    const ProcessResult plain = runInLab(kVLDPLab, {kFinder, "-t", "-T", "1"}, {record.path()});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, plainLine("198.18.1.10", "ctrl-7", "2.1.4") + plainLine("198.18.1.9", "pump-north", "1.0.12"));

    // The finder's one request: 34 bytes, Discover, request and unicast flags, all-zero target.
    const std::vector<LabRecord> requests = recordsOf(readLabRecords(record.path()), "vldp", "198.18.0.1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].to, "255.255.255.255");
    EXPECT_EQ(requests[0].toPort, 4792);
    EXPECT_EQ(requests[0].fromPort, 4792);
    const Bytes request = bytesOf(requests[0].data);
    ASSERT_EQ(request.size(), VLDP::kHeaderSize);
    const VLDP::Header header = headerOf(request);
    const VLDP::Header expected{VLDP::Header::Discover, 0x05, header.sequence, kFinderUUID, uuidOf(0x00), 0};
    EXPECT_EQ(hexDump(request), hexDump(packed(expected, VLDP::kHeaderSize)));

    const ProcessResult json = runInLab(kVLDPLab, {kFinder, "-t", "-T", "1", "-j"});
    EXPECT_EQ(json.out, jsonDocument({jsonElement("extender_nbus", "198.18.1.10", "ctrl-7", "2.1.4"),
                                      jsonElement("extender_hlx", "198.18.1.9", "pump-north", "1.0.12")}));
}

TEST(FinderVLDP, ZeroWaitReturnsAtOnce)
{
    REQUIRE_LAB();
    ProcessResult run = runInLab(kVLDPLab, {"sh", "-c", timedScript("'" + kFinder + "' -t -T 0 -j")});
    EXPECT_EQ(run.exitCode, 0);
    const long ms = takeOwnTime(run.err);
    EXPECT_EQ(run.err, "");
    // Answers may or may not have been read in that instant; the document stands either way.
    EXPECT_EQ(run.out.rfind("{\n\t\"devices\" : ", 0), 0u) << run.out;
    // A wait that is not 0 (the default is 5 s) would take at least 5 s; starting alone, under
    // sanitizers on a loaded machine too, takes far less.
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 5000);
}

TEST(FinderVLDP, AnswersAnotherSendersDiscoverRequest)
{
    REQUIRE_LAB();
    TempPath record;
    const ProcessResult run = runInLab(R"({"controllers": [
        {"address": "198.18.1.30", "vldp": {"answers": false, "discoverAfterMs": 200, "uuid": "0a0b0c0d0e0f101112131415"}}
    ]})",
                                       {kFinder, "-t", "-T", "1", "-a"}, {record.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");

    const std::vector<LabRecord> sent = recordsOf(readLabRecords(record.path()), "vldp", "198.18.0.1");
    ASSERT_EQ(sent.size(), 2u); // the finder's request, then its answer
    const LabRecord& answer = sent[1];
    EXPECT_EQ(answer.to, "255.255.255.255");
    EXPECT_EQ(answer.toPort, 4792);
    const Bytes bytes = bytesOf(answer.data);
    ASSERT_EQ(bytes.size(), 118u);
    const VLDP::Header header = headerOf(bytes);
    const VLDP::UUID peer = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    const VLDP::Header expectedHeader{VLDP::Header::Discover, 0x06, header.sequence, kFinderUUID, peer, 84};
    const VLDP::DeviceInfoBlock identity{kFinderUUID, field<30>("x7r2"), field<20>("current")};
    EXPECT_EQ(hexDump(bytes), hexDump(concat({packed(expectedHeader, VLDP::kHeaderSize),
                                              packed(identity, VLDP::kDeviceInfoBlockSize), tameStatusBlock(0x02)})));
}

TEST(FinderVLDP, PortAlreadyHeldFailsOnlyTheVLDPSide)
{
    REQUIRE_LAB();
    const ProcessResult run = runInLab(kVLDPLab, {"sh", "-c", withPortHeld("-t -T 1 -j")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "bind: Address already in use\nError: VLDP discovery failed!");
    EXPECT_EQ(run.out, jsonDocument({}));
}

TEST(FinderVLDP, FloodOfValidAnswersListsTheSenderOnce)
{
    REQUIRE_LAB();
    // .10 repeats its valid answer for longer than the wait; .9 answers once.
    const ProcessResult run = runInLab(R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"name": "ctrl-7", "version": "2.1.4", "services": [3],
                                            "flood": {"forMs": 3000, "perSecond": 2000}}},
        {"address": "198.18.1.9", "vldp": {"name": "pump-north", "version": "1.0.12", "services": [0]}}]})",
                                       {kFinder, "-t", "-T", "1", "-v"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::string marker = "\nResult:\n";
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos) << run.out.substr(0, 2000);
    EXPECT_EQ(run.out.substr(at + marker.size()),
              plainLine("198.18.1.10", "ctrl-7", "2.1.4") + plainLine("198.18.1.9", "pump-north", "1.0.12"));
    // Every repeated answer is taken and logged, though it adds no entry.
    size_t answers = 0;
    for (const std::string& line : splitLines(run.out.substr(0, at)))
        answers += line == "Data from 198.18.1.10" ? 1 : 0;
    EXPECT_GT(answers, 10u);
}

// Both discoveries and the fetch. .10 is found by both: the mDNS entry, which has only the
// address, wins the merge and is completed over HTTP. .11 has a known kind and is printed as
// found. .20 is found by mDNS alone and completed over HTTP; .21 has no HTTP and stays without a
// name; .12 reports an unknown kind and is completed over HTTP.
const char* const kWholeLab = R"({"controllers": [
    {"address": "198.18.1.10", "vldp": {"name": "ctrl-7", "version": "2.1.4", "services": [3]}, "mdns": true,
     "http": {"body": "{\"data\": {\"name\": \"ctrl-7-http\", \"version\": \"2.2\", \"device_type\": \"extender_nbus\"}}"}},
    {"address": "198.18.1.11", "vldp": {"name": "pump-north", "version": "1.0.12", "services": [0]},
     "http": {"body": "{\"data\": {\"name\": \"not-asked\", \"version\": \"0\", \"device_type\": \"x\"}}"}},
    {"address": "198.18.1.12", "vldp": {"name": "gate-3", "version": "0.9.1", "services": [9]},
     "http": {"body": "{\"data\": {\"name\": \"gate-3\", \"version\": \"0.9.4\", \"device_type\": \"vemra_module\"}}"}},
    {"address": "198.18.1.20", "mdns": true,
     "http": {"body": "{\"data\": {\"name\": \"hall-light\", \"version\": \"3.0.0\", \"device_type\": \"extender_kbus\"}}"}},
    {"address": "198.18.1.21", "mdns": true}
]})";

TEST(FinderWhole, BothDiscoveriesAndTheFetch)
{
    REQUIRE_LAB();
    TempPath record;
    const ProcessResult run = runInLab(kWholeLab, {kFinder, "-M", "1", "-T", "1", "-j", "-a"}, {record.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, jsonDocument({jsonElement("extender_nbus", "198.18.1.10", "ctrl-7-http", "2.2"),
                                     jsonElement("extender_hlx", "198.18.1.11", "pump-north", "1.0.12"),
                                     jsonElement("vemra_module", "198.18.1.12", "gate-3", "0.9.4"),
                                     jsonElement("extender_kbus", "198.18.1.20", "hall-light", "3.0.0"),
                                     jsonElement("", "198.18.1.21", "", "")}));

    // Only the entries without a known kind were asked, each once, with the fetcher's request.
    std::vector<std::string> asked;
    for (const LabRecord& seen : readLabRecords(record.path()))
        if (seen.kind == "http") {
            asked.push_back(seen.to);
            EXPECT_EQ(seen.data, "GET /api/v1/info HTTP/1.1\r\nHost: " + seen.to + "\r\nConnection: close\r\n\r\n");
        }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"198.18.1.10", "198.18.1.12", "198.18.1.20"}));
}

TEST(FinderWhole, DiagnosticLinesComeBeforeTheResult)
{
    REQUIRE_LAB();
    const ProcessResult run = runInLab(kWholeLab, {kFinder, "-M", "1", "-T", "1", "-v"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string result =
        plainLine("198.18.1.10", "ctrl-7-http", "2.2") + plainLine("198.18.1.11", "pump-north", "1.0.12") +
        plainLine("198.18.1.12", "gate-3", "0.9.4") + plainLine("198.18.1.20", "hall-light", "3.0.0");
    const std::string marker = "\nResult:\n";
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(at + marker.size()), result);
    EXPECT_EQ(run.out.find("Result:", at + marker.size()), std::string::npos);

    const std::string diagnostics = run.out.substr(0, at + 1);
    for (const char* line : {"Reading mDNS replies\n", "Sockets closed\n", "Data from 198.18.1.11\n",
                             "Requesting 198.18.1.20/api/v1/info\n", "Response 198.18.1.12/api/v1/info: 200, "})
        EXPECT_NE(diagnostics.find(line), std::string::npos) << line << "\n" << diagnostics;
}

TEST(FinderWhole, VLDPPortHeldStillPrintsTheMDNSControllers)
{
    REQUIRE_LAB();
    // Its VLDP side fails at once, its mDNS side and the fetch go on.
    const ProcessResult run = runInLab(kWholeLab, {"sh", "-c", withPortHeld("-M 1 -T 1 -j -a")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "bind: Address already in use\nError: VLDP discovery failed!");
    EXPECT_EQ(run.out, jsonDocument({jsonElement("extender_nbus", "198.18.1.10", "ctrl-7-http", "2.2"),
                                     jsonElement("extender_kbus", "198.18.1.20", "hall-light", "3.0.0"),
                                     jsonElement("", "198.18.1.21", "", "")}));
}
