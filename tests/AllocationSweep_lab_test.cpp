#include "FailingAllocation.h"

#include "IPCollector.h"
#include "Output.h"
#include "hostname_getter/HostnameGetter.h"
#include "log.h"

#include "LabPeers.h"
#include "PrivateNetwork.h"
#include "Slowness.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <execinfo.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Running out of memory anywhere in a run must never end the program through terminate or a
// signal: at worst the request or the discovery that met it fails, or the run ends with the line
// "Error: std::bad_alloc". Shown by failing every allocation in turn: for each k, a child process
// of its own, in a network namespace of its own with the lab's peers, runs the product's code with
// the k-th allocation (this program's operator new, FailingAllocation.h) throwing std::bad_alloc,
// and the test checks how the child ended. Every k is swept, in every build: from 1 to the most
// allocations that a probe run (nothing failing) made. There only operator new is failed; in the
// plain build the program itself is swept too, each of its C library allocations failing in turn
// from the start of the process (stdio's buffers and what comes before main included).

namespace {

using Clock = std::chrono::steady_clock;

// What one swept run does. The child's standard output and error go to files that the test reads.
struct Sweep {
    // Lines for `ip -batch` in the run's namespace (lo is up).
    std::string network;
    // When set, the peers get a namespace of their own, joined to the run's by the veth pair
    // vxf (the run's side) and vxc (theirs), set up by these lines; otherwise they share the run's.
    std::string peersNetwork;
    // The lab's peers (lab/README.md), played by a process of their own: their allocations are
    // not counted.
    std::string peers;
    // The product's code, run armed; it writes as the program does.
    std::function<void()> body;
    // When set, the run is the program itself with these arguments, and what fails is the k-th of
    // its C library allocations (malloc, calloc, realloc, from the start of the process), which
    // operator new takes its memory from too: the body is not used.
    std::vector<std::string> program;
};

// How one child ended.
struct ChildRun {
    std::size_t k = 0;
    bool killed = false; // at the limit
    int status = 0;
    std::string out;
    std::string err;
    std::string peers; // what the peers' process wrote
    std::size_t allocations = 0; // counted in the child while armed
    bool failed = false;         // the k-th allocation happened and failed
    double seconds = 0;          // the armed part's wall time
};

void writeSysctl(const std::string& key, const char* value)
{
    std::ofstream file("/proc/sys/net/" + key);
    file << value;
}

// In a fresh namespace: link-local IPv6 addresses usable at once, as in the lab. Best effort.
void prepareNamespace()
{
    for (const char* conf : {"all", "default"}) {
        writeSysctl(std::string("ipv6/conf/") + conf + "/disable_ipv6", "0");
        writeSysctl(std::string("ipv6/conf/") + conf + "/accept_dad", "0");
    }
}

bool ipBatch(const std::string& lines)
{
    FILE* ip = popen("ip -batch - >/dev/null", "w");
    if (ip == nullptr)
        return false;
    const bool written = std::fputs(lines.c_str(), ip) >= 0;
    return pclose(ip) == 0 && written;
}

[[noreturn]] void childFails(const std::string& why)
{
    std::fprintf(stderr, "sweep child: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(3);
}

// The peers' process: serves until `stop` reads end of file; says "ready" on `ready`.
[[noreturn]] void servePeers(const Sweep& sweep, int ready, int stop, pid_t run, const std::string& stem)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Not into the run's output, which the test checks.
    const int own = open((stem + ".peers").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (own < 0 || dup2(own, 1) < 0 || dup2(own, 2) < 0)
        _exit(3);
    close(own);
    std::string interfaceName = "lo";
    if (!sweep.peersNetwork.empty()) {
        if (unshare(CLONE_NEWNET) != 0)
            childFails("peers: unshare");
        prepareNamespace();
        interfaceName = "vxc";
        if (!ipBatch("link set lo up\nlink add vxc type veth peer name vxf netns " + std::to_string(run) + "\n" +
                     sweep.peersNetwork))
            childFails("peers: ip -batch");
    }
    try {
        LabPeers peers(parsedConfig(sweep.peers), if_nametoindex(interfaceName.c_str()));
        if (write(ready, "r", 1) != 1)
            childFails("peers: ready");
        char byte = 0;
        while (read(stop, &byte, 1) < 0 && errno == EINTR) {
        }
        peers.stop();
    } catch (const std::exception& error) {
        childFails(std::string("peers: ") + error.what());
    }
    _exit(0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A crash writes where it happened (the sanitizers' own handlers do that under them).
void writeBacktrace(int signalNumber)
{
    void* frames[64];
    const int depth = backtrace(frames, 64);
    const char* const line = "\ncrashed here:\n";
    (void)!write(2, line, std::strlen(line));
    backtrace_symbols_fd(frames, depth, 2);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}
#endif

void showCrashes()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The first call loads what backtrace() needs, which a signal handler must not.
    void* frame = nullptr;
    backtrace(&frame, 1);
    for (const int signalNumber : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE})
        signal(signalNumber, writeBacktrace);
#endif
}

#ifdef VX_FAILING_MALLOC
// Runs the program with `arguments`, its k-th C library allocation failing (the preload
// VX_FAILING_MALLOC, which writes its count into `report`), with these standard streams; gives
// its wait status.
int runProgram(const std::vector<std::string>& arguments, std::size_t k, const std::string& report)
{
    std::vector<std::string> words{VX_FINDER};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> environment{"LD_PRELOAD=" VX_FAILING_MALLOC,
                                               "VX_FAIL_ALLOCATION=" + std::to_string(k),
                                               "VX_ALLOCATION_REPORT=" + report};
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t program = fork();
    if (program < 0)
        childFails("fork");
    if (program == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Ends this child as the program ended, so that the test sees the program's exit or signal.
[[noreturn]] void endAs(int status)
{
    if (WIFSIGNALED(status)) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
}
#endif

// The child of one run: sets up its network and peers, runs the body with the k-th allocation
// failing, and writes the count, whether it failed and the time into STEM.report.
[[noreturn]] void runChild(const Sweep& sweep, std::size_t k, const std::string& stem)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open((stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(3);
    close(out);
    close(err);
    if (unshare(CLONE_NEWNET) != 0)
        childFails("unshare");
    prepareNamespace();
    const bool peersApart = !sweep.peersNetwork.empty();
    if (!peersApart && !ipBatch("link set lo up\n" + sweep.network))
        childFails("ip -batch");

    int ready[2];
    int stop[2];
    // Close-on-exec: the ip processes must not hold them open.
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0)
        childFails("pipe");
    const pid_t self = getpid();
    const pid_t peers = fork();
    if (peers < 0)
        childFails("fork");
    if (peers == 0) {
        close(ready[0]);
        close(stop[1]);
        servePeers(sweep, ready[1], stop[0], self, stem);
    }
    close(ready[1]);
    close(stop[0]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1)
        childFails("the peers did not start");
    if (peersApart && !ipBatch("link set lo up\n" + sweep.network))
        childFails("ip -batch");

    int programStatus = 0;
    std::chrono::duration<double> took{};
    if (sweep.program.empty()) {
        logEnable(true);
        showCrashes();
        const auto start = Clock::now();
        armAllocationFailure(k);
        sweep.body();
        disarmAllocationFailure();
        took = Clock::now() - start;
        std::cout.flush();
        std::fflush(nullptr);
    } else {
#ifdef VX_FAILING_MALLOC
        programStatus = runProgram(sweep.program, k, stem + ".report");
#endif
    }

    close(stop[1]);
    int status = 0;
    while (waitpid(peers, &status, 0) < 0 && errno == EINTR) {
    }
#ifdef VX_FAILING_MALLOC
    if (!sweep.program.empty())
        endAs(programStatus);
#endif
    (void)programStatus;
    std::ofstream report(stem + ".report");
    report << allocationsSinceArming() << ' ' << allocationFailed() << ' ' << took.count() << '\n';
    report.close();
    _exit(report ? 0 : 3);
}

std::string describe(const ChildRun& run)
{
    std::ostringstream text;
    text << "k=" << run.k << ": ";
    if (run.killed)
        text << "killed at the limit";
    else if (WIFSIGNALED(run.status))
        text << "signal " << WTERMSIG(run.status) << " (" << strsignal(WTERMSIG(run.status)) << ")";
    else
        text << "exit code " << WEXITSTATUS(run.status);
    text << "; stderr: " << run.err.substr(0, 4000);
    if (!run.peers.empty())
        text << "\nthe peers wrote: " << run.peers.substr(0, 1000);
    return text.str();
}

// Runs the sweep for every k given, `inFlight` children at a time (they mostly wait on the
// network), each killed when it has not ended after `limit`.
std::vector<ChildRun> sweepRuns(const Sweep& sweep, const std::vector<std::size_t>& ks, std::size_t inFlight,
                           std::chrono::seconds limit)
{
    // Checked here: in the children a refused config would only leave the peers silent.
    std::string refused;
    if (!Lab::parseConfig(sweep.peers, refused)) {
        ADD_FAILURE() << "the peers' config: " << refused;
        return {};
    }
    char folderName[] = "/tmp/vxsweep-XXXXXX";
    const char* folder = mkdtemp(folderName);
    if (folder == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return {};
    }
    // Grandchildren whose parent died come back here and are reaped with the rest.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct Running {
        std::size_t index;
        Clock::time_point start;
    };
    std::map<pid_t, Running> running;
    std::vector<ChildRun> runs(ks.size());
    std::vector<std::string> stems(ks.size());
    std::size_t next = 0;
    std::fflush(nullptr);
    while (next < ks.size() || !running.empty()) {
        while (next < ks.size() && running.size() < inFlight) {
            stems[next] = std::string(folder) + "/" + std::to_string(next);
            runs[next].k = ks[next];
            const pid_t child = fork();
            if (child < 0) {
                ADD_FAILURE() << "fork: " << std::strerror(errno);
                next = ks.size();
                break;
            }
            if (child == 0)
                runChild(sweep, ks[next], stems[next]);
            running[child] = {next, Clock::now()};
            ++next;
        }
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            const auto found = running.find(done);
            if (found != running.end()) {
                runs[found->second.index].status = status;
                running.erase(found);
            }
            continue;
        }
        const auto now = Clock::now();
        for (auto& [pid, child] : running) {
            if (now - child.start > limit && !runs[child.index].killed) {
                kill(pid, SIGKILL);
                runs[child.index].killed = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);

    for (std::size_t i = 0; i < runs.size(); ++i) {
        ChildRun& run = runs[i];
        run.out = readFile(stems[i] + ".out");
        run.err = readFile(stems[i] + ".err");
        run.peers = readFile(stems[i] + ".peers");
        std::istringstream report(readFile(stems[i] + ".report"));
        report >> run.allocations >> run.failed >> run.seconds;
        for (const char* suffix : {".out", ".err", ".peers", ".report"})
            std::remove((stems[i] + suffix).c_str());
    }
    rmdir(folder);
    return runs;
}

// The one rule of every run: it ended by itself, normally, within the limit.
bool endedNormally(const ChildRun& run)
{
    return !run.killed && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// Runs that crashed, hung or wrote what no run may write: each fails the test, the first few
// with their whole story.
class Crashes {
public:
    // False, after noting the run, when it did not end normally or its standard error is not `acceptable`.
    bool check(const ChildRun& run, bool acceptable)
    {
        if (endedNormally(run) && acceptable)
            return true;
        if (++count <= kShown)
            ADD_FAILURE() << describe(run);
        return false;
    }

    void report() const
    {
        if (count > kShown)
            ADD_FAILURE() << count << " runs failed, the first " << kShown << " shown";
    }

private:
    static constexpr std::size_t kShown = 10;
    std::size_t count = 0;
};

// Every k from 1 to `count`.
std::vector<std::size_t> everyPoint(std::size_t count)
{
    std::vector<std::size_t> ks(count);
    for (std::size_t k = 1; k <= count; ++k)
        ks[k - 1] = k;
    return ks;
}

std::string summary(const std::map<std::string, std::size_t>& outcomes)
{
    std::string text;
    for (const auto& [kind, count] : outcomes)
        text += (text.empty() ? "" : ", ") + kind + ": " + std::to_string(count);
    return text;
}

// Ends a sweep: the failed runs beyond those shown, and what the swept points left, printed and
// kept as the test's properties `NAME_points` and `NAME_outcomes`.
void reportSweep(const std::string& title, const std::string& name, std::size_t swept, std::size_t count,
                 const std::map<std::string, std::size_t>& outcomes, const Crashes& crashes)
{
    crashes.report();
    std::cout << title << ": " << swept << " of " << count << " allocation points swept; " << summary(outcomes)
              << std::endl;
    testing::Test::RecordProperty(name + "_points", static_cast<int>(swept));
    testing::Test::RecordProperty(name + "_outcomes", summary(outcomes));
}

// Runs mostly wait (a fetch waits 5 s for the controller that never answers), so many go at
// once; under a sanitizer each process is several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kInFlight = 16;
#else
constexpr std::size_t kInFlight = 32;
#endif
// A fetch's steps end within 5 s each, 6 s where a completion was lost: a run still going after
// this limit hangs.
const std::chrono::seconds kRunLimit{20 * kSlowness};

// The run writes as main() does: a standard exception ends it with "Error: " and its text.
void asMainDoes(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "Error: " << error.what();
    }
}

// The diagnostic lines (before "Result:") and the result lines after it.
std::pair<std::string, std::string> logAndResult(const std::string& out)
{
    const std::string marker = "Result:\n";
    const std::size_t at = out.rfind(marker);
    if (at == std::string::npos || (at != 0 && out[at - 1] != '\n'))
        return {out, ""};
    return {out.substr(0, at), out.substr(at + marker.size())};
}

// Probe runs, where nothing fails: each must print `result`. Gives the most allocations that one of
// them made (how many varies with the threads' timing), or 0 after failing the test.
std::size_t countAllocations(const Sweep& sweep, const std::string& result)
{
    constexpr std::size_t kProbes = 4;
    const std::vector<ChildRun> probes = sweepRuns(sweep, std::vector<std::size_t>(kProbes, 0), kProbes, kRunLimit);
    std::size_t most = 0;
    for (const ChildRun& probe : probes) {
        if (!endedNormally(probe) || !probe.err.empty() || logAndResult(probe.out).second != result) {
            ADD_FAILURE() << "a probe run failed: " << describe(probe) << "\n" << probe.out.substr(0, 3000);
            return 0;
        }
        most = std::max(most, probe.allocations);
        std::cout << "Probe: " << probe.allocations << " allocations in " << probe.seconds << " s" << std::endl;
    }
    return most;
}

std::string infoBody(const std::string& name, const std::string& version)
{
    return R"({\"data\": {\"name\": \")" + name + R"(\", \"version\": \")" + version +
           R"(\", \"device_type\": \"relay\"}})";
}

// Puts the peers in a namespace of their own, joined to the run's by the veth pair, where they
// hold `addresses`.
void peersApart(Sweep& sweep, const std::vector<std::string>& addresses)
{
    sweep.network = "addr add 198.18.0.1/24 dev vxf\n"
                    "link set vxf up\n"
                    "route add default dev vxf\n"
                    "route add 198.18.0.0/15 via 198.18.0.2 dev vxf\n";
    sweep.peersNetwork = "addr add 198.18.0.2/24 dev vxc\n";
    for (const std::string& address : addresses)
        sweep.peersNetwork += "addr add " + address + "/32 dev vxc\n";
    sweep.peersNetwork += "link set vxc up\n"
                          "route add default dev vxc\n";
}

} // namespace

// The fetch of three controllers (a normal reply, one of 1 MiB, one that never answers) and the
// printing of its result.
TEST(AllocationSweep, EveryAllocationOfAFetchAndItsPrinting)
{
    REQUIRE_NAMESPACES();
    Sweep sweep;
    sweep.network = "addr add 198.18.0.1/16 dev lo\n";
    sweep.peers = std::string(R"({"controllers": [)") +
                  R"({"address": "198.18.1.10", "http": {"body": ")" + infoBody("hall", "1.0") + R"("}},)" +
                  R"({"address": "198.18.1.11", "http": {"body": ")" + infoBody("yard", "2.0") +
                  R"(", "bodySize": 1048576}},)" + R"({"address": "198.18.1.12", "http": {"hang": true}}]})";
    sweep.body = [] {
        asMainDoes([] {
            std::vector<Entry> entries{{"198.18.1.10", "", "", ""},
                                       {"198.18.1.11", "", "", "unknown"},
                                       {"198.18.1.12", "gate", "0.9", ""}};
            HostnameGetter().gather(entries);
            logd("Result:");
            printResult(entries, false, true, std::cout);
        });
    };
    const std::string hall = plainLine("198.18.1.10", "hall", "1.0");
    const std::string yard = plainLine("198.18.1.11", "yard", "2.0");
    const std::string gate = plainLine("198.18.1.12", "gate", "0.9");

    const std::size_t count = countAllocations(sweep, hall + yard + gate);
    ASSERT_GT(count, 0u);

    const std::vector<ChildRun> runs = sweepRuns(sweep, everyPoint(count), kInFlight, kRunLimit);
    std::map<std::string, std::size_t> outcomes;
    Crashes crashes;
    for (const ChildRun& run : runs) {
        SCOPED_TRACE("k=" + std::to_string(run.k));
        if (!crashes.check(run, run.err.empty() || run.err == "Error: std::bad_alloc"))
            continue;
        const auto [log, result] = logAndResult(run.out);
        // What was printed stands in whole lines, each as the entry was left.
        EXPECT_TRUE(result.empty() || endsWith(result, "\n"));
        for (const std::string& line : splitLines(result))
            EXPECT_TRUE(line + "\n" == hall || line + "\n" == yard || line + "\n" == gate ||
                        line + "\n" == plainLine("198.18.1.10") || line + "\n" == plainLine("198.18.1.11"))
                << line.substr(0, 200);
        // A controller left as it was has a line that says why, beside those of its request's steps.
        for (const std::string address : {"198.18.1.10", "198.18.1.11"}) {
            if (!contains(result, plainLine(address)))
                continue;
            const std::vector<std::string> lines = splitLines(log);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&address](const std::string& line) {
                return contains(line, address) && !startsWith(line, "Requesting ") &&
                       !startsWith(line, "Response ");
            })) << address << " left as it was without a word; the log:\n" << log.substr(0, 3000);
        }
        const bool timedOut = contains(log, "198.18.1.10/api/v1/info: The socket was closed due to a timeout") ||
                              contains(log, "198.18.1.11/api/v1/info: The socket was closed due to a timeout");
        std::string kind;
        if (!run.failed)
            kind = "no allocation failed";
        else if (!run.err.empty())
            kind = "error line";
        else if (timedOut)
            kind = "request timed out";
        else if (result != hall + yard + gate)
            kind = "entry unchanged";
        else
            kind = "entries completed";
        ++outcomes[kind];
    }
    reportSweep("Fetch and printing", "fetch", runs.size(), count, outcomes, crashes);
}

