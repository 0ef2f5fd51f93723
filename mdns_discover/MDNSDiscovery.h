#pragma once

#include "Entry.h"

#include <vector>

// The mDNS discovery. Placeholder until it is built: finds nothing.
class MDNS_Discover {
public:
    // Runs one discovery; true with `entries` sorted by address, one per address.
    bool discover(long seconds);

    static std::vector<Entry> entries;
};
