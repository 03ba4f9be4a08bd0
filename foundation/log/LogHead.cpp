/*
 * Makes foreign text fit for a log line: GbkHead bounds it, escapes replace bytes that must not
 * appear raw, and "..." marks a cut. LogHead is the stricter form, escaping backslashes and stray
 * high bytes too, while AppendLogText escapes control bytes alone.
 */
#include "foundation/log/LogHead.h"

#include "foundation/core/GbkText.h"

#include <algorithm>

namespace {

bool IsControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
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
    // Two digits, high half first: 0x1B becomes "\x1B".
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

} // namespace

std::string LogHead(std::string_view text, std::size_t max)
{
    std::string out;
    out.reserve(std::min(text.size(), max) + 3);
    // The limit counts source bytes; escapes can make the result longer than max.
    const std::string_view head = GbkHead(text, max);
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t width = GbkCharBytes(head, at);
        const auto byte = static_cast<unsigned char>(head[at]);
        // Copied whole because a GBK trail byte may equal '\\' (0x5C) and would be escaped by
        // mistake.
        if (width == 2)
            out.append(head.substr(at, 2));
        else if (IsPlain(byte))
            out += static_cast<char>(byte);
        else
            AppendEscaped(out, byte);
        at += width;
    }
    if (head.size() < text.size())
        out += "...";
    return out;
}

void AppendLogText(std::string& out, std::string_view text)
{
    const std::string_view head = GbkHead(text, kLogTextBytes);
    // A GBK trail byte is never a control byte: bytes are judged one by one.
    std::size_t from = 0;
    for (std::size_t at = 0; at < head.size(); ++at) {
        const auto byte = static_cast<unsigned char>(head[at]);
        // Backslashes stay single here, so a path reads as it was given.
        if (!IsControl(byte))
            continue;
        out.append(head.substr(from, at - from));
        AppendEscaped(out, byte);
        // from marks the start of the run not yet written; the escaped byte is left out of it.
        from = at + 1;
    }
    out.append(head.substr(from));
    if (head.size() < text.size())
        out += "...";
}
