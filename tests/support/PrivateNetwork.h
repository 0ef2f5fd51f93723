#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Network namespaces for tests: a lab of simulated controllers (Lab.h) or, in-process, a private
// network that one piece of a test runs in (below). Making them needs root.

// Network namespaces can be made here.
bool namespacesAvailable();
// The environment variable CI is "true": a network test must run, never skip.
bool namespacesRequired();

// The one rule of every test that needs a network namespace: without one (no root) it is skipped,
// but it fails when CI is "true", so that a CI run cannot pass by skipping it.
#define REQUIRE_NAMESPACES()                                                                         \
    do {                                                                                             \
        if (!namespacesAvailable()) {                                                                \
            if (namespacesRequired())                                                                \
                FAIL() << "no network namespace can be made here (root needed), and CI=true";        \
            else                                                                                     \
                GTEST_SKIP() << "no network namespace can be made here (root needed)";               \
        }                                                                                            \
    } while (0)

// What a private network holds besides lo, which is always up.
struct PrivateNetwork {
    // Lines for `ip -batch`, e.g. "addr add 198.18.0.1/16 dev lo" (lo then owns all of
    // 198.18.0.0/16: a server may bind any of those addresses and a client reaches it there).
    std::string ip{};
    // Keys below /proc/sys/net and their values, set before `ip` runs.
    std::vector<std::pair<std::string, std::string>> sysctls{};
    // The body is killed, and the test fails, when it has not ended by then.
    std::chrono::seconds limit{120};
};

// Runs `body` in a forked child that has a network namespace of its own, set up as `network`
// says, and waits for it: nothing the body sends can leave, and the namespace ends with the
// child. The body is written like a test body: its failures (EXPECT_..., ASSERT_...) are reported
// in the calling test at their own file and line, and so is a child that crashed, hung or could
// not set the network up. Call REQUIRE_NAMESPACES() first. No thread of the caller may be running
// (a fork copies only the calling thread); the body may start threads and must join them.
void runInPrivateNetwork(const PrivateNetwork& network, const std::function<void()>& body);
