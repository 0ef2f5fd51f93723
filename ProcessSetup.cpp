#include "ProcessSetup.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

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
    // would make the requests beyond it fail.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
}
