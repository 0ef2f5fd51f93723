#include "Hex.h"
#include "Lab.h"
#include "LabPeers.h"
#include "Slowness.h"
#include "Text.h"

#include "lab/HttpResponder.h"
#include "lab/MdnsWire.h"
#include "lab/SimConfig.h"
#include "lab/VldpWire.h"
#include "vldp_protocol/VLDPMessage.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

const std::string kProbe = VX_LAB_PROBE;
const std::string kFinderRequest = "GET /api/v1/info HTTP/1.1\r\nHost: 198.18.1.10\r\nConnection: close\r\n\r\n";

// A probe's "datagram FROM:PORT TO HEX" line.
struct ProbeDatagram {
    std::string from;
    int port = 0;
    std::string to;
    std::string hex;
};

std::vector<ProbeDatagram> probeDatagrams(const std::string& out)
{
    std::vector<ProbeDatagram> datagrams;
    for (const std::string& line : splitLines(out)) {
        std::istringstream fields(line);
        std::string kind, source;
        ProbeDatagram datagram;
        fields >> kind >> source >> datagram.to >> datagram.hex;
        if (kind != "datagram")
            continue;
        const size_t colon = source.find(':');
        datagram.from = source.substr(0, colon);
        datagram.port = std::stoi(source.substr(colon + 1));
        datagrams.push_back(datagram);
    }
    return datagrams;
}

bool namespaceExists(const std::string& name)
{
    struct stat info {};
    return stat(("/run/netns/" + name).c_str(), &info) == 0;
}

// A zombie counts as ended: it has run its course, and only waits for a parent to collect it.
bool processExists(pid_t pid)
{
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] != 'Z';
}

// Prints the finder's namespace name and the simulator's process id, so that a test can check
// afterwards that both are gone.
const std::string kShowLab =
    "side=$(ip netns identify $$); echo \"side $side\"; "
    "echo \"sim $(ip netns pids $(echo $side | sed s/vxlab-f-/vxlab-c-/))\"; ";

struct LabTrace {
    std::string finderNamespace;
    pid_t simulator = 0;
};

LabTrace labTrace(const std::string& out)
{
    LabTrace trace;
    for (const std::string& line : splitLines(out)) {
        if (line.rfind("side ", 0) == 0)
            trace.finderNamespace = line.substr(5);
        if (line.rfind("sim ", 0) == 0)
            trace.simulator = static_cast<pid_t>(std::stol(line.substr(4)));
    }
    return trace;
}

void expectGone(const LabTrace& trace)
{
    ASSERT_EQ(trace.finderNamespace.rfind("vxlab-f-", 0), 0u) << trace.finderNamespace;
    EXPECT_FALSE(namespaceExists(trace.finderNamespace));
    EXPECT_FALSE(namespaceExists("vxlab-c-" + trace.finderNamespace.substr(8)));
    ASSERT_GT(trace.simulator, 0);
    EXPECT_FALSE(processExists(trace.simulator));
}

const char* const kTwoControllers = R"({"controllers": [
    {"address": "198.18.1.10", "mdns": true, "http": true},
    {"address": "198.18.1.11"}]})";

TEST(LabRun, FinderSideHoldsOnlyLoopbackAndItsLinkAndNothingStaysBehind)
{
    REQUIRE_LAB();
    const ProcessResult result =
        runInLab(kTwoControllers, {"sh", "-c",
                                   // ip may say on stderr that it cannot name the peer's namespace
                                   // while other labs come and go; only the listing counts.
                                   kShowLab + "ip -o link show 2>/dev/null | cut -d: -f2 | cut -d@ -f1; "
                                              "ip -o -4 addr show | awk '{print \"addr\", $4}'; "
                                              "ip -o -6 addr show scope link | grep -c tentative; "
                                              "echo to-stderr >&2; exit 7"});
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_EQ(result.err, "to-stderr\n");
    const LabTrace trace = labTrace(result.out);
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), 7u) << result.out;
    EXPECT_EQ(lines[2], " lo");
    EXPECT_EQ(lines[3], " vxf" + trace.finderNamespace.substr(8));
    EXPECT_EQ(lines[4], "addr 127.0.0.1/8");
    EXPECT_EQ(lines[5], "addr 198.18.0.1/24");
    // Link-local IPv6 is usable at once: no tentative address.
    EXPECT_EQ(lines[6], "0");
    expectGone(trace);
}