namespace {

// main()'s line for a lack of memory at the end of `err`: std::bad_alloc's, the JSON library's
// own, whose strings come from malloc, or that of a discovery thread that could not start for
// want of memory for its own data. Takes it off and gives true; false when there is none.
bool takeMemoryErrorLine(std::string& err)
{
    for (const std::string line :
         {"Error: std::bad_alloc", "Error: Resource temporarily unavailable",
          "Error: in Json::Value::duplicateStringValue(): Failed to allocate string value buffer",
          "Error: in Json::Value::duplicateAndPrefixStringValue(): Failed to allocate string value buffer"}) {
        if (endsWith(err, line)) {
            err.erase(err.size() - line.size());
            return true;
        }
    }
    return false;
}

// A failed discovery writes its exception's text and its own line ("Error: VLDP discovery
// failed!"); a failure that the run cannot go on from writes main()'s line.
bool acceptableDiscoveryErr(std::string err)
{
    // A thread that cannot start for want of memory says "Resource temporarily unavailable".
    const std::string pieces[] = {"std::bad_alloc\n", "Resource temporarily unavailable\n",
                                  "Error: mDNS discovery failed!", "Error: VLDP discovery failed!"};
    takeMemoryErrorLine(err);
    for (bool found = true; found && !err.empty();) {
        found = false;
        for (const std::string& piece : pieces) {
            if (startsWith(err, piece)) {
                err.erase(0, piece.size());
                found = true;
            }
        }
    }
    return err.empty();
}

} // namespace

