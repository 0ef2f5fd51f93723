#pragma once

#include "Entry.h"

#include <vector>

// Completes entries whose device type is missing. Placeholder until the fetcher is built.
class HostnameGetter {
public:
    // Completes, in place, every entry whose device type is empty or "unknown".
    void gather(std::vector<Entry>& entries);
};
