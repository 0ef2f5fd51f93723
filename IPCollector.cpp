#include "IPCollector.h"

#include "mdns_discover/MDNSDiscovery.h"
#include "vldp_discover/VLDPDiscover.h"

#include <algorithm>
#include <iostream>

IPCollector::IPCollector(uint16_t mdnsWait, uint16_t vldpWait) : mdnsWait(mdnsWait), vldpWait(vldpWait) {}

// A caller that leaves early, say because the second start threw, still ends with no thread
// running on this collector's members.
IPCollector::~IPCollector() { Join(); }

void IPCollector::RunMDNS() { mdnsThread = std::make_unique<std::thread>(&IPCollector::mdnsDiscover, this); }

void IPCollector::RunVLDP() { vldpThread = std::make_unique<std::thread>(&IPCollector::vldpDiscover, this); }

void IPCollector::mdnsDiscover()
{
    MDNS_Discover discovery{};
    if (!discovery.discover(static_cast<long>(mdnsWait))) {
        std::cerr << "Error: mDNS discovery failed!";
        return;
    }
    mdnsEntries = MDNS_Discover::entries;
}

void IPCollector::vldpDiscover()
{
    VLDP_Discover discovery;
    if (!discovery.discover(static_cast<unsigned int>(vldpWait))) {
        std::cerr << "Error: VLDP discovery failed!";
        return;
    }
    vldpEntries = discovery.entries;
}

void IPCollector::Join()
{
    if (mdnsThread && mdnsThread->joinable())
        mdnsThread->join();
    if (vldpThread && vldpThread->joinable())
        vldpThread->join();
}

std::vector<Entry> IPCollector::GetAllEntriesCollected() const { return mergeEntries(mdnsEntries, vldpEntries); }

std::vector<Entry> mergeEntries(const std::vector<Entry>& first, const std::vector<Entry>& second)
{
    std::vector<Entry> merged;
    merged.reserve(first.size() + second.size());
    merged.insert(merged.end(), first.begin(), first.end());
    merged.insert(merged.end(), second.begin(), second.end());
    std::stable_sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    return merged;
}

void completeFromVLDP(std::vector<Entry>& entries, const std::vector<Entry>& vldpEntries)
{
    for (Entry& entry : entries) {
        if (!entry.device_type.empty())
            continue;
        const auto found = std::lower_bound(vldpEntries.begin(), vldpEntries.end(), entry);
        if (found == vldpEntries.end() || !(*found == entry))
            continue;
        entry.name = found->name;
        entry.version = found->version;
        entry.device_type = found->device_type;
    }
}
