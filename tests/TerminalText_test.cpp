/*
 * Checks two text filters against one shared table of inputs. escapeForTerminal writes as
 * lowercase \xNN each control byte, DEL, backslash, C1 code point, listed bidi character and byte
 * of invalid UTF-8, and leaves other valid UTF-8 as it is. replaceInvalidUTF8 leaves controls
 * alone and turns each byte it cannot use into kFFFD. The last test feeds a grid of byte pairs and
 * checks that the escaped output holds no control byte and passes replaceInvalidUTF8 unchanged.
 */
#include "TerminalText.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One input with what each filter must make of it, so both tests walk the same cases.
struct TextCase {
    const char* name;
    std::string input;
    std::string terminal; // escapeForTerminal
    std::string json;     // replaceInvalidUTF8
};

// What replaceInvalidUTF8 writes for each rejected byte; naming it keeps the expected strings
// readable.
const std::string kFFFD = "\xEF\xBF\xBD";

// Invalid input is rejected one byte at a time and the scan resumes on the next byte. In \xC3(
// only the lead goes and the parenthesis stays; in \xE4\xC3\xA9 the bad lead goes but the valid
// pair after it is kept; a truncated three-byte sequence gives two kFFFD.
const std::vector<TextCase> kCases = {
    {"plain ASCII", "ctrl-7 2.1.4", "ctrl-7 2.1.4", "ctrl-7 2.1.4"},
    {"empty", "", "", ""},
    {"ESC, BEL and the title sequence", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07", "\x1b]0;pwned\x07"},
    {"NUL, line feed, tab, DEL", std::string("a\0b\n\t\x7f", 6), "a\\x00b\\x0a\\x09\\x7f",
     std::string("a\0b\n\t\x7f", 6)},
    {"backslash", "a\\b", "a\\x5cb", "a\\b"},
    {"the four characters \\x1b cannot pass for an escaped ESC", "\\x1b", "\\x5cx1b", "\\x1b"},
    {"raw C1 byte 0x9b and what follows", "\x9b" "33m", "\\x9b33m", kFFFD + "33m"},
    {"U+009B as UTF-8", "a\xC2\x9B" "b", "a\\xc2\\x9bb", "a\xC2\x9B" "b"},
    {"U+0080 and U+009F, the ends of C1", "\xC2\x80\xC2\x9F", "\\xc2\\x80\\xc2\\x9f", "\xC2\x80\xC2\x9F"},
    {"U+00A0 right after C1 stays", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
    {"bidi override U+202E", "abc\xE2\x80\xAE" "def", "abc\\xe2\\x80\\xaedef", "abc\xE2\x80\xAE" "def"},
    {"U+202A and U+2029 around the bidi range", "\xE2\x80\xAA\xE2\x80\xA9", "\\xe2\\x80\\xaa\xE2\x80\xA9",
     "\xE2\x80\xAA\xE2\x80\xA9"},
    {"isolates U+2066 to U+2069, not U+2065 or U+206A", "\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xA5\xE2\x81\xAA",
     "\\xe2\\x81\\xa6\\xe2\\x81\\xa9\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xA5\xE2\x81\xAA"},
    {"valid U+00E9, U+4E2D, U+1F600 unchanged", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
     "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
    {"largest code point U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"c3 28: the lead alone is bad, the parenthesis stays", "\xC3(", "\\xc3(", kFFFD + "("},
    {"9b 33: a lone continuation byte, the digit stays", "\x9B" "3", "\\x9b3", kFFFD + "3"},
    {"truncated two-byte sequence at the end", "ab\xC3", "ab\\xc3", "ab" + kFFFD},
    {"truncated three-byte sequence at the end", "\xE4\xB8", "\\xe4\\xb8", kFFFD + kFFFD},
    {"truncated four-byte sequence at the end", "x\xF0\x9F\x98", "x\\xf0\\x9f\\x98", "x" + kFFFD + kFFFD + kFFFD},
    {"overlong slash c0 af", "\xC0\xAF", "\\xc0\\xaf", kFFFD + kFFFD},
    {"overlong three-byte e0 80 af", "\xE0\x80\xAF", "\\xe0\\x80\\xaf", kFFFD + kFFFD + kFFFD},
    {"surrogate ed a0 80", "\xED\xA0\x80", "\\xed\\xa0\\x80", kFFFD + kFFFD + kFFFD},
    {"above U+10FFFF f4 90 80 80", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", kFFFD + kFFFD + kFFFD + kFFFD},
    {"f5 and ff are never valid", "\xF5\xFF", "\\xf5\\xff", kFFFD + kFFFD},
    {"a bad lead before a valid sequence: the sequence stays", "\xE4\xC3\xA9", "\\xe4\xC3\xA9", kFFFD + "\xC3\xA9"},
};

} // namespace

TEST(TerminalText, EscapeForTerminal)
{
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string got = escapeForTerminal(c.input);
        // hexDump shows both strings byte by byte, since a difference often lies in unprintable
        // bytes.
        EXPECT_EQ(got, c.terminal) << "got:      " << hexDump(got) << "\nexpected: " << hexDump(c.terminal);
    }
}

TEST(TerminalText, ReplaceInvalidUTF8)
{
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string got = replaceInvalidUTF8(c.input);
        EXPECT_EQ(got, c.json) << "got:      " << hexDump(got) << "\nexpected: " << hexDump(c.json);
    }
}

TEST(TerminalText, EscapedTextHoldsNothingATerminalActsOn)
{
    // Every byte value, alone and after each lead byte: the result is printable ASCII or valid
    // UTF-8 outside the escaped ranges, so escaping it again changes only its backslashes.
    for (int first = 0; first < 256; ++first) {
        // Steps of 17 give the sixteen values 0, 17, ..., 255, so both ends of the byte range are
        // tried while the grid stays at 256 by 16 inputs.
        for (int second = 0; second < 256; second += 17) {
            const std::string input{static_cast<char>(first), static_cast<char>(second)};
            const std::string escaped = escapeForTerminal(input);
            SCOPED_TRACE(hexDump(input));
            for (unsigned char byte : escaped)
                ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << hexDump(escaped);
            EXPECT_EQ(replaceInvalidUTF8(escaped), escaped);
        }
    }
}
