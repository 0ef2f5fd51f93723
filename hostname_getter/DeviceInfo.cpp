#include "hostname_getter/DeviceInfo.h"

#include <json/json.h>

#include <exception>
#include <memory>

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

bool readDeviceInfo(const Response& response, Entry& entry)
{
    if (response.result_int() != 200)
        return false;

    const std::string& body = response.body();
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
