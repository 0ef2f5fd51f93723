/*
 * Checks how a device information reply changes an Entry, through keepJsonResponse and then
 * readDeviceInfo, the order a real exchange uses. It also checks jsonValueBound, the count that
 * decides whether a body is parsed at all. keepJsonResponse keeps a reply whose header values
 * contain json in lowercase and otherwise puts an empty 404 in its place. readDeviceInfo copies
 * data.name, data.version and data.device_type into the entry as text. A body over kMaxJsonValues
 * is never parsed, which an optional out-parameter reports. builtValues parses with JsonCpp to
 * show the bound never falls below what the reader builds.
 */
#include "hostname_getter/DeviceInfo.h"

#include "Entries.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Passes the content check: the value holds json in lowercase, which is what keepJsonResponse
// looks for in any field value.
const Fields kJson = {{"Content-Type", "application/json"}};

// Builds a reply with the given status, each field in the order listed, and the body; the tests
// pass it through keepJsonResponse first, as a real exchange does.
Response makeResponse(unsigned status, const Fields& fields, const std::string& body)
{
    Response response;
    response.result(status);
    for (const auto& field : fields)
        response.insert(field.first, field.second);
    response.body() = body;
    return response;
}

// Opens and closes depth arrays, one inside the other: nested(3) is [[[]]], three levels and three
// values, since the innermost array is empty.
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// The entry each case starts from. No case reads the name old name, so a changed name is how the
// tables tell that a reply was taken in.
const Entry kBefore{"198.18.0.9", "old name", "old version", "unknown"};

// The data object with its three strings, four JSON values that withValues adds to the root and
// the padding array.
const std::string kData = R"("data":{"name":"a","version":"v","device_type":"t"})";

// `count` zeros as array elements, separated by commas.
std::string zeros(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += i ? ",0" : "0";
    return text;
}

// A complete device information document of exactly `values` JSON values (at least 7), the rest
// of them the zeros of a padding array: the root, "data" and its three, the array.
std::string withValues(std::size_t values)
{
    // Six values besides the zeros, hence values - 6 of them: withValues(10) is the root, data,
    // three strings, the pad array and four zeros.
    return "{" + kData + R"(,"pad":[)" + zeros(values - 6) + "]}";
}

// The document with a comment before each comma, and the commas and brackets of a document inside
// each: comments are not kept, so they add nothing to the budget.
std::string commented(const std::string& document)
{
    std::string text;
    for (const char c : document)
        text += c == ',' ? "/* [0,{}] */,//,[\n" : std::string(1, c);
    return text;
}

// `count` members "k0":0, "k1":0, ... with `separator` between them.
std::string members(std::size_t count, const std::string& separator)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? separator : "") + "\"k" + std::to_string(i) + "\":0";
    return text;
}

std::size_t treeValues(const Json::Value& value)
{
    // Counts the node itself and then each member or element by recursion, so an empty array or
    // object counts one, like a scalar.
    std::size_t count = 1;
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& member : value)
            count += treeValues(member);
    }
    return count;
}

// The values of the tree that a reader set up as the reply's builds from `text`, also when the
// parse fails or throws.
std::size_t builtValues(const std::string& text)
{
    Json::CharReaderBuilder builder;
    // Kept off so that comments add nothing to the tree, matching the reader whose bound is
    // tested.
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    try {
        // parse returns false on most errors and leaves what it built in root; its result is
        // ignored because only the tree's size matters here.
        reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
    } catch (const std::exception&) {
        // Past the nesting limit: what was built stays in the tree.
    }
    // A root left null counts one, so empty or unreadable text gives 1, the smallest value the
    // bound returns.
    return treeValues(root);
}

} // namespace

