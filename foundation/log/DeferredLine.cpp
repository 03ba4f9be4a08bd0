#include "foundation/log/DeferredLine.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/CMutex.h"
#include "foundation/log/CLogThread1.h"
#include "platform/LocalTime.h"

#include <charconv>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>

namespace deferredlog {

namespace {

// "【" and "】" in GBK, as the lines formatted at once have them.
constexpr std::string_view kOpen = "\xA1\xBE";
constexpr std::string_view kClose = "\xA1\xBF";

struct Arg
{
    ArgTag tag = kSigned;
    std::uint64_t bits = 0;
    std::string_view text;
};

bool ReadArg(ByteReader& in, Arg& arg)
{
    arg.tag = static_cast<ArgTag>(in.U8());
    if (arg.tag == kText) {
        arg.text = in.TakeView(in.U32());
        return in.Ok();
    }
    if (arg.tag == kSigned32) {
        arg.tag = kSigned;
        arg.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(in.U32())));
        return in.Ok();
    }
    if (arg.tag == kUnsigned32) {
        arg.tag = kUnsigned;
        arg.bits = in.U32();
        return in.Ok();
    }
    arg.bits = in.U64();
    return in.Ok() && arg.tag >= kSigned && arg.tag <= kDouble;
}

double AsDouble(const Arg& arg)
{
    if (arg.tag == kSigned)
        return static_cast<double>(static_cast<std::int64_t>(arg.bits));
    if (arg.tag == kUnsigned)
        return static_cast<double>(arg.bits);
    double d = 0;
    std::memcpy(&d, &arg.bits, sizeof d);
    return d;
}

long long AsSigned(const Arg& arg)
{
    return arg.tag == kDouble ? static_cast<long long>(AsDouble(arg)) : static_cast<long long>(arg.bits);
}

// snprintf of one conversion into the end of `out`.
template <class T> void AppendFormatted(std::string& out, const std::string& directive, T value)
{
    char small[128];
    const int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, directive.c_str(), value);
    out.resize(at + static_cast<std::size_t>(n));
}

// One conversion: `flags` holds flags, width and precision, `conversion` the letter.
void AppendConversion(std::string& out, std::string_view flags, char conversion, const Arg& arg)
{
    // The plain forms most lines use, made without printf.
    if (flags.empty()) {
        if (conversion == 's' && arg.tag == kText) {
            out.append(arg.text.substr(0, arg.text.find('\0')));
            return;
        }
        if ((conversion == 'd' || conversion == 'i' || conversion == 'u') && arg.tag != kDouble) {
            char number[24];
            const auto bits = static_cast<unsigned long long>(AsSigned(arg));
            const auto end =
                conversion == 'u'
                    ? std::to_chars(number, number + sizeof number, bits).ptr
                    : std::to_chars(number, number + sizeof number, static_cast<long long>(bits)).ptr;
            out.append(number, static_cast<std::size_t>(end - number));
            return;
        }
    }
    std::string directive = "%";
    directive.append(flags);
    switch (conversion) {
    case 'd':
    case 'i':
        AppendFormatted(out, directive + "lld", AsSigned(arg));
        return;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        AppendFormatted(out, directive + "ll" + conversion, static_cast<unsigned long long>(AsSigned(arg)));
        return;
    case 'c':
        AppendFormatted(out, directive + "c", static_cast<int>(AsSigned(arg)));
        return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        AppendFormatted(out, directive + conversion, AsDouble(arg));
        return;
    case 's':
        if (arg.tag == kText)
            AppendFormatted(out, directive + "s", std::string(arg.text).c_str());
        else
            AppendFormatted(out, directive + "lld", AsSigned(arg));
        return;
    default:
        AppendFormatted(out, directive + "llx", static_cast<unsigned long long>(arg.bits)); // %p and the like
        return;
    }
}

const std::string& TimeText(std::time_t when)
{
    thread_local std::time_t second = -1;
    thread_local std::string text;
    if (when != second) {
        second = when;
        text = platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", when);
    }
    return text;
}

struct Site
{
    int type = 0;
    std::string where;
    int line = 0;
    std::string format;
};

