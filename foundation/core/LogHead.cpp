#include "foundation/core/LogHead.h"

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
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// The bytes of the control character of UTF-8 beyond the C0 controls that
// starts at `at`, 0 where none does: a C1 control U+0080 to U+009F (C2 80 to
// C2 9F: NEL and CSI among them), the line separator U+2028 (E2 80 A8) or the
// paragraph separator U+2029 (E2 80 A9). A UTF-8 reader (a terminal, a viewer
// of the log) takes C2 and E2 for the start of a character wherever they
// stand, after a GBK lead byte as well, so these are looked for at every byte.
std::size_t Utf8ControlBytes(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    if (byte(at) == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F)
        return 2;
    if (byte(at) == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9))
        return 3;
    return 0;
}

// Calls `visit(at, width, escaped)` for each character of the GBK text `head`
// in turn: `escaped` is true for a character that holds a byte of a UTF-8
// control, which is then written escaped whole. The GBK characters such bytes
// also form (C2 80 is one) are given up for it: the log is read as GBK and as
// UTF-8, and in the one reading they are a line end or a terminal's command.
template <class Visit> void ForEachCharacter(std::string_view head, Visit visit)
{
    std::size_t escapeUntil = 0;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t width = GbkCharBytes(head, at);
        for (std::size_t k = at; k < at + width; ++k)
            if (const std::size_t bytes = Utf8ControlBytes(head, k))
                escapeUntil = std::max(escapeUntil, k + bytes);
        visit(at, width, at < escapeUntil);
        at += width;
    }
}

void AppendEscapedBytes(std::string& out, std::string_view bytes)
{
    for (char c : bytes)
        AppendEscaped(out, static_cast<unsigned char>(c));
}

} // namespace

std::string LogHead(std::string_view text, std::size_t max)
{
    std::string out;
    out.reserve(std::min(text.size(), max) + 3);
    const std::string_view head = GbkHead(text, max);
    ForEachCharacter(head, [&](std::size_t at, std::size_t width, bool escaped) {
        const auto byte = static_cast<unsigned char>(head[at]);
        if (escaped)
            AppendEscapedBytes(out, head.substr(at, width));
        else if (width == 2)
            out.append(head.substr(at, 2));
        else if (IsPlain(byte))
            out += static_cast<char>(byte);
        else
            AppendEscaped(out, byte);
    });
    if (head.size() < text.size())
        out += "...";
    return out;
}

void AppendLogText(std::string& out, std::string_view text)
{
    const std::string_view head = GbkHead(text, kLogTextBytes);
    // A GBK trail byte is never a C0 control byte: such bytes stand alone.
    std::size_t from = 0;
    ForEachCharacter(head, [&](std::size_t at, std::size_t width, bool escaped) {
        if (!escaped && !IsControl(static_cast<unsigned char>(head[at])))
            return;
        out.append(head.substr(from, at - from));
        AppendEscapedBytes(out, head.substr(at, width));
        from = at + width;
    });
    out.append(head.substr(from));
    if (head.size() < text.size())
        out += "...";
}
