/*
 * Small string helpers for tests, and builders that produce the finder's printed output (padded
 * plain lines, a tab-indented JSON document) so that tests can compare it byte for byte.
 */
#include "Text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Right-aligned in `width`, as the finder's stream fields do; longer text is not cut.
std::string rightAligned(const std::string& text, size_t width)
{
    return std::string(width - std::min(width, text.size()), ' ') + text;
}

} // namespace

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened gives an empty range and so an empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline drops each '\n'. A last line without a line feed is still kept, a trailing '\n' adds
    // no empty line, and a '\r' stays in the line.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first, because text.size() - tail.size() would wrap for a shorter text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string plainLine(const std::string& ip, const std::string& name, const std::string& version)
{
    std::string line = rightAligned(ip, 15) + ": ";
    if (!name.empty())
        line += rightAligned(name, 30) + rightAligned(version, 20);
    return line + "\n";
}

std::string jsonElement(const std::string& deviceType, const std::string& ip, const std::string& name,
                        const std::string& version)
{
    return "\t\t{\n"
           "\t\t\t\"device_type\" : \"" + deviceType + "\",\n"
           "\t\t\t\"ip\" : \"" + ip + "\",\n"
           "\t\t\t\"name\" : \"" + name + "\",\n"
           "\t\t\t\"version\" : \"" + version + "\"\n"
           "\t\t}";
}

std::string jsonDocument(const std::vector<std::string>& elements)
{
    // An empty array is printed on one line, unlike the bracketed block used for one or more
    // elements.
    if (elements.empty())
        return "{\n\t\"devices\" : []\n}\n\n";
    std::string text = "{\n\t\"devices\" : \n\t[\n";
    for (size_t i = 0; i < elements.size(); ++i)
        text += elements[i] + (i + 1 < elements.size() ? ",\n" : "\n");
    return text + "\t]\n}\n\n";
}
