/*
 * Feeds fixed entry lists to printResult and compares the whole text it writes, as plain lines and
 * as a JSON document, with and without the all flag. Each case is printed into a string stream, so
 * the expected text must match every blank, newline and escape exactly, and a failure shows both
 * texts as hex dumps.
 */
#include "Output.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Blanks that spell out the column padding in the expected lines.
std::string pad(size_t blanks) { return std::string(blanks, ' '); }

struct OutputCase {
    const char* name;
    std::vector<Entry> entries;
    // Selects the JSON document instead of plain lines.
    bool json;
    // Lets plain lines include entries that lack a name or a device type; the address filter still
    // applies.
    bool all;
    std::string expected;
};

// Captures one printResult call as text.
std::string printed(const std::vector<Entry>& entries, bool json, bool all)
{
    std::ostringstream out;
    printResult(entries, json, all, out);
    return out.str();
}

const std::vector<OutputCase> kCases = {
    {"empty list, plain", {}, false, false, ""},
    {"empty list, json", {}, true, false, "{\n\t\"devices\" : []\n}\n\n"},
    {"aligned 15/30/20",
     {{"192.168.1.20", "ctrl-7", "2.1.4", "extender_nbus"}},
     false, false,
     pad(3) + "192.168.1.20: " + pad(24) + "ctrl-7" + pad(15) + "2.1.4\n"},
    {"empty version is printed as blanks",
     {{"10.0.0.1", "ctrl", "", "vemra_module"}},
     false, false,
     pad(7) + "10.0.0.1: " + pad(26) + "ctrl" + pad(20) + "\n"},
    {"entries without name or device type are left out unless all",
     {{"10.0.0.1", "", "1.0", "vemra_module"}, {"10.0.0.2", "ctrl", "1.0", ""}},
     false, false, ""},
    {"all prints an address-only entry ending in a blank, and no version without a name",
     {{"10.0.0.1", "", "", ""}, {"10.0.0.2", "", "1.0", "x"}},
     false, true,
     pad(7) + "10.0.0.1: \n" + pad(7) + "10.0.0.2: \n"},
    {"long name pushes the version right",
     {{"10.0.0.1", std::string(35, 'n'), "1.0", "x"}},
     false, false,
     pad(7) + "10.0.0.1: " + std::string(35, 'n') + pad(17) + "1.0\n"},
    {"the address filter checks the form of the whole text only",
     {{"", "a", "", "t"},
      {"010.000.000.001", "b", "", "t"},
      {"1.2.3", "c", "", "t"},
      {"192.168.1.1 ", "d", "", "t"},
      {"999.1.1.1", "e", "", "t"},
      {"[fe80::1]", "f", "", "t"},
      {"fe80::1", "g", "", "t"}},
     false, true,
     "010.000.000.001: " + pad(29) + "b" + pad(20) + "\n" + pad(6) + "999.1.1.1: " + pad(29) + "e" + pad(20) + "\n"},
    {"list order is kept",
     {{"192.168.1.10", "a", "1", "t"}, {"192.168.1.9", "b", "2", "t"}},
     false, false,
     pad(3) + "192.168.1.10: " + pad(29) + "a" + pad(19) + "1\n" + pad(4) + "192.168.1.9: " + pad(29) + "b" + pad(19) +
         "2\n"},
    {"non-ASCII bytes stay as they are in plain lines",
     {{"10.0.0.1", "Z\xC3\xBCrich", "1", "t"}},
     false, false,
     pad(7) + "10.0.0.1: " + pad(23) + "Z\xC3\xBCrich" + pad(19) + "1\n"},
    {"control bytes are escaped in plain lines",
     {{"10.0.0.1", "a\x1b[2Jb", "v\x7f\n", "t"}},
     false, false,
     pad(7) + "10.0.0.1: " + pad(21) + "a\\x1b[2Jb" + pad(11) + "v\\x7f\\x0a\n"},
    {"C1 controls, bidi overrides, backslashes and broken UTF-8 are escaped in plain lines",
     {{"10.0.0.1", "\x9b" "31m\xC2\x9B\xE2\x80\xAE\\x1b", "\xC3(\xE2\x81\xA6", "t"}},
     false, false,
     pad(7) + "10.0.0.1: " + "\\x9b31m\\xc2\\x9b\\xe2\\x80\\xae\\x5cx1b" + pad(3) +
         "\\xc3(\\xe2\\x81\\xa6\n"},
    {"json: broken UTF-8 becomes U+FFFD and the next character stays",
     {{"10.0.0.1", "\xC3(", "\x9B" "3", "t\xE4"}},
     true, false,
     "{\n\t\"devices\" : \n\t[\n\t\t{\n"
     "\t\t\t\"device_type\" : \"t\\ufffd\",\n"
     "\t\t\t\"ip\" : \"10.0.0.1\",\n"
     "\t\t\t\"name\" : \"\\ufffd(\",\n"
     "\t\t\t\"version\" : \"\\ufffd3\"\n"
     "\t\t}\n\t]\n}\n\n"},
    {"json document with two elements",
     {{"10.0.0.2", "Z\xC3\xBCrich \"A\"\\", "1\x01", "extender_hlx"}, {"10.0.0.10", "b", "", ""}},
     true, true,
     "{\n"
     "\t\"devices\" : \n"
     "\t[\n"
     "\t\t{\n"
     "\t\t\t\"device_type\" : \"extender_hlx\",\n"
     "\t\t\t\"ip\" : \"10.0.0.2\",\n"
     "\t\t\t\"name\" : \"Z\\u00fcrich \\\"A\\\"\\\\\",\n"
     "\t\t\t\"version\" : \"1\\u0001\"\n"
     "\t\t},\n"
     "\t\t{\n"
     "\t\t\t\"device_type\" : \"\",\n"
     "\t\t\t\"ip\" : \"10.0.0.10\",\n"
     "\t\t\t\"name\" : \"b\",\n"
     "\t\t\t\"version\" : \"\"\n"
     "\t\t}\n"
     "\t]\n"
     "}\n"
     "\n"},
    {"json escapes, slash and DEL unchanged, astral plane as surrogates",
     {{"10.0.0.1", "a/b\x7f\t\xF0\x9F\x98\x80", "", "t"}},
     true, false,
     "{\n\t\"devices\" : \n\t[\n\t\t{\n"
     "\t\t\t\"device_type\" : \"t\",\n"
     "\t\t\t\"ip\" : \"10.0.0.1\",\n"
     "\t\t\t\"name\" : \"a/b\x7f\\t\\ud83d\\ude00\",\n"
     "\t\t\t\"version\" : \"\"\n"
     "\t\t}\n\t]\n}\n\n"},
};

} // namespace

TEST(PrintResult, Cases)
{
    for (const OutputCase& c : kCases) {
        // Runs every case under its name as a trace, so a failure points at the case and dumps
        // both texts in hex.
        SCOPED_TRACE(c.name);
        const std::string text = printed(c.entries, c.json, c.all);
        EXPECT_EQ(text, c.expected) << "got:      " << hexDump(text) << "\nexpected: " << hexDump(c.expected);
    }
}
