#include "Hex.h"
#include "Lab.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The whole program against peers and starting conditions that try to break it: closed standard
// streams, a low open-file limit, controllers whose HTTP fails, and hostile text.

namespace {

const std::string kFinder = VX_FINDER;

// Runs `script` with sh inside a lab; the finder's path is "$1" there.
ProcessResult runScriptInLab(const std::string& config, const std::string& script, const LabOptions& options = {})
{
    return runInLab(config, {"sh", "-c", script, "sh", kFinder}, options);
}

std::string fetcherRequest(const std::string& address)
{
    return "GET /api/v1/info HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
}

const char* const kInfoBody =
    R"({\"data\": {\"name\": \"http-name\", \"version\": \"9.9\", \"device_type\": \"extender_kbus\"}})";

} // namespace

TEST(HostileStart, ClosedStandardDescriptorsAreOpenOnDevNull)
{
    REQUIRE_LAB();
    // The finder starts with 0, 1 and 2 closed; once its VLDP socket is bound (port 4792 is 12B8
    // in /proc/net/udp) every later open has happened, and the three must still be /dev/null.
    const std::string script = R"("$1" -t -T 2 <&- >&- 2>&- &
        finder=$!
        tries=0
        until grep -q ':12B8 ' /proc/net/udp || [ $tries -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
        for fd in 0 1 2; do readlink /proc/$finder/fd/$fd || echo closed; done
        wait $finder
        echo "exit $?")";
    const ProcessResult run = runScriptInLab(R"({"controllers": []})", script);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "/dev/null\n/dev/null\n/dev/null\nexit 0\n");
    EXPECT_EQ(run.err, "");
}

TEST(HostileStart, VerboseRunWithClosedStreamsSendsOnlyTheRequests)
{
    REQUIRE_LAB();
    // Many diagnostic lines while sockets open and close: none may reach a controller.
    std::string config = R"({"controllers": [)";
    std::vector<std::string> addresses;
    for (int i = 0; i < 40; ++i) {
        const std::string address = "198.18.1." + std::to_string(10 + i);
        addresses.push_back(address);
        config += std::string(i ? "," : "") + R"({"address": ")" + address +
                  R"(", "vldp": {"services": [77]}, "mdns": true, "http": {"delayMs": )" + std::to_string(i * 10) +
                  R"(, "body": ")" + kInfoBody + R"("}})";
    }
    config += "]}";
    for (const char* closing : {">&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        TempPath record;
        const ProcessResult run = runScriptInLab(
            config, std::string(R"("$1" -v -a -M 1 -T 1 )") + closing + "\necho \"exit $?\"", {record.path()});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "exit 0\n");
        std::vector<std::string> asked;
        for (const LabRecord& seen : readLabRecords(record.path())) {
            if (seen.kind != "http")
                continue;
            asked.push_back(seen.to);
            EXPECT_EQ(seen.data, fetcherRequest(seen.to)) << hexDump(seen.data);
        }
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, addresses);
    }
}

TEST(HostileStart, SlowControllersBeyondTheSoftFileLimitAreAllListed)
{
    REQUIRE_LAB();
    constexpr rlim_t kSoftLimit = 64;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max <= 2 * kSoftLimit)
        GTEST_SKIP() << "the hard open-file limit is too low to show the raise";

    // 150 controllers found over VLDP without a service kind, each asked over HTTP and answering
    // after 300 ms, so all their sockets are open at once: far more than 64.
    std::string config = R"({"controllers": [)";
    std::vector<std::pair<std::string, std::string>> lines; // address, plain line
    for (int i = 0; i < 150; ++i) {
        const std::string address = "198.18.1." + std::to_string(10 + i);
        const std::string name = "slow-" + std::to_string(i);
        config += std::string(i ? "," : "") + R"({"address": ")" + address + R"(", "vldp": {"name": ")" + name +
                  R"("}, "http": {"delayMs": 300, "body": "{\"data\": {\"name\": \")" + name +
                  R"(\", \"version\": \"1\", \"device_type\": \"t\"}}"}})";
        lines.emplace_back(address, plainLine(address, name, "1"));
    }
    config += "]}";
    std::sort(lines.begin(), lines.end()); // by address text, as the finder prints
    std::string expected;
    for (const auto& line : lines)
        expected += line.second;

    const ProcessResult run =
        runScriptInLab(config, "ulimit -Sn " + std::to_string(kSoftLimit) + " && exec \"$1\" -t -T 1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
}