// Both discoveries as the program runs them (a controller answering VLDP and mDNS from a namespace
// of its own), their merge and the printing of the result as JSON.
TEST(AllocationSweep, EveryAllocationOfTheDiscovery)
{
    REQUIRE_NAMESPACES();
    Sweep sweep;
    peersApart(sweep, {"198.18.1.10"});
    sweep.peers = R"({"controllers": [{"address": "198.18.1.10",
                      "vldp": {"name": "ctrl", "version": "1.0", "services": [3]}, "mdns": true}]})";
    sweep.body = [] {
        asMainDoes([] {
            // Long enough for the answers on a loaded machine; each run waits this long.
            IPCollector collector(2 * kSlowness, 2 * kSlowness);
            collector.RunMDNS();
            collector.RunVLDP();
            collector.Join();
            std::vector<Entry> entries = collector.GetAllEntriesCollected();
            completeFromVLDP(entries, collector.GetVLDPEntriesCollected());
            logd("Result:");
            printResult(entries, true, true, std::cout);
        });
    };
    const std::string found = jsonDocument({jsonElement("extender_nbus", "198.18.1.10", "ctrl", "1.0")});
    const std::string addressOnly = jsonDocument({jsonElement("", "198.18.1.10", "", "")});

    const std::size_t count = countAllocations(sweep, found);
    ASSERT_GT(count, 0u);

    const std::vector<ChildRun> runs = sweepRuns(sweep, everyPoint(count), kInFlight, kRunLimit);
    std::map<std::string, std::size_t> outcomes;
    Crashes crashes;
    for (const ChildRun& run : runs) {
        SCOPED_TRACE("k=" + std::to_string(run.k));
        if (!crashes.check(run, acceptableDiscoveryErr(run.err)))
            continue;
        const std::string result = logAndResult(run.out).second;
        // A document is printed whole or not at all.
        EXPECT_TRUE(result.empty() || result == found || result == addressOnly || result == jsonDocument({}))
            << result.substr(0, 400) << "\nerr: " << run.err << "\nout: " << run.out.substr(0, 3000);
        std::string kind;
        if (!run.failed)
            kind = "no allocation failed";
        else if (endsWith(run.err, "Error: std::bad_alloc"))
            kind = "error line";
        else if (contains(run.err, "Error: VLDP discovery failed!"))
            kind = result == addressOnly ? "VLDP discovery failed, found by mDNS" : "VLDP discovery failed";
        else if (contains(run.err, "Error: mDNS discovery failed!"))
            kind = result == found ? "mDNS discovery failed, found by VLDP" : "mDNS discovery failed";
        else if (result == found)
            kind = "controller found";
        else if (result == addressOnly)
            kind = "found by mDNS alone";
        else
            kind = "controller missed";
        ++outcomes[kind];
    }
    reportSweep("Discovery and printing", "discovery", runs.size(), count, outcomes, crashes);
}

