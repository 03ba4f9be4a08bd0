/*
 * Converts between local dates and UTC seconds through one Qt time zone per calendar object.
 * MidnightOf remembers its results, and FromLocal hands 00:00:00 to it, so both agree on a day
 * whose midnight is skipped. HostMidnight checks the date, then asks the calendar, then checks the
 * 32-bit range. The cache changes inside const methods without a lock, so a calendar object must
 * stay on one thread at a time.
 */
#include "session/LocalCalendar.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace {

class CQtCalendar final : public ILocalCalendar
{
public:
    explicit CQtCalendar(const std::string& zoneId)
        : m_zone(zoneId.empty() ? QTimeZone::systemTimeZone() : QTimeZone(QByteArray::fromStdString(zoneId)))
    {
        if (!m_zone.isValid())
            m_zone = QTimeZone::utc();
    }

    std::optional<std::int64_t> MidnightOf(int year, int month, int day) const override
    {
        // The date's digits as one number: 2024, 3, 9 gives 20240309.
        const std::int32_t key = year * 10000 + month * 100 + day;
        if (auto found = m_midnights.find(key); found != m_midnights.end())
            return found->second;
        const QDate date(year, month, day);
        if (!date.isValid())
            return std::nullopt;
        std::optional<std::int64_t> seconds = FirstSecondOf(date);
        if (!seconds)
            return std::nullopt;
        // Bounds the memory: past 100000 days the whole cache goes, and later calls compute their
        // days again.
        if (m_midnights.size() > 100'000)
            m_midnights.clear();
        m_midnights.emplace(key, *seconds);
        return seconds;
    }

    std::optional<std::int64_t> FromLocal(const LocalDateTime& local) const override
    {
        if (local.hour == 0 && local.minute == 0 && local.second == 0)
            return MidnightOf(local.year, local.month, local.day);
        const QDate date(local.year, local.month, local.day);
        const QTime time(local.hour, local.minute, local.second);
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        const QDateTime at(date, time, m_zone);
        if (!at.isValid())
            return std::nullopt;
        return at.toSecsSinceEpoch();
    }

    bool ToLocal(std::int64_t utcSeconds, LocalDateTime& out) const override
    {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds, m_zone);
        // On failure out keeps what the caller had in it.
        if (!local.isValid())
            return false;
        const QDate date = local.date();
        const QTime time = local.time();
        out = {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
        return true;
    }

    std::int32_t StandardBiasMinutes(std::int64_t utcSeconds) const override
    {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc());
        // Qt counts seconds east of UTC, the bias counts minutes the other way: an offset of
        // -18000 becomes 300.
        return -m_zone.standardTimeOffset(at) / 60;
    }

private:
    // The first second of the local day: its midnight, or the end of a gap
    // that swallowed the midnight (a few zones change their clocks at 00:00;
    // Qt moves a time in a gap to either side of it).
    std::optional<std::int64_t> FirstSecondOf(const QDate& date) const
    {
        // Tries 00:00, 01:00 and 02:00 in turn, so a day that begins on a later or a broken hour
        // gives nothing.
        for (int hour = 0; hour < 3; ++hour) {
            const QDateTime local(date, QTime(hour, 0), m_zone);
            if (!local.isValid())
                continue;
            const std::int64_t seconds = local.toSecsSinceEpoch();
            // Converting back shows where Qt moved a skipped time. If clocks jump from 00:00 to
            // 01:00, midnight may come back as 23:00 of the day before; that is refused and 01:00
            // is tried. Moved forward, it already is 01:00 of this day and is taken.
            if (QDateTime::fromSecsSinceEpoch(seconds, m_zone).date() == date)
                return seconds;
        }
        return std::nullopt;
    }

    QTimeZone m_zone;
    // Midnights asked before: day bars ask the same days again and again.
    mutable std::unordered_map<std::int32_t, std::int64_t> m_midnights;
};

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

std::unique_ptr<ILocalCalendar> MakeLocalCalendar(const std::string& zoneId)
{
    return std::make_unique<CQtCalendar>(zoneId);
}

const ILocalCalendar& MachineCalendar()
{
    // Built on the first call and kept until the program ends, so its callers share one cache of
    // midnights.
    static const CQtCalendar machine{std::string()};
    return machine;
}

bool IsCalendarDate(std::int32_t yyyymmdd)
{
    const int year = yyyymmdd / 10000;
    const int month = yyyymmdd / 100 % 100;
    const int day = yyyymmdd % 100;
    // The year test also refuses zero and negative input: -20240101 gives the year -2024. The
    // month must be in range before it indexes kDays.
    if (year < 1901 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 20240229 passes with 29 days; 21000229 fails, as 2100 divides by 100 but not by 400.
    const int days = month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
    return day <= days;
}

std::optional<std::int32_t> HostMidnight(const ILocalCalendar& calendar, std::int32_t yyyymmdd)
{
    if (!IsCalendarDate(yyyymmdd))
        return std::nullopt;
    const auto midnight = calendar.MidnightOf(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100);
    // Tested in 64 bits before the cast, which would otherwise change the value. In UTC, 20380120
    // gives 2147558400, above the largest 2147483647; 19010101 passes the date check but lies
    // below the smallest.
    if (!midnight || *midnight < std::numeric_limits<std::int32_t>::min() ||
        *midnight > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*midnight);
}

std::string FormatLocalTime(const ILocalCalendar& calendar, std::int64_t utcSeconds)
{
    LocalDateTime local;
    if (!calendar.ToLocal(utcSeconds, local))
        return {};
    char text[48];
    // Zero padding keeps the fields at fixed widths, as in "20240309 140507".
    std::snprintf(text, sizeof text, "%04d%02d%02d %02d%02d%02d", local.year, local.month, local.day,
                  local.hour, local.minute, local.second);
    return text;
}
