/*
 * Turns seconds since 1970 into calendar fields and packs such fields into the integers the host
 * and the quote library read. Both zones work alike: they find a distance from UTC, add it to the
 * moment and let UtcCivil split the sum as if it were UTC. CSystemZone learns its distance by
 * formatting a moment as local text and parsing that back, and keeps the result in its slots;
 * where one distance does not hold for a whole slot, it formats the moment itself. A failed
 * conversion travels up as false, which LocalDateAndTime turns into {0, -1}.
 */
#include "services/content/KelvanorTime.h"

#include "platform/LocalTime.h"

#include <chrono>
#include <optional>
#include <string>

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Floor division, for moments before 1970.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // C++ division cuts toward zero, so -1 / 86400 gives 0 where the floor is -1; one is taken off
    // when a remainder is left and the signs differ.
    auto q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "yyyymmddhhmmss" as strftime wrote it.
bool ParseStamp(const std::string& text, CivilTime& out)
{
    // The length test also rejects empty text and years not written with four characters, which
    // would shift the fields behind them.
    if (text.size() != 14)
        return false;
    int digits[14];
    for (std::size_t i = 0; i < 14; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        digits[i] = text[i] - '0';
    }
    auto number = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i)
            value = value * 10 + digits[i];
        return value;
    };
    out.year = number(0, 4);
    out.month = number(4, 2);
    out.day = number(6, 2);
    out.hour = number(8, 2);
    out.minute = number(10, 2);
    out.second = number(12, 2);
    return true;
}

std::int64_t SecondsOf(const CivilTime& civil)
{
    const std::chrono::year_month_day date{std::chrono::year{civil.year},
                                           std::chrono::month{static_cast<unsigned>(civil.month)},
                                           std::chrono::day{static_cast<unsigned>(civil.day)}};
    const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
    return static_cast<std::int64_t>(days) * kSecondsPerDay + civil.hour * 3600 + civil.minute * 60 +
           civil.second;
}

// The machine zone's distance from UTC at a moment, in seconds.
std::optional<std::int32_t> OffsetAt(std::int64_t seconds)
{
    CivilTime local;
    if (!ParseStamp(platform::FormatLocalTime("%Y%m%d%H%M%S", static_cast<std::time_t>(seconds)), local))
        return std::nullopt;
    // The local fields were counted as if they were UTC, so the difference is the zone's distance:
    // 08:00 local at 00:00 UTC gives 28800.
    return static_cast<std::int32_t>(SecondsOf(local) - seconds);
}

} // namespace

bool CSystemZone::ToLocal(std::int64_t seconds, CivilTime& out) const
{
    const auto index = FloorDiv(seconds, kSlotSeconds);
    // The floored modulo keeps the subscript within 0..63 before 1970 too: index -1 gives -1 - (-1
    // * 64) = 63.
    auto& slot = m_slots[static_cast<std::size_t>(index - FloorDiv(index, static_cast<std::int64_t>(kSlots)) *
                                                              static_cast<std::int64_t>(kSlots))];
    if (!slot.valid || slot.index != index) {
        const auto first = index * kSlotSeconds;
        const auto a = OffsetAt(first);
        // The last second inside the slot, so that a change exactly on the next boundary counts
        // for the next slot.
        const auto b = OffsetAt(first + kSlotSeconds - 1);
        slot.index = index;
        slot.valid = a.has_value() && b.has_value();
        slot.uniform = slot.valid && *a == *b;
        slot.offset = a.value_or(0);
    }
    if (slot.valid && slot.uniform)
        return UtcCivil(seconds + slot.offset, out);
    return ParseStamp(platform::FormatLocalTime("%Y%m%d%H%M%S", static_cast<std::time_t>(seconds)), out);
}

bool CFixedZone::ToLocal(std::int64_t seconds, CivilTime& out) const
{
    return UtcCivil(seconds + m_offset, out);
}

bool UtcCivil(std::int64_t seconds, CivilTime& out)
{
    // Within the years std::chrono's calendar holds (-32767..32767).
    constexpr std::int64_t kLimit = 900'000'000'000LL;
    if (seconds < -kLimit || seconds > kLimit)
        return false;
    const auto days = FloorDiv(seconds, kSecondsPerDay);
    // As days is floored, rest lies in 0..86399: second -1 gives day -1 and rest 86399, which is
    // 23:59:59.
    const auto rest = seconds - days * kSecondsPerDay;
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    if (!date.ok())
        return false;
    out.year = static_cast<int>(date.year());
    out.month = static_cast<int>(static_cast<unsigned>(date.month()));
    out.day = static_cast<int>(static_cast<unsigned>(date.day()));
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest % 3600 / 60);
    out.second = static_cast<int>(rest % 60);
    return true;
}

DateAndTime DateAndTimeOf(const CivilTime& civil)
{
    return {(civil.year * 100 + civil.month) * 100 + civil.day,
            (civil.hour * 100 + civil.minute) * 100 + civil.second};
}

DateAndTime LocalDateAndTime(const ILocalZone& zone, std::int64_t seconds)
{
    CivilTime civil;
    if (!zone.ToLocal(seconds, civil))
        return {};
    return DateAndTimeOf(civil);
}

std::uint32_t PackDRDate(std::int32_t yyyymmdd, std::uint32_t value)
{
    const auto date = static_cast<std::uint32_t>(yyyymmdd);
    const std::uint32_t day = date % 100;
    const std::uint32_t month = date / 100 % 100;
    const std::uint32_t year = date / 10000;
    // 20240305 with value 0 gives 5 << 11, 3 << 16 and 2024 << 20, together 0x7E832800.
    return (value & 0x7FFu) | ((day & 0x1Fu) << 11) | ((month & 0xFu) << 16) | ((year & 0xFFFu) << 20);
}

std::uint32_t DRDateTimeOf(const CivilTime& civil)
{
    const std::int32_t date = (civil.year * 100 + civil.month) * 100 + civil.day;
    const auto clock = (static_cast<std::uint32_t>(civil.minute) & 0x3Fu) |
                       ((static_cast<std::uint32_t>(civil.hour) & 0x1Fu) << 6);
    return PackDRDate(date, clock);
}
