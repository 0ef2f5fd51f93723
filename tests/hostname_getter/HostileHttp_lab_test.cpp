#include "Lab.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

// The whole program against controllers whose HTTP replies are hostile: each found by VLDP with a
// kind the finder has no label for, so that it is asked over HTTP.

namespace {

const std::string kFinder = VX_FINDER;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' shadow memory makes resident and virtual sizes say nothing about the finder.
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// Far above what one run needs (about 15 MiB), far below what endless framing used to take.
constexpr long kPeakCeilingKiB = 200 * 1024;

std::string controller(const std::string& address, const std::string& name, const std::string& http)
{
    return R"({"address": ")" + address + R"(", "vldp": {"name": ")" + name +
           R"(", "version": "2.1.4", "services": [200]}, "http": )" + http + "}";
}

std::string lab(const std::vector<std::string>& controllers)
{
    std::string text = R"({"controllers": [)";
    for (size_t i = 0; i < controllers.size(); ++i)
        text += (i ? ",\n" : "\n") + controllers[i];
    return text + "]}";
}

// The fetch's lines by address, in their order; everything up to "Result:".
std::map<std::string, std::vector<std::string>> fetchLines(const std::string& out)
{
    std::map<std::string, std::vector<std::string>> byAddress;
    for (const std::string& line : splitLines(out)) {
        if (line == "Result:")
            break;
        const size_t target = line.find("/api/v1/info");
        if (target == std::string::npos)
            continue;
        const size_t start = line.rfind(' ', target);
        byAddress[line.substr(start + 1, target - start - 1)].push_back(line);
    }
    return byAddress;
}

std::string resultOf(const std::string& out)
{
    const std::string marker = "Result:\n";
    const size_t at = out.find(marker);
    return at == std::string::npos ? "" : out.substr(at + marker.size());
}

// The controllers here say version 2.1.4 over VLDP.
std::string vldpLine(const std::string& address, const std::string& name)
{
    return plainLine(address, name, "2.1.4");
}

// Bytes as a JSON string for the lab's config.
std::string jsonText(const std::string& bytes)
{
    std::string text = "\"";
    for (char c : bytes) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '"' || c == '\\')
            text += std::string("\\") + c;
        else
            text += c;
    }
    return text + "\"";
}

// The largest resident size of any child process that has ended so far, the finder included.
long peakChildKiB()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

} // namespace