TEST(HostileFetch, ControllerFoundBothWaysKeepsItsVLDPDataWhenHTTPFails)
{
    REQUIRE_LAB();
    // All three answer VLDP with a known kind and mDNS, so the mDNS entry wins the merge and is
    // fetched: .10 refuses the connection, .11 never answers, .12 answers and its data stands.
    const std::string config = std::string(R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"name": "refuses", "version": "1.0", "services": [3]}, "mdns": true},
        {"address": "198.18.1.11", "vldp": {"name": "hangs", "version": "1.1", "services": [3]}, "mdns": true,
         "http": {"hang": true}},
        {"address": "198.18.1.12", "vldp": {"name": "vldp-name", "version": "1.2", "services": [3]}, "mdns": true,
         "http": {"body": ")") + kInfoBody + R"("}}
    ]})";
    TempPath record;
    // Without -a a line needs a device type too: .10 and .11 are printed with all of VLDP's data.
    const ProcessResult plain = runInLab(config, {kFinder, "-M", "1", "-T", "1"}, {record.path()});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, plainLine("198.18.1.10", "refuses", "1.0") + plainLine("198.18.1.11", "hangs", "1.1") +
                             plainLine("198.18.1.12", "http-name", "9.9"));

    // The mDNS entry won for all three, so each was fetched; .10 has no listener and records nothing.
    std::vector<std::string> asked;
    for (const LabRecord& seen : readLabRecords(record.path()))
        if (seen.kind == "http")
            asked.push_back(seen.to);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"198.18.1.11", "198.18.1.12"}));
}

namespace {

// A flood of forged VLDP senders without a service kind, from `senders` addresses from 198.18.1.0
// upward (routed into the lab, held by no controller): each is listed and asked over HTTP, and
// every one of those requests lasts until its connect expires. Two real controllers sort after all
// of them, so theirs are the last requests to start. Runs `command` (the finder with -a -v last)
// and checks that every request started and that the real controllers were completed; gives the
// diagnostic lines and the forged senders' result lines.
void runBehindSilentSenders(int senders, const std::vector<std::string>& command, std::string& log,
                            std::vector<std::string>& forged)
{
    const std::string config = std::string(R"({"controllers": [
        {"address": "198.19.1.5", "vldp": {"name": "forged", "version": "0", "services": [], "forgedSource": "198.18.1.0",
         "flood": {"forMs": 4000, "sources": )") + std::to_string(senders) + R"(}}},
        {"address": "198.19.1.12", "vldp": {"name": "vldp-name", "version": "0.1", "services": [5]},
         "http": {"body": "{\"data\": {\"name\": \"real-12\", \"version\": \"2.0\", \"device_type\": \"relay\"}}"}},
        {"address": "198.19.1.20", "mdns": true,
         "http": {"body": "{\"data\": {\"name\": \"real-20\", \"version\": \"3.0\", \"device_type\": \"relay\"}}"}}
    ]})";
    const ProcessResult run = runInLab(config, command);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const size_t cannot = run.out.find("could not start");
    EXPECT_EQ(cannot, std::string::npos) << run.out.substr(run.out.rfind('\n', cannot) + 1, 200);

    const std::string marker = "\nResult:\n";
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos);
    log = run.out.substr(0, at);
    forged = splitLines(run.out.substr(at + marker.size()));
    ASSERT_GE(forged.size(), 2u);
    EXPECT_EQ(forged[forged.size() - 2] + "\n", plainLine("198.19.1.12", "real-12", "2.0"));
    EXPECT_EQ(forged.back() + "\n", plainLine("198.19.1.20", "real-20", "3.0"));
    forged.resize(forged.size() - 2);
}

} // namespace

