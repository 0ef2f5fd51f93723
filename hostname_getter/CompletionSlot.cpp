/*
 * Waits, in short sleeps, for a worker thread to fill a completion slot.
 */
#include "hostname_getter/CompletionSlot.h"

#include <boost/beast/core/error.hpp>

#include <thread>

boost::system::error_code waitForResult(const CompletionSlot& slot, std::chrono::steady_clock::time_point deadline)
{
    while (!slot.filled()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return boost::beast::error::timeout;
        std::this_thread::sleep_for(kWaitInterval);
    }
    // Read only after filled() returned true, as code() requires.
    return slot.code();
}