// What a reply does to an entry, through the same two steps as a real exchange: the content check
// on the header values, then the reading of status and body.
TEST(DeviceInfo, ReplyToEntry)
{
    // A copy of kBefore: cases whose reply must not be taken in expect every field to stay as it
    // was.
    const Entry unchanged = kBefore;
    // Keeps kBefore's address, since a reply changes only name, version and type.
    auto updated = [](std::string name, std::string version, std::string type) {
        return Entry{kBefore.ip, std::move(name), std::move(version), std::move(type)};
    };
    const std::string complete = R"({"data":{"name":"Hall A","version":"3.1.4","device_type":"dimmer"}})";
    struct Case {
        const char* name;
        unsigned status;
        Fields fields;
        std::string body;
        Entry after;
    };
    // Cases above the blank line overwrite all three fields. A missing or null member becomes
    // empty text, and any other scalar becomes its JSON text, for example 0.1 as
    // 0.10000000000000001 and 3.0 keeping its point. Comments, trailing commas, a byte-order mark
    // and text after the document are accepted. Cases below leave the entry alone: the root or
    // data is not an object, a member is an array or object, the body does not parse, the status
    // is not 200, or no field value holds json. The one exception is json in another value, which
    // is read.
    const std::vector<Case> cases = {
        {"three strings", 200, kJson, complete, updated("Hall A", "3.1.4", "dimmer")},
        {"other members ignored", 200, kJson,
         R"({"status":"ok","data":{"name":"n","version":"v","device_type":"t","serial":7}})",
         updated("n", "v", "t")},
        {"empty object", 200, kJson, "{}", updated("", "", "")},
        {"null root", 200, kJson, "null", updated("", "", "")},
        {"data null", 200, kJson, R"({"data":null})", updated("", "", "")},
        {"data empty", 200, kJson, R"({"data":{}})", updated("", "", "")},
        {"only name", 200, kJson, R"({"data":{"name":"Stage"}})", updated("Stage", "", "")},
        {"null members", 200, kJson, R"({"data":{"name":null,"version":"1","device_type":null}})",
         updated("", "1", "")},
        {"integer", 200, kJson, R"({"data":{"name":"a","version":2,"device_type":"b"}})", updated("a", "2", "b")},
        {"negative and unsigned", 200, kJson,
         R"({"data":{"name":-7,"version":18446744073709551615,"device_type":"b"}})",
         updated("-7", "18446744073709551615", "b")},
        {"real", 200, kJson, R"({"data":{"name":"a","version":2.5,"device_type":"b"}})", updated("a", "2.5", "b")},
        {"real with 17 digits", 200, kJson, R"({"data":{"name":"a","version":0.1,"device_type":"b"}})",
         updated("a", "0.10000000000000001", "b")},
        {"whole real keeps a point", 200, kJson, R"({"data":{"name":"a","version":3.0,"device_type":"b"}})",
         updated("a", "3.0", "b")},
        {"exponent", 200, kJson, R"({"data":{"name":"a","version":1e21,"device_type":"b"}})",
         updated("a", "1e+21", "b")},
        {"booleans", 200, kJson, R"({"data":{"name":true,"version":false,"device_type":"b"}})",
         updated("true", "false", "b")},
        {"comments", 200, kJson,
         "// device\n{\"data\":/* inner */{\"name\":\"a\",\"version\":\"v\",\"device_type\":\"t\"}}",
         updated("a", "v", "t")},
        {"trailing commas", 200, kJson, R"({"data":{"name":"a","version":"v","device_type":"t",},})",
         updated("a", "v", "t")},
        {"byte-order mark", 200, kJson, "\xEF\xBB\xBF" + complete, updated("Hall A", "3.1.4", "dimmer")},
        {"text after the document", 200, kJson, complete + " trailing <html>", updated("Hall A", "3.1.4", "dimmer")},
        {"nesting within the limit elsewhere", 200, kJson,
         R"({"extra":)" + nested(900) + R"(,"data":{"name":"a","version":"v","device_type":"t"}})",
         updated("a", "v", "t")},

        {"array root", 200, kJson, R"([{"data":{"name":"a"}}])", unchanged},
        {"string root", 200, kJson, R"("data")", unchanged},
        {"number root", 200, kJson, "42", unchanged},
        {"true root", 200, kJson, "true", unchanged},
        {"data array", 200, kJson, R"({"data":["a","b","c"]})", unchanged},
        {"data string", 200, kJson, R"({"data":"a"})", unchanged},
        {"data number", 200, kJson, R"({"data":1})", unchanged},
        {"name object", 200, kJson, R"({"data":{"name":{"x":1},"version":"v","device_type":"t"}})", unchanged},
        {"device type array", 200, kJson, R"({"data":{"name":"a","version":"v","device_type":[]}})", unchanged},
        {"html body", 200, kJson, "<html><body>Login</body></html>", unchanged},
        {"empty body", 200, kJson, "", unchanged},
        {"truncated", 200, kJson, complete.substr(0, complete.size() - 1), unchanged},
        {"single quotes", 200, kJson, "{'data':{'name':'a'}}", unchanged},
        {"status 404", 404, kJson, complete, unchanged},
        {"status 500", 500, kJson, complete, unchanged},
        {"status 201", 201, kJson, complete, unchanged},
        {"no json in any value", 200, {{"Content-Type", "text/plain"}}, complete, unchanged},
        {"json only in capitals", 200, {{"Content-Type", "application/JSON"}}, complete, unchanged},
        {"json only in a field name", 200, {{"X-json", "yes"}}, complete, unchanged},
        {"no fields at all", 200, {}, complete, unchanged},
        {"json in another value", 200, {{"Content-Type", "text/html"}, {"Server", "jsonserver/1"}}, complete,
         updated("Hall A", "3.1.4", "dimmer")},
        {"json in a value, html body", 200, {{"Server", "jsonserver/1"}}, "<html></html>", unchanged},
        {"nesting 1001 levels", 200, kJson, nested(1001), unchanged},
        {"nesting inside data", 200, kJson, R"({"data":)" + nested(5000) + "}", unchanged},
        {"nesting 100000 levels", 200, kJson, std::string(100000, '['), unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry entry = kBefore;
        // The content check comes first, so a reply without json in any field value reaches
        // readDeviceInfo as an empty 404.
        const bool read = readDeviceInfo(keepJsonResponse(makeResponse(c.status, c.fields, c.body)), entry);
        EXPECT_TRUE(sameFields(entry, c.after));
        // readDeviceInfo returns true exactly in the cases that overwrite the entry; each such
        // case here changes the name, an empty name included, so the name tells which.
        EXPECT_EQ(read, c.after.name != kBefore.name);
    }
}

TEST(DeviceInfo, ContentCheckKeepsOrReplacesTheWholeResponse)
{
    struct Case {
        const char* name;
        unsigned status;
        Fields fields;
        bool kept;
    };
    // json anywhere in any field value keeps the reply, whatever its status; field names do not
    // count, and the match is case-sensitive.
    const std::vector<Case> cases = {
        {"json content type", 200, kJson, true},
        {"status 500 kept as received", 500, kJson, true},
        {"json inside a longer value", 200, {{"Content-Type", "application/vnd.api+json; charset=utf-8"}}, true},
        {"second field", 200, {{"Server", "x"}, {"Content-Type", "application/json"}}, true},
        {"capitals", 200, {{"Content-Type", "application/JSON"}}, false},
        {"name only", 200, {{"json", "yes"}}, false},
        {"none", 200, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response result = keepJsonResponse(makeResponse(c.status, c.fields, "{\"data\":{}}"));
        if (c.kept) {
            EXPECT_EQ(result.result_int(), c.status);
            EXPECT_EQ(result.body(), "{\"data\":{}}");
            // A kept reply keeps every field, none added or dropped.
            EXPECT_EQ(std::distance(result.begin(), result.end()), static_cast<long>(c.fields.size()));
        } else {
            // A rejected reply is replaced as a whole: status 404, version 11 for HTTP/1.1, no
            // body and no fields.
            EXPECT_EQ(result.result_int(), 404u);
            EXPECT_EQ(result.version(), 11u);
            EXPECT_EQ(result.body(), "");
            EXPECT_EQ(result.begin(), result.end());
        }
    }
}

// The bound from a table: the values that the reader adds to its tree, counted where it adds them
// (the root, each array element before it is read, each member after its name and colon), up to
// where the first value ends or the reader meets an error. The reader builds no more than that.
TEST(DeviceInfo, ValueBoundFollowsTheReader)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t bound;
    };
    // Worked example for nested: the root object, a's array, its 0, the inner object, b's 0 and
    // c's 0 make 6. Text after the first value counts nothing: in text after the root, [0] gives 2
    // and the rest is skipped. A comment before a colon is an error, so that case stops at the
    // root alone.
    const std::vector<Case> cases = {
        {"empty", "", 1},
        {"scalar root", "7", 1},
        {"scalar root, array after it", "null [0,0,0]", 1},
        {"text that is no value", "<html>[0,0]", 1},
        {"empty array", "[]", 1},
        {"two elements", "[0,0]", 3},
        {"nested", R"({"a":[0,{"b":0}],"c":0})", 6},
        {"scalars", R"([true,false,null,"s",-1.5e+3])", 6},
        {"text after the root", "[0] [0,0,0] {,,}", 2},
        {"commas after the root", "{}" + std::string(10, ','), 1},
        {"trailing commas", R"({"a":[0,],})", 3},
        {"never closed", "[0,0", 3},
        {"closers inside a string", R"(["]]}",0,0] [0])", 4},
        {"escaped quote", R"(["\"],",0] [0])", 3},
        {"escaped backslash before the closing quote", R"(["\\",0] [0])", 3},
        {"three backslashes", R"(["\\\"]",0] [0])", 3},
        {"string never closed", R"(["],0,0)", 2},
        {"byte-order mark", "\xEF\xBB\xBF[0,0]", 3},
        {"byte-order mark not at the start", " \xEF\xBB\xBF[0,0]", 1},
        {"comments before the root", "/* [ */ // [\n\t[0,0]", 3},
        {"line comment ended by a carriage return", "//\r[0,0]", 3},
        {"comment closers inside", "[/*]*/0,//]\n0]", 3},
        {"a star-slash does not end a comment at its opening", "[/*/,*/0] [0]", 2},
        {"comment never closed", "[/* ,,", 2},
        {"run of stars before the closing slash", "[/***/0,0]", 3},
        {"stars, then a slash apart", "[/** /,0] [0]", 2},
        {"NUL inside a comment", std::string("[/*\0*/0,0]", 10), 3},
        {"lone slash before the root", "/[0,0]", 1},
        {"lone slash inside", "[0/,0]", 2},
        {"NUL before the root", std::string("\0[0,0]", 6), 1},
        {"NUL inside", std::string("[0,\0,0]", 7), 3},

        // After a member's value and a comment, the reader takes any token for the separator.
        {"semicolon after a comment", R"({"a":0/**/;"b":0})", 3},
        {"semicolon after a line comment", "{\"a\":0//x\n;\"b\":0}", 3},
        {"number after a comment", R"({"a":0/**/0"b":0})", 3},
        {"comments, then a comma", "{\"a\":0/**///\n,\"b\":0}", 3},
        {"closing bracket after a comment", R"({"a":0/**/]"b":[0,0,0]})", 6},
        {"string after a comment", R"({"a":0/**/"x""b":[0]})", 4},
        {"single quote after a comment", R"({"a":0/**/'"b":0})", 3},
        {"NUL after a comment", std::string("{\"a\":0/**/\0\"b\":0}", 17), 3},
        {"slash that takes a quote, after a comment", R"({"a":0/**//""b":[0,0]})", 5},
        {"slash that takes a bracket, after a comment", R"({"a":0/**//["b":[0,0]})", 5},
        // Taken as the separator, these open nothing: the commas after the object are the array's.
        {"opening brace after a comment", R"([{"a":0/**/{},0,0])", 5},
        {"opening bracket after a comment", R"([{"a":0/**/[},0,0])", 5},

        // What the reader adds before the error that ends it.
        {"array never closed", "[", 2},
        {"comment for an element", "[/**/]", 2},
        {"comment after a trailing comma", "[0,/**/]", 3},
        {"member without a value", R"({"a":})", 2},
        {"comment before the colon", R"({"a"/**/:0})", 1},
        {"literal cut short", "[tru]", 2},
        {"special float", "[NaN]", 2},
        {"negative infinity", "[-Infinity]", 2},
        {"numbers back to back", "[1-2,0]", 2},
        {"number that does not decode", "[1e,0]", 3},
        {"string that does not decode", R"([0,"\u12",0])", 4},
        {"nesting at the reader's limit", nested(1000), 1000},
        {"nesting past the reader's limit", nested(1001), 1001},
        {"nesting far past it", std::string(5000, '['), 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2000 is the cap passed to the count, above every result in the table, so each result is
        // the full count.
        const std::size_t bound = jsonValueBound(c.text, 2000);
        EXPECT_EQ(bound, c.bound);
        // The bound must never be below what JsonCpp builds, even when the parse fails or throws,
        // as with 5000 opening brackets, which stop at 1001 values.
        EXPECT_GE(bound, builtValues(c.text));
    }
    // With a cap of 3 the count stops at one past the cap: five elements and the root would be 6,
    // but 4 comes back, enough to show the cap is exceeded.
    EXPECT_EQ(jsonValueBound("[0,0,0,0,0]", 3), 4u);
    // A count equal to the cap, the root and three zeros, comes back exact, so reaching the cap
    // and passing it stay apart.
    EXPECT_EQ(jsonValueBound("[0,0,0]", 4), 4u);
}

