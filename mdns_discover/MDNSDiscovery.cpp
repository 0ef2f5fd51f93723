#include "mdns_discover/MDNSDiscovery.h"

std::vector<Entry> MDNS_Discover::entries;

bool MDNS_Discover::discover(long /*seconds*/)
{
    entries.clear();
    return true;
}