#ifdef VX_FAILING_MALLOC
namespace {

// The runs of a program sweep: the probes' most allocations, then every point.
std::vector<ChildRun> sweepProgram(const Sweep& sweep, ChildRun& probe)
{
    constexpr std::size_t kProbes = 4;
    const std::vector<ChildRun> probes = sweepRuns(sweep, std::vector<std::size_t>(kProbes, 0), kProbes, kRunLimit);
    std::size_t most = 0;
    for (const ChildRun& run : probes) {
        if (!endedNormally(run) || run.allocations == 0) {
            ADD_FAILURE() << "a probe run failed: " << describe(run) << "\n" << run.out.substr(0, 3000);
            return {};
        }
        most = std::max(most, run.allocations);
    }
    probe = probes.front();
    std::cout << "Probe: " << most << " C library allocations" << std::endl;
    return sweepRuns(sweep, everyPoint(most), kInFlight, kRunLimit);
}

} // namespace
#endif

// The program where it needs no network: the help, an option error, the version and a run with
// no discovery. Each must end as with nothing failing, or with main's error line and no more than
// a part of what it would have printed. The help's layout is the option library's, measured in
// string streams of its own that drop what they cannot allocate: there only the end is checked.
TEST(AllocationSweep, EveryCLibraryAllocationOfTheProgramWithoutASearch)
{
#ifndef VX_FAILING_MALLOC
    GTEST_SKIP() << "the preload works only beside the C library's own malloc: a plain build";
#else
    REQUIRE_NAMESPACES();
    struct Command {
        std::vector<std::string> arguments;
        bool exactOutput;
    };
    const Command commands[] = {
        {{"--help"}, false}, {{"--bogus"}, false}, {{"--version"}, true}, {{"-m", "-t", "-j"}, true}};
    for (const Command& command : commands) {
        SCOPED_TRACE(command.arguments.front());
        Sweep sweep;
        sweep.peers = R"({"controllers": []})";
        sweep.program = command.arguments;
        ChildRun probe;
        const std::vector<ChildRun> runs = sweepProgram(sweep, probe);
        ASSERT_FALSE(runs.empty());
        std::map<std::string, std::size_t> outcomes;
        Crashes crashes;
        for (const ChildRun& run : runs) {
            SCOPED_TRACE("k=" + std::to_string(run.k));
            std::string before = run.err;
            const bool errorLine = takeMemoryErrorLine(before);
            const bool outputAsWithout =
                command.exactOutput ? (errorLine ? startsWith(probe.out, run.out) : run.out == probe.out) : true;
            const bool errAsWithout = errorLine ? before.empty() || before == probe.err : run.err == probe.err;
            if (!crashes.check(run, outputAsWithout && errAsWithout))
                continue;
            ++outcomes[!run.failed ? "no allocation failed" : errorLine ? "error line" : "as without a failure"];
        }
        reportSweep("C library, " + command.arguments.front(), "clib", runs.size(), runs.size(), outcomes, crashes);
    }
#endif
}

