/*
 * Turns records queued by busy threads into finished log lines. RegisterSite stores a call site's
 * fixed values once and gives back a number, and a record carries that number, a time and the raw
 * argument values. ComposeRecord later looks the number up, feeds the values to the formatter
 * through RecordArgs and builds one line for the file and one for stderr. The site registry is the
 * state shared between threads, guarded by its mutex, while the text buffers are kept per thread.
 */
#include "foundation/log/DeferredLine.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/CMutex.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/LogFormat.h"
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

const std::string& TimeText(std::time_t when)
{
    // Lines of the same second reuse the text, so the local time is formatted once per second and
    // thread. The returned reference holds only until this thread's next call with another second.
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
    // The keys view the strings inside `sites`, so a stored Site must never be changed or removed.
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
    // Numbers start at 1, so number 3 reads sites[2], and 0 stays free to mean "not registered".
    if (number == 0 || number > registry.sites.size())
        return false;
    // The views handed out outlive the lock because a stored site neither moves nor changes.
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
    // A null format is kept as an empty one, since a string_view must not be built from a null
    // pointer.
    const std::string_view formatText = format ? std::string_view(format) : std::string_view();
    auto& registry = Sites();
    try {
        CMutexLock lock(registry.mutex);
        const auto found = registry.numbers.find({type, where, line, formatText});
        if (found != registry.numbers.end())
            return found->second;
        // Keeps the new number within 32 bits.
        if (registry.sites.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
            return 0;
        // Stored before it is indexed, because the map's key must view these copies and not the
        // caller's texts.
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

// The values of a record's argument part, in their order.
class RecordArgs final : public logformat::ArgSource
{
public:
    explicit RecordArgs(std::string_view args) : m_in(args) {}

    bool Next(const logformat::Request&, logformat::Arg& arg) override
    {
        if (m_in.AtEnd())
            return false;
        const auto tag = static_cast<ArgTag>(m_in.U8());
        switch (tag) {
        case kText:
            // The text is a view into the record, so the record must outlive the formatting.
            arg = {logformat::ArgKind::Text, 0, m_in.TakeView(m_in.U32())};
            break;
        case kSigned32:
            // The step through int32 restores the sign: -1 is stored as FFFFFFFF and would
            // otherwise read as 4294967295.
            arg = {
                logformat::ArgKind::Signed,
                static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(m_in.U32()))),
                {}};
            break;
        case kUnsigned32:
            arg = {logformat::ArgKind::Unsigned, m_in.U32(), {}};
            break;
        case kSigned:
            arg = {logformat::ArgKind::Signed, m_in.U64(), {}};
            break;
        case kUnsigned:
            arg = {logformat::ArgKind::Unsigned, m_in.U64(), {}};
            break;
        case kDouble:
            arg = {logformat::ArgKind::Double, m_in.U64(), {}};
            break;
        default:
            return false;
        }
        return m_in.Ok();
    }

private:
    ByteReader m_in;
};

} // namespace

bool ComposeRecord(std::string_view record, int& type, std::string& fileLine, std::string& debugLine)
{
    ByteReader in(record);
    const std::uint32_t site = in.U32();
    const auto when = static_cast<std::time_t>(static_cast<std::int64_t>(in.U64()));
    int line = 0;
    std::string_view where;
    std::string_view format;
    // Checked before either line is touched, so a refused record leaves both as they were.
    if (!in.Ok() || !FindSite(site, type, where, line, format))
        return false;
    thread_local std::string message;
    message.clear();
    message.reserve(format.size() + record.size());
    // The values start behind the 4-byte site number and the 8-byte time, at offset 12.
    RecordArgs args(record.substr(in.Position()));
    logformat::AppendMessage(message, format, args);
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
