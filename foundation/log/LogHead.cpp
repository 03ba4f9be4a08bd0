#include "foundation/log/LogHead.h"

#include <algorithm>

namespace {

bool IsGbkLead(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

bool IsGbkTrail(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

bool IsPlain(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7F && byte != '\\';
}

void AppendEscaped(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '\r':
        out += "\\r";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\\':
        out += "\\\\";
        return;
    default:
        break;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

} // namespace

std::string LogHead(std::string_view text, std::size_t max)
{
    std::string out;
    out.reserve(std::min(text.size(), max) + 3);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const bool pair =
            IsGbkLead(byte) && at + 1 < text.size() && IsGbkTrail(static_cast<unsigned char>(text[at + 1]));
        const std::size_t width = pair ? 2 : 1;
        if (at + width > max)
            break;
        if (pair)
            out.append(text.substr(at, 2));
        else if (IsPlain(byte))
            out += static_cast<char>(byte);
        else
            AppendEscaped(out, byte);
        at += width;
    }
    if (at < text.size())
        out += "...";
    return out;
}
