// Market dates and times of the regional services: the UTC second of a
// market's midnight, the trading-hours texts of the market definition, and the
// local calendar of the machine (injectable, so that tests pin the zone).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The UTC second of 00:00 of `date` (yyyymmdd) in a zone `timeZone` hours east
// of UTC, an hour earlier when `dstRule` is not 0 and the date is in
// daylight-saving time under it. The same on every machine, whatever its zone.
std::int32_t GetMKZeroTime(std::int32_t date, std::int32_t timeZone, std::int32_t dstRule);

// "h:mm" as hhmm: the first two ':'-separated numbers as first x 100 + second;
// a single number as it stands; empty text 0.
std::int32_t ParseClockTime(std::string_view text);
// "9:00-11:30;13:00-15:00" as (900, 1130), (1300, 1500); pieces without a '-'
// after their first character are skipped.
std::vector<std::pair<std::int32_t, std::int32_t>> ParseTimeRanges(std::string_view text);

// The machine's calendar: the local date of a UTC second.
class ILocalTimeProvider
{
public:
    virtual ~ILocalTimeProvider() = default;
    // yyyymmdd of the local calendar day that holds `utcSeconds`; 0 when it cannot be converted.
    virtual std::int32_t LocalDate(std::int64_t utcSeconds) const = 0;
    // Seconds east of UTC of the zone's standard time (the negative of the
    // system's time-zone bias). Default: UTC.
    virtual std::int32_t StandardOffsetSeconds() const { return 0; }
    // The UTC second of the local time `secondOfDay` seconds after 00:00 of
    // `date` (yyyymmdd), daylight saving as the zone decides; false when the
    // date is no calendar day. Default: the zone at its standard offset.
    virtual bool LocalToUtc(std::int32_t date, std::int32_t secondOfDay, std::int64_t& utc) const;
    // The seconds [from, to) around `utcSeconds` in which the zone keeps one UTC
    // offset (no daylight-saving or other change inside); false when the zone
    // cannot tell (the default), so that callers convert every time.
    virtual bool SteadyOffsetSpan(std::int64_t utcSeconds, std::int64_t& from, std::int64_t& to) const;
};

// The zone named by its IANA id ("Asia/Taipei"); empty: the machine's zone.
std::unique_ptr<ILocalTimeProvider> MakeLocalTimeProvider(const std::string& zoneId = {});
