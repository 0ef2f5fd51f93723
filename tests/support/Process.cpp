/*
 * Runs a program in a forked child whose standard output and error go to two pipes and whose
 * standard input is /dev/null, in a session of its own. The parent polls both pipes until each
 * reaches end of file or the deadline passes; at the deadline it kills the child's whole process
 * group. Then it reaps the child and records the elapsed wall time and, for a normal exit only,
 * the exit code.
 */
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads one chunk. On end of file or a real error it closes the descriptor and sets it to -1,
// which ends that stream for the loop and which poll ignores. EINTR and EAGAIN keep it open for
// another try.
void readAvailable(int& fd, std::string& into)
{
    char chunk[4096];
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        into.append(chunk, static_cast<size_t>(count));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::seconds limit)
{
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec closes the original pipe descriptors at exec; the dup2 copies made in the
    // child do not keep that flag, so only standard output and error survive.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child becomes leader of a new process group whose id is its pid, so kill(-child,
        // ...) below also reaches the processes it started in that group.
        setsid();
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        execvp(args[0], args.data());
        std::perror("execvp");
        _exit(127);
    }
    // The parent drops its write ends so that a read sees end of file once the child's side
    // closes; otherwise the loop would run until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    int outFd = outPipe[0];
    int errFd = errPipe[0];
    const auto deadline = start + limit;
    while (outFd >= 0 || errFd >= 0) {
        // Time left, passed to poll as its timeout: with a 120 s limit and 119.5 s gone, poll
        // waits at most 500 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            // Killed by a signal, the child does not exit normally, so exitCode stays -1; waitpid
            // below still reaps it.
            kill(-child, SIGKILL);
            break;
        }
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (outFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            readAvailable(outFd, result.out);
        if (errFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            readAvailable(errFd, result.err);
    }
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0)
        close(errFd);

    int status = 0;
    // Retried only on EINTR; any other failure leaves status 0.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
