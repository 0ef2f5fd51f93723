#include "Lab.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// The Windows program end to end under Wine (scripts/wine-run.sh), each case beside the Linux
// program with the same arguments and, for searches, in the same lab. A host program: the Windows
// build runs its cases as its own tests and names its program in VX_WINDOWS_FINDER.
//
// Line ends: the Windows program writes through the C runtime in text mode, so each "\n" it
// writes leaves as "\r\n". Its output is compared after turning "\r\n" into "\n", and only that.

namespace {

const std::string kLinuxFinder = VX_FINDER;
const std::string kWineRun = VX_SOURCE_DIR "/scripts/wine-run.sh";

std::string windowsFinder()
{
    const char* path = std::getenv("VX_WINDOWS_FINDER");
    return path != nullptr ? path : "";
}

std::string withLineFeeds(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        result += text[i];
    }
    return result;
}

struct Runs {
    ProcessResult linuxRun;
    ProcessResult windowsRun; // out and err after turning "\r\n" into "\n"
    std::string windowsRawOut;
};

// Both programs as they come; Wine gives the Windows one a network namespace with only loopback.
Runs runBothAlone(const std::vector<std::string>& args)
{
    std::vector<std::string> onLinux{kLinuxFinder};
    onLinux.insert(onLinux.end(), args.begin(), args.end());
    std::vector<std::string> onWindows{kWineRun, windowsFinder()};
    onWindows.insert(onWindows.end(), args.begin(), args.end());
    Runs runs{runProcess(onLinux), runProcess(onWindows), ""};
    runs.windowsRawOut = runs.windowsRun.out;
    runs.windowsRun.out = withLineFeeds(runs.windowsRun.out);
    runs.windowsRun.err = withLineFeeds(runs.windowsRun.err);
    return runs;
}

// The Linux program, then the Windows program, with the same arguments on the finder's side of
// one lab made from `config`.
Runs runBothInLab(const std::string& config, const std::vector<std::string>& args, const LabOptions& options = {})
{
    TempPath linuxOut("vxwin-lo"), linuxErr("vxwin-le"), windowsOut("vxwin-wo"), windowsErr("vxwin-we");
    const std::string script = "linux=$1 runner=$2 windows=$3 lo=$4 le=$5 wo=$6 we=$7; shift 7; "
                               "\"$linux\" \"$@\" >\"$lo\" 2>\"$le\"; linuxStatus=$?; "
                               "\"$runner\" \"$windows\" \"$@\" >\"$wo\" 2>\"$we\"; windowsStatus=$?; "
                               "echo \"$linuxStatus $windowsStatus\"";
    std::vector<std::string> command{"sh", "-c", script, "sh", kLinuxFinder, kWineRun, windowsFinder(),
                                     linuxOut.path(), linuxErr.path(), windowsOut.path(), windowsErr.path()};
    command.insert(command.end(), args.begin(), args.end());
    const ProcessResult lab = runInLab(config, command, options);
    EXPECT_EQ(lab.exitCode, 0) << lab.err;
    EXPECT_EQ(lab.out, "0 0\n") << "exit codes of the Linux and the Windows program";

    Runs runs;
    runs.linuxRun.out = readFile(linuxOut.path());
    runs.linuxRun.err = readFile(linuxErr.path());
    runs.windowsRawOut = readFile(windowsOut.path());
    runs.windowsRun.out = withLineFeeds(runs.windowsRawOut);
    runs.windowsRun.err = withLineFeeds(readFile(windowsErr.path()));
    return runs;
}

} // namespace

#define REQUIRE_WINDOWS_FINDER()                                                                     \
    ASSERT_FALSE(windowsFinder().empty()) << "VX_WINDOWS_FINDER names no program: the Windows build " \
                                             "runs these cases (scripts/test-windows.sh)"

TEST(WindowsProgram, RunsWithoutDiscoveryLikeTheLinuxProgram)
{
    REQUIRE_WINDOWS_FINDER();
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"--version"}, {"-m", "-t", "-j"}, {"-m", "-t"},
        // Option errors: -m -t keep a faulty parser from starting a search on this machine's network.
        {"--foo", "-m", "-t"}, {"-M", "x", "-m", "-t"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const Runs runs = runBothAlone(args);
        EXPECT_EQ(runs.linuxRun.exitCode, 0);
        EXPECT_EQ(runs.windowsRun.exitCode, 0);
        EXPECT_EQ(runs.windowsRun.out, runs.linuxRun.out);
        EXPECT_EQ(runs.windowsRun.err, runs.linuxRun.err);
    }

    // Every line end of the Windows program is "\r\n", nothing else differs.
    const Runs version = runBothAlone({"--version"});
    EXPECT_EQ(version.linuxRun.out, "Vantorix CLI, current version\n");
    EXPECT_EQ(version.windowsRawOut, "Vantorix CLI, current version\r\n");
}

