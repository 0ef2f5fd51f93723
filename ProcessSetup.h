#pragma once

#include <cstdint>

// Readies the process before it opens anything: each of the standard descriptors 0, 1 and 2 that
// is closed is opened on /dev/null, and the soft open-file limit is raised as far as the hard limit
// and the system allow. Failures are ignored: the run goes on as before. Allocates nothing and
// throws nothing. Does nothing in the Windows build.
void prepareProcess() noexcept;

// The soft open-file limit to ask for: the hard limit, capped by `cap`, the most the system accepts
// (0: not known); never below `soft`. An unlimited hard limit cannot be asked for as a soft limit,
// so then the cap is, and with the cap unknown `soft` stays as it is.
uint64_t openFileSoftLimit(uint64_t soft, uint64_t hard, bool hardUnlimited, uint64_t cap);
