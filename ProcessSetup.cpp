#include "ProcessSetup.h"

#include <algorithm>

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#endif

namespace {

#ifndef _WIN32
// The most open files the system lets a process have; 0 when it cannot be told. Allocates
// nothing: it runs before anything could report a failure.
uint64_t systemOpenFileCap()
{
#if defined(__linux__)
    const int file = open("/proc/sys/fs/nr_open", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[32];
    const ssize_t size = read(file, text, sizeof text);
    close(file);
    uint64_t cap = 0;
    if (size <= 0 || std::from_chars(text, text + size, cap).ec != std::errc())
        return 0;
    return cap;
#elif defined(OPEN_MAX)
    return OPEN_MAX;
#else
    return 0;
#endif
}
#endif

} // namespace

uint64_t openFileSoftLimit(uint64_t soft, uint64_t hard, bool hardUnlimited, uint64_t cap)
{
    // An unlimited soft limit is refused, so an unlimited hard limit needs the cap to be asked for.
    if (hardUnlimited)
        return cap == 0 ? soft : std::max(soft, cap);
    return std::max(soft, cap == 0 ? hard : std::min(hard, cap));
}

void prepareProcess() noexcept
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
    const uint64_t soft =
        openFileSoftLimit(files.rlim_cur, files.rlim_max, files.rlim_max == RLIM_INFINITY, systemOpenFileCap());
    if (soft > files.rlim_cur) {
        files.rlim_cur = static_cast<rlim_t>(soft);
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}
