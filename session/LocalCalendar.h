// The local calendar the market services convert dates with: the second of a
// local date's midnight, the local date and time of a second, and the zone's
// standard bias. The machine's zone by default; services take an injected one
// so that tests pin the zone. The calendar check of received dates lives here
// too: one rule for every service that turns a date into a host time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A local date and time broken down.
struct LocalDateTime
{
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;

    std::int32_t Date() const { return year * 10000 + month * 100 + day; }
};

class ILocalCalendar
{
public:
    virtual ~ILocalCalendar() = default;
    // The second (since 1970, UTC) of 00:00:00 local time of the day, daylight
    // saving as the zone has it; a midnight the zone skips becomes the first
    // local second of the day. Nothing when the zone cannot convert the day.
    virtual std::optional<std::int64_t> MidnightOf(int year, int month, int day) const = 0;
    // The second of a local date and time, daylight saving as the zone has it;
    // a time that a clock change skips moves past the gap. Nothing when the
    // zone cannot convert it.
    virtual std::optional<std::int64_t> FromLocal(const LocalDateTime& local) const = 0;
    // The local date and time of the second; false when it cannot be converted.
    virtual bool ToLocal(std::int64_t utcSeconds, LocalDateTime& out) const = 0;
    // The zone's standard bias in minutes at that second, daylight saving left
    // out: local standard time + bias = UTC (Asia/Shanghai: -480).
    virtual std::int32_t StandardBiasMinutes(std::int64_t utcSeconds) const = 0;
};

// The zone of the IANA id ("Asia/Shanghai"); empty: the machine's zone. An
// unknown id gives UTC.
std::unique_ptr<ILocalCalendar> MakeLocalCalendar(const std::string& zoneId = {});
// The machine's zone, shared (user-interface thread).
const ILocalCalendar& MachineCalendar();

// True for a yyyymmdd date of the real calendar from the year 1901 on (month
// 1-12, the month's own days, 29 February only in leap years).
bool IsCalendarDate(std::int32_t yyyymmdd);
// The host time (seconds since 1970 in 32 bits) of local midnight of the
// date; nothing when the date fails IsCalendarDate, the zone cannot convert
// it, or its midnight does not fit 32 bits (before December 1901, after
// January 2038).
std::optional<std::int32_t> HostMidnight(const ILocalCalendar& calendar, std::int32_t yyyymmdd);
// "%Y%m%d %H%M%S" of the second in the calendar's zone; empty when not convertible.
std::string FormatLocalTime(const ILocalCalendar& calendar, std::int64_t utcSeconds);
