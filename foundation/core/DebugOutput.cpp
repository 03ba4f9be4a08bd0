#include "foundation/core/DebugOutput.h"

#include "foundation/core/StringUtil.h"
#include "platform/DebugStream.h"

#include <atomic>
#include <string>

namespace {

std::atomic<long long> g_dropped{0};

bool IsAscii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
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

} // namespace

std::string DebugOutputText(std::string_view text, const std::string& charset)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string line(text);
    ReplaceAll(line, "\r\n", "\n");
    if (!IsAscii(line) && !IsGbkFamily(charset)) {
        const bool ascii = charset.empty() || charset == "ANSI_X3.4-1968" || charset == "US-ASCII";
        std::string converted = GbkToCharset(line, ascii ? std::string("UTF-8") : charset);
        if (!converted.empty())
            line = std::move(converted);
    }
    line.push_back('\n');
    return line;
}

void DebugOutput(std::string_view text)
{
    const std::string line = DebugOutputText(text, TerminalCharset());
    if (!platform::WriteStandardErrorNow(line))
        g_dropped.fetch_add(1, std::memory_order_relaxed);
}

long long DroppedDebugOutputLines()
{
    return g_dropped.load(std::memory_order_relaxed);
}
