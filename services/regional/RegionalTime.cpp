/*
 * Converts between UTC seconds and local dates and clock times in two separate ways. GetMKZeroTime
 * works by arithmetic from a given hour offset and the shared CDstCalendar, so the machine's zone
 * plays no part, while CQtLocalTime asks a QTimeZone fixed at construction. The ILocalTimeProvider
 * methods defined here are fallbacks for providers that know no more than a standard offset. The
 * two text parsers forward to RegionalStreams.
 */
#include "services/regional/RegionalTime.h"

#include "services/regional/CDstCalendar.h"
#include "services/regional/RegionalStreams.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <chrono>
#include <limits>

namespace {

class CQtLocalTime final : public ILocalTimeProvider
{
public:
    explicit CQtLocalTime(const std::string& zoneId)
        : m_zone(zoneId.empty() ? QTimeZone::systemTimeZone() : QTimeZone(QByteArray::fromStdString(zoneId)))
    {}
    std::int32_t LocalDate(std::int64_t utcSeconds) const override
    {
        const QDate date = QDateTime::fromSecsSinceEpoch(utcSeconds, m_zone).date();
        if (!date.isValid())
            return 0;
        return date.year() * 10000 + date.month() * 100 + date.day();
    }
    std::int32_t StandardOffsetSeconds() const override
    {
        // The offset is taken as of now, because a zone's standard time can differ between periods
        // of its history; daylight saving is not part of it.
        return m_zone.standardTimeOffset(QDateTime::currentDateTimeUtc());
    }
    bool LocalToUtc(std::int32_t date, std::int32_t secondOfDay, std::int64_t& utc) const override
    {
        const QDate day(date / 10000, date / 100 % 100, date % 100);
        if (!day.isValid())
            return false;
        // QTime::addSecs wraps at midnight, so secondOfDay has to lie in 0 to 86399 to stay on the
        // given day.
        const QDateTime local(day, QTime(0, 0).addSecs(secondOfDay), m_zone);
        if (!local.isValid())
            return false;
        utc = local.toSecsSinceEpoch();
        return true;
    }

    bool SteadyOffsetSpan(std::int64_t utcSeconds, std::int64_t& from, std::int64_t& to) const override
    {
        if (!m_zone.isValid())
            return false;
        // These bounds stay as they are for a zone without transitions, and on a side where Qt
        // reports none.
        from = std::numeric_limits<std::int64_t>::min();
        to = std::numeric_limits<std::int64_t>::max();
        if (!m_zone.hasTransitions())
            return true;
        const QDateTime at = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc());
        // The transition at or before the second and the one after it; a
        // transition exactly at the second starts the span.
        const QTimeZone::OffsetData previous = m_zone.previousTransition(at.addSecs(1));
        if (previous.atUtc.isValid())
            from = previous.atUtc.toSecsSinceEpoch();
        const QTimeZone::OffsetData next = m_zone.nextTransition(at);
        if (next.atUtc.isValid())
            to = next.atUtc.toSecsSinceEpoch();
        // A span that does not hold the second is refused, so that the caller converts directly
        // instead.
        return from <= utcSeconds && utcSeconds < to;
    }

private:
    QTimeZone m_zone;
};

} // namespace

std::int32_t GetMKZeroTime(std::int32_t date, std::int32_t timeZone, std::int32_t dstRule)
{
    using namespace std::chrono;
    const year_month_day day{year(date / 10000), month(static_cast<unsigned>(date / 100 % 100)),
                             std::chrono::day(static_cast<unsigned>(date % 100))};
    // For 20240102 in zone 8 under rule 0, midnight is 1704153600 and the result 1704153600 -
    // 28800 = 1704124800.
    const std::int64_t midnight = sys_days(day).time_since_epoch().count() * std::int64_t{86400};
    std::int64_t result = midnight - std::int64_t{timeZone} * 3600;
    if (dstRule != 0 && CDstCalendar::GetInstance().IsInDst(dstRule, date))
        result -= 3600;
    return static_cast<std::int32_t>(result);
}

bool ILocalTimeProvider::LocalToUtc(std::int32_t date, std::int32_t secondOfDay, std::int64_t& utc) const
{
    using namespace std::chrono;
    const year_month_day day{year(date / 10000), month(static_cast<unsigned>(date / 100 % 100)),
                             std::chrono::day(static_cast<unsigned>(date % 100))};
    // A date such as 20240230 stops here, with utc untouched.
    if (!day.ok())
        return false;
    // At an offset of 28800, second 34200 (09:30) of 20240102 gives 1704153600 + 34200 - 28800 =
    // 1704159000.
    utc = sys_days(day).time_since_epoch().count() * std::int64_t{86400} + secondOfDay -
          StandardOffsetSeconds();
    return true;
}

bool ILocalTimeProvider::SteadyOffsetSpan(std::int64_t, std::int64_t&, std::int64_t&) const
{
    // Leaves both bounds untouched, so they carry no meaning after a false.
    return false;
}

std::int32_t ParseClockTime(std::string_view text)
{
    return RegionalStreams::ParseClockTime(text);
}

std::vector<std::pair<std::int32_t, std::int32_t>> ParseTimeRanges(std::string_view text)
{
    return RegionalStreams::ParseTimeRanges(text);
}

std::unique_ptr<ILocalTimeProvider> MakeLocalTimeProvider(const std::string& zoneId)
{
    return std::make_unique<CQtLocalTime>(zoneId);
}
