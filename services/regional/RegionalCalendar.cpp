#include "services/regional/RegionalCalendar.h"

#include <chrono>

namespace {

constexpr std::int64_t kDay = 86400;
// A midnight this far from both ends of its span is unambiguous: no other
// second of another offset (offsets differ by less than a day) names it.
constexpr std::int64_t kMargin = 2 * kDay;

bool Inside(std::int64_t second, std::int64_t from, std::int64_t to)
{
    return second - kMargin >= from && second + kMargin < to;
}

} // namespace

std::optional<std::int64_t> CRegionalCalendar::MidnightOf(int year, int month, int day) const
{
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || year < 1 || year > 9999)
        return FromLocal(LocalDateTime{year, month, day, 0, 0, 0});
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    if (m_span.known) {
        const std::int64_t midnight = days * kDay - m_span.offset;
        if (Inside(midnight, m_span.from, m_span.to))
            return midnight;
    }
    const auto midnight = FromLocal(LocalDateTime{year, month, day, 0, 0, 0});
    if (midnight)
        Remember(days, *midnight);
    return midnight;
}

void CRegionalCalendar::Remember(std::int64_t days, std::int64_t midnight) const
{
    std::int64_t from = 0, to = 0;
    if (!m_time.SteadyOffsetSpan(midnight, from, to) || !Inside(midnight, from, to))
        return;
    // Well inside the span the zone's midnight is exactly local 00:00, so its
    // distance to 00:00 UTC of the day is the span's offset.
    m_span = SteadySpan{from, to, days * kDay - midnight, true};
}

std::optional<std::int64_t> CRegionalCalendar::FromLocal(const LocalDateTime& local) const
{
    std::int64_t utc = 0;
    if (!m_time.LocalToUtc(local.Date(), local.hour * 3600 + local.minute * 60 + local.second, utc))
        return std::nullopt;
    return utc;
}

bool CRegionalCalendar::ToLocal(std::int64_t utcSeconds, LocalDateTime& out) const
{
    const std::int32_t date = m_time.LocalDate(utcSeconds);
    std::int64_t midnight = 0;
    if (date == 0 || !m_time.LocalToUtc(date, 0, midnight))
        return false;
    const std::int64_t second = utcSeconds - midnight;
    if (second < 0 || second >= 2 * 86400)
        return false;
    out = LocalDateTime{date / 10000,
                        date / 100 % 100,
                        date % 100,
                        static_cast<int>(second / 3600),
                        static_cast<int>(second / 60 % 60),
                        static_cast<int>(second % 60)};
    return true;
}

std::int32_t CRegionalCalendar::StandardBiasMinutes(std::int64_t) const
{
    return -m_time.StandardOffsetSeconds() / 60;
}
