// The regional services' local calendar (ILocalTimeProvider, injectable per
// service) seen as the shared calendar of the history services, so that the
// regional dates go through the one calendar check (HostMidnight) and the
// shared bar conversion.
#pragma once

#include "services/regional/RegionalTime.h"
#include "session/LocalCalendar.h"

// MidnightOf remembers the offset of the last span without a change of the
// zone's offset (when the zone tells it) and counts the midnights of the days
// well inside it, so that a batch of day bars asks the zone about once per
// span instead of once per date. One object serves one thread.
class CRegionalCalendar final : public ILocalCalendar
{
public:
    explicit CRegionalCalendar(const ILocalTimeProvider& time) : m_time(time) {}

    std::optional<std::int64_t> MidnightOf(int year, int month, int day) const override;
    std::optional<std::int64_t> FromLocal(const LocalDateTime& local) const override;
    bool ToLocal(std::int64_t utcSeconds, LocalDateTime& out) const override;
    std::int32_t StandardBiasMinutes(std::int64_t utcSeconds) const override;

private:
    // A span [from, to) of one UTC offset; midnights at least two days inside it.
    struct SteadySpan
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::int64_t offset = 0; // seconds east of UTC
        bool known = false;
    };
    void Remember(std::int64_t days, std::int64_t midnight) const;

    const ILocalTimeProvider& m_time;
    mutable SteadySpan m_span;
};
