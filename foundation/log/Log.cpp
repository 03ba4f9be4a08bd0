#include "foundation/log/Log.h"

#include "foundation/core/CMutex.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/LogFormat.h"
#include "foundation/log/LogHead.h"
#include "foundation/log/LogRollOver.h"
#include "platform/File.h"
#include "platform/LocalTime.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>

namespace {

// "【" and "】" in GBK: log text is GBK bytes.
constexpr const char* kOpen = "\xA1\xBE";
constexpr const char* kClose = "\xA1\xBF";

std::atomic<int> g_logEnabled{1};

CMutex g_flagMutex;
std::function<bool()> g_errorLogFlag TP_GUARDED_BY(g_flagMutex);

std::string LocalTimeText()
{
    return platform::LocalTimeText("%Y-%m-%d %H:%M:%S");
}

// What a thread builds its lines in, kept from line to line: a line costs no
// allocation once the buffers have grown, and the time text is made once a second.
struct LineBuffers
{
    std::string message;
    std::string line;
    std::string debug;
    std::time_t second = -1;
    std::string timeText;
};

LineBuffers& Buffers()
{
    thread_local LineBuffers buffers;
    return buffers;
}

const std::string& TimeText(LineBuffers& buffers)
{
    const std::time_t now = std::time(nullptr);
    if (now != buffers.second) {
        buffers.second = now;
        buffers.timeText = platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", now);
    }
    return buffers.timeText;
}

// The values of a call's variable arguments, read as the format's
// conversions ask for them (the compiler checked that they match).
class CallArgs final : public logformat::ArgSource
{
public:
    explicit CallArgs(va_list args) { va_copy(m_args, args); }
    ~CallArgs() { va_end(m_args); }
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;

    bool Next(const logformat::Request& request, logformat::Arg& arg) override
    {
        switch (request.conversion) {
        case '*':
            return Signed(arg, va_arg(m_args, int));
        case 'd':
        case 'i':
            return SignedOf(request.length, arg);
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return UnsignedOf(request.length, arg);
        case 'c':
            if (request.length == "l")
                m_char = static_cast<char>(va_arg(m_args, wint_t));
            else
                m_char = static_cast<char>(va_arg(m_args, int));
            arg = {logformat::ArgKind::Text, 0, std::string_view(&m_char, 1)};
            return true;
        case 's':
            return Text(request, arg);
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const double value = request.length == "L" ? static_cast<double>(va_arg(m_args, long double))
                                                       : va_arg(m_args, double);
            arg.kind = logformat::ArgKind::Double;
            std::memcpy(&arg.bits, &value, sizeof value);
            return true;
        }
        case 'p':
        case 'n':
            arg = {logformat::ArgKind::Unsigned, reinterpret_cast<std::uintptr_t>(va_arg(m_args, void*)), {}};
            return true;
        default:
            return false;
        }
    }

private:
    static bool Signed(logformat::Arg& arg, long long value)
    {
        arg = {logformat::ArgKind::Signed, static_cast<std::uint64_t>(value), {}};
        return true;
    }
    static bool Unsigned(logformat::Arg& arg, unsigned long long value)
    {
        arg = {logformat::ArgKind::Unsigned, value, {}};
        return true;
    }
    bool SignedOf(std::string_view length, logformat::Arg& arg)
    {
        if (length == "hh")
            return Signed(arg, static_cast<signed char>(va_arg(m_args, int)));
        if (length == "h")
            return Signed(arg, static_cast<short>(va_arg(m_args, int)));
        if (length == "l")
            return Signed(arg, va_arg(m_args, long));
        if (length == "ll" || length == "q")
            return Signed(arg, va_arg(m_args, long long));
        if (length == "j")
            return Signed(arg, va_arg(m_args, std::intmax_t));
        if (length == "z")
            return Signed(arg, va_arg(m_args, std::make_signed_t<std::size_t>));
        if (length == "t")
            return Signed(arg, va_arg(m_args, std::ptrdiff_t));
        return Signed(arg, va_arg(m_args, int));
    }
    bool UnsignedOf(std::string_view length, logformat::Arg& arg)
    {
        if (length == "hh")
            return Unsigned(arg, static_cast<unsigned char>(va_arg(m_args, unsigned)));
        if (length == "h")
            return Unsigned(arg, static_cast<unsigned short>(va_arg(m_args, unsigned)));
        if (length == "l")
            return Unsigned(arg, va_arg(m_args, unsigned long));
        if (length == "ll" || length == "q")
            return Unsigned(arg, va_arg(m_args, unsigned long long));
        if (length == "j")
            return Unsigned(arg, va_arg(m_args, std::uintmax_t));
        if (length == "z")
            return Unsigned(arg, va_arg(m_args, std::size_t));
        if (length == "t")
            return Unsigned(arg, static_cast<std::uint64_t>(va_arg(m_args, std::ptrdiff_t)));
        return Unsigned(arg, va_arg(m_args, unsigned));
    }
    // A text is read up to its zero byte, its precision or one byte past
    // what a line shows of it, whichever comes first: a text of megabytes
    // costs no more than its head.
    bool Text(const logformat::Request& request, logformat::Arg& arg)
    {
        arg.kind = logformat::ArgKind::Text;
        if (request.length == "l") {
            va_arg(m_args, const wchar_t*);
            arg.text = "(wide text)";
            return true;
        }
        const char* text = va_arg(m_args, const char*);
        if (!text) {
            arg.text = "(null)";
            return true;
        }
        arg.text = std::string_view(text, strnlen(text, std::min(request.precision, kLogTextBytes + 1)));
        return true;
    }

