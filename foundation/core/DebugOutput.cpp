/*
 * Turns log lines into the terminal's character set and writes them to stderr, counting those it
 * cannot take. DebugOutput converts and writes one line, while AppendDebugOutputText collects
 * converted lines in a buffer that DebugOutputFormed can write in one call. Both paths keep to
 * DebugOutputText's form, so a line reads the same by either. The drop counter and the cached
 * character set are the only shared state.
 */
#include "foundation/core/DebugOutput.h"

#include "foundation/core/StringUtil.h"
#include "platform/DebugStream.h"

#include <atomic>
#include <string>

namespace {

// Relaxed order is enough for this count: it stands alone and no other data is published through
// it.
std::atomic<long long> g_dropped{0};

bool IsAscii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Whether the bytes are well-formed UTF-8 (text some parts log as it stands
// in their sources): such a line is not GBK and goes to a UTF-8 terminal as it is.
bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the length: E4 B8 AD starts with E4, so two bytes of the form
        // 10xxxxxx must follow. 0 marks a byte that cannot start a character, such as 80 or C0.
        const std::size_t length = c < 0x80                   ? 1
                                   : (c >= 0xC2 && c <= 0xDF) ? 2
                                   : (c >= 0xE0 && c <= 0xEF) ? 3
                                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                                              : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool IsGbkFamily(const std::string& charset)
{
    for (const char* name : {"GBK", "GB2312", "GB18030", "CP936", "EUC-CN", "windows-936"})
        if (charset == name)
            return true;
    return false;
}

// The terminal's character set, looked up once.
const std::string& TerminalCharset()
{
    static const std::string charset = platform::LocaleCharset();
    return charset;
}

// Appends the text without its trailing line ends and with "\r\n" as "\n".
void AppendLineText(std::string& out, std::string_view text)
{
    // "a\r\nb\r\n" becomes "a\nb"; a "\r" inside the text with no "\n" after it stays.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    for (std::size_t at = 0; at < text.size();) {
        const auto pair = text.find("\r\n", at);
        const auto end = pair == std::string_view::npos ? text.size() : pair;
        out.append(text.substr(at, end - at));
        if (pair == std::string_view::npos)
            break;
        out += '\n';
        at = pair + 2;
    }
}

} // namespace

std::string DebugOutputText(std::string_view text, const std::string& charset)
{
    std::string line;
    AppendLineText(line, text);
    if (!IsAscii(line) && !IsGbkFamily(charset)) {
        const bool ascii = charset.empty() || charset == "ANSI_X3.4-1968" || charset == "US-ASCII";
        // Tested before the GBK conversion, which would garble text that is UTF-8 already.
        if ((ascii || charset == "UTF-8") && IsUtf8(line)) {
            line.push_back('\n');
            return line;
        }
        std::string converted = GbkToCharset(line, ascii ? std::string("UTF-8") : charset);
        // When the conversion gives nothing, the line goes out with its bytes unconverted rather
        // than being lost.
        if (!converted.empty())
            line = std::move(converted);
    }
    line.push_back('\n');
    return line;
}

std::string DebugOutputForm(std::string_view text)
{
    std::string line = DebugOutputText(text, TerminalCharset());
    // DebugOutputText ends every result in "\n", even for an empty text, so there is a character
    // to remove.
    line.pop_back();
    return line;
}

void DebugOutput(std::string_view text)
{
    const std::string line = DebugOutputText(text, TerminalCharset());
    if (!platform::WriteStandardErrorNow(line))
        g_dropped.fetch_add(1, std::memory_order_relaxed);
}

void DebugOutputFormed(std::string_view formed, int lines)
{
    if (formed.empty())
        return;
    if (!platform::WriteStandardErrorNow(formed))
        g_dropped.fetch_add(lines, std::memory_order_relaxed);
}

void AppendDebugOutputText(std::string& out, std::string_view text)
{
    if (!IsAscii(text)) {
        out += DebugOutputText(text, TerminalCharset());
        return;
    }
    // Plain text needs no conversion: DebugOutputText's form made in place.
    AppendLineText(out, text);
    out += '\n';
}

long long DroppedDebugOutputLines()
{
    return g_dropped.load(std::memory_order_relaxed);
}
