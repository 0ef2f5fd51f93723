#include "hostname_getter/DeviceInfo.h"

#include <json/json.h>

#include <array>
#include <cstring>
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

// A set of bytes, as a table and as the text of its members for the library's search.
struct ByteSet {
    const char* members;
    std::array<bool, 256> has;
};

constexpr ByteSet byteSet(const char* members)
{
    ByteSet set{members, {}};
    for (const char* member = members; *member != '\0'; ++member)
        set.has[static_cast<unsigned char>(*member)] = true;
    return set;
}

// Outside strings and comments, what the count stops at.
constexpr ByteSet kStructural = byteSet("[]{},\"/");
constexpr ByteSet kQuote = byteSet("\"");
constexpr ByteSet kStar = byteSet("*");
constexpr ByteSet kLineEnd = byteSet("\r\n");

// A library search costs more to call than a look at a few bytes: so many are looked at first.
constexpr int kShortRun = 16;

// The first byte of [p, end) in `set`, or `end`, which a NUL must follow. A text dense in the set
// costs a few cycles a byte, a sparse one the library's search.
const char* find(const ByteSet& set, const char* p, const char* end)
{
    for (;;) {
        for (int i = 0; i < kShortRun; ++i, ++p) {
            if (p == end || set.has[static_cast<unsigned char>(*p)])
                return p;
        }
        p += std::strcspn(p, set.members);
        if (p == end || *p != '\0')
            return p;
        // A NUL inside the text ends the library's search, not this one.
        ++p;
    }
}

// Past the closing quote of the string whose text starts at `p`; `end` when it is not closed.
const char* skipString(const char* p, const char* end)
{
    for (;;) {
        const char* quote = find(kQuote, p, end);
        if (quote == end)
            return end;
        // The reader takes each backslash with the byte after it: an odd run escapes the quote.
        const char* run = quote;
        while (run != p && run[-1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote + 1;
        p = quote + 1;
    }
}

// Past the comment that starts at `p`, a '/'; null when none starts there.
const char* skipComment(const char* p, const char* end)
{
    if (end - p < 2)
        return nullptr;
    const char* text = p + 2;
    if (p[1] == '*') {
        // The closing star may not be the opening's: "/*/" is still open.
        for (;;) {
            const char* star = find(kStar, text, end);
            if (star == end)
                return end;
            // After a run of stars only a slash closes; the NUL past the end stops the run.
            text = star + 1;
            while (*text == '*')
                ++text;
            if (*text == '/')
                return text + 1;
        }
    }
    if (p[1] == '/') {
        const char* close = find(kLineEnd, text, end);
        return close == end ? end : close + 1;
    }
    return nullptr;
}

} // namespace

std::size_t jsonValueBound(const std::string& text, std::size_t limit)
{
    // A string keeps a NUL after its bytes, which each search below stops at, at the latest.
    const char* p = text.c_str();
    const char* const end = p + text.size();
    // The reader skips one byte-order mark at the start, then spaces and comments before the root.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        p += 3;
    for (;;) {
        p += std::strspn(p, " \t\r\n");
        if (p == end || *p != '/')
            break;
        p = skipComment(p, end);
        if (p == nullptr)
            return 1;
    }
    // A scalar root, or none: the reader builds the root alone.
    if (p == end || (*p != '[' && *p != '{'))
        return 1;

    // Every value but the root follows a '[', a '{' or a ',' that the reader takes as such, so
    // those are counted, outside strings and comments, up to the root's closing bracket.
    std::size_t count = 1;
    std::size_t depth = 0;
    while (p != end) {
        p = find(kStructural, p, end);
        if (p == end)
            break;
        switch (*p++) {
        case '[':
        case '{':
            ++depth;
            if (++count > limit)
                return count;
            break;
        case ',':
            if (++count > limit)
                return count;
            break;
        case ']':
        case '}':
            // The reader ignores the text after the first value.
            if (--depth == 0)
                return count;
            break;
        case '"':
            p = skipString(p, end);
            break;
        case '/': {
            // A lone slash ends the reader's parse; passing it over only counts more.
            const char* after = skipComment(p - 1, end);
            if (after != nullptr)
                p = after;
            break;
        }
        }
    }
    return count;
}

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
    Json::CharReaderBuilder builder;
    // Comments stay allowed but are not kept: nothing reads them, and kept ones cost memory that
    // the value bound does not see (a comment of 8 MiB kept twice over).
    builder["collectComments"] = false;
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
