#pragma once

#include <boost/asio/io_context.hpp>

#include <mutex>

// Stops a fetch's context for good. A worker that recovers from an exception restarts the context
// through it, so that the restart cannot undo a stop the fetch has already made (which would
// leave the other workers running forever).
class ContextStop {
public:
    // Marks the fetch as stopping and stops the context.
    void stop(boost::asio::io_context& ioc);

    // Clears the context's stopped state unless stop() has been called.
    void restartUnlessStopped(boost::asio::io_context& ioc);

private:
    std::mutex mutex_;
    bool stopping_ = false;
};

// Body of a fetch worker: runs the context until it is stopped; an exception out of a handler is
// dropped and the context run again.
void runWorker(boost::asio::io_context& ioc, ContextStop& contextStop);
