#pragma once

#include "Entry.h"

#include <vector>

// One VLDP discovery run. Placeholder until the client is built: finds nothing.
class VLDP_Discover {
public:
    // Runs one discovery; true with `entries` sorted by address, one per address.
    bool discover(unsigned int seconds);

    std::vector<Entry> entries;
};
