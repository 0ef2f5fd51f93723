#include "Lab.h"

#include <gtest/gtest.h>

#include <string>

// The whole finder against a VLDP answer whose source address cannot be a controller's.

TEST(ImpossibleSourceVLDP, AnswerFrom0000GivesNoEntryAndNoRequest)
{
    REQUIRE_LAB();
    TempPath record;
    // Neither answer names a service kind, so each entry would be asked over HTTP. 198.18.1.10
    // answers with the source 0.0.0.0, as a broadcast.
    const std::string config = R"({"controllers": [
        {"address": "198.18.1.10", "vldp": {"name": "forged", "forgedSource": "0.0.0.0"}},
        {"address": "198.18.1.11", "vldp": {"name": "ctrl-7", "version": "2.1.4"}}]})";
    const ProcessResult result = runInLab(config, {VX_FINDER, "-t", "-a", "-v", "-T", "1"}, {record.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Neither listed nor asked: a request to 0.0.0.0 would reach the finder's own host.
    EXPECT_EQ(result.out.find("0.0.0.0"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("forged"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Data from 198.18.1.11\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Requesting 198.18.1.11/api/v1/info\n"), std::string::npos) << result.out;
    const std::string tail = "Result:\n    198.18.1.11:                         ctrl-7               2.1.4\n";
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
    for (const LabRecord& received : readLabRecords(record.path()))
        EXPECT_NE(received.kind, "http") << received.to;
}
