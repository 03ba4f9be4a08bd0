#include "services/regional/CDstCalendar.h"

#include <chrono>

namespace {

using namespace std::chrono;

std::int32_t DateOf(year_month_day day)
{
    return static_cast<int>(day.year()) * 10000 + static_cast<int>(static_cast<unsigned>(day.month())) * 100 +
           static_cast<int>(static_cast<unsigned>(day.day()));
}

year_month_day NthSunday(std::int32_t y, unsigned m, unsigned n)
{
    return year_month_day(sys_days(year(y) / month(m) / weekday_indexed(Sunday, n)));
}

year_month_day LastSunday(std::int32_t y, unsigned m)
{
    return year_month_day(sys_days(year(y) / month(m) / weekday_last(Sunday)));
}

std::int32_t DayBefore(year_month_day day)
{
    return DateOf(year_month_day(sys_days(day) - days(1)));
}

} // namespace

CDstCalendar& CDstCalendar::GetInstance()
{
    static CDstCalendar calendar;
    return calendar;
}

void CDstCalendar::Init()
{
    for (int i = 0; i < kRuleCount; ++i)
        m_records[static_cast<std::size_t>(i)] = RuleRecord{i, 0, 0, 0};
}

CDstCalendar::RuleRecord& CDstCalendar::Record(std::int32_t rule)
{
    if (rule < 0 || rule >= kRuleCount)
        rule = kNone;
    return m_records[static_cast<std::size_t>(rule)];
}

void CDstCalendar::ComputeYear(RuleRecord& record, std::int32_t y)
{
    record.year = y;
    record.firstDay = 0;
    record.lastDay = 0;
    switch (record.rule) {
    case kUsa:
        record.firstDay = DateOf(NthSunday(y, 3, 2));
        record.lastDay = DayBefore(NthSunday(y, 11, 1));
        break;
    case kEur:
        record.firstDay = DateOf(LastSunday(y, 3));
        record.lastDay = DayBefore(LastSunday(y, 10));
        break;
    case kNzl:
        record.firstDay = DateOf(NthSunday(y, 4, 1));
        record.lastDay = DayBefore(LastSunday(y, 9));
        break;
    case kAut:
        record.firstDay = DateOf(NthSunday(y, 4, 1));
        record.lastDay = DayBefore(NthSunday(y, 10, 1));
        break;
    default:
        break;
    }
}

bool CDstCalendar::IsInDst(RuleRecord& record, std::int32_t date)
{
    if (record.rule <= kNone || record.rule >= kRuleCount)
        return false;
    const std::int32_t y = date / 10000;
    // Any year of the calendar (the chrono range); a year outside keeps the last span.
    if (y != record.year && y >= 1 && y <= 9999)
        ComputeYear(record, y);
    if (record.rule == kUsa || record.rule == kEur)
        return record.firstDay <= date && date <= record.lastDay;
    return date < record.firstDay || date > record.lastDay;
}
