/*
 * Runs a caller's function inside a fresh network namespace in a forked child and brings back what
 * it produced. The child unshares its network, applies the sysctls, feeds the ip batch, redirects
 * standard output into a temporary file, runs the body, and writes one NUL-separated message into
 * a pipe. The parent reads that pipe to end of file, reaps the child, and splits the message into
 * a PrivateRun. Two helpers let callers set namespace sysctls and count the process's open
 * descriptors.
 */
#include "PrivateNetwork.h"

#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Retries on EINTR; any other failure or a zero-byte write ends the loop quietly, leaving the
// message short.
void writeAll(int fd, const std::string& text)
{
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

std::string readFile(FILE* file)
{
    std::string text;
    // After the redirect, standard output shares this file's offset, so the body's writes leave
    // the position at the end; rewinding lets reading start at the first byte.
    std::rewind(file);
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, count);
    return text;
}

// The child's side: everything it says goes into `out` as "status\0report\0log".
[[noreturn]] void runChild(int out, const std::string& ipBatch, const std::function<std::string()>& body,
                           const Sysctls& sysctls)
{
    if (unshare(CLONE_NEWNET) != 0) {
        writeAll(out, std::string("skip") + '\0' + "unshare(CLONE_NEWNET): " + std::strerror(errno) + '\0');
        // _exit keeps the child from running the parent's atexit handlers or flushing stdio
        // buffers it inherited.
        _exit(0);
    }
    for (const auto& [key, value] : sysctls) {
        if (!setNetworkSysctl(key, value)) {
            writeAll(out, std::string("error") + '\0' + "cannot set " + key + '\0');
            _exit(0);
        }
    }
    FILE* ip = popen("ip -batch - >/dev/null", "w");
    if (ip == nullptr || std::fputs(ipBatch.c_str(), ip) < 0 || pclose(ip) != 0) {
        writeAll(out, std::string("error") + '\0' + "ip -batch failed for:\n" + ipBatch + '\0');
        _exit(0);
    }
    FILE* captured = std::tmpfile();
    // Flushing first keeps output buffered before the redirect from landing in the captured file.
    std::fflush(stdout);
    if (captured == nullptr || dup2(fileno(captured), STDOUT_FILENO) < 0) {
        writeAll(out, std::string("error") + '\0' + "cannot capture standard output" + '\0');
        _exit(0);
    }
    logEnable(true);
    const std::string report = body();
    std::fflush(stdout);
    writeAll(out, std::string("ran") + '\0' + report + '\0' + readFile(captured));
    _exit(0);
}

} // namespace

PrivateRun inPrivateNetwork(const std::string& ipBatch, const std::function<std::string()>& body,
                             const Sysctls& sysctls)
{
    PrivateRun run;
    int channel[2];
    if (pipe(channel) != 0) {
        run.problem = "pipe failed";
        return run;
    }
    // Without this flush, unwritten stdout buffers would be copied into the child and printed
    // twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        run.problem = "fork failed";
        return run;
    }
    if (child == 0) {
        close(channel[0]);
        runChild(channel[1], ipBatch, body, sysctls);
    }
    // The read below sees end of file only once every write end is closed, so the parent must drop
    // its own copy.
    close(channel[1]);
    std::string said;
    char chunk[4096];
    ssize_t count;
    while ((count = read(channel[0], chunk, sizeof chunk)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        said.append(chunk, static_cast<size_t>(count));
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const size_t first = said.find('\0');
    // A complete message needs two NULs: "skip\0why\0" gives kind "skip" and problem "skip: why",
    // while a child that died inside the body writes nothing and yields the status text.
    const size_t second = first == std::string::npos ? first : said.find('\0', first + 1);
    if (second == std::string::npos) {
        run.problem = "the child ended without a report (status " + std::to_string(status) + ")";
        return run;
    }
    const std::string kind = said.substr(0, first);
    if (kind != "ran") {
        run.problem = kind + ": " + said.substr(first + 1, second - first - 1);
        return run;
    }
    run.ran = true;
    run.report = said.substr(first + 1, second - first - 1);
    run.log = said.substr(second + 1);
    return run;
}

bool setNetworkSysctl(const std::string& key, const std::string& value)
{
    std::ofstream file("/proc/sys/net/" + key);
    file << value;
    file.flush();
    // True only if opening, writing and flushing all succeeded.
    return static_cast<bool>(file);
}

int openDescriptors()
{
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (readdir(directory) != nullptr)
        ++count;
    closedir(directory);
    // ".", ".." and the descriptor of the listing itself.
    return count - 3;
}
