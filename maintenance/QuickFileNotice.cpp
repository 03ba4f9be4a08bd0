/*
 * Turns the name of an unpacked archive's last entry into the record frame that reports it.
 * DateOfName takes the date out of the name, and Build puts that date through LocalSeconds twice,
 * for 9:30 and 15:30, before it lays the payload behind the frame head.
 */
#include "maintenance/QuickFileNotice.h"

#include "foundation/core/ByteWriter.h"
#include "hostlink/wire/HostMessages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace QuickFileNotice {

namespace {

constexpr int kFirstYear = 1900;

} // namespace

std::optional<QuickDate> DateOfName(std::string_view name)
{
    // The size test also keeps substr(2) below from throwing on a name shorter than two
    // characters.
    if (name.find('.') == std::string_view::npos || name.size() < 3)
        return std::nullopt;
    const std::string rest(name.substr(2));
    QuickDate date;
    const int read = std::sscanf(rest.c_str(), "%d-%d-%d", &date.year, &date.month, &date.day);
    if (read < 1)
        return std::nullopt;
    // "D\2024-03.x" leaves "2024-03.x", so two numbers are read and the date becomes 2024-03-01.
    if (read < 2)
        date.month = 1;
    if (read < 3)
        date.day = 1;
    if (date.year < kFirstYear || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > DaysInMonth(date.year, date.month))
        return std::nullopt;
    return date;
}

std::int64_t LocalSeconds(QuickDate date, int hour, int minute)
{
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // A negative flag lets mktime work out itself whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(t);
}

std::string Build(std::string_view entryName, QuickDate date)
{
    const std::int64_t first = LocalSeconds(date, 9, 30);
    const std::int64_t last = LocalSeconds(date, 15, 30);
    if (first < 0 || last < 0)
        return {};
    std::string name(entryName.substr(0, kNameBytes));
    std::replace(name.begin(), name.end(), '/', '\\');
    // Pads a short name, so the three numbers after it keep their offsets.
    name.resize(kNameBytes, '\0');
    std::string frame = HostFrame::Head(kHostFrameRecords, kSubType, 1);
    ByteWriter writer;
    writer.Bytes(name);
    writer.I32(static_cast<std::int32_t>(first));
    writer.I32(static_cast<std::int32_t>(last));
    writer.I32(0);
    frame += writer.Take();
    return frame;
}

} // namespace QuickFileNotice
