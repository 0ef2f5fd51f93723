#pragma once

// Readies the process before it opens anything: each of the standard descriptors 0, 1 and 2 that
// is closed is opened on /dev/null, and the soft open-file limit is raised to the hard limit.
// Failures are ignored: the run goes on as before. Does nothing in the Windows build.
void prepareProcess();