TEST(HostileFetch, ControllersSortingAfterManySilentForgedSendersAreStillCompleted)
{
    REQUIRE_LAB();
    constexpr int kSenders = 500;
    std::string log;
    std::vector<std::string> forged;
    runBehindSilentSenders(kSenders, {kFinder, "-M", "1", "-T", "1", "-a", "-v"}, log, forged);
    if (HasFatalFailure())
        return;
    // Every forged sender listed was asked and kept what its answer said.
    std::set<std::string> fetchLines;
    for (const std::string& line : splitLines(log))
        if (startsWith(line, "Requesting ") || startsWith(line, "Connect err "))
            fetchLines.insert(line);
    for (const std::string& line : forged) {
        const std::string address = line.substr(line.find_first_not_of(' '), line.find(':') - line.find_first_not_of(' '));
        ASSERT_EQ(line + "\n", plainLine(address, "forged", "0")) << line;
        ASSERT_TRUE(startsWith(address, "198.18.")) << line;
        const std::string named = address + "/api/v1/info";
        ASSERT_EQ(fetchLines.count("Requesting " + named), 1u) << named;
        ASSERT_EQ(fetchLines.count("Connect err " + named + ": The socket was closed due to a timeout"), 1u) << named;
    }
    // The flood goes round its senders for seconds: all but a few are listed.
    EXPECT_GE(forged.size(), static_cast<size_t>(kSenders / 2));
}

// More silent forged senders than request threads may run at once, under an address space that
// holds the stacks of the threads allowed at once but not those of all the requests: each thread
// lets go of its stack when its request ends and the next starts only then, so every request
// starts. Held to the end of the fetch, the stacks of the first few thousand took all the room. No
// request ends before its connect expires, so how many run at once is the fetch's to decide, not
// the scheduler's.
TEST(HostileFetch, RequestThreadsThatHaveEndedLetGoOfTheirStacks)
{
    REQUIRE_LAB();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address space limit means nothing under a sanitizer";
#endif
    // The fetch runs at most 4096 request threads at once.
    constexpr size_t kMaxRunning = 4096;
    std::string log;
    std::vector<std::string> forged;
    // Stacks of 1 MiB, and 6 GB: room for the 4096 stacks and the program with one malloc arena
    // (glibc reserves 64 MiB of address space for each further one), not for 6000 stacks.
    runBehindSilentSenders(8000,
                           {"env", "MALLOC_ARENA_MAX=1", "prlimit", "--as=6000000000", "--stack=1048576", kFinder,
                            "-M", "1", "-T", "3", "-a", "-v"},
                           log, forged);
    // More were listed, and so asked, than may run at once.
    EXPECT_GT(forged.size(), kMaxRunning);
}

TEST(HostileText, ReplyBodyAndNamesReachTheTerminalEscaped)
{
    REQUIRE_LAB();
    // .10's reply body sets the terminal's title when shown raw; .11's VLDP name holds C1 controls,
    // a bidi override, a fake escape and broken UTF-8 (raw bytes in the config).
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "mdns": true, "http": {"body": "\u001b]0;pwned\u0007"}},
        {"address": "198.18.1.11", "vldp": {"name": "a\u009b\u202eb\\x1b)"
                               "\x9b\xc3("
                               R"(", "version": "1", "services": [3]}}
    ]})";
    const ProcessResult run = runInLab(config, {kFinder, "-v", "-M", "1", "-T", "1"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("\nResponse 198.18.1.10/api/v1/info: 200, \\x1b]0;pwned\\x07\n"), std::string::npos)
        << run.out;
    const std::string marker = "\nResult:\n";
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string name = "a\\xc2\\x9b\\xe2\\x80\\xaeb\\x5cx1b\\x9b\\xc3(";
    EXPECT_EQ(run.out.substr(at + marker.size()), plainLine("198.18.1.11", name, "1"))
        << hexDump(run.out.substr(at + marker.size()));
    EXPECT_EQ(run.out.find_first_of("\x1b\x07\x9b"), std::string::npos) << hexDump(run.out);
}

