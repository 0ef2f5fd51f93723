/*
 * Checks isControllerAddress at the edges of the ranges it refuses: 0/8, multicast 224/4, the
 * 240/4 block and limited broadcast. Each number holds the first octet in its top byte, so
 * 0xC612010A is 198.18.1.10.
 */
#include "ControllerAddress.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(ControllerAddress, ImpossibleSourcesAreRefused)
{
    struct Case {
        const char* name;
        uint32_t address;
        bool controller;
    };
    const Case cases[] = {
        {"0.0.0.0, this host", 0x00000000, false},
        {"0.255.255.255, end of 0/8", 0x00FFFFFF, false},
        {"1.0.0.0, just past 0/8", 0x01000000, true},
        {"127.0.0.1, loopback", 0x7F000001, true},
        {"198.18.1.10, a lab controller", 0xC612010A, true},
        {"223.255.255.255, last below multicast", 0xDFFFFFFF, true},
        {"224.0.0.0, first multicast", 0xE0000000, false},
        {"224.0.0.251, the mDNS group", 0xE00000FB, false},
        {"239.255.255.255, last multicast", 0xEFFFFFFF, false},
        {"240.0.0.1, reserved", 0xF0000001, false},
        {"255.255.255.255, limited broadcast", 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is traced by name, so a failure shows which address gave the wrong answer.
        EXPECT_EQ(isControllerAddress(c.address), c.controller);
    }
}
