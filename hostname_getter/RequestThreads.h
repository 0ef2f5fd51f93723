#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The request threads of one fetch, each request on a thread of its own, at most a given number
// running at once. A thread that has ended is joined as soon as the starting thread looks again,
// so that its stack and mappings go back while the fetch goes on: what the fetch holds follows
// the requests that run, not those that have run.
class RequestThreads {
public:
    using Request = std::function<void(std::size_t)>;

    // Room for `maxRunning` threads at once (at least one), all taken now, so that a thread's end
    // needs no memory. Throws std::bad_alloc.
    explicit RequestThreads(std::size_t maxRunning);
    RequestThreads(const RequestThreads&) = delete;
    RequestThreads& operator=(const RequestThreads&) = delete;
    // Joins every thread, waiting for those that still run.
    ~RequestThreads();

    // Runs request(index) on a thread of its own, once every thread that has ended is joined and,
    // when maxRunning run, one of them has ended. `request` must throw nothing and outlive the
    // thread. Throws what a thread's start throws (std::system_error when the system gives no
    // more threads, std::bad_alloc); then nothing was started.
    void start(const Request& request, std::size_t index);

    // Joins every thread, each as it ends; returns when none is left.
    void joinAll() noexcept;

private:
    // Joins the threads that have said they ended, after waiting for one when `waitForOne`.
    void joinEnded(bool waitForOne) noexcept;
    // A thread's last act.
    void ended(std::size_t slot) noexcept;

    std::vector<std::thread> slots_;
    // The starting thread's own: slots without a thread, and those being joined.
    std::vector<std::size_t> free_;
    std::vector<std::size_t> joining_;
    std::mutex mutex_;
    std::condition_variable endedSignal_;
    // Under mutex_: slots whose thread has ended its request and is leaving.
    std::vector<std::size_t> ended_;
};
