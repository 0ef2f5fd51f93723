#pragma once

#include <cstdint>

// Readies the process before it opens anything: each of the standard descriptors 0, 1 and 2 that
// is closed is opened on /dev/null, and the soft open-file limit is raised as far as the hard limit
// and the system allow. Failures are ignored: the run goes on as before. Does nothing in the
// Windows build.
void prepareProcess();

// The soft open-file limit to ask for: the hard limit, capped by `cap`, the most the system accepts;
// never below `soft`. An unlimited hard limit is a very large number, so the cap is what makes it a
// limit the system takes: with the cap unknown (0), `soft` as it is.
uint64_t openFileSoftLimit(uint64_t soft, uint64_t hard, uint64_t cap);
