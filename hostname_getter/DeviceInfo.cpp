#include "hostname_getter/DeviceInfo.h"

#include <json/json.h>

#include <array>
#include <bitset>
#include <cstddef>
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

constexpr ByteSet kQuote = byteSet("\"");
constexpr ByteSet kStar = byteSet("*");
constexpr ByteSet kLineEnd = byteSet("\r\n");
constexpr ByteSet kSpace = byteSet(" \t\r\n");
constexpr ByteSet kDigit = byteSet("0123456789");

// The nesting at which the reply reader throws, before it reads the value it has just added.
constexpr unsigned kReaderDepth = 1000;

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

// The first byte from `p` on that is not in `set`, which holds no NUL: at the latest the NUL that
// follows the text.
const char* skip(const ByteSet& set, const char* p)
{
    for (int i = 0; i < kShortRun; ++i, ++p) {
        if (!set.has[static_cast<unsigned char>(*p)])
            return p;
    }
    return p + std::strspn(p, set.members);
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

// Past the comment that starts at `p`, a '/'; null when none starts there. One never closed runs
// to the end, where the reader ends as it does after an error.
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

// The reader's tokens. The string, number and literal are the scalar values; Other is every token
// that the reader takes for an error.
enum class Token { ObjectBegin, ObjectEnd, ArrayBegin, ArrayEnd, Comma, Colon, String, Scalar, Comment, End, Other };

// Cuts the text into the very tokens the reader cuts it into, with the same extents: where the
// reader takes any token for a separator, a token cut otherwise could hide a value from the count.
class Tokens {
public:
    Tokens(const char* p, const char* end) : p_(p), end_(end) {}

    Token next()
    {
        skipSpaces();
        if (p_ == end_)
            return Token::End;
        switch (*p_++) {
        case '{':
            return Token::ObjectBegin;
        case '}':
            return Token::ObjectEnd;
        case '[':
            return Token::ArrayBegin;
        case ']':
            return Token::ArrayEnd;
        case ',':
            return Token::Comma;
        case ':':
            return Token::Colon;
        case '\0':
            // The reader takes a NUL for the end of the text, and may read on past it.
            return Token::End;
        case '"':
            // One never closed runs to the end, after which the reader builds nothing.
            p_ = skipString(p_, end_);
            return Token::String;
        case '/': {
            const char* after = skipComment(p_ - 1, end_);
            if (after != nullptr) {
                p_ = after;
                return Token::Comment;
            }
            // Not a comment: the reader's error token takes the byte after the slash with it.
            if (p_ != end_)
                ++p_;
            return Token::Other;
        }
        case '-':
        case '+':
            // "-I" and "+I" are errors of two bytes (no special floats).
            if (*p_ == 'I') {
                ++p_;
                return Token::Other;
            }
            return number();
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return number();
        case 't':
            return literal("rue", 3);
        case 'f':
            return literal("alse", 4);
        case 'n':
            return literal("ull", 3);
        default:
            return Token::Other;
        }
    }

    // Takes a ']' that follows after spaces only, as the reader looks for an array's end.
    bool takeArrayEnd()
    {
        skipSpaces();
        if (p_ == end_ || *p_ != ']')
            return false;
        ++p_;
        return true;
    }

private:
    void skipSpaces()
    {
        // Most tokens follow the one before directly.
        if (kSpace.has[static_cast<unsigned char>(*p_)])
            p_ = skip(kSpace, p_ + 1);
    }

    // The rest of a number after its first byte: digits, a fraction, an exponent, each optional.
    Token number()
    {
        p_ = skip(kDigit, p_);
        if (*p_ == '.')
            p_ = skip(kDigit, p_ + 1);
        if (*p_ == 'e' || *p_ == 'E') {
            ++p_;
            if (*p_ == '+' || *p_ == '-')
                ++p_;
            p_ = skip(kDigit, p_);
        }
        return Token::Scalar;
    }

    // A literal's first byte read; a mismatch is an error of that byte alone.
    Token literal(const char* rest, std::ptrdiff_t size)
    {
        if (end_ - p_ < size || std::memcmp(p_, rest, static_cast<std::size_t>(size)) != 0)
            return Token::Other;
        p_ += size;
        return Token::Scalar;
    }

    const char* p_;
    const char* const end_;
};

} // namespace

std::size_t jsonValueBound(const std::string& text, std::size_t limit)
{
    // A string keeps a NUL after its bytes, which each search below stops at, at the latest.
    const char* begin = text.c_str();
    const char* const end = begin + text.size();
    // The reader skips one byte-order mark at the start.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        begin += 3;
    Tokens tokens(begin, end);

    // The reader's own steps, lenient paths included, counting each value where the reader adds it
    // to the tree: the root, an array's element before reading it, an object's member after its
    // name and colon. Where the reader meets an error it adds nothing more, so the count ends there.
    enum class Step { Value, Name, AfterValue };
    Step step = Step::Value;
    std::size_t count = 1;
    // For each array or object open, innermost last, whether it is an array.
    std::bitset<kReaderDepth> isArray;
    std::size_t depth = 0;
    for (;;) {
        Token token = Token::End;
        switch (step) {
        case Step::Value:
            if (depth >= kReaderDepth)
                return count;
            do
                token = tokens.next();
            while (token == Token::Comment);
            if (token == Token::String || token == Token::Scalar) {
                step = Step::AfterValue;
            } else if (token == Token::ObjectBegin) {
                isArray[depth++] = false;
                step = Step::Name;
            } else if (token == Token::ArrayBegin) {
                // The first element is added unless a ']' follows, even when what follows is no value.
                if (tokens.takeArrayEnd()) {
                    step = Step::AfterValue;
                } else {
                    isArray[depth++] = true;
                    if (++count > limit)
                        return count;
                }
            } else {
                return count;
            }
            break;

        case Step::Name:
            do
                token = tokens.next();
            while (token == Token::Comment);
            if (token == Token::ObjectEnd) {
                --depth;
                step = Step::AfterValue;
                break;
            }
            if (token != Token::String || tokens.next() != Token::Colon)
                return count;
            if (++count > limit)
                return count;
            step = Step::Value;
            break;

        case Step::AfterValue:
            // The reader reads nothing into the tree after the first value.
            if (depth == 0)
                return count;
            token = tokens.next();
            if (isArray[depth - 1]) {
                while (token == Token::Comment)
                    token = tokens.next();
                if (token == Token::ArrayEnd) {
                    --depth;
                } else if (token != Token::Comma) {
                    return count;
                } else if (tokens.takeArrayEnd()) {
                    // A trailing comma.
                    --depth;
                } else {
                    if (++count > limit)
                        return count;
                    step = Step::Value;
                }
            } else if (token == Token::Comment) {
                // After a comment the reader takes any token for the separator; only '}' ends the object.
                do
                    token = tokens.next();
                while (token == Token::Comment);
                if (token == Token::ObjectEnd)
                    --depth;
                else
                    step = Step::Name;
            } else if (token == Token::ObjectEnd) {
                --depth;
            } else if (token == Token::Comma) {
                step = Step::Name;
            } else {
                return count;
            }
            break;
        }
    }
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
    // The value count reads the text as this reader does, with the library's defaults: comments
    // and trailing commas allowed, no single quotes, special floats, numeric keys or dropped
    // nulls, and the nesting limit.
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = true;
    builder["allowSingleQuotes"] = false;
    builder["allowSpecialFloats"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["stackLimit"] = kReaderDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    // What the reader throws is a lack of memory: its nesting limit lies beyond the value budget.
    if (!reader->parse(body.data(), body.data() + body.size(), &root, nullptr))
        return false;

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