// A document of more values than the budget is not parsed, so its tree is never built: the entry
// keeps its values, and the caller learns why. The count skips strings and comments as the reader
// does, so neither hides a document's values nor counts its own commas.
TEST(DeviceInfo, DocumentBeyondTheValueBudgetIsNotParsed)
{
    const Entry unchanged = kBefore;
    // What reading kData gives: its three strings, with kBefore's address.
    const Entry read{kBefore.ip, "a", "v", "t"};
    // kMaxJsonValues zeros in one array: with the array and any value around it, more than the
    // budget.
    const std::string overBudget = zeros(kMaxJsonValues);
    // Objects of arrays of objects of arrays, ten values each.
    std::string mixed;
    // Each object is ten values: the object, a's array, two objects, their two b arrays and four
    // numbers; kMaxJsonValues / 10 + 1 copies exceed the budget.
    for (std::size_t i = 0; i < kMaxJsonValues / 10 + 1; ++i)
        mixed += std::string(i ? "," : "") + R"({"a":[{"b":[0,1]},{"b":[2,3]}]})";
    // Nested 500 levels deep, within the reader's limit, each level with 250 numbers.
    std::string deepAndWide;
    // 500 arrays, each holding 250 zeros and the next array, the innermost ending in one more 0:
    // 500 + 125000 + 1 = 125501 values, nested only 500 deep.
    for (int level = 0; level < 500; ++level)
        deepAndWide += "[" + zeros(250) + ",";
    deepAndWide += "0" + std::string(500, ']');
    struct Case {
        const char* name;
        std::string body;
        Entry after;
        bool tooManyValues;
    };
    // Strings and comments count nothing, so commas inside them leave a document at kData's size.
    // A quote inside a comment or an escaped quote in a string must not make the count skip the
    // padding after it. Counting stops where the first value ends, so commas or a bomb after the
    // document are never counted. With separators after comments, kData's five values plus
    // kMaxJsonValues - 5 members reach the budget exactly, and one more member goes over.
    const std::vector<Case> cases = {
        {"at the budget", withValues(kMaxJsonValues), read, false},
        {"one above", withValues(kMaxJsonValues + 1), unchanged, true},
        {"flat array bomb", "[" + zeros(4000000) + "]", unchanged, true},
        {"bomb after the data", "{" + kData + R"(,"pad":[)" + overBudget + "]}", unchanged, true},
        {"objects of arrays", "{" + kData + R"(,"pad":[)" + mixed + "]}", unchanged, true},
        {"deep and wide", "{" + kData + R"(,"pad":)" + deepAndWide + "}", unchanged, true},
        {"commas inside a string", R"({"pad":")" + std::string(2 * kMaxJsonValues, ',') + R"(",)" + kData + "}", read,
         false},
        {"commas inside comments",
         "/*" + std::string(kMaxJsonValues, ',') + "*/{//" + std::string(kMaxJsonValues, '[') + "\n" + kData + "}",
         read, false},
        {"quote inside a block comment", R"(/* " */{)" + kData + R"(,"pad":[)" + overBudget + "]}", unchanged, true},
        {"quote inside a line comment", "// \"\n{" + kData + R"(,"pad":[)" + overBudget + "]}", unchanged, true},
        {"a star-slash does not end a comment at its opening",
         R"(/*/ " */{)" + kData + R"(,"pad":[)" + overBudget + "]}", unchanged, true},
        {"escaped quote", R"({"x":"\"[",)" + kData + R"(,"pad":[)" + overBudget + "]}", unchanged, true},
        {"escaped backslash ends the string", R"({"x":"\\",)" + kData + R"(,"pad":[)" + overBudget + "]}", unchanged,
         true},
        {"closers inside strings and comments", R"({"x":"}]",/*}*/)" + kData + R"(,"pad":[)" + overBudget + "]}",
         unchanged, true},
        {"byte-order mark", "\xEF\xBB\xBF" + withValues(kMaxJsonValues + 1), unchanged, true},
        {"commas after the document", "{" + kData + "}" + std::string(10 * kMaxJsonValues + 1, ','), read, false},
        {"a bomb after the document", "{" + kData + "} [" + overBudget + "]", read, false},
        {"comment-laden at the budget", commented(withValues(kMaxJsonValues)), read, false},
        {"comment-laden, one above", commented(withValues(kMaxJsonValues + 1)), unchanged, true},
        // Members apart by what the reader takes for a separator after a comment.
        {"semicolons after comments, at the budget", "{" + kData + "," + members(kMaxJsonValues - 5, "/**/;") + "}",
         read, false},
        {"semicolons after comments, one above", "{" + kData + "," + members(kMaxJsonValues - 4, "/**/;") + "}",
         unchanged, true},
        {"numbers after comments", "{" + members(kMaxJsonValues, "/**/0") + "," + kData + "}", unchanged, true},
        {"semicolons after line comments", "{" + members(kMaxJsonValues, "//x\n;") + "," + kData + "}", unchanged,
         true},
        {"closing bracket after a comment", R"({"a":0/**/]"b":[)" + overBudget + "]," + kData + "}", unchanged, true},
        {"opening brace after a comment", R"({"pad":[{"a":0/**/{},)" + overBudget + "]," + kData + "}", unchanged,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry entry = kBefore;
        // Set to the opposite of the expected flag, so the check below fails unless readDeviceInfo
        // writes it.
        bool tooManyValues = !c.tooManyValues;
        const bool wasRead = readDeviceInfo(keepJsonResponse(makeResponse(200, kJson, c.body)), entry, &tooManyValues);
        EXPECT_TRUE(sameFields(entry, c.after));
        // A document over the budget is not parsed, so the entry keeps kBefore's name and
        // readDeviceInfo returns false.
        EXPECT_EQ(wasRead, c.after.name != kBefore.name);
        EXPECT_EQ(tooManyValues, c.tooManyValues);
    }
}
