#include "PrivateNetwork.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// The child's reports on the pipe, each "KIND LENGTH\n" and LENGTH bytes: "failure" with
// "FILE\nLINE\nFATAL\nMESSAGE", "setup" with why the network could not be made, "end" when the
// body has returned.
class Reporter {
public:
    explicit Reporter(int fd) : fd(fd) {}

    void send(const std::string& kind, const std::string& payload)
    {
        const std::string text = kind + " " + std::to_string(payload.size()) + "\n" + payload;
        std::lock_guard<std::mutex> lock(mutex);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = write(fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            done += static_cast<size_t>(written);
        }
    }

    void failure(const char* file, int line, bool fatal, const std::string& message)
    {
        send("failure", std::string(file != nullptr ? file : "unknown") + "\n" + std::to_string(line) + "\n" +
                            (fatal ? "1" : "0") + "\n" + message);
    }

private:
    int fd;
    std::mutex mutex;
};

// In the child: every failure of the body goes to the parent, which reports it; the child prints
// nothing of its own.
class ForwardFailures : public testing::EmptyTestEventListener {
public:
    explicit ForwardFailures(Reporter& reporter) : reporter(reporter) {}

    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.failed())
            reporter.failure(result.file_name(), result.line_number(), result.fatally_failed(), result.message());
    }

private:
    Reporter& reporter;
};

bool setSysctl(const std::string& key, const std::string& value)
{
    std::ofstream file("/proc/sys/net/" + key);
    file << value;
    file.flush();
    return static_cast<bool>(file);
}

// The network as asked; an empty text on success, otherwise why not.
std::string makeNetwork(const PrivateNetwork& network)
{
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    for (const auto& [key, value] : network.sysctls)
        if (!setSysctl(key, value))
            return "cannot set " + key + " to " + value;
    const std::string batch = "link set lo up\n" + network.ip;
    FILE* ip = popen("ip -batch - >/dev/null", "w");
    if (ip == nullptr)
        return "cannot start ip";
    const bool written = std::fputs(batch.c_str(), ip) >= 0;
    if (pclose(ip) != 0 || !written)
        return "ip -batch failed for:\n" + batch;
    return "";
}

[[noreturn]] void runChild(int fd, const PrivateNetwork& network, const std::function<void()>& body)
{
    // The child must not outlive a test program that was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Reporter reporter(fd);
    const std::string problem = makeNetwork(network);
    if (!problem.empty()) {
        reporter.send("setup", problem);
        _exit(0);
    }
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new ForwardFailures(reporter));
    try {
        body();
    } catch (const std::exception& error) {
        reporter.failure(__FILE__, __LINE__, true, std::string("the body threw: ") + error.what());
    } catch (...) {
        reporter.failure(__FILE__, __LINE__, true, "the body threw");
    }
    std::fflush(nullptr);
    reporter.send("end", "");
    // _exit: nothing of the parent's (its static objects, its streams) runs twice. The sanitizers
    // still see it: ThreadSanitizer turns a report into exit code 66 here.
    _exit(0);
}

// Reads the child's reports until it closes the pipe or the deadline passes.
bool readReports(int fd, std::chrono::steady_clock::time_point deadline, std::string& said)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int count = poll(&ready, 1, static_cast<int>(left.count()));
        if (count < 0 && errno != EINTR)
            return true;
        if (count <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        said.append(chunk, static_cast<size_t>(got));
    }
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

bool canUnshareNetwork()
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool namespacesAvailable()
{
    static const bool available = geteuid() == 0 && canUnshareNetwork();
    return available;
}

bool namespacesRequired()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

void runInPrivateNetwork(const PrivateNetwork& network, const std::function<void()>& body)
{
    int channel[2];
    // Close-on-exec: a program the body starts must not hold the reports open.
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0) << std::strerror(errno);
    // What is buffered now would be written twice, by the parent and by the child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        FAIL() << "fork: " << std::strerror(errno);
    }
    if (child == 0) {
        close(channel[0]);
        runChild(channel[1], network, body);
    }
    close(channel[1]);
    std::string said;
    const bool ended = readReports(channel[0], std::chrono::steady_clock::now() + network.limit, said);
    close(channel[0]);
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    bool bodyReturned = false;
    for (size_t at = 0; at < said.size();) {
        const size_t lineEnd = said.find('\n', at);
        if (lineEnd == std::string::npos)
            break;
        std::istringstream header(said.substr(at, lineEnd - at));
        std::string kind;
        size_t length = 0;
        header >> kind >> length;
        const std::string payload = said.substr(lineEnd + 1, length);
        at = lineEnd + 1 + length;
        if (kind == "failure") {
            std::istringstream fields(payload);
            std::string file, line, fatal;
            std::getline(fields, file);
            std::getline(fields, line);
            std::getline(fields, fatal);
            const std::string message = payload.substr(static_cast<size_t>(fields.tellg()));
            // As if the body's own assertion had failed here: its file, line, kind and message.
            GTEST_MESSAGE_AT_(file.c_str(), std::stoi(line), message.c_str(),
                              fatal == "1" ? testing::TestPartResult::kFatalFailure
                                           : testing::TestPartResult::kNonFatalFailure);
        } else if (kind == "setup") {
            ADD_FAILURE() << "the private network could not be made: " << payload;
            return;
        } else if (kind == "end") {
            bodyReturned = true;
        }
    }
    if (!ended)
        ADD_FAILURE() << "the body did not end within " << network.limit.count() << " s and was killed";
    else if (!bodyReturned)
        ADD_FAILURE() << "the body ended before its end: " << describeStatus(status);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the body's process ended with " << describeStatus(status)
                      << " (a sanitizer's report, for instance)";
}