TEST(HostileText, BrokenUTF8InANameLosesNoCharacterInJSON)
{
    REQUIRE_LAB();
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"name": ")"
                               "\xc3("
                               R"(", "version": ")"
                               "\x9b" "3"
                               R"(", "services": [3]}}
    ]})";
    const ProcessResult run = runInLab(config, {kFinder, "-t", "-T", "1", "-j"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "{\n\t\"devices\" : \n\t[\n\t\t{\n"
                       "\t\t\t\"device_type\" : \"extender_nbus\",\n"
                       "\t\t\t\"ip\" : \"198.18.1.10\",\n"
                       "\t\t\t\"name\" : \"\\ufffd(\",\n"
                       "\t\t\t\"version\" : \"\\ufffd3\"\n"
                       "\t\t}\n\t]\n}\n\n")
        << hexDump(run.out);
}

TEST(HostileEnd, ResultTooLargeForTheAddressSpaceEndsWithAnErrorLineNotAnAbort)
{
    REQUIRE_LAB();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address space limit means nothing under a sanitizer";
#endif
    // Each controller names itself with 8 MiB of 0xFF bytes (raw bytes in the config), which its
    // plain line shows as four times that and the JSON document as six (each a "\ufffd").
    const std::string name(8 * 1024 * 1024 - 256, '\xff');
    const auto configWithDelay = [&name](int delayStepMs) {
        std::string config = R"({"controllers": [)";
        for (int i = 0; i < 12; ++i) {
            const std::string address = "198.18.1." + std::to_string(10 + i);
            config += (i ? ",\n" : "\n") + std::string(R"({"address": ")") + address +
                      R"(", "vldp": {"name": "v", "version": "1", "services": [200]}, "http": {"delayMs": )" +
                      std::to_string(i * delayStepMs) + R"(, "body": "{\"data\": {\"name\": \")" + name +
                      R"(\", \"version\": \"1\", \"device_type\": \"x\"}}"}})";
        }
        return config + "]}";
    };
    struct Case {
        const char* output;
        // All replies at once: as many names get in as memory allows, which timing decides. One
        // after another, with one malloc arena (glibc reserves 64 MiB of address space for each
        // thread's arena, a share of the limit that timing decides too): every name gets in (one
        // reply in flight, twelve names kept), and the document, six times twelve names (576
        // MiB), cannot be built.
        int delayStepMs;
        bool mustRunOut;
    };
    const Case cases[] = {{"-a", 0, false}, {"-j", 0, false}, {"-j", 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + (c.mustRunOut ? ", one reply after another" : ", all replies at once"));
        std::vector<std::string> command{"prlimit", "--as=500000000", kFinder, "-t", "-T", "2", c.output};
        if (c.mustRunOut)
            command.insert(command.begin(), {"env", "MALLOC_ARENA_MAX=1"});
        const ProcessResult run = runInLab(configWithDelay(c.delayStepMs), command, {"", std::chrono::seconds(120)});
        // Before, the exception ended the program through terminate: SIGABRT and nothing printed.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(contains(run.err, "terminate")) << run.err.substr(0, 500);
        if (c.mustRunOut)
            EXPECT_EQ(run.err, "Error: std::bad_alloc") << run.err.substr(0, 500);
        else
            EXPECT_TRUE(run.err.empty() || run.err == "Error: std::bad_alloc") << run.err.substr(0, 500);
        if (run.err.empty())
            continue;
        // What was printed before the failure stands, whole lines only; no document half-written.
        if (std::string(c.output) == "-j")
            EXPECT_EQ(run.out, "");
        else
            EXPECT_TRUE(run.out.empty() || endsWith(run.out, "\n"));
        for (const std::string& line : splitLines(run.out))
            EXPECT_TRUE(startsWith(line, "    198.18.1.")) << line.substr(0, 80);
    }
}