// Chunk framing that never ends: the request ends as soon as the framing outgrows its small
// allowance, the entry keeps what VLDP said, and the finder stays small. Legal framing with an
// extension and a trailer is still read.
TEST(HostileHttp, EndlessChunkFramingEndsItsRequestAtOnceAndMemoryStaysBounded)
{
    REQUIRE_LAB();
    const std::string body = R"({"data": {"name": "fine", "version": "3.0", "device_type": "relay"}})";
    // Leading zeros, an extension and a trailer, each well inside the allowance.
    const std::string legal = kChunkedHead + "000a;ext=1\r\n" + body.substr(0, 10) + "\r\n" + "3a\r\n" +
                              body.substr(10) + "\r\n0\r\nX-Trailer: " + std::string(3000, 't') + "\r\n\r\n";
    ASSERT_EQ(body.size(), 10u + 0x3a);
    const std::string config = lab({
        controller("198.18.1.10", "endless-extension", R"({"raw": )" + jsonText(kChunkedHead + "5;") + R"(, "repeat": "a"})"),
        controller("198.18.1.11", "endless-zeros", R"({"raw": )" + jsonText(kChunkedHead) + R"(, "repeat": "0"})"),
        controller("198.18.1.12", "endless-trailer",
                   R"({"raw": )" + jsonText(kChunkedHead + "0\r\nX: ") + R"(, "repeat": "a"})"),
        controller("198.18.1.13", "legal-framing", R"({"raw": )" + jsonText(legal) + "}"),
    });
    const ProcessResult run = runInLab(config, {kFinder, "-t", "-a", "-v", "-T", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const auto lines = fetchLines(run.out);
    for (const char* address : {"198.18.1.10", "198.18.1.11", "198.18.1.12"}) {
        SCOPED_TRACE(address);
        const std::string named = std::string(address) + "/api/v1/info";
        EXPECT_EQ(lines.count(address) ? lines.at(address) : std::vector<std::string>{},
                  (std::vector<std::string>{"Requesting " + named, "Read err " + named + ": buffer overflow"}));
    }
    EXPECT_EQ(resultOf(run.out), vldpLine("198.18.1.10", "endless-extension") +
                                     vldpLine("198.18.1.11", "endless-zeros") +
                                     vldpLine("198.18.1.12", "endless-trailer") +
                                     plainLine("198.18.1.13", "fine", "3.0"));
    if (kMemoryMeasurable) {
        EXPECT_LT(peakChildKiB(), kPeakCeilingKiB);
    }
}

// Bodies announced at 8 MiB of which one byte comes, on connections held open, under a limit of
// address space: nothing is reserved for what was only announced, and every request that started
// ends by its read expiry, so the fetch returns.
TEST(HostileHttp, AnnouncedBodiesUnderAnAddressSpaceLimitAllEndByTheirExpiry)
{
    REQUIRE_LAB();
    if (!kMemoryMeasurable)
        GTEST_SKIP() << "an address space limit means nothing under a sanitizer";
    std::vector<std::string> controllers;
    std::string expectedResult;
    for (int i = 0; i < 24; ++i) {
        const std::string address = "198.18.1." + std::to_string(10 + i);
        const std::string name = "announced-" + std::to_string(i);
        controllers.push_back(controller(
            address, name,
            R"({"raw": "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n",
                "repeat": "{", "repeatMs": 200, "repeatForMs": 300, "hold": true})"));
        expectedResult += vldpLine(address, name);
    }
    LabOptions options;
    options.limit = std::chrono::seconds(60);
    // A limit that let a few request threads start and then made the announced reservations fail.
    ProcessResult run = runInLab(
        lab(controllers), {"sh", "-c", timedScript("(ulimit -v 400000 && exec '" + kFinder + "' -t -a -v -T 1)")},
        options);
    ASSERT_EQ(run.exitCode, 0) << "the run did not end by itself: " << run.err;
    // The expiry of 5 s, and generous room for a slow machine.
    const long ms = takeOwnTime(run.err);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 40000);

    // Each request either started and ended by its read expiry, or could not start (its thread's
    // stack found no room) and says so.
    const auto lines = fetchLines(run.out);
    size_t started = 0;
    for (const auto& [address, seen] : lines) {
        SCOPED_TRACE(address);
        const std::string named = address + "/api/v1/info";
        if (seen.size() == 1 && startsWith(seen[0], "Request to " + named + " could not start: "))
            continue;
        ++started;
        EXPECT_EQ(seen, (std::vector<std::string>{"Requesting " + named,
                                                  "Read err " + named + ": The socket was closed due to a timeout"}));
    }
    EXPECT_GE(started, 1u) << "no request started under the limit";
    EXPECT_EQ(resultOf(run.out), expectedResult);
}

// A reply of a few hundred KB whose document holds far more values than the finder parses: its
// entry keeps what VLDP said, and the line that says why comes once; a normal reply next to it
// completes its entry.
TEST(HostileHttp, ReplyWithTooManyJsonValuesKeepsTheDiscoveredEntry)
{
    REQUIRE_LAB();
    std::string bomb = R"({"data": {"name": "bomb", "version": "9.9", "device_type": "relay"}, "pad": [0)";
    for (int i = 0; i < 200000; ++i)
        bomb += ",0";
    bomb += "]}";
    const std::string config = lab({
        controller("198.18.1.10", "value-bomb", R"({"body": )" + jsonText(bomb) + "}"),
        controller("198.18.1.11", "normal",
                   R"({"body": "{\"data\": {\"name\": \"fine\", \"version\": \"3.0\", \"device_type\": \"relay\"}}"})"),
    });
    const ProcessResult run = runInLab(config, {kFinder, "-t", "-a", "-v", "-T", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::string named = "198.18.1.10/api/v1/info";
    const std::string why = "Reply from " + named + ": more than 1000 JSON values";
    const auto lines = fetchLines(run.out);
    EXPECT_EQ(lines.count("198.18.1.10") ? lines.at("198.18.1.10") : std::vector<std::string>{},
              (std::vector<std::string>{"Requesting " + named, "Response " + named + ": 200, " + bomb, why}));
    EXPECT_EQ(run.out.find("Reply from"), run.out.rfind("Reply from"));
    EXPECT_EQ(resultOf(run.out), vldpLine("198.18.1.10", "value-bomb") + plainLine("198.18.1.11", "fine", "3.0"));
}
