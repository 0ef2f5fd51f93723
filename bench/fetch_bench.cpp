// How long one fetch takes with many entries: it should last about as long as its slowest
// request, not their sum. Runs in a private network namespace of its own (root needed), with a
// local HTTP server on port 80 of every 198.18.0.0/16 address.
//
//   fetch_bench [entries] [slowest reply in ms]      defaults: 1000 entries, 2000 ms

#include "hostname_getter/HostnameGetter.h"
#include "log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

bool runCommand(std::vector<std::string> argv)
{
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool enterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "unshare(CLONE_NEWNET) failed (root needed): %s\n", std::strerror(errno));
        return false;
    }
    // The /16 on lo makes every 198.18.x.y local, so one server on 0.0.0.0 answers them all.
    if (!runCommand({"ip", "link", "set", "lo", "up"}) ||
        !runCommand({"ip", "addr", "add", "198.18.0.1/16", "dev", "lo"})) {
        std::fprintf(stderr, "setting up lo failed\n");
        return false;
    }
    return true;
}

// Two sockets per entry (client and server side) must fit.
void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Answers every connection after a delay between a tenth and all of `slowest`, chosen by the
// address asked, or never when `silent`.
class DelayServer {
public:
    DelayServer(std::chrono::milliseconds slowest, bool silent)
        : slowest_(slowest), silent_(silent), acceptor_(ioc_)
    {
        const tcp::endpoint endpoint(tcp::v4(), 80);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(4096);
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }

    ~DelayServer()
    {
        ioc_.stop();
        thread_.join();
    }

private:
    struct Session {
        explicit Session(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
        tcp::socket socket;
        asio::steady_timer timer;
        std::string received;
        std::string reply;
    };

    void accept()
    {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (!error)
                serve(std::make_shared<Session>(std::move(socket)));
            accept();
        });
    }

    void serve(std::shared_ptr<Session> session)
    {
        asio::async_read_until(session->socket, asio::dynamic_buffer(session->received), "\r\n\r\n",
                               [this, session](boost::system::error_code error, std::size_t) {
                                   if (error || silent_) {
                                       if (silent_)
                                           held_.push_back(session); // kept open until the server ends
                                       return;
                                   }
                                   reply(session);
                               });
    }

    void reply(const std::shared_ptr<Session>& session)
    {
        boost::system::error_code ignored;
        const auto address = session->socket.local_endpoint(ignored).address().to_v4().to_uint();
        const auto tenths = 1 + address % 10;
        session->timer.expires_after(slowest_ * tenths / 10);
        const std::string body = R"({"data":{"name":"bench","version":"1","device_type":"relay"}})";
        session->reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
        session->timer.async_wait([session](boost::system::error_code) {
            asio::async_write(session->socket, asio::buffer(session->reply),
                              [session](boost::system::error_code, std::size_t) {});
        });
    }

    std::chrono::milliseconds slowest_;
    bool silent_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Session>> held_;
    std::thread thread_; // the only thread that runs the server's handlers
};

std::vector<Entry> makeEntries(int count)
{
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({"198.18." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250), "", "", ""});
    return entries;
}

struct Run {
    double seconds;
    int completed;
};

Run timedGather(int count)
{
    std::vector<Entry> entries = makeEntries(count);
    const auto start = Clock::now();
    HostnameGetter().gather(entries);
    const std::chrono::duration<double> took = Clock::now() - start;
    int completed = 0;
    for (const Entry& entry : entries)
        completed += entry.device_type == "relay" ? 1 : 0;
    return {took.count(), completed};
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::chrono::milliseconds slowest(argc > 2 ? std::atoi(argv[2]) : 2000);
    if (count <= 0 || count > 250 * 250 || slowest.count() <= 0) {
        std::fprintf(stderr, "usage: fetch_bench [entries 1..62500] [slowest reply in ms]\n");
        return 2;
    }
    if (!enterPrivateNetwork())
        return 1;
    raiseFileLimit();
    logEnable(false);

    std::printf("fetch of %d entries (4 workers, one request thread per entry)\n", count);

    const Run refused = timedGather(count);
    std::printf("  all refused:               %6.2f s\n", refused.seconds);

    {
        DelayServer server(slowest, false);
        const Run answered = timedGather(count);
        const double slowestSeconds = slowest.count() / 1000.0;
        std::printf("  answered in %.2f..%.2f s:  %6.2f s (%.2f s after the slowest reply), %d/%d completed\n",
                    slowestSeconds / 10, slowestSeconds, answered.seconds, answered.seconds - slowestSeconds,
                    answered.completed, count);
    }
    {
        DelayServer server(slowest, true);
        const Run silent = timedGather(count);
        std::printf("  accepted, never answered:  %6.2f s (read expiry 5 s), %d/%d completed\n", silent.seconds,
                    silent.completed, count);
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak resident memory:      %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