TEST(LabRun, CommandEndsAtTheLimitAndWhatItLeftIsEnded)
{
    REQUIRE_LAB();
    LabOptions options;
    // Long enough for the lab to come up on a loaded machine; the command would sleep far longer.
    options.limit = std::chrono::seconds(15);
    // The setsid'd sleep escapes the command's process group; the lab still ends it.
    const ProcessResult result =
        runInLab(kTwoControllers, {"sh", "-c", kShowLab + "setsid sleep 300 & echo \"left $!\"; sleep 300"}, options);
    EXPECT_EQ(result.exitCode, 124) << result.err;
    EXPECT_FALSE(result.timedOut);
    const LabTrace trace = labTrace(result.out);
    expectGone(trace);
    for (const std::string& line : splitLines(result.out)) {
        if (line.rfind("left ", 0) == 0) {
            EXPECT_FALSE(processExists(static_cast<pid_t>(std::stol(line.substr(5)))));
        }
    }
}

// A signal tears the lab down at once, with or without a limit: timeout runs the command in a
// process group of its own, which Ctrl-C does not reach, and lab.sh must not wait for it.
TEST(LabRun, InterruptTearsTheLabDown)
{
    REQUIRE_LAB();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int signal;
        bool wholeGroup; // Ctrl-C in a terminal signals the foreground process group
        int exitCode;
    };
    const Case cases[] = {
        {"Ctrl-C", {}, SIGINT, true, 130},
        {"Ctrl-C with a limit", {"--timeout", "300"}, SIGINT, true, 130},
        {"SIGINT to lab.sh alone", {}, SIGINT, false, 130},
        {"SIGTERM to lab.sh alone with a limit", {"--timeout", "300"}, SIGTERM, false, 143},
    };
    // Far below the command's 300 s, far above a tear-down's few seconds.
    constexpr auto kEndsSoon = std::chrono::seconds(60);
    TempPath config("vxlab-config");
    std::ofstream(config.path()) << kTwoControllers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"bash", VX_SOURCE_DIR "/lab/lab.sh", "--sim", VX_CONTROLLER_SIM};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        for (const std::string& arg : {config.path(), std::string("--"), std::string("sh"), std::string("-c"),
                                       kShowLab + "echo ready; exec sleep 300"})
            argv.push_back(arg);
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(&arg[0]);
        args.push_back(nullptr);

        int output[2];
        ASSERT_EQ(pipe(output), 0);
        const pid_t lab = fork();
        ASSERT_GE(lab, 0);
        if (lab == 0) {
            // Like a terminal's foreground job: a process group of its own.
            setpgid(0, 0);
            dup2(output[1], STDOUT_FILENO);
            close(output[0]);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(output[1]);
        std::string out;
        char chunk[256];
        while (out.find("ready\n") == std::string::npos) {
            const ssize_t count = read(output[0], chunk, sizeof chunk);
            if (count <= 0)
                break;
            out.append(chunk, static_cast<size_t>(count));
        }
        EXPECT_NE(out.find("ready\n"), std::string::npos) << out;
        kill(c.wholeGroup ? -lab : lab, c.signal);

        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kEndsSoon;
        pid_t ended = 0;
        while ((ended = waitpid(lab, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ended == 0) {
            ADD_FAILURE() << "lab.sh still runs " << kEndsSoon.count() << " s after the signal";
            kill(-lab, SIGKILL);
            waitpid(lab, &status, 0);
        }
        while (read(output[0], chunk, sizeof chunk) > 0) {
        }
        close(output[0]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        expectGone(labTrace(out));
    }
}

TEST(LabRun, FaultyConfigFailsBeforeAnythingIsMade)
{
    REQUIRE_LAB();
    const ProcessResult result = runInLab(R"({"controllers": [{"address": "10.0.0.1"}]})", {"sh", "-c", "echo ran"});
    EXPECT_EQ(result.exitCode, kLabFailure);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("controllers[0].address: must lie from 198.18.1.0 to 198.19.255.254"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("lab.sh: config"), std::string::npos) << result.err;
}

TEST(LabRun, FinderRunsInsideTheDemoLab)
{
    REQUIRE_LAB();
    const ProcessResult result = runInLab(readFile(VX_SOURCE_DIR "/lab/demo.json"), {VX_FINDER, "-M", "1", "-T", "1"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(LabMdns, EachControllerAnswersFromItsOwnAddressToTheQueryingPort)
{
    REQUIRE_LAB();
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": true},
        {"address": "198.18.7.200", "mdns": {"instance": "pump", "txt": ["path=/"], "answer": ["ptr", "a"]}},
        {"address": "198.18.1.12", "http": true}]})";
    TempPath record;
    const ProcessResult result = runInLab(config, {kProbe, "mdns", "1000"}, {record.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const Lab::Config parsed = parsedConfig(config);
    std::map<std::string, std::string> replies;
    for (const ProbeDatagram& datagram : probeDatagrams(result.out)) {
        EXPECT_EQ(datagram.port, 5353);
        EXPECT_EQ(datagram.to, "198.18.0.1"); // unicast to the querier
        EXPECT_TRUE(replies.emplace(datagram.from, datagram.hex).second) << "twice from " << datagram.from;
    }
    ASSERT_EQ(replies.size(), 2u) << result.out;
    for (int i : {0, 1}) {
        const Lab::Controller& controller = parsed.controllers[i];
        SCOPED_TRACE(controller.addressText);
        const Lab::Bytes expected = Lab::buildMdnsReply(controller, 0, true);
        EXPECT_EQ(replies[controller.addressText], Lab::toHex(expected.data(), expected.size()));
    }

    const std::vector<LabRecord> records = readLabRecords(record.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "mdns");
    EXPECT_EQ(records[0].from, "198.18.0.1");
    EXPECT_NE(records[0].fromPort, 5353);
    EXPECT_EQ(records[0].to, "224.0.0.251");
    EXPECT_EQ(records[0].toPort, 5353);
    EXPECT_EQ(hexDump(records[0].data), "00 00 00 00 00 01 00 00 00 00 00 00 05 5f 68 74 74 70 04 5f 74 63 70 05 6c 6f "
                                        "63 61 6c 00 00 0c 80 01");
}

TEST(LabMdns, RepeatingResponderKeepsAnsweringForItsTime)
{
    REQUIRE_LAB();
    // The replies leave within 300 ms of the query; the probe listens ten times as long, so a
    // slow machine still hears them all, and would hear a repetition that did not stop.
    const ProcessResult result =
        runInLab(R"({"controllers": [{"address": "198.18.1.10",
                                      "mdns": {"delayMs": 100, "repeatMs": 50, "repeatForMs": 200}}]})",
                 {kProbe, "mdns", "3000"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The first reply and one every 50 ms for 200 ms.
    EXPECT_EQ(probeDatagrams(result.out).size(), 5u) << result.out;
}

TEST(LabHttp, EachControllerRepliesAsConfigured)
{
    REQUIRE_LAB();
    struct Case {
        const char* name;
        std::string http; // the controller's "http" member; empty: none
        bool withTimeout; // the probe runs under `timeout 2`
        int exitCode;
        bool replies;     // stdout is the configured response
        const char* err;
        double minSeconds;
    };
    const Case cases[] = {
        {"status, fields and body", R"({"status": 500, "headers": [["Server", "x"], ["Content-Type", "text/json"]], "body": "{\"a\": 1}"})",
         false, 0, true, "", 0},
        {"no listener", "", false, 1, false, "connect: Connection refused\n", 0},
        {"accepts and never answers", R"({"hang": true})", true, 124, false, "", 0},
        {"answers late", R"({"delayMs": 600})", false, 0, true, "", 0.6},
        {"body above 8 MiB", R"({"body": "{}", "bodySize": 8388609})", false, 0, true, "", 0},
        {"header above 8192 bytes", R"({"headers": [["X-Padding", ")" + std::string(9000, 'a') + R"("]]})", false, 0,
         true, "", 0},
        {"raw bytes", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nshort"})", false, 0, true, "", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string config = R"({"controllers": [{"address": "198.18.1.10")" +
                                   (test.http.empty() ? "" : R"(, "http": )" + test.http) + "}]}";
        std::vector<std::string> command{kProbe, "http", "198.18.1.10"};
        if (test.withTimeout)
            command.insert(command.begin(), {"timeout", "2"});
        TempPath record;
        const ProcessResult result = runInLab(config, command, {record.path()});
        EXPECT_EQ(result.exitCode, test.exitCode) << result.err;
        EXPECT_EQ(result.err, test.err);
        EXPECT_GE(result.seconds, test.minSeconds);
        if (test.replies) {
            const std::string expected = Lab::serializeResponse(*parsedConfig(config).controllers[0].http);
            EXPECT_EQ(result.out.size(), expected.size());
            EXPECT_TRUE(result.out == expected) << result.out.substr(0, 300);
        } else {
            EXPECT_EQ(result.out, "");
        }
        const std::vector<LabRecord> records = readLabRecords(record.path());
        if (test.http.empty()) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, "http");
        EXPECT_EQ(records[0].from, "198.18.0.1");
        EXPECT_EQ(records[0].to, "198.18.1.10");
        EXPECT_EQ(records[0].toPort, 80);
        EXPECT_EQ(records[0].data, kFinderRequest);
    }
}

// The hostile shapes: a piece repeated for a while or without end after the response's start,
// and a response cut short on a connection that stays open.
TEST(LabHttp, RepeatsAPieceAfterTheResponseAndHoldsTheConnection)
{
    REQUIRE_LAB();
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;";
    const std::string headJson = R"("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;")";
    auto lab = [](const std::string& http) {
        return R"({"controllers": [{"address": "198.18.1.10", "http": )" + http + "}]}";
    };
    // Whole pieces after the head, and nothing else.
    auto expectRepeated = [&head](const std::string& out, const std::string& piece) {
        ASSERT_GE(out.size(), head.size());
        EXPECT_EQ(out.substr(0, head.size()), head);
        for (size_t i = head.size(); i < out.size(); i += piece.size()) {
            const size_t length = std::min(piece.size(), out.size() - i);
            ASSERT_EQ(out.compare(i, length, piece, 0, length), 0) << "at " << i;
        }
    };

    {
        SCOPED_TRACE("for a while, then closed");
        TempPath record;
        const ProcessResult result =
            runInLab(lab(R"({"raw": )" + headJson + R"(, "repeat": "ab", "repeatForMs": 300})"),
                     {kProbe, "http", "198.18.1.10"}, {record.path()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_GE(result.seconds, 0.3);
        EXPECT_GT(result.out.size(), head.size() + 64 * 1024);
        EXPECT_EQ((result.out.size() - head.size()) % 2, 0u);
        expectRepeated(result.out, "ab");
        const std::vector<LabRecord> records = readLabRecords(record.path());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].data, kFinderRequest);
    }
    {
        SCOPED_TRACE("without end: the client leaves");
        const ProcessResult result = runInLab(lab(R"({"raw": )" + headJson + R"(, "repeat": "a"})"),
                                              {"sh", "-c", kProbe + " http 198.18.1.10 | head -c 1000000"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out.size(), 1000000u);
        expectRepeated(result.out, "a");
    }
    {
        SCOPED_TRACE("one piece after a pause, then held open");
        const std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n";
        const std::string config = lab(R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n", "repeat": "{",
                                             "repeatMs": 200, "repeatForMs": 300, "hold": true})");
        // The piece leaves 200 ms after the header; the probe is killed long after that, while it
        // still waits for the rest: the server neither sent more nor closed.
        const ProcessResult result = runInLab(config, {"timeout", "3", kProbe, "http", "198.18.1.10"});
        EXPECT_EQ(result.exitCode, 124);
        EXPECT_EQ(result.out, raw + "{");
        // The piece is not there 100 ms after the probe started: it leaves 200 ms after the header.
        const ProcessResult early = runInLab(config, {"timeout", "0.1", kProbe, "http", "198.18.1.10"});
        EXPECT_EQ(early.exitCode, 124);
        EXPECT_EQ(raw.compare(0, early.out.size(), early.out), 0) << early.out;
    }
}

// Probe lines by sender: "answer" lines decoded by the probe's manager, raw datagrams.
struct VldpSeen {
    std::map<std::string, std::vector<std::string>> answers;
    std::map<std::string, std::vector<ProbeDatagram>> datagrams;
};

VldpSeen vldpSeen(const std::string& out)
{
    VldpSeen seen;
    for (const std::string& line : splitLines(out)) {
        if (line.rfind("answer ", 0) != 0)
            continue;
        const size_t space = line.find(' ', 7);
        seen.answers[line.substr(7, space - 7)].push_back(line.substr(space + 1));
    }
    for (const ProbeDatagram& datagram : probeDatagrams(out))
        seen.datagrams[datagram.from].push_back(datagram);
    return seen;
}

std::string packedHex(const VLDP::DeviceInfoBlock& block)
{
    Lab::Bytes bytes(VLDP::kDeviceInfoBlockSize);
    block.pack(Orn::Span<uint8_t>(bytes.data(), bytes.size()));
    return Lab::toHex(bytes.data(), bytes.size());
}

TEST(LabVldp, EachControllerAnswersFromItsOwnAddressWithItsIdentity)
{
    REQUIRE_LAB();
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"name": "ctrl-7", "version": "2.1.4", "services": [3]}},
        {"address": "198.18.9.77", "vldp": {"uuid": "0a0b0c0d0e0f101112131415", "unicast": false,
                                            "owner": "ffeeddccbbaa998877665544",
                                            "services": [9, {"type": 0, "value": 258}]}},
        {"address": "198.18.1.12", "mdns": true, "http": true}]})";
    TempPath record;
    const ProcessResult result = runInLab(config, {kProbe, "vldp", "1000"}, {record.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    VldpSeen seen = vldpSeen(result.out);

    EXPECT_EQ(seen.answers["198.18.1.10"], std::vector<std::string>{"0 ctrl-7|2.1.4|3|3"});
    EXPECT_EQ(seen.answers["198.18.9.77"], std::vector<std::string>{"0 ctrl-9-77|1.0.0|255,0|4"});
    EXPECT_EQ(seen.answers.size(), 2u) << result.out;
    struct Expected {
        const char* from;
        const char* flags;
        const char* uuid;
    };
    for (const Expected& expected : {Expected{"198.18.1.10", "06", "7678000000000000c612010a"},
                                     Expected{"198.18.9.77", "02", "0a0b0c0d0e0f101112131415"}}) {
        SCOPED_TRACE(expected.from);
        ASSERT_EQ(seen.datagrams[expected.from].size(), 1u);
        const ProbeDatagram& answer = seen.datagrams[expected.from][0];
        EXPECT_EQ(answer.port, 4792);
        EXPECT_EQ(answer.to, "198.18.0.1"); // the probe asked for unicast replies
        EXPECT_EQ(answer.hex.substr(2, 2), expected.flags);
        EXPECT_EQ(answer.hex.substr(8, 24), expected.uuid);
    }
    EXPECT_EQ(seen.datagrams.count("198.18.1.12"), 0u);
    // After the header and the device information: the second service block with its value, then
    // the owner.
    const std::string& far = seen.datagrams["198.18.9.77"][0].hex;
    ASSERT_EQ(far.size(), 2u * (34 + 67 + 2 * 8 + 17));
    EXPECT_EQ(far.substr(2 * (34 + 67 + 8), 8), "03000201");
    EXPECT_EQ(far.substr(2 * (34 + 67 + 2 * 8), 26), "04ffeeddccbbaa998877665544");

    // The probe's own Discover request, as broadcast; the simulator records nothing it sent itself.
    const std::vector<LabRecord> records = readLabRecords(record.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "vldp");
    EXPECT_EQ(records[0].from, "198.18.0.1");
    EXPECT_EQ(records[0].fromPort, 4792);
    EXPECT_EQ(records[0].to, "255.255.255.255");
    EXPECT_EQ(records[0].toPort, 4792);
    ASSERT_EQ(records[0].data.size(), 34u);
    EXPECT_EQ(hexDump(records[0].data.substr(0, 2)), "00 05");
}

TEST(LabVldp, AnswerVariationsArriveAsConfigured)
{
    REQUIRE_LAB();
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"copies": 2}},
        {"address": "198.18.1.11", "vldp": {"delayMs": 300}},
        {"address": "198.18.1.12", "vldp": {"delayMs": 5000}},
        {"address": "198.18.1.13", "vldp": {"services": [1], "blocks": [
            "tame", {"damaged": "info"}, {"raw": "00ff"}, {"type": 2, "data": "0102030405"}]}},
        {"address": "198.18.1.14", "vldp": {"services": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]}}]})";
    const ProcessResult result = runInLab(config, {kProbe, "vldp", "1500"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    VldpSeen seen = vldpSeen(result.out);

    ASSERT_EQ(seen.datagrams["198.18.1.10"].size(), 2u);
    EXPECT_EQ(seen.datagrams["198.18.1.10"][0].hex, seen.datagrams["198.18.1.10"][1].hex);
    EXPECT_EQ(seen.answers["198.18.1.11"].size(), 1u);
    EXPECT_EQ(seen.datagrams.count("198.18.1.12"), 0u) << "an answer after the wait arrived within it";

    ASSERT_EQ(seen.datagrams["198.18.1.13"].size(), 1u);
    const std::string arranged = seen.datagrams["198.18.1.13"][0].hex;
    Lab::Bytes info = Lab::parseHex(packedHex(VLDP::DeviceInfoBlock{
                                        {0x76, 0x78, 0, 0, 0, 0, 0, 0, 198, 18, 1, 13},
                                        {'c', 't', 'r', 'l', '-', '1', '-', '1', '3'},
                                        {'1', '.', '0', '.', '0'}}))
                          .value();
    info.back() ^= 0xFF;
    Lab::Bytes tame(VLDP::kTameStatusBlockSize);
    VLDP::TameStatusBlock{}.pack(Orn::Span<uint8_t>(tame.data(), tame.size())); // owner all zero
    const std::string payload = Lab::toHex(tame.data(), tame.size()) + Lab::toHex(info.data(), info.size()) +
                                "00ff" + Lab::toHex(Lab::makeBlock(2, {1, 2, 3, 4, 5}).data(), 10);
    EXPECT_EQ(arranged.substr(2 * 34), payload);
    EXPECT_EQ(arranged.substr(56, 4), "6000"); // payload length 17 + 67 + 2 + 10, little-endian

    ASSERT_EQ(seen.answers["198.18.1.14"].size(), 1u);
    EXPECT_EQ(seen.answers["198.18.1.14"][0], "0 ctrl-1-14|1.0.0|0,1,2,3,4,255,255,255,255,255|12");
    EXPECT_EQ(seen.datagrams["198.18.1.14"][0].hex.size(), 2u * 198u);
}

TEST(LabVldp, PeerSendsItsOwnDiscoverAndNoiseAndTheAnswersAreRecorded)
{
    REQUIRE_LAB();
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.20", "vldp": {"answers": false, "unicast": false, "discoverAfterMs": 100,
            "noise": [{"count": 3, "size": 1500, "afterMs": 150, "everyMs": 10},
                      {"count": 2, "size": 40, "data": "ff", "to": "finder"}]}}]})";
    TempPath record;
    const ProcessResult result = runInLab(config, {kProbe, "vldp", "1500"}, {record.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    VldpSeen seen = vldpSeen(result.out);
    EXPECT_EQ(seen.answers.count("198.18.1.20"), 0u);

    std::map<std::string, int> kinds; // "size to" -> count
    for (const ProbeDatagram& datagram : seen.datagrams["198.18.1.20"]) {
        EXPECT_EQ(datagram.port, 4792);
        ++kinds[std::to_string(datagram.hex.size() / 2) + " " + datagram.to];
        if (datagram.hex.size() == 2 * 34) {
            EXPECT_EQ(datagram.hex.substr(0, 4), "0001"); // Discover request, no unicast
        }
        if (datagram.hex.size() == 2 * 40) {
            EXPECT_EQ(datagram.hex, std::string(80, 'f'));
        }
    }
    const std::map<std::string, int> expected{
        {"34 255.255.255.255", 1}, {"1500 255.255.255.255", 3}, {"40 198.18.0.1", 2}};
    EXPECT_EQ(kinds, expected) << result.out.substr(0, 2000);

    // The probe's answer to the peer went to the broadcast address, since the peer asked no unicast.
    const std::vector<LabRecord> records = readLabRecords(record.path());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data.size(), 34u);
    EXPECT_EQ(records[1].from, "198.18.0.1");
    EXPECT_EQ(records[1].to, "255.255.255.255");
    EXPECT_EQ(records[1].toPort, 4792);
    ASSERT_EQ(records[1].data.size(), 118u);
    EXPECT_EQ(hexDump(records[1].data.substr(0, 2)), "00 06");
    EXPECT_EQ(hexDump(records[1].data.substr(16, 12)), "76 78 00 00 00 00 00 00 c6 12 01 14"); // target: the peer
}