TEST(WindowsProgramLab, FoundByVLDP)
{
    REQUIRE_LAB();
    REQUIRE_WINDOWS_FINDER();
    // .9 and .10 sort as text; a non-ASCII name is written as its bytes (plain) or escaped (JSON);
    // .11 has no service block and is left out without "all".
    const char* const lab = R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"name": "ctrl-7", "version": "2.1.4", "services": [3]}},
        {"address": "198.18.1.9", "vldp": {"name": "Z\u00fcrich", "version": "1.0.12", "services": [0]}},
        {"address": "198.18.1.11", "vldp": {"name": "bare"}}
    ]})";
    const Runs plain = runBothInLab(lab, {"-t", "-T", "1"});
    EXPECT_EQ(plain.linuxRun.out,
              plainLine("198.18.1.10", "ctrl-7", "2.1.4") + plainLine("198.18.1.9", "Z\xC3\xBCrich", "1.0.12"));
    EXPECT_EQ(plain.windowsRun.out, plain.linuxRun.out);
    EXPECT_EQ(plain.windowsRun.err, "");

    const Runs json = runBothInLab(lab, {"-t", "-T", "1", "-j"});
    EXPECT_EQ(json.linuxRun.out, jsonDocument({jsonElement("extender_nbus", "198.18.1.10", "ctrl-7", "2.1.4"),
                                            jsonElement("extender_hlx", "198.18.1.9", "Z\\u00fcrich", "1.0.12")}));
    EXPECT_EQ(json.windowsRun.out, json.linuxRun.out);
    EXPECT_EQ(json.windowsRun.err, "");
}

// mDNS alone: no Asio object exists in this run, so the sockets work only because Winsock was
// started when the program started. .20 is completed over HTTP; .21 refuses the connection.
TEST(WindowsProgramLab, FoundByMDNSAndCompletedOverHTTP)
{
    REQUIRE_LAB();
    REQUIRE_WINDOWS_FINDER();
    const char* const lab = R"({"controllers": [
        {"address": "198.18.1.20", "mdns": true,
         "http": {"body": "{\"data\": {\"name\": \"hall-light\", \"version\": \"3.0.0\", \"device_type\": \"extender_kbus\"}}"}},
        {"address": "198.18.1.21", "mdns": true}
    ]})";
    const Runs json = runBothInLab(lab, {"-m", "-M", "1", "-j", "-a"});
    EXPECT_EQ(json.linuxRun.out, jsonDocument({jsonElement("extender_kbus", "198.18.1.20", "hall-light", "3.0.0"),
                                            jsonElement("", "198.18.1.21", "", "")}));
    EXPECT_EQ(json.windowsRun.out, json.linuxRun.out);
    EXPECT_EQ(json.windowsRun.err, "");

    const Runs plain = runBothInLab(lab, {"-m", "-M", "1"});
    EXPECT_EQ(plain.linuxRun.out, plainLine("198.18.1.20", "hall-light", "3.0.0"));
    EXPECT_EQ(plain.windowsRun.out, plain.linuxRun.out);
    EXPECT_EQ(plain.windowsRun.err, "");
}

// Both discoveries and the fetch. .10 is found both ways: the mDNS entry, which has only the
// address, wins the merge and is completed over HTTP. .12 reports an unknown kind and is completed
// over HTTP. .22 accepts the connection and never answers: its request ends by its 5 second limit
// and it keeps only its address.
TEST(WindowsProgramLab, WholeSearch)
{
    REQUIRE_LAB();
    REQUIRE_WINDOWS_FINDER();
    const char* const lab = R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"name": "ctrl-7", "version": "2.1.4", "services": [3]}, "mdns": true,
         "http": {"body": "{\"data\": {\"name\": \"ctrl-7-http\", \"version\": \"2.2\", \"device_type\": \"extender_nbus\"}}"}},
        {"address": "198.18.1.11", "vldp": {"name": "pump-north", "version": "1.0.12", "services": [0]}},
        {"address": "198.18.1.12", "vldp": {"name": "gate-3", "version": "0.9.1", "services": [9]},
         "http": {"body": "{\"data\": {\"name\": \"gate-3\", \"version\": \"0.9.4\", \"device_type\": \"vemra_module\"}}"}},
        {"address": "198.18.1.22", "mdns": true, "http": {"hang": true}}
    ]})";
    const Runs json = runBothInLab(lab, {"-M", "1", "-T", "1", "-j", "-a"});
    EXPECT_EQ(json.linuxRun.out, jsonDocument({jsonElement("extender_nbus", "198.18.1.10", "ctrl-7-http", "2.2"),
                                            jsonElement("extender_hlx", "198.18.1.11", "pump-north", "1.0.12"),
                                            jsonElement("vemra_module", "198.18.1.12", "gate-3", "0.9.4"),
                                            jsonElement("", "198.18.1.22", "", "")}));
    EXPECT_EQ(json.windowsRun.out, json.linuxRun.out);
    EXPECT_EQ(json.windowsRun.err, "");

    const Runs plain = runBothInLab(lab, {"-M", "1", "-T", "1"});
    EXPECT_EQ(plain.linuxRun.out, plainLine("198.18.1.10", "ctrl-7-http", "2.2") +
                                      plainLine("198.18.1.11", "pump-north", "1.0.12") +
                                      plainLine("198.18.1.12", "gate-3", "0.9.4"));
    EXPECT_EQ(plain.windowsRun.out, plain.linuxRun.out);
    EXPECT_EQ(plain.windowsRun.err, "");
}

