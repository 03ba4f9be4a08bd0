/*
 * Reports the restart when a check crosses 16:00 local time, found by comparing each check with
 * the remembered one.
 */
#include "app/DailyRestart.h"

#include <QDateTime>
#include <QTime>

namespace {

// 16:00:00 local time of the day of `seconds`.
std::int64_t RestartTimeOfDay(std::int64_t seconds)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(seconds);
    return QDateTime(now.date(), QTime(CDailyRestartCheck::kHour, 0, 0)).toSecsSinceEpoch();
}

} // namespace

bool CDailyRestartCheck::Check(std::int64_t nowSeconds)
{
    const std::int64_t restartAt = RestartTimeOfDay(nowSeconds);
    const std::optional<std::int64_t> last = m_lastCheck;
    // Stored before the early return, so that checks before 16:00 also serve as the previous one.
    m_lastCheck = nowSeconds;
    if (m_bDone || nowSeconds < restartAt)
        return false;
    m_bDone = last ? *last < restartAt : nowSeconds - restartAt <= kFirstCheckWindowS;
    return m_bDone;
}
