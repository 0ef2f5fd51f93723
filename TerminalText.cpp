#include "TerminalText.h"

#include <cstddef>
#include <cstdint>

namespace {

const char* const kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence at the start of `bytes` (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF), its code point in `codePoint`; 0 when it is not valid.
size_t validSequence(const unsigned char* bytes, size_t size, uint32_t& codePoint)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t lowest = 0; // the smallest code point that needs this length
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0; // a continuation byte, C0, C1 or F5-FF
    }
    if (length > size)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Characters that a terminal acts on or that reorder the text shown around them.
bool isHiddenControl(uint32_t codePoint)
{
    return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F) ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendEscaped(std::string& out, unsigned char byte)
{
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Rewrites `text` sequence by sequence: `invalid(out, byte)` for each byte that starts no valid
// UTF-8 sequence (the next byte may start one), `valid(out, bytes, length, codePoint)` for each
// valid sequence.
template <typename Invalid, typename Valid>
std::string rewritten(const std::string& text, Invalid invalid, Valid valid)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    std::string out;
    out.reserve(size);
    for (size_t offset = 0; offset < size;) {
        uint32_t codePoint = 0;
        const size_t length = validSequence(bytes + offset, size - offset, codePoint);
        if (length == 0) {
            invalid(out, bytes[offset]);
            ++offset;
        } else {
            valid(out, bytes + offset, length, codePoint);
            offset += length;
        }
    }
    return out;
}

} // namespace

std::string escapeForTerminal(const std::string& text)
{
    return rewritten(text, appendEscaped,
                     [](std::string& out, const unsigned char* sequence, size_t length, uint32_t codePoint) {
                         // The backslash too, so that the four characters \x1b cannot pass for an escaped ESC.
                         if (isHiddenControl(codePoint) || codePoint == '\\') {
                             for (size_t i = 0; i < length; ++i)
                                 appendEscaped(out, sequence[i]);
                         } else {
                             out.append(reinterpret_cast<const char*>(sequence), length);
                         }
                     });
}

std::string replaceInvalidUTF8(const std::string& text)
{
    return rewritten(
        text, [](std::string& out, unsigned char) { out += kReplacementCharacter; },
        [](std::string& out, const unsigned char* sequence, size_t length, uint32_t) {
            out.append(reinterpret_cast<const char*>(sequence), length);
        });
}
