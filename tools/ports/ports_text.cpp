// Text from outside made safe for a terminal.
#include "tools/ports/ports.h"

#include <cstdio>

namespace
{

bool Continuation(const std::string& text, size_t at, unsigned char low = 0x80,
                  unsigned char high = 0xbf)
{
    if (at >= text.size())
        return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// The length of the valid UTF-8 character at `at`, or 0 when the bytes there are none: the
// well-formed sequences of the Unicode standard, without overlong forms, surrogates or code
// points past U+10FFFF.
size_t CharacterLength(const std::string& text, size_t at)
{
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80)
        return 1;
    if (first >= 0xc2 && first <= 0xdf)
        return Continuation(text, at + 1) ? 2 : 0;
    if (first >= 0xe0 && first <= 0xef) {
        const unsigned char low = first == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = first == 0xed ? 0x9f : 0xbf;
        return Continuation(text, at + 1, low, high) && Continuation(text, at + 2) ? 3 : 0;
    }
    if (first >= 0xf0 && first <= 0xf4) {
        const unsigned char low = first == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = first == 0xf4 ? 0x8f : 0xbf;
        return Continuation(text, at + 1, low, high) && Continuation(text, at + 2) &&
                       Continuation(text, at + 3)
                   ? 4
                   : 0;
    }
    return 0;
}

bool Control(const std::string& text, size_t at, size_t length)
{
    const auto first = static_cast<unsigned char>(text[at]);
    if (length == 1)
        return first < 0x20 || first == 0x7f;
    // U+0080 to U+009F, the C1 controls: C2 80 to C2 9F.
    return length == 2 && first == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f;
}

void AppendEscape(std::string& out, char byte)
{
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(byte));
    out += escape;
}

} // namespace

std::string Escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = CharacterLength(text, at);
        if (length == 0) {
            // One byte at a time, so that a valid character right after a stray byte stays.
            AppendEscape(out, text[at]);
            ++at;
            continue;
        }
        if (Control(text, at, length)) {
            for (size_t i = 0; i < length; ++i)
                AppendEscape(out, text[at + i]);
        } else if (text[at] == '\\') {
            // Doubled, so that an escape in the output always stands for a byte of the text.
            out += "\\\\";
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}
