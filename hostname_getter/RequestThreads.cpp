#include "hostname_getter/RequestThreads.h"

#include <algorithm>

RequestThreads::RequestThreads(std::size_t maxRunning) : slots_(std::max<std::size_t>(maxRunning, 1))
{
    // Each slot is in at most one of these lists at a time, so none ever grows past its room.
    free_.reserve(slots_.size());
    joining_.reserve(slots_.size());
    ended_.reserve(slots_.size());
    for (std::size_t slot = slots_.size(); slot > 0; --slot)
        free_.push_back(slot - 1);
}

RequestThreads::~RequestThreads() { joinAll(); }

void RequestThreads::start(const Request& request, std::size_t index)
{
    joinEnded(free_.empty());
    const std::size_t slot = free_.back();
    slots_[slot] = std::thread([this, &request, index, slot] {
        request(index);
        ended(slot);
    });
    free_.pop_back();
}

void RequestThreads::joinAll() noexcept
{
    // A slot that is not free holds a thread that runs or has ended.
    while (free_.size() < slots_.size())
        joinEnded(true);
}

void RequestThreads::joinEnded(bool waitForOne) noexcept
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (waitForOne)
            endedSignal_.wait(lock, [this] { return !ended_.empty(); });
        ended_.swap(joining_);
    }
    for (const std::size_t slot : joining_) {
        slots_[slot].join();
        free_.push_back(slot);
    }
    joining_.clear();
}

void RequestThreads::ended(std::size_t slot) noexcept
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_.push_back(slot);
    }
    // The starting thread joins this one only after seeing the slot, so this object outlives the call.
    endedSignal_.notify_one();
}
