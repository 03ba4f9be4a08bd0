#include "services/regional/RegionalCalendar.h"

std::optional<std::int64_t> CRegionalCalendar::MidnightOf(int year, int month, int day) const
{
    return FromLocal(LocalDateTime{year, month, day, 0, 0, 0});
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
