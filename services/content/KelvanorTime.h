// Time for the external quote services: the library's dates and times
// (DRDateTime), and the conversion of seconds since 1970 into the date and time
// fields the host reads, through an injected zone so that tests pin it.
#pragma once

#include <cstddef>
#include <cstdint>

// A broken-down date and time.
struct CivilTime
{
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// A date as yyyymmdd and a time as hhmmss; a moment that cannot be converted
// has date 0 and time -1.
struct DateAndTime
{
    std::int32_t date = 0;
    std::int32_t time = -1;
};

// A time zone: converts seconds since 1970 into that zone's local time.
class ILocalZone
{
public:
    virtual ~ILocalZone() = default;
    // False when the moment cannot be converted.
    virtual bool ToLocal(std::int64_t seconds, CivilTime& out) const = 0;
};

// The machine's zone. Its distance from UTC is looked up once per quarter hour
// of UTC (every zone changes it only at such times) and kept in a small table,
// so a batch of quotes costs a few look-ups; a quarter hour whose two ends
// differ is converted second by second. One thread at a time.
class CSystemZone final : public ILocalZone
{
public:
    bool ToLocal(std::int64_t seconds, CivilTime& out) const override;

private:
    struct Slot
    {
        std::int64_t index = 0;
        std::int32_t offset = 0; // seconds east of UTC
        bool valid = false;
        bool uniform = false; // the same distance at both ends
    };
    static constexpr std::int64_t kSlotSeconds = 900;
    static constexpr std::size_t kSlots = 64;

    mutable Slot m_slots[kSlots];
};

// A zone at a fixed distance from UTC (0 is UTC itself).
class CFixedZone final : public ILocalZone
{
public:
    explicit CFixedZone(std::int32_t offsetSeconds) : m_offset(offsetSeconds) {}
    bool ToLocal(std::int64_t seconds, CivilTime& out) const override;

private:
    std::int32_t m_offset;
};

// The UTC date and time of seconds since 1970; false beyond some 28,000 years
// either side.
bool UtcCivil(std::int64_t seconds, CivilTime& out);

DateAndTime DateAndTimeOf(const CivilTime& civil);
// The zone's local date and time of the moment; {0, -1} when not convertible.
DateAndTime LocalDateAndTime(const ILocalZone& zone, std::int64_t seconds);

// DRDateTime: bits 0-5 minute, 6-10 hour, 11-15 day, 16-19 month, 20-31 year.
// Writes day, month and year of a date yyyymmdd into bits 11-31 of `value` and
// keeps bits 0-10.
std::uint32_t PackDRDate(std::int32_t yyyymmdd, std::uint32_t value);
// The DRDateTime of a local date and time (seconds dropped).
std::uint32_t DRDateTimeOf(const CivilTime& civil);
