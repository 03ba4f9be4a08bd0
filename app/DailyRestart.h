// When the daily host restart is due: the main window checks once a second
// (timer 4) and restarts the host at 16:00:00 local time, once per run. A check
// is due when the previous check came before 16:00:00 of its day and this one
// at or after it, so a busy second that skipped the tick at 16:00:00 does not
// lose the day; the first check of a run is due only within 16:00:00 to
// 16:00:02, so a driver started later does not restart the host that day.
#pragma once

#include <cstdint>
#include <optional>

class CDailyRestartCheck
{
public:
    static constexpr int kHour = 16;
    static constexpr int kFirstCheckWindowS = 2;

    // Takes one check at `nowSeconds` (epoch seconds, judged in local time);
    // true when the restart is due now. True at most once.
    bool Check(std::int64_t nowSeconds);

private:
    std::optional<std::int64_t> m_lastCheck;
    bool m_bDone = false;
};
