#include "services/regional/CDstCalendar.h"

#include <chrono>
#include <memory>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace {

using namespace std::chrono;

constexpr double kMsPerDay = 86'400'000.0;
constexpr double kMsNoon = 43'200'000.0;

std::int32_t DateOf(year_month_day day)
{
    return static_cast<int>(day.year()) * 10000 + static_cast<int>(static_cast<unsigned>(day.month())) * 100 +
           static_cast<int>(static_cast<unsigned>(day.day()));
}

// The zone of each rule, opened once from ICU's time-zone data.
const icu::TimeZone* ZoneOfRule(std::int32_t rule)
{
    static const std::array<std::unique_ptr<icu::TimeZone>, CDstCalendar::kRuleCount> zones = [] {
        std::array<std::unique_ptr<icu::TimeZone>, CDstCalendar::kRuleCount> opened;
        for (std::int32_t r = 1; r < CDstCalendar::kRuleCount; ++r)
            opened[static_cast<std::size_t>(r)].reset(
                icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(CDstCalendar::ZoneOf(r))));
        return opened;
    }();
    if (rule <= CDstCalendar::kNone || rule >= CDstCalendar::kRuleCount)
        return nullptr;
    return zones[static_cast<std::size_t>(rule)].get();
}

// True when the zone keeps daylight-saving time at local noon of the day.
bool IsDaylightAtNoon(const icu::TimeZone& zone, sys_days day)
{
    const double local = static_cast<double>(day.time_since_epoch().count()) * kMsPerDay + kMsNoon;
    std::int32_t raw = 0;
    std::int32_t daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(local, true, raw, daylight, status);
    return U_SUCCESS(status) && daylight != 0;
}

} // namespace

const char* CDstCalendar::ZoneOf(std::int32_t rule)
{
    switch (rule) {
    case kUsa:
        return "America/New_York";
    case kEur:
        return "Europe/London";
    case kNzl:
        return "Pacific/Auckland";
    case kAut:
        return "Australia/Sydney";
    default:
        return "";
    }
}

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

// A year's change-overs are read from the time-zone database, day by day, not
// worked out from fixed weekdays (the second or last Sunday of March, the
// first or last Sunday of October or November): the regions have moved their
// change-overs (the USA and New Zealand in 2007, Australia in 2008) and may
// again, and under fixed weekdays every summer of these zones since is an hour
// off for weeks (Australia in 2010: 28 March to 30 October as standard time
// where its clocks kept it from 4 April to 2 October). The database keeps
// each year's own rules, the past ones included, and its updates bring new ones.
void CDstCalendar::ComputeYear(RuleRecord& record, std::int32_t y)
{
    record.year = y;
    record.firstDay = 0;
    record.lastDay = 0;
    const icu::TimeZone* zone = ZoneOfRule(record.rule);
    if (!zone)
        return;
    // Northern rules bound the daylight-saving days, southern ones the
    // standard-time days between the two change-overs.
    const bool boundsDaylight = record.rule == kUsa || record.rule == kEur;
    const sys_days first{year(y) / January / 1};
    const sys_days last{year(y) / December / 31};
    for (sys_days day = first; day <= last; day += days(1)) {
        if (IsDaylightAtNoon(*zone, day) != boundsDaylight)
            continue;
        if (record.firstDay == 0)
            record.firstDay = DateOf(year_month_day(day));
        record.lastDay = DateOf(year_month_day(day));
    }
}

bool CDstCalendar::IsInDst(RuleRecord& record, std::int32_t date)
{
    if (record.rule <= kNone || record.rule >= kRuleCount)
        return false;
    const std::int32_t y = date / 10000;
    // Any year of the calendar (the chrono range) is computed, not only those
    // of a window such as 2001 to 2024: past such a window every date would be
    // compared with its last year's change-overs. A year outside keeps the last span.
    if (y != record.year && y >= 1 && y <= 9999)
        ComputeYear(record, y);
    if (record.rule == kUsa || record.rule == kEur)
        return record.firstDay <= date && date <= record.lastDay;
    return date < record.firstDay || date > record.lastDay;
}
