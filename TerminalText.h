#pragma once

#include <string>

// Text from the network, made safe for where it is shown.

// Copies `text` for a terminal: each byte below 0x20, DEL, the backslash, each byte of a sequence
// that is not valid UTF-8, and each byte of the C1 controls (U+0080-U+009F) and the bidi controls
// U+202A-U+202E and U+2066-U+2069 is written as \x and two lower-case hex digits; all other text,
// valid UTF-8 included, stays as it is.
std::string escapeForTerminal(const std::string& text);

// Copies `text` with each byte of a sequence that is not valid UTF-8 replaced by U+FFFD; valid
// text is unchanged. The JSON writer reads its strings as UTF-8 and would swallow what follows a
// broken sequence.
std::string replaceInvalidUTF8(const std::string& text);