    va_list m_args;
    char m_char = 0;
};

// Makes the message of `format` and its values in `out`.
void FormatInto(std::string& out, const char* format, va_list args)
{
    out.clear();
    if (!format)
        return;
    CallArgs values(args);
    logformat::AppendMessage(out, format, values);
}

const std::string& BuildLine(LineBuffers& buffers, std::string_view where, int line)
{
    std::string& text = buffers.line;
    text.assign(TimeText(buffers));
    text += kOpen;
    text.append(where);
    text += ';';
    char number[16];
    const int digits = std::snprintf(number, sizeof number, "%d", line);
    text.append(number, digits > 0 ? static_cast<std::size_t>(digits) : 0);
    text += kClose;
    text += ": ";
    AppendMessageWithEndMark(text, buffers.message);
    return text;
}

void DebugLine(LineBuffers& buffers, std::string_view where)
{
    std::string& text = buffers.debug;
    text.assign("[TICKPUMP]-[");
    text.append(where);
    text += "]: ";
    text += buffers.message;
    DebugOutput(text);
}

void PostLine(int type, const std::string& line)
{
    auto& log = CLogThread1::Global();
    if (log.EnsureStarted())
        log.PostData(type, line.data(), static_cast<int>(line.size()));
}

bool ErrorLogFlag()
{
    CMutexLock lock(g_flagMutex);
    return g_errorLogFlag && g_errorLogFlag();
}

// The name of a qualified scope's last component without template arguments.
std::string_view StripTemplateArgs(std::string_view name)
{
    auto angle = name.find('<');
    return angle == std::string_view::npos ? name : name.substr(0, angle);
}

// Splits a qualified name at the "::" that are outside angle brackets and parentheses.
std::vector<std::string_view> SplitScopes(std::string_view name)
{
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<' || c == '(')
            ++depth;
        else if ((c == '>' || c == ')') && depth > 0)
            --depth;
        else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            parts.push_back(name.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    parts.push_back(name.substr(start));
    return parts;
}

// The qualified name at the end of `text`: back to the first space, '*' or '&'
// outside angle brackets and parentheses.
std::string_view TrailingQualifiedName(std::string_view text)
{
    int depth = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        char c = text[i - 1];
        if (c == '>' || c == ')')
            ++depth;
        else if ((c == '<' || c == '(') && depth > 0)
            --depth;
        else if (depth == 0 && (c == ' ' || c == '*' || c == '&'))
            return text.substr(i);
    }
    return text;
}

// Position of the '(' that opens the parameter list ending at the last ')'.
std::size_t ParameterListStart(std::string_view text)
{
    auto close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::string_view::npos;
    int depth = 0;
    for (std::size_t i = close + 1; i > 0; --i) {
        char c = text[i - 1];
        if (c == ')')
            ++depth;
        else if (c == '(' && --depth == 0)
            return i - 1;
    }
    return std::string_view::npos;
}

bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where "operator" begins as a whole word in a function name, or npos.
std::size_t OperatorStart(std::string_view name)
{
    for (auto pos = name.rfind("operator"); pos != std::string_view::npos;
         pos = pos == 0 ? std::string_view::npos : name.rfind("operator", pos - 1)) {
        bool wordStart = pos == 0 || !IsIdentifierChar(name[pos - 1]);
        auto after = pos + 8;
        bool wordEnd = after >= name.size() || !IsIdentifierChar(name[after]) || name[after] == ' ';
        if (wordStart && wordEnd)
            return pos;
    }
    return std::string_view::npos;
}

} // namespace

std::string LogWhere(std::string_view pretty)
{
    // The template arguments a compiler appends: " [with T = int]" or " [T = int]".
    if (!pretty.empty() && pretty.back() == ']')
        if (auto bracket = pretty.rfind(" ["); bracket != std::string_view::npos)
            pretty = pretty.substr(0, bracket);
    // A lambda reports its enclosing function.
    for (std::string_view marker : {std::string_view("::<lambda"), std::string_view("::(anonymous class)"),
                                    std::string_view("::(lambda")})
        if (auto pos = pretty.find(marker); pos != std::string_view::npos)
            pretty = pretty.substr(0, pos);

    auto open = ParameterListStart(pretty);
    std::string_view name = open == std::string_view::npos ? pretty : pretty.substr(0, open);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);

    std::string_view scope;
    std::string_view method;
    if (auto op = OperatorStart(name); op != std::string_view::npos) {
        method = name.substr(op);
        auto prefix = name.substr(0, op);
        if (prefix.size() >= 2 && prefix.substr(prefix.size() - 2) == "::")
            scope = TrailingQualifiedName(prefix.substr(0, prefix.size() - 2));
    } else {
        auto qualified = TrailingQualifiedName(name);
        auto parts = SplitScopes(qualified);
        method = parts.back();
        if (parts.size() > 1)
            scope = parts[parts.size() - 2];
        // A template function's own arguments are not part of its name.
        if (!method.empty() && method.front() != '~')
            method = StripTemplateArgs(method);
    }
    if (!scope.empty()) {
        auto scopes = SplitScopes(scope);
        scope = StripTemplateArgs(scopes.back());
    }
    std::string where;
    if (!scope.empty()) {
        where.append(scope);
        where += "::";
    }
    where.append(method);
    return where.empty() ? std::string(pretty) : where;
}

