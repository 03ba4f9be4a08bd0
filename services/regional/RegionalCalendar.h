// The regional services' local calendar (ILocalTimeProvider, injectable per
// service) seen as the shared calendar of the history services, so that the
// regional dates go through the one calendar check (HostMidnight) and the
// shared bar conversion.
#pragma once

#include "services/regional/RegionalTime.h"
#include "session/LocalCalendar.h"

class CRegionalCalendar final : public ILocalCalendar
{
public:
    explicit CRegionalCalendar(const ILocalTimeProvider& time) : m_time(time) {}

    std::optional<std::int64_t> MidnightOf(int year, int month, int day) const override;
    std::optional<std::int64_t> FromLocal(const LocalDateTime& local) const override;
    bool ToLocal(std::int64_t utcSeconds, LocalDateTime& out) const override;
    std::int32_t StandardBiasMinutes(std::int64_t utcSeconds) const override;

private:
    const ILocalTimeProvider& m_time;
};
