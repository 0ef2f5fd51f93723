#pragma once

#include "Entry.h"

#include <ostream>
#include <vector>

// Prints the entries whose address is a dotted IPv4 text (and, unless `all`, that have a name and
// a device type) as aligned plain lines or as one JSON document.
void printResult(const std::vector<Entry>& entries, bool json, bool all, std::ostream& out);
