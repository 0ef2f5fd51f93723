#include "lab/Recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

TEST(Recorder, LineHoldsAddressesPortsSizeAndHexBytes)
{
    const uint8_t bytes[] = {0x00, 0x05, 0xAB};
    EXPECT_EQ(Lab::Recorder::line(1.23456, "vldp", 0xC6120001, 4792, 0xFFFFFFFF, 4792, bytes, sizeof bytes),
              R"({"time":1.235,"kind":"vldp","from":"198.18.0.1","fromPort":4792,"to":"255.255.255.255",)"
              R"("toPort":4792,"size":3,"data":"0005ab"})");
    EXPECT_EQ(Lab::Recorder::line(0, "http", 0, 0, 0, 80, bytes, 0),
              R"({"time":0.000,"kind":"http","from":"0.0.0.0","fromPort":0,"to":"0.0.0.0","toPort":80,"size":0,"data":""})");
}

TEST(Recorder, WritesOneFlushedLinePerRecordAndNothingWithoutAFile)
{
    const std::string path = "/tmp/vx-recorder-test-" + std::to_string(getpid());
    Lab::Recorder none;
    EXPECT_FALSE(none.enabled());
    none.record("mdns", 1, 2, 3, 4, nullptr, 0);

    Lab::Recorder recorder;
    ASSERT_TRUE(recorder.open(path));
    const uint8_t byte = 0x7F;
    recorder.record("mdns", 0xC6120001, 40000, 0xE00000FB, 5353, &byte, 1);
    recorder.record("http", 0xC6120001, 40001, 0xC612010A, 80, &byte, 1);
    // Readable before the recorder ends: a lab killed by force keeps what was written.
    std::ifstream file(path);
    std::string first, second, third;
    EXPECT_TRUE(std::getline(file, first));
    EXPECT_TRUE(std::getline(file, second));
    EXPECT_FALSE(std::getline(file, third));
    EXPECT_NE(first.find(R"("kind":"mdns")"), std::string::npos);
    EXPECT_NE(second.find(R"("to":"198.18.1.10","toPort":80,"size":1,"data":"7f"})"), std::string::npos);
    std::remove(path.c_str());
    EXPECT_FALSE(Lab::Recorder().open("/nonexistent-folder/record"));
}

} // namespace