// Every site registered, numbered from 1 in their order. Never destroyed: the
// log thread still makes lines after the program's statics are gone.
struct SiteRegistry
{
    CMutex mutex;
    std::deque<Site> sites TP_GUARDED_BY(mutex); // elements never move
    std::map<std::tuple<int, std::string_view, int, std::string_view>, std::uint32_t>
        numbers TP_GUARDED_BY(mutex);
};

SiteRegistry& Sites()
{
    static SiteRegistry& registry = *new SiteRegistry;
    return registry;
}

// The site's type, names and format, valid for the program's life.
bool FindSite(std::uint32_t number, int& type, std::string_view& where, int& line, std::string_view& format)
{
    auto& registry = Sites();
    CMutexLock lock(registry.mutex);
    if (number == 0 || number > registry.sites.size())
        return false;
    const Site& site = registry.sites[number - 1];
    type = site.type;
    where = site.where;
    line = site.line;
    format = site.format;
    return true;
}

} // namespace

std::uint32_t RegisterSite(int type, std::string_view where, int line, const char* format)
{
    const std::string_view formatText = format ? std::string_view(format) : std::string_view();
    auto& registry = Sites();
    try {
        CMutexLock lock(registry.mutex);
        const auto found = registry.numbers.find({type, where, line, formatText});
        if (found != registry.numbers.end())
            return found->second;
        if (registry.sites.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
            return 0;
        registry.sites.push_back(Site{type, std::string(where), line, std::string(formatText)});
        const Site& site = registry.sites.back();
        const auto number = static_cast<std::uint32_t>(registry.sites.size());
        try {
            registry.numbers.emplace(
                std::make_tuple(type, std::string_view(site.where), line, std::string_view(site.format)),
                number);
        } catch (...) {
            // Still numbered: the same site may only get a second number.
        }
        return number;
    } catch (...) {
        return 0;
    }
}

CLogThread1* RunningLog()
{
    auto& log = CLogThread1::Global();
    return log.EnsureStarted() ? &log : nullptr;
}

int PostMade(CLogThread1& log, void (*make)(std::string& record, const void* context), const void* context)
{
    return log.PostDeferredMade(make, context);
}

namespace {

// printf's formatting of `format` with the values of a record's argument
// part, into `out` (replacing what it held).
void FormatArgsInto(std::string& out, std::string_view format, std::string_view args)
{
    ByteReader in(args);
    out.clear();
    out.reserve(format.size() + args.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            // The text up to the next conversion in one piece.
            const auto next = format.find('%', i);
            const auto end = next == std::string_view::npos ? format.size() : next;
            out.append(format.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Flags, width and precision; the length letters are the value's business.
        std::size_t j = i + 1;
        while (j < format.size() &&
               std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos)
            ++j;
        const std::string_view flags = format.substr(i + 1, j - i - 1);
        while (j < format.size() && std::string_view("hlLqjzt").find(format[j]) != std::string_view::npos)
            ++j;
        if (j >= format.size()) {
            out.append(format.substr(i)); // a conversion cut short stays as it is
            break;
        }
        Arg arg;
        if (in.AtEnd() || !ReadArg(in, arg)) {
            out.append(format.substr(i, j - i + 1)); // no value for it
        } else {
            AppendConversion(out, flags, format[j], arg);
        }
        i = j;
    }
}

} // namespace

bool ComposeRecord(std::string_view record, int& type, std::string& fileLine, std::string& debugLine)
{
    ByteReader in(record);
    const std::uint32_t site = in.U32();
    const auto when = static_cast<std::time_t>(static_cast<std::int64_t>(in.U64()));
    int line = 0;
    std::string_view where;
    std::string_view format;
    if (!in.Ok() || !FindSite(site, type, where, line, format))
        return false;
    thread_local std::string message;
    FormatArgsInto(message, format, record.substr(in.Position()));
    fileLine.assign(TimeText(when));
    fileLine.append(kOpen);
    fileLine.append(where);
    fileLine += ';';
    char number[24];
    fileLine.append(
        number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, line).ptr - number));
    fileLine.append(kClose);
    fileLine += ": ";
    AppendMessageWithEndMark(fileLine, message);
    debugLine.assign("[TICKPUMP]-[");
    debugLine.append(where);
    debugLine += "]: ";
    debugLine += message;
    return true;
}

} // namespace deferredlog
