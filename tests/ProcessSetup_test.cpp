/*
 * Checks openFileSoftLimit against a table of soft limit, hard limit, unlimited flag and system
 * cap, each row with the soft limit it should return. Going by the rows, the soft limit rises to
 * the hard limit but not past a known cap. With the cap at zero, a finite hard limit is still
 * taken and an unlimited one leaves the soft limit unchanged. A soft limit already above the cap
 * stays where it is.
 */
#include "ProcessSetup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(ProcessSetup, OpenFileSoftLimitIsTheHardLimitWithinWhatTheSystemTakes)
{
    // The all-ones value that stands for an unlimited limit in the Linux rows.
    constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
    // The macOS value of an unlimited hard limit.
    constexpr uint64_t kUnlimitedMacOS = (uint64_t{1} << 63) - 1;
    struct Case {
        const char* name;
        uint64_t soft;
        uint64_t hard;
        bool hardUnlimited;
        // Zero means the cap is unknown.
        uint64_t cap;
        uint64_t expected;
    };
    const Case cases[] = {
        {"hard limit below the cap", 1024, 524288, false, 1048576, 524288},
        {"hard limit equal to the cap", 1024, 1048576, false, 1048576, 1048576},
        {"hard limit above the cap", 1024, 2000000, false, 1048576, 1048576},
        {"unlimited hard limit, Linux cap", 1024, kUnlimited, true, 1048576, 1048576},
        {"unlimited hard limit, macOS cap", 256, kUnlimitedMacOS, true, 10240, 10240},
        {"cap unknown: a finite hard limit is still taken", 1024, 4096, false, 0, 4096},
        {"cap unknown, unlimited: left as it is, as the system refuses an unlimited soft limit", 1024,
         kUnlimited, true, 0, 1024},
        {"cap unknown, unlimited on macOS: left as it is", 256, kUnlimitedMacOS, true, 0, 256},
        {"already at the hard limit", 4096, 4096, false, 1048576, 4096},
        {"already at the hard limit, cap unknown", 4096, 4096, false, 0, 4096},
        {"soft above the cap is never lowered", 20000, kUnlimitedMacOS, true, 10240, 20000},
        {"unlimited soft stays", kUnlimited, kUnlimited, true, 1048576, kUnlimited},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(openFileSoftLimit(test.soft, test.hard, test.hardUnlimited, test.cap), test.expected);
    }
}
