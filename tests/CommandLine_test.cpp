/*
 * Runs the finder program as a child process with assorted command lines and checks its exit code,
 * standard output and standard error exactly. The expected help text is built from padded rows, so
 * column alignment is tested too. One table holds runs that must succeed. The other holds option
 * errors, which still exit with 0 but print the parser's message to standard error and the help to
 * standard output.
 */
#include "CommandLine.h"

#include "Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs the real program. Only runs without a discovery (help, version, option errors, -m -t) are
// allowed outside a lab namespace.

namespace {

// Builds one help row: two spaces and the option form, padded so the description starts at column
// 39. The longest form here, the request-timeout one, makes a 38-character prefix and gets a
// single space.
std::string helpLine(const std::string& form, const std::string& text)
{
    std::string line = "  " + form;
    line.append(39 - line.size(), ' ');
    return line + text + "\n";
}

// The whole help output, rows in the order the program lists them, then one empty line.
const std::string kHelp = "Options:\n" + helpLine("-h [ --help ]", "Print help message") +
                          helpLine("--version", "Print version") + helpLine("-j [ --json ]", "Print result in JSON") +
                          helpLine("-a [ --all ]", "Print all found addresses") +
                          helpLine("-m [ --mdns ]", "mDNS only") + helpLine("-t [ --vldp ]", "VLDP only") +
                          helpLine("-v [ --verbose ]", "Print log messages") +
                          helpLine("-M [ --mdns-wait ] arg (=5)", "mDNS max silence time [seconds]") +
                          helpLine("-T [ --vldp-wait ] arg (=5)", "VLDP response await time [seconds]") +
                          helpLine("-r [ --request-timeout ] arg (=1000)", "GET request timeout [milliseconds]") +
                          "\n";

// The JSON result with no devices: tab indentation, then an extra empty line after the closing
// brace.
const std::string kEmptyDocument = "{\n\t\"devices\" : []\n}\n\n";

// Puts VX_FINDER in front of the arguments as the program to run, so callers pass only options.
ProcessResult finder(std::vector<std::string> args)
{
    args.insert(args.begin(), VX_FINDER);
    return runProcess(args);
}

// One table row: a label for failure messages, the arguments, and the exact expected standard
// output and standard error.
struct RunCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

} // namespace

TEST(CommandLine, RunsWithoutDiscovery)
{
    // Help beats version whatever the order. With both -m and -t, no discovery runs, so the output
    // is empty, or the empty document with -j, with a "Result:" heading added by -v. A long name
    // may be shortened as long as the prefix picks out one option.
    const std::vector<RunCase> cases = {
        {"help", {"--help"}, kHelp, ""},
        {"short help", {"-h"}, kHelp, ""},
        {"version", {"--version"}, "Vantorix CLI, current version\n", ""},
        {"help wins over version", {"--help", "--version"}, kHelp, ""},
        {"help wins over version, other order", {"--version", "-h"}, kHelp, ""},
        {"no discovery, plain", {"-m", "-t"}, "", ""},
        {"no discovery, json", {"-m", "-t", "-j"}, kEmptyDocument, ""},
        {"abbreviated switch --mdns is not --mdns-wait", {"--mdns", "-t", "--js"}, kEmptyDocument, ""},
        {"abbreviations with values", {"--mdns-w", "3", "--vldp-wait=0", "-m", "-t"}, "", ""},
        {"grouped short options", {"-jav", "-mt"}, "Result:\n" + kEmptyDocument, ""},
        {"value attached to the last grouped option", {"-jM3", "-m", "-t"}, kEmptyDocument, ""},
        {"verbose abbreviated", {"--verb", "-m", "-t"}, "Result:\n", ""},
        {"zero wait and request timeout accepted", {"-M", "0", "-T0", "--request-timeout", "1", "-m", "-t"}, "", ""},
        {"stray words and everything after -- are ignored", {"foo", "-m", "-", "-t", "-j", "--", "--foo"},
         kEmptyDocument, ""},
    };
    for (const RunCase& c : cases) {
        // Labels each failure with its case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const ProcessResult run = finder(c.args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CommandLine, OptionErrorsPrintTheLibraryTextAndTheHelp)
{
    // An empty expected text means: only the "Exception: " prefix is fixed, the rest is the library's.
    const std::vector<RunCase> cases = {
        {"unrecognised option", {"--foo"}, "", "Exception: unrecognised option '--foo'"},
        {"letters as a number", {"-M", "x"}, "", "Exception: the argument ('x') for option '--mdns-wait' is invalid"},
        {"long form letters", {"--mdns-wait", "x"}, "",
         "Exception: the argument ('x') for option '--mdns-wait' is invalid"},
        {"number above 65535", {"-M", "70000"}, "",
         "Exception: the argument ('70000') for option '--mdns-wait' is invalid"},
        {"ambiguous abbreviation", {"--v", "-m", "-t"}, "", ""},
        {"option given twice", {"-j", "-j", "-m", "-t"}, "", ""},
        {"value given to a switch", {"--json=1", "-m", "-t"}, "", ""},
        {"missing value", {"-m", "-t", "-M"}, "", ""},
        {"error wins over help", {"--help", "--foo"}, "", "Exception: unrecognised option '--foo'"},
        {"names are case-sensitive", {"--JSON", "-m", "-t"}, "", "Exception: unrecognised option '--JSON'"},
        // The library's conversion would wrap a negative number around (-5 to 65531).
        {"negative vldp wait", {"-T-5", "-m", "-t"}, "",
         "Exception: the argument ('-5') for option '--vldp-wait' is invalid"},
        {"negative vldp wait as the next argument", {"-m", "-t", "-T", "-5"}, "",
         "Exception: the argument ('-5') for option '--vldp-wait' is invalid"},
        {"negative mdns wait", {"-M-1", "-m", "-t"}, "",
         "Exception: the argument ('-1') for option '--mdns-wait' is invalid"},
        {"negative mdns wait that would wrap to 1", {"-M-65535", "-m", "-t"}, "",
         "Exception: the argument ('-65535') for option '--mdns-wait' is invalid"},
        {"minus zero", {"-M-0", "-m", "-t"}, "", "Exception: the argument ('-0') for option '--mdns-wait' is invalid"},
        {"negative long form", {"--mdns-wait=-1", "-m", "-t"}, "",
         "Exception: the argument ('-1') for option '--mdns-wait' is invalid"},
        {"negative request timeout", {"-r-1", "-m", "-t"}, "",
         "Exception: the argument ('-1') for option '--request-timeout' is invalid"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult run = finder(c.args);
        // Option errors still end with exit code 0, and every case prints the help to standard
        // output.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, kHelp);
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        } else {
            // rfind with start 0 can only match at the beginning, so this checks that the text
            // starts with the prefix.
            EXPECT_EQ(run.err.rfind("Exception: ", 0), 0u) << run.err;
            // Something must follow the prefix.
            EXPECT_GT(run.err.size(), std::string("Exception: ").size());
            // The message ends without a newline, like the fully spelled-out ones above.
            EXPECT_NE(run.err.back(), '\n') << run.err;
        }
    }
}
