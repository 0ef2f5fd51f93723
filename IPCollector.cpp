#include "IPCollector.h"

#include "mdns_discover/MDNSDiscovery.h"
#include "vldp_discover/VLDPDiscover.h"

#include <algorithm>
#include <exception>
#include <iostream>

IPCollector::IPCollector(uint16_t mdnsWait, uint16_t vldpWait) : mdnsWait(mdnsWait), vldpWait(vldpWait) {}

// A caller that leaves early, say because the second start threw, still ends with no thread
// running on this collector's members.
IPCollector::~IPCollector() { Join(); }

void IPCollector::RunMDNS() { mdnsThread = std::make_unique<std::thread>(&IPCollector::mdnsDiscover, this); }

void IPCollector::RunVLDP() { vldpThread = std::make_unique<std::thread>(&IPCollector::vldpDiscover, this); }

namespace {

// Runs one discovery thread's body, which fills `entries` and tells whether the discovery
// succeeded. An exception must not leave the thread, since that would end the program: like a
// failed discovery, it costs this side's entries only, after its text.
template <typename Body>
void runDiscovery(std::vector<Entry>& entries, const char* failure, Body body)
{
    try {
        if (body())
            return;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
    }
    entries.clear();
    std::cerr << failure;
}

} // namespace

void IPCollector::mdnsDiscover()
{
    runDiscovery(mdnsEntries, "Error: mDNS discovery failed!", [this] {
        MDNS_Discover discovery{};
        if (!discovery.discover(static_cast<long>(mdnsWait)))
            return false;
        mdnsEntries = MDNS_Discover::entries;
        return true;
    });
}

void IPCollector::vldpDiscover()
{
    runDiscovery(vldpEntries, "Error: VLDP discovery failed!", [this] {
        VLDP_Discover discovery;
        if (!discovery.discover(static_cast<unsigned int>(vldpWait)))
            return false;
        vldpEntries = discovery.entries;
        return true;
    });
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
