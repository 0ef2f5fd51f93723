#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes as lower-case hex pairs between blanks ("00 05 34 12"): byte-exact comparisons that
// print readably when they fail.
std::string hexDump(const std::string& bytes);
std::string hexDump(const std::vector<uint8_t>& bytes);

// The bytes that hex pairs stand for; blanks between pairs are skipped. Throws
// std::invalid_argument on anything else, as a fault in the test's own data.
std::vector<uint8_t> fromHex(const std::string& text);
