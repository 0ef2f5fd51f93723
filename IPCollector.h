#pragma once

#include "Entry.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// Runs the mDNS and the VLDP discovery on a thread each and merges what they found.
class IPCollector {
public:
    IPCollector(uint16_t mdnsWait, uint16_t vldpWait);
    // Waits for every thread that was started and not yet joined.
    ~IPCollector();
    IPCollector(const IPCollector&) = delete;
    IPCollector& operator=(const IPCollector&) = delete;

    // Each start operation is called at most once per collector.
    void RunMDNS();
    void RunVLDP();
    // Waits for the mDNS thread, then for the VLDP thread.
    void Join();
    // The mDNS entries and then the VLDP entries, sorted by address with one entry per address.
    std::vector<Entry> GetAllEntriesCollected() const;
    // After Join: what the VLDP discovery found, sorted by address; empty when it failed or did not run.
    const std::vector<Entry>& GetVLDPEntriesCollected() const { return vldpEntries; }

private:
    void mdnsDiscover();
    void vldpDiscover();

    std::unique_ptr<std::thread> mdnsThread;
    std::unique_ptr<std::thread> vldpThread;
    std::vector<Entry> mdnsEntries;
    std::vector<Entry> vldpEntries;
    uint16_t mdnsWait;
    uint16_t vldpWait;
};

// Appends `second` to `first`, sorts by address and keeps the first entry of each address:
// the stable sort leaves an address found by both sides with the entry from `first`.
std::vector<Entry> mergeEntries(const std::vector<Entry>& first, const std::vector<Entry>& second);

// Gives every entry that is still without a device type the name, version and device type of the
// VLDP entry with the same address, when there is one: a controller found both ways keeps what it
// told over VLDP when its HTTP request fails. `vldpEntries` is sorted by address.
void completeFromVLDP(std::vector<Entry>& entries, const std::vector<Entry>& vldpEntries);
