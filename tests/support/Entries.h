#pragma once

#include "Entry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Entries compare by their address alone (Entry.h); a test compares every field, in order:
//   EXPECT_TRUE(sameFields(entries, {{"198.18.1.10", "ctrl-7", "2.1.4", "extender_nbus"}}));
testing::AssertionResult sameFields(const Entry& actual, const Entry& expected);
testing::AssertionResult sameFields(const std::vector<Entry>& actual, const std::vector<Entry>& expected);

// How GoogleTest prints an entry: {ip, name, version, device_type}, each quoted.
void PrintTo(const Entry& entry, std::ostream* out);
