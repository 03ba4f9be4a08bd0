// Interim logging to stderr; the log thread and its files replace the bodies.
#include "foundation/Log.h"

#include "foundation/StringUtil.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// The writers below do not test this flag; they print whatever it holds, so skipping a line is up
// to the caller.
std::atomic<int> g_logEnabled{1};

std::string FormatArgs(const char* format, va_list args)
{
    // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A format error gives a negative length and, like an empty result, returns empty text.
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    return text;
}

void DebugOutput(std::string_view where, const std::string& message)
{
    std::fprintf(stderr, "[TICKPUMP]-[%.*s]: %s\n", static_cast<int>(where.size()), where.data(),
                 message.c_str());
}

} // namespace

std::string LogWhere(std::string_view pretty)
{
    // For "void CFoo::Bar(int)" the cut at "(" leaves "void CFoo::Bar", and the text after the
    // last space is "CFoo::Bar"; with no "(" the whole input goes on to the second cut.
    auto paren = pretty.find('(');
    auto name = pretty.substr(0, paren);
    auto space = name.rfind(' ');
    if (space != std::string_view::npos)
        name = name.substr(space + 1);
    return std::string(name);
}

void WriteLogLine(int, std::string_view where, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    auto message = FormatArgs(format, args);
    va_end(args);
    DebugOutput(where, message);
}

void WritePlainLogLine(int, std::string_view, int, const char*, ...) {}

void WriteErrorReport(std::string_view where, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    auto message = FormatArgs(format, args);
    va_end(args);
    DebugOutput(where, "error " + message);
}

int PostLog(int, const char*, int)
{
    return 0;
}

void DebugOutput(std::string_view text)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

int IsLogEnabled()
{
    return g_logEnabled.load();
}

void SetLogEnabled(int on)
{
    g_logEnabled.store(on);
}

void WriteErrorLog(const std::string& message, const char*, const char* function)
{
    // A string_view must not be built from a null pointer, so a null function name becomes "".
    DebugOutput(function ? function : "", message);
}
