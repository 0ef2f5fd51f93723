#include "ProcessSetup.h"

#include <algorithm>

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

namespace {

#ifndef _WIN32
// The most open files the system lets a process have; 0 when it cannot be told.
uint64_t systemOpenFileCap()
{
#if defined(__linux__)
    std::ifstream file("/proc/sys/fs/nr_open");
    uint64_t cap = 0;
    return file >> cap ? cap : 0;
#elif defined(OPEN_MAX)
    return OPEN_MAX;
#else
    return 0;
#endif
}
#endif

} // namespace

uint64_t openFileSoftLimit(uint64_t soft, uint64_t hard, uint64_t cap)
{
    // Without the cap an unlimited hard limit looks like a real one, and asking for it fails.
    if (cap == 0)
        return soft;
    return std::max(soft, std::min(hard, cap));
}

void prepareProcess()
{
#ifndef _WIN32
    // A closed standard descriptor would be reused by the next socket, and diagnostic lines written
    // to it would go out on the network.
    // open() takes the lowest free descriptor, and the ones below `standard` are open by then.
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) == -1 && open("/dev/null", O_RDWR) == -1)
            break;
    }

    // Every controller being fetched holds a socket at the same time; the soft limit (often 1024)
    // would make the requests beyond it fail. Where the hard limit is unlimited, asking for it
    // fails, so the system's own ceiling is asked for instead.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    const uint64_t soft = openFileSoftLimit(files.rlim_cur, files.rlim_max, systemOpenFileCap());
    if (soft > files.rlim_cur) {
        files.rlim_cur = static_cast<rlim_t>(soft);
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}
