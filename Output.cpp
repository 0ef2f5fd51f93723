#include "Output.h"

#include "TerminalText.h"

#include <boost/regex.hpp>
#include <json/json.h>

#include <string>

namespace {

constexpr size_t kIpWidth = 15;
constexpr size_t kNameWidth = 30;
constexpr size_t kVersionWidth = 20;

void appendRightAligned(std::string& line, const std::string& text, size_t width)
{
    if (text.size() < width)
        line.append(width - text.size(), ' ');
    line += text;
}

std::string plainLine(const Entry& entry)
{
    std::string line;
    appendRightAligned(line, entry.ip, kIpWidth);
    line += ": ";
    if (!entry.name.empty()) {
        appendRightAligned(line, escapeForTerminal(entry.name), kNameWidth);
        appendRightAligned(line, escapeForTerminal(entry.version), kVersionWidth);
    }
    line += '\n';
    return line;
}

} // namespace

void printResult(const std::vector<Entry>& entries, bool json, bool all, std::ostream& out)
{
    const boost::regex ipv4Filter("[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}");
    Json::Value root(Json::objectValue);
    root["devices"] = Json::Value(Json::arrayValue);

    for (const Entry& entry : entries) {
        if (!boost::regex_match(entry.ip, ipv4Filter))
            continue;
        if (!all && (entry.name.empty() || entry.device_type.empty()))
            continue;
        if (!json) {
            out << plainLine(entry);
            continue;
        }
        Json::Value element(Json::objectValue);
        element["ip"] = entry.ip;
        // The writer would misread a broken sequence and drop the characters after it.
        element["name"] = replaceInvalidUTF8(entry.name);
        element["version"] = replaceInvalidUTF8(entry.version);
        element["device_type"] = replaceInvalidUTF8(entry.device_type);
        root["devices"].append(element);
    }

    if (json) {
        try {
            out << root.toStyledString() << std::endl;
        } catch (const Json::LogicError& error) {
            out << "Json error: " << error.what() << std::endl;
        }
    }
}
