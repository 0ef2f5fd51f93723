#pragma once

#include <string>
#include <vector>

// A whole file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// Lines without their line feeds.
std::vector<std::string> splitLines(const std::string& text);
bool contains(const std::string& text, const std::string& part);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& tail);

// The finder's result as it prints it, for byte-exact comparisons.
// A plain line: the address right-aligned in 15, ": ", then the name right-aligned in 30 and the
// version in 20, both left out when the name is empty.
std::string plainLine(const std::string& ip, const std::string& name = "", const std::string& version = "");
// One member of the JSON document's "devices" array, and the whole document around them.
std::string jsonElement(const std::string& deviceType, const std::string& ip, const std::string& name,
                        const std::string& version);
std::string jsonDocument(const std::vector<std::string>& elements);
