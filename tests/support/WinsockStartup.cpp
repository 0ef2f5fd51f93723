// Part of every Windows test program: Winsock is started before any test, as the program's
// networking library starts it before any discovery runs.
#include <winsock2.h>

namespace {

struct WinsockStartup {
    WinsockStartup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockStartup() { WSACleanup(); }
} startup;

} // namespace