void AppendMessageWithEndMark(std::string& line, std::string_view message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    line.append(message);
    // A message that ends in a full stop of its own (".", or GBK's "。" or
    // "．", whose bytes no other GBK character ends in: a trailing byte is
    // 0x40 or above) keeps it as the line's only one: "\r\n" alone follows.
    const bool stopped =
        message.ends_with('.') || message.ends_with("\xA1\xA3") || message.ends_with("\xA3\xAE");
    line += stopped ? "\r\n" : ".\r\n";
}

LogSite::LogSite(std::string_view prettyFunction)
{
    const std::string where = LogWhere(prettyFunction);
    const std::size_t length = std::min(where.size(), sizeof m_name);
    where.copy(m_name, length);
    m_length = static_cast<unsigned char>(length);
}

void WriteLogLine(int type, std::string_view where, int line, const char* format, ...)
{
    LineBuffers& buffers = Buffers();
    va_list args;
    va_start(args, format);
    FormatInto(buffers.message, format, args);
    va_end(args);
    if (IsLogEnabled())
        PostLine(type, BuildLine(buffers, where, line));
    DebugLine(buffers, where);
}

void WritePlainLogLine(int type, std::string_view where, int line, const char* format, ...)
{
    if (!IsLogEnabled())
        return;
    LineBuffers& buffers = Buffers();
    va_list args;
    va_start(args, format);
    FormatInto(buffers.message, format, args);
    va_end(args);
    PostLine(type, BuildLine(buffers, where, line));
}

void WriteErrorReport(std::string_view where, int line, const char* format, ...)
{
    LineBuffers& buffers = Buffers();
    va_list args;
    va_start(args, format);
    FormatInto(buffers.message, format, args);
    va_end(args);
    const std::string& text = BuildLine(buffers, where, line);
    DebugLine(buffers, where);
    // The error line reaches the error file whatever the switch is, and only
    // once: the ordinary form of type 1 would write the same line again.
    PostLine(LOG_TYPE_ERROR, text);
    if (IsLogEnabled())
        PostLine(LOG_TYPE_LOG, text);
}

int PostLog(int type, const char* text, int len)
{
    auto& log = CLogThread1::Global();
    if (!text || len < 0 || !log.EnsureStarted())
        return 0;
    return log.PostData(type, text, len);
}

int IsLogEnabled()
{
    return g_logEnabled.load(std::memory_order_acquire);
}

void SetLogEnabled(int on)
{
    g_logEnabled.store(on, std::memory_order_release);
}

void SetErrorLogFlagSource(std::function<bool()> flag)
{
    CMutexLock lock(g_flagMutex);
    g_errorLogFlag = std::move(flag);
}

namespace {

// The two files of WriteErrorLog roll over as the log files do: past
// CLogThread1::kRollOverBytes the file is moved aside (never replacing a file;
// the newest CLogThread1::kKeptRolledFiles rolled files are kept) and the line
// starts a new one. A failed move leaves the file taking lines.
void AppendRolling(const std::string& path, std::string_view line)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && static_cast<std::int64_t>(size) > CLogThread1::kRollOverBytes) {
        std::string error;
        MoveLogAside(path, CLogThread1::kKeptRolledFiles, &error);
    }
    platform::AppendToFile(path, line);
}

} // namespace

void WriteErrorLog(const std::string& message, const char* sourceFile, const char* function)
{
    const char* file = sourceFile ? sourceFile : "";
    const char* func = function ? function : "";
    auto now = LocalTimeText();
    // The message is one text value: bounded and escaped as a line's values are.
    std::string text;
    std::string_view whole = message;
    while (!whole.empty() && (whole.back() == '\n' || whole.back() == '\r'))
        whole.remove_suffix(1);
    AppendLogText(text, whole);
    if (ErrorLogFlag()) {
        std::string line = now + kOpen + func + kClose + ":";
        AppendMessageWithEndMark(line, text);
        AppendRolling(ProgramPath("\\Log.inf"), line);
    }
    std::string line = now + kOpen + file + ";" + func + ";204;20131212" + kClose + ": ";
    AppendMessageWithEndMark(line, text);
    AppendRolling(ProgramPath("\\Error.inf"), line);
}

void FlushLog(int timeoutMs)
{
    CLogThread1::Global().Flush(timeoutMs);
}
