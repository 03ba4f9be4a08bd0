// Log lines formatted on the log thread. A busy thread (the one receiving the
// quote servers' answers) hands over the line's values as they are (numbers
// and copies of texts) behind the number of its call site, straight into the
// log thread's queue (CLogThread1::PostDeferredMade); the log thread makes the
// text from the site's format and writes it to the log file and to stderr.
// With the log switch off nothing is done: not even the arguments are
// evaluated. A deferred line keeps its place among every other line posted.
//
//   LOG_LINE_DEFERRED("path=%s; sequence=%d", path.c_str(), sequence);
//
// Arguments: integers, floating-point numbers, and texts (const char*,
// std::string, std::string_view); the format is checked as printf's is. The
// line is made as every line is (LogFormat.h): a text value is bounded and its
// control bytes escaped.
#pragma once

#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

class CLogThread1;

namespace deferredlog {

enum ArgTag : std::uint8_t
{
    kSigned = 1,
    kUnsigned = 2,
    kDouble = 3,
    kText = 4,
    kSigned32 = 5, // integers of 32 bits or less: four bytes
    kUnsigned32 = 6,
};

// A call site's fixed part of its lines, kept once for the program's life (a
// copy: a library unloaded later takes nothing with it): the file type, the
// "Class::Method", the source line and the format. Records name it by the
// number this returns; the same four values get the same number. 0 when it
// cannot be kept (its lines are then dropped).
std::uint32_t RegisterSite(int type, std::string_view where, int line, const char* format);

// The process-wide log thread, started on demand; null when it cannot run.
CLogThread1* RunningLog();
// Posts a record made by `make(record, context)` straight into the log
// thread's queue (no copy on the way); 1 when queued.
int PostMade(CLogThread1& log, void (*make)(std::string& record, const void* context), const void* context);

// A value as a record holds it: its tag, then its bits (four bytes for the
// 32-bit tags, eight otherwise) or its text's 32-bit length and bytes.
struct Field
{
    ArgTag tag = kSigned;
    std::uint64_t bits = 0;
    std::string_view text;
};

template <class T> Field ToField(const T& value)
{
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, bool> ||
                  (std::is_integral_v<V> && std::is_signed_v<V> && sizeof(V) <= sizeof(std::int32_t))) {
        return {kSigned32, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), {}};
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        return {kSigned, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), {}};
    } else if constexpr (std::is_integral_v<V> && sizeof(V) <= sizeof(std::uint32_t)) {
        return {kUnsigned32, static_cast<std::uint32_t>(value), {}};
    } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
        return {kUnsigned, static_cast<std::uint64_t>(value), {}};
    } else if constexpr (std::is_floating_point_v<V>) {
        double d = static_cast<double>(value);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return {kDouble, bits, {}};
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        // A line shows a text's head only (AppendLogText): the record keeps a
        // byte more than that, so that the log thread sees it goes on.
        const std::string_view text(value);
        return {kText, 0, text.substr(0, kLogTextBytes + 1)};
    } else {
        static_assert(std::is_convertible_v<const T&, std::string_view>, "not a loggable value");
    }
}

inline std::size_t FieldBytes(const Field& field)
{
    if (field.tag == kText)
        return 5 + field.text.size();
    return field.tag == kSigned32 || field.tag == kUnsigned32 ? 5 : 9;
}

inline char* PutLittleEndian(char* out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out + bytes;
}

// Writes the field at `out` (FieldBytes of room); returns the end.
inline char* PutField(char* out, const Field& field)
{
    *out++ = static_cast<char>(field.tag);
    if (field.tag == kText) {
        out = PutLittleEndian(out, field.text.size(), 4);
        if (!field.text.empty())
            std::memcpy(out, field.text.data(), field.text.size());
        return out + field.text.size();
    }
    return PutLittleEndian(out, field.bits, field.tag == kSigned32 || field.tag == kUnsigned32 ? 4 : 8);
}

// A line's record, made on the calling thread up to the bytes: the site, the
// time and the values (texts as views of the caller's).
template <std::size_t N> struct Line
{
    std::uint32_t site = 0;
    std::int64_t when = 0;
    std::array<Field, N> fields;
};

// Appends the record of the line to `record` in one piece.
template <std::size_t N> void AppendLine(std::string& record, const Line<N>& line)
{
    std::size_t bytes = 12;
    for (const auto& field : line.fields)
        bytes += FieldBytes(field);
    const std::size_t at = record.size();
    record.resize(at + bytes);
    char* out = PutLittleEndian(record.data() + at, line.site, 4);
    out = PutLittleEndian(out, static_cast<std::uint64_t>(line.when), 8);
    for (const auto& field : line.fields)
        out = PutField(out, field);
}

// Posts the line's record into `log`'s queue; 1 when queued.
template <std::size_t N> int PostLine(CLogThread1& log, const Line<N>& line)
{
    return PostMade(
        log,
        [](std::string& record, const void* context) {
            AppendLine(record, *static_cast<const Line<N>*>(context));
        },
        &line);
}

// What the log thread makes of a record: the line's file type, the line for
// the file and the line for stderr. False for a record that does not read.
bool ComposeRecord(std::string_view record, int& type, std::string& fileLine, std::string& debugLine);

// Only for the compiler's check of a format against its arguments.
inline void CheckFormat(const char*, ...) __attribute__((format(printf, 1, 2)));
inline void CheckFormat(const char*, ...) {}

} // namespace deferredlog

// A line of a registered site (the format is the site's; it is passed only
// for the compiler's check), while the log switch is on.
template <class... Args> void WriteDeferredLogLine(std::uint32_t site, const char*, const Args&... args)
{
    if (!IsLogEnabled() || site == 0)
        return;
    CLogThread1* log = deferredlog::RunningLog();
    if (!log)
        return;
    const deferredlog::Line<sizeof...(Args)> line{
        site, static_cast<std::int64_t>(std::time(nullptr)), {deferredlog::ToField(args)...}};
    deferredlog::PostLine(*log, line);
}

// The format of a line: the first of the macro's arguments.
#define TP_DEFERRED_FORMAT(format, ...) format

// The site is registered on its first line; the format must be a literal.
// With the log switch off the arguments are not evaluated.
#define LOG_LINE_DEFERRED(...)                                                                               \
    do {                                                                                                     \
        if (false)                                                                                           \
            deferredlog::CheckFormat(__VA_ARGS__);                                                           \
        if (!IsLogEnabled())                                                                                 \
            break;                                                                                           \
        static const std::uint32_t tpDeferredSite =                                                          \
            deferredlog::RegisterSite(LOG_TYPE_LOG, TP_LOG_SITE, __LINE__, TP_DEFERRED_FORMAT(__VA_ARGS__)); \
        WriteDeferredLogLine(tpDeferredSite, __VA_ARGS__);                                                   \
    } while (0)