// A whole run with both discoveries and a fetch (a controller found by VLDP, one by mDNS that is
// asked over HTTP), printed as JSON: every C library allocation failing in turn.
TEST(AllocationSweep, EveryCLibraryAllocationOfAWholeRun)
{
#ifndef VX_FAILING_MALLOC
    GTEST_SKIP() << "the preload works only beside the C library's own malloc: a plain build";
#else
    REQUIRE_NAMESPACES();
    Sweep sweep;
    peersApart(sweep, {"198.18.1.10", "198.18.1.11"});
    sweep.peers = std::string(R"({"controllers": [{"address": "198.18.1.10",
                      "vldp": {"name": "ctrl", "version": "1.0", "services": [3]}},
                      {"address": "198.18.1.11", "mdns": true, "http": {"body": ")") +
                  infoBody("yard", "2.0") + R"("}}]})";
    const std::string wait = std::to_string(2 * kSlowness);
    sweep.program = {"-v", "-j", "-a", "-T", wait, "-M", wait};
    const std::string ctrl = jsonElement("extender_nbus", "198.18.1.10", "ctrl", "1.0");
    const std::string yard = jsonElement("relay", "198.18.1.11", "yard", "2.0");
    const std::string yardUnknown = jsonElement("", "198.18.1.11", "", "");

    ChildRun probe;
    const std::vector<ChildRun> runs = sweepProgram(sweep, probe);
    ASSERT_FALSE(runs.empty());
    ASSERT_EQ(logAndResult(probe.out).second, jsonDocument({ctrl, yard})) << probe.out.substr(0, 3000);
    std::map<std::string, std::size_t> outcomes;
    Crashes crashes;
    for (const ChildRun& run : runs) {
        SCOPED_TRACE("k=" + std::to_string(run.k));
        if (!crashes.check(run, acceptableDiscoveryErr(run.err)))
            continue;
        const std::string result = logAndResult(run.out).second;
        // A document is printed whole or not at all, each controller as it was left.
        const std::vector<std::string> whole{jsonDocument({ctrl, yard}), jsonDocument({ctrl, yardUnknown}),
                                             jsonDocument({ctrl}), jsonDocument({yard}), jsonDocument({yardUnknown}),
                                             jsonDocument({})};
        EXPECT_TRUE(result.empty() || std::find(whole.begin(), whole.end(), result) != whole.end())
            << result.substr(0, 400) << "\nerr: " << run.err << "\nout: " << run.out.substr(0, 3000);
        std::string kind;
        if (!run.failed)
            kind = "no allocation failed";
        else if (std::string err = run.err; takeMemoryErrorLine(err))
            kind = "error line";
        else if (contains(run.err, "discovery failed!"))
            kind = "a discovery failed";
        else if (result == whole.front())
            kind = "both found and completed";
        else
            kind = "a controller missed or not completed";
        ++outcomes[kind];
    }
    reportSweep("C library, whole run", "clib_run", runs.size(), runs.size(), outcomes, crashes);
#endif
}
