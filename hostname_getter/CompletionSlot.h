#pragma once

#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <optional>

// How often a request thread looks at the slot of the step it waits for.
inline constexpr std::chrono::milliseconds kWaitInterval{10};

// The outcome of one asynchronous step, handed from the worker thread that completes the step to
// the request thread that waits for it. Filled at most once, never emptied.
class CompletionSlot {
public:
    // Called once by the step's completion handler: the code first, then the mark (release).
    void store(const boost::system::error_code& code) noexcept
    {
        code_ = code;
        filled_.store(true, std::memory_order_release);
    }

    bool filled() const noexcept { return filled_.load(std::memory_order_acquire); }

    // The stored code; only after filled() has returned true on the reading thread.
    const boost::system::error_code& code() const noexcept { return *code_; }

private:
    std::optional<boost::system::error_code> code_;
    std::atomic<bool> filled_{false};
};

// Sleeps in steps of kWaitInterval until the slot is filled or the deadline has passed. Returns
// the stored code, or Beast's timeout error when the deadline came first: the step's own expiry
// should have ended it, so its completion is taken as lost (an exception inside Asio or Beast
// drops it) and the step as timed out.
boost::system::error_code waitForResult(const CompletionSlot& slot, std::chrono::steady_clock::time_point deadline);
