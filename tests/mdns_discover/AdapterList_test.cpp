/*
 * Drives adapter_list::fetch with a scripted listing callback and adapter_list::walk with
 * hand-built adapter chains. For fetch, the script decides each call's result and reported size.
 * The test checks the sizes offered in turn and whether a buffer came back. fetchScripted clears
 * sizesGiven, and each case sets script before the call. For walk, linked fake adapters and
 * unicast entries are visited, and the test checks which addresses reach the visitor and in what
 * order.
 */
#include "mdns_discover/AdapterList.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The parts of the Windows adapter list that the walk reads, under the same member names.
struct FakeUnicast {
    FakeUnicast* Next = nullptr;
    struct {
        sockaddr* lpSockaddr = nullptr;
        int iSockaddrLength = 0;
    } Address;
    int DadState = 0;
};

struct FakeAdapter {
    FakeAdapter* Next = nullptr;
    int OperStatus = 0;
    FakeUnicast* FirstUnicastAddress = nullptr;
};

// walk receives the up status and the preferred state as arguments, so these values only need to
// differ from one another within each field.
constexpr int kUp = 1;
constexpr int kDown = 2;
constexpr int kTentative = 1;
constexpr int kDeprecated = 3;
constexpr int kPreferred = 4;

// Prefixing ok| or failed| to the captured log lets one comparison check both the outcome and any
// message.
std::string captured(bool (*run)())
{
    bool result = false;
    const std::string text = captureLog([&] { result = run(); });
    return std::string(result ? "ok|" : "failed|") + text;
}

// What one listing call does: the result it returns and the size it reports.
struct Call {
    unsigned long result;
    unsigned long reportedSize;
};

std::vector<Call> script;
std::vector<unsigned long> sizesGiven;

bool fetchScripted()
{
    sizesGiven.clear();
    size_t next = 0;
    auto buffer = adapter_list::fetch<unsigned long>([&next](unsigned char* memory, unsigned long* size) {
        sizesGiven.push_back(*size);
        // Calls past the end of the script get a nonzero result and a reported size of 0.
        const Call call = next < script.size() ? script[next++] : Call{31, 0};
        if (call.result == 0)
            memory[*size - 1] = 0xAB; // the whole buffer is writable
        else
            *size = call.reportedSize;
        return call.result;
    });
    return buffer != nullptr;
}

} // namespace

TEST(AdapterList, FetchRetriesWithTheReportedSize)
{
    const Call overflow = {111, 9000};
    const Call grownOverflow = {111, 12000};
    const Call done = {0, 0};
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::vector<unsigned long> sizes;
        std::string outcome;
    };
    const std::string failure = "failed|Failed to get network adapter addresses\n";
    // Read each case as calls and offered sizes. 8000 is offered first, and each 111 result makes
    // the next offer the reported size. fetch stops after five calls, so five overflows fail after
    // offering 8000, 9000, 9000, 9000 and 9000. Any other nonzero result fails at once, even after
    // an overflow.
    const std::vector<Case> cases = {
        {"first call fills the buffer", {done}, {8000}, "ok|"},
        {"one overflow", {overflow, done}, {8000, 9000}, "ok|"},
        {"the list grows between calls", {overflow, grownOverflow, done}, {8000, 9000, 12000}, "ok|"},
        {"success at the fifth call", {overflow, overflow, overflow, overflow, done},
         {8000, 9000, 9000, 9000, 9000}, "ok|"},
        {"overflow at the fifth call", {overflow, overflow, overflow, overflow, overflow},
         {8000, 9000, 9000, 9000, 9000}, failure},
        {"another error", {{87, 0}}, {8000}, failure},
        {"another error after an overflow", {overflow, {8, 0}}, {8000, 9000}, failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.calls;
        EXPECT_EQ(captured(fetchScripted), c.outcome);
        EXPECT_EQ(sizesGiven, c.sizes);
    }
}

TEST(AdapterList, WalkTakesUpAdaptersAndPreferredIPv6Addresses)
{
    struct Address {
        sockaddr_in6 record{};
        FakeUnicast unicast;
    };
    // Parses text as IPv4 first, storing a sockaddr_in over the sockaddr_in6 record, which is
    // large enough for either, and otherwise as IPv6. The unicast entry points at the record with
    // the length of the family used.
    auto make = [](const char* text, int dadState) {
        auto address = std::make_unique<Address>();
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address->record);
        if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            address->unicast.Address.iSockaddrLength = sizeof(sockaddr_in);
        } else {
            address->record.sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &address->record.sin6_addr);
            address->unicast.Address.iSockaddrLength = sizeof(sockaddr_in6);
        }
        address->unicast.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&address->record);
        address->unicast.DadState = dadState;
        return address;
    };

    std::vector<std::unique_ptr<Address>> addresses;
    // Links the list's unicast entries in order through a pointer to the previous Next. It moves
    // each Address into addresses so every node stays alive while walk runs.
    auto adapter = [&](FakeAdapter& into, int status, std::vector<std::unique_ptr<Address>> list) {
        into.OperStatus = status;
        FakeUnicast** link = &into.FirstUnicastAddress;
        for (auto& address : list) {
            *link = &address->unicast;
            link = &address->unicast.Next;
            addresses.push_back(std::move(address));
        }
    };
    std::vector<std::unique_ptr<Address>> first;
    first.push_back(make("198.18.0.1", 0));
    first.push_back(make("fe80::1", kTentative));
    first.push_back(make("fe80::2", kPreferred));
    first.push_back(make("2001:2::3", kDeprecated));
    first.push_back(make("198.18.0.4", kTentative));
    std::vector<std::unique_ptr<Address>> down;
    down.push_back(make("198.18.1.1", 0));
    down.push_back(make("fe80::11", kPreferred));
    std::vector<std::unique_ptr<Address>> last;
    last.push_back(make("198.18.2.1", 0));
    // An entry with no sockaddr at all, and one whose family is neither IPv4 nor IPv6, must both
    // be passed over without a call.
    auto noRecord = std::make_unique<Address>();
    last.push_back(std::move(noRecord));
    auto otherFamily = make("198.18.2.2", 0);
    otherFamily->record.sin6_family = AF_UNIX;
    last.push_back(std::move(otherFamily));
    last.push_back(make("fe80::21", kPreferred));

    FakeAdapter adapters[3];
    adapter(adapters[0], kUp, std::move(first));
    adapter(adapters[1], kDown, std::move(down));
    adapter(adapters[2], kUp, std::move(last));
    adapters[0].Next = &adapters[1];
    adapters[1].Next = &adapters[2];

    std::vector<std::string> visited;
    adapter_list::walk(&adapters[0], kUp, kPreferred, [&visited](const sockaddr* record, size_t length) {
        char text[64] = {};
        if (record->sa_family == AF_INET) {
            EXPECT_EQ(length, sizeof(sockaddr_in));
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(record)->sin_addr, text, sizeof text);
        } else {
            EXPECT_EQ(length, sizeof(sockaddr_in6));
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(record)->sin6_addr, text, sizeof text);
        }
        visited.push_back(text);
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"198.18.0.1", "fe80::2", "198.18.0.4", "198.18.2.1", "fe80::21"}));

    visited.clear();
    // A null first adapter gives no calls.
    adapter_list::walk(static_cast<const FakeAdapter*>(nullptr), kUp, kPreferred,
                       [&visited](const sockaddr*, size_t) { visited.push_back("?"); });
    EXPECT_TRUE(visited.empty());
}
