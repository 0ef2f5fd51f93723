#include "hostname_getter/DeviceInfo.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>

namespace {

// The text of one member of "data"; false when the member is an array or an object.
bool memberText(const Json::Value& data, const char* key, std::string& text)
{
    const Json::Value& member = data[key];
    if (member.isArray() || member.isObject())
        return false;
    text = member.asString();
    return true;
}

// An upper bound of the values that jsoncpp builds from `text`, counted up to `limit` + 1: every
// value but the root follows a '[', a '{' or a ',' that the reader takes as such, outside strings
// and comments, which are skipped the way the reader skips them.
std::size_t jsonValueBound(const std::string& text, std::size_t limit)
{
    const std::size_t size = text.size();
    std::size_t count = 1;
    std::size_t offset = 0;
    while (offset < size && count <= limit) {
        const char c = text[offset++];
        if (c == '[' || c == '{' || c == ',') {
            ++count;
        } else if (c == '"') {
            // A backslash takes the next byte with it, whatever it is.
            while (offset < size) {
                const char inner = text[offset++];
                if (inner == '"')
                    break;
                if (inner == '\\' && offset < size)
                    ++offset;
            }
        } else if (c == '/' && offset < size && text[offset] == '*') {
            // The closing "*/" may not share the opening's star: "/*/" is still open.
            const std::size_t close = text.find("*/", offset + 1);
            offset = close == std::string::npos ? size : close + 2;
        } else if (c == '/' && offset < size && text[offset] == '/') {
            const std::size_t close = text.find_first_of("\r\n", offset + 1);
            offset = close == std::string::npos ? size : close + 1;
        }
    }
    return count;
}

} // namespace

Response keepJsonResponse(Response response)
{
    for (const auto& field : response) {
        if (field.value().find("json") != boost::beast::string_view::npos)
            return response;
    }
    Response replaced;
    replaced.result(boost::beast::http::status::not_found);
    return replaced;
}

bool readDeviceInfo(const Response& response, Entry& entry, bool* tooManyValues)
{
    if (tooManyValues != nullptr)
        *tooManyValues = false;
    if (response.result_int() != 200)
        return false;

    const std::string& body = response.body();
    // Checked before parsing: 8 MiB of body can make a tree of hundreds of MB.
    if (jsonValueBound(body, kMaxJsonValues) > kMaxJsonValues) {
        if (tooManyValues != nullptr)
            *tooManyValues = true;
        return false;
    }
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), &root, nullptr))
            return false;
    } catch (const std::exception&) {
        // The reader throws when the nesting goes past its stack limit.
        return false;
    }

    const Json::Value& constRoot = root;
    const Json::Value* data = nullptr; // null: counts as an empty object
    if (constRoot.isObject()) {
        const Json::Value& member = constRoot["data"];
        if (!member.isNull())
            data = &member;
    } else if (!constRoot.isNull()) {
        return false;
    }

    std::string name;
    std::string version;
    std::string deviceType;
    if (data != nullptr) {
        if (!data->isObject())
            return false;
        if (!memberText(*data, "name", name) || !memberText(*data, "version", version) ||
            !memberText(*data, "device_type", deviceType))
            return false;
    }

    // Swaps cannot throw: the entry gets all three texts or keeps its old ones.
    entry.name.swap(name);
    entry.version.swap(version);
    entry.device_type.swap(deviceType);
    return true;
}