TEST(LabHostile, PeersForgeTheirSourceSendEmptyDatagramsAndFlood)
{
    REQUIRE_LAB();
    // A back-to-back flood fills the probe's socket, and how much else it then drops depends on
    // the machine's load: it gets a lab of its own, so that the other peers' datagrams are counted.
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": {"forgedSource": "0.0.0.0"}},
        {"address": "198.18.1.11", "mdns": {"answer": [], "additional": [], "empty": {"everyMs": 100, "forMs": 350}}},
        {"address": "198.18.1.13", "vldp": {"forgedSource": "0.0.0.0"}},
        {"address": "198.18.1.14", "mdns": {"answer": [], "additional": [],
                                            "flood": {"records": 4, "forMs": 300, "perSecond": 40}}}]})";
    const std::string wait = std::to_string(1000 * kSlowness);
    const ProcessResult result =
        runInLab(config, {"sh", "-c", kProbe + " mdns " + wait + " && echo vldp && " + kProbe + " vldp " + wait});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const size_t split = result.out.find("vldp\n");
    ASSERT_NE(split, std::string::npos);

    const Lab::Config parsed = parsedConfig(config);
    const Lab::Bytes forgedReply = Lab::buildMdnsReply(parsed.controllers[0], 0, true);
    std::map<std::string, std::map<std::string, int>> seen; // sender -> "to hex" -> count
    for (const ProbeDatagram& datagram : probeDatagrams(result.out.substr(0, split))) {
        EXPECT_EQ(datagram.port, 5353);
        ++seen[datagram.from][datagram.to + " " + datagram.hex];
    }
    // The forged reply reaches the querier's port as a broadcast; the others come by unicast.
    EXPECT_EQ(seen["0.0.0.0"], (std::map<std::string, int>{
                                   {"255.255.255.255 " + Lab::toHex(forgedReply.data(), forgedReply.size()), 1}}));
    EXPECT_EQ(seen.count("198.18.1.10"), 0u);
    // 198.18.1.11 replies without records, then sends three empty datagrams.
    const Lab::Bytes noRecords = Lab::buildMdnsReply(parsed.controllers[1], 0, true);
    const std::string reply = "198.18.0.1 " + Lab::toHex(noRecords.data(), noRecords.size());
    EXPECT_EQ(seen["198.18.1.11"], (std::map<std::string, int>{{reply, 1}, {"198.18.0.1 ", 3}}));
    // Paced at 40 a second: one at once and never more than the rate allows in 300 ms.
    const Lab::Bytes pacedReply = Lab::buildMdnsFlood(4, 120);
    ASSERT_EQ(seen["198.18.1.14"].size(), 2u);
    EXPECT_EQ(seen["198.18.1.14"][reply], 1);
    const int paced = seen["198.18.1.14"]["198.18.0.1 " + Lab::toHex(pacedReply.data(), pacedReply.size())];
    EXPECT_GE(paced, 1);
    EXPECT_LE(paced, 1 + 40 * 300 / 1000);

    const VldpSeen vldp = vldpSeen(result.out.substr(split));
    EXPECT_EQ(vldp.answers.at("0.0.0.0"), std::vector<std::string>{"0 ctrl-1-13|1.0.0||2"});
    ASSERT_EQ(vldp.datagrams.at("0.0.0.0").size(), 1u);
    EXPECT_EQ(vldp.datagrams.at("0.0.0.0")[0].to, "255.255.255.255");
    EXPECT_EQ(vldp.datagrams.at("0.0.0.0")[0].port, 4792);
    EXPECT_EQ(vldp.answers.count("198.18.1.13"), 0u);

    // Back to back for 300 ms: many more than a timed sender would send, however loaded the
    // machine; and only the reply and the flood's datagram, though the reply may be lost in it.
    const std::string flooder = R"({"controllers": [
        {"address": "198.18.1.12", "mdns": {"answer": [], "additional": [], "flood": {"records": 3, "forMs": 300}}}]})";
    const ProcessResult flood = runInLab(flooder, {kProbe, "mdns", wait});
    ASSERT_EQ(flood.exitCode, 0) << flood.err;
    const Lab::Bytes floodReply = Lab::buildMdnsFlood(3, 120);
    std::map<std::string, int> flooded; // "from to hex" -> count
    for (const ProbeDatagram& datagram : probeDatagrams(flood.out))
        ++flooded[datagram.from + " " + datagram.to + " " + datagram.hex];
    const std::string floodersReply = "198.18.1.12 " + reply;
    EXPECT_LE(flooded[floodersReply], 1);
    flooded.erase(floodersReply);
    ASSERT_EQ(flooded.size(), 1u) << flood.out.substr(0, 2000);
    EXPECT_EQ(flooded.begin()->first, "198.18.1.12 198.18.0.1 " + Lab::toHex(floodReply.data(), floodReply.size()));
    EXPECT_GT(flooded.begin()->second, 20);
}

TEST(LabHostile, VldpFloodSendsFromForgedSourcesInTurn)
{
    REQUIRE_LAB();
    // Paced far below what the probe's socket holds, so nothing is dropped and the order is the
    // simulator's: the flood's first and the answer itself from 10.0.0.1, then 10.0.0.2, 10.0.0.3,
    // 10.0.0.1 and so on.
    const std::string config = R"({"controllers": [{"address": "198.18.1.15", "vldp": {"forgedSource": "10.0.0.1",
        "flood": {"forMs": 300, "perSecond": 100, "sources": 3}}}]})";
    const ProcessResult result = runInLab(config, {kProbe, "vldp", "1000"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> sources;
    for (const ProbeDatagram& datagram : probeDatagrams(result.out)) {
        // The probe hears its own request too.
        if (datagram.from == "198.18.0.1")
            continue;
        EXPECT_EQ(datagram.to, "255.255.255.255");
        EXPECT_EQ(datagram.port, 4792);
        sources.push_back(datagram.from);
    }
    const std::string turn[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    ASSERT_GE(sources.size(), 2u) << result.out.substr(0, 2000);
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(sources[i], i < 2 ? turn[0] : turn[(i - 1) % 3]) << i;
}

} // namespace
