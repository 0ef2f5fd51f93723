/*
 * Workers run the context in a loop and run it again after a handler throws; the mutex orders each
 * restart against the final stop, so that no restart comes after the stop.
 */
#include "hostname_getter/WorkerLoop.h"

void ContextStop::stop(boost::asio::io_context& ioc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ioc.stop();
}

void ContextStop::restartUnlessStopped(boost::asio::io_context& ioc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_)
        ioc.restart();
}

void runWorker(boost::asio::io_context& ioc, ContextStop& contextStop)
{
    for (;;) {
        try {
            ioc.run();
        } catch (...) {
            contextStop.restartUnlessStopped(ioc);
        }
        if (ioc.stopped())
            return;
    }
}
