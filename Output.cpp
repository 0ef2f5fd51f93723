#include "Output.h"

#include "TerminalText.h"

#include <boost/regex.hpp>
#include <json/json.h>

#include <ios>
#include <memory>
#include <sstream>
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

// The document as Value::toStyledString() writes it, except that running out of memory throws:
// the string stream that jsoncpp writes to takes an allocation failure for a bad state and stops
// writing, which would leave a half document to be printed as if it were whole.
std::string styledDocument(const Json::Value& root)
{
    std::ostringstream document;
    document.exceptions(std::ios::badbit);
    const std::unique_ptr<Json::StreamWriter> writer(Json::StreamWriterBuilder().newStreamWriter());
    writer->write(root, &document);
    return document.str();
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
            out << styledDocument(root) << '\n' << std::endl;
        } catch (const Json::LogicError& error) {
            out << "Json error: " << error.what() << std::endl;
        }
    }
}
