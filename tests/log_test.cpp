/*
 * Checks logd through captured text: each call writes its formatted text plus one added line feed,
 * nothing is written while logEnable(false) holds, whole calls never interleave across threads,
 * and the log's switch and lock stay apart from same-named globals in other units.
 */
#include "log.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The log keeps its switch and its lock to itself: another unit of the program may use the same
// names for its own.
std::atomic<bool> logging{true};
std::mutex m;

TEST(Log, WritesFormattedLineWithLineFeedWhenOn)
{
    EXPECT_EQ(captureLog([] { logd("%zu blocks", size_t{3}); }), "3 blocks\n");
}

TEST(Log, WritesNothingWhenOff)
{
    logEnable(false);
    EXPECT_EQ(captureStdout([] { logd("Result:"); }), "");
}

TEST(Log, LineFeedInFormatGivesTwoLinesAndOneMoreIsAlwaysAdded)
{
    EXPECT_EQ(captureLog([] { logd("--- --- ---\nData from %s", "192.168.1.20"); }),
              "--- --- ---\nData from 192.168.1.20\n");
    EXPECT_EQ(captureLog([] { logd("end\n"); }), "end\n\n");
}

// Each call writes a header line and a body line. A line from another thread landing between them
// would break the header-then-body pairing read below. Eight threads of 200 calls must give 1600
// pairs.
TEST(Log, LinesFromManyThreadsNeverMix)
{
    const std::string text = captureLog([] {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 8; ++thread)
            threads.emplace_back([thread] {
                for (int line = 0; line < 200; ++line)
                    logd("--- %d ---\nthread %d line %d", thread, thread, line);
            });
        for (std::thread& t : threads)
            t.join();
    });
    std::istringstream lines(text);
    std::string header;
    std::string body;
    int count = 0;
    while (std::getline(lines, header)) {
        ASSERT_TRUE(std::getline(lines, body));
        int thread = -1;
        ASSERT_EQ(std::sscanf(header.c_str(), "--- %d ---", &thread), 1) << header;
        EXPECT_EQ(body.rfind("thread " + std::to_string(thread) + " line ", 0), 0u) << body;
        ++count;
    }
    EXPECT_EQ(count, 8 * 200);
}

TEST(Log, EnabledFollowsTheSwitch)
{
    logEnable(true);
    EXPECT_TRUE(logEnabled());
    logEnable(false);
    EXPECT_FALSE(logEnabled());
}

TEST(Log, SwitchAndLockOfTheSameNamesElsewhereAreOthers)
{
    // This unit's switch is set on, yet with the log's switch off nothing appears. Then this
    // unit's m is held around logd, which would stall if the log locked that same mutex.
    logging = true;
    EXPECT_EQ(captureStdout([] {
                  logEnable(false);
                  logd("hidden");
              }),
              "");
    // Held here, this unit's m does not block a line.
    EXPECT_EQ(captureLog([] {
                  std::lock_guard<std::mutex> lock(m);
                  logd("shown");
              }),
              "shown\n");
}
