// Feeds one reply body, with a JSON content type and status 200, to the device information reading.
#include "hostname_getter/DeviceInfo.h"

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

bool sameTexts(const Entry& a, const Entry& b)
{
    return a.ip == b.ip && a.name == b.name && a.version == b.version && a.device_type == b.device_type;
}

// The values of a tree, its root included.
std::size_t treeValues(const Json::Value& value)
{
    std::size_t count = 1;
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& member : value)
            count += treeValues(member);
    }
    return count;
}

// What the reply's reader builds from the body, kept also when the parse fails: comments are
// allowed and not kept, as in the reading of a reply.
std::size_t builtValues(const std::string& body)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    try {
        reader->parse(body.data(), body.data() + body.size(), &root, nullptr);
    } catch (const std::exception&) {
        // Past the nesting limit: what was built before stays in the tree.
    }
    return treeValues(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Response response;
    response.set(boost::beast::http::field::content_type, "application/json");
    response.body().assign(reinterpret_cast<const char*>(data), size);

    // The bound is one for every tree the reader builds, whatever the budget.
    if (jsonValueBound(response.body(), size + 1) < builtValues(response.body()))
        std::abort();

    // Two entries that differ in every member but the address: a reply either leaves each as it was
    // or gives both the same three texts.
    const Entry firstBefore{"198.18.0.7", "a", "b", ""};
    const Entry secondBefore{"198.18.0.7", "x", "y", "unknown"};
    Entry first = firstBefore;
    Entry second = secondBefore;
    bool firstTooMany = false;
    bool secondTooMany = false;
    const bool firstRead = readDeviceInfo(response, first, &firstTooMany);
    const bool secondRead = readDeviceInfo(keepJsonResponse(std::move(response)), second, &secondTooMany);

    // A document beyond the value budget is never read.
    if (firstRead != secondRead || firstTooMany != secondTooMany || (firstTooMany && firstRead))
        std::abort();
    if (firstRead ? !sameTexts(first, second) : !sameTexts(first, firstBefore) || !sameTexts(second, secondBefore))
        std::abort();
    return 0;
}