// The diagnostic lines (printf) and the result (the output stream) share standard output in the
// order written. The lines themselves differ between the builds (an IPv6 address carries its
// interface in the Windows build's text), so only the result after them is compared.
TEST(WindowsProgramLab, DiagnosticLinesComeBeforeTheResult)
{
    REQUIRE_LAB();
    REQUIRE_WINDOWS_FINDER();
    const char* const lab = R"({"controllers": [
        {"address": "198.18.1.11", "vldp": {"name": "pump-north", "version": "1.0.12", "services": [0]}},
        {"address": "198.18.1.20", "mdns": true,
         "http": {"body": "{\"data\": {\"name\": \"hall-light\", \"version\": \"3.0.0\", \"device_type\": \"extender_kbus\"}}"}}
    ]})";
    const Runs runs = runBothInLab(lab, {"-M", "1", "-T", "1", "-v"});
    const std::string marker = "\nResult:\n";
    const size_t linuxAt = runs.linuxRun.out.find(marker);
    const size_t windowsAt = runs.windowsRun.out.find(marker);
    ASSERT_NE(linuxAt, std::string::npos) << runs.linuxRun.out;
    ASSERT_NE(windowsAt, std::string::npos) << runs.windowsRun.out;
    EXPECT_EQ(runs.windowsRun.out.substr(windowsAt), runs.linuxRun.out.substr(linuxAt));
    // Each discovery's lines in their order; the two discoveries' lines interleave as they run.
    const std::string diagnostics = runs.windowsRun.out.substr(0, windowsAt + 1);
    for (const std::vector<std::string>& inOrder :
         {std::vector<std::string>{"Local IPv4 address: 198.18.0.1\n", "mDNS socket count: 2, querying...\n",
                                   "Reading mDNS replies\n", "Sockets closed\n"},
          std::vector<std::string>{"Data from 198.18.1.11\n"},
          std::vector<std::string>{"Requesting 198.18.1.20/api/v1/info\n", "Response 198.18.1.20/api/v1/info: 200, "}}) {
        size_t at = 0;
        for (const std::string& line : inOrder) {
            at = diagnostics.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << diagnostics;
        }
    }
}

// The one difference between the builds: the Windows build knows service kind 5. Its program
// prints the controller as found by VLDP, "zavik_device", and does not ask it over HTTP; the Linux
// program reads 5 as "unknown" and completes the entry from the controller's HTTP reply.
TEST(WindowsProgramLab, ServiceFiveIsAZavikDeviceOnlyInTheWindowsBuild)
{
    REQUIRE_LAB();
    REQUIRE_WINDOWS_FINDER();
    TempPath record;
    const Runs runs = runBothInLab(R"({"controllers": [
        {"address": "198.18.1.13", "vldp": {"name": "zavik-1", "version": "0.9", "services": [5]},
         "http": {"body": "{\"data\": {\"name\": \"zavik-http\", \"version\": \"1.1\", \"device_type\": \"zavik_http\"}}"}}
    ]})",
                                   {"-t", "-T", "1", "-j"}, {record.path()});
    EXPECT_EQ(runs.linuxRun.out, jsonDocument({jsonElement("zavik_http", "198.18.1.13", "zavik-http", "1.1")}));
    EXPECT_EQ(runs.windowsRun.out, jsonDocument({jsonElement("zavik_device", "198.18.1.13", "zavik-1", "0.9")}));
    EXPECT_EQ(runs.windowsRun.err, "");

    // Only the Linux program asked: one HTTP request in the whole lab.
    size_t asked = 0;
    for (const LabRecord& seen : readLabRecords(record.path()))
        asked += seen.kind == "http" ? 1 : 0;
    EXPECT_EQ(asked, 1u);
}
