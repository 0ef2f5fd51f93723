#include "LogCapture.h"

#include "log.h"

#include <gtest/gtest.h>

#include <cstdio>

std::string captureStdout(const std::function<void()>& run)
{
    testing::internal::CaptureStdout();
    run();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string captureLog(const std::function<void()>& run)
{
    logEnable(true);
    std::string text = captureStdout(run);
    logEnable(false);
    return text;
}
